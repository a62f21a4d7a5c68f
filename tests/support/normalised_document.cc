/*
 * Reads a text as a document of the given class, validates it, and returns the normalised result
 * or reports the step that failed.
 */
#include "support/normalised_document.h"

#include <gtest/gtest.h>

#include <string>

#include "adapters/document_reading/read_document.h"
#include "support/document_reading.h"

namespace quelt::testing {

std::optional<Document> normalised_document(std::string_view text, DocumentClass document_class) {
  // The text comes from memory, and "test.yaml" only names the source.
  auto read = read_document_of_class(DocumentSource{"test.yaml", std::string(text)},
                                     document_class, 0, available_layer_sets());
  if (!read) {
    ADD_FAILURE() << "not read: " << text;
    return std::nullopt;
  }
  // The read document is moved away here, so the failure message uses the text and the validation
  // error instead.
  auto validated = validate_read_document(std::move(*read));
  if (!validated) {
    ADD_FAILURE() << "not validated: " << text << "\n"
                  << ::testing::PrintToString(rejected_findings(validated.error()));
    return std::nullopt;
  }
  return std::move(validated->normalised);
}

}  // namespace quelt::testing
