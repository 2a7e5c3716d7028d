// Tests of registration and the factory: class lists, creation by name, the last registration
// winning, variable parameter lists and contexts of new procs.
#include "dsp/ProcFactory.h"

#include "core/TextStream.h"
#include "dsp/Proc.h"
#include "support/DebugCapture.h"
#include "support/GraphTestProcs.h"
#include "support/ProcHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{

using velko::test::DebugCapture;
using velko::test::TestContext;

// Registered under the same name as SecondDuplicate, one definition earlier;
// TheLastRegistrationOfANameWins expects the factory to build a SecondDuplicate for that name, not
// this class.
class FirstDuplicate : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override {}

private:
    KAProcInfo<FirstDuplicate> info_;
};

class SecondDuplicate : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override {}

private:
    KAProcInfo<SecondDuplicate> info_;
};
// Both entries share one name. Dynamic initialization of these namespace-scope objects runs in
// definition order within this file, so secondEntry registers after firstEntry; swapping the two
// lines would swap which class the duplicate test gets.
KAProcRegistryEntry<FirstDuplicate> firstEntry("test_duplicate");
KAProcRegistryEntry<SecondDuplicate> secondEntry("test_duplicate");

// Registers inputs "in" and "mod", outputs "*", parameters "rate" and "depth".
class Declared : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override {}

private:
    KAProcInfo<Declared> info_;
};
KAProcRegistryEntry<Declared> declaredEntry("test_declared");
// The definition order here is the list order that ClassListsInDeclarationOrder checks: rate then
// depth, in then mod. The lone "*" output leaves the output name list empty and makes outputs
// variable.
KAProcParam<Declared> declaredRate("rate");
KAProcParam<Declared> declaredDepth("depth");
KAProcInput<Declared> declaredIn("in");
KAProcInput<Declared> declaredMod("mod");
KAProcOutput<Declared> declaredOut("*");

// Any parameter name may be set: "*".
class VariableParams : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override {}

private:
    KAProcInfo<VariableParams> info_;
};
KAProcRegistryEntry<VariableParams> variableEntry("test_variable_params");
// With "*" as its only parameter, the name list starts empty; VariableListsGrowForEveryInstance
// expects it to gain each new name that any instance reads or sets.
KAProcParam<VariableParams> variableAny("*");

// "*" then an ordinary name: the ordinary name makes the list fixed again.
class StarThenName : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override {}

private:
    KAProcInfo<StarThenName> info_;
};
KAProcRegistryEntry<StarThenName> starThenNameEntry("test_star_then_name");
// The test expects the later "in" to leave inputs fixed and to sit at index 1, so the "*" before
// it takes no slot.
KAProcInput<StarThenName> starThenNameStar("*");
KAProcInput<StarThenName> starThenNameIn("in");

// A proc that is also a context, as containers are.
using Nest = velko::test::MiniContainer;

// Registers the graph test procs before every lookup, so names such as test_mini_container resolve
// whichever test runs first; the caller owns the result, which is null for an unknown name.
std::unique_ptr<KAProc> make(const char* name, KADSPContext* context)
{
    velko::test::registerGraphTestProcs();
    return std::unique_ptr<KAProc>(
        KAProcFactory::theFactory().createProc(ka::Symbol(name), context));
}

TEST(ProcFactory, TheLastRegistrationOfANameWins)
{
    TestContext context;
    auto p = make("test_duplicate", &context);
    ASSERT_NE(p, nullptr);
    // The dynamic_cast to the exact class proves which of the two registrations the factory used.
    EXPECT_NE(dynamic_cast<SecondDuplicate*>(p.get()), nullptr);
    EXPECT_EQ(KAProcInfo<SecondDuplicate>::getClassNameSymbol(), ka::Symbol("test_duplicate"));
}

TEST(ProcFactory, AnUnregisteredNameGivesNullAndOneMessage)
{
    TestContext context;
    DebugCapture capture;
    EXPECT_EQ(make("no_such_proc", &context), nullptr);
    EXPECT_EQ(debug().getItemCount(), 3);
    EXPECT_EQ(capture.text(), "KAProcFactory::createProc: class no_such_proc not found!!");
    // A failed lookup must not leave the name registered.
    EXPECT_FALSE(KAProcFactory::theFactory().isRegistered(ka::Symbol("no_such_proc")));
}

TEST(ProcFactory, NewProcsGetTheContextAndContainersTheRoot)
{
    TestContext root;
    TestContext inner;
    inner.setRootContext(&root);

    auto plain = make("test_declared", &inner);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getContext(), &inner);
    // A fresh proc has the empty symbol as its name, copy index 0 and its parameters flagged as
    // changed.
    EXPECT_EQ(plain->getName(), ka::Symbol());
    EXPECT_EQ(plain->getCopyIndex(), 0);
    EXPECT_TRUE(plain->getParamsChanged());

    auto nest = make("test_mini_container", &inner);
    ASSERT_NE(nest, nullptr);
    EXPECT_EQ(nest->getContext(), &inner);
    // A container takes the root of the context it is made in, not that context itself: inner for
    // getContext, root for getRootContext.
    EXPECT_EQ(dynamic_cast<Nest&>(*nest).getRootContext(), &root);

    // Without a context nothing is taken.
    auto orphan = make("test_mini_container", nullptr);
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(orphan->getContext(), nullptr);
    EXPECT_EQ(dynamic_cast<Nest&>(*orphan).getRootContext(), nullptr);
}

TEST(ProcFactory, RegisteredNamesAreListed)
{
    velko::test::registerGraphTestProcs();
    const auto names = KAProcFactory::theFactory().getRegisteredNames();
    // test_mini_container comes from registerGraphTestProcs; the others register at static
    // initialization in this file.
    for (const char* name : {"test_duplicate", "test_declared", "test_variable_params",
                             "test_mini_container", "test_star_then_name"})
    {
        SCOPED_TRACE(name);
        EXPECT_NE(std::find(names.begin(), names.end(), ka::Symbol(name)), names.end());
        EXPECT_TRUE(KAProcFactory::theFactory().isRegistered(ka::Symbol(name)));
    }
}

TEST(ProcInfo, ClassListsInDeclarationOrder)
{
    TestContext context;
    auto p = make("test_declared", &context);
    ASSERT_NE(p, nullptr);
    KAProcInfoBase& info = p->procInfo();
    EXPECT_EQ(info.getClassName(), ka::Symbol("test_declared"));
    EXPECT_EQ(info.getParamNames().toVector(),
              (std::vector<ka::Symbol>{ka::Symbol("rate"), ka::Symbol("depth")}));
    EXPECT_EQ(info.getInputNames().toVector(),
              (std::vector<ka::Symbol>{ka::Symbol("in"), ka::Symbol("mod")}));
    EXPECT_TRUE(info.getOutputNames().empty());
    EXPECT_FALSE(info.hasVariableParams());
    EXPECT_FALSE(info.hasVariableInputs());
    EXPECT_TRUE(info.hasVariableOutputs());
    // Input indices start at 1, so mod, the second input, is 2. With outputs variable, the test
    // expects the index to come from the name: out7 gives 7.
    EXPECT_EQ(p->getInputIndex(ka::Symbol("mod")), 2);
    EXPECT_EQ(p->getOutputIndex(ka::Symbol("out7")), 7);

    auto later = make("test_star_then_name", &context);
    ASSERT_NE(later, nullptr);
    EXPECT_FALSE(later->procInfo().hasVariableInputs());
    EXPECT_EQ(later->getInputIndex(ka::Symbol("in")), 1);
}

TEST(ProcInfo, FixedListsIgnoreUnknownNames)
{
    TestContext context;
    auto p = make("test_declared", &context);
    ASSERT_NE(p, nullptr);
    KAProcInfoBase& info = p->procInfo();
    // gain is not declared and the list is fixed, so the set is dropped and the list keeps its two
    // names.
    info.setParamProperty(ka::Symbol("gain"), KAProperty(3.0f));
    EXPECT_EQ(info.getParamProperty(ka::Symbol("gain")).getType(), KAProperty::kUndefined);
    EXPECT_EQ(info.getParamNames().size(), 2);
    info.setParamProperty(ka::Symbol("depth"), KAProperty(3.0f));
    EXPECT_EQ(info.getParamProperty(ka::Symbol("depth")), KAProperty(3.0f));
    // Setting depth defines only depth; rate keeps no value until it is set.
    EXPECT_EQ(info.getParamProperty(ka::Symbol("rate")).getType(), KAProperty::kUndefined);
}

TEST(ProcInfo, VariableListsGrowForEveryInstance)
{
    TestContext context;
    auto first = make("test_variable_params", &context);
    auto second = make("test_variable_params", &context);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    // A reference into the shared name list; it sees names that either instance adds.
    const KANameList& names = first->procInfo().getParamNames();
    const ka::Symbol gain("gain_variable_test");
    ASSERT_FALSE(names.contains(gain));

    // Reading a new name appends it and yields the float 0.
    EXPECT_EQ(first->getParamProperty(gain), KAProperty(0.0f));
    EXPECT_TRUE(names.contains(gain));
    // The other instance finds it in the shared list, with its own, undefined value.
    EXPECT_TRUE(second->procInfo().getParamNames().contains(gain));
    EXPECT_EQ(second->procInfo().getParamType(gain), KAProperty::kUndefined);

    // Setting appends too; each instance keeps its own value.
    const ka::Symbol mix("mix_variable_test");
    second->setParam(mix, KAProperty(0.75f));
    EXPECT_TRUE(names.contains(mix));
    EXPECT_EQ(second->getFloatParam(mix), 0.75f);
    // An instance that never set mix reads it as 0.0 through getFloatParam, though its stored
    // value is undefined.
    EXPECT_EQ(first->getFloatParam(mix), 0.0f);

    // Many names: the list and every instance's store grow past their first chunk.
    for (int i = 0; i < 100; ++i)
    {
        const ka::Symbol name(("many_" + std::to_string(i)).c_str());
        first->setParam(name, KAProperty(static_cast<float>(i)));
    }
    for (int i = 0; i < 100; ++i)
    {
        const ka::Symbol name(("many_" + std::to_string(i)).c_str());
        ASSERT_EQ(first->getFloatParam(name), static_cast<float>(i)) << i;
        ASSERT_EQ(second->getFloatParam(name), 0.0f) << i;
    }
    // A third instance made after the names grew must also accept them, here with a text value
    // where the others held floats.
    auto third = make("test_variable_params", &context);
    ASSERT_NE(third, nullptr);
    third->setParam(ka::Symbol("many_99"), KAProperty(ka::Text("late")));
    EXPECT_EQ(third->getTextParam(ka::Symbol("many_99")), ka::Text("late"));
}

} // namespace
