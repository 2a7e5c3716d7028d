// Tests of SymbolMappedArray: inline and overflow positions, overflow growth, unknown keys and the
// read-only shared null element, and the messages for a missing key list or a refused growth.
#include "core/SymbolMappedArray.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace
{

using Params = SymbolMappedArray<KAProperty, 16>;

// Twenty keys named "smaN" for N = 1..20: key N sits at position N - 1.
std::vector<ka::Symbol> twentyKeys()
{
    std::vector<ka::Symbol> keys;
    for (int n = 1; n <= 20; ++n) keys.emplace_back(("sma" + std::to_string(n)).c_str());
    return keys;
}

ka::Symbol key(int n)
{
    return ka::Symbol(("sma" + std::to_string(n)).c_str());
}

// Reading hands out the shared null by const reference: nobody can write through it.
static_assert(
    std::is_same<decltype(std::declval<Params&>()[ka::Symbol()]), const KAProperty&>::value,
    "lookups are read-only");

TEST(SymbolMappedArray, OverflowGrowsToTwiceThePositionPlusTwo)
{
    const auto keys = twentyKeys();
    Params params;
    params.setKeys(&keys);
    struct Step
    {
        int key;           // key N sits at position N - 1
        int overflowAfter; // overflow element count after writing it
    };
    // Positions below 16 are inline; position 16 is overflow element 0 (grows to 2), position 19
    // is overflow element 3 (grows to 2 * 3 + 2 = 8); positions already covered do not grow.
    const Step steps[] = {{1, 0}, {16, 0}, {17, 2}, {18, 2}, {20, 8}, {19, 8}, {17, 8}};
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.key);
        EXPECT_TRUE(params.set(key(s.key), KAProperty(static_cast<float>(s.key))));
        EXPECT_EQ(params.getOverflowCount(), s.overflowAfter);
        EXPECT_EQ(params[key(s.key)].getFloatValue(), static_cast<float>(s.key));
    }
    // Every value survives the growths.
    for (int n : {1, 16, 17, 18, 19, 20})
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(params[key(n)].getType(), KAProperty::kFloat);
        EXPECT_EQ(params[key(n)].getFloatValue(), static_cast<float>(n));
    }
    // Keys never written read as undefined.
    EXPECT_EQ(params[key(2)].getType(), KAProperty::kUndefined);
}

TEST(SymbolMappedArray, ReadingNeverGrowsOrAllocates)
{
    const auto keys = twentyKeys();
    Params params;
    params.setKeys(&keys);
    const KAProperty& unread = params[key(20)];
    EXPECT_EQ(&unread, &KAProperty::getNullProperty());
    EXPECT_EQ(params.getOverflowCount(), 0);
    // Once written, the element is its own, no longer the shared null.
    params.set(key(20), KAProperty(ka::Text("text")));
    EXPECT_NE(&params[key(20)], &KAProperty::getNullProperty());
    EXPECT_EQ(params[key(20)].getType(), KAProperty::kText);
}

TEST(SymbolMappedArray, CopyingAnElementIntoAPositionThatGrowsTheOverflow)
{
    // The source is an overflow element; the growth the write needs frees the old overflow.
    const auto keys = twentyKeys();
    Params params;
    params.setKeys(&keys);
    params.set(key(17), KAProperty(ka::Text("a text too long for the local bytes")));
    ASSERT_EQ(params.getOverflowCount(), 2);
    EXPECT_TRUE(params.set(key(20), params[key(17)]));
    EXPECT_EQ(params.getOverflowCount(), 8);
    EXPECT_TRUE(params[key(20)] == params[key(17)]);
    EXPECT_EQ(params[key(20)].getType(), KAProperty::kText);
}

TEST(SymbolMappedArray, UnknownKeysGiveTheSharedNullAndDropWrites)
{
    const auto keys = twentyKeys();
    Params params;
    params.setKeys(&keys);
    const ka::Symbol unknown("sma_not_a_key");
    EXPECT_EQ(&params[unknown], &KAProperty::getNullProperty());
    EXPECT_FALSE(params.set(unknown, KAProperty(5.0f)));
    EXPECT_EQ(params[unknown].getType(), KAProperty::kUndefined);
    EXPECT_EQ(KAProperty::getNullProperty().getType(), KAProperty::kUndefined);
    EXPECT_EQ(KAProperty::getNullProperty().getFloatValue(), 0.0f);
    // No element changed.
    for (int n = 1; n <= 20; ++n) EXPECT_EQ(params[key(n)].getType(), KAProperty::kUndefined);
}

TEST(SymbolMappedArray, FirstOccurrenceOfADuplicateKeyWins)
{
    const std::vector<ka::Symbol> keys = {ka::Symbol("sma_a"), ka::Symbol("sma_b"),
                                          ka::Symbol("sma_a")};
    Params params;
    params.setKeys(&keys);
    EXPECT_EQ(params.positionOf(ka::Symbol("sma_a")), 0);
    params.set(ka::Symbol("sma_a"), KAProperty(1.0f));
    EXPECT_EQ(params[ka::Symbol("sma_a")].getFloatValue(), 1.0f);
}

TEST(SymbolMappedArray, KeysAppendedLaterAreReachable)
{
    // A class with variable parameters grows its shared key list after arrays are bound to it.
    std::vector<ka::Symbol> keys = twentyKeys();
    Params params;
    params.setKeys(&keys);
    const ka::Symbol added("sma_added");
    EXPECT_FALSE(params.set(added, KAProperty(1.0f)));
    keys.push_back(added); // position 20, overflow element 4
    EXPECT_TRUE(params.set(added, KAProperty(2.0f)));
    EXPECT_EQ(params.getOverflowCount(), 10);
    EXPECT_EQ(params[added].getFloatValue(), 2.0f);
}

TEST(SymbolMappedArray, MissingKeyListPrintsOnEveryAccess)
{
    Params params;
    testing::internal::CaptureStdout();
    const KAProperty& a = params[ka::Symbol("sma1")];
    const KAProperty& b = params[ka::Symbol("sma2")];
    const bool stored = params.set(ka::Symbol("sma1"), KAProperty(1.0f));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(&a, &KAProperty::getNullProperty());
    EXPECT_EQ(&b, &KAProperty::getNullProperty());
    EXPECT_FALSE(stored);
    const std::string message = "SymbolMappedArray::operator[]: aiieee, no map!\n";
    EXPECT_EQ(out, message + message + message);
}

TEST(SymbolMappedArray, RefusedGrowthPrintsAndChangesNothing)
{
    // A key far down a huge list would need an overflow beyond the cap.
    std::vector<ka::Symbol> keys(Params::kMaxOverflowCount, ka::Symbol("sma_filler"));
    const ka::Symbol far("sma_far");
    keys.push_back(far);
    keys.push_back(ka::Symbol("sma_near_end"));
    Params params;
    params.setKeys(&keys);
    testing::internal::CaptureStdout();
    const bool stored = params.set(far, KAProperty(1.0f));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(stored);
    EXPECT_EQ(out, "SymbolMappedArray::operator[]: reallocate failed!\n");
    EXPECT_EQ(params.getOverflowCount(), 0);
    EXPECT_EQ(&params[far], &KAProperty::getNullProperty());
    // Direct growth requests follow the same limit and never shrink.
    EXPECT_FALSE(params.reallocate(Params::kMaxOverflowCount + 1));
    EXPECT_TRUE(params.reallocate(4));
    EXPECT_TRUE(params.reallocate(2));
    EXPECT_EQ(params.getOverflowCount(), 4);
}

TEST(SymbolMappedArray, WorksForOtherElementTypes)
{
    const std::vector<ka::Symbol> keys = {ka::Symbol("sma_x"), ka::Symbol("sma_y"),
                                          ka::Symbol("sma_z")};
    SymbolMappedArray<int, 1> values;
    values.setKeys(&keys);
    values.set(ka::Symbol("sma_z"), 42); // position 2: overflow element 1, grows to 4
    EXPECT_EQ(values.getOverflowCount(), 4);
    EXPECT_EQ(values[ka::Symbol("sma_z")], 42);
    EXPECT_EQ(values[ka::Symbol("sma_y")], 0);
    EXPECT_EQ(values[ka::Symbol("sma_unknown")], 0);
}

} // namespace
