/*
 * Maps each limit kind to its fixed reporting name; a value outside the enum goes to
 * internal_error instead of returning a name.
 */
#include "core/portable_regex/portable_regex_error.h"

#include "core/internal_error.h"

namespace quelt {

std::string_view portable_regex_resource_name(PortableRegexResource resource) {
  switch (resource) {
    case PortableRegexResource::Depth:
      return "semantic_depth";
    case PortableRegexResource::Regex:
      return "regex_size";
  }
  internal_error("portable regex resource in range");
}

}  // namespace quelt
