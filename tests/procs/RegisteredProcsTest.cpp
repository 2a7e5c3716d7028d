// Every standard and voice proc class must be registered under its name with its ports and
// parameters: registrations live in static objects that a careless link can drop.
#include "support/ProcRegistrations.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using velko::test::ProcRegistration;
using velko::test::symbols;

// Builds the expected registry once: the function-local static is initialized on the first call,
// and that initialization is thread-safe since C++11. Both tests below read the same vector
// through a const reference, so neither can change what the other sees. Each entry gives a proc
// name and three symbol lists, read here as input ports, output ports and parameters. For example,
// clamp reads signal in, writes out and has parameters min and max. An empty {} means the proc
// declares none of that kind: constant has no input port and takes its value from a parameter
// named in.
const std::vector<ProcRegistration>& registrations()
{
    // Within one list the symbols stand in the order the proc declares them, and that order is
    // compared, so two swapped names fail even though the set is the same. One symbol may appear
    // in more than one list: sequencer has rate, steps and offset both as inputs and as outputs.
    // Entries whose lists are all empty, such as container and multiproc, are still checked by
    // name. One to three booleans follow the lists, passed on exactly as written; the ones left
    // out take their defaults.
    static const std::vector<ProcRegistration> all = {
        {"abs", symbols({"in"}), symbols({"out"}), {}, false},
        {"add", symbols({"in1", "in2"}), symbols({"out"}), {}, false},
        {"subtract", symbols({"in1", "in2"}), symbols({"out"}), {}, false},
        {"multiply", symbols({"in1", "in2"}), symbols({"out"}), {}, false},
        {"multiply_add", symbols({"m1", "m2", "a1"}), symbols({"out"}), {}, false},
        {"divide", symbols({"in1", "in2"}), symbols({"out"}), {}, false},
        {"sum", {}, symbols({"out"}), {}, true},
        {"pow", symbols({"base", "exponent"}), symbols({"out"}), {}, false},
        {"clamp", symbols({"in"}), symbols({"out"}), symbols({"min", "max"}), false},
        {"clamp_signal", symbols({"in", "min", "max"}), symbols({"out"}), {}, false},
        {"constant", {}, symbols({"out"}), symbols({"in"}), false},
        {"thru", symbols({"in"}), symbols({"out"}), {}, false},
        {"param_to_sig", {}, symbols({"out"}), symbols({"in"}), false},
        {"sample_rate", {}, symbols({"out", "inv_out"}), {}, false},
        {"ringbuffer", symbols({"in"}), {}, symbols({"length", "mode", "frame_size"}), false},
        {"interleave", symbols({"in1", "in2"}), symbols({"out"}), {}, false},
        {"matrix", {}, {}, symbols({"inputs", "outputs", "in", "out"}), true, true},
        {"fade", symbols({"in1", "in2", "mix"}), symbols({"out"}), {}, false},
        {"fade_bipolar", symbols({"in1", "in2", "in3", "mix"}), symbols({"out"}), {}, false},
        {"pan", symbols({"in", "pan"}), symbols({"out_l", "out_r"}), {}, false},
        {"stereo_pan", symbols({"in_l", "in_r", "pan"}), symbols({"out_l", "out_r"}), {}, false},
        {"cubic_distort", symbols({"in", "distort"}), symbols({"out"}), {}, false},
        {"quantize", symbols({"in"}), symbols({"out"}), symbols({"on", "scale", "mode"}), false},
        {"debug", symbols({"in"}), {}, symbols({"verbose"}), false},
        {"allpass", symbols({"in"}), symbols({"out"}), symbols({"time", "gain"}), false},
        {"biquad", symbols({"in", "frequency", "q", "gain"}), symbols({"out"}), symbols({"mode"}),
         false},
        {"dc_blocker", symbols({"in"}), symbols({"out"}), symbols({"f"}), false},
        {"onepole", symbols({"in"}), symbols({"out"}), symbols({"frequency"}), false},
        {"glide", symbols({"in"}), symbols({"out"}), symbols({"time"}), false},
        {"envelope",
         symbols({"in", "delay", "attack", "decay", "sustain", "release", "repeat", "vel"}),
         symbols({"out"}), symbols({"xvel", "trig_select"}), false},
        // The voice procs.
        {"velko_delay",
         symbols({"in", "input", "peakfreq", "drive", "peakres", "feedback", "frequency"}),
         symbols({"out", "input_mul_add", "peakfreq_mul", "drive_mul_add", "peakres_mul_add",
                  "feedback_mul_add", "freq_mul"}),
         symbols({"input_knob_to_sig", "peakfreq_knob_to_sig", "drive_knob_to_sig",
                  "peakres_knob_to_sig", "feedback_knob_to_sig", "freq_knob_to_sig",
                  "input_patcher_knob_to_sig", "peakfreq_patcher_knob_to_sig",
                  "drive_patcher_knob_to_sig", "peakres_patcher_knob_to_sig",
                  "feedback_patcher_knob_to_sig", "freq_patcher_knob_to_sig", "gain_wet_to_sig",
                  "gain_dry_to_sig", "master_tune"}),
         false},
        {"velko_filter", symbols({"in", "frequency", "q", "mix"}), symbols({"out"}),
         symbols({"mode"}), false},
        {"velko_sine_osc", symbols({"frequency"}), symbols({"out"}), symbols({"gain"}), false},
        {"patcher", {}, {}, {}, true, false, true},
        {"patcher_output", {}, {}, symbols({"outputs"}), true, true},
        {"sequencer",
         symbols({"rate", "steps", "offset", "trig", "sync"}),
         symbols({"rate", "ratio", "steps", "offset", "pulse", "value", "pulse_delay",
                  "value_delay", "step"}),
         {},
         false,
         false,
         true},
        {"envelope_follow", symbols({"in"}), symbols({"trig", "env"}), symbols({"thresh"}), false},
        {"peak", symbols({"in"}), symbols({"out"}), symbols({"time"}), false},
        {"rms", symbols({"in"}), symbols({"out"}), symbols({"time"}), false},
        {"dxdt", symbols({"in"}), symbols({"out"}), {}, false},
        {"phasor", symbols({"frequency", "reset"}), symbols({"out", "period"}), symbols({"mode"}),
         false},
        {"sine_osc", symbols({"frequency"}), symbols({"out"}), symbols({"gain"}), false},
        {"sine_phase", symbols({"phase"}), symbols({"out"}), symbols({"gain"}), false},
        {"test_tone", {}, symbols({"out"}), symbols({"mode"}), false},
        {"noise", {}, symbols({"out"}), symbols({"gain"}), false},
        {"exp2", symbols({"in"}), symbols({"out"}), symbols({"precise"}), false},
        {"fm_bandwidth", symbols({"c", "m", "i"}), symbols({"out"}), {}, false},
        {"rate", symbols({"in", "ratio"}), symbols({"out"}), {}, false},
        {"delay", symbols({"in", "delay"}), symbols({"out"}), symbols({"length", "order"}), false},
        {"delay_input", symbols({"in"}), {}, symbols({"length"}), false},
        {"delay_output", symbols({"delay_time"}), symbols({"out"}), symbols({"order", "backwards"}),
         false},
        // The engine's own procs, kept in every program that uses the factory.
        // The scope and the effect procs.
        {"scope", symbols({"in"}), symbols({"out"}),
         symbols({"scopemode", "logmode", "flip", "thickness", "intensity", "range_min",
                  "range_max", "range_interval", "offset", "cx", "cy", "radius", "rstart", "rend",
                  "width", "height", "voices"}),
         false},
        {"allpass2", symbols({"in"}), symbols({"out"}), symbols({"time", "gain"}), false},
        {"chorus", symbols({"in1", "in2"}), symbols({"out1", "out2"}), symbols({"mode"}), false},
        {"lo_hi_cut", symbols({"in"}), symbols({"out"}), symbols({"lo_cut", "hi_cut"}), false},
        {"compressor", symbols({"in"}), symbols({"out", "peak", "rms", "peak_out", "rms_out"}),
         symbols({"thresh"}), false},
        {"limit", symbols({"in1", "in2"}), symbols({"out1", "out2", "over"}), symbols({"on"}),
         false},
        {"saturate", symbols({"in"}), symbols({"out"}), {}, false},
        {"square_shaper", symbols({"in", "fmax"}), symbols({"out"}), {}, false},
        {"pitch_shift", symbols({"in", "shift"}), symbols({"out"}), {}, false},
        {"pitch_track", symbols({"in", "peak_in"}), symbols({"pitch", "noise", "test"}), {}, false},
        // The engine's own proc, kept in every program that uses the factory.
        {"host_phasor", {}, symbols({"out"}), {}, false},
        {"midi_to_signals",
         {},
         {},
         symbols({"bufsize", "voices", "bend", "mod", "unison", "glide", "protocol", "data_rate",
                  "scale"}),
         false,
         true},
        // Containers: every port and parameter name is their own choice.
        {"container", {}, {}, {}, true, true, true},
        {"multiple",
         {},
         {},
         symbols({"copies", "enable", "ratio", "up_order", "down_order"}),
         true,
         true},
        {"multicontainer", {}, {}, {}, true, true},
        {"multiproc", {}, {}, {}, true, true},
    };
    // The returned reference stays valid after the call because the vector has static storage
    // duration and lives until the program ends.
    return all;
}

// Fails when any listed name cannot be created by name from the factory. Adding a new proc means
// adding its entry to the table above, or it is never checked.
TEST(RegisteredProcs, EveryNameIsInTheFactory)
{
    velko::test::expectAllRegistered(registrations());
}

// Checks the symbol lists, not just the names. A proc whose ports or parameters are renamed,
// added, removed or reordered fails here until its entry is updated to match, in the same order.
TEST(RegisteredProcs, PortsAndParametersInDeclarationOrder)
{
    velko::test::expectPortsInDeclarationOrder(registrations());
}

} // namespace
