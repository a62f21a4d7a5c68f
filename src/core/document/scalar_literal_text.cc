/*
 * Chooses the text of a scalar by its node kind, copying integer and text contents so that the
 * result does not depend on the node. Unlike scalar_key it keeps kinds apart: true gives "True"
 * here, not "1".
 */
#include "core/document/scalar_literal_text.h"

#include <cmath>

#include "core/document/document_node.h"
#include "core/document/path_render.h"

namespace quelt {

std::optional<std::string> scalar_literal_text(const DocumentNode& node) {
  switch (node.kind()) {
    case DocumentNodeKind::Null:
      return std::string("None");
    case DocumentNodeKind::Bool:
      return std::string(node.bool_value() ? "True" : "False");
    case DocumentNodeKind::Integer:
      return std::string(node.integer_text());
    case DocumentNodeKind::Text:
      return std::string(node.text_value());
    case DocumentNodeKind::Float:
      // Checked first, so that render_float_literal is only given finite values.
      if (!std::isfinite(node.float_value())) return std::nullopt;
      return render_float_literal(node.float_value());
    case DocumentNodeKind::Sequence:
    case DocumentNodeKind::Mapping:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quelt
