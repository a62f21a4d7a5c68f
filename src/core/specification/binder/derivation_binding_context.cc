/*
 * Answers the small questions a binder asks of its context: which columns a bound source offers,
 * how a dotted name splits, whether a Lookup finding is already listed, and which findings concern
 * reads the scope refused. The helpers hand out views or references into the context and its
 * findings rather than copies, so their results last only as long as those objects stay unchanged.
 * State is kept between calls only in the lookup index, which is rebuilt from the findings list
 * when it no longer fits it.
 */
#include "core/specification/binder/derivation_binding_context.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include "core/column_table/metadata_coordinate.h"
#include "core/diagnostic/diagnostic_key.h"
#include "core/internal_error.h"
#include "core/specification/finding_cause.h"

namespace quelt::binder {

// Ticks off one flag per coordinate, so column order, repeated names and additional columns make
// no difference, while a single missing coordinate gives false. The coordinate's enum value is the
// array index and must stay below kMetadataCoordinateCount.
bool odm_long_table_input(const InputEntry& input) {
  std::array<bool, kMetadataCoordinateCount> held{};
  for (const ColumnEntry& column : input.columns) {
    if (const std::optional<MetadataCoordinate> coordinate = coordinate_of_name(column.name)) {
      held[static_cast<std::size_t>(*coordinate)] = true;
    }
  }
  return std::all_of(held.begin(), held.end(), [](bool found) { return found; });
}

struct LookupFindingIndex::State {
  // The list indexed so far, by its first element and length: a list that
  // moved or shrank is indexed again from its start.
  const FindingCause* list = nullptr;
  std::size_t indexed = 0;
  std::unordered_set<std::string> keys;
};

LookupFindingIndex::LookupFindingIndex() : state_(std::make_unique<State>()) {}
// A copy gets its own State, whose `list` still points at the original's findings; asked about a
// list at another address, it indexes that one afresh.
LookupFindingIndex::LookupFindingIndex(const LookupFindingIndex& other)
    : state_(other.state_ ? std::make_unique<State>(*other.state_) : std::make_unique<State>()) {}
// Moving leaves the source with a null state_, which is why copying and `contains` both allow for
// null.
LookupFindingIndex::LookupFindingIndex(LookupFindingIndex&& other) noexcept
    : state_(std::move(other.state_)) {}
LookupFindingIndex& LookupFindingIndex::operator=(const LookupFindingIndex& other) {
  if (this != &other) {
    state_ = other.state_ ? std::make_unique<State>(*other.state_) : std::make_unique<State>();
  }
  return *this;
}
LookupFindingIndex& LookupFindingIndex::operator=(LookupFindingIndex&& other) noexcept {
  state_ = std::move(other.state_);
  return *this;
}
// Defined here because unique_ptr can destroy a State only where that type is complete.
LookupFindingIndex::~LookupFindingIndex() = default;

bool LookupFindingIndex::contains(std::span<const FindingCause> findings,
                                  const Diagnostic& diagnostic) {
  if (state_ == nullptr) state_ = std::make_unique<State>();
  State& state = *state_;
  if (state.list != findings.data() || findings.size() < state.indexed) {
    state.list = findings.data();
    state.indexed = 0;
    state.keys.clear();
  }
  // Only the tail is hashed: with 3 findings indexed and 5 in the list, positions 3 and 4 are
  // read, whereas a list of 2 starts again from 0. An indexed finding later replaced in place is
  // not read again.
  for (; state.indexed < findings.size(); ++state.indexed) {
    if (const auto* lookup = std::get_if<finding_cause::Lookup>(&findings[state.indexed])) {
      state.keys.insert(diagnostic_identity_key(lookup->finding.diagnostic));
    }
  }
  // The queried diagnostic is not inserted; its key enters once the caller has appended the
  // finding and asks again.
  return state.keys.contains(diagnostic_identity_key(diagnostic));
}

UnadmittedReadFindings::~UnadmittedReadFindings() = default;

// Withheld wrappers are unwrapped recursively down to the innermost cause, and a wrapper without a
// cause yields none. The returned views point at the finding's texts, so they must be used before
// it is moved or changed.
std::optional<UnadmittedRead> unadmitted_read(const FindingCause& finding) {
  if (const auto* withheld = std::get_if<finding_cause::Withheld>(&finding)) {
    if (withheld->cause == nullptr) return std::nullopt;
    return unadmitted_read(*withheld->cause);
  }
  if (const auto* qualified = std::get_if<finding_cause::QualifiedReference>(&finding)) {
    return UnadmittedRead{qualified->path, qualified->name};
  }
  if (const auto* unknown = std::get_if<finding_cause::UnknownReference>(&finding)) {
    return UnadmittedRead{unknown->path, unknown->name};
  }
  if (const auto* output = std::get_if<finding_cause::OutputReference>(&finding)) {
    return UnadmittedRead{output->path, output->name};
  }
  if (const auto* numeric = std::get_if<finding_cause::QualifiedNumericReference>(&finding)) {
    return UnadmittedRead{numeric->path, numeric->identifier};
  }
  if (const auto* call = std::get_if<finding_cause::ProjectFunction>(&finding)) {
    if (const auto* unknown =
            std::get_if<function_finding_cause::UnknownReference>(&call->finding.cause)) {
      return UnadmittedRead{call->finding.path, unknown->name};
    }
  }
  return std::nullopt;
}

// Findings before `mark` stay untouched, and each replacement takes the same position, so the list
// keeps its length and order.
void record_unadmitted_reads(const DerivationBindingContext& context,
                             std::vector<FindingCause>& findings, std::size_t mark) {
  if (context.unadmitted_reads == nullptr) return;
  for (std::size_t index = mark; index < findings.size(); ++index) {
    const std::optional<UnadmittedRead> read = unadmitted_read(findings[index]);
    if (!read) continue;
    // The finding is handed over whole: the texts it names are copied first.
    const std::string path(read->path);
    const std::string name(read->name);
    FindingCause recorded = std::move(findings[index]);
    findings[index] =
        context.unadmitted_reads->finding_for(std::move(recorded), UnadmittedRead{path, name});
  }
}

std::optional<std::string> DerivationBindingContext::row_name() const {
  if (mode != ReaderMode::TemplateReader) return std::nullopt;
  return row_id;
}

const AstTree& DerivationBindingContext::ast() const {
  QUELT_CHECK(tree != nullptr, "a binding context holds its specification tree");
  return *tree;
}

const TypingScope& DerivationBindingContext::typing_scope() const {
  QUELT_CHECK(typing != nullptr, "a binding context holds its typing scope");
  return *typing;
}

BinderServices& DerivationBindingContext::names() const {
  QUELT_CHECK(services != nullptr, "a binding context holds its name tables");
  return *services;
}

// For "A.B.C" this gives "A"; for ".B" it gives an empty view, which differs from the none
// returned for "B".
std::optional<std::string_view> first_segment(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(0, dot);
}

// Without a dot, find returns npos and substr then takes the whole name.
std::string_view leading_segment(std::string_view name) { return name.substr(0, name.find('.')); }

// Positions in the result match the source's full column list, since `projection` and `readable`
// are not applied here. The names are views into `entry` or `inputs`, which must outlive the list.
SourceColumnList source_column_names(const BoundSource& entry, std::span<const InputEntry> inputs) {
  SourceColumnList list;
  if (entry.base == SourceBase::Failed) return list;
  // Presence decides, not content: an override that is present but empty yields no names and still
  // hides the extension and base columns.
  if (entry.override_columns) {
    for (const std::string& name : *entry.override_columns) list.names.push_back(name);
    return list;
  }
  if (entry.extension) {
    for (const std::string& name : entry.extension->columns) list.names.push_back(name);
    return list;
  }
  const std::vector<ColumnEntry>* columns = nullptr;
  switch (entry.base) {
    case SourceBase::Input:
      if (entry.input_index < inputs.size()) columns = &inputs[entry.input_index].columns;
      break;
    case SourceBase::Named:
    case SourceBase::Selected:
    case SourceBase::Record:
      columns = &entry.columns;
      break;
    case SourceBase::Failed:
      break;
  }
  if (columns != nullptr) {
    for (const ColumnEntry& column : *columns) list.names.push_back(column.name);
  }
  return list;
}

}  // namespace quelt::binder
