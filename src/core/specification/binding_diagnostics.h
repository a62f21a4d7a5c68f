// The small set of builders every binder reports with: context entries,
// unresolved lookup operands and key kinds (lookup_reference_diagnostic.h),
// the diagnostic of an expression that failed to read, and the check that
// an expression's kinds convert to a declared column type. Each builder
// answers a finished diagnostic at one spec path; none of them fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/ast/located_path.h"
#include "core/diagnostic/diagnostic.h"
#include "core/specification/lookup_reference_diagnostic.h"
#include "core/value/value_kinds.h"

namespace quelt {

struct ExpressionError;
enum class ColumnType : std::uint8_t;

// Inserts key → the text as a JSON string, replacing an earlier value.
void add_context_text(Diagnostic& diagnostic, std::string_view key, std::string_view value);
// Inserts key → the texts as a JSON array of strings, in list order.
void add_context_text_list(Diagnostic& diagnostic, std::string_view key,
                           std::span<const std::string> texts);

// The diagnostic of an expression that could not be read or bound, at
// `path`, with "expr" = the expression text and the failure's own entries.
// `position` (characters before the point of failure) is given when the
// failure comes from reading the expression itself; it adds "predicate"
// (the text again) and "position". `place`, where the failure lies in the
// source text, adds its "line" and "column" (both from 1). A text that does
// not follow the grammar carries "reason": the reader's own account
// (`reason`), else the failure's kind in words.
Diagnostic expression_failure_context(const ExpressionError& failure, std::string_view path,
                                      std::string_view expression,
                                      std::optional<std::uint64_t> position,
                                      const std::optional<NodeSourcePosition>& place = std::nullopt,
                                      std::string_view reason = {});

// Nothing when the kinds are empty or share a kind with what converts to the
// type (anything but bool to str; str, int and float to the numbers; str and
// date to date; str and datetime to datetime); otherwise ConversionResultType
// at `path` with "from" (the kinds) and "to" (the type's word).
std::optional<Diagnostic> check_conversion_result_type(std::string_view path, ValueKinds kinds,
                                                       ColumnType type);

// ApplicationUnsupported with {"operation"} at the path, or at none: a
// construct this engine does not support.
Diagnostic unsupported_operation_diagnostic(std::string_view operation,
                                            std::optional<std::string_view> path);

}  // namespace quelt
