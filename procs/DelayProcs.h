// Delay procs: a whole-sample delay line, and a delay line split into a write end and read ends
// that may stand anywhere in a container's order, closing feedback loops through a delay.
#pragma once

#include "core/Signal.h"
#include "dsp/Proc.h"

#include <cstdint>

// "delay": writes "in" into a power-of-two buffer sized at preparation for "length" seconds
// (default 1) and reads it back "delay" seconds (sample by sample, whole samples) later. A delay
// of 0 passes the input through; delays beyond the buffer wrap around it. "order" has no effect.
class KAProcDelay : public KAProc
{
public:
    KAProcDelay();
    KAProcInfoBase& procInfo() override { return info_; }
    // Sizes the buffer for "length"; memErr (with a one-sample buffer) when it cannot be had.
    int resize() override;
    void process() override;
    void clear() override;

    const KASignal& getBuffer() const { return buffer_; }

private:
    KAProcInfo<KAProcDelay> info_;
    KASignal buffer_;
    int64_t writeIndex_ = 0;
    int64_t mask_ = 0;
};

// "delay_input": the write end of a split delay line. It owns a buffer sized at preparation for
// "length" seconds (default 0.1) and writes "in" into it; the "delay_output" procs of its
// container whose names start with its name and "_" read it.
class KAProcDelayInput : public KAProc
{
public:
    KAProcDelayInput();
    KAProcInfoBase& procInfo() override { return info_; }
    int resize() override;
    void process() override;
    void clear() override;

    // The buffer its readers read; its width is a power of two.
    const KASignal& getBuffer() const { return buffer_; }

private:
    KAProcInfo<KAProcDelayInput> info_;
    KASignal buffer_;
    int64_t writeIndex_ = 0;
    int64_t mask_ = 0;
};

// "delay_output": a read end. At preparation it finds its delay_input by the part of its own name
// before the first "_" ("delay1_out" reads "delay1") in its own container. "out" is that buffer
// read "delay_time" seconds back, in whole samples; with "backwards" set the delay is the larger
// of one vector and the time less one vector, so a read end that runs before its write end reads
// only samples written in earlier vectors. Without a delay_input of that name, "out" is silent.
// "order" has no effect.
class KAProcDelayOutput : public KAProc
{
public:
    KAProcDelayOutput();
    KAProcInfoBase& procInfo() override { return info_; }
    // Looks the source up (the only place the name is parsed, so the audio thread never
    // allocates for it), reports a missing one to the debug stream, and reads "backwards".
    int resize() override;
    void process() override;
    void clear() override { counter_ = 0; }

    // The delay_input read, or null.
    const KAProcDelayInput* getSource() const { return source_; }
    int getMinimumOffset() const { return minimumOffset_; }

private:
    void readBackwards();

    KAProcInfo<KAProcDelayOutput> info_;
    const KAProcDelayInput* source_ = nullptr;
    int64_t counter_ = 0;
    int32_t minimumOffset_ = 0;
};
