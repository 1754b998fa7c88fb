#pragma once
// The one JSON file of a tool run is shared by all of its analyzer runs (and by any other
// process pointed at it), so each run appends all of its lines at once under a lock.

#include <string>
#include <string_view>

#include "common/error.h"

namespace analyzer {

/// Appends `data` to `path` (created 0666 & ~umask if missing) under an exclusive flock, with
/// O_APPEND and a full-write loop. If the file does not end in a newline (a writer died in the
/// middle of a line), a newline is written first so that no record is glued to a cut one. A
/// write that fails cuts the file back to its length before the call, newline included.
/// Type records (lines of kind struct, union, enum or typedef) are written once per file: a line
/// whose "id" the file holds already, or that `data` holds before it, is left out. The ids the
/// file holds are read from it, or from an index kept in `index_dir` (the cache's directory;
/// empty for none) while the file is as the last run that kept the index left it.
/// Fails with "open PATH: ...", "lock PATH: ...", "stat PATH: ...", "read PATH: ..." or
/// "write PATH: ...".
Error AppendLocked(const std::string& path, std::string_view data,
                   const std::string& index_dir = {});

/// Returns the id of a type record line (no newline), as AppendLocked reads it: the 16 hex
/// digits of its "id" when the line is of kind struct, union, enum or typedef; empty otherwise.
std::string_view TypeRecordId(std::string_view line);

}  // namespace analyzer
