#include <gtest/gtest.h>

#include "adapters/sas_source/sas_source.h"
#include "core/source_declaration/source_declaration.h"
#include "support/corpus_outcomes.h"

namespace quelt {
namespace {

// "ok" with the table's rows and columns, or the refusal.
std::string sas_corpus_outcome(const std::string& bytes, const std::filesystem::path& file) {
  SourceDeclaration declaration;
  declaration.name = "DATA";
  declaration.path = file.string();
  // Every byte but NUL decodes in ISO-8859-1, so texts in any single-byte
  // encoding read; a file's encoding is not what these tests look at.
  declaration.encoding = "iso-8859-1";
  declaration.format = file.extension() == ".sas7bdat" ? FileFormat::Sas7bdat : FileFormat::Xpt;
  const auto table = read_sas_source(bytes, declaration);
  if (table) {
    return "ok " + std::to_string(table->rows()) + "x" + std::to_string(table->fields().size());
  }
  const SasReadError& error = table.error();
  if (const auto* invalid = std::get_if<sas_read_error::Invalid>(&error)) return invalid->cause;
  if (const auto* limit = std::get_if<LimitExceeded>(&error)) return "limit " + limit->resource;
  if (std::holds_alternative<declared_types_error::FieldParse>(error)) return "field_parse";
  return "internal";
}

TEST(SasCorpusTest, EveryCorpusFileReadsOrIsRefusedCleanly) {
  const std::filesystem::path testdata = QUELT_TESTDATA;
  if (!std::filesystem::is_directory(testdata)) GTEST_SKIP() << "no shared test data";
  for (const char* folder : {"sas7bdat", "xpt", "cdisc-sdtm-msg-sample"}) {
    const std::filesystem::path root = testdata / folder;
    const auto files = testing::corpus_files(root, {".sas7bdat", ".xpt", ".xpt5", ".xpt8"});
    testing::expect_corpus_outcomes(root, files,
                                    std::filesystem::path(QUELT_FIXTURES) / "source_corpora" /
                                        ("sas-" + std::string(folder) + ".tsv"),
                                    sas_corpus_outcome);
  }
}

}  // namespace
}  // namespace quelt
