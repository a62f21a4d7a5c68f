// The records a resolved dataset plan names in its errors: the ids of row
// templates, columns, bindings and checks, the steps of a plan (RowStage),
// and the resolution error with the step it names. Each has a text form (see
// record_text.h).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace quelt {

// How far a plan step reaches into handlers, in rising order: not at all,
// through the unconvertible-value handlers of its bindings, or through calls
// of project functions in the host, which a run makes one row at a time.
enum class HandlerLevel : std::uint8_t { None = 0, Handlers = 1, HostCalls = 2 };

// How one order term sorts: its direction and where missing values go.
struct SortOrder {
  bool descending = false;
  bool missing_first = false;
  friend bool operator==(const SortOrder&, const SortOrder&) = default;
};

// Where a named relation's records come from: a declared input, the primary
// input, the dataset's own rows, or a pair of relations.
enum class RelationSourceKind : std::uint8_t { Input, PrimaryInput, SelfRows, Pair };

struct TemplateId {
  std::uint32_t value = 0;
  friend auto operator<=>(const TemplateId&, const TemplateId&) = default;
};
struct ColumnId {
  std::uint32_t value = 0;
  friend auto operator<=>(const ColumnId&, const ColumnId&) = default;
};
struct BindingId {
  std::uint32_t value = 0;
  friend auto operator<=>(const BindingId&, const BindingId&) = default;
};
struct CheckId {
  std::uint32_t value = 0;
  friend auto operator<=>(const CheckId&, const CheckId&) = default;
};

// One step of a resolved plan; the alternative index is the step's value.
namespace row_stage {
struct Admit {
  friend bool operator==(const Admit&, const Admit&) = default;
};
struct VerifyIntermediates {
  bool self_rows = false;
  friend bool operator==(const VerifyIntermediates&, const VerifyIntermediates&) = default;
};
struct KeyGrain {
  friend bool operator==(const KeyGrain&, const KeyGrain&) = default;
};
struct Driver {
  TemplateId row_template;
  friend bool operator==(const Driver&, const Driver&) = default;
};
struct Row {
  BindingId binding;
  friend bool operator==(const Row&, const Row&) = default;
};
struct Filter {
  TemplateId row_template;
  friend bool operator==(const Filter&, const Filter&) = default;
};
struct Window {
  BindingId binding;
  friend bool operator==(const Window&, const Window&) = default;
};
struct PostwindowFilter {
  TemplateId row_template;
  friend bool operator==(const PostwindowFilter&, const PostwindowFilter&) = default;
};
struct PublishSelf {
  TemplateId row_template;
  friend bool operator==(const PublishSelf&, const PublishSelf&) = default;
};
struct Column {
  ColumnId column;
  friend bool operator==(const Column&, const Column&) = default;
};
struct Checks {
  CheckId check;
  friend bool operator==(const Checks&, const Checks&) = default;
};
struct UnobservedFilterTypes {
  friend bool operator==(const UnobservedFilterTypes&, const UnobservedFilterTypes&) = default;
};
struct OutputKeys {
  friend bool operator==(const OutputKeys&, const OutputKeys&) = default;
};
struct Order {
  friend bool operator==(const Order&, const Order&) = default;
};
}  // namespace row_stage

// The comparison is defined out of line, so that a translation unit that
// compares steps does not instantiate it over every alternative. The steps
// are trivially copyable, so the copies stay implicit (and trivial).
struct RowStage
    : std::variant<row_stage::Admit, row_stage::VerifyIntermediates, row_stage::KeyGrain,
                   row_stage::Driver, row_stage::Row, row_stage::Filter, row_stage::Window,
                   row_stage::PostwindowFilter, row_stage::PublishSelf, row_stage::Column,
                   row_stage::Checks, row_stage::UnobservedFilterTypes, row_stage::OutputKeys,
                   row_stage::Order> {
  using variant::variant;
  using variant::operator=;
  friend bool operator==(const RowStage&, const RowStage&);
};

// Each refusal carries the spec path of the declaration it refuses
// ("intermediates.U.key.LBTESTCD"), empty until the innermost declaration
// that knows its path places it, so that the place (and with it the line and
// column in the documents) follows the refusal wherever it is shown.
namespace resolution_error {
struct Capacity {
  std::string spec_path = {};
  friend bool operator==(const Capacity&, const Capacity&) = default;
};
struct Unsupported {
  std::string text;
  std::string spec_path = {};
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
struct Topology {
  std::uint64_t region = 0;
  std::uint64_t position = 0;
  RowStage step;
  std::string read;  // what the step reads
  std::string spec_path = {};
  friend bool operator==(const Topology&, const Topology&) = default;
};
}  // namespace resolution_error

using ResolutionError = std::variant<resolution_error::Capacity, resolution_error::Unsupported,
                                     resolution_error::Topology>;

// 'TemplateId(3)', 'ColumnId(12)' …
std::string record_text(TemplateId id);
std::string record_text(ColumnId id);
std::string record_text(BindingId id);
std::string record_text(CheckId id);
// 'Admit', 'VerifyIntermediates { self_rows: true }', 'Driver(TemplateId(3))' …
std::string record_text(const RowStage& stage);
// 'Capacity', 'Unsupported("…")', 'Topology { region: 0, position: 2, step: …, read: "AGE" }';
// a placed refusal ends with its place: 'Capacity (at columns.X)',
// 'Unsupported("… (at columns.X)")', 'Topology { … } (at columns.X)'.
std::string record_text(const ResolutionError& error);

}  // namespace quelt

// The number of alternatives, as for the variant itself.
template <>
struct std::variant_size<quelt::RowStage> : std::variant_size<quelt::RowStage::variant> {};
