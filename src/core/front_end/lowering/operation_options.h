// The options and the substitute values of the call-node and window
// operations, read into the typed records of the specification tree. A
// required option that is absent, an option of the wrong node form, or an
// unknown word makes the whole read fail; nothing is range-checked here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/ast/ast_node.h"
#include "core/ast/located_path.h"
#include "core/schema/derivation_kind.h"

namespace quelt {

struct LoweringContext;

// What every option read works on: the operation's value node, its location
// and its kind.
struct OptionReader {
  LoweringContext& context;
  std::uint64_t node = 0;
  LocatedPath location;
  DerivationKind kind = DerivationKind::None;
};

// Whether an operation's value node holds a field with a value other than
// null, and that value. A node that is no mapping (the shorthand form)
// holds only the operation's primary field ("condition" for flag, "template"
// for str_template, "expr" for aggregate, "item" for odm), its value being
// the node itself.
std::optional<std::uint64_t> node_has_field(const LoweringContext& context, DerivationKind kind,
                                            std::uint64_t node, std::string_view field);

// The options of a call-node operation (greatest to duration_text, case and
// flag excepted) with the option defaults applied; none when they cannot be
// read. The substitute values are left to lower_operation_outcomes.
std::optional<CallOptions> lower_operation_options(CallOperation operation,
                                                   const OptionReader& reader);

// The substitute values the operation admits (missing, unmapped, no_match,
// invalid), each Absent unless admitted and written.
void lower_operation_outcomes(CallOperation operation, const OptionReader& reader,
                              CallOptions& options);

// The options of a window operation, written into the node; false when they
// cannot be read.
bool lower_window_options(const OptionReader& reader, ast::RowFunctionNode& window);

// "day" 0 … "hour" 6; any other word Absent.
DurationUnit parse_distance_unit(std::string_view word);

// The scalar of an option default written as text: Text at `location`.
LocatedScalar text_scalar_default(std::string_view text, const LocatedPath& location);

}  // namespace quelt
