// Engine tables and Arrow views as base R data frames, column by column.
// What R cannot hold exactly is refused, never approximated.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "r/r_api.h"

namespace quelt {
class PublicTable;
class PublicColumn;
struct ArrowView;
struct Text;
}  // namespace quelt

namespace quelt::r {

// The data frame (not protected: the caller keeps it), or why not.
std::expected<SEXP, std::string> table_to_data_frame(const PublicTable& table);
// The same for a table no one else holds: each column's storage is given
// back once R holds the column's vector, so that the whole table and the
// whole data frame are never held at once.
std::expected<SEXP, std::string> owned_table_to_data_frame(PublicTable table);
std::expected<SEXP, std::string> arrow_view_to_data_frame(const ArrowView& view);

// The pieces of a data frame whose columns are not one table's.
// The data frame of `rows` rows whose column i, named names[i], is
// column_of(i), each made before the next is asked for: first to last, or
// in `order` (each column once) when it is given.
std::expected<SEXP, std::string> columns_to_data_frame(
    std::span<const std::string_view> names, std::int64_t rows,
    const std::function<std::expected<SEXP, std::string>(std::size_t)>& column_of,
    std::span<const std::size_t> order = {});
// The vector of one column of a table of `rows` rows.
std::expected<SEXP, std::string> public_column_to_vector(const PublicColumn& column,
                                                         std::uint64_t rows);
// The character vector of a text column held as runs: entry r of `values`
// over rows [ends[r - 1], ends[r]), the first from row 0, `rows` in all.
std::expected<SEXP, std::string> text_runs_to_vector(const Text& values,
                                                     std::span<const std::uint64_t> ends,
                                                     std::int64_t rows);

// The written form of an Arrow type given by its C-interface format.
std::string arrow_type_written_form(std::string_view format);

}  // namespace quelt::r
