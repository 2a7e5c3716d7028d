// The registration checks shared by the proc and voice test programs.
#include "support/ProcRegistrations.h"

#include "dsp/Proc.h"
#include "dsp/ProcFactory.h"
#include "support/ProcHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace velko::test
{

std::vector<ka::Symbol> symbols(std::initializer_list<const char*> names)
{
    std::vector<ka::Symbol> result;
    for (const char* n : names) result.emplace_back(n);
    return result;
}

void expectAllRegistered(const std::vector<ProcRegistration>& registrations)
{
    const std::vector<ka::Symbol> names = KAProcFactory::theFactory().getRegisteredNames();
    std::vector<std::string> missing;
    // All missing names are gathered first so that one failure lists every one of them.
    for (const auto& r : registrations)
        if (std::find(names.begin(), names.end(), ka::Symbol(r.name)) == names.end())
            missing.emplace_back(r.name);
    EXPECT_TRUE(missing.empty()) << "not registered: " << ::testing::PrintToString(missing);
}

void expectPortsInDeclarationOrder(const std::vector<ProcRegistration>& registrations)
{
    for (const auto& r : registrations)
    {
        SCOPED_TRACE(r.name);
        ProcHarness h(r.name);
        // The harness has already failed the test for a class the factory cannot make, so the
        // class is skipped here.
        if (!h.ok()) continue;
        KAProcInfoBase& info = h.proc().procInfo();
        EXPECT_EQ(info.getClassName(), ka::Symbol(r.name));
        EXPECT_EQ(info.getInputNames().toVector(), r.inputs);
        EXPECT_EQ(info.getOutputNames().toVector(), r.outputs);
        if (!r.variableParams)
        {
            // A class with variable parameters has no fixed list to compare.
            EXPECT_EQ(info.getParamNames().toVector(), r.params);
        }
        EXPECT_EQ(info.hasVariableInputs(), r.variableInputs);
        EXPECT_EQ(info.hasVariableOutputs(), r.variableOutputs);
        EXPECT_EQ(info.hasVariableParams(), r.variableParams);
        for (std::size_t i = 0; i < r.inputs.size(); ++i)
            EXPECT_EQ(h.proc().getInputIndex(r.inputs[i]), static_cast<int>(i + 1));
        // Output indices are checked only for classes whose outputs are fixed.
        if (r.variableOutputs) continue;
        for (std::size_t i = 0; i < r.outputs.size(); ++i)
        {
            EXPECT_EQ(h.proc().getOutputIndex(r.outputs[i]), static_cast<int>(i + 1));
        }
    }
}

} // namespace velko::test
