// The fixed-capacity record a project finding is projected into before it
// becomes a diagnostic: a spec path of at most 16 segments and a context of
// at most 8 entries, both borrowing the texts and values they name, so that
// a dry run over every finding of a project allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/diagnostic/diagnostic_kind_fwd.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct Diagnostic;
class JsonObject;

// Why a projection refuses: a position or optional field it needs is not
// there, a fixed capacity is exceeded, or the project's member lists
// disagree with the project file.
enum class ProjectionFailure : std::uint8_t { TargetMissing, Capacity, UnlistedMember };

// A key is appended unchanged (its leading "." is part of it; the empty key
// stands for the document root); a position renders as "[n]".
using PathSegment = std::variant<std::monostate, std::string_view, std::uint64_t>;

inline constexpr std::size_t kPendingPathCapacity = 16;
inline constexpr std::size_t kPendingContextCapacity = 8;

struct PendingPath {
  std::array<PathSegment, kPendingPathCapacity> segments{};
  std::size_t count = 0;
};

// A path of at most two segments, used for "environment_path".
struct PendingShortPath {
  std::array<PathSegment, 2> segments{};
  std::size_t count = 0;
};

namespace pending_value {
struct Empty {};
struct Path {
  PendingShortPath path;
};
struct Text {
  std::string_view text;
};
// A cell of a decoded document: a JSON string for a text, value_to_json
// otherwise.
struct Value {
  const OwnedCell* cell = nullptr;
};
// The canonical text of a JSON number.
struct Number {
  std::string_view text;
};
}  // namespace pending_value

using PendingContextValue =
    std::variant<pending_value::Empty, pending_value::Path, pending_value::Text,
                 pending_value::Value, pending_value::Number>;

struct PendingContextEntry {
  std::string_view key;
  PendingContextValue value;
};

struct PendingDiagnostic {
  PendingPath path;
  std::array<PendingContextEntry, kPendingContextCapacity> context{};
  std::size_t context_count = 0;
  DiagnosticKind kind{};
};

using PendingResult = std::expected<void, ProjectionFailure>;

PendingResult push_path_segment(PendingPath& path, PathSegment segment);
PendingResult put_pending_text(PendingDiagnostic& pending, std::string_view key,
                               std::string_view text);
PendingResult put_pending_value(PendingDiagnostic& pending, std::string_view key,
                                const OwnedCell& value);
PendingResult put_pending_number(PendingDiagnostic& pending, std::string_view key,
                                 std::string_view number);
PendingResult put_pending_path(PendingDiagnostic& pending, std::string_view key,
                               const PendingShortPath& path);

// Adds "source", "entry" and "environment_path", in that order.
PendingResult add_member_context(PendingDiagnostic& pending, std::string_view source,
                                 std::string_view entry, const PendingShortPath& environment_path);

// The present segments from slot `first` on, in order.
PendingPath trailing_path_segments(const PendingPath& path, std::size_t first);

std::string render_pending_path(const PendingPath& path);
JsonObject pending_context_to_json(const PendingDiagnostic& pending);
// The owned diagnostic: the kind, the one rendered spec path and the
// context, with neither source span nor operand route.
Diagnostic finish_pending_diagnostic(const PendingDiagnostic& pending);

}  // namespace quelt
