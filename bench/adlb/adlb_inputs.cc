// Writes the generated ADLB study's inputs, lb.csv and adsl.csv, into a
// folder: `bench_adlb_inputs <folder> <lab rows>`. The benchmarks that time a
// run from outside the engine read them from there. The rows are streamed
// to the files, so ten million of them take under a gigabyte to write.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "adlb_study.h"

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
  std::FILE* lab = std::fopen((folder / "lb.csv").c_str(), "wb");
  std::FILE* subjects = std::fopen((folder / "adsl.csv").c_str(), "wb");
  bool written = lab != nullptr && subjects != nullptr &&
                 quelt::adlb::write_study_files(rows, lab, subjects);
  if (lab != nullptr) written = std::fclose(lab) == 0 && written;
  if (subjects != nullptr) written = std::fclose(subjects) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "cannot write the inputs into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
