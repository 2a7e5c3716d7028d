// Tests of KAProperty: construction, type changes that keep the other slots, copying and equality.
#include "core/Property.h"
#include "core/TextString.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

namespace
{

using velko::test::str;

KAProperty textProperty(const char* text)
{
    KAProperty p;
    p.setValue(text);
    return p;
}

TEST(Property, DefaultIsUndefinedWithEmptySlots)
{
    // A default property is undefined, and each accessor still gives a usable value: float 0, an
    // empty text and the shared null signal. The address check shows that the null signal is one
    // shared object, not a fresh copy.
    const KAProperty p;
    EXPECT_EQ(p.getType(), KAProperty::kUndefined);
    EXPECT_EQ(p.getFloatValue(), 0.0f);
    EXPECT_EQ(p.getTextValue().lengthInBytes(), 0);
    EXPECT_EQ(&p.getSignalValue(), &KAProperty::getNullSignal());
    EXPECT_EQ(p.getSignalValue().getWidth(), 0);
    EXPECT_EQ(p.getSignalValue().getHeight(), 1);
    EXPECT_EQ(p.getSignalValue().getDepth(), 1);
    EXPECT_EQ(KAProperty::getNullProperty().getType(), KAProperty::kUndefined);
}

TEST(Property, ConstructionAndSettingGiveTypeAndValue)
{
    struct Case
    {
        const char* name;
        KAProperty property;
        KAProperty::Type type;
        float floatValue;
        std::string text;
    };
    // These properties are set with setValue before the table is built, because setValue cannot
    // run inside an initializer. Putting them in the table copies them, so these rows also depend
    // on copy construction keeping type and value.
    KAProperty fromCString;
    fromCString.setValue("long enough to live on the heap");
    KAProperty setInt;
    setInt.setValue(-3);
    KAProperty setDouble;
    setDouble.setValue(0.1);
    // The int and double constructors both give kFloat. The double 0.1 is compared exactly with
    // the literal 0.1f, so the stored value must be 0.1 rounded to float.
    const Case cases[] = {
        {"float", KAProperty(0.25f), KAProperty::kFloat, 0.25f, ""},
        {"int", KAProperty(7), KAProperty::kFloat, 7.0f, ""},
        {"double", KAProperty(0.1), KAProperty::kFloat, 0.1f, ""},
        {"text", KAProperty(ka::Text("osc")), KAProperty::kText, 0.0f, "osc"},
        {"signal", KAProperty(KASignal{1.0f, 2.0f}), KAProperty::kSignal, 0.0f, ""},
        {"setValue C string", fromCString, KAProperty::kText, 0.0f,
         "long enough to live on the heap"},
        {"setValue int", setInt, KAProperty::kFloat, -3.0f, ""},
        {"setValue double", setDouble, KAProperty::kFloat, 0.1f, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.property.getType(), c.type);
        EXPECT_EQ(c.property.getFloatValue(), c.floatValue);
        EXPECT_EQ(str(c.property.getTextValue()), c.text);
    }
    // Index 4 is the "signal" row, so this line must change if the table is reordered.
    const KASignal& s = cases[4].property.getSignalValue();
    EXPECT_NE(&s, &KAProperty::getNullSignal());
    EXPECT_EQ(s.getWidth(), 2);
    // s(1) reads the second sample of the {1, 2} signal.
    EXPECT_EQ(s(1), 2.0f);
}

TEST(Property, Equality)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        KAProperty a, b;
        bool equal;
    };
    // Each pair is checked both ways and with != as well, so == must be symmetric and != must be
    // its negation.
    const Case cases[] = {
        {"two undefined", KAProperty(), KAProperty(), true},
        {"float 0 and undefined", KAProperty(0.0f), KAProperty(), false},
        {"equal floats", KAProperty(1.5f), KAProperty(1.5f), true},
        {"different floats", KAProperty(1.5f), KAProperty(2.0f), false},
        {"0 and -0", KAProperty(0.0f), KAProperty(-0.0f), true},
        {"NaN and NaN", KAProperty(nan), KAProperty(nan), false},
        {"equal texts", textProperty("gain"), textProperty("gain"), true},
        {"different texts", textProperty("gain"), textProperty("gai"), false},
        {"empty text and undefined", textProperty(""), KAProperty(), false},
        {"text and float", textProperty("1"), KAProperty(1.0f), false},
        {"equal signals", KAProperty(KASignal{1, 2}), KAProperty(KASignal{1, 2}), true},
        {"signal values differ", KAProperty(KASignal{1, 2}), KAProperty(KASignal{1, 3}), false},
        {"signal dims differ", KAProperty(KASignal{1, 0}), KAProperty(KASignal{1}), false},
        {"signal with NaN", KAProperty(KASignal{nan}), KAProperty(KASignal{nan}), false},
        // A float property whose text slot differs is still equal: only the float slot counts.
        {"float with stale text",
         []
         {
             // The text slot still holds "x" after the float is set. The row expects equality, so
             // == must compare only the slot that belongs to the current type.
             auto p = textProperty("x");
             p.setValue(1.0f);
             return p;
         }(),
         KAProperty(1.0f), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
    // A NaN property does not equal itself.
    const KAProperty n(nan);
    // NaN is unequal even to itself, so == must compare the values every time and must not treat
    // the same object as equal.
    EXPECT_FALSE(n == n);
}

TEST(Property, SettingAnotherTypeKeepsTheOtherSlots)
{
    KAProperty p(2.5f);
    p.setValue("a text beyond the local bytes");
    EXPECT_EQ(p.getType(), KAProperty::kText);
    // The float slot keeps 2.5 through the switch to text and then to signal, so setting one type
    // never clears the other slots.
    EXPECT_EQ(p.getFloatValue(), 2.5f); // the float slot is read whatever the type
    p.setValue(KASignal{4.0f});
    EXPECT_EQ(p.getType(), KAProperty::kSignal);
    // The text set on the line above is still stored, yet the accessor returns empty text once the
    // type is kSignal. Accessors check the type before reading their slot.
    EXPECT_EQ(p.getTextValue().lengthInBytes(), 0);
    EXPECT_EQ(p.getFloatValue(), 2.5f);

    // Text then float: a float property; the text accessor now gives the empty text.
    KAProperty q;
    q.setValue("osc");
    q.setValue(3.0f);
    EXPECT_EQ(q.getType(), KAProperty::kFloat);
    EXPECT_EQ(q.getTextValue().lengthInBytes(), 0);
    // Signal then float: the signal accessor gives the shared null signal, 0 x 1 x 1.
    KAProperty r(KASignal{1.0f, 2.0f, 3.0f});
    r.setValue(1.0f);
    EXPECT_EQ(&r.getSignalValue(), &KAProperty::getNullSignal());
    EXPECT_EQ(r.getSignalValue().getWidth(), 0);
    EXPECT_EQ(r.getSignalValue().getHeight(), 1);
    EXPECT_EQ(r.getSignalValue().getDepth(), 1);
    // Back to the text type: the new text replaces the old one.
    q.setValue(ka::Text("env"));
    EXPECT_EQ(str(q.getTextValue()), "env");
}

TEST(Property, CopyingTakesTypeAndOnlyItsSlot)
{
    struct Case
    {
        const char* name;
        KAProperty source;
        KAProperty::Type type;
        float floatAfter; // the destination started as float 3
        std::string textAfter;
    };
    const Case cases[] = {
        {"text onto float", textProperty("a longer text for the heap"), KAProperty::kText, 3.0f,
         "a longer text for the heap"},
        {"undefined onto float", KAProperty(), KAProperty::kUndefined, 3.0f, ""},
        {"signal onto float", KAProperty(KASignal{9.0f}), KAProperty::kSignal, 3.0f, ""},
        {"float onto float", KAProperty(-1.0f), KAProperty::kFloat, -1.0f, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The destination starts as float 3. In the text, undefined and signal rows it keeps 3
        // because assignment copies only the source's slot. In the float row the float slot is
        // overwritten with -1.
        KAProperty assigned(3.0f);
        assigned = c.source;
        KAProperty moved(3.0f);
        // The move uses a local copy so that c.source stays intact for the comparison below.
        KAProperty source = c.source;
        moved = std::move(source);
        for (const KAProperty* p : {&assigned, &moved})
        {
            EXPECT_EQ(p->getType(), c.type);
            EXPECT_EQ(p->getFloatValue(), c.floatAfter);
            EXPECT_EQ(str(p->getTextValue()), c.textAfter);
            // This comparison holds even though the float slot (3) differs from the source's,
            // because only the slot of the current type counts.
            EXPECT_TRUE(*p == c.source);
        }
    }

    // Copying a float onto a text property: type float, float copied, text accessor empty.
    KAProperty dest = textProperty("kept in its slot");
    dest = KAProperty(0.5f);
    EXPECT_EQ(dest.getType(), KAProperty::kFloat);
    EXPECT_EQ(dest.getFloatValue(), 0.5f);
    // The old text stays in its slot, but the accessor gives empty text because the type is now
    // float.
    EXPECT_EQ(dest.getTextValue().lengthInBytes(), 0);

    // Copy construction and self-assignment keep the value.
    KAProperty big(KASignal(100, 1, 1));
    KAProperty copy(big);
    EXPECT_TRUE(copy == big);
    // Assigning a property to itself must leave its 100 x 1 x 1 signal unchanged.
    copy = copy;
    EXPECT_TRUE(copy == big);
}

} // namespace
