// The datasets earlier project runs published, as a submission takes them:
// held against the run report stored beside each, read back under the
// dataset's output contract, and written as transport files.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "application/submission/submission.h"
#include "core/column_table/column_table.h"
#include "core/file/content_digest.h"
#include "core/submission_composition/composed_define.h"
#include "core/submission_composition/stale_artifact.h"

namespace quelt {

class ByteSink;
struct LoadedSpecification;

// A path as declared, with the document it is relative to.
struct DeclaredLocation {
  std::string base;
  std::string path;
};

struct DeclaredInputPath {
  std::string name;
  DeclaredLocation location;
};

// The file paths one specification declares; nothing is resolved.
struct DeclaredFilePaths {
  std::optional<DeclaredLocation> output;
  std::optional<DeclaredLocation> report;
  std::vector<DeclaredInputPath> inputs;
};

// The paths a specification declares: `output.path` and `output.report`
// with the documents they are relative to, and every input that declares
// a path, in declaration order. Never fails: an absent declaration is not
// listed. The project services list a specification's files with it too.
DeclaredFilePaths resolve_declared_file_paths(const LoadedSpecification& specification);

// A file as the submission read it, with the digest taken while it was read.
struct PublishedFile {
  SharedBytes content;
  std::optional<ContentDigest> digest;
};

// Reads a file through the submission's owner under the source budget.
using PublishedFileReader =
    std::function<std::expected<PublishedFile, FileResolveError>(const DeclaredLocation& location)>;

enum class PublishedFormat : std::uint8_t { Csv, Parquet, Unsupported };

// By the path's ending, ASCII case ignored: ".csv", ".parquet", else none.
PublishedFormat published_format(std::string_view path);

// One section member as the freshness check sees it.
struct PublishedMember {
  // s.specs[i].
  std::string spec_path;
  DeclaredFilePaths declared;
  // The member's published dataset location.
  DeclaredLocation published;
  // The member's specification, whose input declarations say how each
  // input decodes; none where the counter needs no declaration.
  const LoadedSpecification* specification = nullptr;
  // The documents the specification is made from now, named as a run
  // report names them.
  std::vector<RecordedDocument> documents;
};


// The record count of a member's input file in a tabular format the source
// decoder knows, decoded as the member declares the input; none for another
// format or a failed decoding.
using InputRecordCounter = std::function<std::optional<std::uint64_t>(
    const PublishedMember& member, const DeclaredInputPath& input, std::string_view bytes)>;

// For every member, paired by position with its composed dataset (the
// lists are equally long: a broken invariant otherwise), the stored report
// against the dataset and the run's inputs. A member without a report is
// not checked.
// Where the report recorded digests, the dataset, every input and the
// specification's documents must still hold the bytes the run read or
// wrote; a member whose report records none is listed in `undigested`
// when given.
// A Parquet dataset is decoded in full to count its rows; its table is
// kept in `parquet_tables` (one slot per member) when given, so that the
// transport step does not decode it again. A CSV dataset is only counted,
// by the CSV reader's own scan.
std::expected<void, SubmissionFailure> check_published_reports(
    std::span<const PublishedMember> members, std::span<const ComposedDataset> datasets,
    const PublishedFileReader& read, const InputRecordCounter& count_records,
    std::vector<std::optional<ColumnTable>>* parquet_tables = nullptr,
    std::vector<UndigestedReport>* undigested = nullptr);

// The dataset's table: a CSV read under the output contract (the composed
// columns' names in order, each cell converted to its column's type), a
// Parquet file as read, within the public table limits.
// A Parquet table already decoded by the freshness check is taken as read.
std::expected<ColumnTable, SubmissionFailure> read_published_dataset(
    const ComposedDataset& dataset, const DeclaredLocation& published,
    const PublishedFileReader& read, std::optional<ColumnTable> decoded = std::nullopt);

// The pre-write check of an xpt dataset; nothing for the JSON layouts.
std::optional<PathDiagnostic> check_transport_dataset(TransportFormat format,
                                                      const ComposedDefine& define,
                                                      const ComposedDataset& dataset,
                                                      const ColumnTable& table);

// Streams the dataset's transport file into the sink; the JSON layouts name
// the Define file as their metadata reference.
std::expected<void, PathDiagnostic> write_submission_dataset(
    TransportFormat format, const ComposedDefine& define, const ComposedDataset& dataset,
    const ColumnTable& table, std::string_view define_file, ByteSink& sink);

}  // namespace quelt
