#include "core/resource/resource_port.h"

#include "core/internal_error.h"

namespace quelt {

std::string_view entry_kind_code(EntryKind kind) {
  switch (kind) {
    case EntryKind::File:
      return "file";
    case EntryKind::Directory:
      return "directory";
    case EntryKind::SymbolicLink:
      return "symbolic_link";
    case EntryKind::Junction:
      return "junction";
    case EntryKind::ReparsePoint:
      return "reparse_point";
    case EntryKind::Other:
      return "other";
  }
  internal_error("entry kind in range");
}

}  // namespace quelt
