// The check of a whole project against the checks of its specifications one
// by one: a project of 40 specifications sharing 20 function files, checked
// by `project_check`, and the same 40 specifications checked alone under the
// project, timed in the same run. The counter "ratio" is the project check's
// time over the 40 single checks' (goal: at most 1.3). QUELT_BENCH_SMOKE=1
// checks a project of 4 specifications and 2 function files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "facade/runs/checks.h"
#include "facade/projects/project_operations.h"
#include "smoke.h"

namespace {

// Writes a project into the temporary directory once, then times two ways of checking it within
// the same iteration: one `check_project` call, and one `check_specification` call per
// specification. The first call of `bench_project` produces the files and keeps their paths in a
// static that later calls reuse. Both halves name the same project file, and each is timed by hand
// so that the two sums stay apart. The counters are worked out after the loop, so a failed check
// leaves without them.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The three test cases name between them every branch the function declares: x missing, y missing,
// the normal and boundary cases, and the default of y. In case-2 the argument y is left out and
// takes its default 0, so x = 2 gives the result 2.
std::string function_text(int index) {
  return "quelt: '1.0'\ntype: function\nname: f" + std::to_string(index) +
         "\ndescription: Adds an offset.\n"
         "params:\n"
         "  - {name: x, type: int, required: true}\n"
         "  - {name: y, type: int, required: false, default: 0}\n"
         "returns: int\nimplementations: {r: 'bench.pkg::f'}\ntests:\n"
         "  - {id: missing-x, covers: ['short-circuit-missing:x'], args: {x: null},"
         " result: null}\n"
         "  - {id: missing-y, covers: ['short-circuit-missing:y'], args: {x: 1, y: null},"
         " result: null}\n"
         "  - id: case-2\n    covers: [normal, boundary, 'default:y']\n    args: {x: 2}\n"
         "    result: 2\n";
}

std::string specification_text(int index) {
  // The domain is built from the index so that no two specifications of the project share one:
  // index 0 gives XAA, 25 gives XZA, 26 gives XAB and 39 gives XNB. Beyond index 675 the last
  // character would run past Z.
  const std::string domain = "X" + std::string(1, static_cast<char>('A' + index % 26)) +
                             std::string(1, static_cast<char>('A' + index / 26));
  // The input and the columns are the same for each index; the domain and the output path differ,
  // so each specification names an output file of its own.
  return "quelt: '1.0'\ntype: spec\nmodel: SDTM\ndomain: " + domain +
         "\nkeys: [USUBJID]\ninput:\n  src: raw.csv\n"
         "columns:\n"
         "  - {name: USUBJID, type: str, label: Unique Subject Identifier, derivation: "
         "src.USUBJID}\n"
         "  - {name: AGE, type: int, label: Age, derivation: src.AGE}\n"
         "output: {path: out" + std::to_string(index) + ".csv, columns: [USUBJID, AGE]}\n";
}

struct BenchProject {
  std::string project;
  std::vector<std::string> specifications;
};

// The static is filled on the first call, which writes the files, and later calls return the same
// paths. The folder is left on disk, and a later process with the same count writes over it.
const BenchProject& bench_project() {
  static const BenchProject project = [] {
    const int specifications = quelt::bench::smoke() ? 4 : 40;
    const int functions = quelt::bench::smoke() ? 2 : 20;
    // The specification count is part of the folder name, so a smoke run (4) and a full run (40)
    // do not overwrite each other's project.
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("quelt-bench-project-check-" + std::to_string(specifications));
    BenchProject made;
    // The project text grows in step with the files: each name is listed in the same loop turn
    // that writes its file, so the list and the folder agree.
    std::string text = "quelt: '1.0'\ntype: project\nstudy: {id: S1, name: One, description: "
                       "Study one, protocol_name: P1}\nfunctions:\n";
    for (int index = 0; index < functions; ++index) {
      const std::string name = "functions/f" + std::to_string(index) + ".yaml";
      write_file(root / name, function_text(index));
      text += "  - " + name + "\n";
    }
    text += "sdtm:\n  specs:\n";
    for (int index = 0; index < specifications; ++index) {
      const std::string name = "spec" + std::to_string(index) + ".yaml";
      write_file(root / name, specification_text(index));
      text += "    - " + name + "\n";
      // The project file lists the bare name, while the single checks are given the full path,
      // which does not depend on the working directory.
      made.specifications.push_back((root / name).string());
    }
    // One record is enough here; its two columns are the ones the derivations `src.USUBJID` and
    // `src.AGE` refer to.
    write_file(root / "raw.csv", "USUBJID,AGE\nS1,34\n");
    write_file(root / "project.yaml", text);
    made.project = (root / "project.yaml").string();
    return made;
  }();
  return project;
}

std::shared_ptr<const quelt::CallHostContext> bench_host() {
  quelt::CallHostContext settings;
  settings.host_name = "bench";
  return quelt::build_host_context(std::move(settings));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ProjectCheckAgainstSingleChecks(benchmark::State& state) {
  const BenchProject& project = bench_project();
  double whole = 0;
  double single = 0;
  for (auto _ : state) {
    // The request is complete before the clock starts, so the first figure covers the check alone.
    quelt::ProjectRequest request;
    request.host = bench_host();
    request.project_path = project.project;
    auto start = std::chrono::steady_clock::now();
    auto check = quelt::check_project(request);
    whole += seconds_since(start);
    // The result is tested before it is dereferenced. The member count must equal the number of
    // specifications, so that a check which covered fewer of them cannot pass as a fast one.
    if (!check || check->members.size() != project.specifications.size() ||
        quelt::check_has_issues(*check)) {
      state.SkipWithError("the project check failed");
      return;
    }
    // The clock is restarted here, after the project check's result has been tested, so that test
    // counts towards neither sum.
    start = std::chrono::steady_clock::now();
    for (const std::string& path : project.specifications) {
      quelt::SpecificationRequest single_request;
      single_request.specification_path = path;
      single_request.project_path = project.project;
      single_request.host = bench_host();
      auto checked = quelt::check_specification(single_request);
      // Keeps the compiler from dropping the result as unused, and is followed by the same test
      // for issues as the project check.
      benchmark::DoNotOptimize(checked);
      if (!checked || quelt::check_has_issues(*checked)) {
        state.SkipWithError("a single check failed");
        return;
      }
    }
    single += seconds_since(start);
  }
  state.counters["project_s"] = whole / static_cast<double>(state.iterations());
  state.counters["singles_s"] = single / static_cast<double>(state.iterations());
  // The ratio is taken from the two sums, as the iteration count would cancel out: 1.2 s against
  // 1.0 s gives 1.2. A zero sum for the single checks gives 0 and avoids the division.
  state.counters["ratio"] = single > 0 ? whole / single : 0;
}
// The count is fixed at three, so the library does not search for one by itself.
BENCHMARK(BM_ProjectCheckAgainstSingleChecks)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
