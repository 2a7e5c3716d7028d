// The scope displays' private graph and the copy of its picture into an image.
#include "widgets/ScopeGraph.h"

#include "core/Signal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{

const ka::Path kScopeProcPath("signal_viewer_proc");
const ka::Symbol kIn("in");
const ka::Symbol kOut("out");

} // namespace

bool KAScopeGraph::build(ka::Symbol rootName, int vectorSize)
{
    // built_ is set before anything is added, so a second call never adds a second proc, even when
    // the first found no "scope" in the factory.
    if (!built_)
    {
        built_ = true;
        graph_.setVectorSize(vectorSize);
        graph_.setSampleRate(-1.0f);
        graph_.makeRoot(rootName);
        graph_.setEnabled(true);
        graph_.addProc(ka::Symbol("scope"), ka::Symbol("signal_viewer_proc"));
        // The proc's in and out appear at the root under the same names; connect looks "in" up
        // through getInputIndex.
        graph_.publishInput(kScopeProcPath, kIn, kIn);
        graph_.publishOutput(kScopeProcPath, kOut, kOut);
    }
    return findScopeProc() != nullptr;
}

KAProc* KAScopeGraph::findScopeProc()
{
    return built_ ? graph_.getProc(kScopeProcPath) : nullptr;
}

void KAScopeGraph::setParam(const char* name, float value)
{
    if (KAProc* proc = findScopeProc()) proc->setParam(ka::Symbol(name), KAProperty(value));
}

void KAScopeGraph::connect(const KASignal& signal)
{
    // The cached pointers are cleared first, so a connect that fails (not built, or no scope proc)
    // leaves both getters null.
    scopeProc_ = nullptr;
    picture_ = nullptr;
    if (!built_) return;
    graph_.compile();
    const int input = graph_.getInputIndex(kIn);
    // Only a positive index is connected; otherwise the graph is still prepared, with its input
    // unset.
    if (input > 0) graph_.setInput(input, signal);
    graph_.prepareToProcess();
    scopeProc_ = findScopeProc();
    // The picture is the proc's output 1, read after prepareToProcess has sized it.
    picture_ = scopeProc_ != nullptr ? scopeProc_->getOutput(1) : nullptr;
}

void KAScopeGraph::run()
{
    if (built_ && scopeProc_ != nullptr) graph_.process();
}

namespace ka
{

bool copyScopePicture(const KASignal& picture, juce::Image& image)
{
    if (picture.getData() == nullptr || picture.getSize() <= 0) return false;
    if (!image.isValid() || image.getFormat() != juce::Image::SingleChannel) return false;
    // A row takes 2^widthBits bytes of the float storage: with widthBits 7 and 1024 floats (4096
    // bytes), 32 rows are stored.
    const int rowBytes = 1 << picture.getWidthBits();
    const long long storageBytes =
        static_cast<long long>(picture.getSize()) * static_cast<long long>(sizeof(float));
    // The picture's rows as the proc draws them, and never past the end of the storage.
    const long long storedRows = storageBytes / rowBytes;
    const int rows = static_cast<int>(
        std::min<long long>({static_cast<long long>(image.getHeight()),
                             static_cast<long long>(picture.getHeight()), storedRows}));
    // Each row copies only the bytes the image width, the picture width and the row stride all
    // allow.
    const int bytes = std::min({image.getWidth(), picture.getWidth(), rowBytes});
    // Nothing to copy still counts as success, and the image is left untouched.
    if (rows <= 0 || bytes <= 0) return true;
    const auto* source = reinterpret_cast<const std::uint8_t*>(picture.getData());
    juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
    // Image rows may be padded: each row goes through its own line pointer.
    for (int y = 0; y < rows; ++y)
        std::memcpy(data.getLinePointer(y), source + static_cast<long long>(y) * rowBytes,
                    static_cast<size_t>(bytes));
    return true;
}

} // namespace ka
