#include "core/specification/row_analysis/intermediate_range_reads.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "core/specification/aggregates/bound_aggregate.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/intermediate_reads.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/range_lookup.h"
#include "core/specification/intermediates/reference_checks.h"
#include "core/specification/row_analysis/intermediate_sources.h"
#include "core/specification/row_analysis/specification_names.h"
#include "core/specification/rows/row_section.h"

namespace quelt::rows {
namespace {

// Whether the template of the entry is driven by a pair relation.
bool drives_pair_rows(std::span<const binder::BoundSource> bound_sources, const RangeEntry& entry) {
  return entry.marked && entry.intermediate < bound_sources.size() &&
         bound_sources[entry.intermediate].base == binder::SourceBase::Record;
}

// The finding one range lookup gives, before the reported paths and the
// Lookup findings already in the list are consulted.
std::optional<FindingCause> range_finding(std::span<const binder::BoundSource> bound_sources,
                                          const binder::RangeRead& range, std::string_view value_path,
                                          std::span<const RangeEntry> entries,
                                          const ContextReference& reference) {
  const auto range_reference = [&] {
    return FindingCause(finding_cause::Scalar{
        lookup_range_reference_diagnostic(value_path, reference, range.identifier)});
  };
  switch (range.form) {
    case binder::RangeReadForm::Field:
      return std::nullopt;
    case binder::RangeReadForm::Intermediate: {
      const bool drives_reader = std::ranges::any_of(entries, [&](const RangeEntry& entry) {
        return entry.marked && entry.intermediate == range.value;
      });
      if (drives_reader) {
        return FindingCause(finding_cause::Scalar{
            unsupported_operation_diagnostic("intermediate_driver_range_value", value_path)});
      }
      if (range.value < bound_sources.size()) {
        const binder::BoundSource& source = bound_sources[range.value];
        if (source.lookup && source.lookup->key_required_path) {
          return FindingCause(finding_cause::Lookup{
              LookupFinding{intermediate_class_context(*source.lookup->key_required_path)}});
        }
      }
      return std::nullopt;
    }
    case binder::RangeReadForm::Source: {
      // A pair relation's rows are records of no input: a value read from
      // an input's record is another dataset's for them.
      const bool other_dataset = std::ranges::any_of(entries, [&](const RangeEntry& entry) {
        return entry.value != range.value || drives_pair_rows(bound_sources, entry);
      });
      if (!other_dataset) return std::nullopt;
      return range_reference();
    }
    case binder::RangeReadForm::Other:
      return range_reference();
  }
  return std::nullopt;
}

const Diagnostic& finding_diagnostic(const FindingCause& finding) {
  if (const auto* lookup = std::get_if<finding_cause::Lookup>(&finding)) {
    return lookup->finding.diagnostic;
  }
  return std::get<finding_cause::Scalar>(finding).diagnostic;
}

// Checks one range lookup against the readers' entries and appends at most
// one finding: ApplicationUnsupported when the range value is read through
// an intermediate that drives a reader, IntermediateKeyRequired when it is
// read through an intermediate that may leave its key out only while it
// drives rows, LookupRangeReference when it comes from another dataset than
// a reader's or from nowhere a reader can supply. A value path already in
// `reported` gives nothing; neither does a finding equal to a Lookup
// finding already in the list.
void check_intermediate_range_binding(const RangeReadCheck& check, const binder::RangeRead& range,
                                      std::span<const RangeEntry> entries,
                                      const ContextReference& reference) {
  std::string value_path = range.path + ".value";
  std::optional<FindingCause> finding =
      range_finding(check.bound_sources, range, value_path, entries, reference);
  if (!finding) return;
  // The IntermediateKeyRequired finding names the key's path, but it is the
  // range value that is reported once.
  if (!check.reported.insert(std::move(value_path)).second) return;
  if (check.lookup_index.contains(check.findings, finding_diagnostic(*finding))) return;
  check.findings.push_back(std::move(*finding));
}

}  // namespace

RangeEntry row_range_entry(const BoundRowTemplate& bound) {
  if (const auto* source = std::get_if<driver_part::Source>(&bound.driver)) {
    return RangeEntry{true, source->source, source->input_number};
  }
  if (const auto* input = std::get_if<driver_part::Input>(&bound.driver)) {
    return RangeEntry{false, 0, input->input_number};
  }
  return RangeEntry{};
}

void check_derivation_range_reads(const binder::BoundDerivation& derivation,
                                  std::span<const RangeEntry> entries,
                                  const RangeReadCheck& check) {
  if (check.records == nullptr) return;
  const auto check_binding = [&](binder::ExternalBinding binding,
                                 const ContextReference& reference) {
    const std::optional<binder::RangeRead> range =
        check.records->range_read(binding, check.declared);
    if (!range) return;
    check_intermediate_range_binding(check, *range, entries, reference);
  };
  // Bound derivations may be deep: the walk keeps its own stack, children
  // in stored order.
  std::vector<const binder::BoundDerivation*> pending{&derivation};
  std::vector<const binder::BoundDerivation*> below;
  while (!pending.empty()) {
    const binder::BoundDerivation& node = *pending.back();
    pending.pop_back();
    if (const auto* value = std::get_if<binder::bound::NamedValue>(&node)) {
      if (value->range) check_binding(*value->range, ContextReference{});
    } else if (const auto* aggregate = std::get_if<binder::bound::Aggregate>(&node);
               aggregate != nullptr && aggregate->aggregate != nullptr &&
               aggregate->aggregate->range.has_value() &&
               std::ranges::any_of(entries, [&](const RangeEntry& entry) {
                 return drives_pair_rows(check.bound_sources, entry);
               })) {
      // The aggregate is bound once for every template, over the base
      // input's record; rows of a pair relation hold no such record.
      const binder::RangeRead range = range_read_of(
          *aggregate->aggregate->range, [](std::uint64_t) { return std::optional<std::uint64_t>(); });
      check_intermediate_range_binding(check, range, entries, ContextReference{});
    } else if (const auto* source = std::get_if<binder::bound::Source>(&node)) {
      ContextReference reference;
      const binder::SourceRead* read = source->read.get();
      // An answered read names the variable of the read it wraps.
      while (read != nullptr) {
        if (const auto* answered = std::get_if<binder::source_read::AnsweredRead>(&read->form)) {
          reference = ContextReference{ContextReferenceKind::Variable, answered->variable};
          read = answered->inner.get();
          continue;
        }
        if (const auto* joined = std::get_if<binder::source_read::JoinedRead>(&read->form)) {
          if (joined->range) check_binding(*joined->range, reference);
        }
        break;
      }
    }
    below.clear();
    binder::append_child_derivations(node, below);
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
}

void check_row_intermediate_ranges(std::span<const DerivationGroup> groups,
                                   std::span<const binder::BoundSource> bound_sources,
                                   std::span<const binder::DeclaredSource> declared,
                                   const SpecificationNames* records,
                                   std::vector<FindingCause>& findings) {
  ReportedRangePaths reported;
  binder::LookupFindingIndex lookup_index;
  const RangeReadCheck check{bound_sources, declared, records, reported, lookup_index, findings};
  std::vector<std::size_t> stack;
  std::vector<bool> visited;
  for (const DerivationGroup& group : groups) {
    for (const binder::BoundDerivation* derivation : group.derivations) {
      if (derivation == nullptr) continue;
      check_derivation_range_reads(*derivation, group.entries, check);
      stack.clear();
      collect_expression_intermediates(*derivation, stack);
      visited.assign(bound_sources.size(), false);
      while (!stack.empty()) {
        const std::size_t position = stack.back();
        stack.pop_back();
        // Positions past the bound sources, failed sources and sources
        // without a range are passed over.
        if (position >= bound_sources.size() || visited[position]) continue;
        visited[position] = true;
        const binder::BoundSource& source = bound_sources[position];
        if (source.base == binder::SourceBase::Failed || !source.lookup ||
            !source.lookup->range) {
          continue;
        }
        const binder::RangeRead& range = *source.lookup->range;
        const ContextReference reference{ContextReferenceKind::Intermediate, source.lookup->id};
        check_intermediate_range_binding(check, range, group.entries, reference);
        if (range.form == binder::RangeReadForm::Intermediate) {
          stack.push_back(static_cast<std::size_t>(range.value));
        }
      }
    }
  }
}

void collect_expression_intermediates(const binder::BoundDerivation& derivation,
                                      std::vector<std::size_t>& positions) {
  binder::RowIntermediateRecorder recorder;
  binder::collect_derivation_intermediate_reads(derivation, recorder);
  for (const binder::RowIntermediateRead& read : recorder.reads()) {
    positions.push_back(read.source);
  }
}

void walk_expression_intermediates(const binder::BoundDerivation& derivation,
                                   ReferenceCheckContext& context,
                                   std::size_t first_intermediate) {
  std::vector<std::size_t> positions;
  collect_expression_intermediates(derivation, positions);
  for (const std::size_t position : positions) {
    if (position < first_intermediate) continue;
    check_intermediate_references(context, position - first_intermediate);
  }
}

}  // namespace quelt::rows
