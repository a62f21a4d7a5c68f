/*
 * Forwards its arguments unchanged to text_argument_type_diagnostic, so pattern operations report
 * a non-text operand through that shared function.
 */
#include "core/text/text_operand_diagnostic.h"

#include "core/text/text_position.h"

namespace quelt {

Diagnostic expected_string_diagnostic(std::string_view source, std::string_view spec_path,
                                      std::string_view type_word) {
  return text_argument_type_diagnostic(source, spec_path, type_word);
}

}  // namespace quelt
