// A resolved plan reduced to what the columnar operations read of it, built
// by hand in tests. Every accessor checks its id as the real plan does.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/dataset/columnar/plan/check_declarations.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/diagnostic/diagnostic.h"
#include "core/internal_error.h"

namespace quelt::testing {

struct FakeCheck {
  PlanCheckKind kind = PlanCheckKind::NotMissing;
  std::string name;
  // Passed through as written, while a record derived from a declaration sets 1 for a warning and
  // 0 otherwise.
  std::uint8_t flag = 0;
};

// Returns a reference into the vector, so it holds only until the vector is resized or destroyed.
template <class T>
const T& checked_entry(const std::vector<T>& entries, std::uint64_t index) {
  // operator[] does not promise a bounds check, so this one comes first: with three entries, index
  // 3 is refused.
  QUELT_CHECK_LT(index, entries.size(), "a plan id within its table");
  return entries[index];
}

// A template as a test writes it; spans of the plan's records point into it.
struct FakeTemplate {
  std::uint32_t driver_source = 0;
  DriverKind driver = DriverKind::Plain;
  std::vector<std::uint64_t> group_keys;
  bool unpartitioned = false;
  FilterKind filter = FilterKind::None;
  std::uint32_t filter_node = 0;
  std::uint32_t first_binding = 0;
  std::uint32_t end_binding = 0;
  std::optional<std::uint32_t> driver_relation{};
};

struct FakeBinding {
  std::vector<TemplateId> templates;
  ColumnId column;
  std::uint32_t node = 0;
  bool window = false;
  std::string unconvertible_handler;
  OwnedCell unconvertible_value;
  std::optional<std::uint32_t> unconvertible_handler_index;
};

// A region beyond region 0: a donor or completing region.
struct FakeRegion {
  // Its columns, completion order and inputs are replaced by the vectors below when region()
  // answers, so values set for them here have no effect.
  PlanRegion region;
  std::vector<FieldDescriptor> columns;
  std::vector<ColumnId> completion_order;
  std::vector<std::string> inputs;
};

// The test fills the public vectors and the accessors answer from them at call time. Nothing keeps
// related tables in step, so ids, counts and ranges must be made to agree by hand.
class FakePlanView final : public PlanView {
 public:
  std::vector<PlanTemplateRange> templates;
  std::vector<PlanRegionRange> regions;
  std::vector<ColumnId> bindings;
  std::vector<PlanOrderKey> keys;
  std::vector<FakeCheck> checks;

  // The execution side: region 0 only.
  PlanRegion output;
  std::vector<FieldDescriptor> output_columns;
  std::vector<ColumnId> completion_order;
  std::vector<FakeTemplate> row_templates;
  std::vector<FakeBinding> template_bindings;
  std::vector<PlanValueNode> nodes;
  std::vector<ColumnId> key_columns;
  std::vector<HandlerEntry> handler_entries;
  std::vector<std::vector<FieldDescriptor>> driver_sources;
  std::vector<std::string> functions;
  std::vector<RelationSourceKind> relations;
  // The key must be the exact record_text of a stage; a stage without an entry has no checkpoint.
  std::map<std::string, HandlerLevel> checkpoints;  // by record_text of the stage
  // The check declarations; when there are any, the check records are
  // derived from them (the flag is set for a warning).
  std::vector<PlanCheck> declarations;
  // The field type codes of declared intermediates, by number.
  std::vector<std::vector<ColumnType>> intermediate_fields;
  std::vector<ColumnId> grain_columns;
  // The partition check's answer, whatever the key count, and the stage
  // labels (by record_text).
  std::optional<RowStage> refusing_stage;
  // The partition keys' answer, whatever the key count.
  std::optional<std::vector<std::uint64_t>> cut_fields;
  std::map<std::string, std::string> stage_labels;
  // The named relations; their sources answer relation_source when
  // `relations` is empty.
  std::vector<PlanRelation> relation_entries;
  std::vector<std::string> output_inputs;
  // Regions 1, 2, ...
  std::vector<FakeRegion> extra_regions;
  // What deferred_intermediate_findings answers.
  std::vector<Diagnostic> deferred_findings;

  std::uint64_t template_count() const override { return templates.size(); }
  // vector::at throws std::out_of_range past the end, so a wrong index here raises an exception
  // and does not pass through QUELT_CHECK_LT.
  PlanTemplateRange template_range(std::uint64_t index) const override { return templates.at(index); }
  PlanRegionRange region_range(std::uint64_t index) const override { return regions.at(index); }
  ColumnId binding_column(std::uint64_t index) const override { return bindings.at(index); }
  std::uint64_t order_key_count() const override { return keys.size(); }
  PlanOrderKey order_key(std::uint64_t index) const override { return keys.at(index); }
  std::uint64_t check_count() const override {
    // One declaration is enough to hide `checks` entirely: with two declarations and five checks
    // the count is 2.
    return declarations.empty() ? checks.size() : declarations.size();
  }
  PlanCheckRecord check_record(std::uint64_t index) const override {
    if (!declarations.empty()) {
      const PlanCheck& declaration = checked_entry(declarations, index);
      return PlanCheckRecord{declaration.kind, declaration.id,
                             declaration.severity == CheckSeverity::Warning ? std::uint8_t{1}
                                                                            : std::uint8_t{0}};
    }
    const FakeCheck& check = checks.at(index);
    return PlanCheckRecord{check.kind, check.name, check.flag};
  }

  PlanRegion region(std::uint32_t id) const override {
    if (id != 0) {
      // Region ids start at 0 for `output`, so id 1 is extra_regions[0] and id 3 needs three
      // entries.
      const FakeRegion& extra = checked_entry(extra_regions, id - 1);
      PlanRegion region = extra.region;
      region.columns = extra.columns;
      region.completion_order = extra.completion_order;
      region.inputs = extra.inputs;
      return region;
    }
    PlanRegion region = output;
    region.columns = output_columns;
    region.completion_order = completion_order;
    region.inputs = output_inputs;
    return region;
  }
  const PlanRelation& relation(std::uint32_t id) const override {
    return checked_entry(relation_entries, id);
  }
  PlanTemplate row_template(TemplateId id) const override {
    // Rejects an id below the region's first template, for which the subtraction would give no
    // valid index. With first_template 4, id 6 reads row_templates[2].
    QUELT_CHECK(id.value >= output.first_template, "a plan id within its table");
    const FakeTemplate& entry = checked_entry(row_templates, id.value - output.first_template);
    // The values are positional, so their order must follow PlanTemplate's own; the first is 0 for
    // each template.
    return PlanTemplate{0,           entry.driver_source, entry.driver,      entry.group_keys,
                        entry.unpartitioned, entry.filter, entry.filter_node, entry.first_binding,
                        entry.end_binding, entry.driver_relation};
  }
  PlanBinding binding(BindingId id) const override {
    const FakeBinding& entry = checked_entry(template_bindings, id.value);
    // The address of the unconvertible value is never null, even when none was set, and points
    // into template_bindings, so that vector must not be resized while the record is in use.
    return PlanBinding{entry.templates,
                       entry.column,
                       entry.node,
                       entry.window,
                       entry.unconvertible_handler,
                       &entry.unconvertible_value,
                       entry.unconvertible_handler_index};
  }
  const PlanValueNode& value_node(std::uint32_t id) const override { return checked_entry(nodes, id); }
  std::span<const BindingId> column_bindings(ColumnId column) const override {
    // Creates an empty entry for a column not asked about before, so a column without bindings
    // answers an empty span.
    auto& cached = column_bindings_[column.value];
    // Refilled on each call to follow later changes to template_bindings. A span returned earlier
    // for this column must not be used after that, while spans for other columns stay valid
    // because map entries do not move.
    cached.clear();
    for (std::uint32_t id = 0; id < template_bindings.size(); ++id) {
      // Ids come out ascending: bindings for columns 2, 5, 2 give column 2 the ids 0 and 2.
      if (template_bindings[id].column == column) cached.push_back(BindingId{id});
    }
    return cached;
  }
  std::span<const ColumnId> output_key_columns() const override { return key_columns; }
  std::span<const HandlerEntry> handlers() const override { return handler_entries; }
  std::span<const FieldDescriptor> driver_source_fields(std::uint32_t id) const override {
    return checked_entry(driver_sources, id);
  }
  std::span<const std::string> project_functions() const override { return functions; }
  RelationSourceKind relation_source(std::uint32_t relation) const override {
    // `relations` wins as soon as it has one entry; an id past its end then fails the check and
    // does not fall back to relation_entries.
    if (relations.empty()) return checked_entry(relation_entries, relation).declaration.source;
    return checked_entry(relations, relation);
  }
  std::optional<HandlerLevel> stage_checkpoint(const RowStage& stage) const override {
    const auto found = checkpoints.find(record_text(stage));
    if (found == checkpoints.end()) return std::nullopt;
    return found->second;
  }
  const PlanCheck& check(CheckId id) const override { return checked_entry(declarations, id.value); }
  std::optional<ColumnType> intermediate_field_type(std::uint64_t intermediate,
                                                    std::uint64_t field) const override {
    // An unknown intermediate fails the check, but an unknown field is an ordinary answer: with
    // two types, field 2 gives nullopt.
    const std::vector<ColumnType>& fields = checked_entry(intermediate_fields, intermediate);
    if (field >= fields.size()) return std::nullopt;
    return fields[field];
  }
  std::span<const ColumnId> key_grain_columns() const override { return grain_columns; }
  std::optional<RowStage> partition_check(std::uint64_t) const override { return refusing_stage; }
  std::optional<std::vector<std::uint64_t>> partition_keys(std::uint64_t) const override {
    return cut_fields;
  }
  std::string stage_label(const RowStage& stage) const override {
    const auto found = stage_labels.find(record_text(stage));
    // A stage without a label gives an empty string, not a failure.
    return found == stage_labels.end() ? std::string() : found->second;
  }
  std::span<const Diagnostic> deferred_intermediate_findings() const override {
    return deferred_findings;
  }

 private:
  // Mutable because column_bindings() is const yet must own the vectors its spans point into.
  mutable std::map<std::uint32_t, std::vector<BindingId>> column_bindings_;
};

}  // namespace quelt::testing
