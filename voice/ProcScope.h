// KAProcScope: the scan-line renderer that draws signals into an 8-bit grey picture for the
// editor's scope displays.
#pragma once

#include "core/Signal.h"
#include "dsp/Proc.h"

#include <cstdint>

// Registered as "scope": input "in" (voice v is depth plane v), output "out" (the picture).
// Draws the first 64 samples of each voice as a trace along columns (mode 0), rows (1, and 4
// without the extra line), as an X-Y plot of sample pairs (2) or along concentric rings (3).
//
// The output is "width" x "height" floats whose storage is read as bytes: pixel (x, y) is byte
// y * 2^widthBits + x. Byte 0 is untouched, 1 the background of a drawn scan line, more is
// brighter. Whatever the parameters, nothing is written outside the width x height pixels of the
// picture as it was sized at the last preparation.
//
// Scopes run in private graphs on the display thread; the ring table is sized when the layout
// changes (in the parameter pass), not on the audio thread.
class KAProcScope : public KAProc
{
public:
    // The largest picture side taken from "width" and "height".
    static constexpr int kMaxPictureSide = 2048;
    // The most scan lines, and pixels per line, that are drawn.
    static constexpr int kMaxLines = 255;

    KAProcScope();

    KAProcInfoBase& procInfo() override { return info_; }
    // Sizes the mapped samples (at least 64); memErr when that fails.
    int resize() override;
    // The base preparation, then every output becomes the picture: rate -1, "width" x "height".
    int prepareToProcess() override;
    void process() override;

    // The layout in force: the number of scan lines and their length in pixels.
    int getLineCount() const { return lines_; }
    int getLineLength() const { return length_; }

private:
    enum class LineOp
    {
        columnAdd,
        rowAdd,
        ringAdd
    };

    // The picture's bytes and the pixels that belong to it.
    struct Picture
    {
        std::uint8_t* bytes;
        int width;
        int height;
        int rowBytes;
    };

    void doParams();
    void buildRingTable();
    // Maps the 64 samples of a voice onto positions along a line; samples past count (a voice
    // frame shorter than 64) read as 0.
    void mapSamples(const float* samples, int count);
    void drawSpan(float a, float b);
    void addLine(int line, const Picture& picture);
    void drawXY(const Picture& picture, const KASignal& input, int voices);

    KAProcInfo<KAProcScope> info_;
    // Ring layout: row i holds the (x, y) byte pairs of ring i, starting at byte 2 * (i << bits).
    KASignal ringTable_;
    int lines_ = 0;
    int length_ = 0;
    LineOp op_ = LineOp::columnAdd;
    KASignal mapped_;
    std::uint8_t lineBuffer_[256] = {};
};
