// A document as it was opened: the name it was opened under and its text.
#pragma once

#include <string>

namespace quelt {

struct DocumentSource {
  // The path or resource name; it names the document in every failure.
  std::string name;
  // The whole YAML text.
  std::string text;
};

}  // namespace quelt
