// The admission of a CSV source's text: the byte budget, UTF-8 (in one pass
// or a slice at a time as the records are read) and the byte order mark.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "adapters/csv_source/csv_source.h"

namespace quelt {

// The fault of the first byte of `text` that is not UTF-8, if any.
std::optional<CsvReadError> admit_csv_utf8(std::string_view text);

// The end of the slice of `text` admitted after the bytes before `start`:
// a few hundred kilobytes on, just past the next line feed, or the text's
// end. No UTF-8 sequence holds a line feed byte, so slices cut there
// validate exactly as the whole text does.
std::size_t csv_admission_slice_end(std::string_view text, std::size_t start);

// Text admission: the byte budget, UTF-8, the declared mark. Gives the
// record text. With `admitted` false the caller admits the text as UTF-8
// itself, as it reads it; a fault of the mark or of an empty text is then
// reported only once the whole source is known to be UTF-8, as it is when
// the source is admitted first.
std::expected<std::string_view, CsvReadError> decode_csv_text(std::string_view source,
                                                              bool byte_order_mark,
                                                              bool admitted = true);

}  // namespace quelt
