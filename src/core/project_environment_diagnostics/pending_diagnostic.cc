/*
 * Fills fixed-capacity pending records and turns them into owned diagnostics. The push and put
 * functions store views and pointers and refuse when the record is full; finish_pending_diagnostic
 * then renders the path and converts the context to JSON. Until that last step the texts and cells
 * named by a record have to stay alive and unchanged.
 */
#include "core/project_environment_diagnostics/pending_diagnostic.h"

#include <charconv>

#include "core/conversion/value_json.h"
#include "core/diagnostic/diagnostic.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/result.h"

namespace quelt {
namespace {

// Writes keys exactly as they are and adds no separator, so a key that needs a dot has to carry
// it. The segments params, 2 and .name give params[2].name. An empty slot writes nothing.
void render_segment(const PathSegment& segment, std::string& out) {
  if (const auto* key = std::get_if<std::string_view>(&segment)) {
    out += *key;
  } else if (const auto* position = std::get_if<std::uint64_t>(&segment)) {
    // The largest 64-bit position has 20 digits, so to_chars can't run out of room and its error
    // code needs no check.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, *position).ptr;
    out += '[';
    out.append(digits, end);
    out += ']';
  }
}

// The shared way in for the put functions. It refuses a ninth entry and also a key already
// present, both as Capacity, and leaves the record unchanged in either case.
PendingResult put_pending_entry(PendingDiagnostic& pending, std::string_view key,
                                PendingContextValue value) {
  if (pending.context_count >= kPendingContextCapacity) {
    return std::unexpected(ProjectionFailure::Capacity);
  }
  for (std::size_t entry_idx = 0; entry_idx < pending.context_count; ++entry_idx) {
    if (pending.context[entry_idx].key == key) return std::unexpected(ProjectionFailure::Capacity);
  }
  pending.context[pending.context_count++] = PendingContextEntry{key, std::move(value)};
  return {};
}

JsonValue pending_value_to_json(const PendingContextValue& value) {
  if (const auto* path = std::get_if<pending_value::Path>(&value)) {
    std::string text;
    for (std::size_t segment_idx = 0; segment_idx < path->path.count; ++segment_idx) {
      render_segment(path->path.segments[segment_idx], text);
    }
    return JsonValue::string(std::move(text));
  }
  if (const auto* text = std::get_if<pending_value::Text>(&value)) {
    return JsonValue::string(std::string(text->text));
  }
  if (const auto* cell = std::get_if<pending_value::Value>(&value)) {
    // A text cell becomes a plain JSON string here; cells of other types go through value_to_json.
    // The cell pointer is dereferenced unchecked, which holds for entries made by
    // put_pending_value because it takes a reference.
    if (const auto* str = std::get_if<std::string>(cell->cell)) return JsonValue::string(*str);
    return value_to_json(*cell->cell);
  }
  if (const auto* number = std::get_if<pending_value::Number>(&value)) {
    auto parsed = Number::parse(number->text);
    // The text must already be a valid JSON number. One that does not parse is treated as an
    // internal error, not as a refusal the caller can handle.
    if (!parsed) internal_error("canonical integer");
    return JsonValue::number(std::move(*parsed));
  }
  return JsonValue::null();
}

}  // namespace

PendingResult push_path_segment(PendingPath& path, PathSegment segment) {
  if (path.count >= kPendingPathCapacity) return std::unexpected(ProjectionFailure::Capacity);
  path.segments[path.count++] = segment;
  return {};
}

PendingResult put_pending_text(PendingDiagnostic& pending, std::string_view key,
                               std::string_view text) {
  return put_pending_entry(pending, key, pending_value::Text{text});
}

// Stores the address of the cell, so a temporary must not be passed: the pointer would dangle by
// the time the context is converted.
PendingResult put_pending_value(PendingDiagnostic& pending, std::string_view key,
                                const OwnedCell& value) {
  return put_pending_entry(pending, key, pending_value::Value{&value});
}

PendingResult put_pending_number(PendingDiagnostic& pending, std::string_view key,
                                 std::string_view number) {
  return put_pending_entry(pending, key, pending_value::Number{number});
}

PendingResult put_pending_path(PendingDiagnostic& pending, std::string_view key,
                               const PendingShortPath& path) {
  // A count beyond the two slots is refused here, because the conversion to JSON later trusts
  // count as its loop bound.
  if (path.count > path.segments.size()) return std::unexpected(ProjectionFailure::Capacity);
  return put_pending_entry(pending, key, pending_value::Path{path});
}

// Needs three free context slots and none of its three keys in use. If a later put refuses, the
// earlier entries stay in the record, so the caller should drop it.
PendingResult add_member_context(PendingDiagnostic& pending, std::string_view source,
                                 std::string_view entry, const PendingShortPath& environment_path) {
  QUELT_RETURN_IF_ERROR(put_pending_text(pending, "source", source));
  QUELT_RETURN_IF_ERROR(put_pending_text(pending, "entry", entry));
  return put_pending_path(pending, "environment_path", environment_path);
}

// Copies without a capacity check, since the result can't hold more segments than the source path.
// A first at or past the count gives an empty path.
PendingPath trailing_path_segments(const PendingPath& path, std::size_t first) {
  PendingPath trailing;
  for (std::size_t segment_idx = first; segment_idx < path.count; ++segment_idx) {
    if (std::holds_alternative<std::monostate>(path.segments[segment_idx])) continue;
    trailing.segments[trailing.count++] = path.segments[segment_idx];
  }
  return trailing;
}

std::string render_pending_path(const PendingPath& path) {
  std::string text;
  for (std::size_t segment_idx = 0; segment_idx < path.count; ++segment_idx) {
    render_segment(path.segments[segment_idx], text);
  }
  return text;
}

// Entries are inserted in the order they were put, and the borrowed keys and texts are copied into
// strings on the way.
JsonObject pending_context_to_json(const PendingDiagnostic& pending) {
  JsonObject context;
  for (std::size_t entry_idx = 0; entry_idx < pending.context_count; ++entry_idx) {
    const PendingContextEntry& entry = pending.context[entry_idx];
    insert_json_object_entry(context, std::string(entry.key), pending_value_to_json(entry.value));
  }
  return context;
}

Diagnostic finish_pending_diagnostic(const PendingDiagnostic& pending) {
  Diagnostic diagnostic;
  diagnostic.code = pending.kind;
  diagnostic.spec_paths.push_back(render_pending_path(pending.path));
  diagnostic.context = pending_context_to_json(pending);
  return diagnostic;
}

}  // namespace quelt
