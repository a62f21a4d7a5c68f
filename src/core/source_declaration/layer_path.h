// Paths written in a specification layer are relative to the file that
// writes them. Before the layers of a chain are composed, such a path is
// re-expressed relative to the entry file, so that the composed document
// means what each layer meant.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct LayerRebaseFault {
  enum class Kind : std::uint8_t {
    // The path lies on another network share than the entry, so no relative
    // path leads from one to the other.
    OtherShare = 0,
    // A location name that is not absolute, or has an empty, "." or ".."
    // directory component.
    InvalidLocation = 1,
  };
  Kind kind = Kind::InvalidLocation;
  std::string layer_root;
  std::string entry_root;
  friend bool operator==(const LayerRebaseFault&, const LayerRebaseFault&) = default;
};

// The path written in the layer at `declaring`, relative to the directory of
// `entry`, as rebase_declared_path gives it: an absolute path ("/..." or a
// drive letter, ":" and "/") comes back unchanged, a path on another drive
// becomes absolute.
std::expected<std::string, LayerRebaseFault> rebase_layer_path(std::string_view declaring,
                                                               std::string_view entry,
                                                               std::string_view path);

// InheritanceParentOnAnotherShare for a path whose layer lies on another
// share than the entry; nothing for any other rebase fault.
std::optional<Diagnostic> layer_share_fault(std::string_view declaring, std::string_view path,
                                            const LayerRebaseFault& fault);

}  // namespace quelt
