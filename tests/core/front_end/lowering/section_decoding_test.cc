// Columns, rows, intermediates and the submission metadata of columns, as
// the decoder reads them from the document.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/ast/specification.h"
#include "core/front_end/lowering/specification_decoder.h"
#include "support/specification_dump.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

// Decodes a whole YAML text and keeps only the Specification; the YamlDocument is a temporary that
// ends with the constructor's initializer. The path overloads lead to the LocatedPath one, so
// locations, texts and literals are rendered alike.
struct DecodedSections {
  Specification spec;
  explicit DecodedSections(std::string_view text)
      : spec(decode_specification(testing::YamlDocument(text).document(), nullptr)) {
    EXPECT_EQ(testing::specification_fault(spec), "");
  }
  std::string path(const LocatedPath& location) const {
    return render_spec_path(spec.paths(), location.path);
  }
  std::string path(const LocatedText& text) const { return path(text.located()); }
  std::string path(const LiteralSlot& slot) const { return path(slot.located()); }
};

TEST(ColumnDecoding, NamesTypesAndDerivations) {
  const DecodedSections d(R"(columns:
  - name: AGE
    type: integer
    label: Age
    derivation: {value: DM.AGE, unconvertible: -1}
  - type: int
    derivation: null
  - name: FLAG
    type: int
  - name: AGE
    derivation: 3
)");
  const auto& columns = d.spec.columns;
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(d.path(columns[0].location), "columns.AGE");
  // The word integer is not taken as a type and leaves the column at Str, while int below gives
  // Int.
  EXPECT_EQ(columns[0].type, FieldTypeCode::Str);
  EXPECT_EQ(columns[0].label->text, "Age");
  ASSERT_TRUE(columns[0].derivation);
  EXPECT_EQ(d.path(columns[0].derivation->location), "columns.AGE.derivation");
  EXPECT_EQ(columns[0].derivation->unconvertible.text, "-1");
  EXPECT_EQ(d.path(columns[0].derivation->unconvertible), "columns.AGE.derivation.unconvertible");
  // A column without a name: an empty identity, still told apart by its
  // list position; a derivation written as null is the missing literal.
  EXPECT_EQ(columns[1].name.text, "");
  EXPECT_EQ(columns[1].type, FieldTypeCode::Int);
  ASSERT_TRUE(columns[1].derivation);
  const auto* missing = d.spec.tree.nodes[columns[1].derivation->node].get_if<ast::LiteralNode>();
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->literal.kind, LiteralKind::Null);
  // No derivation key at all leaves the derivation unset, unlike the written null above, which has
  // a node.
  EXPECT_FALSE(columns[2].derivation);
  // Two columns of one name share the rendered path.
  EXPECT_EQ(d.path(columns[3].location), d.path(columns[0].location));
  EXPECT_NE(columns[3].location.path, columns[0].location.path);
}

TEST(ColumnDecoding, Verifications) {
  const DecodedSections d(R"(columns:
  - name: X
    verifications:
      - not_missing
      - range: {min: null, max: 10, id: r1, severity: warning}
      - max_length: {max: null}
      - max_length: {}
      - matches: {pattern: '^[A-Z]+$'}
      - allowed_values: {values: [A, 1, null, [x]]}
      - {a: 1, b: 2}
)");
  const auto& v = d.spec.columns.at(0).verifications;
  // Every list entry gives a verification, readable or not, so an index here equals the position
  // in the document.
  ASSERT_EQ(v.size(), 7u);
  // The bare word form carries no fields: condition, fraction and id are unset, and the severity
  // falls back to Error.
  const auto& not_missing = std::get<column_verification::NotMissing>(v[0].kind);
  EXPECT_FALSE(not_missing.when);
  EXPECT_FALSE(not_missing.max_fraction.present());
  EXPECT_FALSE(v[0].id);
  EXPECT_EQ(v[0].severity, VerificationSeverity::Error);
  const auto& range = std::get<column_verification::Range>(v[1].kind);
  // For range a null bound counts as not written.
  EXPECT_FALSE(range.min.present());
  EXPECT_EQ(range.max.text, "10");
  EXPECT_EQ(v[1].id->text, "r1");
  EXPECT_EQ(v[1].severity, VerificationSeverity::Warning);
  // For max_length the written null is kept as a literal, and only a missing max makes the entry
  // unrecognised, with its keyword preserved.
  EXPECT_EQ(std::get<column_verification::MaxLength>(v[2].kind).max.kind, LiteralKind::Null);
  EXPECT_EQ(std::get<column_verification::Unrecognised>(v[3].kind).kind, "max_length");
  EXPECT_EQ(std::get<column_verification::Matches>(v[4].kind).pattern.text, "^[A-Z]+$");
  const auto& allowed = std::get<column_verification::AllowedValues>(v[5].kind).values;
  ASSERT_EQ(allowed.size(), 4u);
  EXPECT_EQ(allowed[1].kind, LiteralKind::Integer);
  EXPECT_EQ(allowed[2].kind, LiteralKind::Null);
  EXPECT_EQ(allowed[3].kind, LiteralKind::Other);
  EXPECT_EQ(d.path(allowed[3]), "columns.X.verifications[5].allowed_values.values[3]");
  // With two keys there is no single keyword to report, so the kind is empty and the path ends in
  // [''].
  EXPECT_EQ(std::get<column_verification::Unrecognised>(v[6].kind).kind, "");
  EXPECT_EQ(d.path(v[6].location), "columns.X.verifications[6]['']");
}

TEST(ColumnDecoding, SubmissionMetadataAndValueLevels) {
  const DecodedSections d(R"(columns:
  - name: AVAL
    submission:
      origins:
        - {type: Derived, documents: [SAP]}
        - {source: Sponsor}
      method: Computed from the lab result
      mandatory: 'true'
      length: null
      significant_digits: '3'
      codelist: C1
      comment: {documents: [{document: CRF, pages: {type: PhysicalRef}}]}
      value_level:
        - id: VL1
          where: {PARAMCD: [ALT, 3, AST], VISIT: {values: [BASELINE], comparator: NE}}
        - where: {LBCAT: {values: [CHEM]}}
          method: {name: M1}
    metadata: {owner: stats, order: 1}
)");
  const ColumnDeclaration& column = d.spec.columns.at(0);
  ASSERT_TRUE(column.submission);
  const ColumnSubmissionMetadata& metadata = column.submission->metadata;
  ASSERT_EQ(metadata.origins.size(), 2u);
  EXPECT_EQ(metadata.origins[0].documents.at(0).document.text, "SAP");
  EXPECT_EQ(metadata.origins[1].type.text, "");
  // The second origin has no type key to point at, so its empty type takes the location of the
  // origin entry.
  EXPECT_EQ(d.path(metadata.origins[1].type), "columns.AVAL.submission.origins[1]");
  ASSERT_TRUE(metadata.method);
  // A method written as plain text becomes the description, and the name stays unset.
  EXPECT_EQ(metadata.method->description.text, "Computed from the lab result");
  EXPECT_FALSE(metadata.method->name);
  // The text 'true' is not converted to a truth value and reads as false.
  EXPECT_EQ(metadata.mandatory, false);
  EXPECT_FALSE(metadata.length.present());
  // The quoted 3 keeps the kind Text instead of turning into an integer, so a later reader can
  // still see how it was written.
  EXPECT_EQ(metadata.significant_digits.kind, LiteralKind::Text);
  EXPECT_EQ(metadata.codelist->text, "C1");
  ASSERT_TRUE(metadata.comment);
  // A comment with documents but no text is kept, with an empty text, and the same holds for pages
  // without refs.
  EXPECT_EQ(metadata.comment->text.text, "");
  EXPECT_EQ(metadata.comment->documents.at(0).pages->refs.text, "");

  const auto& levels = column.submission->value_level;
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(d.path(levels[0].location), "columns.AVAL.submission.value_level.VL1");
  const auto& where = levels[0].where;
  ASSERT_EQ(where.size(), 2u);
  EXPECT_EQ(where[0].comparator, WhereComparator::None);
  // The number 3 is dropped from ALT, 3, AST, which leaves two values. AST is now at index 1 of
  // the list, but its path still says PARAMCD[2], its position in the document.
  ASSERT_EQ(where[0].values.size(), 2u);
  EXPECT_EQ(d.path(where[0].values[1]), "columns.AVAL.submission.value_level.VL1.where.PARAMCD[2]");
  // Values listed directly under the variable share the location of the condition; written under a
  // values key they have a location of their own, as VISIT shows.
  EXPECT_EQ(where[0].values_location, where[0].location);
  EXPECT_EQ(where[1].comparator, WhereComparator::Ne);
  EXPECT_EQ(d.path(where[1].values_location),
            "columns.AVAL.submission.value_level.VL1.where.VISIT.values");
  // Without a comparator the values written under `values` compare equal.
  EXPECT_EQ(levels[1].where.at(0).comparator, WhereComparator::None);
  EXPECT_EQ(levels[1].id.text, "");
  // The method mapping gives only a name, so the description is empty and is located at the method
  // itself.
  EXPECT_EQ(levels[1].metadata.method->description.text, "");
  EXPECT_EQ(d.path(levels[1].metadata.method->description),
            "columns.AVAL.submission.value_level[''].method");

  ASSERT_EQ(column.metadata.size(), 1u);
  // Of the two metadata entries only the one with a text value remains; order, a number, is left
  // out.
  EXPECT_EQ(column.metadata[0].key, "owner");
}

TEST(RowAndIntermediateDecoding, Sections) {
  const DecodedSections d(R"(rows:
  - dataset: DM
    group_by: [USUBJID, 1]
    derivations: {PARAM: "'Age'", AVAL: null}
  - id: second
intermediates:
  - id: LAST
    dataset: VS
    key: {USUBJID: USUBJID, VISIT: "'BASELINE'"}
    between: {value: ADT, lower: START}
    keep: First
    nearest: {source: ADT, to: null, unit: fortnight}
    columns: []
    derivations:
      TYPED: {type: int, derivation: {value: AVAL}, unconvertible: null}
      PLAIN: VSORRES
    verifications:
      - all_or_none: [A]
      - unique: {columns: [USUBJID], severity: warning}
    require_match: true
)");
  ASSERT_EQ(d.spec.rows.size(), 2u);
  const RowTemplateDeclaration& first = d.spec.rows[0];
  EXPECT_EQ(first.id.text, "");
  // A row without an id renders as an empty quoted key, which keeps the paths below it, such as
  // its derivations, complete.
  EXPECT_EQ(d.path(first.location), "rows['']");
  EXPECT_EQ(first.dataset->text, "DM");
  ASSERT_TRUE(first.group_by);
  // The number 1 in group_by still counts as an entry, unlike the number in a where list, which is
  // dropped.
  EXPECT_EQ(first.group_by->size(), 2u);
  // AVAL is written as null and is kept as a derivation.
  ASSERT_EQ(first.derivations.size(), 2u);
  EXPECT_EQ(d.path(first.derivations[1].location), "rows[''].derivations.AVAL");
  EXPECT_EQ(d.spec.rows[1].id.text, "second");

  ASSERT_EQ(d.spec.intermediates.size(), 1u);
  const IntermediateDeclaration& last = d.spec.intermediates[0];
  EXPECT_EQ(last.key.selector, KeySelector::Terms);
  ASSERT_EQ(last.key.pairs.size(), 2u);
  EXPECT_EQ(d.path(d.spec.tree.nodes[last.key.pairs[0].node].place),
            "intermediates.LAST.key.USUBJID");
  ASSERT_TRUE(last.between);
  EXPECT_TRUE(last.between->lower);
  EXPECT_FALSE(last.between->upper);
  // Policy words are matched by exact case, so First gives no policy.
  EXPECT_EQ(last.keep, KeepPolicy::None);
  ASSERT_TRUE(last.nearest);
  // A null target does not discard nearest: its place is taken by a placeholder named after the
  // key. The unknown unit fortnight likewise reads as Absent.
  const auto* target = d.spec.tree.nodes[last.nearest->to].get_if<ast::UnloweredNode>();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->keyword, "nearest");
  EXPECT_EQ(last.nearest->unit, DurationUnit::Absent);
  // An empty list is a written list with nothing in it, and must stay distinct from a columns key
  // that is missing.
  ASSERT_TRUE(last.columns);
  EXPECT_TRUE(last.columns->empty());
  ASSERT_EQ(last.derivations.size(), 2u);
  EXPECT_EQ(last.derivations[0].type, FieldTypeCode::Int);
  EXPECT_EQ(d.path(last.derivations[0].derivation_location),
            "intermediates.LAST.derivations.TYPED.derivation");
  EXPECT_EQ(last.derivations[0].unconvertible.kind, LiteralKind::Null);
  // PLAIN gives no type and reads as Unknown, so it is not confused with a derivation that
  // declares one.
  EXPECT_EQ(last.derivations[1].type, FieldTypeCode::Unknown);
  // Here all_or_none is left out instead of being kept as unrecognised. The remaining unique sits
  // at index 0, while its path keeps the document position 1.
  ASSERT_EQ(last.verifications.size(), 1u);
  EXPECT_EQ(d.path(last.verifications[0].location), "intermediates.LAST.verifications[1].unique");
  EXPECT_EQ(last.verifications[0].severity, VerificationSeverity::Warning);
  EXPECT_TRUE(last.require_match);
  // The keys are listed in written order, without id and dataset. A key counts as declared even
  // when its value was not accepted, as with keep.
  EXPECT_EQ(last.declared_keys,
            (std::vector<std::string_view>{"key", "between", "keep", "nearest", "columns",
                                           "derivations", "verifications", "require_match"}));
}

}  // namespace
}  // namespace quelt
