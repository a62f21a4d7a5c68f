// The lowered key entry of a lookup: its match value as a typed operand,
// before it is bound (key_operand.h binds it).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/ast/spec_error.h"
#include "core/ast/spec_path_id.h"
#include "core/diagnostic/diagnostic.h"
#include "core/text/text_pad.h"
#include "core/value/owned_cell.h"

namespace quelt {

namespace key_operand {
// A text value written at the key entry itself (a key list entry).
struct SameName {
  std::string text;
  friend bool operator==(const SameName&, const SameName&) = default;
};
struct Name {
  std::string text;
  friend bool operator==(const Name&, const Name&) = default;
};
// A decoded literal; nothing for a case list and the other structural forms.
struct Literal {
  std::optional<OwnedCell> value;
  friend bool operator==(const Literal&, const Literal&) = default;
};
// A checked `str_pad` call: its request, or the finding its width check
// made instead, and the column its first argument names.
struct PaddedColumn {
  std::optional<PadOperation> request;
  std::optional<Diagnostic> finding;
  std::optional<std::string> source;
  friend bool operator==(const PaddedColumn& a, const PaddedColumn& b) {
    return a.finding == b.finding && a.source == b.source &&
           a.request.has_value() == b.request.has_value() &&
           (!a.request ||
            (a.request->width == b.request->width && a.request->source == b.request->source));
  }
};
// Any other expression: the names it reads, in first-appearance order.
struct Expression {
  std::vector<std::string> names;
  friend bool operator==(const Expression&, const Expression&) = default;
};
}  // namespace key_operand

using KeyOperandForm = std::variant<key_operand::SameName, key_operand::Name, key_operand::Literal,
                                    key_operand::PaddedColumn, key_operand::Expression>;

struct KeyOperand {
  AstNodeId node = 0;
  KeyOperandForm form;
  friend bool operator==(const KeyOperand&, const KeyOperand&) = default;
};

// "SameName", "Name", "Literal", "PaddedColumn", "Expression".
std::string_view key_operand_form_name(const KeyOperand& operand);

// Lowers the value node of a key entry whose own spec path is `entry_path`.
// `include_function` is handed to the reference collection of an expression.
std::expected<KeyOperand, SpecError> lower_key_operand(const AstTree& tree, SpecPathId entry_path,
                                                       AstNodeId node, bool include_function);

// The names an operand reads: an expression's names, the text of a name
// operand, the source column of a padding call; nothing for a literal.
std::vector<std::string_view> key_operand_names(const KeyOperand& operand);

}  // namespace quelt
