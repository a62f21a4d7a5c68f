// The package lock readers over arbitrary bytes: bytes whose first non-blank
// byte is "{" are an R lock exactly when the R lock reader takes them, and
// fail the same way when it does not; any other lock told apart is a Python
// lock; and reading an R lock again gives the same lock.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/project_source/environment_locks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto kind = quelt::read_lock_kind(bytes);
  const auto r_lock = quelt::read_r_package_lock(bytes);
  const auto first = bytes.find_first_not_of(" \t\n\f\r");
  const bool braced = first != std::string_view::npos && bytes[first] == '{';
  if (braced) {
    if (kind.has_value() != r_lock.has_value()) std::abort();
    if (kind && *kind != quelt::LockKind::Renv) std::abort();
    if (!kind && kind.error() != r_lock.error()) std::abort();
  } else if (kind && *kind != quelt::LockKind::Uv) {
    std::abort();
  }
  if (r_lock && r_lock != quelt::read_r_package_lock(bytes)) std::abort();
  return 0;
}
