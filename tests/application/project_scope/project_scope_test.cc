// The scope of a project run over prepared specifications: selection, links,
// run order and cycles (checked against a brute-force reference over random
// producer graphs), duplicate names, output collisions and unlinked
// producers.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "application/project_scope/project_scope.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// The whole context is rendered, so a comparison also fails on an extra or absent key, not just on
// a wrong value.
std::string scope_context_json(const Diagnostic& diagnostic) {
  return to_compact_json(JsonValue::object(diagnostic.context));
}

// Position is the zero-based place within the section, not within the project: Adam with position
// 1 is labelled adam.specs[1]. The resolved and source paths both get the /p/ prefix that
// linked_input and target also use, which is what lets them match.
ScopeSpecification listed(ProjectSection section, std::uint64_t position, std::string path) {
  ScopeSpecification specification;
  specification.declared_path = path;
  specification.resolved_path = "/p/" + path;
  specification.source_path = "/p/" + path;
  specification.section = section;
  specification.position = position;
  return specification;
}

// An input with a schema link and no data path. The link is already in resolved form, so it
// matches the specification listed under the same file name.
ScopeInput linked_input(std::string name, std::string producer_path) {
  return ScopeInput{std::move(name), std::nullopt, "/p/" + std::move(producer_path)};
}

// The resolved path comes first and the declared one second. Diagnostics show the declared form,
// such as "dm.csv".
ScopeTarget target(std::string declared) { return ScopeTarget{"/p/" + declared, declared}; }

// ---- Random graphs against a brute-force reference ----

struct RandomGraph {
  ScopeProject project;
  // producers[s]: the specifications s reads through schema links.
  std::vector<std::set<std::uint64_t>> producers;
};

// Builds one to seven specifications with up to three inputs each. Every input links to a listed
// specification, so the test may expect exactly one link per input. The edges are recorded beside
// the project, which gives the reference search a graph that does not depend on the code under
// test.
RandomGraph random_graph(std::mt19937& random) {
  RandomGraph graph;
  graph.project.path = "/p/project.yaml";
  const std::uint64_t count = std::uniform_int_distribution<std::uint64_t>(1, 7)(random);
  graph.producers.resize(count);
  for (std::uint64_t index = 0; index < count; ++index) {
    ScopeSpecification specification =
        listed(ProjectSection::Sdtm, index, "s" + std::to_string(index) + ".yaml");
    // Some specifications are linked by their resolved path only.
    if (random() % 3 == 0) specification.source_path.reset();
    const std::uint64_t inputs = random() % 4;
    for (std::uint64_t input = 0; input < inputs; ++input) {
      // The draw may repeat a producer. Both inputs then stay in the specification, while the set
      // keeps a single edge.
      const std::uint64_t producer = random() % count;
      // A self-link is rarer than the others.
      if (producer == index && random() % 3 != 0) continue;
      // The name uses the loop counter, so a skipped self-link leaves a gap, such as in0 and in2,
      // but names stay unique within a specification.
      specification.inputs.push_back(linked_input("in" + std::to_string(input),
                                                  "s" + std::to_string(producer) + ".yaml"));
      graph.producers[index].insert(producer);
    }
    graph.project.specifications.push_back(std::move(specification));
  }
  return graph;
}

// Whether `from` reaches `to` through one or more producer edges.
bool reaches(const std::vector<std::set<std::uint64_t>>& producers, std::uint64_t from,
             std::uint64_t to) {
  std::vector<bool> seen(producers.size(), false);
  // The search starts from the producers of from, not from the node itself. reaches(p, i, i) is
  // therefore true only when real edges lead back to i: with 0 reading 1 and 1 reading 0 it holds
  // for both, while a node without edges does not reach itself.
  std::vector<std::uint64_t> stack(producers[from].begin(), producers[from].end());
  while (!stack.empty()) {
    const std::uint64_t at = stack.back();
    stack.pop_back();
    if (at == to) return true;
    // Without this mark a cycle that does not contain the target would be walked forever.
    if (seen[at]) continue;
    seen[at] = true;
    stack.insert(stack.end(), producers[at].begin(), producers[at].end());
  }
  return false;
}

// Turns a path shown in a diagnostic back into an index. It goes through display_path because some
// random specifications have no source path. An unknown path records a failure and yields 0, which
// is a valid index here since every random project has at least one specification.
std::uint64_t index_of_display(const ScopeProject& project, const std::string& path) {
  for (std::uint64_t index = 0; index < project.specifications.size(); ++index) {
    if (display_path(project.specifications[index]) == path) return index;
  }
  ADD_FAILURE() << "no specification displayed as " << path;
  return 0;
}

TEST(ProjectScope, RunOrderAndCyclesAgreeWithABruteForceReference) {
  // The fixed seed repeats the same sequence of graphs on every run with the same standard
  // library, so the round number in the trace is enough to find a failing graph again.
  std::mt19937 random(20261216);
  for (int round = 0; round < 3000; ++round) {
    const RandomGraph graph = random_graph(random);
    const ScopeProject& project = graph.project;
    const std::uint64_t count = project.specifications.size();
    const ProjectScope scope = resolve_project_scope(project, kEverySection);
    SCOPED_TRACE("round " + std::to_string(round));

    // place[s] becomes the run position of specification s; count, which no position can equal,
    // means not placed yet. With the size check above the loop body's duplicate check, this proves
    // that the members are a permutation of all specifications.
    std::vector<std::uint64_t> place(count, count);
    ASSERT_EQ(scope.members.size(), count);
    for (std::uint64_t at = 0; at < count; ++at) {
      const std::uint64_t index = scope.members[at].specification;
      ASSERT_LT(index, count);
      ASSERT_EQ(place[index], count) << "listed twice";
      place[index] = at;
    }

    std::vector<bool> reported(count, false);
    for (const ScopeMember& member : scope.members) {
      // Links are the schema links, in input order.
      const std::vector<ScopeInput>& inputs = project.specifications[member.specification].inputs;
      // Equal sizes hold because the random inputs all carry a schema of a listed specification;
      // that is also why the schema can be dereferenced below.
      ASSERT_EQ(member.links.size(), inputs.size());
      for (std::size_t at = 0; at < inputs.size(); ++at) {
        EXPECT_EQ(member.links[at].input, inputs[at].name);
        EXPECT_EQ(project.specifications[member.links[at].producer].resolved_path, *inputs[at].schema);
      }

      for (const Diagnostic& diagnostic : member.diagnostics) {
        // The random projects have no names, outputs or prepared diagnostics, so a cycle is the
        // one finding a member can have.
        ASSERT_EQ(diagnostic.code, DiagnosticKind::ProducerWorkflowCycle);
        reported[member.specification] = true;
        const JsonArray& cycle = diagnostic.context.find("cycle")->as_array();
        // The shortest cycle is a self-link, which lists the same path twice: once as start and
        // once as end.
        ASSERT_GE(cycle.size(), 2u);
        EXPECT_EQ(cycle.front(), cycle.back());
        // Every step of the cycle follows a producer edge.
        std::vector<std::uint64_t> on;
        for (const JsonValue& path : cycle) on.push_back(index_of_display(project, path.as_string()));
        // For a cycle of s0, s2, s0 this checks the edges 0 to 2 and 2 to 0. The bound step + 1
        // stops before the closing entry, which has no successor.
        for (std::size_t step = 0; step + 1 < on.size(); ++step) {
          EXPECT_TRUE(graph.producers[on[step]].contains(on[step + 1]));
        }
        // The member must lie on the cycle it reports. Merely reading from a specification that is
        // on one does not count.
        EXPECT_NE(std::ranges::find(on, member.specification), on.end());
      }
    }
    for (std::uint64_t index = 0; index < count; ++index) {
      // The comparison goes both ways: a cycle that is not reported fails, and so does a report on
      // a specification that cannot reach itself.
      const bool on_cycle = reaches(graph.producers, index, index);
      EXPECT_EQ(reported[index], on_cycle) << "specification " << index;
      // Members of a cycle cannot all follow their producers, so they are left out of the order
      // check. One that only reads from a cycle is still checked and must come after the cyclic
      // producer.
      if (on_cycle) continue;
      for (const std::uint64_t producer : graph.producers[index]) {
        EXPECT_LT(place[producer], place[index]) << index << " runs before its producer";
      }
    }
  }
}

// ---- Links and cycles ----

TEST(ProjectScope, LinksOrderAndCycleDiagnostics) {
  ScopeProject project{"/p/project.yaml", {}};
  ScopeSpecification a = listed(ProjectSection::Sdtm, 0, "a.yaml");
  ScopeSpecification b = listed(ProjectSection::Adam, 0, "b.yaml");
  ScopeSpecification self = listed(ProjectSection::Adam, 1, "self.yaml");
  // The raw input has neither path nor schema, so it yields no link; a ends up with the single
  // link fromb.
  a.inputs = {ScopeInput{"raw", std::nullopt, std::nullopt}, linked_input("fromb", "b.yaml")};
  b.inputs = {linked_input("froma", "a.yaml")};
  self.inputs = {linked_input("me", "self.yaml")};
  project.specifications = {a, b, self};

  const ProjectScope scope = resolve_project_scope(project, kEverySection);
  ASSERT_EQ(scope.members.size(), 3u);
  // b (1) comes before a (0) although a is listed first. Of the cycle's two edges, the order keeps
  // a after its producer b and gives up b after its producer a.
  EXPECT_EQ(scope.members[0].specification, 1u);
  EXPECT_EQ(scope.members[1].specification, 0u);
  EXPECT_EQ(scope.members[0].links, (std::vector<ScopeLink>{{"froma", 0}}));
  EXPECT_EQ(scope.members[1].links, (std::vector<ScopeLink>{{"fromb", 1}}));

  // Each member of the cycle gets its own diagnostic, placed at the input that carries the link
  // and with the cycle written from that member's point of view: a, b, a here.
  const Diagnostic& at_a = scope.members[1].diagnostics.at(0);
  EXPECT_EQ(at_a.spec_paths, std::vector<std::string>{"input.fromb.schema"});
  EXPECT_EQ(scope_context_json(at_a),
            R"({"cycle":["/p/a.yaml","/p/b.yaml","/p/a.yaml"],"entry":"/p/a.yaml","source":"/p/a.yaml"})");
  EXPECT_EQ(scope.members[0].diagnostics.at(0).spec_paths,
            std::vector<std::string>{"input.froma.schema"});

  const Diagnostic& at_self = scope.members[2].diagnostics.at(0);
  EXPECT_EQ(at_self.spec_paths, std::vector<std::string>{"input.me.schema"});
  EXPECT_EQ(to_compact_json(*at_self.context.find("cycle")),
            R"(["/p/self.yaml","/p/self.yaml"])");

  // Selecting adam leaves a's link out: b's input matches no selected one.
  const ProjectScope adam = resolve_project_scope(project, 1);
  // The two members are b and self. With a not selected, b loses its link, and the cycle
  // diagnostic goes with it.
  ASSERT_EQ(adam.members.size(), 2u);
  EXPECT_TRUE(adam.members[0].links.empty());
  EXPECT_TRUE(adam.members[0].diagnostics.empty());

  // Names differing in letter case are two paths.
  project.specifications[1].inputs = {linked_input("froma", "A.yaml")};
  // /p/A.yaml matches no listed path, so b has no link. It still comes first, because a goes on
  // reading it.
  EXPECT_TRUE(resolve_project_scope(project, kEverySection).members[0].links.empty());
}

TEST(ProjectScope, MemberDiagnosticsKeepTheirSourceAndEntry) {
  ScopeProject project{"/p/project.yaml", {listed(ProjectSection::Sdtm, 0, "dm.yaml")}};
  Diagnostic placed = new_diagnostic_at_path(DiagnosticKind::ResourceMissing, "sdtm.specs[0]");
  // A source set before the scope is resolved must survive, while the entry is filled in from the
  // specification's own path. Overwriting the source would lose the file in which the finding
  // really lies.
  placed.with("source", json_string_value("elsewhere"));
  project.specifications[0].diagnostics = {placed};
  const ProjectScope scope = resolve_project_scope(project, kEverySection);
  EXPECT_EQ(scope_context_json(scope.members.at(0).diagnostics.at(0)),
            R"({"entry":"/p/dm.yaml","source":"elsewhere"})");
}

// ---- Project-wide checks ----

TEST(ProjectScope, DuplicateNamesAcrossSectionsEvenWhenUnselected) {
  ScopeProject project{"/p/project.yaml", {}};
  for (const auto& [section, path, name] :
       std::vector<std::tuple<ProjectSection, std::string, std::optional<std::string>>>{
           {ProjectSection::Sdtm, "dm1.yaml", "DM"},
           {ProjectSection::Adam, "adsl.yaml", "ADSL"},
           {ProjectSection::Adam, "dm2.yaml", "DM"},
           {ProjectSection::Send, "dm3.yaml", "DM"},
           {ProjectSection::Send, "none.yaml", std::nullopt}}) {
    // Positions have to agree with the order within each section, since the expected labels are
    // built from them. dm2.yaml is second in adam and gives adam.specs[1]; none.yaml is second in
    // send, after dm3.yaml.
    ScopeSpecification specification =
        listed(section, section == ProjectSection::Send && path == "none.yaml" ? 1 : 0, path);
    if (section == ProjectSection::Adam && path == "dm2.yaml") specification.position = 1;
    // ADSL occurs once and none.yaml has no name, so neither adds a finding; an absent name must
    // not count as a shared one.
    specification.name = name;
    project.specifications.push_back(specification);
  }
  // The filter selects only sdtm, and matches no specification with 2.
  for (const SectionFilter filter : {SectionFilter{0}, SectionFilter{2}, kEverySection}) {
    // The filter narrows the members but not this check: one diagnostic covers all three uses of
    // DM, whichever section is run.
    const ProjectScope scope = resolve_project_scope(project, filter);
    ASSERT_EQ(scope.diagnostics.size(), 1u);
    const Diagnostic& duplicate = scope.diagnostics[0];
    EXPECT_EQ(duplicate.code, DiagnosticKind::ProjectDuplicateName);
    EXPECT_EQ(duplicate.spec_paths,
              (std::vector<std::string>{"sdtm.specs[0]", "adam.specs[1]", "send.specs[0]"}));
    EXPECT_EQ(scope_context_json(duplicate),
              R"({"name":"DM","source":"/p/project.yaml","specifications":["/p/dm1.yaml","/p/dm2.yaml","/p/dm3.yaml"]})");
  }
  EXPECT_TRUE(resolve_project_scope(ScopeProject{"/p/project.yaml", {}}, 1).members.empty());
}

TEST(ProjectScope, OutputCollisionsAndUnlinkedProducers) {
  ScopeProject project{"/p/project.yaml", {}};
  ScopeSpecification dm = listed(ProjectSection::Sdtm, 0, "dm.yaml");
  dm.output_path = target("dm.csv");
  dm.output_report = target("report.json");
  ScopeSpecification dm_copy = listed(ProjectSection::Sdtm, 1, "dm_copy.yaml");
  dm_copy.output_path = target("dm.csv");
  ScopeSpecification adsl = listed(ProjectSection::Adam, 0, "adsl.yaml");
  adsl.output_path = target("adsl.csv");
  adsl.output_report = target("report.json");
  // The same file is read twice, first by path alone and then with a schema link to its producer.
  // Only the first read should be reported as unlinked, and only the second makes a link.
  adsl.inputs = {ScopeInput{"dm", target("dm.csv"), std::nullopt},
                 ScopeInput{"linked", target("dm.csv"), "/p/dm.yaml"}};
  // Differing in letter case: another file.
  ScopeSpecification other = listed(ProjectSection::Adam, 1, "other.yaml");
  other.output_report = target("Report.json");
  project.specifications = {dm, dm_copy, adsl, other};

  const ProjectScope scope = resolve_project_scope(project, kEverySection);
  // The shared dm.csv is reported before the shared report.json. Report.json differs in case and
  // collides with neither.
  ASSERT_EQ(scope.diagnostics.size(), 2u);
  // There is one path for each colliding specification, so the same label appears twice. The
  // context's specifications list tells them apart, and its source and entry name the later of the
  // two, dm_copy.yaml.
  EXPECT_EQ(scope.diagnostics[0].spec_paths,
            (std::vector<std::string>{"output.path", "output.path"}));
  EXPECT_EQ(scope_context_json(scope.diagnostics[0]),
            R"({"entry":"/p/dm_copy.yaml","path":"dm.csv","source":"/p/dm_copy.yaml","specifications":["/p/dm.yaml","/p/dm_copy.yaml"]})");
  EXPECT_EQ(scope.diagnostics[1].spec_paths,
            (std::vector<std::string>{"output.report", "output.report"}));
  EXPECT_EQ(scope.diagnostics[1].code, DiagnosticKind::ReportPathCollision);

  // One unlinked diagnostic, naming the first writer; the linked input none.
  const auto adsl_member = std::ranges::find_if(
      scope.members, [](const ScopeMember& member) { return member.specification == 2; });
  // The member is sought by its specification index, 2 for adsl, because members stand in run
  // order rather than in listing order.
  ASSERT_EQ(adsl_member->diagnostics.size(), 1u);
  const Diagnostic& unlinked = adsl_member->diagnostics[0];
  EXPECT_EQ(unlinked.code, DiagnosticKind::ProjectUnlinkedProducer);
  EXPECT_EQ(unlinked.spec_paths, std::vector<std::string>{"input.dm.path"});
  EXPECT_EQ(scope_context_json(unlinked),
            R"({"dataset":"dm","entry":"/p/adsl.yaml","path":"dm.csv","producer":"/p/dm.yaml","source":"/p/adsl.yaml"})");

  // The result pairs a producer's index with a diagnostic and follows links only: the linked input
  // gives producer 0, while the dm input, which has just a path, gives nothing.
  const auto not_completed = producer_not_completed_diagnostics(project, *adsl_member);
  ASSERT_EQ(not_completed.size(), 1u);
  EXPECT_EQ(not_completed[0].first, 0u);
  EXPECT_EQ(not_completed[0].second.spec_paths, std::vector<std::string>{"input.linked.schema"});
  EXPECT_EQ(scope_context_json(not_completed[0].second),
            R"({"dataset":"linked","entry":"/p/adsl.yaml","producer":"/p/dm.yaml","source":"/p/adsl.yaml"})");
}

}  // namespace
}  // namespace quelt
