// KASignal storage management and whole-signal operations.
#include "core/Signal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
constexpr float kLargestFloat = 3.4028235e38f;

// Callers pass at most kMaxSize floats (64 MiB), so the byte count fits size_t. The nothrow form
// turns a failed allocation into a null return that makeStorage checks, instead of an exception.
float* allocateAligned(int count)
{
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
    return static_cast<float*>(::operator new (bytes, std::align_val_t{16}, std::nothrow));
}

// Must be called with the same 16-byte alignment the block was allocated with; freeStorage calls
// it only for a non-null heap block.
void freeAligned(float* p)
{
    ::operator delete (p, std::align_val_t{16});
}
} // namespace

// Example: d = 5 doubles p through 1, 2, 4, 8, giving 3 bits (storage 8). Zero or negative d gives
// 0, so setDims refuses negative dimensions before calling this.
int KASignal::bitsForDimension(int d)
{
    if (d > kMaxSize) return -1;
    int bits = 0;
    int p = 1;
    while (p < d)
    {
        p <<= 1;
        ++bits;
    }
    return bits;
}

KASignal::KASignal()
    : data_(inline_), heap_(nullptr), width_(0), height_(1), depth_(1), rate_(0.0f), size_(1),
      widthBits_(0), heightBits_(0), depthBits_(0)
{
    inline_[0] = 0.0f;
}

KASignal::KASignal(int width, int height, int depth) : KASignal()
{
    setDims(width, height, depth);
}

KASignal::KASignal(std::initializer_list<float> values) : KASignal()
{
    // A list longer than kMaxSize is counted as kMaxSize + 1, which setDims refuses, leaving the
    // signal empty; this avoids an int overflow and copying past the storage.
    const int n = values.size() > static_cast<std::size_t>(kMaxSize) + 1
                      ? kMaxSize + 1
                      : static_cast<int>(values.size());
    if (setDims(n, 1, 1) == nullptr) return;
    std::copy(values.begin(), values.end(), data_);
}

KASignal::KASignal(const KASignal& other) : KASignal()
{
    // Same total bits give the same size, except when other is empty: bits 0 then make one float,
    // size 1 differs from 0, and this signal becomes empty too.
    if (makeStorage(other.widthBits_ + other.heightBits_ + other.depthBits_) &&
        size_ == other.size_)
    {
        copyShapeFrom(other);
        std::memcpy(data_, other.data_, sizeof(float) * static_cast<std::size_t>(size_));
    }
    else
    {
        becomeEmpty();
    }
    rate_ = other.rate_;
}

KASignal::KASignal(KASignal&& other) noexcept : KASignal()
{
    *this = std::move(other);
}

KASignal& KASignal::operator=(const KASignal& other)
{
    if (this == &other) return *this;
    unsettle();
    // When the sizes match, the storage is reused without reallocating even if the shape differs:
    // an 8 x 8 signal assigned onto a 64 x 1 signal keeps the inline block and takes the new shape
    // and bits.
    if (size_ != other.size_)
    {
        if (other.size_ == 0 ||
            !makeStorage(other.widthBits_ + other.heightBits_ + other.depthBits_))
        {
            becomeEmpty();
            rate_ = other.rate_;
            return *this;
        }
    }
    copyShapeFrom(other);
    rate_ = other.rate_;
    if (size_ > 0) std::memcpy(data_, other.data_, sizeof(float) * static_cast<std::size_t>(size_));
    return *this;
}

KASignal& KASignal::operator=(KASignal&& other) noexcept
{
    if (this == &other) return *this;
    // Only a heap block can change owner; inline data lives inside the source object, so that case
    // falls back to the copy below.
    if (other.heap_ != nullptr)
    {
        unsettle();
        freeStorage();
        heap_ = other.heap_;
        data_ = other.data_;
        copyShapeFrom(other);
        rate_ = other.rate_;
        // The source gives its block away and becomes the default signal.
        other.heap_ = nullptr;
        other.data_ = other.inline_;
        other.width_ = 0;
        other.height_ = other.depth_ = 1;
        other.widthBits_ = other.heightBits_ = other.depthBits_ = 0;
        other.size_ = 1;
        other.inline_[0] = 0.0f;
        return *this;
    }
    // The cast selects the copy assignment, so this is not a recursive call to the move
    // assignment.
    return *this = static_cast<const KASignal&>(other);
}

KASignal::~KASignal()
{
    freeStorage();
}

void KASignal::freeStorage()
{
    if (heap_ != nullptr) freeAligned(heap_);
    heap_ = nullptr;
    // Pointing back at the inline area keeps data_ valid after every free; becomeEmpty then sets
    // it to null.
    data_ = inline_;
}

void KASignal::becomeEmpty()
{
    freeStorage();
    data_ = nullptr;
    width_ = height_ = depth_ = 0;
    widthBits_ = heightBits_ = depthBits_ = 0;
    size_ = 0;
}

bool KASignal::makeStorage(int totalBits)
{
    unsettle();
    freeStorage();
    if (totalBits < 0 || totalBits > kMaxSizeBits)
    {
        becomeEmpty();
        return false;
    }
    const int size = 1 << totalBits;
    // Up to kInlineSize floats fit inside the object: 6 bits (64 floats) stay inline, 7 bits (128
    // floats) go to the heap.
    if (size > kInlineSize)
    {
        float* block = allocateAligned(size);
        if (block == nullptr)
        {
            becomeEmpty();
            return false;
        }
        heap_ = block;
        data_ = block;
    }
    size_ = size;
    // Inline storage is zeroed whole: a fixed-size clear is a few stores, where a clear of the
    // exact size is a library call (signals of a few floats are made while processing).
    if (heap_ == nullptr)
        std::memset(inline_, 0, sizeof inline_);
    else
        std::memset(data_, 0, sizeof(float) * static_cast<std::size_t>(size));
    return true;
}

void KASignal::copyShapeFrom(const KASignal& other)
{
    width_ = other.width_;
    height_ = other.height_;
    depth_ = other.depth_;
    widthBits_ = other.widthBits_;
    heightBits_ = other.heightBits_;
    depthBits_ = other.depthBits_;
    size_ = other.size_;
}

float* KASignal::setDims(int width, int height, int depth)
{
    // The early return keeps the contents. The size check makes an empty signal, whose dimensions
    // are 0 x 0 x 0, rebuild even when asked for those same dimensions; a width of 0 then gives
    // one element.
    if (width == width_ && height == height_ && depth == depth_ && size_ > 0) return data_;

    const int wb = width < 0 ? -1 : bitsForDimension(width);
    const int hb = height < 0 ? -1 : bitsForDimension(height);
    const int db = depth < 0 ? -1 : bitsForDimension(depth);
    // Each dimension alone may pass the check while the sum is too large: 4096 x 4096 x 2 gives 12
    // + 12 + 1 = 25 bits, which is refused.
    if (wb < 0 || hb < 0 || db < 0 || wb + hb + db > kMaxSizeBits || !makeStorage(wb + hb + db))
    {
        becomeEmpty();
        return nullptr;
    }
    width_ = width;
    height_ = height;
    depth_ = depth;
    widthBits_ = static_cast<int8_t>(wb);
    heightBits_ = static_cast<int8_t>(hb);
    depthBits_ = static_cast<int8_t>(db);
    return data_;
}

int KASignal::frameCount() const
{
    if (rate_ == -1.0f) return 1;
    // A height of 1 has 0 bits, so a single row counts its width as frames.
    return heightBits_ != 0 ? height_ : width_;
}

void KASignal::fill(float value)
{
    unsettle();
    // The usual one-vector signal: a fixed count the compiler unrolls into a few stores.
    if (size_ == kInlineSize)
    {
        std::fill(data_, data_ + kInlineSize, value);
        return;
    }
    std::fill(data_, data_ + size_, value);
}

void KASignal::add(float value)
{
    unsettle();
    for (int i = 0; i < size_; ++i) data_[i] += value;
}

void KASignal::scale(float value)
{
    unsettle();
    for (int i = 0; i < size_; ++i) data_[i] *= value;
}

void KASignal::add(const KASignal& other)
{
    unsettle();
    // When both signals share the same data, the restrict path is skipped and the general loop
    // doubles the values.
    if (size_ == kInlineSize && other.size_ == kInlineSize)
    {
        float* __restrict d = data_;
        const float* __restrict s = other.data_;
        if (d != s)
        {
            for (int i = 0; i < kInlineSize; ++i) d[i] += s[i];
            return;
        }
    }
    const int n = std::min(size_, other.size_);
    const float* src = other.data_;
    for (int i = 0; i < n; ++i) data_[i] += src[i];
}

void KASignal::multiply(const KASignal& other)
{
    unsettle();
    const int n = std::min(size_, other.size_);
    const float* src = other.data_;
    for (int i = 0; i < n; ++i) data_[i] *= src[i];
}

void KASignal::copyFromAnySize(const KASignal& other)
{
    // Callers must clear the settled mark first; copyFrom does so before calling this.
    const int n = std::min(size_, other.size_);
    if (n > 0 && data_ != other.data_)
        std::memmove(data_, other.data_, sizeof(float) * static_cast<std::size_t>(n));
}

float KASignal::getMax() const
{
    float m = -kLargestFloat;
    // A comparison with NaN is false, so a NaN element never replaces m.
    for (int i = 0; i < size_; ++i)
        if (data_[i] > m) m = data_[i];
    return m;
}

float KASignal::getMin() const
{
    float m = kLargestFloat;
    for (int i = 0; i < size_; ++i)
        if (data_[i] < m) m = data_[i];
    return m;
}

bool KASignal::operator==(const KASignal& other) const
{
    if (width_ != other.width_ || height_ != other.height_ || depth_ != other.depth_) return false;
    if (size_ != other.size_) return false;
    for (int i = 0; i < size_; ++i)
        if (!(data_[i] == other.data_[i])) return false;
    return true;
}
