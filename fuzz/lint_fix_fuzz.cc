// The lint fixer over arbitrary document texts: its result is a fixed
// point, so fixing it again changes nothing, whichever way its passes end
// (settled, undoing each other, or at the pass limit).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "adapters/lint/document_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The fixer reads each text of every pass afresh: larger inputs only slow
  // the search down.
  if (size == 0 || size > 16384) return 0;
  const bool is_fragment = data[0] & 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string fixed = quelt::fix_document_checked(text, is_fragment);
  if (quelt::fix_document_checked(fixed, is_fragment) != fixed) std::abort();
  return 0;
}
