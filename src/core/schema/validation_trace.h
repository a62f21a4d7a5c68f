// The trace of a validation walk: which class fields, named definitions and
// long forms it met, in visiting order. Lint reads it; validation itself
// keeps one only when asked. Class, field and type names view the bundle's
// own names, so a trace is read while its bundle lives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quelt {

// A class field whose value was validated.
struct TraceFieldVisit {
  std::uint32_t descriptor = 0;  // the field's definition in the bundle
  std::string_view class_name;
  std::string_view field;
  friend bool operator==(const TraceFieldVisit&, const TraceFieldVisit&) = default;
};
// A plain named definition entered.
struct TraceDefinitionEntry {
  std::string_view name;
  std::uint32_t named_type = 0;  // its position in the bundle's named types
  friend bool operator==(const TraceDefinitionEntry&, const TraceDefinitionEntry&) = default;
};
// A long form that only restates its shorthand.
struct TraceLongForm {
  std::string field;
  std::uint64_t shorthand = 0;  // the node of the shorthand
  friend bool operator==(const TraceLongForm&, const TraceLongForm&) = default;
};

using TraceEvent = std::variant<TraceFieldVisit, TraceDefinitionEntry, TraceLongForm>;

// Whether a trace records the path of each entry. A reader that needs only
// the nodes leaves them out, and the walk copies no path text.
enum class TracePaths : std::uint8_t { Kept, Left };

// Which entered named definitions a trace records: all of them, or only
// those of an expression type, for a reader that looks only for values
// typed by an expression.
enum class TraceDefinitions : std::uint8_t { All, Expressions };

struct TraceEntry {
  TraceEvent event;
  // The path and node of the value being validated when the entry was made;
  // the path is empty when the trace leaves paths out.
  std::string path;
  std::uint64_t node = 0;
  friend bool operator==(const TraceEntry&, const TraceEntry&) = default;
};

}  // namespace quelt
