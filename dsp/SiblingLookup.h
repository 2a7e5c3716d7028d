// Finding a proc's partner by the start of its own name, for procs that read another proc of
// their container ("delay1_out" reads "delay1", "patcher_output" reads "patcher").
#pragma once

#include "core/Path.h"
#include "core/Symbol.h"

class KAProc;

namespace ka
{

// The path made of the part of the name before its first "_"; a path of one empty element
// (written "/") when the name has no "_" or starts with one.
Path siblingPathFromName(Symbol name);

// Looks the path from the proc's own name (without its copy number) up with getProc of the
// container the proc runs in (the container whose context it has). Sets path to the path looked
// up, for the caller's message, and returns the proc found, or null when there is none, the
// prefix is empty or the proc's context is not a container. Builds a path from text: call it
// when parameters change or at preparation, not for every vector.
KAProc* findSiblingByNamePrefix(const KAProc& proc, Path& path);

} // namespace ka
