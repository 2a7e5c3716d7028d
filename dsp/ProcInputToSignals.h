// KAProcInputToSignals: the input stage of the graph, turning the control events of each chunk
// (MIDI, MPE or frames of touches) into eight control signals per voice.
#pragma once

#include "core/Scale.h"
#include "core/Signal.h"
#include "core/Text.h"
#include "dsp/ControlEventQueue.h"
#include "dsp/Proc.h"
#include "dsp/SingleSlotHandover.h"
#include "dsp/TouchFrameQueue.h"
#include "dsp/Voice.h"
#include "dsp/VoiceAllocator.h"

#include <cstdint>
#include <mutex>

// The input protocols.
enum KAInputProtocol : int32_t
{
    kInputProtocolMIDI = 0, // plain MIDI: voices allocated round robin
    kInputProtocolMPE = 1,  // MPE: channel 1 is the main channel, channel c >= 2 plays one voice
    kInputProtocolOSC = 2   // frames of touches from a touch queue
};

// Registered as "midi_to_signals": no inputs; outputs "pitch1", "gate1", "vel1", "voice1",
// "after1", "moda1", "modb1", "modc1", "pitch2", ... (eight per voice, voice v's output k at port
// (v - 1) x 8 + k + 1); parameters "bufsize", "voices" (0 ... 15, and no more than the graph's
// voices), "bend" (semitones), "mod" (the controller feeding "moda"; the next two feed "modb"
// and "modc"), "unison", "glide" (seconds, for pitch), "protocol" (a KAInputProtocol),
// "data_rate" (touch frames per second) and "scale" (the tuning's name, a text).
//
// Every value reaches its signal through a change list at the sample offset of its event in the
// chunk, so timing within a chunk is sample-accurate. Pitches are octaves above or below 440 Hz.
//
// The engine hands it each chunk's events before process(). Everything runs on the audio thread
// without allocating, except setParam of "scale": it loads the tuning on the thread that sets it,
// and only when the name changes, and hands the ready-made tuning to the audio thread, which
// takes it at the start of the next chunk.
class KAProcInputToSignals : public KAProc
{
public:
    // The signals of each voice, in output order.
    enum VoiceSignal
    {
        kPitchSignal = 0,
        kGateSignal,
        kVelSignal,
        kVoiceSignal,
        kAfterSignal,
        kModASignal,
        kModBSignal,
        kModCSignal,
        kSignalsPerVoice
    };

    KAProcInputToSignals();
    ~KAProcInputToSignals() override;

    KAProcInfoBase& procInfo() override { return info_; }
    // Applies the parameters.
    void setup() override;
    // Makes a voice record for each of the graph's voices (at most 15), with change lists of a
    // chunk's capacity at the graph's rate, and one output per signal of each. memErr when the
    // lists could not be had. Allocates: not for the audio thread.
    int resize() override;
    // Prepares the outputs (through resize), then clears.
    int prepareToProcess() override;
    // One chunk: new parameters and tuning, the events handed in (or the touch frames), then
    // 64 samples of every output.
    void process() override;
    // Every voice off and its signals back to 0 along their glides (pitch keeps its value, the
    // voice output its index); no note down or held.
    void clear() override;
    // A voice's signal that holds one value through the chunk (an idle voice, a held note
    // without glides) is marked settled.
    KAProcContract contract() const override { return {KAProcContract::marksSettled}; }
    // The port of "pitch3" and its kin; 0, with a message, for another name or a voice number
    // outside 1 ... the voice count.
    int getOutputIndex(ka::Symbol name) override;
    // Stores the value; for "scale" also loads the tuning (see the class comment). Any thread.
    void setParam(ka::Symbol name, const KAProperty& value) override;

    // The engine: the sample time of the next chunk's first sample and its due events, in queue
    // order. Used by the next process() only.
    void setChunkEvents(int64_t chunkStart, const KAControlEventRange& events);
    // The queue of touch frames read under the touch protocol; null for none. Not owned.
    void setTouchQueue(KATouchFrameQueue* queue) { touchQueue_ = queue; }

    int getVoiceCount() const { return allocator_.getVoiceCount(); }
    int getProtocol() const { return protocol_; }
    float getBendRange() const { return bendRange_; }
    const KAVoiceAllocator& getAllocator() const { return allocator_; }
    // The tuning in use (audio thread).
    const KAScale& getScale() const { return *scale_; }

private:
    void doParams();
    // The voice records the graph wants: its root's voice count, 0 ... 15.
    int targetRecordCount() const;
    void clearChangeLists();
    // The signal of voice i's output k; a scratch signal when the port has none.
    KASignal& voiceOutput(int voice, int k);

    void processEvents();
    void processEvent(const KAControlEvent& event);
    void doController(const KAControlEvent& event);
    void doPitchWheel(const KAControlEvent& event);
    void doNotePressure(const KAControlEvent& event);
    void doChannelPressure(const KAControlEvent& event);
    // The voice of an MPE channel (2 and up); null for the main channel or without voices.
    KAVoice* mpeVoice(int channel);

    void processOSC();
    void processTouchesPerVoice(const KATouchFrame& frame);
    void processTouchesUnison(const KATouchFrame& frame);

    void writeOutputSignals();
    // Every sample of out to value. A buffer this proc alone writes is marked settled, and left
    // as it is while it holds that value already: idle voices cost no refilling.
    void writeConstant(KASignal& out, float value);
    // A change list's samples for this chunk, through writeConstant while it holds no change
    // and no glide.
    void writeList(KAChangeList& list, KASignal& out);
    // Renders one vector of every list of a cleared voice into its outputs.
    void renderClearedVoice(int i);

    KAProcInfo<KAProcInputToSignals> info_;
    int32_t protocol_ = kInputProtocolMIDI;
    KATouchFrameQueue* touchQueue_ = nullptr;
    KATouchFrame currentFrame_;
    KAControlEventRange events_;
    int64_t chunkStart_ = 0;

    KAVoiceAllocator allocator_;
    KAVoice mainRecord_; // MPE main channel: pitch bend, channel pressure, the three mods

    int32_t modController_ = 0;
    int32_t currentTouch_ = -1;
    float touchVelocity_ = 0.0f;
    float glideTime_ = 0.0f;
    int32_t dataRate_ = 100;
    float lastTouchPitch_ = 0.0f;
    float bendRange_ = 0.0f;

    KASignal work_;
    KASignal scratch_;
    // MPE main channel, rendered once per chunk: pitch bend, channel pressure, mod a, b, c.
    KASignal mainSignals_[5];

    // The tuning: the audio thread's, and the hand-over from the thread that loads it.
    KAScale defaultScale_;
    const KAScale* scale_ = &defaultScale_;
    ka::SingleSlotHandover<KAScale> scaleHandover_;
    std::mutex scaleLoadLock_; // loaders only, never the audio thread
    ka::Text requestedScaleName_;
    KAScale loadedScale_; // the loaders' copy of the newest tuning
};
