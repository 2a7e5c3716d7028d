// The input stage: events of a chunk into voices, voices into control signals.
#include "dsp/ProcInputToSignals.h"

#include "core/MathUtils.h"
#include "core/TextStream.h"
#include "core/TextUtils.h"

#include <algorithm>
#include <cmath>

namespace
{
// Static objects in one unit are made in the order written, so the class is registered and named
// before the parameter and output names below are declared into its class information.
KAProcRegistryEntry<KAProcInputToSignals> entry("midi_to_signals");
KAProcParam<KAProcInputToSignals> bufsizeName("bufsize");
KAProcParam<KAProcInputToSignals> voicesName("voices");
KAProcParam<KAProcInputToSignals> bendName("bend");
KAProcParam<KAProcInputToSignals> modName("mod");
KAProcParam<KAProcInputToSignals> unisonName("unison");
KAProcParam<KAProcInputToSignals> glideName("glide");
KAProcParam<KAProcInputToSignals> protocolName("protocol");
KAProcParam<KAProcInputToSignals> dataRateName("data_rate");
KAProcParam<KAProcInputToSignals> scaleName("scale");
// "*" makes the output list variable: outputs are named by a signal name with a final voice
// number, such as "gate3", and getOutputIndex turns that name into a port.
KAProcOutput<KAProcInputToSignals> anyOutput("*");

const ka::Symbol kVoices("voices");
const ka::Symbol kBend("bend");
const ka::Symbol kMod("mod");
const ka::Symbol kUnison("unison");
const ka::Symbol kGlide("glide");
const ka::Symbol kProtocol("protocol");
const ka::Symbol kDataRate("data_rate");
const ka::Symbol kScale("scale");

// The order here is the order of a voice's signals on its ports: signal k of voice v (from 0) sits
// on port v * kSignalsPerVoice + k + 1, and getOutputIndex looks names up in this order.
const ka::Symbol kSignalNames[KAProcInputToSignals::kSignalsPerVoice] = {
    ka::Symbol("pitch"), ka::Symbol("gate"), ka::Symbol("vel"),  ka::Symbol("voice"),
    ka::Symbol("after"), ka::Symbol("moda"), ka::Symbol("modb"), ka::Symbol("modc")};

// Every signal this proc writes, and every change list it renders, covers this many samples per
// process call.
constexpr int kChunk = 64;
// Glide of the pressure and modulation signals under MIDI and MPE, seconds.
constexpr float kControlGlide = 0.001f;

// Main-channel signals, by index into mainSignals_.
enum MainSignal
{
    // Indexes into mainSignals_, which hold the MPE main channel's controls; they are added to
    // each voice's signals in writeOutputSignals.
    kMainBend = 0,
    kMainPressure,
    kMainModA,
    kMainModB,
    kMainModC
};

// Touch data comes from outside: anything not finite counts as 0.
float finiteOrZero(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

// The velocity of a new touch from its pressure, 0.0625 ... 1.
float touchVelocityCurve(float z)
{
    // The pressure is scaled by 128, held to 0.25 ... 1 and squared: z = 0.001 gives 0.128, held
    // to 0.25, so 0.0625; z = 0.005 gives 0.64, so 0.4096; any z from 1/128 up gives 1.
    const float v = std::min(std::max(z * 128.0f, 0.25f), 1.0f);
    return v * v;
}

// Maps a signal of 0 ... 1 onto -1 ... 1 in place.
void toBipolar(KASignal& s)
{
    float* d = s.getData();
    const int n = s.getWidth();
    // Only the signal's width is mapped, one value per frame: 0 becomes -1, 0.5 becomes 0, 1 stays
    // 1.
    for (int i = 0; i < n; ++i) d[i] = 2.0f * d[i] - 1.0f;
}
} // namespace

namespace ka
{
namespace detail
{
// Named by the factory, so that this unit and its registration are in every program.
extern const int kInputProcUnit;
const int kInputProcUnit = 0;
} // namespace detail
} // namespace ka

KAProcInputToSignals::KAProcInputToSignals()
{
    // Until the parameters are set, the proc asks for no voices and a data rate of 100; doParams
    // reads these through getIntParam.
    info_.setParamProperty(kVoices, KAProperty(0.0f));
    info_.setParamProperty(kProtocol, KAProperty(0.0f));
    info_.setParamProperty(kDataRate, KAProperty(100.0f));
}

KAProcInputToSignals::~KAProcInputToSignals() = default;

// ---------------------------------------------------------------------------------------------
// Parameters

void KAProcInputToSignals::setup()
{
    // Taking the changed flag before doParams means the first process call does not apply the same
    // values a second time.
    takeParamsChanged();
    doParams();
}

void KAProcInputToSignals::setParam(ka::Symbol name, const KAProperty& value)
{
    // The base stores every value; only a text value for "scale" goes on to load a tuning.
    KAProc::setParam(name, value);
    if (name != kScale || value.getType() != KAProperty::kText) return;

    // Reading and parsing files never happens on the audio thread: the tuning is loaded here,
    // once per new name, and handed over ready-made.
    const ka::Text scaleText = value.getTextValue();
    // The lock keeps two threads setting a scale from loading into loadedScale_ at once. The name
    // is recorded before loading, so a name whose load fails is not tried again until a different
    // name has been set in between.
    std::lock_guard<std::mutex> lock(scaleLoadLock_);
    if (scaleText == requestedScaleName_) return;
    requestedScaleName_ = scaleText;
    if (scaleText.lengthInBytes() == 0) return; // an empty name asks for nothing
    if (loadedScale_.loadFromRelativePath(scaleText)) scaleHandover_.publish(loadedScale_);
}

void KAProcInputToSignals::doParams()
{
    // The voice count is the requested count held to 0 ... kMaxVoiceCount, then capped by the
    // voice records resize made: asking for 16 voices with 8 records gives 8.
    const int requested =
        std::clamp(getIntParam(kVoices, 0), 0, static_cast<int>(KAVoiceAllocator::kMaxVoiceCount));
    const int newCount = std::min(requested, allocator_.getNumVoiceRecords());
    dataRate_ = getIntParam(kDataRate, 0);
    protocol_ = getIntParam(kProtocol, 0);
    glideTime_ = getFloatParam(kGlide);

    // Glide goes to the pitch and pitch bend lists of every record, used or not, and to the main
    // record's bend, so a voice brought into use later already glides alike.
    const int records = allocator_.getNumVoiceRecords();
    for (int i = 0; i < records; ++i)
    {
        KAVoice& v = allocator_.getVoice(i);
        v.list(KAVoice::kPitch).setGlideTime(glideTime_);
        v.list(KAVoice::kPitchBend).setGlideTime(glideTime_);
    }
    mainRecord_.list(KAVoice::kPitchBend).setGlideTime(glideTime_);

    if (protocol_ == kInputProtocolMIDI || protocol_ == kInputProtocolMPE ||
        protocol_ == kInputProtocolOSC)
    {
        // Gate and velocity get no glide so they step at the event. Controls glide over one OSC
        // frame period, with the rate taken as at least 100: a data rate of 200 gives 0.005 s, a
        // rate of 50 gives 0.01 s. Under MIDI and MPE they glide over kControlGlide.
        const float controlGlide =
            protocol_ == kInputProtocolOSC
                ? 1.0f / static_cast<float>(std::max<int32_t>(dataRate_, 100))
                : kControlGlide;
        for (int i = 0; i < records; ++i)
        {
            KAVoice& v = allocator_.getVoice(i);
            v.list(KAVoice::kGate).setGlideTime(0.0f);
            v.list(KAVoice::kVelocity).setGlideTime(0.0f);
            for (KAVoice::List l :
                 {KAVoice::kNoteVelocity, KAVoice::kKeyPressure, KAVoice::kChannelPressure,
                  KAVoice::kModA, KAVoice::kModB, KAVoice::kModC})
                v.list(l).setGlideTime(controlGlide);
        }
    }
    allocator_.setMPE(protocol_ == kInputProtocolMPE);

    // A changed voice count or unison mode resets every voice and renders their outputs again, so
    // no note of the old layout holds on.
    if (newCount != allocator_.getVoiceCount())
    {
        allocator_.setVoiceCount(newCount);
        clear();
    }

    const float bend = getFloatParam(kBend);
    // A non-finite bend range counts as 0, which makes every pitch wheel event bend by 0.
    bendRange_ = std::isfinite(bend) ? bend : 0.0f;
    modController_ = getIntParam(kMod, 0);

    const bool unison = getIntParam(kUnison, 0) != 0;
    if (unison != allocator_.isUnison())
    {
        allocator_.setUnison(unison);
        clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Sizing and clearing

int KAProcInputToSignals::targetRecordCount() const
{
    // With no context there are no records. The count comes from the root context when there is
    // one, so every input proc in a nested graph sizes to the same maximum voice count.
    const KADSPContext* context = getContext();
    if (context == nullptr) return 0;
    const KADSPContext* root =
        context->getRootContext() != nullptr ? context->getRootContext() : context;
    return std::clamp(root->getMaxVoices(), 0, static_cast<int>(KAVoiceAllocator::kMaxVoiceCount));
}

int KAProcInputToSignals::resize()
{
    // Each part is resized even when an earlier one fails; any failure makes the result memErr.
    int err = OK;
    if (allocator_.resize(targetRecordCount(), getContextSampleRate()) != 0)
    {
        debug() << "KAProcInputToSignals: resize error!"
                << "\n";
        err = memErr;
    }
    if (mainRecord_.resize(KAChangeList::kChunkCapacity) != 0) err = memErr;

    // The new result comes first in each &&, so every setDims runs even after one has failed.
    bool signalsMade = work_.setDims(kChunk, 1, 1) != nullptr;
    signalsMade = scratch_.setDims(kChunk, 1, 1) != nullptr && signalsMade;
    for (KASignal& s : mainSignals_)
        signalsMade = s.setDims(kChunk, 1, 1) != nullptr && signalsMade;
    if (!signalsMade) err = memErr;

    const int records = allocator_.getNumVoiceRecords();
    const int outputs = kSignalsPerVoice * records;
    // Outputs only grow, to kSignalsPerVoice per record; any port left empty is pointed at the
    // context's null output.
    if (getNumOutputs() < outputs) resizeOutputs(outputs);
    if (KADSPContext* context = getContext())
        for (int port = 1; port <= getNumOutputs(); ++port)
            if (getOutput(port) == nullptr) setOutput(port, &context->getNullOutput());

    // Each record's pitch list gets the value 0 at offset 0 and its pitch output is written once;
    // clearChangeLists then drops the pending changes of every list.
    for (int i = 0; i < records; ++i)
    {
        KAVoice& v = allocator_.getVoice(i);
        v.list(KAVoice::kPitch).addChange(0.0f, 0);
        v.list(KAVoice::kPitch).writeToSignal(voiceOutput(i, kPitchSignal), kChunk);
        v.list(KAVoice::kPitchBend).addChange(0.0f, 0);
    }
    clearChangeLists();
    return err;
}

int KAProcInputToSignals::prepareToProcess()
{
    // The base preparation's error is passed on; clear then sizes the records to the context and
    // renders the outputs of each voice.
    const int err = KAProc::prepareToProcess();
    clear();
    return err;
}

void KAProcInputToSignals::clear()
{
    // The records are resized only when the root's maximum voice count no longer matches them.
    if (allocator_.getNumVoiceRecords() != targetRecordCount()) resize();

    allocator_.clear();
    mainRecord_.reset();
    mainRecord_.zero();
    currentTouch_ = -1;
    // Before any outputs exist there is nothing to render.
    if (getNumOutputs() == 0) return;
    for (int i = 0; i < allocator_.getNumVoiceRecords(); ++i) renderClearedVoice(i);
}

void KAProcInputToSignals::renderClearedVoice(int i)
{
    KAVoice& v = allocator_.getVoice(i);
    v.list(KAVoice::kPitch).writeToSignal(voiceOutput(i, kPitchSignal), kChunk);
    v.list(KAVoice::kGate).writeToSignal(voiceOutput(i, kGateSignal), kChunk);
    v.list(KAVoice::kVelocity).writeToSignal(voiceOutput(i, kVelSignal), kChunk);
    // The voice signal carries the record index from 0, so the output named "voice1" holds 0.
    voiceOutput(i, kVoiceSignal).fill(static_cast<float>(i));
    // Each of the three advances its glide; the last one shows.
    KASignal& after = voiceOutput(i, kAfterSignal);
    v.list(KAVoice::kKeyPressure).writeToSignal(after, kChunk);
    v.list(KAVoice::kChannelPressure).writeToSignal(after, kChunk);
    v.list(KAVoice::kNoteVelocity).writeToSignal(after, kChunk);
    v.list(KAVoice::kModA).writeToSignal(voiceOutput(i, kModASignal), kChunk);
    v.list(KAVoice::kModB).writeToSignal(voiceOutput(i, kModBSignal), kChunk);
    v.list(KAVoice::kModC).writeToSignal(voiceOutput(i, kModCSignal), kChunk);
}

void KAProcInputToSignals::clearChangeLists()
{
    for (int i = 0; i < allocator_.getNumVoiceRecords(); ++i) allocator_.getVoice(i).clearChanges();
    mainRecord_.clearChanges();
}

KASignal& KAProcInputToSignals::voiceOutput(int voice, int k)
{
    // Voice 0, signal 0 is port 1. A port out of range, or one without a signal, gives scratch_,
    // so writes to it reach no output.
    const int port = voice * kSignalsPerVoice + k + 1;
    KASignal* s = port >= 1 && port <= getNumOutputs() ? outputAt(port) : nullptr;
    return s != nullptr ? *s : scratch_;
}

int KAProcInputToSignals::getOutputIndex(ka::Symbol name)
{
    // For "gate3" the base is "gate" and the number 3; the number must lie in 1 ... getVoiceCount.
    // An unknown name or a voice out of range is reported and gives port 0.
    const ka::Symbol base = ka::textUtils::stripFinalNumber(name);
    const int v = ka::textUtils::getFinalNumber(name);
    if (v >= 1 && v <= getVoiceCount())
        for (int k = 0; k < kSignalsPerVoice; ++k)
            if (base == kSignalNames[k]) return (v - 1) * kSignalsPerVoice + k + 1;
    debug() << "KAProcInputToSignals::getOutputIndex: null output " << name << "\n";
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Chunks

void KAProcInputToSignals::setChunkEvents(int64_t chunkStart, const KAControlEventRange& events)
{
    // The range is read only by the next process call, which empties it afterwards.
    chunkStart_ = chunkStart;
    events_ = events;
}

void KAProcInputToSignals::process()
{
    // A tuning published by setParam is picked up only here, at the start of a chunk on the
    // processing thread.
    if (const KAScale* newest = scaleHandover_.take()) scale_ = newest;
    if (takeParamsChanged()) doParams();
    // Changes from the previous chunk are dropped before this chunk's events add new ones, and
    // voice ages advance by one chunk.
    clearChangeLists();
    allocator_.advanceAges(kChunk);

    if (protocol_ == kInputProtocolMIDI || protocol_ == kInputProtocolMPE)
        processEvents();
    else if (protocol_ == kInputProtocolOSC && touchQueue_ != nullptr)
        processOSC();
    events_ = KAControlEventRange(); // valid for this chunk only

    writeOutputSignals();
}

void KAProcInputToSignals::processEvents()
{
    for (int i = 0; i < events_.size(); ++i)
    {
        // From here on an event's time is its offset in the chunk: 0 ... 63, also for an event
        // stamped outside the chunk that reached it anyway.
        KAControlEvent event = events_[i];
        event.time = ka::eventOffsetInChunk(event.time, chunkStart_);
        processEvent(event);
    }
}

void KAProcInputToSignals::processEvent(const KAControlEvent& event)
{
    switch (event.type)
    {
    case kNoteOff:
        allocator_.doNoteOff(event, *scale_);
        break;
    case kNoteOn:
        allocator_.doNoteOn(event, *scale_);
        break;
    case kController:
        doController(event);
        break;
    case kPitchWheel:
        doPitchWheel(event);
        break;
    case kNotePressure:
        // Polyphonic pressure is used only under MIDI; under MPE each channel's pressure arrives
        // as channel pressure.
        if (protocol_ == kInputProtocolMIDI) doNotePressure(event);
        break;
    case kChannelPressure:
        doChannelPressure(event);
        break;
    case kSustainPedal:
        allocator_.doSustainPedal(event, *scale_);
        break;
    default:
        break; // null events, program changes and anything unknown
    }
}

KAVoice* KAProcInputToSignals::mpeVoice(int channel)
{
    const int v = allocator_.getMPEVoiceForChannel(channel);
    return v < 0 ? nullptr : &allocator_.getVoice(v);
}

void KAProcInputToSignals::doController(const KAControlEvent& event)
{
    // A controller event carries its number in value and its setting in value2. With
    // modController_ at 1, controller 2 gives mod 1 and feeds kModB; controllers below 1 or above
    // 3 feed nothing. The lists kModA + 0, 1, 2 are taken to be kModA, kModB and kModC in that
    // order.
    const int number = ka::saturatingFloatToInt(event.value);
    const float x = event.value2;
    const int t = static_cast<int>(event.time);
    // Which of the three modulation signals the controller feeds: 0, 1, 2, or none.
    const int64_t mod = static_cast<int64_t>(number) - modController_;

    if (protocol_ == kInputProtocolMIDI)
    {
        // Under MIDI, controller 120 (all sound off) with value 0 resets everything, and
        // controller 123 (all notes off) with value 0 releases every note; any other controller in
        // the three modulation numbers goes to every active voice.
        if (number == 120 && x == 0.0f)
        {
            clear();
            return;
        }
        if (number == 123 && x == 0.0f)
        {
            debug() << "OFF!"
                    << "\n";
            allocator_.allNotesOff(event, *scale_);
            return;
        }
        if (mod < 0 || mod > 2) return;
        const KAVoice::List list = static_cast<KAVoice::List>(KAVoice::kModA + mod);
        for (int i = 0; i < getVoiceCount(); ++i) allocator_.getVoice(i).list(list).addChange(x, t);
        return;
    }
    if (protocol_ != kInputProtocolMPE) return;

    // Under MPE, channel 1 and below is the main channel, whose controls go to mainRecord_ and are
    // later added to every voice; other channels go to the voice holding that channel. Controllers
    // 73 and 74 feed B and C whatever modController_ is, and only mod 0 feeds A.
    KAVoice* target = &mainRecord_;
    if (event.channel <= 1)
    {
        if (number == 120 && x == 0.0f)
        {
            clear();
            return;
        }
        if (number == 123 && x == 0.0f)
        {
            allocator_.allNotesOff(event, *scale_);
            return;
        }
    }
    else
    {
        target = mpeVoice(event.channel);
        if (target == nullptr) return; // no voices
    }
    if (number == 73)
        target->list(KAVoice::kModB).addChange(x, t);
    else if (number == 74)
        target->list(KAVoice::kModC).addChange(x, t);
    else if (mod == 0)
        target->list(KAVoice::kModA).addChange(x, t);
}

void KAProcInputToSignals::doPitchWheel(const KAControlEvent& event)
{
    // The wheel's 14-bit value is centred on 8192: 16383 gives bendRange_ / 12, 8192 gives 0, and
    // 0 gives a little more than -bendRange_ / 12. With a range of 12 a full upward bend adds 1 to
    // the pitch.
    const float bend = (event.value - 8192.0f) / 8191.0f * bendRange_ / 12.0f;
    const int t = static_cast<int>(event.time);
    if (protocol_ == kInputProtocolMIDI)
    {
        for (int i = 0; i < getVoiceCount(); ++i)
            allocator_.getVoice(i).list(KAVoice::kPitchBend).addChange(bend, t);
    }
    else if (protocol_ == kInputProtocolMPE)
    {
        KAVoice* target = event.channel <= 1 ? &mainRecord_ : mpeVoice(event.channel);
        if (target != nullptr) target->list(KAVoice::kPitchBend).addChange(bend, t);
    }
}

void KAProcInputToSignals::doNotePressure(const KAControlEvent& event)
{
    const int t = static_cast<int>(event.time);
    // The pressure goes only to voices whose note id matches the event's, at the event's offset.
    for (int i = 0; i < getVoiceCount(); ++i)
    {
        KAVoice& v = allocator_.getVoice(i);
        if (v.noteId == event.id) v.list(KAVoice::kKeyPressure).addChange(event.value2, t);
    }
}

void KAProcInputToSignals::doChannelPressure(const KAControlEvent& event)
{
    const int t = static_cast<int>(event.time);
    if (protocol_ == kInputProtocolMIDI)
    {
        for (int i = 0; i < getVoiceCount(); ++i)
            allocator_.getVoice(i).list(KAVoice::kChannelPressure).addChange(event.value, t);
    }
    else if (protocol_ == kInputProtocolMPE)
    {
        KAVoice* target = event.channel <= 1 ? &mainRecord_ : mpeVoice(event.channel);
        if (target != nullptr) target->list(KAVoice::kChannelPressure).addChange(event.value, t);
    }
}

// ---------------------------------------------------------------------------------------------
// Touches

void KAProcInputToSignals::processOSC()
{
    // Every frame waiting in the queue is applied in this chunk; each one adds its changes at
    // offset 1.
    while (touchQueue_->pop(currentFrame_))
    {
        for (KATouchFrame::Touch& touch : currentFrame_.touches)
        {
            // Non-finite touch data is set to 0 in the frame itself before either touch routine
            // reads it.
            touch.x = finiteOrZero(touch.x);
            touch.y = finiteOrZero(touch.y);
            touch.z = finiteOrZero(touch.z);
            touch.note = finiteOrZero(touch.note);
        }
        if (allocator_.isUnison())
            processTouchesUnison(currentFrame_);
        else
            processTouchesPerVoice(currentFrame_);
    }
}

void KAProcInputToSignals::processTouchesPerVoice(const KATouchFrame& frame)
{
    constexpr int t = 1;
    for (int i = 0; i < getVoiceCount(); ++i)
    {
        KAVoice& v = allocator_.getVoice(i);
        // The frame is read by voice index, so it must hold a touch for each active voice.
        const KATouchFrame::Touch& touch = frame.touches[i];
        float x = touch.x, y = touch.y, dy = 0.0f;
        if (touch.z > 0.0f)
        {
            v.touchPitch = scale_->noteToLogPitch(touch.note);
            // A touch is new when the voice's previous pressure was at or below 0: its start
            // position and velocity are taken once, and later frames report y relative to that
            // start as dy.
            if (v.lastTouchPressure <= 0.0f) // a new touch
            {
                v.touchStartX = x;
                v.touchStartY = y;
                v.touchVelocity = touchVelocityCurve(touch.z);
            }
            else
            {
                dy = y - v.touchStartY;
            }
            v.lastTouchX = x;
            v.lastTouchY = y;
        }
        else if (v.lastTouchPressure > 0.0f) // the touch has just ended: it stays where it was
        {
            // After a release the voice keeps its last position and pitch and only its gate
            // closes, so its sound does not jump as it fades.
            x = v.lastTouchX;
            y = v.lastTouchY;
        }
        v.lastTouchPressure = touch.z;

        v.list(KAVoice::kPitch).addChange(v.touchPitch, t);
        v.list(KAVoice::kGate).addChange(touch.z > 0.0f ? 1.0f : 0.0f, t);
        v.list(KAVoice::kVelocity).addChange(v.touchVelocity, t);
        v.list(KAVoice::kNoteVelocity).addChange(touch.z, t);
        v.list(KAVoice::kModA).addChange(dy, t);
        // x and y of 0 ... 1 become modB and modC of -1 ... 1: x = 0.75 gives 0.5.
        v.list(KAVoice::kModB).addChange(2.0f * x - 1.0f, t);
        v.list(KAVoice::kModC).addChange(2.0f * y - 1.0f, t);
    }
}

void KAProcInputToSignals::processTouchesUnison(const KATouchFrame& frame)
{
    constexpr int t = 1;
    const int count = getVoiceCount();
    for (int i = 0; i < count; ++i)
    {
        KAVoice& v = allocator_.getVoice(i);
        const KATouchFrame::Touch& touch = frame.touches[i];
        if (touch.z > 0.0f)
        {
            // In unison the newest touch leads, and every voice plays it.
            if (v.lastTouchPressure <= 0.0f) // a new touch leads
            {
                currentTouch_ = i;
                v.touchStartX = touch.x;
                v.touchStartY = touch.y;
                v.touchPitch = scale_->noteToLogPitch(touch.note);
                v.touchVelocity = touchVelocityCurve(touch.z);
                touchVelocity_ = v.touchVelocity;
            }
            v.lastTouchX = touch.x;
            v.lastTouchY = touch.y;
        }
        v.lastTouchPressure = touch.z;
    }
    // When the leading touch has ended, the firmest remaining one leads.
    if (currentTouch_ >= count || (currentTouch_ >= 0 && frame.touches[currentTouch_].z <= 0.0f))
    {
        currentTouch_ = -1;
        float firmest = 0.0f;
        for (int i = 0; i < count; ++i)
            if (frame.touches[i].z > firmest)
            {
                firmest = frame.touches[i].z;
                currentTouch_ = i;
            }
    }

    // With no lead the pitch stays at the last one, while x, y, dy and pressure fall to 0, which
    // puts modB and modC at -1; the velocity stays that of the last new touch.
    float pitch = lastTouchPitch_, x = 0.0f, y = 0.0f, dy = 0.0f, pressure = 0.0f;
    if (currentTouch_ >= 0)
    {
        const KATouchFrame::Touch& lead = frame.touches[currentTouch_];
        pitch = scale_->noteToLogPitch(lead.note);
        x = lead.x;
        y = lead.y;
        dy = y - allocator_.getVoice(currentTouch_).touchStartY;
        pressure = lead.z;
    }
    // Every voice plays the leading touch: its gate is open while there is one, and its
    // pressure is the leading touch's.
    for (int i = 0; i < count; ++i)
    {
        KAVoice& v = allocator_.getVoice(i);
        v.list(KAVoice::kPitch).addChange(pitch, t);
        v.list(KAVoice::kGate).addChange(currentTouch_ >= 0 ? 1.0f : 0.0f, t);
        v.list(KAVoice::kVelocity).addChange(touchVelocity_, t);
        v.list(KAVoice::kNoteVelocity).addChange(pressure, t);
        v.list(KAVoice::kModA).addChange(dy, t);
        v.list(KAVoice::kModB).addChange(2.0f * x - 1.0f, t);
        v.list(KAVoice::kModC).addChange(2.0f * y - 1.0f, t);
    }
    lastTouchPitch_ = pitch;
}

// ---------------------------------------------------------------------------------------------
// Outputs

namespace
{
// A list that holds one value all through the chunk.
bool isSteady(const KAChangeList& list)
{
    // A list is steady when it has no change this chunk and its countdown is at or below 0.
    return list.getCount() == 0 && list.getCountdown() <= 0;
}
} // namespace

void KAProcInputToSignals::writeConstant(KASignal& out, float value)
{
    // The fast path needs a 64-sample signal that only this proc writes: a signal already marked
    // as settled at the value is left untouched. Any other signal is filled on every call.
    if (out.isWrittenOnlyBy(this) && out.getSize() == kChunk)
    {
        if (out.isSettledAt(value)) return;
        float* o = out.getData();
        for (int i = 0; i < kChunk; ++i) o[i] = value;
        out.markSettled(value);
        return;
    }
    out.fill(value);
}

void KAProcInputToSignals::writeList(KAChangeList& list, KASignal& out)
{
    if (isSteady(list))
        writeConstant(out, list.getValue());
    else
        list.writeToSignal(out, kChunk);
}

void KAProcInputToSignals::writeOutputSignals()
{
    const bool mpe = protocol_ == kInputProtocolMPE;
    if (mpe)
    {
        // The main channel's signals are written first because every voice's MPE signals add them
        // below.
        mainRecord_.list(KAVoice::kPitchBend).writeToSignal(mainSignals_[kMainBend], kChunk);
        mainRecord_.list(KAVoice::kChannelPressure)
            .writeToSignal(mainSignals_[kMainPressure], kChunk);
        mainRecord_.list(KAVoice::kModA).writeToSignal(mainSignals_[kMainModA], kChunk);
        mainRecord_.list(KAVoice::kModB).writeToSignal(mainSignals_[kMainModB], kChunk);
        mainRecord_.list(KAVoice::kModC).writeToSignal(mainSignals_[kMainModC], kChunk);
    }

    const int count = getVoiceCount();
    for (int i = 0; i < allocator_.getNumVoiceRecords(); ++i)
    {
        KAVoice& v = allocator_.getVoice(i);
        // Records past the voice count output 0 on each signal, and their changes are dropped.
        if (i >= count)
        {
            for (int k = 0; k < kSignalsPerVoice; ++k) writeConstant(voiceOutput(i, k), 0.0f);
            v.clearChanges();
            continue;
        }

        // A sum of two steady lists is their values' sum in every sample, as fill and add give.
        KASignal& pitch = voiceOutput(i, kPitchSignal);
        KAChangeList& pitchList = v.list(KAVoice::kPitch);
        KAChangeList& bendList = v.list(KAVoice::kPitchBend);
        // Without MPE, two steady lists give one constant sum; under MPE the main channel's bend
        // must be added, so the signals are rendered and summed.
        if (!mpe && isSteady(pitchList) && isSteady(bendList) && work_.getSize() == kChunk)
            writeConstant(pitch, pitchList.getValue() + bendList.getValue());
        else
        {
            pitchList.writeToSignal(pitch, kChunk);
            bendList.writeToSignal(work_, kChunk);
            pitch.add(work_);
            if (mpe) pitch.add(mainSignals_[kMainBend]);
        }

        writeList(v.list(KAVoice::kGate), voiceOutput(i, kGateSignal));
        writeList(v.list(KAVoice::kVelocity), voiceOutput(i, kVelSignal));
        writeConstant(voiceOutput(i, kVoiceSignal), static_cast<float>(i));

        KASignal& after = voiceOutput(i, kAfterSignal);
        // Aftertouch comes from the touch pressure under OSC, the channel pressure plus the main
        // channel's under MPE, and polyphonic plus channel pressure under MIDI.
        if (protocol_ == kInputProtocolOSC)
        {
            v.list(KAVoice::kNoteVelocity).writeToSignal(after, kChunk);
        }
        else if (mpe)
        {
            v.list(KAVoice::kChannelPressure).writeToSignal(after, kChunk);
            after.add(mainSignals_[kMainPressure]);
        }
        else
        {
            KAChangeList& keyList = v.list(KAVoice::kKeyPressure);
            KAChangeList& channelList = v.list(KAVoice::kChannelPressure);
            if (isSteady(keyList) && isSteady(channelList) && work_.getSize() == kChunk)
                writeConstant(after, keyList.getValue() + channelList.getValue());
            else
            {
                keyList.writeToSignal(after, kChunk);
                channelList.writeToSignal(work_, kChunk);
                after.add(work_);
            }
        }

        KASignal& modA = voiceOutput(i, kModASignal);
        KASignal& modB = voiceOutput(i, kModBSignal);
        KASignal& modC = voiceOutput(i, kModCSignal);
        if (mpe)
        {
            v.list(KAVoice::kModA).writeToSignal(modA, kChunk);
            v.list(KAVoice::kModB).writeToSignal(modB, kChunk);
            v.list(KAVoice::kModC).writeToSignal(modC, kChunk);
            modA.add(mainSignals_[kMainModA]);
            modB.add(mainSignals_[kMainModB]);
            modC.add(mainSignals_[kMainModC]);
            // The MPE B and C controls are mapped to -1 ... 1 after the main channel's are added:
            // a voice's 0.3 plus the main 0.2 gives 0.5, then 0. OSC touches already give -1 ...
            // 1, and MIDI values are written as they are.
            toBipolar(modB);
            toBipolar(modC);
        }
        else
        {
            writeList(v.list(KAVoice::kModA), modA);
            writeList(v.list(KAVoice::kModB), modB);
            writeList(v.list(KAVoice::kModC), modC);
        }
        // The voice's changes are dropped once written, so none is applied again in the next
        // chunk.
        v.clearChanges();
    }
}
