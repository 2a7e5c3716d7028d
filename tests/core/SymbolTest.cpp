// Tests of interned symbols and the symbol table.
#include "core/Symbol.h"
#include "core/SymbolTable.h"
#include "core/TextString.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using ka::HashedText;
using ka::Symbol;
using ka::Text;

using velko::test::str;

TEST(SymbolTest, BucketOfAText)
{
    struct Case
    {
        std::string bytes;
        int bucket;
    };
    // The expected buckets are fixed numbers, not worked out here; the dump test below lists the
    // same buckets (3007, 2977, 1839) for "a", "ab" and "value", so a change in bucketing breaks
    // both tests.
    const Case cases[] = {{"", 0},
                          {"a", 3007},
                          {"ab", 2977},
                          {"value", 1839},
                          {"out3", 3685},
                          // The euro sign: its bytes count as negative (820 if read unsigned).
                          {"\xE2\x82\xAC", 1076}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        // Each case is checked three ways: from a NUL-terminated string, from a pointer with an
        // explicit length, and through the static bucketOf. All three must agree, and the empty
        // text lands in bucket 0 each time.
        EXPECT_EQ(HashedText(c.bytes.c_str()).bucket, c.bucket);
        EXPECT_EQ(HashedText(c.bytes.data(), static_cast<int>(c.bytes.size())).bucket, c.bucket);
        EXPECT_EQ(HashedText::bucketOf(c.bytes.data(), static_cast<int>(c.bytes.size())), c.bucket);
    }
}

// A fresh table already holds the empty text at ID 0, so its size starts at 1. Interning "a" then
// "b" gives IDs 1 and 2, and asking for "a" again returns 1 without adding, which leaves the size
// at 3.
TEST(SymbolTest, FreshTableHandsOutIDsInOrderOfFirstInterning)
{
    SymbolTable table;
    EXPECT_EQ(table.size(), 1);
    EXPECT_EQ(table.getSymbolID(""), 0);
    const int expected[] = {1, 2, 1};
    const char* names[] = {"a", "b", "a"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(table.getSymbolID(names[i]), expected[i]) << names[i];
    EXPECT_EQ(table.getSymbolID(""), 0);
    // The explicit length 0 overrides the text, so "x" is read as the empty text and gives ID 0
    // without adding anything.
    EXPECT_EQ(table.getSymbolID("x", 0), 0);
    EXPECT_EQ(table.size(), 3);
    EXPECT_EQ(str(table.getTextForID(2)), "b");
    // IDs the table does not hold read as the empty text instead of stray memory.
    EXPECT_EQ(table.getTextForID(3).lengthInBytes(), 0);
    // ID 3 is one past the last entry and -1 is below the first; both fall outside the table.
    EXPECT_EQ(table.getTextForID(-1).lengthInBytes(), 0);
}

TEST(SymbolTest, EqualTextsGiveEqualSymbols)
{
    // Every way of naming nothing (default, "", an empty Text, a null pointer) gives ID 0 in the
    // process-wide table.
    EXPECT_EQ(Symbol().getID(), 0);
    EXPECT_TRUE(Symbol().isEmpty());
    EXPECT_EQ(Symbol("").getID(), 0);
    EXPECT_EQ(Symbol(Text()).getID(), 0);
    EXPECT_EQ(Symbol(nullptr).getID(), 0);

    const Symbol gain("symbol-test-gain");
    EXPECT_FALSE(gain.isEmpty());
    EXPECT_EQ(Symbol("symbol-test-gain"), gain);
    // Length 16 cuts "symbol-test-gain-and-more" to its first 16 bytes, "symbol-test-gain", so it
    // interns to the same symbol.
    EXPECT_EQ(Symbol("symbol-test-gain-and-more", 16), gain);
    EXPECT_EQ(Symbol(Text("symbol-test-gain")), gain);
    EXPECT_EQ(str(gain.getText()), "symbol-test-gain");
    // Comparison is by exact bytes, so a different case gives a different symbol.
    EXPECT_NE(Symbol("symbol-test-Gain"), gain);

    // Texts differing only in bytes at or above 0x80, or in an embedded NUL, stay distinct.
    const Symbol eAcute("caf\xC3\xA9"), eGrave("caf\xC3\xA8");
    EXPECT_NE(eAcute, eGrave);
    EXPECT_EQ(str(eAcute.getText()), "caf\xC3\xA9");
    // The explicit length 5 keeps the bytes after the NUL; read as a C string the text would only
    // be "ab".
    const Symbol withNul("ab\0cd", 5);
    EXPECT_NE(withNul, Symbol("ab"));
    EXPECT_EQ(withNul.getText().lengthInBytes(), 5);
    EXPECT_EQ(Symbol("ab\0cd", 5), withNul);

    std::ostringstream out;
    // The empty symbol prints nothing, so only the separator follows the name.
    out << gain << "|" << Symbol();
    EXPECT_EQ(out.str(), "symbol-test-gain|");
}

// findSymbolID gives -1 for a text it does not hold rather than interning it; the size check at
// the end confirms no lookup added an entry.
TEST(SymbolTest, FindingATextNeverAddsIt)
{
    SymbolTable table;
    const int a = table.getSymbolID("find-a");
    const int size = table.size();
    EXPECT_EQ(table.findSymbolID(HashedText("find-a")), a);
    EXPECT_EQ(table.findSymbolID(HashedText("")), 0);
    EXPECT_EQ(table.findSymbolID(HashedText("find-b")), -1);
    // Length 6 cuts "find-ab" to "find-a".
    EXPECT_EQ(table.findSymbolID(HashedText("find-ab", 6)), a) << "the length is authoritative";
    EXPECT_EQ(table.size(), size);

    // The same through the process-wide table: known names come back, others give the empty
    // symbol and stay out of the table.
    const Symbol known("symbol-test-find-known");
    // The process-wide table is shared with the other tests, so only its size before and after
    // these lookups is compared, never an absolute count.
    const int before = ka::theSymbolTable().size();
    EXPECT_EQ(Symbol::find("symbol-test-find-known"), known);
    // 22 bytes is exactly "symbol-test-find-known".
    EXPECT_EQ(Symbol::find("symbol-test-find-known-and-more", 22), known);
    EXPECT_TRUE(Symbol::find("symbol-test-find-never-interned").isEmpty());
    EXPECT_TRUE(Symbol::find(nullptr).isEmpty());
    EXPECT_EQ(ka::theSymbolTable().size(), before);
}

TEST(SymbolTest, MapsIterateInOrderOfFirstInterning)
{
    // zeta is interned before alpha, so the map's first key is zeta although alpha sorts first by
    // text. Symbols order by ID, and the empty symbol's ID 0 is below all others.
    const Symbol zeta("symbol-test-zeta-first");
    const Symbol alpha("symbol-test-alpha-second");
    std::map<Symbol, int> map{{alpha, 1}, {zeta, 2}};
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.begin()->first, zeta);
    EXPECT_TRUE(zeta < alpha);
    EXPECT_FALSE(alpha < zeta);
    EXPECT_TRUE(Symbol() < zeta);
}

TEST(SymbolTest, EndsWithComparesTrailingBytes)
{
    struct Case
    {
        const char* text;
        const char* ending;
        bool result;
    };
    // The cases cover the edges: an empty ending matches any text, an ending longer than the text
    // never matches, and case differences ("Out", "_P") fail.
    const Case cases[] = {{"osc_ratio_p", "_p", true},
                          {"p", "_p", false},
                          {"osc_ratio_p", "", true},
                          {"", "", true},
                          {"", "x", false},
                          {"out*", "*", true},
                          {"out", "Out", false},
                          {"same", "same", true},
                          {"ame", "same", false},
                          {"x_P", "_p", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " / " + c.ending);
        // Both texts are interned in the process-wide table by constructing the symbols.
        EXPECT_EQ(Symbol(c.text).endsWith(Symbol(c.ending)), c.result);
    }
}

TEST(SymbolTest, AuditAndDumpOfAFreshTable)
{
    // A fresh table passes the audit without printing anything. Its dump is a rule of 57 dashes,
    // then the count, then one line per ID, then one line per bucket starting with '#'.
    SymbolTable table;
    std::ostringstream audit;
    EXPECT_TRUE(table.audit(audit));
    EXPECT_EQ(audit.str(), "");

    std::ostringstream dump;
    table.dump(dump);
    EXPECT_EQ(dump.str(), std::string(57, '-') + "\n1 symbols:\n    ID 0 = \n#0 0  \n");
}

TEST(SymbolTest, DumpListsIDsThenBuckets)
{
    // IDs are listed in interning order, then buckets in ascending order with the ID and text each
    // holds. That puts "a" (bucket 3007) last although it has ID 1.
    SymbolTable table;
    table.getSymbolID("a");
    table.getSymbolID("ab");
    table.getSymbolID("value");
    std::ostringstream dump;
    table.dump(dump);
    EXPECT_EQ(dump.str(), std::string(57, '-') +
                              "\n4 symbols:\n    ID 0 = \n    ID 1 = a\n    ID 2 = ab\n"
                              "    ID 3 = value\n#0 0  \n#1839 3 value \n#2977 2 ab \n"
                              "#3007 1 a \n");
}

TEST(SymbolTest, AuditAcceptsTextsHoldingNulBytes)
{
    // The two texts holding NULs differ from "name" and from "" only by their bytes past a NUL.
    // The size of 4 shows they got their own entries, and the audit must still find each one.
    SymbolTable table;
    table.getSymbolID("name");
    table.getSymbolID("na\0me", 5);
    table.getSymbolID("\0", 1);
    std::ostringstream out;
    EXPECT_TRUE(table.audit(out)) << out.str();
    EXPECT_EQ(table.size(), 4);
}

TEST(SymbolTest, AuditReportsTheFirstMismatchInItsWords)
{
    // addEntry appends without searching, so a second "a" makes the table inconsistent.
    SymbolTable table;
    table.addEntry(HashedText("a"));
    table.addEntry(HashedText("a"));
    table.addEntry(HashedText("b"));
    table.addEntry(HashedText("b"));
    std::ostringstream out;
    EXPECT_FALSE(table.audit(out));
    EXPECT_EQ(out.str(), "SymbolTable: error in symbol table, line 2:\n    ID 2 = a, ID B = 1\n");
    // Size 5 is the empty text plus the four added entries; the failed audit removes nothing.
    EXPECT_EQ(table.size(), 5);
}

TEST(SymbolTest, StoredTextsNeverMoveWhileTheTableGrows)
{
    // References and byte pointers are taken before 20000 more names are added, and all must still
    // point at the same texts afterwards. A short text and a long one are both checked.
    SymbolTable table;
    const int early = table.getSymbolID("an early name");
    const int earlyLong = table.getSymbolID("an early name that is long enough for the heap");
    const Text& held = table.getTextForID(early);
    const Text& heldLong = table.getTextForID(earlyLong);
    const char* heldBytes = held.getText();
    const char* heldLongBytes = heldLong.getText();

    for (int i = 0; i < 20000; ++i) table.getSymbolID(("grown-" + std::to_string(i)).c_str());

    // 20003 is the empty text, the two early names and the 20000 grown ones.
    EXPECT_EQ(table.size(), 20003);
    EXPECT_EQ(&table.getTextForID(early), &held);
    EXPECT_EQ(held.getText(), heldBytes);
    EXPECT_EQ(heldLong.getText(), heldLongBytes);
    EXPECT_EQ(str(held), "an early name");
    EXPECT_EQ(str(heldLong), "an early name that is long enough for the heap");
    EXPECT_EQ(str(table.getTextForID(table.getSymbolID("grown-19999"))), "grown-19999");
    std::ostringstream out;
    EXPECT_TRUE(table.audit(out)) << out.str();
}

TEST(SymbolTest, ProcessTableKeepsReferencesAcrossGrowth)
{
    // The same holds through the process-wide table across 5000 later symbols; theSymbolTable
    // returns the same object on every call.
    const Symbol early("symbol-test-held-early");
    const Text& held = early.getText();
    const char* bytes = held.getText();
    std::vector<Symbol> later;
    for (int i = 0; i < 5000; ++i)
        later.emplace_back(("symbol-test-later-" + std::to_string(i)).c_str());
    EXPECT_EQ(&early.getText(), &held);
    EXPECT_EQ(held.getText(), bytes);
    EXPECT_EQ(str(held), "symbol-test-held-early");
    EXPECT_EQ(str(later.back().getText()), "symbol-test-later-4999");
    EXPECT_EQ(&ka::theSymbolTable(), &ka::theSymbolTable());
}

TEST(SymbolTest, InterningFromSeveralThreadsAtOnce)
{
    // Eight threads share one table with no outside locking, so the table's own handling of
    // concurrent interning and reading is what is tested.
    SymbolTable table;
    constexpr int kThreads = 8;
    constexpr int kShared = 3000;
    constexpr int kOwn = 1000;
    const int held = table.getSymbolID("held before the threads start");
    const Text* heldText = &table.getTextForID(held);

    // Every thread interns the same shared names, in a different order, plus names of its own,
    // and reads texts back while the others add.
    std::vector<std::vector<int>> sharedIDs(kThreads, std::vector<int>(kShared));
    std::vector<std::vector<int>> ownIDs(kThreads, std::vector<int>(kOwn));
    std::vector<int> readErrors(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int k = 0; k < kShared; ++k)
                {
                    // Even threads walk the shared names upward and odd ones downward, so the same
                    // names are interned from both ends at once.
                    const int i = (t % 2 == 0) ? k : kShared - 1 - k;
                    const std::string name = "shared-" + std::to_string(i);
                    const int id = table.getSymbolID(name.c_str());
                    sharedIDs[t][i] = id;
                    if (str(table.getTextForID(id)) != name) ++readErrors[t];
                    // Each thread adds its own names only during its first kOwn steps, interleaved
                    // with the shared ones.
                    if (k < kOwn)
                    {
                        const std::string own =
                            "own-" + std::to_string(t) + "-" + std::to_string(k);
                        ownIDs[t][k] = table.getSymbolID(own.c_str());
                        if (str(table.getTextForID(ownIDs[t][k])) != own) ++readErrors[t];
                    }
                    // heldText was taken before any thread started; rereading it while others add
                    // checks that it neither moves nor changes.
                    if (str(*heldText) != "held before the threads start") ++readErrors[t];
                }
            });
    }
    for (auto& th : threads) th.join();

    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(readErrors[t], 0) << t;
        // Every thread must get the same ID for each shared name, whichever thread interned it
        // first.
        EXPECT_EQ(sharedIDs[t], sharedIDs[0]) << t;
    }
    // IDs stay dense: every added text has exactly one ID.
    EXPECT_EQ(table.size(), 2 + kShared + kThreads * kOwn);
    // The expected size's 2 covers the empty text and the held name. seen counts how often each
    // later ID was handed out; the 3000 shared IDs and the 8 × 1000 own ones must each appear
    // exactly once.
    std::vector<int> seen(static_cast<size_t>(table.size()), 0);
    for (int id : sharedIDs[0]) ++seen[static_cast<size_t>(id)];
    for (const auto& ids : ownIDs)
        for (int id : ids) ++seen[static_cast<size_t>(id)];
    // IDs 0 and 1 are skipped because neither came from a thread.
    for (int id = 2; id < table.size(); ++id) EXPECT_EQ(seen[static_cast<size_t>(id)], 1) << id;
    EXPECT_EQ(&table.getTextForID(held), heldText);
    std::ostringstream out;
    EXPECT_TRUE(table.audit(out)) << out.str();
}

TEST(SymbolTest, ProcessTableFromSeveralThreadsAtOnce)
{
    // Six threads intern the same 800 names in the same order through the process-wide table, and
    // all must end with equal symbol lists.
    constexpr int kThreads = 6;
    constexpr int kNames = 800;
    std::vector<std::vector<Symbol>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&made, t]
            {
                for (int i = 0; i < kNames; ++i)
                    made[t].emplace_back(("symbol-test-threads-" + std::to_string(i)).c_str());
            });
    for (auto& th : threads) th.join();
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(made[t], made[0]) << t;
    for (int i = 0; i < kNames; ++i)
        EXPECT_EQ(str(made[0][i].getText()), "symbol-test-threads-" + std::to_string(i));
}

} // namespace
