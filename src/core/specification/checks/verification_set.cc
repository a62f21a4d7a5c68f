/*
 * Builds verification sets and the refusals that can end them. Every addition passes through
 * insert_record_at, which keeps records and paths parallel, at a place chosen from end_of_records,
 * which keeps a refused record last. Declarations must be added before the refusal, while derived
 * records may be added before or after it. The id and column checks leave the set alone and return
 * their refusal in the form append_refusal takes.
 */
#include "core/specification/checks/verification_set.h"

#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/path_render.h"
#include "core/expression/bound_expression.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/portable_regex/portable_regex.h"

namespace quelt {

// A default-constructed kind holds the first alternative, NotMissing, until another is assigned.
// The noexcept moves let a vector of records move its elements when it grows instead of copying
// them.
VerificationKind::VerificationKind() = default;
VerificationKind::VerificationKind(const VerificationKind&) = default;
VerificationKind::VerificationKind(VerificationKind&&) noexcept = default;
VerificationKind& VerificationKind::operator=(const VerificationKind&) = default;
VerificationKind& VerificationKind::operator=(VerificationKind&&) noexcept = default;
VerificationKind::~VerificationKind() = default;

bool VerificationKind::is_trailing() const noexcept {
  return std::holds_alternative<verification_kind::FixedListMembership>(*this) ||
         std::holds_alternative<verification_kind::ConditionalMembership>(*this) ||
         std::holds_alternative<verification_kind::InventoryVocabulary>(*this);
}

bool VerificationKind::is_refused() const noexcept {
  return std::holds_alternative<verification_kind::Refused>(*this);
}

std::string_view VerificationKind::name() const noexcept {
  // Indexed by the variant's index, so the names must stand in the order of its alternatives:
  // PlainRowCount at index 8 is "row_count", RowCount at 9 "row_count_general". The assertion
  // below compares only the counts, so a reordering must be made in both lists.
  constexpr std::string_view kNames[] = {
      "not_missing", "allowed_values", "range",     "max_length",  "matches",
      "unique",      "all_or_none",    "assert",    "row_count",   "row_count_general",
      "mandatory",   "fixed_list",     "codelists", "value_level", "value_level_entry",
      "inventory_vocabulary", "max_length_text", "value_level_max_length", "iso8601_text",
      "refused",
  };
  static_assert(std::size(kNames) == std::variant_size_v<VerificationKind::variant>);
  return kNames[index()];
}

// Looks at the last record alone, which is enough because the functions that add records keep a
// refusal there. The pointer goes into `records` and must not be kept across an insertion.
const VerificationRefusal* VerificationSet::refusal() const noexcept {
  if (records.empty()) return nullptr;
  const auto* refused = std::get_if<verification_kind::Refused>(&records.back().kind);
  return refused != nullptr ? &refused->refusal : nullptr;
}

VerificationFindingItem verification_finding_item(const VerificationRefusal& refusal) {
  if (const auto* diagnostic = std::get_if<Diagnostic>(&refusal)) return diagnostic;
  const auto& failure = std::get<DeclarationFailure>(refusal);
  return CompiledVerificationFinding{static_cast<std::uint16_t>(failure.kind), failure.path,
                                     failure.reason};
}

// The item borrows from the refusal only within this expression, while the caller still holds it.
Diagnostic verification_refusal_diagnostic(const VerificationRefusal& refusal) {
  return finding_diagnostic(verification_finding_item(refusal));
}

namespace {

// Where a record added after the declarations goes: before the refused
// declaration that ends the set, so that it stays last, or at the end.
std::size_t end_of_records(const VerificationSet& set) {
  // One offset serves both lists in insert_record_at, so they must have equal lengths before
  // anything is inserted.
  QUELT_CHECK_EQ(set.records.size(), set.paths.size(), "verification paths run parallel");
  // Three records of which the last is refused give 2, so the new one lands before it; without a
  // refusal they give 3.
  return set.refusal() != nullptr ? set.records.size() - 1 : set.records.size();
}

void insert_record_at(VerificationSet& set, std::size_t at, VerificationRecord record,
                      std::optional<std::string> path) {
  set.records.insert(set.records.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
  set.paths.insert(set.paths.begin() + static_cast<std::ptrdiff_t>(at), std::move(path));
}

}  // namespace

void append_verification(VerificationSet& set, VerificationRecord record) {
  insert_record_at(set, end_of_records(set), std::move(record), std::nullopt);
}

void insert_verification(VerificationSet& set, VerificationRecord record) {
  const std::size_t end = end_of_records(set);
  // With unique, fixed_list and refused in the set, `end` is 2 and the scan stops at 1, before the
  // trailing fixed_list. append_verification would use 2, behind it.
  std::size_t at = 0;
  while (at < end && !set.records[at].kind.is_trailing()) ++at;
  insert_record_at(set, at, std::move(record), std::nullopt);
}

void append_declared_verification(VerificationSet& set, VerificationRecord record) {
  QUELT_CHECK(set.refusal() == nullptr, "a refused declaration ends its verification set");
  // Copied before the record is moved, since both are arguments of the same call.
  std::optional<std::string> path = record.path;
  insert_record_at(set, end_of_records(set), std::move(record), std::move(path));
}

// The check ensures that end_of_records gives the true end, so the refusal becomes the last
// record. The record's own path and id stay empty.
void append_refusal(VerificationSet& set, VerificationRefusal refusal) {
  QUELT_CHECK(set.refusal() == nullptr, "a verification set holds one refused declaration");
  VerificationRecord record;
  record.kind = verification_kind::Refused{std::move(refusal)};
  insert_record_at(set, end_of_records(set), std::move(record), std::nullopt);
}

DiagnosticKind declaration_required_kind() { return DiagnosticKind::VerificationDeclarationRequired; }

VerificationRefusal verification_declaration_failure(std::string_view path, DiagnosticKind kind,
                                                     std::string_view reason) {
  return DeclarationFailure{std::string(path), std::string(reason), kind};
}

VerificationRefusal declaration_required_failure(std::string path, std::string_view reason) {
  return DeclarationFailure{std::move(path), std::string(reason),
                            DiagnosticKind::VerificationDeclarationRequired};
}

VerificationRefusal boxed_diagnostic_failure(Diagnostic diagnostic) {
  return VerificationRefusal{std::move(diagnostic)};
}

std::string quoted_text(std::string_view text) {
  std::string out;
  render_quoted_text(out, text);
  return out;
}

// An id is recorded only after it passes both tests, so a refused one never enters `seen`. If "a"
// is declared at p1 and again at p2, the refusal stands at p2 and its reason names p1 as the
// earlier place.
std::expected<std::optional<std::string>, VerificationRefusal> check_verification_ids(
    const std::optional<std::string>& id, std::string_view path, SeenVerificationIds& seen) {
  if (!id) return std::optional<std::string>{};
  if (id->empty()) {
    return std::unexpected(verification_declaration_failure(
        path, DiagnosticKind::VerificationIdentifierType, "a verification id is text"));
  }
  if (const auto earlier = seen.find(*id); earlier != seen.end()) {
    Diagnostic repeated =
        new_diagnostic_at_path(DiagnosticKind::VerificationIdentifierRepeated, path);
    repeated.with("reason", json_string_value("verification id " + quoted_text(*id) + " repeats " +
                                              earlier->second));
    repeated.with("identifier", json_string_value(*id));
    return std::unexpected(boxed_diagnostic_failure(std::move(repeated)));
  }
  // The path is copied because the view may not outlive the call, while a later repeat still needs
  // the text.
  seen.emplace(*id, std::string(path));
  return id;
}

std::expected<std::uint32_t, VerificationRefusal> resolve_verification_column(
    std::string_view name, std::span<const std::string> columns, std::string_view owner_path,
    std::string_view field) {
  // The first of two equal names wins, and an empty column list refuses every name.
  for (std::size_t position = 0; position < columns.size(); ++position) {
    if (columns[position] == name) return static_cast<std::uint32_t>(position);
  }
  std::string path(owner_path);
  path += '.';
  path += field;
  Diagnostic unknown =
      new_diagnostic_at_path(DiagnosticKind::VerificationDeclaredColumnUnknown, path);
  unknown.with("reason", json_string_value("unknown column " + quoted_text(name)));
  // The reason quotes the name for reading, while the identifier carries it unquoted.
  unknown.with("identifier", json_string_value(name));
  return std::unexpected(boxed_diagnostic_failure(std::move(unknown)));
}

}  // namespace quelt
