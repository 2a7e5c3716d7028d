// Every voice and effect proc class must be registered under its name with its ports and
// parameters in declaration order: registrations live in static objects that a careless link
// can drop.
#include "dsp/ProcFactory.h"

#include "dsp/Proc.h"
#include "support/ProcHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using velko::test::ProcHarness;

std::vector<ka::Symbol> symbols(std::initializer_list<const char*> names)
{
    std::vector<ka::Symbol> result;
    for (const char* n : names) result.emplace_back(n);
    return result;
}

// Each class: registered name, inputs, outputs, parameters.
struct Registration
{
    const char* name;
    std::vector<ka::Symbol> inputs;
    std::vector<ka::Symbol> outputs;
    std::vector<ka::Symbol> params;
};

const std::vector<Registration>& registrations()
{
    static const std::vector<Registration> all = {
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
    const std::vector<ka::Symbol> names = KAProcFactory::theFactory().getRegisteredNames();
    std::vector<std::string> missing;
    for (const auto& r : registrations())
        if (std::find(names.begin(), names.end(), ka::Symbol(r.name)) == names.end())
            missing.emplace_back(r.name);
    EXPECT_TRUE(missing.empty()) << "not registered: " << ::testing::PrintToString(missing);
}

TEST(RegisteredVoiceProcs, PortsAndParametersInDeclarationOrder)
{
    for (const auto& r : registrations())
    {
        SCOPED_TRACE(r.name);
        ProcHarness h(r.name);
        if (!h.ok()) continue;
        KAProcInfoBase& info = h.proc().procInfo();
        EXPECT_EQ(info.getClassName(), ka::Symbol(r.name));
        EXPECT_EQ(info.getInputNames().toVector(), r.inputs);
        EXPECT_EQ(info.getOutputNames().toVector(), r.outputs);
        EXPECT_EQ(info.getParamNames().toVector(), r.params);
        EXPECT_FALSE(info.hasVariableInputs());
        EXPECT_FALSE(info.hasVariableOutputs());
        EXPECT_FALSE(info.hasVariableParams());
        for (std::size_t i = 0; i < r.inputs.size(); ++i)
            EXPECT_EQ(h.proc().getInputIndex(r.inputs[i]), static_cast<int>(i + 1));
        for (std::size_t i = 0; i < r.outputs.size(); ++i)
            EXPECT_EQ(h.proc().getOutputIndex(r.outputs[i]), static_cast<int>(i + 1));
    }
}

} // namespace
