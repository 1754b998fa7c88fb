// Unicode general categories, as far as the option parser needs them. The table is generated from
// the Unicode Character Database by tools/gen-unicode-table.py.
#pragma once

namespace quorlin {

/// Whether `code_point` is a letter, mark, number, punctuation or symbol (general category L, M,
/// N, P or S). Separators (spaces among them), controls, format characters, surrogates, private
/// use and unassigned code points are not.
bool IsGraphic(char32_t code_point);

/// The version of the Unicode Character Database the table was generated from ("15.0.0").
const char* GraphicTableUnicodeVersion();

}  // namespace quorlin
