// The engine's writers on the ADLB-like output table (adlb/adlb_output.h,
// 1 million rows of 16 columns), one write at a time into a file, for
// bench/writer_peers.mjs to set beside its peers on the same table: the SAS
// transport file (XPORT version 5), Dataset-JSON in the JSON layout, a
// Parquet artifact (uncompressed, one row group per 100,000 rows as a save
// cuts it), and a CSV artifact (floats in their shortest exact form, cut in
// ranges of 100,000 rows as a save cuts it).
//
//   bench_writer_peers [FOLDER [FORMAT [REPEATS]]]
//
// FOLDER receives adlb.csv, the table as the CSV writer writes it, for the
// peers to read (written once per row count and reused; default: a folder
// under the temporary directory), and every file written (engine.xpt,
// engine.json, engine.parquet, engine.csv). FORMAT is "xpt", "json",
// "parquet", "csv" or "all" (default): a format is written REPEATS times (1),
// "all" writes each once.
// Each write prints one line with its wall time (building the file and
// writing it out) and the file's bytes; the table is built before any timing.
// QUELT_BENCH_ROWS sets another row count.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/csv_artifact/csv_artifact.h"
#include "adapters/parquet_artifact/parquet_artifact.h"
#include "adapters/submission_json/dataset_json_writer.h"
#include "adapters/submission_output/byte_sink.h"
#include "adapters/submission_xpt/transport_writer.h"
#include "adlb_output.h"
#include "adlb_submission.h"
#include "core/dataset/row_cut.h"
#include "smoke.h"

namespace {

using namespace quelt;

// A byte sink over a named file, truncated when opened; the bytes handed
// to it are counted.
class NamedFileSink final : public ByteSink {
 public:
  explicit NamedFileSink(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  ~NamedFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  NamedFileSink(const NamedFileSink&) = delete;
  NamedFileSink& operator=(const NamedFileSink&) = delete;

  std::expected<void, std::string> write(std::string_view bytes) override {
    if (fd_ < 0) return std::unexpected(std::string("the file did not open"));
    bytes_ += bytes.size();
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written <= 0) return std::unexpected(std::string("write failed"));
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  int fd_ = -1;
  std::uint64_t bytes_ = 0;
};

// The table twice: as the artifact writers and as the submission writers
// take it.
struct Tables {
  const OutputTable& output;
  const bench::AdlbSubmission& submission;
};

std::vector<std::uint64_t> every_column(const OutputTable& table) {
  std::vector<std::uint64_t> selection(table.columns.size());
  std::iota(selection.begin(), selection.end(), 0);
  return selection;
}

// The table as CSV, written when the folder holds another row count.
bool prepare_folder(const std::filesystem::path& folder, const OutputTable& table) {
  std::filesystem::create_directories(folder);
  const std::string count = std::to_string(table.rows);
  std::ifstream marker(folder / "rows");
  std::string held;
  std::getline(marker, held);
  if (held == count && std::filesystem::exists(folder / "adlb.csv")) return true;
  auto csv = write_csv_artifact(table, every_column(table), std::nullopt,
                                table_row_ranges(table.rows, 100'000));
  if (!csv) return false;
  NamedFileSink out(folder / "adlb.csv");
  NamedFileSink rows(folder / "rows");
  return out.write(csv->bytes).has_value() && rows.write(count + "\n").has_value();
}

// One write of `format`: its bytes, or none when it failed.
std::optional<std::uint64_t> write_once(const Tables& tables, const std::string& format,
                                        const std::filesystem::path& folder) {
  const bench::AdlbSubmission& submission = tables.submission;
  NamedFileSink sink(folder / ("engine." + format));
  if (format == "xpt") {
    const TransportMember member = build_transport_member(submission.define, submission.dataset);
    if (!write_transport_file(member, submission.table, sink)) return std::nullopt;
  } else if (format == "json") {
    const DatasetJsonMember member =
        build_dataset_json_member(submission.define, submission.dataset, "define.xml");
    if (!write_dataset_json(member, submission.table, DatasetJsonLayout::Json, sink)) {
      return std::nullopt;
    }
  } else if (format == "parquet") {
    auto artifact = write_parquet_artifact(tables.output, every_column(tables.output),
                                           table_row_ranges(tables.output.rows, 100'000));
    if (!artifact || !sink.write(artifact->bytes)) return std::nullopt;
  } else if (format == "csv") {
    auto artifact = write_csv_artifact(tables.output, every_column(tables.output), std::nullopt,
                                       table_row_ranges(tables.output.rows, 100'000));
    if (!artifact || !sink.write(artifact->bytes)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return sink.bytes();
}

bool timed_write(const Tables& tables, const std::string& format,
                 const std::filesystem::path& folder) {
  const auto start = std::chrono::steady_clock::now();
  const std::optional<std::uint64_t> bytes = write_once(tables, format, folder);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!bytes) {
    std::fprintf(stderr, "the %s write failed\n", format.c_str());
    return false;
  }
  std::printf("%s: wall %.4f s, bytes %llu\n", format.c_str(), seconds,
              static_cast<unsigned long long>(*bytes));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The test suite's smoke run passes the benchmark library's flags, which
  // this driver does not take: only the words before them are its own.
  std::vector<std::string> words;
  for (int i = 1; i < argc && std::string_view(argv[i]).substr(0, 2) != "--"; ++i) {
    words.emplace_back(argv[i]);
  }
  const std::filesystem::path folder =
      !words.empty() ? std::filesystem::path(words[0])
                     : std::filesystem::temp_directory_path() / "quelt-writer-peers";
  const std::string format = words.size() > 1 ? words[1] : "all";
  const int repeats = words.size() > 2 ? std::atoi(words[2].c_str()) : 1;

  const OutputTable output = bench::make_adlb_output_table(bench::rows(1'000'000));
  const bench::AdlbSubmission submission = bench::make_adlb_submission(output);
  const Tables tables{output, submission};
  if (!prepare_folder(folder, tables.output)) {
    std::fprintf(stderr, "the table could not be written into %s\n", folder.c_str());
    return 1;
  }
  const std::vector<std::string> formats =
      format == "all" ? std::vector<std::string>{"xpt", "json", "parquet", "csv"}
                      : std::vector<std::string>{format};
  for (const std::string& one : formats) {
    for (int i = 0; i < (format == "all" ? 1 : repeats); ++i) {
      if (!timed_write(tables, one, folder)) return 1;
    }
  }
  return 0;
}
