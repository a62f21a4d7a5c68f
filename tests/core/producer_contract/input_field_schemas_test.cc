/*
 * Checks which fields each input of a specification gets, in what order, with which type code, and
 * whether the list is closed. Most tests pass a YAML body to schemas_text, which decodes it, runs
 * read_input_types and feeds that summary to build_input_field_schemas. Each resulting schema
 * becomes one line of text, so field order counts in every comparison. The last test calls
 * table_schema_from_columns directly, with no specification.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/producer_contract/input_field_schemas.h"
#include "core/producer_contract/input_types.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

// "NAME type declared" per field, "closed" last for a closed schema; one
// line per input.
std::vector<std::string> schemas_text(const std::string& body, bool typeless_text,
                                      const OdmInputSet& odm = {},
                                      std::vector<LinkedInputSchema> linked = {}) {
  const Specification specification = testing::decode_specification_text(
      "quelt: \"1.0\"\ntype: spec\ndomain: AD\nkeys: [USUBJID]\n" + body);
  const auto summary = read_input_types(specification.inputs, odm, linked);
  // The two failure texts differ, so a mismatch shows which of the two steps refused.
  if (!summary) return {"summary failed"};
  const auto schemas = build_input_field_schemas(specification, *summary, typeless_text);
  if (!schemas) return {"failed"};
  std::vector<std::string> lines;
  for (const TableSchema& schema : *schemas) {
    std::string line;
    for (std::size_t field = 0; field < schema.names.size(); ++field) {
      // The type prints as its numeric code: AESEQ:1d is a declared field with code 1, AETERM:0i
      // an undeclared one with code 0.
      line += (field > 0 ? " " : "") + schema.names[field] + ":" +
              std::to_string(schema.types[field]) + (schema.declared[field] ? "d" : "i");
    }
    if (schema.closed) line += " closed";
    lines.push_back(line);
  }
  return lines;
}

TEST(InputFieldSchemas, DeclaredThenCoordinatesThenReads) {
  const std::string csv =
      "input: {AE: {path: ae.csv, types: {AESEQ: int}}}\n"
      "columns:\n  - {name: USUBJID, derivation: AE.USUBJID}\n"
      "  - {name: T, derivation: AE.AETERM}\n  - {name: O, derivation: {odm: AE.AEDECOD}}\n";
  // AEDECOD is read only through odm and AE is not in the ODM set here, so the field is absent
  // from the list.
  EXPECT_EQ(schemas_text(csv, true), std::vector<std::string>{"AESEQ:1d USUBJID:0i AETERM:0i"});
  // Turning typeless_text off moves the undeclared fields from code 0 to code 5; the declared
  // AESEQ keeps code 1.
  EXPECT_EQ(schemas_text(csv, false), std::vector<std::string>{"AESEQ:1d USUBJID:5i AETERM:5i"});

  const std::string parquet =
      "input: {AE: {path: ae.parquet}}\ncolumns:\n  - {name: USUBJID, derivation: AE.AETERM}\n";
  // The undeclared field has code 5 although typeless_text is on, unlike the CSV case. The key
  // USUBJID is not listed, because the body reads no AE.USUBJID.
  EXPECT_EQ(schemas_text(parquet, true), std::vector<std::string>{"AETERM:5i"});

  const std::string odm =
      "input: {ODM1: {path: odm.xml, types: {StudyOID: date}}}\n"
      "columns:\n  - {name: USUBJID, derivation: {odm: ODM1.AETERM}}\n";
  // StudyOID is both declared and a coordinate: it appears once, first, with its declared code 3.
  // The item AETERM adds no field of its own, since an ODM input lists its coordinates and Value.
  EXPECT_EQ(
      schemas_text(odm, false, OdmInputSet{"ODM1"}),
      std::vector<std::string>{"StudyOID:3d MetaDataVersionOID:5i SubjectKey:5i StudyEventOID:5i "
                               "StudyEventRepeatKey:5i FormOID:5i FormRepeatKey:5i ItemGroupOID:5i "
                               "ItemGroupRepeatKey:5i ItemOID:5i Value:5i"});
}

TEST(InputFieldSchemas, LinkedInputsAreClosed) {
  ProducerSchema dm;
  dm.columns = {{"USUBJID", "Subject", {}, {}, {}, {}, {}, ColumnType::Str},
                {"AGE", "Age", {}, {}, {}, {}, {}, ColumnType::Int}};
  // The producer's columns come first, then the ordinal SEQ, which also counts as declared. The
  // read of DM.SEX adds nothing to a closed schema.
  EXPECT_EQ(schemas_text("input: {DM: {path: dm.csv, schema: dm.yaml, ordinal: SEQ}}\n"
                         "columns:\n  - {name: USUBJID, derivation: DM.SEX}\n",
                         true, {}, {{"DM", dm}}),
            std::vector<std::string>{"USUBJID:0d AGE:1d SEQ:1d closed"});
}

TEST(InputFieldSchemas, ReadsThroughRelationsAndImplicitJoins) {
  const std::string body =
      "input:\n  A: {path: a.csv}\n  B: {path: b.csv, key: [USUBJID, '*']}\n"
      "base: A\n"
      "intermediates:\n  - id: L\n    dataset: B\n    key: [USUBJID]\n"
      "    derivations: {OWN: B.X}\n"
      "  - {id: P, dataset: A, inner_join: B, key: [USUBJID], derivations: {PX: A.PX}}\n"
      "columns:\n  - {name: USUBJID, derivation: A.USUBJID}\n"
      "  - {name: V, derivation: L.OWN}\n  - {name: W, derivation: L.Y}\n"
      "  - {name: Z, derivation: P.PX}\n";
  // L derives OWN itself, so that name never reaches B, while its source B.X does. L does not
  // derive Y, so L.Y falls through to B. Reads in the columns come before those inside
  // derivations, hence Y before X, and the '*' in B's key gives no field.
  EXPECT_EQ(schemas_text(body, true),
            (std::vector<std::string>{"USUBJID:0i PX:0i", "USUBJID:0i Y:0i X:0i"}));
}

TEST(InputFieldSchemas, TableSchemaFromColumnsRefusesRepeatedNames) {
  const std::vector<std::pair<std::string, ColumnType>> columns = {{"A", ColumnType::Int},
                                                                   {"B", ColumnType::Str}};
  const auto schema = table_schema_from_columns(columns);
  ASSERT_TRUE(schema);
  EXPECT_TRUE(schema->closed);
  EXPECT_EQ(schema->index.at("B"), 1u);
  const std::vector<std::pair<std::string, ColumnType>> repeated = {{"A", ColumnType::Int},
                                                                    {"A", ColumnType::Str}};
  // The second A has another type, yet the name alone is enough for the refusal.
  EXPECT_FALSE(table_schema_from_columns(repeated));
}

}  // namespace
}  // namespace quelt
