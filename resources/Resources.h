// The product's embedded data: its graph description and its default patch.
#pragma once

namespace velko::resources
{

// The XML graph description of the synthesizer's sound: procs, connections, published
// parameters and signals. NUL-terminated; the size excludes the NUL.
extern const char graphDescription[];
extern const int graphDescriptionSize;

// The default patch and environment as JSON text, the base onto which every preset is loaded.
// NUL-terminated; the size excludes the NUL.
extern const char defaultPatch[];
extern const int defaultPatchSize;

// The editor's embedded TrueType faces (see fonts/make-fonts.py): "KestrowSans" Regular and
// CondensedOblique, and "KestrowNumbers" Regular for numbers and scripts other than Latin and CJK.
// NUL-terminated; the sizes exclude the NUL.
extern const char regularFont[];
extern const int regularFontSize;
extern const char condensedObliqueFont[];
extern const int condensedObliqueFontSize;
extern const char numberFont[];
extern const int numberFontSize;

} // namespace velko::resources
