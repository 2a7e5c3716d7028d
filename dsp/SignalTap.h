// KASignalTap: what the engine reads of a proc that copies a signal of the running graph for a
// reader on another thread, without knowing the proc's class.
#pragma once

class KASignal;

// A tap's reading side. The audio thread writes the tap; one other thread reads it.
class KASignalTap
{
public:
    virtual ~KASignalTap() = default;

    // Reads up to min(sampleCount, out's width) frames into depth plane `plane` of out and returns
    // how many it read; 0 when nothing could be read (too few frames waiting, no such plane).
    virtual int readToSignal(KASignal& out, int sampleCount, int plane) = 0;
};
