// The shipped schema as lint reads it: the class a document declares and
// the bundle of that class at language version 1.0, made once per class and
// kept for the life of the process (the shipped schema never changes).
#pragma once

#include "core/document/document_class.h"
#include "core/schema/bundle.h"

namespace quelt {

class Document;

struct LintDocumentClass {
  DocumentClass document_class = DocumentClass::Root;
  SchemaBundle bundle;
  bool is_specification = false;
};

// Null unless the root is a mapping whose `quelt` reads as version 1.0 and
// whose `type` names one of the four classes, and that class's schema loads.
const LintDocumentClass* read_document_class(const Document& document);

}  // namespace quelt
