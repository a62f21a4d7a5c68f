// Preparing a project from disk, as every run and every project member does
// again: a project of 100 function files (20 test cases each) and 20
// codelist files, each file read through the resource reader, validated,
// normalised, decoded and checked. QUELT_BENCH_SMOKE=1 prepares a small
// project once, to check that the benchmark still runs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "adapters/project_source/project_source.h"
#include "smoke.h"

namespace {

// Generates a project of function and codelist files in the temporary directory and times how long
// it takes to open it as a project source. The texts are pure functions of their indices, so
// repeated runs write the same files. `project_path` writes them on its first call and hands out
// the path of the project file, which the benchmark fetches before its loop, so that writing is
// not timed. Each iteration opens the project anew and fails the benchmark if no project is
// present in the result.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string function_text(int function_idx, int cases) {
  std::string text = "quelt: '1.0'\ntype: function\nname: f" + std::to_string(function_idx) +
                     "\ndescription: Adds an offset.\n"
                     "params:\n"
                     "  - {name: x, type: int, required: true}\n"
                     "  - {name: y, type: int, required: false, default: 0}\n"
                     "returns: int\nimplementations: {r: 'bench.pkg::f'}\ntests:\n"
                     "  - {id: missing-x, covers: ['short-circuit-missing:x'], args: {x: null},"
                     " result: null}\n"
                     "  - {id: missing-y, covers: ['short-circuit-missing:y'],"
                     " args: {x: 1, y: null}, result: null}\n";
  // Counting starts at 2 because the two missing-value cases above are already part of `cases`: 20
  // gives 18 more, 3 gives one more. Case 7 passes x = 7, leaves y at its default 0 and so expects
  // 7.
  for (int case_idx = 2; case_idx < cases; ++case_idx) {
    text += "  - id: case-" + std::to_string(case_idx) +
            "\n    covers: [normal, boundary, 'default:y']\n    args: {x: " +
            std::to_string(case_idx) + "}\n    result: " + std::to_string(case_idx) + "\n";
  }
  return text;
}

std::string codelist_text(int codelist_idx) {
  std::string text = "quelt: '1.0'\ntype: codelists\ncodelists:\n";
  for (int list_idx = 0; list_idx < 5; ++list_idx) {
    // Both indices go into the id, so lists stay distinct across files: the last list of file 3 is
    // CL3_4. The id also serves as the name.
    const std::string id = "CL" + std::to_string(codelist_idx) + "_" + std::to_string(list_idx);
    text += "  - id: " + id + "\n    name: " + id + "\n    data_type: text\n    items:\n";
    for (int item_idx = 0; item_idx < 20; ++item_idx) {
      text += "      - {value: V" + std::to_string(item_idx) + ", decode: Value " +
              std::to_string(item_idx) + "}\n";
    }
  }
  return text;
}

// The project written once into a scratch directory.
std::string project_path() {
  static const std::string path = [] {
    const int functions = quelt::bench::smoke() ? 3 : 100;
    const int cases = quelt::bench::smoke() ? 3 : 20;
    const int codelists = quelt::bench::smoke() ? 2 : 20;
    // The function count in the folder name keeps the smoke project (3) apart from the full one
    // (100).
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("quelt-bench-project-" + std::to_string(functions));
    std::string project = "quelt: '1.0'\ntype: project\nfunctions:\n";
    for (int function_idx = 0; function_idx < functions; ++function_idx) {
      const std::string name = "functions/f" + std::to_string(function_idx) + ".yaml";
      write_file(root / name, function_text(function_idx, cases));
      project += "  - " + name + "\n";
    }
    project += "codelists:\n";
    for (int codelist_idx = 0; codelist_idx < codelists; ++codelist_idx) {
      const std::string name = "codelists/ct" + std::to_string(codelist_idx) + ".yaml";
      write_file(root / name, codelist_text(codelist_idx));
      project += "  - " + name + "\n";
    }
    write_file(root / "project.yaml", project);
    // `canonical` needs an existing file and throws otherwise, so it must come after the project
    // file is written. It also resolves symbolic links in the temporary directory's path.
    return std::filesystem::canonical(root / "project.yaml").string();
  }();
  return path;
}

void BM_PrepareProject(benchmark::State& state) {
  const std::string path = project_path();
  for (auto _ : state) {
    // The source lives inside the loop body, so its destruction at the end of each iteration is
    // part of the measured time.
    auto source = quelt::open_explicit_project_source(path, quelt::HostLanguage::R);
    if (!source || !source->body.project_present()) {
      state.SkipWithError("the benchmark project did not prepare");
      return;
    }
    benchmark::DoNotOptimize(source);
  }
}
// The function given to `Apply` runs at registration, so smoke mode is decided before `main`.
// Without it the library chooses the iteration count.
BENCHMARK(BM_PrepareProject)->Unit(benchmark::kMillisecond)->Apply([](benchmark::internal::Benchmark* bench) {
  if (quelt::bench::smoke()) bench->Iterations(1);
});

}  // namespace
