// The private graph behind the editor's signal displays: one "scope" proc that draws a signal into
// an 8-bit picture, run on the user-interface thread, and the copy of that picture into an image.
#pragma once

#include "dsp/ProcContainer.h"

#include <juce_graphics/juce_graphics.h>

class KASignal;

// A root container holding one "scope" proc named "signal_viewer_proc", whose input and output are
// published as "in" and "out". Nothing exists until build; every call before it does nothing.
class KAScopeGraph
{
public:
    KAScopeGraph() = default;
    KAScopeGraph(const KAScopeGraph&) = delete;
    KAScopeGraph& operator=(const KAScopeGraph&) = delete;

    // Makes the graph once: a root of the name whose context has the vector size and no sample
    // rate (the output is a picture, not audio), with the scope proc added and published.
    // Returns whether the scope proc exists afterwards.
    bool build(ka::Symbol rootName, int vectorSize);
    bool isBuilt() const { return built_; }

    // The scope proc, once built; null when the factory lacks "scope".
    KAProc* findScopeProc();
    // Sets a parameter of the scope proc, when there is one.
    void setParam(const char* name, float value);

    // Compiles the graph, connects the signal to "in" and prepares it (which sizes the picture).
    // Afterwards getScopeProc and getPicture answer what the graph holds (null when missing).
    void connect(const KASignal& signal);
    KAProc* getScopeProc() const { return scopeProc_; }
    KASignal* getPicture() const { return picture_; }

    // One run of the graph: draws the picture from the connected signal.
    void run();

private:
    KAProcContainer graph_;
    bool built_ = false;
    KAProc* scopeProc_ = nullptr;
    KASignal* picture_ = nullptr;
};

namespace ka
{

// Copies the scope picture (pixel (x, y) is byte y x 2^widthBits + x of the signal's storage)
// into a single-channel image, row by row. Only the rows and bytes that both the picture and the
// image have are copied; the rest of the image is left as it was. Returns false, copying nothing,
// for a picture without storage or an image that is not a valid single-channel image.
bool copyScopePicture(const KASignal& picture, juce::Image& image);

} // namespace ka
