// KAElementGestures: the host's view of one stroke over a row of elements (the sequencer's bars
// and step buttons), where each element is its own parameter.
#pragma once

#include "core/Symbol.h"

#include <vector>

class KAWidget;

// Each element's parameter begins its gesture once, just before the stroke first changes it, and
// every gesture begun ends together when the stroke ends, so that a host recording in touch or
// latch mode sees every change of the stroke bracketed.
class KAElementGestures
{
public:
    // Gestures name the widget's target property followed by the element's index ("seq_value3").
    explicit KAElementGestures(KAWidget& widget) : widget_(widget) {}
    // Ends every gesture still open: the host hears the end of every edit it was told of.
    ~KAElementGestures() { endAll(); }
    KAElementGestures(const KAElementGestures&) = delete;
    KAElementGestures& operator=(const KAElementGestures&) = delete;

    // Sends "begin_gesture" for the element unless this stroke already did.
    void touch(int index);
    // Sends "end_gesture" for every element touched, in the order touched, and forgets them.
    void endAll();
    bool isOpen() const { return !open_.empty(); }

private:
    KAWidget& widget_;
    std::vector<int> open_;
};
