// The reader of SAS transport files (XPORT versions 5 and 8, one member)
// and SAS7BDAT data sets held in memory. ReadStat parses the file formats,
// but for the observations of a transport file, which this reader decodes
// itself; around it this reader checks the declared encoding, the transport
// framing and the table budgets, and types every value by the input's
// declared types: numeric variables read as float unless declared int, date
// or datetime, character variables as text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/column_table/column_table.h"
#include "core/limit_exceeded.h"
#include "core/source_declaration/declared_types_error.h"

namespace quelt {

struct SourceDeclaration;

namespace sas_read_error {
// The file is not one the reader admits; `cause` is one of "encoding",
// "framing", "members", "version", "header", "field_name", "field_type",
// "record_order", "truncated", "compression", "deleted_records",
// "malformed".
struct Invalid {
  std::string cause;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};
// A failure of the reader itself, not of the file.
struct Internal {
  friend bool operator==(const Internal&, const Internal&) = default;
};
}  // namespace sas_read_error

using SasReadError =
    std::variant<declared_types_error::FieldParse, declared_types_error::UnknownField,
                 sas_read_error::Invalid, LimitExceeded, sas_read_error::Internal>;

// The declaration's format (xpt or sas7bdat) chooses the parser. The
// observations of a transport file are decoded by the reader itself.
std::expected<ColumnTable, SasReadError> read_sas_source(std::string_view source,
                                                         const SourceDeclaration& declaration);

// The same read with a transport file's observations decoded by ReadStat's
// row loop: the reference the reader's own decoder must agree with.
std::expected<ColumnTable, SasReadError> read_sas_source_with_library_rows(
    std::string_view source, const SourceDeclaration& declaration);

}  // namespace quelt
