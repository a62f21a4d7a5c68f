/*
 * Builds, copies, compares and prints binding findings. FindingCause is a variant in which the
 * Withheld alternative holds another FindingCause through an owning pointer, so copying, comparing
 * and printing recurse through each other until they reach a finding that is not Withheld. The
 * members are defined here, where both types are complete. Printing visits the variant once per
 * level and hands nested diagnostics, findings and errors to their own text functions.
 */
#include "core/specification/finding_cause.h"

#include <type_traits>
#include <utility>

#include "core/diagnostic/record_text.h"

namespace quelt {

namespace finding_cause {

// Takes the finding by value and moves it to the heap, so a caller that passes a temporary or
// moves its argument pays for no deep copy.
Withheld::Withheld(FindingCause inner) : cause(std::make_unique<FindingCause>(std::move(inner))) {}
// Copying the pointed-to finding runs FindingCause's copy constructor, which comes back here for a
// nested Withheld, so every level gets its own allocation.
Withheld::Withheld(const Withheld& other)
    : cause(std::make_unique<FindingCause>(*other.cause)) {}
// Moving hands over the pointer and leaves the source with a null cause. Being noexcept, it lets a
// growing std::vector of findings move its elements rather than deep-copy them.
Withheld::Withheld(Withheld&&) noexcept = default;
Withheld& Withheld::operator=(const Withheld& other) {
  // The new copy is complete before the old finding is released, so the old one survives if
  // copying throws, and `other` may even lie inside the finding being replaced. The self check
  // only saves a needless deep copy.
  if (this != &other) cause = std::make_unique<FindingCause>(*other.cause);
  return *this;
}
Withheld& Withheld::operator=(Withheld&&) noexcept = default;
// Destroying the unique_ptr needs the complete FindingCause, which is only forward-declared where
// the header defines Withheld. Defaulting the destructor in the class would break units that see
// just that much.
Withheld::~Withheld() = default;
bool operator==(const Withheld& a, const Withheld& b) {
  // A moved-from Withheld has no cause. Such an object equals only another one without a cause;
  // testing this first keeps the dereference below from touching null.
  if (a.cause == nullptr || b.cause == nullptr) return a.cause == b.cause;
  // Compares the findings, not the addresses, so two separately allocated copies of one finding
  // are equal.
  return *a.cause == *b.cause;
}

}  // namespace finding_cause

// A default FindingCause is not an empty state: std::variant constructs its first alternative, so
// it holds an Odm with a default Diagnostic.
FindingCause::FindingCause() = default;
FindingCause::FindingCause(const FindingCause&) = default;
FindingCause::FindingCause(FindingCause&&) noexcept = default;
FindingCause& FindingCause::operator=(const FindingCause&) = default;
FindingCause& FindingCause::operator=(FindingCause&&) noexcept = default;
FindingCause::~FindingCause() = default;
// Each converting constructor names its alternative with in_place_type, so the choice never goes
// through the variant's overload resolution across all alternatives. A new alternative needs a
// constructor here and in the header, besides its place in the variant's list, whose order fixes
// the index values.
FindingCause::FindingCause(finding_cause::Odm cause)
    : variant(std::in_place_type<finding_cause::Odm>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::AggregateDiagnostic cause)
    : variant(std::in_place_type<finding_cause::AggregateDiagnostic>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::Scalar cause)
    : variant(std::in_place_type<finding_cause::Scalar>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::Predicate cause)
    : variant(std::in_place_type<finding_cause::Predicate>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::ProjectFunction cause)
    : variant(std::in_place_type<finding_cause::ProjectFunction>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::Source cause)
    : variant(std::in_place_type<finding_cause::Source>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::Window cause)
    : variant(std::in_place_type<finding_cause::Window>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::Lookup cause)
    : variant(std::in_place_type<finding_cause::Lookup>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::RowFilterPhase cause)
    : variant(std::in_place_type<finding_cause::RowFilterPhase>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::QualifiedReference cause)
    : variant(std::in_place_type<finding_cause::QualifiedReference>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::Aggregate cause)
    : variant(std::in_place_type<finding_cause::Aggregate>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::AggregateScope cause)
    : variant(std::in_place_type<finding_cause::AggregateScope>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::AggregateGroupScope cause)
    : variant(std::in_place_type<finding_cause::AggregateGroupScope>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::QualifiedNumericReference cause)
    : variant(std::in_place_type<finding_cause::QualifiedNumericReference>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::Numeric cause)
    : variant(std::in_place_type<finding_cause::Numeric>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::UnknownReference cause)
    : variant(std::in_place_type<finding_cause::UnknownReference>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::OutputReference cause)
    : variant(std::in_place_type<finding_cause::OutputReference>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::Dependencies cause)
    : variant(std::in_place_type<finding_cause::Dependencies>, std::move(cause)) {}
FindingCause::FindingCause(finding_cause::Withheld cause)
    : variant(std::in_place_type<finding_cause::Withheld>, std::move(cause)) {}
bool operator==(const FindingCause& a, const FindingCause& b) {
  // The casts select std::variant's own comparison; without them this operator would match again
  // and call itself forever. The variant compares the active index first, so a Scalar and a
  // Predicate with equal diagnostics still differ.
  return static_cast<const FindingCause::variant&>(a) == static_cast<const FindingCause::variant&>(b);
}

FindingCause withheld_finding(FindingCause inner) {
  // `inner` has type FindingCause even when it holds a Withheld, so the wrapping constructor is
  // chosen over the copy or move constructor and one level is always added. The result then
  // converts to FindingCause on return.
  return finding_cause::Withheld(std::move(inner));
}

namespace {

// Quotes the text before it is wrapped as an optional, so the quotes belong to the value and an
// absent value stays unquoted. The explicit optional type gives both arms of the conditional a
// common type.
std::string optional_quoted_record(const std::optional<std::string>& text) {
  return optional_record_text(text ? std::optional<std::string>(quoted_record_text(*text))
                                   : std::nullopt);
}

}  // namespace

std::string record_text(const FindingCause& cause) {
  using namespace finding_cause;
  // The branches are `if constexpr`, so each is compiled only for the alternative that has the
  // members it reads. The declared std::string return type keeps all of them in agreement.
  return std::visit(
      [](const auto& c) -> std::string {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Odm>) {
          // The alternatives that carry a finished diagnostic print alike except for the outer
          // name, which is thus the only sign of the binding context: the same diagnostic gives
          // Odm(…) here and Predicate(…) below.
          return unnamed_record_text("Odm", {diagnostic_record_text(c.diagnostic)});
        } else if constexpr (std::is_same_v<C, AggregateDiagnostic>) {
          return unnamed_record_text("AggregateDiagnostic",
                                     {diagnostic_record_text(c.diagnostic)});
        } else if constexpr (std::is_same_v<C, Scalar>) {
          return unnamed_record_text("Scalar", {diagnostic_record_text(c.diagnostic)});
        } else if constexpr (std::is_same_v<C, Predicate>) {
          return unnamed_record_text("Predicate", {diagnostic_record_text(c.diagnostic)});
        } else if constexpr (std::is_same_v<C, ProjectFunction>) {
          return unnamed_record_text("ProjectFunction", {record_text(c.finding)});
        } else if constexpr (std::is_same_v<C, Source>) {
          return unnamed_record_text("Source", {record_text(c.finding)});
        } else if constexpr (std::is_same_v<C, Window>) {
          return unnamed_record_text("Window", {record_text(c.finding)});
        } else if constexpr (std::is_same_v<C, Lookup>) {
          return unnamed_record_text("Lookup", {record_text(c.finding)});
        } else if constexpr (std::is_same_v<C, RowFilterPhase>) {
          return named_record_text("RowFilterPhase",
                                   {{"path", quoted_record_text(c.path)},
                                    {"identifier", quoted_record_text(c.identifier)},
                                    {"row", quoted_record_text(c.row)},
                                    {"grouped", bool_record_text(c.grouped)},
                                    {"qualified", bool_record_text(c.qualified)}});
        } else if constexpr (std::is_same_v<C, QualifiedReference>) {
          return named_record_text("QualifiedReference",
                                   {{"path", quoted_record_text(c.path)},
                                    {"name", quoted_record_text(c.name)},
                                    {"row", optional_quoted_record(c.row)},
                                    {"finding", record_text(c.finding)}});
        } else if constexpr (std::is_same_v<C, Aggregate>) {
          // `place` is left out of the text here and for Numeric, although equality does compare
          // it. Two findings that differ only in `place` are therefore unequal but print the same.
          return named_record_text("Aggregate", {{"path", quoted_record_text(c.path)},
                                                 {"expression", quoted_record_text(c.expression)},
                                                 {"error", describe_expression_error(c.error)}});
        } else if constexpr (std::is_same_v<C, AggregateScope>) {
          return named_record_text("AggregateScope",
                                   {{"path", quoted_record_text(c.path)},
                                    {"expression", quoted_record_text(c.expression)},
                                    {"relation", optional_quoted_record(c.relation)},
                                    {"driver", quoted_record_text(c.driver)}});
        } else if constexpr (std::is_same_v<C, AggregateGroupScope>) {
          return named_record_text("AggregateGroupScope",
                                   {{"path", quoted_record_text(c.path)},
                                    {"expression", quoted_record_text(c.expression)},
                                    {"relation", quoted_record_text(c.relation)}});
        } else if constexpr (std::is_same_v<C, QualifiedNumericReference>) {
          return named_record_text("QualifiedNumericReference",
                                   {{"path", quoted_record_text(c.path)},
                                    {"expression", quoted_record_text(c.expression)},
                                    {"identifier", quoted_record_text(c.identifier)}});
        } else if constexpr (std::is_same_v<C, Numeric>) {
          return named_record_text("Numeric", {{"path", quoted_record_text(c.path)},
                                               {"expression", quoted_record_text(c.expression)},
                                               {"error", describe_policy_violation(c.error)}});
        } else if constexpr (std::is_same_v<C, UnknownReference>) {
          return named_record_text("UnknownReference", {{"path", quoted_record_text(c.path)},
                                                        {"name", quoted_record_text(c.name)}});
        } else if constexpr (std::is_same_v<C, OutputReference>) {
          return named_record_text("OutputReference",
                                   {{"path", quoted_record_text(c.path)},
                                    {"name", quoted_record_text(c.name)},
                                    {"row", optional_quoted_record(c.row)},
                                    {"finding", record_text(c.finding)}});
        } else if constexpr (std::is_same_v<C, Dependencies>) {
          // The dependency findings are turned into text first and then joined by the unquoted
          // list form, since quoting would make each record look like a string. Columns and paths
          // are printed in full because the findings refer to them by position.
          std::vector<std::string> findings;
          findings.reserve(c.diagnostics.size());
          for (const ColumnDependencyFinding& finding : c.diagnostics) {
            findings.push_back(to_debug_string(finding));
          }
          return named_record_text("Dependencies",
                                   {{"columns", quoted_list_record_text(c.columns)},
                                    {"paths", quoted_list_record_text(c.paths)},
                                    {"diagnostics", list_record_text(findings)}});
        } else {
          // Withheld is handled as the remaining case; the assertion stops a newly added
          // alternative from falling in here unnoticed.
          static_assert(std::is_same_v<C, Withheld>);
          // Recurses into this same function, so each level of withholding adds one pair of
          // parentheses around the text of the innermost finding.
          return unnamed_record_text("Withheld", {record_text(*c.cause)});
        }
      },
      cause);
}

}  // namespace quelt
