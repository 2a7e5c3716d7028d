// Tests of tuning scales: the default tuning, scale and keyboard-map text, malformed input,
// loading by name below the scales folder, and the pitch lookups.
#include "core/Scale.h"

#include "support/DebugCapture.h"
#include "support/UserFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using velko::test::DebugCapture;

// The ratio of one 12-equal step, 2^(1/12), which the default tuning and 100-cent lines produce.
const double kSemitone = std::pow(2.0, 1.0 / 12.0);
// NaN and infinity, given to the pitch lookups to check how they clamp.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Ratios 1, 2^(1/12), 3/2 and 2: with the default mapping the period 2 repeats every 3 keys.
const std::string kFiveLines = "Five lines\n3\n100.0\n3/2\n2\n";
// One interval, the octave: with the default mapping every key is an octave.
const std::string kOctaves = "Octaves\n1\n2\n";

// A scale text opened by a comment line, then a description, a count and five ratios ending at
// 2/1.
const std::string kPentatonicScale = "! pentatonic\nA just pentatonic scale\n5\n9/8\n5/4\n3/2\n"
                                     "5/3\n2/1\n";
// In keyboardMap's field order: 5 entries, then 0 and 127, middle and reference key 60, reference
// frequency 261.6255653, octave degree 5, and entries 0..4.
const std::string kPentatonicMap = "5\n0\n127\n60\n60\n261.6255653\n5\n0\n1\n2\n3\n4\n";

// Keyboard-map text: the header lines, then one line per entry.
std::string keyboardMap(const std::string& middle, const std::string& reference,
                        const std::string& frequency, const std::string& octaveDegree,
                        const std::vector<std::string>& entries)
{
    std::string text = "! test map\n" + std::to_string(entries.size()) + "\n0\n127\n" + middle +
                       "\n" + reference + "\n" + frequency + "\n" + octaveDegree + "\n";
    for (const std::string& entry : entries) text += entry + "\n";
    return text;
}

std::vector<double> doubles(const double* table, int count)
{
    // Copies count values into a vector, so that whole tables compare with EXPECT_EQ and a
    // mismatch prints them.
    return std::vector<double>(table, table + count);
}

// A scale that differs from the defaults in every field, to show that a failure keeps it.
KAScale baselineScale()
{
    // Loaded with a map and renamed, so that a test can tell whether a later load replaced or kept
    // each field.
    KAScale scale;
    EXPECT_TRUE(scale.loadFromString(kPentatonicScale, kPentatonicMap));
    scale.setName("baseline");
    return scale;
}

void expectSameScale(const KAScale& actual, const KAScale& expected)
{
    // Every table is compared to its full size (kMaxRatios, kMaxKeys, kNumNotes), so slots past
    // the used counts must match as well.
    EXPECT_STREQ(actual.getName(), expected.getName());
    EXPECT_STREQ(actual.getDescription(), expected.getDescription());
    EXPECT_EQ(actual.getRatioCount(), expected.getRatioCount());
    EXPECT_EQ(doubles(actual.getRatios(), KAScale::kMaxRatios),
              doubles(expected.getRatios(), KAScale::kMaxRatios));
    EXPECT_EQ(actual.getMapSize(), expected.getMapSize());
    EXPECT_EQ(std::vector<int>(actual.getKeyMap(), actual.getKeyMap() + KAScale::kMaxKeys),
              std::vector<int>(expected.getKeyMap(), expected.getKeyMap() + KAScale::kMaxKeys));
    EXPECT_EQ(actual.getMiddleNote(), expected.getMiddleNote());
    EXPECT_EQ(actual.getReferenceNote(), expected.getReferenceNote());
    EXPECT_EQ(actual.getReferenceFrequency(), expected.getReferenceFrequency());
    EXPECT_EQ(actual.getOctaveDegree(), expected.getOctaveDegree());
    EXPECT_EQ(doubles(actual.getNoteRatios(), KAScale::kNumNotes),
              doubles(expected.getNoteRatios(), KAScale::kNumNotes));
    EXPECT_EQ(doubles(actual.getLog2Pitches(), KAScale::kNumNotes),
              doubles(expected.getLog2Pitches(), KAScale::kNumNotes));
}

void expectDefaultMapping(const KAScale& scale)
{
    // The default mapping: middle and reference key 69 at 440 Hz, and the last ratio as octave
    // degree. The key map is the identity over the ratio count, note 69 has ratio 1, and every
    // note's log2 pitch is finite.
    EXPECT_EQ(scale.getMiddleNote(), 69);
    EXPECT_EQ(scale.getReferenceNote(), 69);
    EXPECT_EQ(scale.getReferenceFrequency(), 440.0f);
    EXPECT_EQ(scale.getOctaveDegree(), scale.getRatioCount() - 1);
    ASSERT_EQ(scale.getMapSize(), scale.getRatioCount());
    for (int i = 0; i < scale.getMapSize(); ++i) EXPECT_EQ(scale.getKeyMap()[i], i);
    EXPECT_EQ(scale.getNoteRatios()[69], 1.0);
    for (int n = 0; n < KAScale::kNumNotes; ++n)
        EXPECT_TRUE(std::isfinite(scale.getLog2Pitches()[n])) << "note " << n;
}

KAScale loaded(const std::string& scaleText, const std::string& mapText = "")
{
    KAScale scale;
    // An empty map text means no keyboard map, and so the default mapping.
    EXPECT_TRUE(scale.loadFromString(scaleText, mapText));
    return scale;
}

TEST(ScaleTest, DefaultTuningIsTwelveEqualAtA440)
{
    const KAScale scale;
    // The default scale has 13 ratios, from 1 up to 2 inclusive.
    EXPECT_STREQ(scale.getName(), "12-equal");
    EXPECT_STREQ(scale.getDescription(), "The chromatic equal-tempered scale.");
    EXPECT_EQ(scale.getRatioCount(), 13);
    EXPECT_EQ(scale.getRatios()[0], 1.0);
    EXPECT_EQ(scale.getRatios()[12], 2.0);
    expectDefaultMapping(scale);

    struct Case
    {
        int note;
        double pitch;
    };
    // Log2 pitches are octaves relative to note 69: note 60 is −9/12 = −0.75, note 0 is −69/12 and
    // note 255 is 186/12.
    const Case cases[] = {
        {69, 0.0},      {60, -0.75},     {81, 1.0},         {57, -1.0},
        {70, 1.0 / 12}, {0, -69.0 / 12}, {255, 186.0 / 12}, {127, 58.0 / 12},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.note);
        EXPECT_NEAR(scale.getLog2Pitches()[c.note], c.pitch, 1e-12);
        EXPECT_NEAR(scale.getNoteRatios()[c.note], std::pow(2.0, c.pitch), 1e-12);
        // ratioForNote agrees with the note-ratio table.
        EXPECT_NEAR(scale.ratioForNote(c.note), std::pow(2.0, c.pitch), 1e-12);
    }
    // The exact values the rest of the system counts on.
    EXPECT_EQ(scale.getLog2Pitches()[69], 0.0);
    EXPECT_EQ(scale.getLog2Pitches()[81], 1.0);
}

TEST(ScaleTest, NoteToLogPitch)
{
    const KAScale defaults;
    const KAScale octaves = loaded(kOctaves);
    const auto tablePitch = [](const KAScale& s, int note)
    { return static_cast<float>(s.getLog2Pitches()[note]); };
    const float semitone = static_cast<float>(kSemitone);

    struct Case
    {
        const char* name;
        const KAScale& scale;
        float note;
        float pitch;
    };
    // Fractional notes interpolate the two neighbouring ratios, then take log2. For 69.5 that is
    // log2(1 + 0.5 × 0.05946) ≈ 0.04227, not 1/24 ≈ 0.04167. Out-of-range notes clamp to note 0 or
    // 255, and NaN gives 0.
    const Case cases[] = {
        // Ratios, not pitches, are interpolated: not 1/24.
        {"69.5", defaults, 69.5f, std::log2(1.0f + 0.5f * (semitone - 1.0f))},
        {"69", defaults, 69.0f, 0.0f},
        {"81", defaults, 81.0f, 1.0f},
        {"60", defaults, 60.0f, -0.75f},
        {"NaN", defaults, kNaN, 0.0f},
        {"below 0", defaults, -3.0f, tablePitch(defaults, 0)},
        {"minus infinity", defaults, -kInf, tablePitch(defaults, 0)},
        {"above 255", defaults, 300.0f, tablePitch(defaults, 255)},
        {"infinity", defaults, kInf, tablePitch(defaults, 255)},
        {"255", defaults, 255.0f, tablePitch(defaults, 255)},
        {"254.5", defaults, 254.5f,
         std::log2(static_cast<float>(defaults.getNoteRatios()[254]) * (1.0f + semitone) / 2.0f)},
        // Ratios beyond single precision give the note's own pitch instead of infinity.
        {"octaves 200.5", octaves, 200.5f, 131.0f},
        {"octaves 255", octaves, 255.0f, 186.0f},
        {"octaves 190.5", octaves, 190.5f, std::log2(1.5f) + 121.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const float pitch = c.scale.noteToLogPitch(c.note);
        // The tolerance scales with the pitch, e.g. about 0.0019 around 186 octaves.
        EXPECT_NEAR(pitch, c.pitch, 1e-5f * std::max(1.0f, std::fabs(c.pitch)));
    }
    // The gap between 0.04227 and 1/24 is about 6e-4, so a version that interpolated pitches
    // instead of ratios fails here.
    EXPECT_GT(std::fabs(defaults.noteToLogPitch(69.5f) - 1.0f / 24.0f), 5e-4f);
}

TEST(ScaleTest, QuantizePitchTakesTheNearestEntryAndTiesGoUp)
{
    const KAScale defaults;
    const KAScale octaves = loaded(kOctaves);
    const auto entry = [](const KAScale& s, int note)
    { return static_cast<float>(s.getLog2Pitches()[note]); };
    struct Case
    {
        const char* name;
        const KAScale& scale;
        float pitch;
        float expected;
    };
    // The midpoint between notes 69 and 70 is 1/24 ≈ 0.0417, so 0.04 rounds to 69 and 0.05 to 70.
    // With octaves, 0.5 lies exactly between 0 and 1 and goes up to 1, and −0.5 goes up to 0.
    const Case cases[] = {
        {"0.04 to note 69", defaults, 0.04f, 0.0f},
        {"-0.04 to note 69", defaults, -0.04f, 0.0f},
        {"0.05 to note 70", defaults, 0.05f, entry(defaults, 70)},
        {"far above", defaults, 1000.0f, entry(defaults, 255)},
        {"far below", defaults, -1000.0f, entry(defaults, 0)},
        {"NaN", defaults, kNaN, 1.0f},
        {"tie between 0 and 1", octaves, 0.5f, 1.0f},
        {"tie between -1 and 0", octaves, -0.5f, 0.0f},
        {"tie between 2 and 3", octaves, 2.5f, 3.0f},
        {"exact entry", octaves, -4.0f, -4.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Exact equality is expected, since the result must be a table entry converted to float.
        EXPECT_EQ(c.scale.quantizePitch(c.pitch), c.expected);
    }
}

TEST(ScaleTest, QuantizePitchBelowTakesTheHighestEntryAtOrBelow)
{
    const KAScale defaults;
    // Keys repeat as degree 0, unmapped, degree 2 from note 62, so note 255 is unmapped.
    const KAScale gaps = loaded(kFiveLines, keyboardMap("62", "62", "440.0", "3", {"0", "x", "2"}));
    ASSERT_EQ(gaps.getNoteRatios()[255], 0.0);
    const auto entry = [](const KAScale& s, int note)
    { return static_cast<float>(s.getLog2Pitches()[note]); };
    struct Case
    {
        const char* name;
        const KAScale& scale;
        float pitch;
        float expected;
    };
    // Pitches below note 1's entry give 0, the pitch of note 69, even at note 0's exact pitch. NaN
    // gives 0 too. In the gaps scale the search passes over unmapped keys down to the next mapped
    // one.
    const Case cases[] = {
        {"0.15 down to 1/12", defaults, 0.15f, entry(defaults, 70)},
        {"exact entry", defaults, -0.75f, entry(defaults, 60)},
        {"0 is note 69", defaults, 0.0f, 0.0f},
        {"just below 0", defaults, -0.001f, entry(defaults, 68)},
        {"below every entry from note 1", defaults, -6.0f, 0.0f},
        {"note 0 is never taken", defaults, entry(defaults, 0), 0.0f},
        {"far above", defaults, 1000.0f, entry(defaults, 255)},
        {"NaN", defaults, kNaN, 0.0f},
        {"unmapped keys are passed over", gaps, 1000.0f, entry(gaps, 254)},
        {"between mapped keys", gaps, entry(gaps, 62) + 0.01f, entry(gaps, 62)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.scale.quantizePitchBelow(c.pitch), c.expected);
    }
}

TEST(ScaleTest, ScaleTextGivesDescriptionAndRatios)
{
    // 300 cents lines, 1.0 to 300.0. Only 255 are kept, so with the leading 1 the table holds 256
    // ratios of 2^(i/1200).
    std::string many = "Many\n300\n";
    for (int i = 1; i <= 300; ++i) many += std::to_string(i) + ".0\n";
    std::vector<double> manyRatios;
    for (int i = 0; i < 256; ++i) manyRatios.push_back(std::pow(2.0, i / 1200.0));

    struct Case
    {
        const char* name;
        std::string text;
        std::string description;
        std::vector<double> ratios;
    };
    // A line with a point is cents, e.g. 100.0 → 2^(1/12) and −100.0 → its inverse. A fraction or
    // integer is a ratio. Zero or negative ratios, bad fractions and non-numbers are skipped. Text
    // after the number is ignored, and the count line is not used to limit the ratios.
    const Case cases[] = {
        {"cents, fraction and integer", kFiveLines, "Five lines", {1, kSemitone, 1.5, 2}},
        {"zero or negative numbers add nothing",
         "Desc\n3\n0/5\n-3\n0\n3/-2\n  700.0 and a word\n",
         "Desc",
         {1, std::pow(2.0, 700.0 / 1200)}},
        {"only a first-byte bang is a comment",
         "! file\n !indented\n2\n3/2\n",
         " !indented",
         {1, 1.5}},
        {"empty lines count", "\n\n2\n\n", "", {1, 2}},
        {"CR LF line ends", "Desc\r\n2\r\n100.0\r\n3/2\r\n", "Desc", {1, kSemitone, 1.5}},
        {"the number decides between cents and ratio",
         "Desc\n4\n3/2 ! a fifth, 701.955 cents\n5 ! not 3.5\n-100.0\n.5\n",
         "Desc",
         {1, 1.5, 5, 1 / kSemitone, std::pow(2.0, 0.5 / 1200)}},
        {"only a slash separates a fraction", "Desc\n2\n3:2\n", "Desc", {1, 3}},
        {"ratios beyond the double range are dropped",
         "Desc\n3\n9999999999.0\n-9999999999.0\n1200.0\n",
         "Desc",
         {1, 2}},
        {"more than 256 ratios", many, "Many", manyRatios},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KAScale scale;
        const DebugCapture capture;
        // No case may write a message: everything in these texts is accepted or silently skipped.
        ASSERT_TRUE(scale.loadFromString(c.text, ""));
        EXPECT_EQ(capture.text(), "");
        // Loading text leaves the name unchanged; only the description and ratios come from it.
        EXPECT_STREQ(scale.getName(), "12-equal");
        EXPECT_EQ(scale.getDescription(), c.description);
        ASSERT_EQ(scale.getRatioCount(), static_cast<int>(c.ratios.size()));
        for (int i = 0; i < scale.getRatioCount(); ++i)
            EXPECT_DOUBLE_EQ(scale.getRatios()[i], c.ratios[static_cast<size_t>(i)]) << i;
        // Slots past the ratio count are zero.
        for (int i = scale.getRatioCount(); i < KAScale::kMaxRatios; ++i)
            EXPECT_EQ(scale.getRatios()[i], 0.0) << i;
        expectDefaultMapping(scale);
    }
}

TEST(ScaleTest, ThreeIntervalScaleRepeatsEveryThreeKeys)
{
    const KAScale scale = loaded(kFiveLines);
    struct Case
    {
        int note;
        double hertz;
    };
    // The default mapping takes the period from the last ratio, 2, every three keys. 71 → 1.5 →
    // 660; 72 → 2 → 880; 66 is one period down → 220; 68 → 0.5 × 1.5 → 330; 75 is two periods up →
    // 1760.
    const Case cases[] = {
        {69, 440}, {70, 440 * kSemitone}, {71, 660}, {72, 880}, {66, 220}, {68, 330}, {75, 1760},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.note);
        EXPECT_NEAR(scale.getNoteRatios()[c.note] * 440.0, c.hertz, c.hertz * 1e-12);
    }
}

TEST(ScaleTest, KeyboardMapWithAnUnmappedKey)
{
    const KAScale scale =
        loaded(kFiveLines, keyboardMap("60", "60", "440.0", "3", {"0", "x", "2"}));
    EXPECT_EQ(scale.getMiddleNote(), 60);
    EXPECT_EQ(scale.getReferenceNote(), 60);
    EXPECT_EQ(scale.getReferenceFrequency(), 440.0f);
    EXPECT_EQ(scale.getOctaveDegree(), 3);
    // The octave degree 3 is appended after the three entries, so the map size is 4. The slot
    // after it holds kEmptyKey.
    EXPECT_EQ(std::vector<int>(scale.getKeyMap(), scale.getKeyMap() + 5),
              (std::vector<int>{0, KAScale::kUnmappedKey, 2, 3, KAScale::kEmptyKey}));
    EXPECT_EQ(scale.getMapSize(), 4);

    const double kUnmapped = 0.0;
    struct Case
    {
        int note;
        double ratio;
    };
    // Each period of three keys from 60 rises by the ratio of degree 3, which is 2. So 65 is 2 ×
    // 1.5 = 3, and 59 is 1.5 / 2 = 0.75. Every third key from 61 is unmapped.
    const Case cases[] = {
        {60, 1.0}, {61, kUnmapped}, {62, 1.5},       {63, 2.0},  {64, kUnmapped},
        {65, 3.0}, {57, 0.5},       {58, kUnmapped}, {59, 0.75},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.note);
        EXPECT_DOUBLE_EQ(scale.getNoteRatios()[c.note], c.ratio);
        if (c.ratio == kUnmapped)
        {
            // An unmapped key has ratio 0, log2 pitch −infinity and a noteToLogPitch of 0.
            EXPECT_EQ(scale.getLog2Pitches()[c.note], -std::numeric_limits<double>::infinity());
            EXPECT_EQ(scale.noteToLogPitch(static_cast<float>(c.note)), 0.0f);
        }
        else
        {
            EXPECT_DOUBLE_EQ(scale.getLog2Pitches()[c.note], std::log2(c.ratio));
        }
    }
    // No interpolation towards an unmapped key; from one the pitch is 0.
    EXPECT_EQ(scale.noteToLogPitch(60.5f), 0.0f);
    EXPECT_EQ(scale.noteToLogPitch(61.5f), 0.0f);
    // Between two mapped keys the ratios interpolate: halfway from 0.75 to 1 gives 0.875.
    EXPECT_NEAR(scale.noteToLogPitch(59.5f), std::log2(0.875f), 1e-6f);
}

TEST(ScaleTest, KeyboardMapTextForms)
{
    struct Case
    {
        const char* name;
        std::string map;
        std::vector<int> keys; // the whole map, the octave degree last
        int middle;
        float frequency;
        int octaveDegree;
    };
    // The keys vector ends with the octave degree, as the map stores it. A −1 there makes the map
    // repeat without rising: keys 69 and 70 get degrees 0 and 2, again at 71 and 72.
    const Case cases[] = {
        {"comment lines, indented ones too, and blank lines are skipped",
         "! map\n  ! size\n3\n\n0\n127\n   \n60\n69\n440.0\n3\n0\n \t! entries\n1\n2\n\n\n",
         {0, 1, 2, 3},
         60,
         440.0f,
         3},
        {"upper-case X is unmapped and text after numbers is ignored",
         "3\n0\n127\n61 middle\n61\n261.5 Hz\n3\n0\nX\n2 ! two\n",
         {0, KAScale::kUnmappedKey, 2, 3},
         61,
         261.5f,
         3},
        {"a frequency without a point", "1\n0\n127\n69\n69\n440\n3\n0\n", {0, 3}, 69, 440.0f, 3},
        {"a negative octave degree gives period 1",
         "2\n0\n127\n69\n69\n440.0\n-1\n0\n2\n",
         {0, 2, -1},
         69,
         440.0f,
         -1},
        {"CR LF line ends",
         "2\r\n0\r\n127\r\n69\r\n69\r\n440.0\r\n3\r\n0\r\nx\r\n",
         {0, KAScale::kUnmappedKey, 3},
         69,
         440.0f,
         3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KAScale scale;
        const DebugCapture capture;
        // These map forms are all accepted without a message, checked by the empty capture.
        ASSERT_TRUE(scale.loadFromString(kFiveLines, c.map));
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(std::vector<int>(scale.getKeyMap(), scale.getKeyMap() + scale.getMapSize()),
                  c.keys);
        EXPECT_EQ(scale.getMiddleNote(), c.middle);
        EXPECT_EQ(scale.getReferenceFrequency(), c.frequency);
        EXPECT_EQ(scale.getOctaveDegree(), c.octaveDegree);
    }

    // Period 1: the map's keys do not rise from one repetition to the next.
    const KAScale flat = loaded(kFiveLines, cases[3].map);
    // With period 1 the degree-2 key keeps ratio 1.5 in every repetition, and note 67 returns to
    // degree 0 with ratio 1.
    EXPECT_DOUBLE_EQ(flat.getNoteRatios()[70], 1.5);
    EXPECT_DOUBLE_EQ(flat.getNoteRatios()[72], 1.5);
    EXPECT_DOUBLE_EQ(flat.getNoteRatios()[67], 1.0);
}

TEST(ScaleTest, UnusableKeyboardMapsFallBackToTheDefaultMapping)
{
    std::vector<std::string> entries200(200, "1");
    const std::string octaveScale = "Octave\n1\n2/1\n";
    // 2^664, and the octave: fine under the default mapping, beyond range as the period.
    const std::string hugeInterval = "Huge\n2\n796800.0\n2/1\n";
    struct Case
    {
        const char* name;
        std::string scale;
        std::string map;
        std::string message;
    };
    // Each map is rejected with a message, and loading still succeeds with the default mapping.
    // The middle key beyond the int range is reported as 2147483647, so the parse clamps rather
    // than wraps.
    const Case cases[] = {
        {"no entries", kFiveLines, keyboardMap("60", "60", "440.0", "3", {}), "has 0 entries"},
        {"200 entries", kFiveLines, keyboardMap("60", "60", "440.0", "3", entries200),
         "has 200 entries"},
        {"only blank lines", kFiveLines, "\n\n", "has 0 entries"},
        {"reference key unmapped", kFiveLines,
         keyboardMap("60", "61", "440.0", "3", {"0", "x", "2"}),
         "leaves its reference key 61 unmapped"},
        {"reference key on a degree beyond the scale", kFiveLines,
         keyboardMap("60", "61", "440.0", "3", {"0", "7", "2"}),
         "leaves its reference key 61 unmapped"},
        {"octave degree beyond the scale", kFiveLines,
         keyboardMap("60", "60", "440.0", "9", {"0", "1", "2"}), "octave degree 9"},
        {"octave degree 257", kFiveLines, keyboardMap("60", "60", "440.0", "257", {"0", "1"}),
         "octave degree 257"},
        {"zero frequency", kFiveLines, keyboardMap("60", "60", "0.0", "3", {"0", "1", "2"}),
         "reference frequency"},
        {"negative frequency", kFiveLines, keyboardMap("60", "60", "-440.0", "3", {"0", "1", "2"}),
         "reference frequency"},
        {"frequency that is no number", kFiveLines,
         keyboardMap("60", "60", "abc", "3", {"0", "1", "2"}), "reference frequency"},
        {"frequency beyond single precision", kFiveLines,
         keyboardMap("60", "60", "1" + std::string(50, '0') + ".0", "3", {"0", "1", "2"}),
         "reference frequency"},
        {"middle key beyond 255", kFiveLines,
         keyboardMap("1000", "60", "440.0", "3", {"0", "1", "2"}), "middle key 1000"},
        {"middle key beyond the int range", kFiveLines,
         keyboardMap("99999999999999", "60", "440.0", "3", {"0", "1", "2"}),
         "middle key 2147483647"},
        {"negative reference key", kFiveLines,
         keyboardMap("60", "-1", "440.0", "3", {"0", "1", "2"}), "reference key -1"},
        {"reference key beyond 255", octaveScale, keyboardMap("60", "256", "440.0", "1", {"0"}),
         "reference key 256"},
        {"ratios beyond the double range", hugeInterval,
         keyboardMap("69", "69", "440.0", "1", {"1"}), "gives pitches out of range"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starting from the baseline shows a fallback does more than keep the old map. The name
        // stays "baseline" because scale text does not set it.
        KAScale scale = baselineScale();
        const DebugCapture capture;
        ASSERT_TRUE(scale.loadFromString(c.scale, c.map));
        EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
        EXPECT_NE(capture.text().find("using the default mapping"), std::string::npos);
        EXPECT_STREQ(scale.getName(), "baseline");
        expectDefaultMapping(scale);
        // The fallback must give exactly the pitches of the same scale loaded with no map.
        EXPECT_EQ(doubles(scale.getLog2Pitches(), KAScale::kNumNotes),
                  doubles(loaded(c.scale).getLog2Pitches(), KAScale::kNumNotes));
    }
}

TEST(ScaleTest, UnusableScaleTextChangesNothing)
{
    struct Case
    {
        const char* name;
        std::string scale;
        std::string map;
        std::string message;
    };
    // Each text either holds no usable interval or gives pitches that no map can bring into range.
    // The interval 1e20 fits a double, but as a period over the 186 keys above note 69 its powers
    // do not. Such text is refused even when the map is unusable as well.
    const Case cases[] = {
        {"only comments and a description", "! only\n! comments\nDescription\n", "",
         "holds no interval"},
        {"empty text", "", "", "holds no interval"},
        {"description and count only", "Desc\n3\n", "", "holds no interval"},
        {"no valid interval", "Desc\n3\n0/5\n-3\nword\n", kPentatonicMap, "holds no interval"},
        {"intervals beyond the double range, whatever the map", "Desc\n1\n99999999999999999999\n",
         "", "intervals give pitches out of range; scale left unchanged"},
        {"intervals beyond range with an unusable map", "Desc\n1\n99999999999999999999\n",
         keyboardMap("60", "60", "0.0", "1", {"0"}), "scale left unchanged"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const KAScale before = baselineScale();
        KAScale scale = before;
        const DebugCapture capture;
        // loadFromString returns false, and every field and table must equal the scale before the
        // call.
        EXPECT_FALSE(scale.loadFromString(c.scale, c.map));
        EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
        expectSameScale(scale, before);
    }

    // A new scale given only comments and a description keeps exactly the defaults.
    KAScale fresh;
    // On a default-constructed scale the refused load leaves it equal to a new default scale.
    EXPECT_FALSE(fresh.loadFromString("! only\n! comments\nDescription\n", ""));
    expectSameScale(fresh, KAScale());
}

TEST(ScaleTest, LowLevelMappingStepsKeepTablesUsable)
{
    KAScale scale = loaded(kFiveLines);
    const KAScale before = scale;
    // Parsed as it stands: the entry count is returned and the octave degree closes the map.
    EXPECT_EQ(scale.loadMappingFromString(keyboardMap("60", "61", "440.0", "3", {"0", "x"})), 2);
    EXPECT_EQ(scale.getMapSize(), 3);
    EXPECT_EQ(scale.getKeyMap()[2], 3);
    // The reference key is unmapped: the tables stay as they were.
    EXPECT_FALSE(scale.recalcRatios());
    EXPECT_EQ(doubles(scale.getLog2Pitches(), KAScale::kNumNotes),
              doubles(before.getLog2Pitches(), KAScale::kNumNotes));
    EXPECT_EQ(doubles(scale.getNoteRatios(), KAScale::kNumNotes),
              doubles(before.getNoteRatios(), KAScale::kNumNotes));
    // 300 entries are counted, 256 kept with the octave degree dropped.
    EXPECT_EQ(scale.loadMappingFromString(
                  keyboardMap("60", "60", "440.0", "3", std::vector<std::string>(300, "1"))),
              300);
    EXPECT_EQ(scale.getMapSize(), KAScale::kMaxKeys);
    EXPECT_EQ(scale.getKeyMap()[KAScale::kMaxKeys - 1], 1);
}

TEST(ScaleTest, NamesAndDescriptionsAreCutAtACodePoint)
{
    KAScale scale;
    const std::string letters(200, 'a');
    std::string text = letters;
    for (int i = 0; i < 30; ++i) text += "\xE2\x82\xAC"; // 200 + 90 bytes
    scale.setName(text);
    scale.setDescription(text);
    // 255 bytes would split the nineteenth euro sign: 18 whole ones remain.
    const std::string expected = letters + text.substr(200, 18 * 3);
    // 200 + 18 × 3 = 254 bytes. The name and the description are cut the same way, at a whole code
    // point.
    EXPECT_EQ(std::string(scale.getName()), expected);
    EXPECT_EQ(std::string(scale.getDescription()), expected);
}

// Files below a temporary scales folder, with neighbours outside it.
class ScaleFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The base folder carries the process id and the test name, so parallel runs and different
        // tests do not share files. It is cleared first, in case an earlier run left files behind.
        base_ = fs::temp_directory_path() /
                ("velko-scale-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        scales_ = base_ / "Scales";
        outside_ = base_ / "Outside";
        fs::create_directories(scales_ / "sub");
        // A folder named like a scale file, to be refused as not a regular file.
        fs::create_directories(scales_ / "dir.scl");
        fs::create_directories(outside_);

        write(scales_ / "mine.scl", kFiveLines);
        write(scales_ / "mine.kbm", keyboardMap("60", "60", "440.0", "3", {"0", "x", "2"}));
        write(scales_ / "sub" / "other.scl", kOctaves);
        write(scales_ / "empty.scl", "! only\n! comments\nDescription\n");
        write(scales_ / "badmap.scl", kFiveLines);
        write(scales_ / "badmap.kbm",
              keyboardMap("60", "60", "440.0", "3", std::vector<std::string>(200, "1")));
        // Comment lines are added until the text exceeds kMaxFileBytes, so it is refused for size,
        // not for content.
        std::string big = "Big\n1\n2/1\n";
        while (big.size() <= static_cast<size_t>(KAScale::kMaxFileBytes)) big += "! padding\n";
        write(scales_ / "big.scl", big);
        write(outside_ / "secret.scl", kOctaves);
        write(outside_ / "secret.kbm", keyboardMap("60", "60", "440.0", "1", {"0"}));
#if !defined(_WIN32)
        // Links and pipes: Windows programs make neither without privileges.
        fs::create_symlink(outside_ / "secret.scl", scales_ / "link.scl");
        write(scales_ / "kbmlink.scl", kFiveLines);
        fs::create_symlink(outside_ / "secret.kbm", scales_ / "kbmlink.kbm");
        fs::create_symlink(scales_ / "mine.scl", scales_ / "inner-link.scl");
        // A named pipe with a scale name, refused as not a regular file rather than opened.
        ASSERT_EQ(::mkfifo((scales_ / "fifo.scl").c_str(), 0600), 0);
#endif
    }

    void TearDown() override { fs::remove_all(base_); }

    static void write(const fs::path& file, const std::string& text)
    {
        // Binary mode writes line ends exactly as given in the text.
        std::ofstream out(file, std::ios::binary);
        out << text;
    }

    ka::Text folder() const
    {
        return ka::Text(scales_.u8string().c_str());
    }

    fs::path base_;
    fs::path scales_;
    fs::path outside_;
};

TEST_F(ScaleFolderTest, LoadingByName)
{
    // Compared by pointer at the check below, so only entries that use this constant mean
    // "unchanged", not other empty strings.
    const char* const kUnchanged = "";
    struct Case
    {
        std::string path;
        bool loaded;
        const char* name; // kUnchanged: the scale is as before
        const char* description;
        std::string message; // empty: nothing written
    };
    // The name is the file stem, and the extensions .scl, .txt and .kbm all reach mine.scl. A
    // missing file loads the defaults with a message. Absolute paths, '..' parts, control
    // characters (DEL and NUL included), trailing slash or dot, folders, oversized files and empty
    // scales are refused.
    std::vector<Case> cases = {
        {"mine", true, "mine", "Five lines", ""},
        {"mine.scl", true, "mine", "Five lines", ""},
        {"mine.txt", true, "mine", "Five lines", ""},
        {"mine.kbm", true, "mine", "Five lines", ""},
        {"./mine", true, "mine", "Five lines", ""},
        {"sub/other", true, "other", "Octaves", ""},
        {"missing", true, "12-equal", "The chromatic equal-tempered scale.", "no scale file"},
        {"12-equal", true, "12-equal", "The chromatic equal-tempered scale.", ""},
        {"badmap", true, "badmap", "Five lines", "has 200 entries"},
        {"", false, kUnchanged, nullptr, ""},
        {"/etc/passwd", false, kUnchanged, nullptr, "absolute path"},
        {"../Outside/secret", false, kUnchanged, nullptr, "'..' part"},
        {"sub/../mine", false, kUnchanged, nullptr, "'..' part"},
        {"sub/..", false, kUnchanged, nullptr, "'..' part"},
        {std::string("mi\x01ne"), false, kUnchanged, nullptr, "control character"},
        {"mine\n", false, kUnchanged, nullptr, "control character"},
        {"mine\x7f", false, kUnchanged, nullptr, "control character"},
        {std::string("mine\0x", 6), false, kUnchanged, nullptr, "control character"},
        {"sub/", false, kUnchanged, nullptr, "names no file"},
        {"sub/.", false, kUnchanged, nullptr, "names no file"},
        {"dir", false, kUnchanged, nullptr, "not a regular file"},
        {"big", false, kUnchanged, nullptr, "larger than 1048576 bytes"},
        {"empty", false, kUnchanged, nullptr, "holds no interval"},
    };
#if defined(_WIN32)
    const std::vector<Case> systemCases = {
        {"C:/Windows/win.ini", false, kUnchanged, nullptr, "absolute path"},
        {"sub\\..\\..\\Outside\\secret", false, kUnchanged, nullptr, "'..' part"},
    };
#else
    const std::vector<Case> systemCases = {
        {"inner-link", true, "inner-link", "Five lines", ""},
        {"link", false, kUnchanged, nullptr, "outside the scales folder"},
        {"kbmlink", false, kUnchanged, nullptr, "outside the scales folder"},
        {"fifo", false, kUnchanged, nullptr, "not a regular file"},
    };
#endif
    cases.insert(cases.end(), systemCases.begin(), systemCases.end());
    for (const Case& c : cases)
    {
        SCOPED_TRACE("\"" + c.path + "\"");
        const KAScale before = baselineScale();
        KAScale scale = before;
        const DebugCapture capture;
        // The length is passed explicitly so the NUL inside "mine\0x" reaches the check instead of
        // ending the text.
        EXPECT_EQ(scale.loadFromRelativePath(
                      ka::Text(c.path.data(), static_cast<int>(c.path.size())), folder()),
                  c.loaded);
        if (c.message.empty())
            EXPECT_EQ(capture.text(), "");
        else
            EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
        // Refused loads must leave every field as it was.
        if (c.name == kUnchanged)
        {
            expectSameScale(scale, before);
            continue;
        }
        EXPECT_STREQ(scale.getName(), c.name);
        EXPECT_STREQ(scale.getDescription(), c.description);
    }
}

TEST_F(ScaleFolderTest, LoadingByNameReadsTheKeyboardMapBesideTheScale)
{
    KAScale scale;
    // mine.kbm beside mine.scl is read with it: middle key 60 and the unmapped key 61.
    ASSERT_TRUE(scale.loadFromRelativePath("mine", folder()));
    EXPECT_EQ(scale.getMiddleNote(), 60);
    EXPECT_EQ(scale.getMapSize(), 4);
    EXPECT_EQ(scale.getNoteRatios()[61], 0.0);

    // A missing scale file gives the defaults; a scale without a map, the default mapping.
    ASSERT_TRUE(scale.loadFromRelativePath("missing", folder()));
    expectSameScale(scale, KAScale());
    // other.scl has no map beside it, so the default mapping replaces the one loaded from mine.
    ASSERT_TRUE(scale.loadFromRelativePath("sub/other", folder()));
    expectDefaultMapping(scale);
}

TEST_F(ScaleFolderTest, AnUnusableFolderChangesNothing)
{
    write(base_ / "plain-file", "not a folder");
    struct Case
    {
        const char* name;
        std::string folder;
        std::string message;
    };
    // The folder is checked before any file. An empty folder text, a missing path and a plain file
    // are each refused with their own message.
    const Case cases[] = {
        {"not set", "", "no scales folder is set"},
        {"missing", (base_ / "Nowhere").u8string(), "is not a folder"},
        {"a file", (base_ / "plain-file").u8string(), "is not a folder"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const KAScale before = baselineScale();
        KAScale scale = before;
        const DebugCapture capture;
        EXPECT_FALSE(scale.loadFromRelativePath("mine", ka::Text(c.folder.c_str())));
        EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
        expectSameScale(scale, before);
    }
}

// Folder and file names outside ASCII load on every system: names are UTF-8 in our texts and
// become the system's own form (UTF-16 on Windows) only at the file system.
TEST(ScaleTest, NonASCIIFolderAndFileNamesLoad)
{
    const fs::path base = fs::temp_directory_path() / fs::u8path("velko-scales-été-音");
    const fs::path folder = base / fs::u8path("Stimmungen – ü");
    fs::remove_all(base);
    fs::create_directories(folder / fs::u8path("ßub"));
    std::ofstream(folder / fs::u8path("Größe.scl"), std::ios::binary) << "Größe\n1\n3/2\n";
    std::ofstream(folder / fs::u8path("ßub/音.scl"), std::ios::binary) << kOctaves;
    // The folder name becomes UTF-8 text, the form loadFromRelativePath takes.
    const ka::Text root(folder.u8string().c_str());

    struct Case
    {
        const char* name;
        const char* loadedName;
        const char* description;
    };
    const Case cases[] = {
        {"Größe", "Größe", "Größe"},
        {"ßub/音", "音", "Octaves"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KAScale scale;
        const DebugCapture capture;
        // Each load must succeed with no message, the name taken from the file stem, even inside a
        // subfolder.
        EXPECT_TRUE(scale.loadFromRelativePath(c.name, root));
        EXPECT_EQ(capture.text(), "");
        EXPECT_STREQ(scale.getName(), c.loadedName);
        EXPECT_STREQ(scale.getDescription(), c.description);
    }
    // A missing file in that folder names it whole in its message.
    {
        KAScale scale;
        const DebugCapture capture;
        // A missing file still loads the defaults, and the message carries the folder's name
        // intact.
        EXPECT_TRUE(scale.loadFromRelativePath("fehlt", root));
        EXPECT_NE(capture.text().find("Stimmungen – ü"), std::string::npos) << capture.text();
    }
    // Removed at the end, since this test uses no fixture to clean up.
    fs::remove_all(base);
}

// The folder of the scale files kept with the tests.
std::string testDataFolder()
{
    // An environment variable can point at the source tree. Otherwise the folder is found from
    // this source file's own path, two levels up.
    const char* source = std::getenv("VELKO_SOURCE_DIR");
    if (source != nullptr) return std::string(source) + "/tests/data/scales";
    return (fs::path(__FILE__).parent_path().parent_path() / "data" / "scales").u8string();
}

TEST(ScaleTest, ProcessWideFolderAndTheScalePairKeptWithTheTests)
{
    // The root path is process-wide, so it is saved here and restored at the end for other tests.
    const ka::Text previous = KAScale::getRootPath();
    KAScale::setRootPath(ka::Text(testDataFolder().c_str()));
    EXPECT_EQ(KAScale::getRootPath(), ka::Text(testDataFolder().c_str()));

    KAScale scale;
    const DebugCapture capture;
    // With no folder argument, loadFromRelativePath uses the process-wide root path.
    ASSERT_TRUE(scale.loadFromRelativePath("pentatonic"));
    EXPECT_STREQ(scale.getName(), "pentatonic");
    EXPECT_STREQ(scale.getDescription(), "A just pentatonic scale");
    EXPECT_EQ(scale.getRatioCount(), 6);
    EXPECT_EQ(scale.getMiddleNote(), 60);
    EXPECT_EQ(scale.getMapSize(), 6);
    // Reference key 60 sounds at 261.6255653 Hz, so its log2 pitch against 440 Hz at note 69 is
    // log2(261.6255653 / 440).
    const double middleC = std::log2(261.6255653 / 440.0);
    struct Case
    {
        int note;
        double ratio; // to middle C
    };
    // Degree 5 (2/1) is the period, every five keys. 65 is 2, 66 is 2 × 9/8, 59 is 5/3 ÷ 2 = 5/6,
    // and 55 and 50 are one and two periods down.
    const Case cases[] = {
        {60, 1.0}, {61, 9.0 / 8}, {62, 5.0 / 4}, {63, 3.0 / 2}, {64, 5.0 / 3},
        {65, 2.0}, {66, 9.0 / 4}, {59, 5.0 / 6}, {55, 0.5},     {50, 0.25},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.note);
        EXPECT_NEAR(scale.getLog2Pitches()[c.note], middleC + std::log2(c.ratio), 1e-7);
    }

    // Windows line ends and no keyboard map: the description loses its carriage return.
    ASSERT_TRUE(scale.loadFromRelativePath("equal5"));
    EXPECT_STREQ(scale.getName(), "equal5");
    EXPECT_STREQ(scale.getDescription(), "5-tone equal temperament");
    EXPECT_EQ(scale.getRatioCount(), 6);
    expectDefaultMapping(scale);
    EXPECT_NEAR(scale.getLog2Pitches()[74], 1.0, 1e-12);
    EXPECT_NEAR(scale.getLog2Pitches()[70], 0.2, 1e-12);
    EXPECT_EQ(capture.text(), "");

    KAScale::setRootPath(previous);
}

TEST(ScaleTest, DefaultFolderIsBelowTheUsersApplicationData)
{
    const velko::test::TemporaryUserFolder user;
    // The default root is the scales folder of the temporary user folder the guard sets up.
    EXPECT_EQ(std::string(KAScale::getDefaultRootPath().getText()),
              user.getScalesFolder().getFullPathName().toStdString());
}

} // namespace
