// Engine tables and Arrow views as base R data frames, column by column.
// What R cannot hold exactly is refused, never approximated.
#pragma once

#include <expected>
#include <string>

#include "r/r_api.h"

namespace quelt {
class PublicTable;
struct ArrowView;
}  // namespace quelt

namespace quelt::r {

// The data frame (not protected: the caller keeps it), or why not.
std::expected<SEXP, std::string> table_to_data_frame(const PublicTable& table);
// The same for a table no one else holds: each column's storage is given
// back once R holds the column's vector, so that the whole table and the
// whole data frame are never held at once.
std::expected<SEXP, std::string> owned_table_to_data_frame(PublicTable table);
std::expected<SEXP, std::string> arrow_view_to_data_frame(const ArrowView& view);

// The written form of an Arrow type given by its C-interface format.
std::string arrow_type_written_form(std::string_view format);

}  // namespace quelt::r
