/*
 * Works out which specifications a project run covers, in what order, and what is wrong with them.
 * resolve_project_scope drives this: it filters by section, runs the checks, links inputs to the
 * specifications that produce them and hands that graph to resolve_scope_producers. Two kinds of
 * number are in play, indices into project.specifications and positions in the selected list;
 * links and graph use positions until the members are built. Findings are returned as diagnostics,
 * on the scope or on a member, and do not stop the resolution.
 */
#include "application/project_scope/project_scope.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/project_run_order/scope_order.h"
#include "core/resource/resource_path.h"
#include "core/specification/diagnostics/output_targets.h"

namespace quelt {
namespace {

// The slot from locate is passed straight to insert_vacant, so the context must not change between
// the two calls.
void add_if_absent(Diagnostic& diagnostic, std::string_view key, std::string_view text) {
  const JsonObject::Slot slot = diagnostic.context.locate(key);
  diagnostic.context.insert_vacant(slot, std::string(key), text);
}

std::string scope_input_field_path(std::string_view input, std::string_view field) {
  std::string path = "input.";
  path.append(input).append(".").append(field);
  return path;
}

// The first selected position whose display or resolved path is `schema`.
std::optional<std::uint64_t> linked_position(const ScopeProject& project,
                                             std::span<const std::uint64_t> selected,
                                             std::string_view schema) {
  // The result is a position in the selection, not a project index: with selected {2, 5}, a match
  // on specification 5 returns 1. A producer outside the selection is not found.
  for (std::uint64_t position = 0; position < selected.size(); ++position) {
    const ScopeSpecification& candidate = project.specifications[selected[position]];
    if (path_text_equal(display_path(candidate), schema) ||
        path_text_equal(candidate.resolved_path, schema)) {
      return position;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view project_section_text(ProjectSection section) {
  switch (section) {
    case ProjectSection::Sdtm:
      return "sdtm";
    case ProjectSection::Adam:
      return "adam";
    case ProjectSection::Send:
      return "send";
  }
  internal_error("project section code");
}

// Both arms are lvalues, so the reference points into the specification itself, which must outlive
// every use of it.
const std::string& display_path(const ScopeSpecification& specification) {
  return specification.source_path ? *specification.source_path : specification.resolved_path;
}

// Section Adam at position 3 gives "adam.specs[3]".
std::string specification_label(ProjectSection section, std::uint64_t position) {
  std::string label(project_section_text(section));
  label.append(".specs[").append(std::to_string(position)).append("]");
  return label;
}

std::string specification_label(const ScopeSpecification& specification) {
  return specification_label(specification.section, specification.position);
}

// Only fills gaps: a diagnostic that already names its source or entry keeps it.
void set_diagnostic_source_entry(std::span<Diagnostic> diagnostics, std::string_view path) {
  for (Diagnostic& diagnostic : diagnostics) {
    add_if_absent(diagnostic, "source", path);
    add_if_absent(diagnostic, "entry", path);
  }
}

// The labels go to spec_paths and the paths to the context in the same order, so entry N of one
// belongs to entry N of the other.
Diagnostic duplicate_name_diagnostic(std::string_view name,
                                     std::span<const std::pair<std::string, std::string>> entries) {
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::ProjectDuplicateName;
  JsonArray paths;
  paths.reserve(entries.size());
  for (const auto& [label, path] : entries) {
    diagnostic.spec_paths.push_back(label);
    paths.push_back(json_string_value(path));
  }
  diagnostic.with("name", json_string_value(name))
      .with("specifications", JsonValue::array(std::move(paths)));
  return diagnostic;
}

Diagnostic unlinked_producer_diagnostic(std::string_view input, std::string_view path,
                                        std::string_view producer) {
  Diagnostic diagnostic =
      new_diagnostic_at_path(DiagnosticKind::ProjectUnlinkedProducer, scope_input_field_path(input, "path"));
  diagnostic.with("dataset", json_string_value(input))
      .with("path", json_string_value(path))
      .with("producer", json_string_value(producer));
  return diagnostic;
}

// The cycle is written as given; resolve_project_scope has already repeated the first path at its
// end.
Diagnostic producer_cycle_diagnostic(std::string_view input, std::span<const std::string> cycle) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ProducerWorkflowCycle,
                                                 scope_input_field_path(input, "schema"));
  JsonArray paths;
  paths.reserve(cycle.size());
  for (const std::string& path : cycle) paths.push_back(json_string_value(path));
  diagnostic.with("cycle", JsonValue::array(std::move(paths)));
  return diagnostic;
}

Diagnostic producer_not_completed_diagnostic(std::string_view input, std::string_view producer) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ProjectProducerNotCompleted,
                                                 scope_input_field_path(input, "schema"));
  diagnostic.with("dataset", json_string_value(input))
      .with("producer", json_string_value(producer));
  return diagnostic;
}

// Covers the whole project, not only the selected sections, so a section filter does not hide a
// duplicate. Specifications 0, 1 and 2 named A, B and A give one diagnostic, which lists 0 and 2.
std::vector<Diagnostic> check_duplicate_specification_names(const ScopeProject& project) {
  // By name, bytewise; each name's specifications in project order.
  std::map<std::string_view, std::vector<std::uint64_t>> named;
  for (std::uint64_t index = 0; index < project.specifications.size(); ++index) {
    const ScopeSpecification& specification = project.specifications[index];
    // A specification without a name cannot clash and is left out.
    if (specification.name) named[*specification.name].push_back(index);
  }
  std::vector<Diagnostic> diagnostics;
  for (const auto& [name, indices] : named) {
    if (indices.size() < 2) continue;
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(indices.size());
    for (const std::uint64_t index : indices) {
      const ScopeSpecification& specification = project.specifications[index];
      entries.emplace_back(specification_label(specification), display_path(specification));
    }
    Diagnostic diagnostic = duplicate_name_diagnostic(name, entries);
    diagnostic.with("source", json_string_value(project.path));
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

// Compares each target with those recorded before it, in selection order, so a collision is
// reported at the later specification. If specifications 0, 1 and 2 write one file as their
// output, 1 and 2 each get a diagnostic that names 0.
std::vector<Diagnostic> check_scope_output_collisions(
    std::span<const ScopeSpecification> specifications, std::span<const std::uint64_t> selected) {
  struct Recorded {
    std::string_view slot;
    std::uint64_t specification = 0;
    std::string_view resolved;
  };
  std::vector<Recorded> recorded;
  std::vector<Diagnostic> diagnostics;
  for (const std::uint64_t index : selected) {
    const ScopeSpecification& current = specifications[index];
    const std::pair<std::string_view, const std::optional<ScopeTarget>*> slots[] = {
        {"output.path", &current.output_path}, {"output.report", &current.output_report}};
    for (const auto& [slot, target] : slots) {
      if (!*target) continue;
      const ScopeTarget& written = **target;
      const auto earlier = std::ranges::find_if(recorded, [&](const Recorded& each) {
        // Only a target of another specification counts; the two targets of one specification are
        // not compared with each other here.
        return each.specification != index && path_text_equal(each.resolved, written.resolved);
      });
      if (earlier != recorded.end()) {
        Diagnostic diagnostic = check_output_targets(output_target_problem::Collision{
            written.declared, std::string(earlier->slot), std::string(slot)});
        set_diagnostic_source_entry(std::span(&diagnostic, 1), display_path(current));
        diagnostic.with("specifications",
                        JsonValue::array(json_string_array_from_texts(
                            {display_path(specifications[earlier->specification]),
                             display_path(current)})));
        diagnostics.push_back(std::move(diagnostic));
      }
      // Recorded even after a collision, as later targets are compared with it too.
      recorded.push_back(Recorded{slot, index, written.resolved});
    }
  }
  return diagnostics;
}

// Looks at inputs that give a path and no schema, since an input with a schema is linked by
// resolve_project_scope. Both index and the elements of selected are project indices.
std::vector<Diagnostic> check_unlinked_producers(const ScopeProject& project, std::uint64_t index,
                                                 std::span<const std::uint64_t> selected) {
  const ScopeSpecification& consumer = project.specifications[index];
  std::vector<Diagnostic> diagnostics;
  for (const ScopeInput& input : consumer.inputs) {
    if (!input.path || input.schema) continue;
    for (const std::uint64_t candidate : selected) {
      const ScopeSpecification& producer = project.specifications[candidate];
      if (!producer.output_path ||
          !path_text_equal(producer.output_path->resolved, input.path->resolved)) {
        continue;
      }
      Diagnostic diagnostic =
          unlinked_producer_diagnostic(input.name, input.path->declared, display_path(producer));
      set_diagnostic_source_entry(std::span(&diagnostic, 1), display_path(consumer));
      diagnostics.push_back(std::move(diagnostic));
      // One diagnostic per input: only the first matching producer in selection order is named.
      break;
    }
  }
  return diagnostics;
}

// Expects a member as resolve_project_scope returns it, with link.producer already a project
// index. Each diagnostic is paired with that index; a producer linked through two inputs appears
// twice.
std::vector<std::pair<std::uint64_t, Diagnostic>> producer_not_completed_diagnostics(
    const ScopeProject& project, const ScopeMember& member) {
  const std::string& consumer = display_path(project.specifications[member.specification]);
  std::vector<std::pair<std::uint64_t, Diagnostic>> diagnostics;
  diagnostics.reserve(member.links.size());
  for (const ScopeLink& link : member.links) {
    Diagnostic diagnostic = producer_not_completed_diagnostic(
        link.input, display_path(project.specifications[link.producer]));
    set_diagnostic_source_entry(std::span(&diagnostic, 1), consumer);
    diagnostics.emplace_back(link.producer, std::move(diagnostic));
  }
  return diagnostics;
}

ProjectScope resolve_project_scope(const ScopeProject& project, SectionFilter filter) {
  const std::vector<ScopeSpecification>& specifications = project.specifications;
  std::vector<std::uint64_t> selected;
  for (std::uint64_t index = 0; index < specifications.size(); ++index) {
    // A filter other than kEverySection holds the numeric value of one section, hence the cast.
    if (filter == kEverySection || static_cast<SectionFilter>(specifications[index].section) == filter) {
      selected.push_back(index);
    }
  }

  ProjectScope scope;
  // The findings of these two checks concern several specifications at once, so they go on the
  // scope and not on a member.
  scope.diagnostics = check_duplicate_specification_names(project);
  std::vector<Diagnostic> collisions = check_scope_output_collisions(specifications, selected);
  scope.diagnostics.insert(scope.diagnostics.end(), std::make_move_iterator(collisions.begin()),
                           std::make_move_iterator(collisions.end()));

  // Links hold selected positions until the members are built.
  std::vector<std::vector<ScopeLink>> links(selected.size());
  std::vector<std::vector<std::uint64_t>> graph(selected.size());
  for (std::uint64_t position = 0; position < selected.size(); ++position) {
    for (const ScopeInput& input : specifications[selected[position]].inputs) {
      if (!input.schema) continue;
      const std::optional<std::uint64_t> producer = linked_position(project, selected, *input.schema);
      // An input whose producer is not selected gets no link, and no diagnostic here.
      if (!producer) continue;
      links[position].push_back(ScopeLink{input.name, *producer});
      // Two inputs may come from one producer. Both stay as links, each with its own input name,
      // but the graph gets a single edge.
      if (std::ranges::find(graph[position], *producer) == graph[position].end()) {
        graph[position].push_back(*producer);
      }
    }
  }
  const ScopeOrder order = resolve_scope_producers(graph);

  std::vector<std::vector<Diagnostic>> diagnostics(selected.size());
  for (std::uint64_t position = 0; position < selected.size(); ++position) {
    const ScopeSpecification& specification = specifications[selected[position]];
    diagnostics[position] = specification.diagnostics;
    // Done before the unlinked findings are added, which already carry their source and entry.
    set_diagnostic_source_entry(diagnostics[position], display_path(specification));
    std::vector<Diagnostic> unlinked =
        check_unlinked_producers(project, selected[position], selected);
    diagnostics[position].insert(diagnostics[position].end(),
                                 std::make_move_iterator(unlinked.begin()),
                                 std::make_move_iterator(unlinked.end()));
  }

  // Each specification in a cycle gets its own diagnostic, at the input that leads to the next
  // one, and all of them show the same closed path. For a cycle of positions 0 and 2 the text is
  // the path of 0, of 2, then of 0 again.
  for (const std::vector<std::uint64_t>& cycle : order.cycles) {
    std::vector<std::string> text;
    text.reserve(cycle.size() + 1);
    for (const std::uint64_t position : cycle) {
      text.push_back(display_path(specifications[selected[position]]));
    }
    QUELT_CHECK(!cycle.empty(), "a cycle holds a specification");
    text.push_back(text.front());
    for (std::size_t place = 0; place < cycle.size(); ++place) {
      const std::uint64_t member = cycle[place];
      // The modulo leads the last member back to the first; in a cycle of one, next is the member
      // itself.
      const std::uint64_t next = cycle[(place + 1) % cycle.size()];
      // If several inputs link to the next member, the first is reported.
      const auto link = std::ranges::find_if(
          links[member], [&](const ScopeLink& each) { return each.producer == next; });
      QUELT_CHECK(link != links[member].end(), "a cycle follows producer links");
      Diagnostic diagnostic = producer_cycle_diagnostic(link->input, text);
      set_diagnostic_source_entry(std::span(&diagnostic, 1),
                                  display_path(specifications[selected[member]]));
      diagnostics[member].push_back(std::move(diagnostic));
    }
  }

  scope.members.reserve(order.order.size());
  // Links and diagnostics are moved out by position, so the order must name a position only once;
  // a second visit would find them moved from.
  for (const std::uint64_t position : order.order) {
    ScopeMember member;
    member.specification = selected[position];
    member.links = std::move(links[position]);
    // Translates positions to project indices: with selected {1, 4}, producer 1 becomes 4. This
    // has to follow the cycle lookup, which compares positions.
    for (ScopeLink& link : member.links) link.producer = selected[link.producer];
    member.diagnostics = std::move(diagnostics[position]);
    scope.members.push_back(std::move(member));
  }
  return scope;
}

}  // namespace quelt
