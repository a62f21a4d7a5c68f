// Writes the generated ADLB study's inputs, lb.csv and adsl.csv, into a
// folder: `bench_adlb_inputs <folder> <lab rows>`. The benchmarks that time a
// run from outside the engine read them from there.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "adlb_study.h"

namespace {

bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_adlb_inputs <folder> <lab rows>\n");
    return 2;
  }
  const std::string_view text = argv[2];
  std::uint64_t rows = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rows);
  if (error != std::errc() || end != text.data() + text.size() || rows == 0) {
    std::fprintf(stderr, "the row count must be a whole number above 0\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  const quelt::adlb::Study study = quelt::adlb::generate_study(rows);
  if (!write_text(folder / "lb.csv", quelt::adlb::lab_csv(study)) ||
      !write_text(folder / "adsl.csv", quelt::adlb::subject_csv(study))) {
    std::fprintf(stderr, "cannot write the inputs into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
