/*
 * Follows a Parquet schema from footer elements to the column kinds the reader accepts. The tests
 * take the steps separately: matching one leaf to a profile column, admitting a whole list of
 * fields, printing Arrow types, and building the Arrow schema with or without an embedded one. The
 * last tests run the steps together through admit_parquet_source, on corpus files and on a file
 * from the engine's writer. Fields and leaves are linked by root_position, so hand-built leaves
 * must number their fields from 0 in field order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "adapters/parquet_source/arrow_schema.h"
#include "adapters/parquet_source/column_admission.h"
#include "adapters/parquet_source/footer_builder.h"
#include "adapters/parquet_source/parquet_admission.h"
#include "support/corpus_outcomes.h"

namespace quelt::parquet {
namespace {

// Sets the tag alone, which is enough for annotations without parameters such as String, Json and
// Date. The two builders below add the parameters that Integer and Timestamp need.
LogicalType logical(LogicalTag tag) {
  LogicalType type;
  type.tag = tag;
  return type;
}
LogicalType integer_logical(std::int8_t bits, bool is_signed) {
  LogicalType type = logical(LogicalTag::Integer);
  type.bits = bits;
  type.is_signed = is_signed;
  return type;
}
LogicalType timestamp_logical(TimeUnit unit, bool utc) {
  LogicalType type = logical(LogicalTag::Timestamp);
  type.unit = unit;
  type.utc = utc;
  return type;
}

TEST(ColumnAdmission, ProfileColumnOfEachLeafShape) {
  // One leaf shape and the answer expected for it. An empty kind means that no profile column may
  // match, and width is then not compared.
  struct Case {
    const char* what;
    Physical physical;
    std::optional<LogicalType> logical;
    ConvertedType converted;
    ArrowType type;
    std::optional<ColumnType> kind;
    std::optional<std::uint8_t> width;
  };
  const ArrowType utf8 = arrow_type(ArrowTypeId::Utf8);
  const ArrowType int32 = arrow_type(ArrowTypeId::Int32);
  const ArrowType micros = arrow_timestamp(ArrowTimeUnit::Micro);
  // A match needs the physical type, the annotation and the Arrow layout to agree. The converted
  // type counts only when no logical type is present: Json over UTF8 finds nothing, and Int(32,
  // signed) over INT_16 is a plain Int without a width. A narrow integer must also be laid out
  // narrowly, so INT_16 as int32 is refused while Int(16, signed) as int16 gives width 16. A
  // dictionary is judged by its value type, here large_string.
  const Case cases[] = {
      {"String as large_string", Physical::ByteArray, logical(LogicalTag::String),
       ConvertedType::Utf8, arrow_type(ArrowTypeId::LargeUtf8), ColumnType::Str, std::nullopt},
      {"UTF8 without logical", Physical::ByteArray, std::nullopt, ConvertedType::Utf8, utf8,
       ColumnType::Str, std::nullopt},
      {"an unannotated byte array", Physical::ByteArray, std::nullopt, ConvertedType::None,
       arrow_type(ArrowTypeId::Binary), std::nullopt, std::nullopt},
      {"Json over UTF8 ignores the converted type", Physical::ByteArray, logical(LogicalTag::Json),
       ConvertedType::Utf8, utf8, std::nullopt, std::nullopt},
      {"an unannotated INT32", Physical::Int32, std::nullopt, ConvertedType::None, int32,
       ColumnType::Int, std::nullopt},
      {"Int(16, signed) as int16", Physical::Int32, integer_logical(16, true), ConvertedType::Int16,
       arrow_type(ArrowTypeId::Int16), ColumnType::Int, 16},
      {"INT_16 laid out as int32", Physical::Int32, std::nullopt, ConvertedType::Int16, int32,
       std::nullopt, std::nullopt},
      {"INT_8 as int8", Physical::Int32, std::nullopt, ConvertedType::Int8,
       arrow_type(ArrowTypeId::Int8), ColumnType::Int, 8},
      {"Int(32, unsigned)", Physical::Int32, integer_logical(32, false), ConvertedType::Uint32,
       arrow_type(ArrowTypeId::UInt32), std::nullopt, std::nullopt},
      {"UINT_32 without logical", Physical::Int32, std::nullopt, ConvertedType::Uint32, int32,
       std::nullopt, std::nullopt},
      {"Int(32, signed) over INT_16", Physical::Int32, integer_logical(32, true),
       ConvertedType::Int16, int32, ColumnType::Int, std::nullopt},
      {"Timestamp(MICROS, naive)", Physical::Int64, timestamp_logical(TimeUnit::Micros, false),
       ConvertedType::None, micros, ColumnType::DateTime, std::nullopt},
      {"Timestamp(MICROS, naive) zoned", Physical::Int64,
       timestamp_logical(TimeUnit::Micros, false), ConvertedType::None,
       arrow_timestamp(ArrowTimeUnit::Micro, "UTC"), std::nullopt, std::nullopt},
      {"an empty zone is no zone", Physical::Int64, timestamp_logical(TimeUnit::Micros, false),
       ConvertedType::None, arrow_timestamp(ArrowTimeUnit::Micro, ""), ColumnType::DateTime,
       std::nullopt},
      {"Timestamp adjusted to UTC", Physical::Int64, timestamp_logical(TimeUnit::Micros, true),
       ConvertedType::None, micros, std::nullopt, std::nullopt},
      {"TIMESTAMP_MICROS alone", Physical::Int64, std::nullopt, ConvertedType::TimestampMicros,
       micros, std::nullopt, std::nullopt},
      {"a dictionary of strings", Physical::ByteArray, logical(LogicalTag::String),
       ConvertedType::Utf8,
       arrow_dictionary(arrow_type(ArrowTypeId::Int8), arrow_type(ArrowTypeId::LargeUtf8)),
       ColumnType::Str, std::nullopt},
      {"Date as date32", Physical::Int32, logical(LogicalTag::Date), ConvertedType::Date,
       arrow_type(ArrowTypeId::Date32), ColumnType::Date, std::nullopt},
      {"Date as date64", Physical::Int32, logical(LogicalTag::Date), ConvertedType::Date,
       arrow_type(ArrowTypeId::Date64), std::nullopt, std::nullopt},
      {"an unannotated DOUBLE", Physical::Double, std::nullopt, ConvertedType::None,
       arrow_type(ArrowTypeId::Double), ColumnType::Float, std::nullopt},
      {"an unannotated FLOAT", Physical::Float, std::nullopt, ConvertedType::None,
       arrow_type(ArrowTypeId::Float), std::nullopt, std::nullopt},
      {"Int(64, signed) laid out as int32", Physical::Int64, integer_logical(64, true),
       ConvertedType::Int64, int32, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const ProfileColumn* row = find_profile_column(c.physical, c.logical, c.converted, c.type);
    // A wrong presence has to end the test here, because the lines below dereference both the row
    // and the expected kind.
    ASSERT_EQ(row != nullptr, c.kind.has_value()) << c.what;
    if (row == nullptr) continue;
    EXPECT_EQ(row->type, *c.kind) << c.what;
    EXPECT_EQ(row->width, c.width) << c.what;
  }
}

// Fields are nullable unless told otherwise, as optional Parquet columns are. A test that needs an
// ordered dictionary sets dictionary_ordered on the result.
ArrowField arrow_field(std::string name, ArrowType type, bool nullable = true) {
  return ArrowField{std::move(name), std::move(type), nullable, false};
}

// Builds a top-level leaf: a path of one part equal to the field name and no repetition. Tests
// bend one of these properties at a time to get a refusal. The root position is the index of the
// field that the leaf belongs to.
SchemaLeaf int64_leaf(std::string name, std::uint64_t root_position) {
  SchemaLeaf leaf;
  leaf.path = {std::move(name)};
  leaf.root_position = root_position;
  leaf.physical = Physical::Int64;
  return leaf;
}

TEST(ColumnAdmission, AdmissionOfEveryField) {
  const ArrowType int64 = arrow_type(ArrowTypeId::Int64);
  const std::vector<SchemaLeaf> two{int64_leaf("A", 0), int64_leaf("B", 1)};
  // The fields are the Arrow view and the leaves the Parquet view of the same columns. child_count
  // is the number of root children the fields have to cover.
  struct Case {
    const char* what;
    std::vector<ArrowField> fields;
    std::vector<SchemaLeaf> leaves;
    std::vector<std::uint64_t> set_aside;
    std::uint64_t child_count;
    FieldAdmission admission;
  };
  // Still belongs to field 0, but its path has two parts, so it no longer equals the name of a
  // top-level field.
  SchemaLeaf group_member = int64_leaf("A", 0);
  group_member.path = {"A", "x"};
  SchemaLeaf repeated = int64_leaf("A", 0);
  repeated.max_repetition_level = 1;
  const std::vector<ArrowField> a_struct{
      arrow_field("A", arrow_struct({arrow_field("x", int64, false), arrow_field("y", int64)}))};
  // Having no fields, or fewer than child_count, makes admission not applicable. An empty name is
  // reported by its position counted from 1, so the second field gives 2. A repeated name is
  // reported ahead of types, although the second A is also a Bool over an INT64 leaf. Unsupported
  // carries the field name with the full text of its Arrow type, nested fields included. Putting 0
  // in set_aside refuses an int64 column that would otherwise be admitted.
  const Case cases[] = {
      {"no field", {}, {}, {}, 0, field_admission::NotApplicable{}},
      {"fewer fields than children",
       {arrow_field("A", int64)},
       two,
       {},
       2,
       field_admission::NotApplicable{}},
      {"an empty name after A",
       {arrow_field("A", int64), arrow_field("", int64)},
       two,
       {},
       2,
       field_admission::EmptyName{2}},
      {"A twice",
       {arrow_field("A", int64), arrow_field("A", arrow_type(ArrowTypeId::Bool))},
       {int64_leaf("A", 0), int64_leaf("A", 1)},
       {},
       2,
       field_admission::DuplicateName{"A"}},
      {"a group of two leaves",
       a_struct,
       {group_member, group_member},
       {},
       1,
       field_admission::Unsupported{"A", "struct<x: int64 not null, y: int64>"}},
      {"a repeated leaf",
       {arrow_field("A", arrow_list(ArrowTypeId::List, arrow_field("A", int64, false)), false)},
       {repeated},
       {},
       1,
       field_admission::Unsupported{"A", "list<A: int64 not null>"}},
      {"a path unlike the name",
       {arrow_field("A", int64)},
       {group_member},
       {},
       1,
       field_admission::Unsupported{"A", "int64"}},
      {"a leaf set aside",
       {arrow_field("A", int64)},
       {int64_leaf("A", 0)},
       {0},
       1,
       field_admission::Unsupported{"A", "int64"}},
      {"every field read, named B then A",
       {arrow_field("B", int64), arrow_field("A", int64)},
       {int64_leaf("B", 0), int64_leaf("A", 1)},
       {},
       2,
       field_admission::Admitted{{{"A", ColumnType::Int}, {"B", ColumnType::Int}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(admit_column_type(c.fields, c.leaves, c.set_aside, {}, c.child_count), c.admission)
        << c.what;
  }
  // The admission answers by name; the reader's columns keep the file's order.
  const std::vector<ArrowField> b_then_a{arrow_field("B", int64), arrow_field("A", int64)};
  const std::vector<SchemaLeaf> b_then_a_leaves{int64_leaf("B", 0), int64_leaf("A", 1)};
  // std::get throws if the answer is a refusal, so a failed admission ends the test here instead
  // of comparing an empty list.
  const auto admitted = std::get<field_admission::Admitted>(
      admit_column_type(b_then_a, b_then_a_leaves, {}, {}, 2));
  EXPECT_EQ(admitted_in_field_order(admitted, b_then_a),
            (std::vector<std::pair<std::string, ColumnType>>{{"B", ColumnType::Int},
                                                             {"A", ColumnType::Int}}));
  // The ODM binding takes the first matching leaf anywhere, not the leaves
  // of the field's own position.
  const std::vector<SchemaLeaf> member_first{group_member, int64_leaf("A", 0)};
  const auto kinds = field_column_types(a_struct, member_first, {});
  ASSERT_EQ(kinds.size(), 1u);
  // A field without a kind keeps its entry in the result, with an empty kind, rather than failing
  // the call.
  EXPECT_EQ(kinds[0].second, std::nullopt);
  const std::vector<ArrowField> plain{arrow_field("A", int64)};
  const auto found = field_column_types(plain, member_first, {});
  // The same two leaves now serve a plain int64 field. They share root position 0, a shape that
  // admit_column_type refuses for a group of two leaves, yet here the field gets its kind.
  EXPECT_EQ(found[0].second, ColumnType::Int);
}

TEST(ColumnAdmission, ArrowTypeNames) {
  ArrowField dictionary = arrow_field(
      "d", arrow_dictionary(arrow_type(ArrowTypeId::Int32), arrow_type(ArrowTypeId::Utf8)));
  dictionary.dictionary_ordered = true;
  // An Arrow map has one child, a non-null struct of key and value. The expected text flattens
  // that struct to "string, int64" and quotes 'm'; the child's own name, entries, does not appear
  // in it.
  ArrowType map = arrow_type(ArrowTypeId::Map);
  map.keys_sorted = true;
  map.children.push_back(
      arrow_field("entries",
                  arrow_struct({arrow_field("key", arrow_type(ArrowTypeId::Utf8), false),
                                arrow_field("value", arrow_type(ArrowTypeId::Int64))}),
                  false));
  // Type codes pair with the children by position, so 0 goes to a and 5 goes to b, which prints as
  // "a: int32=0, b: string=5". Codes need not be consecutive.
  ArrowType dense = arrow_type(ArrowTypeId::Union);
  dense.dense = true;
  dense.children = {arrow_field("a", arrow_type(ArrowTypeId::Int32)),
                    arrow_field("b", arrow_type(ArrowTypeId::Utf8))};
  dense.type_codes = {0, 5};
  // The order belongs to the field that carries the dictionary, not to the
  // dictionary type: a list's element field carries none.
  ArrowField element = dictionary;
  element.dictionary_ordered = false;
  const ArrowType int32_list =
      arrow_list(ArrowTypeId::List, arrow_field("item", arrow_type(ArrowTypeId::Int32)));
  struct Case {
    const char* what;
    ArrowField field;
    // Hints carry layouts that the Arrow type here does not express. They change the printed name
    // and leave the type itself alone.
    std::vector<LayoutHint> hints;
    std::string text;
  };
  // The text is the field name, the type and then "not null" where it applies. An empty time zone
  // prints like no zone. With a hint the same type prints differently: decimal128(9, 2) with a
  // width of 32 becomes decimal32(9, 2), and a list becomes list_view.
  const Case cases[] = {
      {"int64", arrow_field("AGE", arrow_type(ArrowTypeId::Int64)), {}, "AGE: int64"},
      {"int64 not null",
       arrow_field("AGE", arrow_type(ArrowTypeId::Int64), false),
       {},
       "AGE: int64 not null"},
      {"naive timestamp",
       arrow_field("t", arrow_timestamp(ArrowTimeUnit::Micro)),
       {},
       "t: timestamp[us]"},
      {"zoned timestamp",
       arrow_field("t", arrow_timestamp(ArrowTimeUnit::Micro, "UTC")),
       {},
       "t: timestamp[us, tz=UTC]"},
      {"empty zone",
       arrow_field("t", arrow_timestamp(ArrowTimeUnit::Micro, "")),
       {},
       "t: timestamp[us]"},
      {"list", arrow_field("l", int32_list), {}, "l: list<item: int32>"},
      {"list view hint",
       arrow_field("l", int32_list),
       {LayoutHint{{}, LayoutHint::Kind::ListView, 0, 0, 0}},
       "l: list_view<item: int32>"},
      {"decimal",
       arrow_field("p", arrow_decimal(ArrowTypeId::Decimal128, 9, 2)),
       {},
       "p: decimal128(9, 2)"},
      {"decimal hint",
       arrow_field("p", arrow_decimal(ArrowTypeId::Decimal128, 9, 2)),
       {LayoutHint{{}, LayoutHint::Kind::Decimal, 32, 9, 2}},
       "p: decimal32(9, 2)"},
      {"ordered dictionary",
       dictionary,
       {},
       "d: dictionary<values=string, indices=int32, ordered=1>"},
      {"dictionary in a list",
       arrow_field("l", arrow_list(ArrowTypeId::List, element)),
       {},
       "l: list<d: dictionary<values=string, indices=int32, ordered=0>>"},
      {"sorted map", arrow_field("m", map), {}, "m: map<string, int64, keys_sorted ('m')>"},
      {"struct",
       arrow_field("s", arrow_struct({arrow_field("a", arrow_type(ArrowTypeId::Int32), false),
                                      arrow_field("b", arrow_type(ArrowTypeId::Utf8))})),
       {},
       "s: struct<a: int32 not null, b: string>"},
      {"dense union", arrow_field("u", dense), {}, "u: dense_union<a: int32=0, b: string=5>"},
  };
  for (const Case& c : cases) {
    // Each case gets a new context, so hints from one case cannot reach the next.
    ArrowNamingContext context;
    context.hints = c.hints;
    EXPECT_EQ(field_type_text(context, c.field), c.text) << c.what;
    // Naming a nested type may use the path while it descends, but must leave it empty. A leftover
    // part would be carried into the next field named with the same context.
    EXPECT_TRUE(context.path.empty()) << c.what;
  }
}

std::vector<ArrowField> schema_of(const std::vector<testing::ElementSpec>& elements,
                                  const std::vector<ArrowField>* embedded = nullptr) {
  // The elements are encoded to footer bytes and decoded again, so the conversion sees a schema
  // from the real decoder and not a hand-built one.
  const FooterResult<FileMetadata> metadata =
      decode_file_metadata(testing::footer_bytes(testing::footer_spec(elements, 0)));
  // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
  // here and an empty schema is returned. The recorded failure still counts where the caller
  // expects an empty schema.
  EXPECT_TRUE(metadata.has_value());
  if (!metadata) return {};
  auto fields = arrow_schema_of_parquet(metadata->schema, embedded);
  EXPECT_TRUE(fields.has_value());
  return fields ? *fields : std::vector<ArrowField>{};
}

TEST(ColumnAdmission, ArrowSchemaOfParquetSchemas) {
  using testing::ElementSpec;
  using testing::leaf_element;
  using testing::root_element;
  // The numbers are Parquet's own codes: physical type 2 is INT64 and repetition 0 is required,
  // which is why the expected field is not nullable. The leaves built below without a repetition
  // come out nullable.
  ElementSpec timestamp = leaf_element("ts", 2, 0);
  // Member 8 of the LogicalType union is the timestamp. Its field 1 is the adjusted-to-UTC flag,
  // false for a naive time. Its field 2 is the unit, itself a union whose member 2, an empty
  // struct, selects microseconds. The two end calls close the member and then the unit.
  timestamp.logical = testing::logical_member(8, [](ThriftCompactWriter& writer) {
    writer.write_bool_field(1, false);
    writer.begin_struct_field(2);
    writer.begin_struct_field(2);
    writer.end_struct();
    writer.end_struct();
  });
  EXPECT_EQ(
      schema_of({root_element(1), timestamp}),
      (std::vector<ArrowField>{arrow_field("ts", arrow_timestamp(ArrowTimeUnit::Micro), false)}));

  // Physical type 6 is BYTE_ARRAY and union member 1 marks a string. By itself this leaf becomes
  // Utf8; the embedded schemas below try to refine that.
  ElementSpec text = leaf_element("s", 6);
  text.logical = testing::logical_member(1);
  const std::vector<ArrowField> large{arrow_field("s", arrow_type(ArrowTypeId::LargeUtf8))};
  EXPECT_EQ(schema_of({root_element(1), text}, &large), large);
  // A dictionary is taken over from the embedded schema when its values are strings like the leaf.
  const std::vector<ArrowField> dictionary{arrow_field(
      "s", arrow_dictionary(arrow_type(ArrowTypeId::Int32), arrow_type(ArrowTypeId::Utf8)))};
  EXPECT_EQ(schema_of({root_element(1), text}, &dictionary), dictionary);
  // Integer values do not fit a string leaf, so this embedded type is dropped without an error and
  // the leaf falls back to plain Utf8.
  const std::vector<ArrowField> int_dictionary{arrow_field(
      "s", arrow_dictionary(arrow_type(ArrowTypeId::Int32), arrow_type(ArrowTypeId::Int64)))};
  EXPECT_EQ(schema_of({root_element(1), text}, &int_dictionary),
            (std::vector<ArrowField>{arrow_field("s", arrow_type(ArrowTypeId::Utf8))}));
  // Physical type 3 is INT96, which says nothing about a time unit. The embedded field supplies
  // microseconds.
  const std::vector<ArrowField> int96_hint{arrow_field("t", arrow_timestamp(ArrowTimeUnit::Micro))};
  EXPECT_EQ(schema_of({root_element(1), leaf_element("t", 3)}, &int96_hint), int96_hint);

  // An optional group with converted type 3, LIST, around a repeated group with a single child.
  // Parquet writers disagree on whether that repeated group is the list element or just a wrapper,
  // and its name helps to decide.
  ElementSpec list;
  list.name = "l";
  list.repetition = 1;
  list.num_children = 1;
  list.converted = 3;
  ElementSpec array;
  array.name = "array";
  array.repetition = 2;
  array.num_children = 1;
  const ElementSpec element = leaf_element("x", 1);
  // A repeated group named "array" is the element itself, so the list holds non-null structs with
  // the one field x.
  EXPECT_EQ(
      schema_of({root_element(1), list, array, element}),
      (std::vector<ArrowField>{arrow_field(
          "l", arrow_list(ArrowTypeId::List, arrow_field("array",
                                                         arrow_struct({arrow_field(
                                                             "x", arrow_type(ArrowTypeId::Int32))}),
                                                         false)))}));
  // Only the name changes. The repeated group now counts as a wrapper, so it disappears and its
  // child x becomes the nullable list element.
  array.name = "bag";
  EXPECT_EQ(
      schema_of({root_element(1), list, array, element}),
      (std::vector<ArrowField>{arrow_field(
          "l", arrow_list(ArrowTypeId::List, arrow_field("x", arrow_type(ArrowTypeId::Int32))))}));
  EXPECT_EQ(schema_of({root_element(0)}), std::vector<ArrowField>{});

  // A converted Date64 becomes Date32; a zone follows the embedded field of
  // the same position and name only.
  const std::vector<ArrowField> zoned{
      arrow_field("ts", arrow_timestamp(ArrowTimeUnit::Micro, "UTC"))};
  // The embedded schema has one field, so d at position 1 has no counterpart there. Its change
  // from Date64 to Date32 therefore does not depend on a hint.
  const std::vector<ArrowField> naive{arrow_field("ts", arrow_timestamp(ArrowTimeUnit::Micro)),
                                      arrow_field("d", arrow_type(ArrowTypeId::Date64))};
  const std::vector<ArrowField> hinted = hinted_arrow_schema(naive, &zoned);
  EXPECT_EQ(hinted[0].type.timezone, "UTC");
  EXPECT_EQ(hinted[1].type.id, ArrowTypeId::Date32);
  // Same position and type but another name, so the zone must not be copied.
  const std::vector<ArrowField> other_name{
      arrow_field("tz", arrow_timestamp(ArrowTimeUnit::Micro, "UTC"))};
  EXPECT_EQ(hinted_arrow_schema(naive, &other_name)[0].type.timezone, std::nullopt);
}

// "name:kind,..." of the admitted columns, or the refusal.
std::string admission_outcome(const std::string& bytes) {
  // The second argument chooses whether the ODM layout is required; false asks for an ordinary
  // source.
  const auto admitted = admit_parquet_source(bytes, false);
  if (admitted) {
    std::string text;
    for (const ColumnField& column : *admitted) {
      if (!text.empty()) text += ",";
      // Writes the numeric value of the enum, so reordering ColumnType would change these texts
      // and break the comparison with the stored outcomes.
      text += column.name + ":" + std::to_string(static_cast<int>(column.kind));
    }
    return text;
  }
  // Only an unsupported field gets a detailed text. A refusal of another kind fails the inner
  // test, is not Invalid either, and so ends as "other".
  if (const auto* refused = std::get_if<parquet_read_error::Refused>(&admitted.error())) {
    if (const auto* unsupported = std::get_if<parquet_error::FieldTypeUnsupported>(&refused->kind)) {
      return "unsupported " + unsupported->field + " " + unsupported->stored_type;
    }
  }
  if (std::holds_alternative<parquet_read_error::Invalid>(admitted.error())) return "invalid";
  return "other";
}

// Every file of the public corpus: its admitted columns ("name:kind", kinds
// 0 str, 1 int, 2 float, 3 date, 4 datetime), the refusal of its first
// unsupported field with the field's Arrow type, or invalid.
TEST(ColumnAdmission, PublicCorpusAdmission) {
  const std::filesystem::path testdata = QUELT_TESTDATA;
  // The corpus lives outside the fixtures and may be absent. Skipping keeps the other tests usable
  // and shows in the report, unlike a silent pass.
  if (!std::filesystem::is_directory(testdata)) GTEST_SKIP() << "no shared test data";
  const std::filesystem::path root = testdata / "parquet";
  // Expected outcomes are kept in a table next to the fixtures, so a change in admission shows up
  // as a difference for a particular file. Encrypted files are included and need an outcome too.
  quelt::testing::expect_corpus_outcomes(
      root, quelt::testing::corpus_files(root, {".parquet", ".encrypted"}),
      std::filesystem::path(QUELT_FIXTURES) / "source_corpora" / "parquet.tsv",
      [](const std::string& bytes, const std::filesystem::path&) {
        return admission_outcome(bytes);
      });
}

// The engine's own writer: every column kind it writes is admitted.
TEST(ColumnAdmission, FilesOfTheEngineWriter) {
  const std::string bytes = quelt::parquet::testing::engine_parquet_file(3);
  EXPECT_EQ(admission_outcome(bytes), "s:0,i:1,f:2,d:3,t:4");
  // The same bytes that were just admitted are refused once the ODM layout is asked for, which
  // shows that the refusal comes from the layout and not from a column type.
  const auto odm = admit_parquet_source(bytes, true);
  ASSERT_FALSE(odm.has_value());
  EXPECT_TRUE(std::holds_alternative<parquet_read_error::OdmLayout>(odm.error()));
}

}  // namespace
}  // namespace quelt::parquet
