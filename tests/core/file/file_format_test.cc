/*
 * Runs classify_file_extension over a table that pairs paths with the format expected for their
 * extension.
 */
#include "core/file/file_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt {
namespace {

TEST(ClassifyFileExtension, Table) {
  using F = FileFormat;
  // The last extension alone decides, whatever its ASCII case: ae.json.gz is Unknown although
  // .json stands before .gz. A name that is nothing but .csv has no extension, while a..csv still
  // has a name before its last dot.
  const std::vector<std::pair<std::string, FileFormat>> cases = {
      {"data/dm.CSV", F::Csv},
      {"dm.csv", F::Csv},
      {"DM.Sas7BDat", F::Sas7bdat},
      {"ae.ndjson", F::Ndjson},
      {"ae.json", F::Json},
      {"x.parquet", F::Parquet},
      {"x.XPT", F::Xpt},
      {"define.xml", F::Xml},
      {"ae.json.gz", F::Unknown},
      {"archive.csv.", F::Unknown},
      {".csv", F::Unknown},
      {"data/.csv", F::Unknown},
      {"dm.", F::Unknown},
      {"dm", F::Unknown},
      {"", F::Unknown},
      {"data/", F::Unknown},
      {"dir.csv/dm", F::Unknown},
      {"dir\\dm.csv", F::Csv},
      {"a..csv", F::Csv},
      {"dm.csv ", F::Unknown},
      {"dm.c\xC5\xBFv", F::Unknown},  // no folding beyond ASCII
  };
  for (const auto& [path, format] : cases) {
    // The cast makes a failure print numbers; the streamed path tells which row failed.
    EXPECT_EQ(static_cast<int>(classify_file_extension(path)), static_cast<int>(format)) << path;
  }
}

}  // namespace
}  // namespace quelt
