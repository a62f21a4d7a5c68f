// Window selections: the window of a window operation (row_number, rank,
// row_value, locf, baseline_flag) is written inline or as the name of a
// window declared in the root `windows` section. This pass finds every
// selection written as a name and rebuilds the document with a copy of the
// declared window in its place, so that later stages only meet inline
// windows. In the final pass a name that no window declares is a finding,
// and the `windows` section itself is left out of the rebuilt document.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/document/document.h"
#include "core/schema/composition.h"
#include "core/schema/validation_finding.h"

namespace quelt {

class SchemaBundle;

// A selection written as a name: its path and the window it names.
struct WindowReference {
  std::string path;
  std::string window;
  friend bool operator==(const WindowReference&, const WindowReference&) = default;
};

struct InlinedWindows {
  Document document;
  // Per node of the rebuilt document, the node of the input it was copied
  // from (for an inlined window: the declared window's nodes, and the
  // selection itself for the window's top node).
  std::vector<std::uint64_t> origins;
  // In walk order: root class field order, then document order.
  std::vector<WindowReference> references;
};

// The findings of the windows section, or of the selections that name no
// window in the final pass; nothing is rebuilt.
struct WindowFindings {
  std::vector<ValidationFinding> findings;
};

using WindowInliningFailure = std::variant<WindowFindings, CompositionError>;

std::expected<InlinedWindows, WindowInliningFailure> inline_window_selections(
    const SchemaBundle& bundle, const Document& document, bool final_pass);

// The path, a "." and the key, or the key alone after an empty path; keys
// are not quoted.
std::string join_window_path(std::string_view path, std::string_view key);

}  // namespace quelt
