/*
 * Checks how errors from reading source data become diagnostics: which kind they get, which
 * specification path they point at and what their context holds. Typed error values are built by
 * hand and passed to the conversion functions, so no data file is read. Two small helpers compare
 * the location and the context, the latter as compact JSON. The last test runs one list of sample
 * errors through both the kind lookup and the full conversion, so the two can't drift apart, and
 * pins the numeric codes in list order.
 */
#include "core/source_declaration/source_diagnostic.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

namespace s = source_problem;
namespace e = source_decode_error;

// The expected texts have their keys in alphabetical order, whatever the order of the members in
// the error. A new context key therefore belongs at its sorted place in those strings.
std::string source_context_json(const Diagnostic& d) {
  return to_compact_json(JsonValue::object(d.context));
}

// Compares the whole path list, so a second path fails as well as a wrong one. It also requires
// that the diagnostic has neither a source span nor an operand route. The context is left to the
// caller.
void expect_at(const Diagnostic& d, DiagnosticKind kind, const std::string& path) {
  EXPECT_EQ(d.code, kind);
  EXPECT_EQ(d.spec_paths, std::vector<std::string>{path});
  EXPECT_FALSE(d.source_span.has_value());
  EXPECT_FALSE(d.operand_route.has_value());
}

// The path ends in the name of the offending section. An ordinal has a kind of its own, while
// types and schema share one kind and differ by path; `declared` in the context repeats the
// section.
TEST(SourceProblem, DeclaredSections) {
  const Diagnostic ordinal =
      source_problem_diagnostic(s::DeclaredSection{"DM", DeclaredSectionKind::Ordinal});
  expect_at(ordinal, DiagnosticKind::OdmDeclaredOrdinal, "input.DM.ordinal");
  EXPECT_EQ(source_context_json(ordinal), R"({"dataset":"DM","declared":"ordinal"})");
  const Diagnostic types =
      source_problem_diagnostic(s::DeclaredSection{"DM", DeclaredSectionKind::Types});
  expect_at(types, DiagnosticKind::OdmFieldType, "input.DM.types");
  EXPECT_EQ(source_context_json(types), R"({"dataset":"DM","declared":"types"})");
  expect_at(source_problem_diagnostic(s::DeclaredSection{"DM", DeclaredSectionKind::Schema}),
            DiagnosticKind::OdmFieldType, "input.DM.schema");
}

TEST(SourceProblem, FieldProblemsAndContexts) {
  // Two missing fields give one diagnostic. It points at the dataset's path entry, and the field
  // names are listed in the context.
  const Diagnostic missing = source_problem_diagnostic(s::FieldsMissing{"my dm", {"A", "B"}});
  // The dataset name is inserted unquoted.
  expect_at(missing, DiagnosticKind::OdmFieldMissing, "input.my dm.path");
  EXPECT_EQ(source_context_json(missing), R"({"dataset":"my dm","fields":["A","B"]})");
  // The field name in the specification and the field name in the stored data are separate keys,
  // so `AGE` and `ItemValue` both appear.
  EXPECT_EQ(source_context_json(source_problem_diagnostic(
                s::FieldType{"DM", "AGE", "ItemValue", StoredType::Unsupported})),
            R"({"dataset":"DM","field":"AGE","stored_field":"ItemValue",)"
            R"("stored_type":"unsupported"})");
  EXPECT_EQ(source_context_json(source_problem_diagnostic(s::ValueMissing{"DM", "AGE", 3, 10})),
            R"({"dataset":"DM","field":"AGE","record":3,"records":10})");
  // Here the location is the path held in the problem itself, not one built from the dataset name,
  // which appears in the context alone.
  const Diagnostic context = source_problem_diagnostic(
      s::InvalidContext{"columns.AGE.derivation", "DM", OdmReadLocation::Derive});
  expect_at(context, DiagnosticKind::OdmInvalidContext, "columns.AGE.derivation");
  EXPECT_EQ(source_context_json(context), R"({"dataset":"DM","location":"derive"})");
}

TEST(SourceProblem, NotUniqueScopesAndDifferences) {
  // `subject` is listed twice in the scope, first S1 and then S2. The scope becomes a JSON object,
  // where the later value replaces the earlier one, so S2 is expected.
  s::NotUnique repeated{{"columns.AGE",
                         "IT.AGE",
                         std::nullopt,
                         {{"subject", OwnedCell{std::string("S1")}},
                          {"event_repeat", OwnedCell{std::int64_t{2}}},
                          {"subject", OwnedCell{std::string("S2")}}},
                         2,
                         {}},
                        OdmTablePhase::Derivation};
  // With no row and no differing values, `row` is null, `differ` is an empty object and `repeated`
  // is true.
  const Diagnostic same = source_problem_diagnostic(repeated);
  expect_at(same, DiagnosticKind::OdmNotUnique, "columns.AGE");
  EXPECT_EQ(source_context_json(same),
            R"({"differ":{},"item":"IT.AGE","records":2,"repeated":true,"row":null,)"
            R"("scope":{"event_repeat":2,"subject":"S2"}})");

  // The same problem is reused with a new phase, a row and one difference. The phase selects the
  // row-specific kind, and `repeated` turns false now that the records differ.
  repeated.phase = OdmTablePhase::RowConstruction;
  repeated.row = "R1";
  // One cell is text and the other a number, and both keep their type in the JSON: `["1",2.5]`.
  repeated.differ = {{"value", {OwnedCell{std::string("1")}, OwnedCell{2.5}}}};
  const Diagnostic differing = source_problem_diagnostic(repeated);
  EXPECT_EQ(differing.code, DiagnosticKind::OdmRowNotUnique);
  EXPECT_EQ(source_context_json(differing),
            R"({"differ":{"value":["1",2.5]},"item":"IT.AGE","records":2,"repeated":false,)"
            R"("row":"R1","scope":{"event_repeat":2,"subject":"S2"}})");
}

// The cause is matched with its exact case. `deleted_records` gets a hint beside cause, dataset
// and path, which makes four entries, while `Deleted_records` gets the plain three.
TEST(SourceReadError, SasHintOnlyForDeletedRecords) {
  const Diagnostic deleted =
      source_read_error_diagnostic(e::Sas{"DM", "dm.sas7bdat", "deleted_records"});
  expect_at(deleted, DiagnosticKind::SasInvalid, "input.DM.path");
  EXPECT_EQ(deleted.context.size(), 4u);
  EXPECT_NE(deleted.context.find("hint"), nullptr);
  const Diagnostic other =
      source_read_error_diagnostic(e::Sas{"DM", "dm.sas7bdat", "Deleted_records"});
  EXPECT_EQ(source_context_json(other),
            R"({"cause":"Deleted_records","dataset":"DM","path":"dm.sas7bdat"})");
}

TEST(SourceReadError, DatasetJsonCausesAndFields) {
  namespace c = dataset_json_cause;
  // The member problem has an optional field position. When it is empty the `field` key is left
  // out entirely, not written as null; with 3 it becomes `"field":3`, as the next check shows.
  const Diagnostic member =
      source_read_error_diagnostic(e::DatasetJson{"DM", "dm.json", c::Member{"columns", {}}});
  expect_at(member, DiagnosticKind::DatasetJsonInvalid, "input.DM.path");
  EXPECT_EQ(source_context_json(member),
            R"({"cause":"member","dataset":"DM","member":"columns","path":"dm.json"})");
  EXPECT_EQ(source_context_json(source_read_error_diagnostic(
                e::DatasetJson{"DM", "dm.json", c::Member{"columns", 3}})),
            R"({"cause":"member","dataset":"DM","field":3,"member":"columns","path":"dm.json"})");
  // A type mismatch points at the declared type of the field, `input.DM.types.AGE`, since that
  // declaration is what the data contradicts. The member cause above points at the file path
  // instead.
  const Diagnostic field_type = source_read_error_diagnostic(
      e::DatasetJson{"DM", "dm.json", c::FieldType{"AGE", "string", ColumnType::Int}});
  expect_at(field_type, DiagnosticKind::DatasetJsonInvalid, "input.DM.types.AGE");
  EXPECT_EQ(source_context_json(field_type),
            R"({"cause":"field_type","data_type":"string","dataset":"DM","field":"AGE",)"
            R"("path":"dm.json","type":"int"})");
  // A field reference holds either a name or a position. A position is written as a JSON number,
  // so 4 here is not the text "4".
  EXPECT_EQ(source_context_json(source_read_error_diagnostic(
                e::DatasetJson{"DM", "dm.json", c::FieldName{FieldRef{std::uint64_t{4}}}})),
            R"({"cause":"field_name","dataset":"DM","field":4,"path":"dm.json"})");
  EXPECT_EQ(source_context_json(
                source_read_error_diagnostic(e::DatasetJson{"DM", "dm.json", c::Cell{7, "AGE"}})),
            R"({"cause":"cell","dataset":"DM","field":"AGE","path":"dm.json","record":7})");
  EXPECT_EQ(source_context_json(
                source_read_error_diagnostic(e::DatasetJson{"DM", "dm.json", c::Records{}})),
            R"({"cause":"records","dataset":"DM","path":"dm.json"})");

  // The flag set to true is `declared`. It decides the location: a field with a declared type is
  // reported at `input.DM.types.AGE`, and after the flag is cleared below at `input.DM.path`. The
  // kind stays the same.
  e::DatasetJsonField field{"DM", "AGE", ColumnType::Int, true, "x", 2};
  const Diagnostic declared = source_read_error_diagnostic(field);
  expect_at(declared, DiagnosticKind::DatasetJsonFieldParse, "input.DM.types.AGE");
  EXPECT_EQ(source_context_json(declared),
            R"({"dataset":"DM","field":"AGE","record":2,"type":"int","value":"x"})");
  field.declared = false;
  expect_at(source_read_error_diagnostic(field), DiagnosticKind::DatasetJsonFieldParse,
            "input.DM.path");
}

TEST(SourceReadError, CsvFieldsAndByteOrderMark) {
  // For a record-width error the `declared` flag doesn't reach the context. The byte-order-mark
  // case below does write it.
  const Diagnostic named = source_read_error_diagnostic(
      e::Csv{CsvErrorKind::RecordWidth, false, "DM", "dm.csv", 5, FieldRef{"AGE"}});
  expect_at(named, DiagnosticKind::CsvRecordWidth, "input.DM.path");
  EXPECT_EQ(source_context_json(named),
            R"({"dataset":"DM","field":"AGE","path":"dm.csv","record":5})");
  const Diagnostic bom = source_read_error_diagnostic(
      e::Csv{CsvErrorKind::ByteOrderMark, true, "DM", "dm.csv", 0, FieldRef{std::uint64_t{4}}});
  EXPECT_EQ(bom.code, DiagnosticKind::CsvByteOrderMark);
  EXPECT_EQ(source_context_json(bom),
            R"({"dataset":"DM","declared":true,"field":4,"path":"dm.csv","record":0})");
}

TEST(SourceReadError, ParquetAndDeclarationErrors) {
  namespace p = parquet_error;
  // The offending value is negative and must come out as the number -5, neither quoted nor wrapped
  // to an unsigned value.
  const Diagnostic value = source_read_error_diagnostic(
      e::Parquet{"LB", "lb.parquet", p::FieldValueInvalid{"LBDTC", 9, -5}});
  expect_at(value, DiagnosticKind::ParquetFieldValueInvalid, "input.LB.path");
  EXPECT_EQ(source_context_json(value),
            R"({"dataset":"LB","field":"LBDTC","path":"lb.parquet","record":9,"value":-5})");
  // An empty field name can't identify the field, so its position is reported under `field`.
  EXPECT_EQ(source_context_json(
                source_read_error_diagnostic(e::Parquet{"LB", "lb.parquet", p::FieldNameEmpty{3}})),
            R"({"dataset":"LB","field":3,"path":"lb.parquet"})");

  // The field name appears twice in the context, as `field` and as `identifier`.
  const Diagnostic unknown = source_read_error_diagnostic(e::TypeUnknownField{"DM", "AGE"});
  expect_at(unknown, DiagnosticKind::SourceTypeUnknownField, "input.DM.types.AGE");
  EXPECT_EQ(source_context_json(unknown), R"({"dataset":"DM","field":"AGE","identifier":"AGE"})");
  expect_at(source_read_error_diagnostic(e::OrdinalCollision{"DM", "SEQ"}),
            DiagnosticKind::SourceOrdinalCollision, "input.DM.ordinal");
  // The value is kept as the text that was read. `2024-13-01` has no valid month, so there is no
  // date that could be written instead.
  EXPECT_EQ(source_context_json(source_read_error_diagnostic(
                e::TypeFieldParse{"DM", "AGE", ColumnType::Date, "2024-13-01"})),
            R"({"dataset":"DM","field":"AGE","type":"date","value":"2024-13-01"})");
}

// Compares whole diagnostics. The ODM read errors must give the same result as the matching source
// problem, so code, path and context can't differ between the two routes.
TEST(SourceReadError, OdmVariantsBecomeSourceProblems) {
  const Diagnostic ambiguous = source_read_error_diagnostic(
      e::OdmSchema{"DM", odm_field_problem::Ambiguous{"AGE", {"A1", "A2"}}});
  EXPECT_EQ(ambiguous, source_problem_diagnostic(s::FieldAmbiguous{"DM", "AGE", {"A1", "A2"}}));
  EXPECT_EQ(source_read_error_diagnostic(e::OdmValue{"DM", "AGE", 1, 2}),
            source_problem_diagnostic(s::ValueMissing{"DM", "AGE", 1, 2}));
}

// One error of every variant and payload kind.
std::vector<SourceDecodeError> every_read_error() {
  namespace c = dataset_json_cause;
  namespace p = parquet_error;
  // The order of this list matters: the last test compares codes by position. These nine errors
  // come first, followed by the Dataset-JSON causes, the CSV kinds and the Parquet kinds.
  std::vector<SourceDecodeError> errors = {
      e::Sas{"D", "f", "x"},
      e::DatasetJsonField{"D", "F", ColumnType::Str, false, "v", 0},
      e::OdmSchema{"D", odm_field_problem::Missing{{"F"}}},
      e::OdmSchema{"D", odm_field_problem::Ambiguous{"F", {}}},
      e::OdmSchema{"D", odm_field_problem::Type{"F", "S", StoredType::Int}},
      e::OdmValue{"D", "F", 0, 1},
      e::TypeUnknownField{"D", "F"},
      e::OrdinalCollision{"D", "F"},
      e::TypeFieldParse{"D", "F", ColumnType::Int, "v"},
  };
  for (const DatasetJsonCause& cause :
       {DatasetJsonCause{c::Malformed{}}, DatasetJsonCause{c::Version{}},
        DatasetJsonCause{c::Member{"m", {}}}, DatasetJsonCause{c::FieldName{FieldRef{"F"}}},
        DatasetJsonCause{c::DataType{"F", "t"}},
        DatasetJsonCause{c::FieldType{"F", "t", ColumnType::Float}}, DatasetJsonCause{c::Records{}},
        DatasetJsonCause{c::RowWidth{1}}, DatasetJsonCause{c::Cell{1, "F"}}}) {
    errors.push_back(e::DatasetJson{"D", "f", cause});
  }
  // Runs over the whole numeric range of the enum, so a kind added to the count joins the list by
  // itself. The code list in the last test then no longer matches in length and has to be
  // extended.
  for (std::uint8_t kind = 0; kind < kCsvErrorKindCount; ++kind) {
    errors.push_back(e::Csv{static_cast<CsvErrorKind>(kind), false, "D", "f", 0, FieldRef{"F"}});
  }
  for (const ParquetErrorKind& kind :
       {ParquetErrorKind{p::Invalid{}}, ParquetErrorKind{p::FieldNameEmpty{1}},
        ParquetErrorKind{p::FieldNameDuplicate{"F"}},
        ParquetErrorKind{p::FieldTypeUnsupported{"F", "INT96"}},
        ParquetErrorKind{p::FieldValueInvalid{"F", 0, 1}}}) {
    errors.push_back(e::Parquet{"D", "f", kind});
  }
  return errors;
}

TEST(SourceReadError, KindAgreesWithDiagnosticOnEveryVariant) {
  const std::vector<SourceDecodeError> errors = every_read_error();
  // One flag per alternative of the error variant, initially false. An alternative that has no
  // sample leaves its flag false and fails the check after the loop.
  std::vector<bool> seen(std::variant_size_v<SourceDecodeError>);
  std::vector<DiagnosticKind> kinds;
  for (const SourceDecodeError& error : errors) {
    seen[error.index()] = true;
    const DiagnosticKind kind = source_read_error_kind(error);
    // The kind lookup and the full conversion are separate functions, so each sample is put
    // through both.
    EXPECT_EQ(source_read_error_diagnostic(error).code, kind) << error.index();
    kinds.push_back(kind);
  }
  for (bool variant_seen : seen) EXPECT_TRUE(variant_seen);
  // The codes are pinned as numbers, so renumbering an enum value fails here even though its name
  // still compiles. The four rows hold 9, 9, 10 and 5 codes, 33 in all, in the order in which the
  // samples are built.
  const std::vector<std::uint16_t> expected_codes = {
      169, 171, 217, 218, 219, 221, 433, 172, 434,       // fixed and ODM
      170, 170, 170, 170, 170, 170, 170, 170, 170,       // Dataset-JSON causes
      241, 242, 244, 245, 246, 247, 248, 249, 250, 251,  // CSV, without 243
      435, 436, 437, 438, 439};                          // Parquet
  // Fatal, because the loop below indexes both lists with one counter.
  ASSERT_EQ(kinds.size(), expected_codes.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(static_cast<std::uint16_t>(kinds[i]), expected_codes[i]) << i;
  }
}

}  // namespace
}  // namespace quelt
