#pragma once
// JSON text for the records. Strings hold whatever bytes the source and the file system give
// us, so escaping must turn any byte sequence into valid JSON.

#include <string>
#include <string_view>

namespace analyzer {

/// Appends `bytes` to `out` as a quoted JSON string. Valid UTF-8 is copied as is; a byte that
/// is not part of a valid UTF-8 sequence becomes \u00XX (its Latin-1 reading); control
/// characters, '"' and '\' are escaped. The output is always valid JSON and valid UTF-8.
void AppendJsonString(std::string& out, std::string_view bytes);

}  // namespace analyzer
