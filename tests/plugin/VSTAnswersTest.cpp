// The fixed answers of the VST entry: the capability table and the version the host is shown.
#include "plugin/VSTAnswers.h"
#include "plugin/VelkoProcessor.h"

#include <gtest/gtest.h>

namespace
{

// Matching is expected to be exact: lower-case "mpe" and a trailing space answer 0, as do unknown,
// empty and null queries; "MPE" answers 1 only when the mpe flag is set.
TEST(VSTAnswersTest, CapabilityTable)
{
    const struct
    {
        const char* query;
        bool mpe;
        int answer;
    } cases[] = {
        {"receiveVstEvents", true, 1},
        {"receiveVstMidiEvent", true, 1},
        {"receiveVstMidiEvents", true, 1},
        {"sendVstEvents", true, -1},
        {"sendVstMidiEvent", true, -1},
        {"sendVstMidiEvents", true, -1},
        {"receiveVstTimeInfo", true, 1},
        {"conformsToWindowRules", true, 1},
        {"bypass", true, 1},
        {"openCloseAnyThread", true, -1},
        {"MPE", true, 1},
        {"MPE", false, 0},
        {"mpe", true, 0},
        {"receiveVstEvents ", true, 0},
        {"supportsViewDpiScaling", true, 0},
        {"hasCockosExtensions", true, 0},
        {"", true, 0},
        {nullptr, true, 0},
    };
    for (const auto& c : cases)
    {
        // Names the failing case; a null query is shown as "(null)" so no null pointer is
        // streamed.
        SCOPED_TRACE(c.query != nullptr ? c.query : "(null)");
        EXPECT_EQ(ka::vstCanDo(c.query, c.mpe), c.answer);
    }
}

// Each byte of the version code is one decimal digit: 0x010803 has bytes 1, 8, 3 and gives 183,
// while 0x000109 gives 0, 1, 9 and so 19.
TEST(VSTAnswersTest, VendorVersionReadsEachByteAsADigit)
{
    static_assert(ka::vstVendorVersion(VelkoProcessor::kVersionCode) == 183, "Velko 1.8.3");
    EXPECT_EQ(ka::vstVendorVersion(0x010803), 183);
    EXPECT_EQ(ka::vstVendorVersion(0x000000), 0);
    EXPECT_EQ(ka::vstVendorVersion(0x020000), 200);
    EXPECT_EQ(ka::vstVendorVersion(0x000109), 19);
}

} // namespace
