// The scope proc: layouts, the ring table, span drawing and the line operations.
#include "voice/ProcScope.h"

#include "core/MathUtils.h"
#include "core/TextStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
KAProcRegistryEntry<KAProcScope> entry("scope");
// The parameter names declared for the proc; only those with a symbol below are read by this code.
KAProcParam<KAProcScope> scopeModeName("scopemode");
KAProcParam<KAProcScope> logModeName("logmode");
KAProcParam<KAProcScope> flipName("flip");
KAProcParam<KAProcScope> thicknessName("thickness");
KAProcParam<KAProcScope> intensityName("intensity");
KAProcParam<KAProcScope> rangeMinName("range_min");
KAProcParam<KAProcScope> rangeMaxName("range_max");
KAProcParam<KAProcScope> rangeIntervalName("range_interval");
KAProcParam<KAProcScope> offsetName("offset");
KAProcParam<KAProcScope> cxName("cx");
KAProcParam<KAProcScope> cyName("cy");
KAProcParam<KAProcScope> radiusName("radius");
KAProcParam<KAProcScope> rstartName("rstart");
KAProcParam<KAProcScope> rendName("rend");
KAProcParam<KAProcScope> widthName("width");
KAProcParam<KAProcScope> heightName("height");
KAProcParam<KAProcScope> voicesName("voices");
KAProcInput<KAProcScope> inName("in");
KAProcOutput<KAProcScope> outName("out");

// Lookup keys for the parameters read below; "intensity", "range_interval" and "offset" have none
// and are not read here.
const ka::Symbol kScopeMode("scopemode");
const ka::Symbol kLogMode("logmode");
const ka::Symbol kFlip("flip");
const ka::Symbol kThickness("thickness");
const ka::Symbol kRangeMin("range_min");
const ka::Symbol kRangeMax("range_max");
const ka::Symbol kCx("cx");
const ka::Symbol kCy("cy");
const ka::Symbol kRadius("radius");
const ka::Symbol kRStart("rstart");
const ka::Symbol kREnd("rend");
const ka::Symbol kWidth("width");
const ka::Symbol kHeight("height");
const ka::Symbol kVoices("voices");

// Only this many samples of each voice are drawn, and mapped_ always holds at least this many
// positions.
constexpr int kSamplesPerVoice = 64;
// The brightness a span adds to each pixel it fully covers, shared out over its sub-steps in
// drawSpan.
constexpr float kSpanIntensity = 250.0f;
constexpr double kHalfPi = 1.5707963705062866;

// The values of "scopemode"; doParams picks the layout and the line operation from them.
enum Mode
{
    kColumns = 0,
    kRows = 1,
    kXY = 2,
    kRings = 3,
    kPlainRows = 4
};

// Clamps in 64 bits before narrowing, so a radius, or 4 * radius, beyond int range still lands on
// a bound.
int clampInt(long long v, int lo, int hi)
{
    return static_cast<int>(v < lo ? lo : (v > hi ? hi : v));
}

// v limited to [lo, hi]; NaN gives lo.
float clampFloat(float v, float lo, float hi)
{
    const float x = v > lo ? v : lo;
    return x < hi ? x : hi;
}

// A picture side from a parameter: truncated, NaN and negatives 0, at most the cap.
int pictureSide(float v)
{
    return clampInt(ka::saturatingFloatToInt(v), 0, KAProcScope::kMaxPictureSide);
}

// A range works when its width is finite and nonzero; NaN or infinite bounds fail, and so does a
// width that overflows, as with -3e38 to 3e38.
bool isUsableRange(float lo, float hi)
{
    const float width = hi - lo;
    return std::isfinite(width) && width != 0.0f;
}

// The sum is truncated toward zero and kept modulo 256: 1 + 250 gives 251, 200 + 100 gives 44.
void addToByte(std::uint8_t& byte, float gain)
{
    byte = static_cast<std::uint8_t>(static_cast<int>(static_cast<float>(byte) + gain) & 255);
}
} // namespace

// When unset, log mode and flip are off and one voice is drawn.
KAProcScope::KAProcScope()
{
    info_.setParamProperty(kLogMode, KAProperty(0.0f));
    info_.setParamProperty(kFlip, KAProperty(0.0f));
    info_.setParamProperty(kVoices, KAProperty(1.0f));
}

// mapSamples writes 64 positions whatever the vector size, so the buffer is never smaller than
// that; without a context it is exactly 64.
int KAProcScope::resize()
{
    const KADSPContext* context = getContext();
    const int vectorSize = context != nullptr ? context->getVectorSize() : 0;
    if (mapped_.setDims(std::max(vectorSize, kSamplesPerVoice), 1, 1) == nullptr) return memErr;
    return OK;
}

// The picture size is fixed here; later changes to "width" or "height" only alter the layout in
// doParams, while drawing stays bounded by the picture as sized here.
int KAProcScope::prepareToProcess()
{
    const int err = KAProc::prepareToProcess();
    if (err != OK) return err;
    const int width = pictureSide(getFloatParam(kWidth));
    const int height = pictureSide(getFloatParam(kHeight));
    for (int port = 1; port <= getNumOutputs(); ++port)
    {
        KASignal* picture = getOutput(port);
        if (picture == nullptr) continue;
        picture->setRate(-1.0f);
        if (picture->setDims(width, height, 1) == nullptr) return memErr;
    }
    return resize();
}

// Derives the scan-line layout from the mode: columns on a 100 x 50 picture give 101 lines of 50
// pixels, and rings of radius 20 give 20 lines of 80 entries.
void KAProcScope::doParams()
{
    const int width = pictureSide(getFloatParam(kWidth));
    const int height = pictureSide(getFloatParam(kHeight));
    const long long radius = getIntParam(kRadius);
    const int mode = getIntParam(kScopeMode, -1);

    // Starting from the layout in force lets an unknown or missing mode (read as -1) leave it
    // unchanged.
    long long lines = lines_;
    long long length = length_;
    switch (mode)
    {
    case kColumns:
        lines = width + 1;
        length = height;
        op_ = LineOp::columnAdd;
        break;
    case kRows:
        lines = height;
        length = width + 1;
        op_ = LineOp::rowAdd;
        break;
    case kXY:
    case kPlainRows:
        lines = height;
        length = width;
        op_ = LineOp::rowAdd;
        break;
    case kRings:
        lines = radius;
        length = 4 * radius;
        op_ = LineOp::ringAdd;
        break;
    default:
        break; // keeps the layout in force
    }
    // The cap of 255 keeps every pixel index of a line inside lineBuffer_'s 256 bytes; a 2048-wide
    // column picture gets 255 lines.
    lines_ = clampInt(lines, 0, kMaxLines);
    length_ = clampInt(length, 0, kMaxLines);
    // The table is built after lines_ and length_ are set, because it is sized from them.
    if (mode == kRings) buildRingTable();
    if (KASignal* picture = getOutput(1)) picture->fill(0.0f);
}

// Stores, for each ring, the picture position of each entry along it as an (x, y) byte pair, which
// addLine reads back.
void KAProcScope::buildRingTable()
{
    const KASignal* picture = getOutput(1);
    const int pictureWidth = picture != nullptr ? picture->getWidth() : 0;
    const int pictureHeight = picture != nullptr ? picture->getHeight() : 0;
    const int n = lines_;
    const int len = length_;

    // When sizing fails, the table keeps its old dimensions, and addLine checks those dimensions
    // before use.
    if (ringTable_.setDims(len, n, 1) == nullptr) return;
    ringTable_.fill(0.0f);
    auto* table = reinterpret_cast<std::uint8_t*>(ringTable_.getData());

    const float outer = static_cast<float>(getIntParam(kRadius));
    const float cx = getFloatParam(kCx);
    const float cy = getFloatParam(kCy);
    // The quarter-turn shift puts angle 0 straight above the centre, since picture rows grow
    // downward: theta -pi/2 gives (cx, cy - r).
    const double a0 = static_cast<double>(getFloatParam(kRStart)) - kHalfPi;
    const double a1 = static_cast<double>(getFloatParam(kREnd)) - kHalfPi;
    const double lowAngle = std::min(a0, a1);
    const double highAngle = std::max(a0, a1);
    // The last three entries repeat the end angle; a ring of four or fewer entries has only
    // the start and end.
    const double sweepSteps = len > 4 ? static_cast<double>(len - 4) : 1.0;

    // Limits the debug message to one per build.
    bool reported = false;
    for (int i = 0; i < n; ++i)
    {
        // The outermost ring first, the last one at the centre; a single ring is the outer one.
        const float r =
            n > 1 ? clampFloat(outer - static_cast<float>(i) * outer / static_cast<float>(n - 1),
                               0.0f, outer)
                  : outer;
        std::uint8_t* row = table + 2 * (static_cast<long long>(i) << ringTable_.getWidthBits());
        for (int k = 0; k < len; ++k)
        {
            // With len 8, sweepSteps is 4, so k = 0 ... 4 run from a0 to a1 and k = 5 ... 7 are
            // clamped to a1; the clamp also keeps either sweep direction between its two ends.
            double theta = a0 + static_cast<double>(k) * (a1 - a0) / sweepSteps;
            theta = theta > lowAngle ? (theta < highAngle ? theta : highAngle) : lowAngle;
            float x = static_cast<float>(std::cos(theta)) * r + cx;
            float y = static_cast<float>(std::sin(theta)) * r + cy;
            const int ix = ka::saturatingFloatToInt(x, -1);
            const int iy = ka::saturatingFloatToInt(y, -1);
            // An entry that falls off the picture is drawn at the centre instead.
            if (ix < 0 || ix > pictureWidth - 1 || iy < 0 || iy > pictureHeight - 1)
            {
                x = cx;
                y = cy;
            }
            // The mask keeps only the low 8 bits of each coordinate.
            const auto bx = static_cast<std::uint8_t>(ka::saturatingFloatToInt(x) & 255);
            const auto by = static_cast<std::uint8_t>(ka::saturatingFloatToInt(y) & 255);
            row[2 * k] = bx;
            row[2 * k + 1] = by;
            // Reports once per build when a stored coordinate is 0.
            if ((bx == 0 || by == 0) && !reported)
            {
                debug() << "null !!!\n";
                reported = true;
            }
        }
    }
}

// Turns each sample into a position along the current line, with range_min at the far end and
// range_max at 0 unless flipped. For length 101 and range -1 ... 1 without flip, 0 goes to 50, 1
// to 0 and -1 to 100.
void KAProcScope::mapSamples(const float* samples, int count)
{
    float* m = mapped_.getData();
    const float far = static_cast<float>(length_ - 1);
    const bool flip = getFloatParam(kFlip) != 0.0f;
    const float from = flip ? 0.0f : far; // where range_min lands
    const float to = flip ? far : 0.0f;   // where range_max lands
    const float lo = getFloatParam(kRangeMin);
    const float hi = getFloatParam(kRangeMax);

    // Log mode needs two positive, finite and distinct bounds; anything else falls back to the
    // linear map.
    const bool logScale = getFloatParam(kLogMode) != 0.0f && lo > 0.0f && hi > 0.0f &&
                          std::isfinite(lo) && std::isfinite(hi) && lo != hi;
    if (logScale)
    {
        const float lower = std::min(lo, hi);
        const float upper = std::max(lo, hi);
        // A clamped sample c sits at the fraction log(c / lo) / log(hi / lo) of the way from
        // `from` to `to`, so with range 10 ... 1000 the sample 100 lands halfway. Clamping first
        // keeps zero and negative samples out of the logarithm.
        const float logRange = std::log(hi / lo);
        for (int i = 0; i < kSamplesPerVoice; ++i)
        {
            const float s = i < count ? samples[i] : 0.0f;
            const float c = s < lower ? lower : (s > upper ? upper : s); // NaN stays NaN
            m[i] = from + (to - from) * (std::log(c / lo) / logRange);
        }
        return;
    }

    // A range of no width (or not a number) puts every sample at range_min's position.
    const bool usable = isUsableRange(lo, hi);
    for (int i = 0; i < kSamplesPerVoice; ++i)
    {
        const float s = i < count ? samples[i] : 0.0f;
        // Positions are not limited here; drawSpan clamps them to the line.
        m[i] = usable ? from + (s - lo) * (to - from) / (hi - lo) : from;
    }
}

// Lights the pixels a line covers between the positions of samples trunc(a) and trunc(b). The
// steeper the change per sample, the more sub-steps (1 to 4), each with a share of the intensity,
// and sub-steps past i1 repeat its position. For example, positions 10 and 13 one sample apart
// give three steps of about 83: the first from 10 to 13, the other two at 13.
void KAProcScope::drawSpan(float a, float b)
{
    const float* m = mapped_.getData();
    const float loLimit = 0.0f;
    const float hiLimit = static_cast<float>(length_ - 1);
    const int i0 = ka::saturatingFloatToInt(a);
    const int i1 = ka::saturatingFloatToInt(b);

    int count = 1;
    if (i1 != i0)
        count = clampInt(
            ka::saturatingFloatToInt(std::fabs(m[i1] - m[i0]) / static_cast<float>(i1 - i0), 1), 1,
            4);
    const float intensity = kSpanIntensity / static_cast<float>(count);

    for (int k = 0; k < count; ++k)
    {
        const float mp = m[std::min(i0 + k, i1)];
        const float mq = m[std::min(i0 + k + 1, i1)];
        if (std::isnan(mp) || std::isnan(mq)) continue;
        // Pads a short step to at least one pixel: a change of 0.2 gets 0.4 on each side.
        const float pad = 0.5f * (1.0f - clampFloat(std::fabs(mq - mp), 0.0f, 1.0f));
        const float lo = clampFloat(std::min(mp, mq) - pad, loLimit, hiLimit);
        const float hi = clampFloat(std::max(mp, mq) + pad, loLimit, hiLimit);
        // A step lying wholly beyond one end of the line clamps to zero width and is skipped.
        if (!(hi > lo)) continue;
        const int il = static_cast<int>(lo);
        const int ih = static_cast<int>(hi);
        // Edges are partial: lo 5.25 and hi 7.75 at intensity 250 give 250 to pixels 5 and 6 and
        // 187 to pixels 4 and 7. No edge pixel is added when its bound is within half a pixel of
        // that end of the line.
        if (lo > loLimit + 0.5f && il >= 1)
            addToByte(lineBuffer_[il - 1], (1.0f - (lo - static_cast<float>(il))) * intensity);
        for (int px = il; px < ih; ++px) addToByte(lineBuffer_[px], intensity);
        if (hi < hiLimit - 0.5f)
            addToByte(lineBuffer_[ih], (hi - static_cast<float>(ih)) * intensity);
    }
}

// Adds the finished line buffer into the picture as column, row or ring number line, skipping
// entries outside the picture.
void KAProcScope::addLine(int line, const Picture& picture)
{
    const int len = length_;
    switch (op_)
    {
    case LineOp::columnAdd:
        if (line >= picture.width) return;
        for (int k = 0; k < len && k < picture.height; ++k)
        {
            // Column and row sums are kept modulo 256, as an 8-bit addition.
            std::uint8_t& pixel = picture.bytes[k * picture.rowBytes + line];
            pixel = static_cast<std::uint8_t>(pixel + lineBuffer_[k]);
        }
        return;
    case LineOp::rowAdd:
        if (line >= picture.height) return;
        for (int k = 0; k < len && k < picture.width; ++k)
        {
            std::uint8_t& pixel = picture.bytes[line * picture.rowBytes + k];
            pixel = static_cast<std::uint8_t>(pixel + lineBuffer_[k]);
        }
        return;
    case LineOp::ringAdd:
    {
        // The table must hold this layout (it may not, when its sizing failed).
        if (line >= ringTable_.getHeight() || len > ringTable_.getWidth()) return;
        const auto* table = reinterpret_cast<const std::uint8_t*>(ringTable_.getData());
        const std::uint8_t* row =
            table + 2 * (static_cast<long long>(line) << ringTable_.getWidthBits());
        // The last entry of each ring is not drawn.
        for (int k = 0; k < len - 1; ++k)
        {
            const int x = row[2 * k];
            const int y = row[2 * k + 1];
            // Coordinates are unsigned bytes, so only the upper bounds need checking.
            if (x >= picture.width || y >= picture.height) continue;
            std::uint8_t& pixel = picture.bytes[y * picture.rowBytes + x];
            const auto sum = static_cast<std::uint8_t>(pixel + lineBuffer_[k]);
            if (sum > pixel) pixel = sum; // brightest wins; no wrap to dark
        }
        return;
    }
    }
}

// Plots each voice's sample pairs (x, y) as single full-bright pixels on a background of 1. A 200
// x 100 picture maps range_min ... range_max to x 50 ... 150 and y 99 ... 0, so (0, 0) in a -1 ...
// 1 range lands at (100, 49).
void KAProcScope::drawXY(const Picture& picture, const KASignal& input, int voices)
{
    for (int y = 0; y < picture.height; ++y)
        std::memset(picture.bytes + y * picture.rowBytes, 1,
                    static_cast<std::size_t>(picture.width));

    const int n = lines_;
    const int len = length_;
    const float lo = getFloatParam(kRangeMin);
    const float hi = getFloatParam(kRangeMax);
    const bool usable = isUsableRange(lo, hi);
    const float x0 = static_cast<float>(len / 2 - n / 2);
    const float x1 = static_cast<float>(len / 2 + n / 2);
    const float y0 = static_cast<float>(n - 1);
    const float y1 = 0.0f;

    // Voice v's samples start v planes in, and each plane holds 2^(widthBits + heightBits) floats.
    const long long frame = 1LL << (input.getWidthBits() + input.getHeightBits());
    const int count = static_cast<int>(std::min<long long>(kSamplesPerVoice, frame));
    for (int v = 0; v < voices; ++v)
    {
        const float* s = input.getData() + v * frame;
        // Each voice gives at most 32 pairs, and an odd last sample is left out.
        for (int i = 0; i + 1 < count; i += 2)
        {
            const float fx = usable ? x0 + (s[i] - lo) * (x1 - x0) / (hi - lo) : x0;
            const float fy = usable ? y0 + (s[i + 1] - lo) * (y1 - y0) / (hi - lo) : y0;
            const int x = ka::saturatingFloatToInt(fx, -1);
            const int y = ka::saturatingFloatToInt(fy, -1);
            if (x < 0 || x >= len || x >= picture.width) continue;
            if (y < 0 || y >= n || y >= picture.height) continue;
            picture.bytes[y * picture.rowBytes + x] = 255;
        }
    }
}

// Applies changed parameters, clears the picture and then draws; with no input the picture stays
// cleared.
void KAProcScope::process()
{
    if (takeParamsChanged()) doParams();
    KASignal* output = getOutput(1);
    if (output == nullptr || output->getData() == nullptr) return;
    output->fill(0.0f);

    const Picture picture{reinterpret_cast<std::uint8_t*>(output->getData()), output->getWidth(),
                          output->getHeight(), 1 << output->getWidthBits()};

    const KASignal* input = getInput(1);
    if (input == nullptr || input->getData() == nullptr) return;
    // Only voices whose plane the input holds are drawn.
    const int voices = std::min(std::max(getIntParam(kVoices), 0), input->getDepth());

    if (getIntParam(kScopeMode, -1) == kXY)
    {
        drawXY(picture, *input, voices);
        return;
    }
    // An empty layout, or a mapped buffer that resize could not size, leaves the picture cleared.
    if (lines_ <= 0 || length_ <= 0 || mapped_.getSize() < kSamplesPerVoice) return;

    const long long frame = 1LL << (input->getWidthBits() + input->getHeightBits());
    const int count = static_cast<int>(std::min<long long>(kSamplesPerVoice, frame));
    const float step = static_cast<float>(kSamplesPerVoice) * getFloatParam(kThickness) /
                       static_cast<float>(lines_);

    for (int v = 0; v < voices; ++v)
    {
        mapSamples(input->getData() + v * frame, count);
        for (int j = 0; j < lines_; ++j)
        {
            const float a = (static_cast<float>(j) + 0.5f) * step;
            const float b = (static_cast<float>(j) + 1.5f) * step;
            // Lines whose span leaves the 64 samples are not drawn.
            const int i0 = ka::saturatingFloatToInt(a, -1);
            const int i1 = ka::saturatingFloatToInt(b, -1);
            if (i0 < 0 || i1 < 0 || i0 >= kSamplesPerVoice || i1 >= kSamplesPerVoice) continue;
            // Each line starts from the background value 1 over its length.
            std::memset(lineBuffer_, 1, static_cast<std::size_t>(length_));
            drawSpan(a, b);
            addLine(j, picture);
        }
    }
}
