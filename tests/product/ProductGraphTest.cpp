// The built product engine against its published parameter table: every parameter's index, alias,
// address, range, curve, zero threshold, default and automation flag; its published signals; and
// the messages the build writes (only those of the one proc class no proc registers).
#include "core/Path.h"
#include "core/Property.h"
#include "dsp/DSPEngine.h"
#include "dsp/PublishedParam.h"
#include "resources/Resources.h"
#include "support/DebugCapture.h"
#include "tools/RenderSession.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cfloat>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// No zero threshold given.
constexpr float kNoZt = -FLT_MAX;

// One row of the parameter table as the description states it: the range as written (a log range
// may start at 0; the engine then starts it at its interval).
struct ParamRow
{
    // The published index; expectedParams sorts the rows by it.
    int index;
    // Checked both ways: read from the param, and led back to the index through getParamIndex.
    const char* alias;
    // Compared with the entry of getParamGroups at the param's group index.
    const char* group;
    // The proc path of the first address, written without the leading slash that pathText output
    // carries.
    const char* path;
    // The parameter's name at that proc path.
    const char* param;
    // One of "float", "signal" or "text". Text rows are checked only for addresses, group, alias
    // and automation flag, with no range or default.
    const char* type;
    // The range as written in the description. For a log range starting at 0 the engine reports
    // the interval as its low end, so env1_attack's 0 to 20 with interval 0.001 starts at 0.001.
    float low, high, interval;
    // Selects kLog or kLinear as the expected warp.
    bool log;
    // kNoZt when no threshold is given. A default at or below the threshold is stored as 0:
    // env2_repeat's default of 0.4296875 equals its threshold and reads 0, while key_glide's 0.01,
    // above 0.006, stays 0.01.
    float zt;
    // Reported by getDefault; float rows also expect it as the built value unless the threshold
    // rule makes it 0.
    float defaultValue;
    // In the table only patcher_matrix, key_scale and master_tune are false; every generated row
    // is true.
    bool automatable;
    // A second address routed from the same parameter, or null when there is only one; alsoParam
    // is read only when alsoPath is set.
    const char* alsoPath;
    const char* alsoParam;
};

// Indices 23 to 54 (the sequencer's step values and pulses) are made by expectedParams().
const ParamRow kRows[] = {
    {0, "key_voices", "key", "voices", "enable", "float", 1.0f, 4.0f, 1.0f, false, kNoZt, 1.0f,
     true, "the_midi_inputs", "voices"},
    {1, "key_mod", "key", "the_midi_inputs", "mod", "float", 1.0f, 127.0f, 1.0f, false, kNoZt, 1.0f,
     true, nullptr, nullptr},
    {2, "key_bend", "key", "the_midi_inputs", "bend", "float", 0.0f, 48.0f, 1.0f, false, kNoZt,
     7.0f, true, nullptr, nullptr},
    {3, "key_unison", "key", "the_midi_inputs", "unison", "float", 0.0f, 1.0f, 1.0f, false, kNoZt,
     0.0f, true, nullptr, nullptr},
    {4, "key_glide", "key", "the_midi_inputs", "glide", "float", 0.005f, 5.0f, 0.01f, true, 0.006f,
     0.01f, true, nullptr, nullptr},
    {5, "seq_wave", "seq", "voices/voice/seq", "wave", "float", 0.0f, 3.0f, 1.0f, false, kNoZt,
     0.0f, true, nullptr, nullptr},
    {6, "seq_local", "seq", "voices/voice/seq", "in", "float", 0.0f, 1.0f, 1.0f, false, kNoZt, 1.0f,
     true, nullptr, nullptr},
    {7, "seq_host", "seq", "voices/voice/seq", "sync", "float", 0.0f, 1.0f, 1.0f, false, kNoZt,
     0.0f, true, nullptr, nullptr},
    {8, "seq_loop", "seq", "voices/voice/seq", "loop", "float", 0.0f, 1.0f, 1.0f, false, kNoZt,
     1.0f, true, nullptr, nullptr},
    {9, "seq_trig", "seq", "voices/voice/seq", "retrig", "float", 0.0f, 1.0f, 1.0f, false, kNoZt,
     0.0f, true, nullptr, nullptr},
    {10, "seq_rate", "seq", "voices/voice/seq", "rate_knob_to_sig", "float", 0.001f, 13.75f, 0.001f,
     true, 0.001f, 0.25f, true, nullptr, nullptr},
    {11, "seq_ratio", "seq", "voices/voice/seq", "ratio_dial_to_sig", "float", 0.25f, 8.0f, 0.01f,
     true, 0.001f, 1.0f, true, nullptr, nullptr},
    {12, "seq_rate_p", "seq", "voices/voice/seq", "rate_patcher_knob_to_sig", "float", -4.0f, 4.0f,
     0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {13, "seq_steps", "seq", "voices/voice/seq", "steps_knob_to_sig", "float", 0.0f, 16.0f, 1.0f,
     false, kNoZt, 16.0f, true, nullptr, nullptr},
    {14, "seq_steps_p", "seq", "voices/voice/seq", "steps_patcher_knob_to_sig", "float", -15.0f,
     15.0f, 1.0f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {15, "seq_offset", "seq", "voices/voice/seq", "offset_knob_to_sig", "float", 0.0f, 15.0f, 1.0f,
     false, kNoZt, 0.0f, true, nullptr, nullptr},
    {16, "seq_offset_p", "seq", "voices/voice/seq", "offset_patcher_knob_to_sig", "float", -15.0f,
     15.0f, 1.0f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {17, "seq_range", "seq", "voices/voice/seq", "range", "float", -48.0f, 48.0f, 1.0f, false,
     kNoZt, 12.0f, true, nullptr, nullptr},
    {18, "seq_quantize", "seq", "voices/voice/seq", "quantize", "float", 0.0f, 1.0f, 1.0f, false,
     kNoZt, 0.0f, true, nullptr, nullptr},
    {19, "seq_glide", "seq", "voices/voice/seq", "glide", "float", 0.0f, 1.0f, 0.01f, false, kNoZt,
     0.0f, true, nullptr, nullptr},
    {20, "seq_pw", "seq", "voices/voice/seq", "pw", "float", 0.0f, 100.0f, 1.0f, false, kNoZt,
     50.0f, true, nullptr, nullptr},
    {21, "seq_value_delay", "seq", "voices/voice/seq", "value_delay", "float", 0.0f, 8.0f, 0.1f,
     false, kNoZt, 0.0f, true, nullptr, nullptr},
    {22, "seq_pulse_delay", "seq", "voices/voice/seq", "pulse_delay", "float", 0.0f, 8.0f, 0.1f,
     false, kNoZt, 0.0f, true, nullptr, nullptr},
    {55, "lfo_freq", "lfo", "voices/voice/lfo", "freq_knob_to_sig", "float", 0.001f, 110.0f, 0.001f,
     true, kNoZt, 1.0f, true, nullptr, nullptr},
    {56, "lfo_noise", "lfo", "voices/voice/lfo", "noise_knob_to_sig", "float", 0.0f, 1.0f, 0.01f,
     false, kNoZt, 0.0f, true, nullptr, nullptr},
    {57, "lfo_level", "lfo", "voices/voice/lfo", "level_knob_to_sig", "float", 0.0f, 1.0f, 0.01f,
     false, kNoZt, 0.0f, true, nullptr, nullptr},
    {58, "lfo_level_p", "lfo", "voices/voice/lfo", "level_patcher_knob_to_sig", "float", -2.0f,
     2.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {59, "lfo_freq_p", "lfo", "voices/voice/lfo", "freq_patcher_knob_to_sig", "float", -4.0f, 4.0f,
     0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {60, "env1_attack", "env1", "voices/voice/env1/attack_knob_to_sig", "in", "float", 0.0f, 20.0f,
     0.001f, true, kNoZt, 0.001f, true, nullptr, nullptr},
    {61, "env1_decay", "env1", "voices/voice/env1/decay_knob_to_sig", "in", "float", 0.0f, 20.0f,
     0.01f, true, kNoZt, 1.0f, true, nullptr, nullptr},
    {62, "env1_sustain", "env1", "voices/voice/env1/sustain_knob_to_sig", "in", "float", 0.0f, 1.0f,
     0.01f, false, kNoZt, 0.5f, true, nullptr, nullptr},
    {63, "env1_release", "env1", "voices/voice/env1/release_knob_to_sig", "in", "float", 0.0f,
     20.0f, 0.01f, true, kNoZt, 0.5f, true, nullptr, nullptr},
    {64, "env1_level", "env1", "voices/voice/env1/level_knob_to_sig", "in", "float", 0.0f, 1.0f,
     0.01f, false, kNoZt, 1.0f, true, nullptr, nullptr},
    {65, "env1_xvel", "env1", "voices/voice/env1/env", "xvel", "float", 0.0f, 1.0f, 0.01f, false,
     kNoZt, 1.0f, true, nullptr, nullptr},
    {66, "env1_trig_select", "env1", "voices/voice/env1/trig_in_selector", "in", "float", 1.0f,
     2.0f, 0.01f, false, kNoZt, 1.0f, true, "voices/voice/env1/env", "trig_select"},
    {67, "env1_attack_p", "env1", "voices/voice/env1/attack_patcher_knob_to_sig", "in", "float",
     -1.0f, 1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {68, "env1_decay_p", "env1", "voices/voice/env1/decay_patcher_knob_to_sig", "in", "float",
     -1.0f, 1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {69, "env1_release_p", "env1", "voices/voice/env1/release_patcher_knob_to_sig", "in", "float",
     -1.0f, 1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {70, "env2_repeat", "env2", "voices/voice/env2/repeat_knob_to_sig", "in", "float", 0.4296875f,
     220.0f, 0.1f, true, 0.4296875f, 0.4296875f, true, nullptr, nullptr},
    {71, "env2_delay", "env2", "voices/voice/env2/delay_knob_to_sig", "in", "float", 0.0f, 1.0f,
     0.001f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {72, "env2_attack", "env2", "voices/voice/env2/attack_knob_to_sig", "in", "float", 0.0f, 20.0f,
     0.001f, true, kNoZt, 0.001f, true, nullptr, nullptr},
    {73, "env2_sustain", "env2", "voices/voice/env2/sustain_button_to_sig", "in", "float", 0.0f,
     1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {74, "env2_release", "env2", "voices/voice/env2/release_knob_to_sig", "in", "float", 0.0f,
     20.0f, 0.01f, true, kNoZt, 0.01f, true, nullptr, nullptr},
    {75, "env2_xvel", "env2", "voices/voice/env2/env", "xvel", "float", 0.0f, 1.0f, 0.01f, false,
     kNoZt, 0.0f, true, nullptr, nullptr},
    {76, "env2_trig_select", "env2", "voices/voice/env2/trig_in_selector", "in", "float", 1.0f,
     2.0f, 0.01f, false, kNoZt, 1.0f, true, "voices/voice/env2/env", "trig_select"},
    {77, "env2_xenv1", "env2", "voices/voice/env2/x_env_selector", "in", "float", 1.0f, 2.0f, 0.01f,
     false, kNoZt, 1.0f, true, nullptr, nullptr},
    {78, "env2_delay_p", "env2", "voices/voice/env2/delay_patcher_knob_to_sig", "in", "float",
     -1.0f, 1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {79, "env2_attack_p", "env2", "voices/voice/env2/attack_patcher_knob_to_sig", "in", "float",
     -1.0f, 1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {80, "env2_repeat_p", "env2", "voices/voice/env2/repeat_patcher_knob_to_sig", "in", "float",
     -4.0f, 4.0f, 0.01f, false, kNoZt, 1.0f, true, nullptr, nullptr},
    {81, "osc_noise", "osc", "voices/voice/osc", "noise_knob_to_sig", "float", 0.0f, 1.0f, 0.01f,
     false, kNoZt, 0.0f, true, nullptr, nullptr},
    {82, "osc_ratio", "osc", "voices/voice/osc", "ratio_knob_to_sig", "float", 0.0f, 16.0f, 0.001f,
     false, kNoZt, 1.0f, true, nullptr, nullptr},
    {83, "osc_offset", "osc", "voices/voice/osc", "offset_knob_to_sig", "float", -200.0f, 200.0f,
     0.1f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {84, "osc_index", "osc", "voices/voice/osc", "index_knob_to_sig", "float", 0.0f, 11.0f, 0.01f,
     false, kNoZt, 0.0f, true, nullptr, nullptr},
    {85, "osc_timbre", "osc", "voices/voice/osc", "timbre_knob_to_sig", "float", 0.0f, 1.0f, 0.01f,
     false, kNoZt, 0.0f, true, nullptr, nullptr},
    {86, "osc_pitch", "osc", "voices/voice/osc", "pitch_ref_knob_to_sig", "float", 27.5f, 3520.0f,
     0.1f, true, kNoZt, 220.0f, true, nullptr, nullptr},
    {87, "osc_waveshape", "osc", "voices/voice/osc", "waveshape_knob_to_sig", "float", -0.9f, 0.9f,
     0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {88, "osc_noise_p", "osc", "voices/voice/osc", "noise_patcher_knob_to_sig", "float", -1.0f,
     1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {89, "osc_ratio_p", "osc", "voices/voice/osc", "ratio_patcher_knob_to_sig", "float", -4.0f,
     4.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {90, "osc_offset_p", "osc", "voices/voice/osc", "offset_patcher_knob_to_sig", "float", -200.0f,
     200.0f, 1.0f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {91, "osc_index_p", "osc", "voices/voice/osc", "index_patcher_knob_to_sig", "float", -10.0f,
     10.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {92, "osc_timbre_p", "osc", "voices/voice/osc", "timbre_patcher_knob_to_sig", "float", -1.0f,
     1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {93, "osc_pitch_exp_p", "osc", "voices/voice/osc", "pitch_exp_patcher_knob_to_sig", "float",
     -4.0f, 4.0f, 0.01f, false, kNoZt, 1.0f, true, nullptr, nullptr},
    {94, "osc_pitch_lin_p", "osc", "voices/voice/osc", "pitch_lin_patcher_knob_to_sig", "float",
     0.0f, 20000.0f, 4.0f, true, 5.0f, 4.0f, true, nullptr, nullptr},
    {95, "osc_waveshape_p", "osc", "voices/voice/osc", "waveshape_patcher_knob_to_sig", "float",
     -1.0f, 1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {96, "osc_carrier_out", "osc", "voices/voice/osc", "carrier_out_knob_to_sig", "float", 0.0f,
     1.0f, 0.01f, false, kNoZt, 0.5f, true, nullptr, nullptr},
    {97, "osc_mod_out", "osc", "voices/voice/osc", "mod_out_knob_to_sig", "float", 0.0f, 1.0f,
     0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {98, "gate_level", "gate", "voices/voice/gate/level_knob_to_sig", "in", "float", 0.0f, 1.0f,
     0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {99, "gate_mode", "gate", "voices/voice/gate/lpg", "mode", "float", 0.0f, 1.0f, 0.01f, false,
     kNoZt, 0.0f, true, nullptr, nullptr},
    {100, "gate_decay", "gate", "voices/voice/gate/v1", "decay", "float", 0.0f, 2.0f, 0.01f, false,
     kNoZt, 1.0f, true, nullptr, nullptr},
    {101, "gate_level_p", "gate", "voices/voice/gate/level_patcher_knob_to_sig", "in", "float",
     0.0f, 1.0f, 0.01f, false, kNoZt, 1.0f, true, nullptr, nullptr},
    {102, "delay_input", "delay", "voices/voice/delay", "input_knob_to_sig", "float", 0.0f, 1.0f,
     0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {103, "delay_peakfreq", "delay", "voices/voice/delay", "peakfreq_knob_to_sig", "float", 100.0f,
     10000.0f, 1.0f, true, kNoZt, 1000.0f, true, nullptr, nullptr},
    {104, "delay_drive", "delay", "voices/voice/delay", "drive_knob_to_sig", "float", 0.0f, 1.0f,
     0.01f, false, kNoZt, 0.5f, true, nullptr, nullptr},
    {105, "delay_peakres", "delay", "voices/voice/delay", "peakres_knob_to_sig", "float", -6.0f,
     6.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {106, "delay_feedback", "delay", "voices/voice/delay", "feedback_knob_to_sig", "float", 0.0f,
     1.05f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {107, "delay_freq", "delay", "voices/voice/delay", "freq_knob_to_sig", "float", 0.859375f,
     3520.0f, 0.01f, true, kNoZt, 110.0f, true, nullptr, nullptr},
    {108, "delay_input_p", "delay", "voices/voice/delay", "input_patcher_knob_to_sig", "float",
     -1.0f, 1.0f, 0.01f, false, kNoZt, 0.5f, true, nullptr, nullptr},
    {109, "delay_peakfreq_p", "delay", "voices/voice/delay", "peakfreq_patcher_knob_to_sig",
     "float", -4.0f, 4.0f, 0.01f, false, kNoZt, 1.0f, true, nullptr, nullptr},
    {110, "delay_drive_p", "delay", "voices/voice/delay", "drive_patcher_knob_to_sig", "float",
     -1.0f, 1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {111, "delay_peakres_p", "delay", "voices/voice/delay", "peakres_patcher_knob_to_sig", "float",
     -4.0f, 4.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {112, "delay_feedback_p", "delay", "voices/voice/delay", "feedback_patcher_knob_to_sig",
     "float", -1.0f, 1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {113, "delay_freq_p", "delay", "voices/voice/delay", "freq_patcher_knob_to_sig", "float", -4.0f,
     4.0f, 0.01f, false, kNoZt, 1.0f, true, nullptr, nullptr},
    {114, "delay_output_wet", "delay", "voices/voice/delay", "gain_wet_to_sig", "float", 0.0f, 4.0f,
     0.01f, false, kNoZt, 2.0f, true, nullptr, nullptr},
    {115, "delay_output_dry", "delay", "voices/voice/delay", "gain_dry_to_sig", "float", 0.0f, 2.0f,
     0.01f, false, kNoZt, 1.0f, true, nullptr, nullptr},
    {116, "filter_cutoff", "filter", "voices/voice/filter/cutoff_knob_to_sig", "in", "float", 20.0f,
     20000.0f, 1.0f, true, kNoZt, 20000.0f, true, nullptr, nullptr},
    {117, "filter_q", "filter", "voices/voice/filter/q_knob_to_sig", "in", "float", 0.0f, 1.0f,
     0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {118, "filter_mix", "filter", "voices/voice/filter/mix_knob_to_sig", "in", "float", -1.0f, 1.0f,
     0.01f, false, kNoZt, -1.0f, true, nullptr, nullptr},
    {119, "filter_cutoff_p", "filter", "voices/voice/filter/cutoff_patcher_knob_to_sig", "in",
     "float", -4.0f, 4.0f, 0.01f, false, kNoZt, 1.0f, true, nullptr, nullptr},
    {120, "filter_q_p", "filter", "voices/voice/filter/q_patcher_knob_to_sig", "in", "float", -1.0f,
     1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {121, "filter_mix_p", "filter", "voices/voice/filter/mix_patcher_knob_to_sig", "in", "float",
     -1.0f, 1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {122, "output_input_gain", "output", "voices/voice/output/gain_knob_to_sig", "in", "float",
     0.0f, 2.0f, 0.01f, false, kNoZt, 1.0f, true, nullptr, nullptr},
    {123, "output_reverb", "output", "voices/voice/output/reverb_knob_to_sig", "in", "float", 0.0f,
     1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {124, "output_pan", "output", "voices/voice/output/pan_knob_to_sig", "in", "float", -1.0f, 1.0f,
     0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {125, "output_reverb_p", "output", "voices/voice/output/reverb_patcher_knob_to_sig", "in",
     "float", -1.0f, 1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {126, "output_pan_p", "output", "voices/voice/output/pan_patcher_knob_to_sig", "in", "float",
     -1.0f, 1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr},
    {127, "patcher_matrix", "patcher", "voices/voice/patcher", "matrix", "signal", 0.0f, 1.0f, 1.0f,
     false, kNoZt, 0.0f, false, nullptr, nullptr},
    {128, "key_scale", "scale", "the_midi_inputs", "scale", "text", 0.0f, 1.0f, 0.01f, false, kNoZt,
     0.0f, false, "voices/voice/seq", "scale"},
    {129, "master_tune", "scale", "voices/voice/osc", "master_tune", "float", 430.0f, 450.0f,
     0.001f, false, kNoZt, 440.0f, false, "voices/voice/delay", "master_tune"},

};

// The 98 table rows plus 32 generated rows for the sequencer's sixteen steps make 130 rows, sorted
// by index.
std::vector<ParamRow> expectedParams()
{
    std::vector<ParamRow> rows(std::begin(kRows), std::end(kRows));
    // Made once, so that the rows may point into them.
    static const std::vector<std::string> names = []
    {
        // Four runs of 16: seq_value0-15 at 0-15, value0-15 at 16-31, seq_pulse0-15 at 32-47 and
        // pulse0-15 at 48-63.
        std::vector<std::string> n;
        for (const char* prefix : {"seq_value", "value", "seq_pulse", "pulse"})
            for (int i = 0; i < 16; ++i) n.push_back(prefix + std::to_string(i));
        return n;
    }();
    for (int i = 0; i < 16; ++i)
    {
        // Step i gives index 23 + i with alias seq_value<i> and param value<i>, and index 39 + i
        // with seq_pulse<i> and pulse<i>. For i = 3 these are 26 and 42.
        rows.push_back({23 + i, names[i].c_str(), "seq", "voices/voice/seq", names[16 + i].c_str(),
                        "float", 0.0f, 1.0f, 0.01f, false, kNoZt, 0.0f, true, nullptr, nullptr});
        rows.push_back({39 + i, names[32 + i].c_str(), "seq", "voices/voice/seq",
                        names[48 + i].c_str(), "float", 0.0f, 1.0f, 0.01f, false, kNoZt, 0.0f, true,
                        nullptr, nullptr});
    }
    // The table jumps from 22 to 55, so sorting places the generated rows in between and every
    // index from 0 to 129 appears once.
    std::sort(rows.begin(), rows.end(),
              [](const ParamRow& a, const ParamRow& b) { return a.index < b.index; });
    return rows;
}

std::string pathText(const ka::Path& path)
{
    // The path is written through its stream operator; the text begins with "/", as the address
    // checks expect.
    std::ostringstream s;
    s << path;
    return s.str();
}

std::string symbolText(ka::Symbol s)
{
    // Turned into a std::string so that EXPECT_EQ compares contents; on two C strings it would
    // compare pointers.
    return s.getText().getText();
}

// Each test gets its own engine, built from the embedded graph description and then compiled.
// capture is declared before engine, so it is constructed first and destroyed last.
class ProductGraph : public testing::Test
{
protected:
    void SetUp() override
    {
        // The description bytes are decoded as UTF-8, and the build must return 0 for any test to
        // run.
        ASSERT_EQ(engine.buildGraphAndInputs(
                      juce::String::fromUTF8(velko::resources::graphDescription,
                                             velko::resources::graphDescriptionSize),
                      true),
                  0);
        // The build's messages are taken before compiling, so anything compileEngine writes stays
        // in the capture and can be taken on its own later.
        buildMessages = capture.take();
        engine.compileEngine();
    }

    velko::test::DebugCapture capture;
    KADSPEngine engine;
    std::string buildMessages;
};

TEST_F(ProductGraph, PublishesEveryParameterAsTheTableStates)
{
    const std::vector<ParamRow> rows = expectedParams();
    // With 130 rows and 130 published parameters, every published index from 0 to 129 has exactly
    // one row.
    ASSERT_EQ(rows.size(), 130u);
    ASSERT_EQ(engine.getNumPublishedParams(), 130);
    const auto& groups = engine.getParamGroups().getNames();
    for (const ParamRow& row : rows)
    {
        SCOPED_TRACE(row.alias);
        const auto p = engine.getParamPtr(row.index);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->getIndex(), row.index);
        EXPECT_EQ(symbolText(p->getAlias()), row.alias);
        // Lookup by alias must lead back to the same index that lookup by index gave.
        EXPECT_EQ(engine.getParamIndex(ka::Symbol(row.alias)), row.index);
        EXPECT_EQ(symbolText(p->getType()), row.type);
        // The group index is bounds-checked before it indexes the names, so a bad group stops at
        // the assert instead of reading out of range.
        ASSERT_GE(p->getGroup(), 0);
        ASSERT_LT(p->getGroup(), static_cast<int>(groups.size()));
        EXPECT_STREQ(groups[static_cast<std::size_t>(p->getGroup())].getText(), row.group);

        const auto& addresses = p->getAddresses();
        // Rows with alsoPath expect exactly two addresses, the others exactly one, in that order.
        ASSERT_EQ(addresses.size(), row.alsoPath != nullptr ? 2u : 1u);
        EXPECT_EQ(pathText(addresses[0].proc), std::string("/") + row.path);
        EXPECT_EQ(symbolText(addresses[0].param), row.param);
        if (row.alsoPath != nullptr)
        {
            EXPECT_EQ(pathText(addresses[1].proc), std::string("/") + row.alsoPath);
            EXPECT_EQ(symbolText(addresses[1].param), row.alsoParam);
        }
        EXPECT_EQ(p->getAutomatable(), row.automatable);
        // key_scale is the only text row. The signal row patcher_matrix still runs the range
        // checks but not the value check below.
        if (std::string(row.type) == "text") continue; // no range, no default

        // filter_cutoff is log from 20 and keeps 20 as its low end. env1_decay is log from 0 with
        // interval 0.01, so its low end is expected at 0.01.
        const float low = row.log && row.low == 0.0f ? row.interval : row.low;
        EXPECT_EQ(p->getRangeLow(), low);
        EXPECT_EQ(p->getRangeHigh(), row.high);
        EXPECT_EQ(p->getInterval(), row.interval);
        // The warp is the only trace of the table's log flag.
        EXPECT_EQ(p->getWarp(), row.log ? KAPublishedParam::kLog : KAPublishedParam::kLinear);
        EXPECT_EQ(p->getZeroThreshold(), row.zt);
        EXPECT_EQ(p->getDefault(), row.defaultValue);
        if (std::string(row.type) == "float")
        {
            // Built at its default, as the range keeps it (a default at or below the zero
            // threshold is stored as 0).
            const float expected = row.defaultValue <= row.zt ? 0.0f : row.defaultValue;
            EXPECT_EQ(p->getValue(), expected);
        }
    }
}

TEST_F(ProductGraph, StoresThePatcherMatrixAsAFourteenByThirtyOneSignal)
{
    const auto p = engine.getParamPtr(engine.getParamIndex(ka::Symbol("patcher_matrix")));
    ASSERT_TRUE(p);
    // The value is taken as a property so that its type and signal shape can be checked.
    const KAProperty value = p->getValueProperty();
    ASSERT_EQ(value.getType(), KAProperty::kSignal);
    // Width 14, height 31, depth 1: the same shape the default-patch check walks cell by cell.
    EXPECT_EQ(value.getSignalValue().getWidth(), 14);
    EXPECT_EQ(value.getSignalValue().getHeight(), 31);
    EXPECT_EQ(value.getSignalValue().getDepth(), 1);
}

TEST_F(ProductGraph, NamesItsGroupsInOrder)
{
    // Group 0 is "null" and no row uses it; the groups the rows name start at index 1 in this
    // order.
    const std::vector<std::string> expected = {"null",   "key",     "seq",  "lfo",   "env1",
                                               "env2",   "osc",     "gate", "delay", "filter",
                                               "output", "patcher", "scale"};
    std::vector<std::string> names;
    // Each name is copied into a std::string so the two vectors compare contents.
    for (const ka::Text& t : engine.getParamGroups().getNames()) names.push_back(t.getText());
    EXPECT_EQ(names, expected);
}

TEST_F(ProductGraph, PublishesFortyEightSignalsAndTapsAllButTheMissingLfos)
{
    // Alias, the number of taps: one per voice of the input stage or per voice copy, none for the
    // signals of the proc that was never made.
    const std::vector<std::string> midi = {"pitch", "gate", "vel",  "voice",
                                           "after", "moda", "modb", "modc"};
    const std::vector<std::string> perCopy = {
        "seq_rate_out",      "seq_ratio_out",       "seq_steps_out",       "seq_offset_out",
        "seq_pulse_out",     "seq_pulse_delay_out", "seq_value_delay_out", "seq_value_out",
        "seq_step_out",      "env1_attack_out",     "env1_decay_out",      "env1_release_out",
        "env1_out",          "env2_repeat_out",     "env2_delay_out",      "env2_attack_out",
        "env2_out",          "osc_noise_out",       "osc_ratio_out",       "osc_offset_out",
        "osc_index_out",     "osc_timbre_out",      "osc_waveshape_out",   "osc_pitch_out",
        "gate_level_out",    "delay_input_out",     "delay_peakfreq_out",  "delay_drive_out",
        "delay_peakres_out", "delay_feedback_out",  "delay_freq_out",      "filter_cutoff_out",
        "filter_q_out",      "filter_mix_out",      "output_reverb_out",   "output_pan_out"};
    // Every alias checked adds one: 8 input aliases, 36 per-copy aliases, 3 lfo aliases and the
    // scope make 48.
    int count = 0;
    for (const std::string& m : midi)
    {
        // Input-stage aliases carry a trailing "*", for example key_pitch_out*.
        const std::string alias = "key_" + m + "_out*";
        SCOPED_TRACE(alias);
        EXPECT_EQ(engine.getPublishedSignalVoices(ka::Symbol(alias.c_str())), 4);
        ++count;
    }
    for (const std::string& alias : perCopy)
    {
        SCOPED_TRACE(alias);
        EXPECT_EQ(engine.getPublishedSignalVoices(ka::Symbol(alias.c_str())), 4);
        ++count;
    }
    for (const char* alias : {"lfo_out", "lfo_level_out", "lfo_freq_out"})
    {
        SCOPED_TRACE(alias);
        // The lfo signals count among the 48 but have no taps and no buffer, since no voice copy
        // holds an lfo proc.
        EXPECT_EQ(engine.getPublishedSignalVoices(ka::Symbol(alias)), 0);
        EXPECT_EQ(engine.getPublishedSignalBufferSize(ka::Symbol(alias)), 0);
        ++count;
    }
    // The scope signal has a single tap with a 512-sample buffer.
    EXPECT_EQ(engine.getPublishedSignalVoices(ka::Symbol("out_to_scope")), 1);
    EXPECT_EQ(engine.getPublishedSignalBufferSize(ka::Symbol("out_to_scope")), 512);
    // The pre-increment counts the scope, bringing the total to 48.
    EXPECT_EQ(++count, 48);
}

TEST_F(ProductGraph, WritesOnlyTheMessagesOfTheMissingLfo)
{
    // Each message the build may write, and how often: once per voice copy for every element that
    // names the proc "lfo" of class "velko_lfo", which no proc registers.
    const std::map<std::string, int> expected = {
        {"KAProcFactory::createProc: class velko_lfo not found!!"
         "KAProcContainer: newProc: couldn't create!",
         5},
        {"KAProcContainer::addPipe failed: no src proc /lfo in container voice", 5},
        {"KAProcContainer::addPipe failed: no dest proc /lfo in container voice", 10},
        {"KAProcContainer::routeParam: proc lfo not found in container voice!", 25},
        {"KAProcContainer::addSignalBuffers: proc lfo not found in container voice!", 15},
        {"KAProcContainer::gatherSignalBuffers: proc lfo not found in container voice!", 12},
    };
    std::map<std::string, int> seen;
    std::istringstream lines(buildMessages);
    // Every captured line is counted, so an extra message, a missing one or a changed count fails
    // the map comparison.
    for (std::string line; std::getline(lines, line);) ++seen[line];
    EXPECT_EQ(seen, expected) << buildMessages;
    // The build output was already taken in SetUp, so this take() holds only what compileEngine
    // wrote.
    EXPECT_EQ(capture.take(), "") << "compiling writes nothing";
}

TEST_F(ProductGraph, BuildsEveryVoiceCopyWithoutTheLfo)
{
    // Voice copies 1 to 5 are each looked up by path.
    for (int copy = 1; copy <= 5; ++copy)
    {
        SCOPED_TRACE(copy);
        for (const char* name : {"vel_thru", "trig_input", "patcher_output", "seq", "env1", "env2",
                                 "osc", "gate", "delay", "filter", "output", "patcher"})
        {
            ka::Path path("voices/voice");
            path.addSymbol(ka::Symbol(name));
            // Each path is voices/voice/<name> with the copy number set, so the same twelve names
            // are looked up in every copy.
            path.setCopyNumber(static_cast<std::uint8_t>(copy));
            EXPECT_NE(engine.getProc(path), nullptr) << name;
        }
        ka::Path lfo("voices/voice/lfo");
        lfo.setCopyNumber(static_cast<std::uint8_t>(copy));
        // In every copy the lfo path finds no proc, since its class is never created.
        EXPECT_EQ(engine.getProc(lfo), nullptr);
    }
    // Procs outside the voices are reached by a path with no copy number.
    EXPECT_NE(engine.getProc(ka::Path("reverb/ap3")), nullptr) << "the reverb's allpass2 sections";
    EXPECT_NE(engine.getProc(ka::Path("reverb/ap4")), nullptr);
}

// The processor a render session makes sets every parameter to the default patch's value.
TEST(ProductDefaultPatch, SetsEveryParameterToThePatchValue)
{
    // The session builds its own processor, and error holds the reason if the build fails.
    velko::render::RenderSession session;
    std::string error;
    ASSERT_TRUE(session.build(error)) << error;
    KADSPEngine& engine = session.getEngine();
    // The patch's own values as the ranges store them: all but key_voices fall to their low end
    // and from there within the zero threshold.
    const std::map<std::string, float> exceptions = {
        {"env2_repeat", 0.0f}, {"key_voices", 4.0f}, {"osc_pitch_lin_p", 0.0f}, {"seq_rate", 0.0f}};
    for (const ParamRow& row : expectedParams())
    {
        // Only float rows are compared here; the text and signal parameters are checked by value
        // below.
        if (std::string(row.type) != "float") continue;
        SCOPED_TRACE(row.alias);
        const auto p = engine.getParamPtr(row.index);
        ASSERT_TRUE(p);
        const auto e = exceptions.find(row.alias);
        // An exception wins; otherwise a default at or below the threshold reads 0; otherwise the
        // default itself is expected.
        const float expected = e != exceptions.end()        ? e->second
                               : row.defaultValue <= row.zt ? 0.0f
                                                            : row.defaultValue;
        EXPECT_EQ(p->getValue(), expected);
    }
    // The default patch's scale is read back as text.
    const KAProperty scale =
        engine.getParamPtr(engine.getParamIndex(ka::Symbol("key_scale")))->getValueProperty();
    EXPECT_STREQ(scale.getTextValue().getText(), "12-equal");
    const KAProperty matrix =
        engine.getParamPtr(engine.getParamIndex(ka::Symbol("patcher_matrix")))->getValueProperty();
    ASSERT_EQ(matrix.getType(), KAProperty::kSignal);
    const KASignal& m = matrix.getSignalValue();
    // Every cell of the 14 by 31 matrix is checked, and m is indexed column first. Only column 0
    // of row 16 and column 12 of row 19 hold 1; every other cell is 0.
    for (int row = 0; row < 31; ++row)
        for (int column = 0; column < 14; ++column)
        {
            const bool on = (column == 0 && row == 16) || (column == 12 && row == 19);
            EXPECT_EQ(m(column, row), on ? 1.0f : 0.0f) << column << ", " << row;
        }
}

} // namespace
