// Every voice and effect proc class must be registered under its name with its ports and
// parameters in declaration order: registrations live in static objects that a careless link
// can drop.
#include "support/ProcRegistrations.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using velko::test::ProcRegistration;
using velko::test::symbols;

// Built once on the first call and shared by both tests. Each entry is a proc name followed by
// three symbol lists, which by their contents are its inputs, outputs and parameters, each in the
// order the proc declares them.
const std::vector<ProcRegistration>& registrations()
{
    static const std::vector<ProcRegistration> all = {
        {"velko_oscillator",
         symbols({"noise", "ratio", "offset", "index", "timbre", "pitch_exp", "pitch_lin",
                  "waveshape"}),
         symbols({"out", "noise_mul_add", "ratio_mul_add", "offset_mul_add", "index_mul_add",
                  "timbre_mul_add", "waveshape_mul_add", "modulated_pitch"}),
         symbols({"noise_knob_to_sig", "ratio_knob_to_sig", "offset_knob_to_sig",
                  "index_knob_to_sig", "timbre_knob_to_sig", "pitch_ref_knob_to_sig",
                  "waveshape_knob_to_sig", "noise_patcher_knob_to_sig", "ratio_patcher_knob_to_sig",
                  "offset_patcher_knob_to_sig", "index_patcher_knob_to_sig",
                  "timbre_patcher_knob_to_sig", "pitch_exp_patcher_knob_to_sig",
                  "pitch_lin_patcher_knob_to_sig", "waveshape_patcher_knob_to_sig",
                  "carrier_out_knob_to_sig", "mod_out_knob_to_sig", "master_tune"})},
        {"vactrol", symbols({"in"}), symbols({"out"}), symbols({"decay"})},
        {"lopass_gate", symbols({"in", "level"}), symbols({"out"}), symbols({"mode"})},
    };
    return all;
}

TEST(RegisteredVoiceProcs, EveryNameIsInTheFactory)
{
    // Checks each name against the factory, which catches a registration dropped at link time.
    velko::test::expectAllRegistered(registrations());
}

TEST(RegisteredVoiceProcs, PortsAndParametersInDeclarationOrder)
{
    // Compares each port and parameter list position by position, so a reordering fails as well as
    // a missing entry.
    velko::test::expectPortsInDeclarationOrder(registrations());
}

} // namespace
