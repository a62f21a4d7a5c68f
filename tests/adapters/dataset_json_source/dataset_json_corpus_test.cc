/*
 * Runs the .json and .ndjson files of two shared corpus folders through read_dataset_json and
 * reduces each result to one short line of text. The test hands that reducing function to
 * expect_corpus_outcomes, along with a .tsv fixture path built from the folder name.
 */
#include <gtest/gtest.h>

#include "adapters/dataset_json_source/dataset_json_source.h"
#include "core/source_declaration/source_declaration.h"
#include "support/corpus_outcomes.h"

namespace quelt {
namespace {

// A table of 3 rows and 2 fields gives "ok 3x2", rows first. A refusal gives its cause word, or
// the field or resource concerned.
std::string dataset_json_corpus_outcome(const std::string& bytes,
                                        const std::filesystem::path& file) {
  SourceDeclaration declaration;
  declaration.name = "DATA";
  declaration.path = file.string();
  const DatasetJsonForm form =
      file.extension() == ".ndjson" ? DatasetJsonForm::Ndjson : DatasetJsonForm::Json;
  const auto table = read_dataset_json(bytes, declaration, form);
  if (table) {
    return "ok " + std::to_string(table->rows()) + "x" + std::to_string(table->fields().size());
  }
  const DatasetJsonError& error = table.error();
  if (const auto* invalid = std::get_if<dataset_json_error::Invalid>(&error)) {
    return std::string(dataset_json_cause_word(invalid->cause));
  }
  if (const auto* parse = std::get_if<dataset_json_error::FieldParse>(&error)) {
    return "field_parse " + parse->field;
  }
  if (const auto* limit = std::get_if<LimitExceeded>(&error)) return "limit " + limit->resource;
  // An UnknownField error would end here, since no branch above tests for it.
  return "other";
}

TEST(DatasetJsonCorpusTest, EveryCorpusFileReadsOrIsRefusedCleanly) {
  const std::filesystem::path testdata = QUELT_TESTDATA;
  if (!std::filesystem::is_directory(testdata)) GTEST_SKIP() << "no shared test data";
  for (const char* folder : {"dataset-json/examples", "cdisc-sdtm-msg-sample"}) {
    const std::filesystem::path root = testdata / folder;
    // The slash would otherwise act as a directory separator in the fixture path;
    // "dataset-json/examples" leads to dataset-json-dataset-json-examples.tsv.
    std::string name = folder;
    std::replace(name.begin(), name.end(), '/', '-');
    testing::expect_corpus_outcomes(root, testing::corpus_files(root, {".json", ".ndjson"}),
                                    std::filesystem::path(QUELT_FIXTURES) / "source_corpora" /
                                        ("dataset-json-" + name + ".tsv"),
                                    dataset_json_corpus_outcome);
  }
}

}  // namespace
}  // namespace quelt
