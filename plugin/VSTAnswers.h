// What the plug-in tells a VST 2.4 host where JUCE's wrapper would answer otherwise.
#pragma once

namespace ka
{

// Fixed answers of the VST entry's dispatcher layer.
struct VSTAnswers
{
    // Plug category "synthesizer".
    static constexpr int kCategorySynth = 2;
    // The longest parameter name, display text and label the host is given, in bytes.
    static constexpr int kMaxParamNameBytes = 16;
    static constexpr int kMaxParamTextBytes = 24;
    static constexpr int kMaxParamLabelBytes = 0;
};

// The version the host is shown for a 0xMMmmpp version code: each byte read as one decimal digit
// (0x010803 gives 1 x 100 + 8 x 10 + 3 = 183).
constexpr int vstVendorVersion(int versionCode)
{
    return ((versionCode >> 16) & 0xff) * 100 + ((versionCode >> 8) & 0xff) * 10 +
           (versionCode & 0xff);
}

// The answer to a host's capability query: 1 for what the plug-in can do, -1 for what it cannot,
// 0 for anything it does not know (and for a null query). supportsMPE answers "MPE".
int vstCanDo(const char* query, bool supportsMPE);

} // namespace ka
