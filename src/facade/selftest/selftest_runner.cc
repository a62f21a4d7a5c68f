// One self-test case end to end, in a private in-memory world: the case's
// files served by a registry of its own, the engine's operations run on
// them, and what they publish compared with the expected files.
#include <algorithm>
#include <bit>
#include <cstring>
#include <set>
#include <utility>

#include "adapters/host_resources/memory_resolver.h"
#include "adapters/parquet_source/parquet_entry.h"
#include "core/column_table/column_table.h"
#include "core/overloaded.h"
#include "facade/projects/project_submissions.h"
#include "facade/projects/saves.h"
#include "facade/runs/specification_runs.h"
#include "facade/selftest/selftest.h"
#include "facade/selftest/selftest_match.h"
#include "facade/texts/display_text.h"

namespace quelt {
namespace {

// Its presence among the expected files marks a case that must report an issue.
constexpr std::string_view kErrorYaml = "error.yaml";
// Cutting this prefix from a published location leaves the name the output is staged under:
// "memory:/adsl.csv" becomes "adsl.csv".
constexpr std::string_view kMemoryRoot = "memory:/";

// The state one case runs in. The host context is given the same registry the runner goes on
// adding to, so an output staged after one run can be read by the next operation; `roots` is kept
// for that later staging.
struct CaseWorld {
  std::shared_ptr<MemoryResolver> registry = std::make_shared<MemoryResolver>();
  std::vector<std::string> roots;
  std::shared_ptr<const CallHostContext> host;
  CancelToken cancel = new_cancellation_token();
};

// "/" and then every YAML fixture, in the case's order: a document is
// asked for from the root, from the documents beside it, and from the
// name it was requested under, with or without the leading "/".
std::vector<std::string> selftest_roots(const SelftestCase& test_case) {
  // For files input/adsl_raw.csv, project.yaml and spec.yaml this gives "/", "/project.yaml",
  // "project.yaml", "/spec.yaml" and "spec.yaml".
  std::vector<std::string> roots{"/"};
  for (const FixtureFile& file : test_case.files) {
    if (!file.name.ends_with(".yaml")) continue;
    roots.push_back("/" + file.name);
    roots.push_back(file.name);
  }
  return roots;
}

// The names `target` is registered under from `root`: its relative names
// and its rooted name.
std::vector<std::string> staged_names(const std::string& root, const std::string& target) {
  // From "docs/spec.yaml", the target "input/ae.csv" gets the names "input/ae.csv",
  // "../input/ae.csv" and "/input/ae.csv"; from "/" the relative path equals the target, which
  // leaves two names.
  std::vector<std::string> names = relative_resource_names(root, target);
  names.push_back("/" + target);
  return names;
}

// Registers one file under every root and name it may be asked for by. All these entries carry the
// same "object:" identity and the same bytes pointer. world.roots must be filled first; without
// roots nothing is registered.
void stage_selftest_file(CaseWorld& world, const std::string& name,
                         const std::shared_ptr<const std::string>& bytes) {
  for (const std::string& root : world.roots) {
    for (std::string& path : staged_names(root, name)) {
      world.registry->register_resource(root, std::move(path), "object:" + name, bytes);
    }
  }
}

CaseWorld stage_case(const SelftestCase& test_case, const EngineInfo& engine) {
  CaseWorld world;
  world.roots = selftest_roots(test_case);
  std::set<std::string> directories;
  for (const FixtureFile& file : test_case.files) {
    stage_selftest_file(world, file.name, file.bytes);
    // Collects each parent directory: "input/raw/ae.csv" adds "input" and "input/raw", and a name
    // without "/" adds none. The set keeps a directory shared by several files from being
    // registered repeatedly.
    for (std::size_t slash = file.name.find('/'); slash != std::string::npos;
         slash = file.name.find('/', slash + 1)) {
      directories.insert(file.name.substr(0, slash));
    }
  }
  for (const std::string& directory : directories) {
    for (const std::string& root : world.roots) {
      for (std::string& path : staged_names(root, directory)) {
        world.registry->register_marker(root, std::move(path), EntryKind::Directory);
      }
    }
  }
  CallHostContext settings;
  settings.host_name = std::string(host_kind_name(engine.host));
  settings.host_version = engine.host_version.value_or(std::string());
  settings.resource_registry = world.registry;
  // Any other host keeps the language the context starts with.
  if (engine.host == HostKind::R) settings.host_language = HostLanguage::R;
  if (engine.host == HostKind::Python) settings.host_language = HostLanguage::Python;
  world.host = build_host_context(std::move(settings));
  return world;
}

// Null when the case does not expect `name`; otherwise a pointer into the case, valid as long as
// the case is.
const FixtureFile* expected_file(const SelftestCase& test_case, std::string_view name) {
  for (const FixtureFile& file : test_case.expected) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

std::string_view base_name(std::string_view location) {
  const std::size_t slash = location.rfind('/');
  return slash == std::string_view::npos ? location : location.substr(slash + 1);
}

// Same kind and value; floats by their bit patterns, dates and date-times
// by their calendar fields.
bool same_cell(const CellRef& stored, const CellRef& expected) {
  // Guards the std::get calls below, which would throw on a different kind.
  if (stored.index() != expected.index()) return false;
  return std::visit(
      Overloaded{
          [&](double value) {
            // Unlike ==, this tells -0.0 from 0.0 and accepts a NaN stored with the same bits.
            return std::bit_cast<std::uint64_t>(value) ==
                   std::bit_cast<std::uint64_t>(std::get<double>(expected));
          },
          [&](const auto& value) {
            return value == std::get<std::decay_t<decltype(value)>>(expected);
          },
      },
      stored);
}

std::optional<std::string> compare_parquet(std::string_view base, std::string_view stored,
                                           std::string_view expected) {
  // Both files are decoded and compared by content, so a difference only in how the bytes are
  // encoded passes. The column descriptions are compared before the tables, which gives them a
  // message of their own.
  auto stored_columns = parquet::describe_parquet_source_schema(stored);
  auto stored_table = parquet::read_parquet_table(stored);
  auto expected_columns = parquet::describe_parquet_source_schema(expected);
  auto expected_table = parquet::read_parquet_table(expected);
  if (!stored_columns || !stored_table || !expected_columns || !expected_table) {
    return std::string(base) + " does not read as a Parquet file";
  }
  if (*stored_columns != *expected_columns) {
    return "the stored columns of " + std::string(base) + " differ from the expected columns";
  }
  const std::string differs =
      "the output table of " + std::string(base) + " differs from the expected table";
  // Must come before the loops: they take their bounds from the stored table and use them to read
  // both tables.
  if (stored_table->fields() != expected_table->fields() ||
      stored_table->rows() != expected_table->rows()) {
    return differs;
  }
  for (std::uint64_t row = 0; row < stored_table->rows(); ++row) {
    for (std::uint64_t column = 0; column < stored_table->fields().size(); ++column) {
      auto left = read_table_cell(*stored_table, row, column);
      auto right = read_table_cell(*expected_table, row, column);
      // A cell that cannot be read on either side counts as a difference.
      if (!left || !right || !same_cell(*left, *right)) return differs;
    }
  }
  return std::nullopt;
}

// Carries one case through its runs, the optional submission and the final comparison. Each step
// returns a message on the first failure and none to go on. The lists of issues and saved
// locations only grow, so an object serves for one call of run().
class CaseRunner {
 public:
  CaseRunner(const SelftestCase& test_case, const EngineInfo& engine)
      : case_(test_case), world_(stage_case(test_case, engine)) {}

  std::optional<std::string> run() {
    const bool expects_issue = expected_file(case_, kErrorYaml) != nullptr;
    // When a case also submits a project, the issue must come from the submission and its runs
    // must stay clean. negative-transport-empty-string works this way: its run has to succeed, and
    // error.yaml is matched against the submission's issues.
    const bool runs_expect_issue = expects_issue && !case_.submission_project;
    for (const SelftestRun& run : case_.runs) {
      if (auto failed = run_one(run, runs_expect_issue)) return failed;
    }
    if (case_.submission_project) {
      if (auto failed = submit(expects_issue)) return failed;
    } else if (runs_expect_issue) {
      // The first issue over all runs, in run order; null makes match_expected_issue report that
      // none was raised.
      if (auto failed = match_error(collected_.empty() ? nullptr : &collected_.front())) {
        return failed;
      }
    }
    // Also reached after an expected issue has matched, so files such as dm.parquet are still
    // checked in a negative case.
    return compare_outputs();
  }

 private:
  std::optional<std::string> run_one(const SelftestRun& run, bool expects_issue) {
    SpecificationRequest request;
    request.specification_path = run.specification;
    request.host = world_.host;
    request.project_path = run.project;
    request.cancel = world_.cancel;
    auto outcome = run_specification(request);
    // A failed operation is not an issue: it fails the case even when an issue is expected.
    if (!outcome) return outcome.error().message;
    if (expects_issue) {
      if (outcome->output_table) {
        return "the run of " + run.specification + " built an output, but the case expects an issue";
      }
      // Nothing is saved on this path; the issues wait until all runs are done.
      collected_.insert(collected_.end(), outcome->issues.begin(), outcome->issues.end());
      return std::nullopt;
    }
    if (!outcome->issues.empty()) {
      return "the run of " + run.specification + " reported an issue: " +
             issue_text(outcome->issues.front());
    }
    auto saved = save_run(*outcome, world_.cancel);
    if (!saved) return saved.error().message;
    for (const std::string& location : *saved) {
      // Recorded before the prefix test, so locations outside the memory root are still compared
      // at the end.
      saved_.push_back(location);
      if (!location.starts_with(kMemoryRoot)) continue;
      // compare_outputs asks for the same location again, so the output must remain available
      // after this call.
      if (SharedBytes bytes = world_.registry->take_published_output(location)) {
        // Puts the output among the case's files under its name without the prefix, where a later
        // run or the submission can read it as input.
        stage_selftest_file(world_, location.substr(kMemoryRoot.size()), bytes);
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> submit(bool expects_issue) {
    ProjectRequest request;
    request.host = world_.host;
    request.project_path = *case_.submission_project;
    request.section = case_.standard;
    request.cancel = world_.cancel;
    SubmissionOptions options{std::string(kEngineVersion), case_.created};
    auto submission = project_submission(request, options);
    if (!submission) return submission.error().message;
    // Kept in a local so that the pointer to its first element stays valid through match_error.
    const std::vector<Issue> issues = submission_issues(*submission);
    // Returns before saving, so a submission with an expected issue adds no files to the
    // comparison.
    if (expects_issue) return match_error(issues.empty() ? nullptr : &issues.front());
    if (!issues.empty()) {
      return "the submission reported an issue: " + issue_text(issues.front());
    }
    auto saved = save_submission(*submission, world_.cancel);
    if (!saved) return saved.error().message;
    // Not staged as inputs, unlike the outputs of runs: no operation follows the submission.
    saved_.insert(saved_.end(), saved->begin(), saved->end());
    return std::nullopt;
  }

  std::optional<std::string> match_error(const Issue* first) const {
    // Dereferenced without a test, so callers must first know that the case has an error.yaml;
    // both do.
    const FixtureFile* error = expected_file(case_, kErrorYaml);
    return match_expected_issue(*error->bytes, first);
  }

  // Checks both directions: each saved file must be expected and match, and then each expected
  // file must have been saved.
  std::optional<std::string> compare_outputs() const {
    std::set<std::string, std::less<>> compared;
    for (const std::string& location : saved_) {
      // Expected files are looked up by the last path component alone, so the directory an output
      // was saved to plays no part.
      const std::string base(base_name(location));
      const FixtureFile* expected = expected_file(case_, base);
      if (expected == nullptr) return base + " was written, but the case expects no " + base;
      const SharedBytes stored = world_.registry->take_published_output(location);
      if (stored == nullptr) return base + " was saved but not published";
      if (base.ends_with(".parquet")) {
        if (auto differs = compare_parquet(base, *stored, *expected->bytes)) return differs;
      } else if (*stored != *expected->bytes) {
        return "the output bytes of " + base + " differ from the expected bytes";
      }
      compared.insert(base);
    }
    // error.yaml is left out because it states an issue and is not an output.
    for (const FixtureFile& file : case_.expected) {
      if (file.name != kErrorYaml && !compared.contains(file.name)) {
        return file.name + " was not written";
      }
    }
    return std::nullopt;
  }

  // Held by reference, so the case must outlive the runner.
  const SelftestCase& case_;
  CaseWorld world_;
  // Filled only by runs that are expected to report an issue.
  std::vector<Issue> collected_;
  std::vector<std::string> saved_;
};

}  // namespace

std::optional<std::string> run_selftest_case(const SelftestCase& test_case,
                                             const EngineInfo& engine) {
  // A new runner for each call means a new registry, so no file or output carries over from one
  // case to the next.
  return CaseRunner(test_case, engine).run();
}

}  // namespace quelt
