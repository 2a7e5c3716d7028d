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

// The editor's SVG pictures, in the order the panel registers them. NUL-terminated; the sizes
// exclude the NUL.
extern const char mastheadPicture[];
extern const int mastheadPictureSize;
extern const char arrowLeftPicture[];
extern const int arrowLeftPictureSize;
extern const char arrowRightPicture[];
extern const int arrowRightPictureSize;
extern const char gearPicture[];
extern const int gearPictureSize;
extern const char waveformsPicture[];
extern const int waveformsPictureSize;
extern const char curvesPicture[];
extern const int curvesPictureSize;
extern const char squarePicture[];
extern const int squarePictureSize;
extern const char sinePicture[];
extern const int sinePictureSize;
extern const char sawPicture[];
extern const int sawPictureSize;
extern const char randomPicture[];
extern const int randomPictureSize;

} // namespace velko::resources
