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

} // namespace velko::resources
