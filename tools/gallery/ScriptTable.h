// Text in many scripts, one short name each: the gallery's script page shows it in labels, menu
// items and the preset button, and the editor tests use it as preset and file names.
#pragma once

namespace velko::gallery
{

struct ScriptText
{
    const char* script;
    const char* text; // UTF-8
};

inline constexpr ScriptText kScriptTexts[] = {
    {"Latin-1", "Gr\xc3\xbc\xc3\x9f"
                "e Caf\xc3\xa9 \xc3\x86rger"},
    {"Latin Extended", "\xc5\x81\xc3\xb3"
                       "d\xc5\xba Pad \xc4\x8c"
                       "ist\xc3\xbd I\xc5\x9f\xc4\xb1k"},
    {"Greek",
     "\xce\x89\xcf\x87\xce\xbf\xcf\x82 \xce\xa0\xce\xbb\xce\xae\xce\xba\xcf\x84\xcf\x81\xce\xb1"},
    {"Cyrillic", "\xd0\x97\xd0\xb2\xd1\x83\xd0\xba \xd0\x91\xd0\xb0\xd1\x81 12"},
    {"Hebrew", "\xd7\xa6\xd7\x9c\xd7\x99\xd7\x9c \xd7\x91\xd7\xa1"},
    {"Arabic", "\xd8\xb5\xd9\x88\xd8\xaa \xd8\xa8\xd8\xa7\xd8\xb5"},
    {"CJK",
     "\xe9\x9f\xb3\xe8\x89\xb2 \xe3\x83\x97\xe3\x83\xaa\xe3\x82\xbb\xe3\x83\x83\xe3\x83\x88"},
    {"CJK, Latin, digits", "\xe9\x9f\xb3\xe8\x89\xb2 Bass 2"},
    {"Symbols", "\xe2\x99\xaa Bell \xe2\x99\xab \xe2\x9c\xa6"},
    {"too long: cut", "\xe9\x9f\xb3\xe8\x89\xb2 A Very Long Preset Name \xc5\x81\xc3\xb3"
                      "d\xc5\xba 2"},
};

} // namespace velko::gallery
