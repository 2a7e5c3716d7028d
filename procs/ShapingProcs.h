// Shaping, quantize and debug procs: a cubic bend, a pitch quantizer that glides between scale
// pitches, and a diagnostic tap that reports signal statistics about once a second.
#pragma once

#include "core/Filters.h"
#include "core/RingBuffer.h"
#include "core/Scale.h"
#include "core/Text.h"
#include "dsp/Proc.h"
#include "dsp/SingleSlotHandover.h"

#include <atomic>
#include <memory>
#include <mutex>

// "cubic_distort": out = x + d (x (3 - x^2) / 2 - x) with x = in and d = distort; neither is
// clamped. d = 1 maps +-1 to +-1 with zero slope there.
class KAProcCubicDistort : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;

private:
    KAProcInfo<KAProcCubicDistort> info_;
};

// "quantize": samples its pitch input (octaves from 440 Hz) once every 256 samples, snaps it to
// the tuning scale named by the text parameter "scale" (mode 0: the highest scale pitch at or
// below it; other modes: the nearest) and glides the output toward it with a 100 Hz one-pole.
// "on" = 0 passes the input through unchanged.
//
// Scale files are never read on the audio thread: setParam reads a new scale name's files on
// the calling thread, into a spare scale, and hands the finished scale over lock-free; process()
// takes the newest one. A name is loaded once, when it changes; a name that fails to load is not
// tried again until another name has been set.
class KAProcQuantize : public KAProc
{
public:
    KAProcQuantize();

    KAProcInfoBase& procInfo() override { return info_; }
    // Not for the audio thread when the name is "scale": that loads files.
    void setParam(ka::Symbol name, const KAProperty& value) override;
    void process() override;
    // Reads "mode". Audio thread.
    void doParams();

    // The scale the audio thread uses. Read it only while nothing processes.
    const KAScale& getScale() const { return scales_.current(); }
    int getMode() const { return mode_; }
    int getCounter() const { return counter_; }
    float getHeldValue() const { return held_; }
    const KABiquad& getGlide() const { return glide_; }

private:
    // Takes a scale that setParam finished, if any. Audio thread.
    void takeNewScale();

    KAProcInfo<KAProcQuantize> info_;
    KABiquad glide_;
    int mode_ = 0;
    int counter_ = 0;
    float held_ = 0.0f;

    // The audio thread reads the current scale; a loader builds the next one in its own slot.
    ka::SingleSlotHandover<KAScale> scales_;
    // Loaders only: the last name asked for, and the lock that keeps two loaders apart.
    ka::Text scaleName_;
    std::mutex loadLock_;
};

// "debug": a diagnostic tap. About once a second of audio it reports the proc's name, the
// input's address, first sample, minimum and maximum (with "verbose" also all 64 samples) to the
// debug stream, and a one-line summary to standard error.
//
// The audio thread only takes a snapshot into a lock-free queue; a writer thread that the proc
// owns formats and writes the reports, so the audio thread never formats, locks or writes.
class KAProcDebug : public KAProc
{
public:
    static constexpr int kQueuedReports = 8;
    // Longest summary line, in bytes; longer ones are cut.
    static constexpr int kMaxLineBytes = 255;

    KAProcDebug();
    ~KAProcDebug() override;

    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // Reads "verbose". Audio thread.
    void doParams();

    // Writes the reports still waiting, on the calling thread (any thread but the audio thread).
    void writePendingReports();

    int getCounter() const { return counter_; }
    bool isVerbose() const { return verbose_; }
    // Reports dropped because the queue was full.
    unsigned getLostReports() const { return lost_.load(std::memory_order_relaxed); }

private:
    class Writer;

    // What the audio thread hands over: everything a report shows.
    struct Snapshot
    {
        ka::Symbol name;
        const void* signal;
        float first;
        float min;
        float max;
        bool verbose;
        float samples[64];
    };

    static void writeReport(const Snapshot& s);

    KAProcInfo<KAProcDebug> info_;
    bool verbose_ = false;
    int counter_ = 0;
    Snapshot slots_[kQueuedReports];
    KARingBufferState queue_;
    std::atomic<unsigned> lost_{0};
    std::mutex readLock_; // keeps the writer thread and writePendingReports apart
    std::unique_ptr<Writer> writer_;
};
