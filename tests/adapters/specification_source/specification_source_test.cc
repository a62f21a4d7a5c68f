// Which file of a loaded chain writes a value, and relative to which file a
// declared path is meant.

#include "adapters/specification_source/specification_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "adapters/document_reading/specification_loading.h"
#include "adapters/run_outcome/report_records.h"
#include "support/chain_tree.h"
#include "support/document_reading.h"
#include "support/fake_producer_contract.h"
#include "support/load_error_text.h"

namespace quelt {
namespace {

// Writes small specification files into a temporary tree and loads them through that tree's
// loader, so parents and includes are real files. A test writes the whole chain first, then calls
// `load` on the entry.
class SpecificationSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reading a document needs the layer sets. Skipping in SetUp keeps the test body from running
    // without them.
    if (testing::available_layer_sets()[0] == nullptr) GTEST_SKIP() << "no specification layers";
  }
  // Documents are named by their full path in the tree, so expectations go through this function
  // instead of using the short name.
  std::string path(const std::string& name) const { return tree_.tree().path(name); }
  void write(const std::string& name, std::string_view text) { tree_.write(name, text); }
  const DocumentLoader& loader() { return tree_.loader(); }
  // The entry is read as a root document from its text, then load_specification resolves the rest
  // of the chain through the loader. Both steps get the same full path, against which the entry's
  // own references are meant.
  LoadedSpecification load(const std::string& entry) {
    std::ifstream in(path(entry));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto read = read_document(DocumentSource{path(entry), std::move(text)}, DocumentClass::Root,
                              LanguageVersion{0}, testing::available_layer_sets());
    EXPECT_TRUE(read);
    auto loaded = load_specification(*std::move(read), path(entry), tree_.loader(), {}, contracts_);
    if (!loaded) {
      ADD_FAILURE() << testing::describe_load_error(loaded.error());
      // There is no specification to return after a failed load. The described error is recorded
      // first, so the reason is printed before the process ends.
      std::abort();
    }
    return *std::move(loaded);
  }

 private:
  testing::ChainTree tree_;
  testing::FakeProducerContracts contracts_;
};

TEST_F(SpecificationSourceTest, FieldsAreReadFromTheDocumentThatWritesThem) {
  // The parent lies one folder above the entry, so a path's meaning depends on which of the two
  // files it is taken relative to.
  write("base.yaml",
        "domain: DM\nkeys: [USUBJID]\n"
        "input:\n  raw: raw.csv\n  ae: {path: ae.csv, relative_to: entry}\n"
        "columns:\n  - {name: USUBJID, type: str, derivation: raw.USUBJID}\n"
        "  - {name: AETERM, type: str, derivation: ae.AETERM}\n"
        "  - {name: LBTEST, type: str, derivation: lb.LBTEST}\n"
        "output: {path: dm.csv, columns: [USUBJID]}\n");
  // The output reads every input, so that none is resolved away.
  write("sub/entry.yaml",
        "parent: ../base.yaml\nmodel: SDTM\n"
        "input:\n  lb: {path: lb.csv, schema: lb_spec.yaml}\n"
        "output: {path: out/dm.csv, report: out/report.json, columns: [USUBJID, AETERM, LBTEST]}\n");
  const LoadedSpecification loaded = load("sub/entry.yaml");
  const SpecificationSource source(loaded);

  // An input written as its path alone answers its path, and no schema.
  const auto raw = source.locate_input_file_field("raw", "path");
  ASSERT_TRUE(raw);
  // Compares the declaring document, the base and the value. By default the base is the declaring
  // document itself, and the value stays as written, not joined.
  EXPECT_EQ(*raw, (SpecificationSource::DeclaredFileField{path("base.yaml"), path("base.yaml"),
                                                          "raw.csv"}));
  EXPECT_FALSE(source.locate_input_file_field("raw", "schema"));
  // relative_to: entry makes the entry the base of a path a parent writes.
  const auto ae = source.locate_input_file_field("ae", "path");
  ASSERT_TRUE(ae);
  // The two documents differ here: base.yaml writes "ae.csv", yet it is meant beside
  // sub/entry.yaml.
  EXPECT_EQ(ae->declaring, path("base.yaml"));
  EXPECT_EQ(ae->base, path("sub/entry.yaml"));
  EXPECT_EQ(source.locate_input_file_field("lb", "schema")->value, "lb_spec.yaml");
  EXPECT_EQ(source.input_path_text("lb"), "lb.csv");
  // Asking for a name that is not a file field of the input answers nothing instead of failing;
  // "columns" of the output below behaves the same way.
  EXPECT_FALSE(source.locate_input_file_field("lb", "ordinal"));

  const auto report = source.locate_output_file_field("report");
  ASSERT_TRUE(report);
  // Both files write an output section, but only the entry names a report, so the entry is its
  // declaring document.
  EXPECT_EQ(report->declaring, path("sub/entry.yaml"));
  EXPECT_EQ(report->value, "out/report.json");
  EXPECT_FALSE(source.locate_output_file_field("columns"));

  // Takes a value path in the combined specification. The input section is written in both files,
  // so the answer is found per value: keys come from the parent, while input.lb comes from the
  // entry.
  EXPECT_EQ(source.declaring_document_name("keys[0]"), path("base.yaml"));
  EXPECT_EQ(source.declaring_document_name("input.lb.path"), path("sub/entry.yaml"));
  EXPECT_EQ(source.spec_domain_text(), "DM");
}

TEST_F(SpecificationSourceTest, ResourceFailuresArePlacedWhereADocumentNamesThem) {
  write("base.yaml",
        "domain: DM\nkeys: [USUBJID]\ninput:\n  raw: raw.csv\n"
        "columns:\n  - {name: USUBJID, type: str, derivation: raw.USUBJID}\n"
        "  - {name: SEX, type: str, derivation: {mapping: {source: raw.SEX, dict: sex.yaml}}}\n"
        "output: {path: dm.csv, columns: [USUBJID, SEX, AGE]}\n");
  write("frag.yaml", "columns:\n  - {name: AGE, type: int, derivation: raw.AGE}\n");
  write("entry.yaml", "parent: base.yaml\ninclude: [frag.yaml]\nmodel: SDTM\n");
  const LoadedSpecification loaded = load("entry.yaml");
  // The loader's references are passed in after the load; the lookups by located name below work
  // through them.
  const SpecificationSource source(loaded, loader().references());
  const ReferenceFault missing{ReferenceFaultKind::Missing, std::nullopt};
  // Turns the answer into one comparable line: the kind, the place and the payload, or "none" when
  // no place was found.
  const auto placed = [&](std::optional<Diagnostic> diagnostic) {
    if (!diagnostic) return std::string("none");
    return testing::describe_diagnostics({*diagnostic})[0];
  };
  const std::string entry = path("entry.yaml");
  // The lookup uses the text as the document writes it, "frag.yaml", not the located path. The
  // place is the reference's position in that document, include[0] or parent.
  EXPECT_EQ(placed(source.locate_inheritance_reference(entry, "frag.yaml", missing)),
            "ResourceMissing at include[0] {\"path\":\"frag.yaml\",\"source\":\"" + entry + "\"}");
  EXPECT_EQ(placed(source.locate_inheritance_reference(entry, "base.yaml", missing)),
            "ResourceMissing at parent {\"path\":\"base.yaml\",\"source\":\"" + entry + "\"}");
  // A dictionary file is placed only for the document whose section names it.
  EXPECT_EQ(placed(source.locate_inheritance_reference(path("base.yaml"), "sex.yaml", missing)),
            "ResourceMissing at columns.SEX.derivation.mapping.dict {\"path\":\"sex.yaml\"}");
  EXPECT_EQ(placed(source.locate_inheritance_reference(entry, "sex.yaml", missing)), "none");
  EXPECT_EQ(placed(source.locate_inheritance_reference(entry, "other.yaml", missing)), "none");

  // By located name, through the references that located it.
  EXPECT_EQ(placed(source.resolve_named_resource(path("frag.yaml"), missing)),
            "ResourceMissing at include[0] {\"path\":\"frag.yaml\",\"source\":\"" + entry + "\"}");
  // No reference of the chain located this file, so there is nowhere to place the fault.
  EXPECT_EQ(placed(source.resolve_named_resource(path("nothing.yaml"), missing)), "none");
}

// The report's input records join the run's statistics (first equal name)
// with the declared path, schema and format of each input, in input order.
TEST_F(SpecificationSourceTest, InputFileRecordsJoinStatisticsAndDeclaredFields) {
  write("base.yaml",
        "domain: DM\nkeys: [USUBJID]\n"
        "input:\n  raw: raw.csv\n  lb: {path: lb.parquet, schema: lb_spec.yaml}\n"
        "columns:\n  - {name: USUBJID, type: str, derivation: raw.USUBJID}\n"
        "  - {name: LBTEST, type: str, derivation: lb.LBTEST}\n"
        "output: {path: dm.csv, columns: [USUBJID, LBTEST]}\n");
  const LoadedSpecification loaded = load("base.yaml");
  const SpecificationSource source(loaded);
  const ContentDigest digest = digest_bytes("raw");
  // The order differs from the declared one (raw, lb) and "raw" occurs twice. The expected records
  // therefore show a join by name, output in input order, and the entry numbered 7 chosen over the
  // later 8.
  const std::vector<InputStatistics> statistics = {{std::nullopt, "lb", 3, 40, std::nullopt},
                                                   {7, "raw", 1, 2, digest},
                                                   {8, "raw", 5, 6, std::nullopt}};
  const auto records =
      read_input_file_records(loaded.specification.inputs, statistics, source);
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 2u);
  // base.yaml writes no format, which leaves the path's extension as its source: "raw.csv" gives
  // "csv" and "lb.parquet" gives "parquet".
  EXPECT_EQ((*records)[0], (InputFileRecord{InputStatistics{7, "raw", 1, 2, digest}, "raw",
                                            "raw.csv", std::nullopt, "csv"}));
  EXPECT_EQ((*records)[1], (InputFileRecord{InputStatistics{std::nullopt, "lb", 3, 40, std::nullopt},
                                            "lb", "lb.parquet", "lb_spec.yaml", "parquet"}));
  // No statistics for an input: its declared fields are still there.
  const auto unrecorded = read_input_file_records(loaded.specification.inputs, {}, source);
  ASSERT_TRUE(unrecorded.has_value());
  // Index 1 is "lb", the second declared input.
  EXPECT_FALSE((*unrecorded)[1].statistics);
  EXPECT_EQ((*unrecorded)[1].path, "lb.parquet");
  // An input the source declares no path for fails the whole read.
  std::vector<InputDeclaration> renamed = loaded.specification.inputs;
  // Changes a copy, so `loaded` keeps its names. "raw" could still be answered, but the result is
  // an error with no partial records.
  renamed[1].name.text = "ae";
  EXPECT_EQ(read_input_file_records(renamed, statistics, source),
            std::unexpected(ReportRecordFailure{}));
}

}  // namespace
}  // namespace quelt
