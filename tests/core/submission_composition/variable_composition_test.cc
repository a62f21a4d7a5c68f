// The composition of one submitted column: value-level inheritance and
// where resolution, the shared naming and reference rules, the origins and
// the variable itself, each run on specification text.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/codelist_source/codelist_catalogue.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/front_end/sections/study_sections.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/specification_submission_document/submission_document.h"
#include "core/submission_composition/column_composition_context.h"
#include "core/submission_composition/origin_composition.h"
#include "core/submission_composition/sas_rules.h"
#include "core/submission_composition/value_inheritance.h"
#include "core/submission_composition/variable_composition.h"
#include "core/submission_origin/derivation_class.h"
#include "core/submission_values/entry_derivations.h"
#include "support/front_end_report.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

// Joins kind name, path and compact context with spaces, as in "SubmissionOriginMissing p {...}".
// Comparing whole lines means that an extra, missing or changed context entry fails a test just as
// a wrong kind does.
std::string finding_line(const PathDiagnostic& finding) {
  return std::string(diagnostic_kind_name(finding.kind)) + " " + finding.spec_path + " " +
         to_compact_json(JsonValue::object(finding.context));
}

// Keeps the order in which the findings were made. The expected lists therefore also fix the order
// of the checks, and moving a check in the composition can break a test although the same findings
// are made.
std::vector<std::string> finding_lines(const std::vector<PathDiagnostic>& findings) {
  std::vector<std::string> lines;
  for (const PathDiagnostic& finding : findings) lines.push_back(finding_line(finding));
  return lines;
}

// Makes a codelist of the given data type, despite the name: NUM is built here as an integer list.
// Its display name is "List " and the id, and it has either the single item "F" or no item list at
// all.
Codelist text_codelist(std::string id, CodelistDataType type, bool items) {
  Codelist codelist;
  codelist.id = LocatedText{std::move(id)};
  // The name is built from codelist.id.text because the parameter id was moved from on the line
  // above and no longer holds a known text.
  codelist.name = LocatedText{"List " + codelist.id.text};
  codelist.data_type = type;
  // Without items the optional list stays unset, which is not the same as an empty list. DICT is
  // made this way, and the binding tests rely on it: a list without items cannot restate allowed
  // values.
  if (items) {
    CodelistItem item;
    item.value = OwnedCell(std::string("F"));
    codelist.items = CodelistItemList{{item}, {}};
  }
  return codelist;
}

// The defaults describe an SDTM section in the Submission context, with no transport and ACRF as
// the one annotated CRF. An empty {} in the case tables below means exactly this, so changing a
// default changes many cases at once.
struct SectionShape {
  SectionModel model = SectionModel::Sdtm;
  DefineContext context = DefineContext::Submission;
  std::optional<TransportKind> transport;
  std::vector<std::string> annotated_crfs = {"ACRF"};
};

// Sets model, context and transport; the annotated CRFs keep their default of ACRF.
SectionShape shape(SectionModel model, DefineContext context = DefineContext::Submission,
                   std::optional<TransportKind> transport = std::nullopt) {
  SectionShape section;
  section.model = model;
  section.context = context;
  section.transport = transport;
  return section;
}

// Varies only the annotated CRFs, so a case can have several or none while the section stays SDTM
// in the Submission context.
SectionShape with_crfs(std::vector<std::string> crfs) {
  SectionShape section;
  section.annotated_crfs = std::move(crfs);
  return section;
}

// One specification's columns composed under a section: the specification
// text decoded both ways, a catalogue with the codelists SEX (text items),
// NUM (integer items) and DICT (text, no items), the documents ACRF and SAP.
class ColumnComposition {
 public:
  // Decodes the same text as a specification and as its submission sections, then fills the
  // composition context by hand. The section's model comes from the shape and not from the text,
  // so a caller may pair text that says SDTM with an ADaM section, as the origin tests do.
  ColumnComposition(std::string_view yaml, SectionShape shape)
      : yaml_(yaml), specification_(testing::decode_specification_text(yaml)) {
    auto decoded = decode_specification_submission(yaml_.document(), yaml_.document().root());
    if (!decoded) {
      // Gathers the word and path of each decode finding, so that a mistake in a test's YAML shows
      // where it lies. ADD_FAILURE is used because the ASSERT macros return from the function and
      // cannot be used in a constructor.
      std::string why;
      if (const auto* failure =
              std::get_if<submission_decode_failure::Findings>(&decoded.error())) {
        for (const SubmissionDecodeFinding& finding : failure->findings) {
          why += std::string(submission_decode_finding_word(finding.kind)) + " at " +
                 render_decode_path(finding.path) + "; ";
        }
      }
      ADD_FAILURE() << "the submission sections did not decode: " << why;
    } else {
      decoded_ = *std::move(decoded);
    }
    source_.codelists = {text_codelist("SEX", CodelistDataType::Text, true),
                         text_codelist("NUM", CodelistDataType::Integer, true),
                         text_codelist("DICT", CodelistDataType::Text, false)};
    // The catalogue points at source_, and context_ below points at the document, the
    // specification, the section and the catalogue, all members of this object. The object must
    // therefore stay where it was built: a copy's pointers would still lead to the original's
    // members.
    catalogue_.files = {&source_};
    section_.model = shape.model;
    section_.context = shape.context;
    section_.transport = shape.transport;
    context_.document = &yaml_.document();
    context_.specification = &specification_;
    context_.dataset_name = specification_.domain.text;
    context_.section = &section_;
    context_.codelists = &catalogue_;
    // Only these two documents are declared, so names such as NOPE or XCRF are unknown in the
    // tests. Which declared documents are annotated CRFs is set apart from this, on the next line;
    // SAP is declared but is a CRF only where a shape says so.
    context_.declared_documents = {"ACRF", "SAP"};
    context_.annotated_crf_documents = shape.annotated_crfs;
    // The order of the keys is kept, since a column's key sequence is its place in this list: with
    // [USUBJID, X], X is number 2.
    for (const LocatedText& key : specification_.keys) context_.key_names.push_back(key.text);
    context_.record_sources = classify_record_sources(specification_);
    context_.dataset_class_name = "EVENTS";
    // With this set, a column whose core is Req composes as mandatory when its submission does not
    // say otherwise.
    context_.required_is_mandatory = true;
  }

  // Finds the column as the submission decoder read it; declaration() below finds the same column
  // as the specification decoder read it. A name that is absent ends in internal_error, since
  // there is no entry to return a reference to. The reference points into this object and must not
  // outlive it.
  const SubmissionColumnEntry& entry(std::string_view name) const {
    for (const SubmissionColumnEntry& entry : decoded_.columns->entries) {
      if (entry.name.value == name) return entry;
    }
    internal_error("test column");
  }

  const ColumnDeclaration& declaration(std::string_view name) const {
    for (const ColumnDeclaration& column : specification_.columns) {
      if (column.name.text == name) return column;
    }
    internal_error("test column declaration");
  }

  // The column at "<prefix>.columns.<name>.submission" with its residual
  // derivations.
  std::optional<ComposedColumn> compose(std::string_view name) {
    // The derivations come from the specification side and the entry from the submission side,
    // both looked up by the same name. Declared origins are judged against these derivations, so
    // taking them from another column would confirm or refute the wrong claim.
    const std::vector<AstNodeId> derivations =
        residual_derivations(specification_, declaration(name));
    // The false marks a whole column and not a value-level entry. Findings and used codelists are
    // added to the public members and never cleared here, so two calls on one object leave the
    // results of both.
    return compose_submission_column(context_, entry(name),
                                     "sdtm.specs[0].columns." + std::string(name) + ".submission",
                                     derivations, false, findings, used_codelists);
  }

  const ColumnCompositionContext& context() const { return context_; }
  const Specification& specification() const { return specification_; }

  // Public so that a test can read them after compose(), or hand them to compose_submission_column
  // itself and clear them between runs.
  std::vector<PathDiagnostic> findings;
  std::set<std::string, std::less<>> used_codelists;

 private:
  // Members are set up in this order and destroyed in reverse. The document comes first, so it
  // outlives the specification, the decoded sections and the context that points at it.
  testing::YamlDocument yaml_;
  Specification specification_;
  SpecificationSubmissionDocument decoded_;
  CodelistSource source_;
  CodelistCatalogue catalogue_;
  SubmissionSection section_;
  ColumnCompositionContext context_;
};

// Wraps column text in a complete specification. The columns must bring their own indentation of
// two spaces and a final line break, because they are appended as they are. The inputs AE and DM
// are both declared, so derivations such as AE.X and DM.AGE have a source, and the domain is AE,
// the dataset name seen in the findings.
std::string spec_text(std::string_view model, std::string_view columns,
                      std::string_view keys = "[USUBJID]") {
  return "quelt: \"1.0\"\ntype: spec\nmodel: " + std::string(model) +
         "\ndomain: AE\nkeys: " + std::string(keys) +
         "\ninput:\n  AE: {path: ae.csv}\n  DM: {path: dm.csv}\nbase: AE\n"
         "submission: {label: Adverse Events, class: EVENTS, structure: S, repeating: true}\n"
         "columns:\n" +
         std::string(columns);
}

// ---------------------------------------------------------------------------
// Value-level inheritance and where resolution.

TEST(ValueInheritance, EntriesTakeWhatTheyLeaveOutFromTheirColumn) {
  // AEORRES declares core, type, length, codelist, method and two origins. Each of its three
  // entries states one thing of its own beside the id and the where condition: a label, a data
  // type, or a list of origins. What is missing has to come from the column.
  const std::string yaml = spec_text(
      "SDTM",
      "  - name: USUBJID\n    type: str\n    derivation: AE.USUBJID\n"
      "  - name: AETESTCD\n    type: str\n    derivation: AE.AETESTCD\n"
      "  - name: AEORRES\n    type: str\n    label: Result\n    derivation: AE.AEORRES\n"
      "    submission:\n      core: Exp\n      data_type: text\n      length: 20\n"
      "      codelist: SEX\n      method: By hand\n"
      "      origins: [{type: Collected, source: Investigator}, {type: Derived, source: Sponsor}]\n"
      "      value_level:\n"
      "        - {id: ONLY_LABEL, where: {AETESTCD: [A]}, label: Only a label}\n"
      "        - {id: INTEGER, where: {AETESTCD: [B]}, data_type: integer}\n"
      "        - {id: ASSIGNED, where: {AETESTCD: [C]}, origins: [{type: Assigned, source: "
      "Sponsor}]}\n");
  const ColumnComposition composition(yaml, {});
  const SubmissionColumn& column = *composition.entry("AEORRES").submission;
  ASSERT_EQ(column.value_level.size(), 3u);

  // This entry states only a label, so core, length, codelist, method and both origins are taken
  // over.
  const SubmissionColumn only_label =
      inherit_column_metadata(column.value_level[0].metadata, column);
  EXPECT_EQ(only_label.core, column.core);
  EXPECT_EQ(only_label.length, column.length);
  EXPECT_EQ(only_label.codelist, column.codelist);
  EXPECT_EQ(only_label.origins.size(), 2u);
  EXPECT_TRUE(only_label.method.has_value());
  // The column declares none, so the entry has none either.
  EXPECT_FALSE(only_label.display_format.has_value());
  EXPECT_FALSE(only_label.role.has_value());

  // The entry's own integer type stays while the length 20 is inherited. The length keeps the
  // column's location too, so it still points to the text where it was written.
  const SubmissionColumn integer = inherit_column_metadata(column.value_level[1].metadata, column);
  EXPECT_EQ(integer.data_type->value, DefineDataType::Integer);
  EXPECT_EQ(integer.length->value, "20");
  EXPECT_EQ(integer.length->location, column.length->location);

  // Origins are inherited as a whole or not at all: the entry's one Assigned origin replaces the
  // column's two and is not added to them.
  const SubmissionColumn assigned = inherit_column_metadata(column.value_level[2].metadata, column);
  ASSERT_EQ(assigned.origins.size(), 1u);
  EXPECT_EQ(assigned.origins[0].type.value, OriginType::Assigned);
  // The inputs are untouched.
  EXPECT_TRUE(column.value_level[0].metadata.origins.empty());
}

TEST(WhereResolution, ResolvesEveryConditionOrNone) {
  const std::string yaml = spec_text(
      "SDTM",
      "  - name: USUBJID\n    type: str\n    derivation: AE.USUBJID\n"
      "  - name: AETESTCD\n    type: str\n    derivation: AE.AETESTCD\n"
      "  - name: AECAT\n    type: str\n    derivation: AE.AECAT\n"
      "  - name: AEORRES\n    type: str\n    derivation: AE.AEORRES\n"
      "    submission:\n      origins: [{type: Assigned, source: Sponsor}]\n"
      "      value_level:\n"
      "        - {id: TWO, where: {AECAT: [X], AETESTCD: {comparator: NOTIN, values: [A, B, C]}}}\n"
      "        - {id: UNKNOWN, where: {AECAT: [X], NOPE: [Y]}}\n");
  const ColumnComposition composition(yaml, {});
  const SubmissionColumn& column = *composition.entry("AEORRES").submission;
  // The order matters, because a resolved condition refers to its column by position in this list:
  // AETESTCD is 1 and AECAT is 2.
  const std::vector<std::string> names = {"USUBJID", "AETESTCD", "AECAT", "AEORRES"};
  const auto two = resolve_where_conditions(column.value_level[0].where, names);
  ASSERT_TRUE(two.has_value());
  // Each condition holds its values, the column's position and whether it is negated. They keep
  // the order of the text: AECAT with the plain list [X] gives 2 and false, then AETESTCD with
  // NOTIN gives 1 and true.
  const std::vector<CompiledWhereCondition> expected = {{{"X"}, 2, false},
                                                        {{"A", "B", "C"}, 1, true}};
  EXPECT_EQ(*two, expected);
  // AECAT could be resolved, but NOPE names no column. The result is empty as a whole, so a caller
  // never works with a part of the conditions, which would select more rows than declared.
  EXPECT_EQ(resolve_where_conditions(column.value_level[1].where, names), std::nullopt);
}

// ---------------------------------------------------------------------------
// Naming rules, labels and document references.

TEST(LabelRule, LengthAndPrintableAscii) {
  // Forty characters pass and 41 do not. An empty label has no problem here; a label that is
  // missing is found by the variable composition, as SubmissionMetadataMissing.
  EXPECT_EQ(label_problem(std::string(40, 'L')), std::nullopt);
  EXPECT_EQ(label_problem(std::string(41, 'L')), "length");
  EXPECT_EQ(label_problem("Term\tname"), "ascii");
  // This label is 51 bytes long and ends in a control character, so it breaks both rules. The
  // answer is "ascii", which means that the character check goes before the length check.
  EXPECT_EQ(label_problem(std::string(50, 'L') + "\x7F"), "ascii");
  EXPECT_EQ(label_problem(""), std::nullopt);
  // A dataset's label has no column, and the "column" entry is then left out of the context. The
  // next expectation gives AETERM and has it.
  EXPECT_EQ(
      finding_line(label_diagnostic("p.label", "AE", std::nullopt, "X\tY", "ascii")),
      R"(SubmissionLabelInvalid p.label {"cause":"ascii","dataset":"AE","detail":"label is not printable ASCII","label":"X\tY"})");
  EXPECT_EQ(
      finding_line(label_diagnostic("p.label", "AE", "AETERM", "L", "length")),
      R"(SubmissionLabelInvalid p.label {"cause":"length","column":"AETERM","dataset":"AE","detail":"label is longer than 40 characters","label":"L"})");
}

TEST(DocumentReferences, EitherFormNamesADeclaredDocument) {
  const std::set<std::string, std::less<>> declared = {"ACRF"};
  SubmissionDocumentReferenceRecord record;
  record.document = SubmissionText{"ACRF", {}};
  SubmissionDocumentReferenceRecord unknown_record;
  unknown_record.document = SubmissionText{"XCRF", {}};
  // Each form, plain text and record, appears once with a declared name and once with an unknown
  // one. Both forms must lead to the same check, and findings keep the order of the list.
  const std::vector<SubmissionDocumentReference> references = {
      SubmissionText{"ACRF", {}}, record, SubmissionText{"SAP", {}}, unknown_record};
  std::vector<PathDiagnostic> findings;
  // The path is handed in and used unchanged for each unknown document. It has no index, so only
  // the "document" entry tells which reference is meant.
  check_document_references(findings, references, declared, "o.documents");
  EXPECT_EQ(finding_lines(findings),
            (std::vector<std::string>{
                R"(SubmissionUnknownDocument o.documents {"detail":"SAP","document":"SAP"})",
                R"(SubmissionUnknownDocument o.documents {"detail":"XCRF","document":"XCRF"})"}));
  EXPECT_EQ(finding_line(redundant_declaration_diagnostic(
                DiagnosticKind::CodelistAllowedValuesRedundant, "a", "SEX", "k")),
            R"(CodelistAllowedValuesRedundant a {"detail":"SEX","stated_by":"k"})");
}

// ---------------------------------------------------------------------------
// Origin composition.

// The origin sources each model admits per origin type: "-" for no source,
// then I(nvestigator), S(ponsor), J (subJect) and V(endor).
struct AdmittedSources {
  SectionModel model;
  // Indexed by the numeric value of OriginType, so a new or moved enumerator needs the columns of
  // the table below changed with it. Each string is a set of letters whose order has no meaning.
  const char* by_type[7];  // in OriginType order
};
// An empty string admits nothing, not even a missing source, while "-" admits only a missing one.
// The SEND row is the SDTM row with "-" allowed throughout. The ADaM row has no letter at all: a
// source is never declared there.
constexpr AdmittedSources kAdmittedSources[] = {
    {SectionModel::Sdtm, {"SV", "IJV", "SV", "", "ISJV", "-", "S"}},
    {SectionModel::Send, {"-SV", "-IJV", "-SV", "-", "-ISJV", "-", "-S"}},
    {SectionModel::Adam, {"-", "", "-", "", "-", "-", ""}},
};

TEST(OriginComposition, SourcesAndEffectiveSourcePerModel) {
  const std::string yaml =
      spec_text("SDTM", "  - name: USUBJID\n    type: str\n    derivation: AE.USUBJID\n");
  const std::optional<OriginSource> sources[] = {std::nullopt, OriginSource::Investigator,
                                                 OriginSource::Sponsor, OriginSource::Subject,
                                                 OriginSource::Vendor};
  // Runs parallel to sources above: the letter at an index stands for the source at the same
  // index. The two lists must be extended together, along with the 5 in the inner loop.
  const char source_letters[] = {'-', 'I', 'S', 'J', 'V'};
  for (const AdmittedSources& row : kAdmittedSources) {
    const ColumnComposition composition(yaml, shape(row.model));
    // The 7 is the size of by_type, and the cast relies on the enumerators of OriginType running
    // from 0 to 6.
    for (std::size_t type_index = 0; type_index < 7; ++type_index) {
      const auto type = static_cast<OriginType>(type_index);
      for (std::size_t source_index = 0; source_index < 5; ++source_index) {
        SubmissionOrigin origin;
        origin.type = Located<OriginType>{type, {}};
        if (sources[source_index]) {
          origin.source = Located<OriginSource>{*sources[source_index], {}};
        }
        // A description and a CRF reference with pages are given to each origin, and the
        // derivations passed are empty. The rules for descriptions, documents and refutation then
        // find nothing to report, so a finding can come from the source alone.
        origin.description = SubmissionText{"DM.AGE", {}};
        SubmissionDocumentReferenceRecord acrf;
        acrf.document = SubmissionText{"ACRF", {}};
        acrf.pages = SubmissionPageReference{};
        origin.documents.references.emplace_back(acrf);
        std::vector<PathDiagnostic> findings;
        const ComposedOrigin composed = compose_submission_origin(
            composition.context(), origin, "o", "s", "USUBJID", {}, false, findings);
        const bool admitted =
            std::string_view(row.by_type[type_index]).find(source_letters[source_index]) !=
            std::string_view::npos;
        SCOPED_TRACE(std::string(vocabulary_text(type)) + " " + source_letters[source_index] +
                     " under " + std::string(composition.context().dataset_name) +
                     std::to_string(static_cast<int>(row.model)));
        // The composition reports something exactly when the table does not admit the pair. For
        // SDTM, "SV" in the first place admits Sponsor and Vendor, so the other three of the five
        // sources must lead to a finding.
        EXPECT_EQ(finding_lines(findings).empty(), admitted)
            << ::testing::PrintToString(finding_lines(findings));
        // Under ADaM each type but Predecessor takes Sponsor as its effective source, whatever was
        // declared. A declared Investigator is reported and the result is Sponsor all the same.
        // Elsewhere the declared source is passed on, even when it is refused or missing.
        const bool sponsor = row.model == SectionModel::Adam && type != OriginType::Predecessor;
        EXPECT_EQ(composed.effective_source,
                  sponsor ? std::optional(OriginSource::Sponsor) : sources[source_index]);
        // Holds for refused sources too: a finding does not stop the origin from being composed
        // with its documents.
        EXPECT_EQ(composed.documents.size(), 1u);
      }
    }
  }
}

// A column "X" under the section, its findings as lines.
struct OriginCase {
  const char* what;
  SectionShape section;
  // Starts with the derivation and is put behind four spaces by the test; later lines in it must
  // bring that indentation themselves.
  std::string column;
  std::vector<std::string> findings;
  // The number of documents on the composed origin, which may differ from the number declared: a
  // CRF can be added, and an unknown document is still counted.
  std::size_t composed_documents = 0;
};

TEST(OriginComposition, EdgeCases) {
  const std::string user = "  - name: USUBJID\n    type: str\n    derivation: AE.USUBJID\n";
  // With Investigator in the Other context no document is named, yet one is composed: the single
  // annotated CRF is supplied. In the Submission context the same column is a finding instead.
  // With two CRFs or none there is no single one to rely on, which is
  // SubmissionAnnotatedCrfMissing. A Predecessor's description must agree with the derivation:
  // DM.AGE agrees with a read of DM.AGE, while a filter, another column or a literal refutes it.
  const OriginCase cases[] = {
      {"SDTM Collected without a source",
       {},
       "derivation: AE.X\n    submission: {origins: [{type: Collected}]}",
       {R"(SubmissionOriginSource sdtm.specs[0].columns.X.submission.origins[0] {"column":"X","detail":"X","model":"SDTM","origin_type":"Collected"})"}},
      {"SDTM Collected from the Sponsor",
       {},
       "derivation: AE.X\n    submission: {origins: [{type: Collected, source: Sponsor}]}",
       {R"(SubmissionOriginSource sdtm.specs[0].columns.X.submission.origins[0] {"column":"X","detail":"X","model":"SDTM","origin_source":"Sponsor","origin_type":"Collected"})"}},
      {"Predecessor read with a filter refuted by a plain read",
       shape(SectionModel::Adam),
       "derivation: DM.AGE\n    submission: {origins: [{type: Predecessor, description: DM.AGE "
       "where AGE > 1}]}",
       {R"(SubmissionOriginRefuted sdtm.specs[0].columns.X.submission {"column":"X","detail":"X","origin_type":"Predecessor","reason":"predecessor_filter"})"}},
      {"Predecessor of another column",
       shape(SectionModel::Adam),
       "derivation: DM.SEX\n    submission: {origins: [{type: Predecessor, description: DM.AGE}]}",
       {R"(SubmissionOriginRefuted sdtm.specs[0].columns.X.submission {"column":"X","detail":"X","origin_type":"Predecessor","reason":"predecessor_source"})"}},
      {"Predecessor agreeing with its read",
       shape(SectionModel::Adam),
       "derivation: DM.AGE\n    submission: {origins: [{type: Predecessor, description: DM.AGE}]}",
       {}},
      {"Predecessor without a dot, refuted by a literal",
       shape(SectionModel::Adam),
       "derivation: \"'Y'\"\n    submission: {origins: [{type: Predecessor, description: AGE}]}",
       {R"(SubmissionOriginDescription sdtm.specs[0].columns.X.submission.origins[0].description {"column":"X","detail":"X","origin_type":"Predecessor","reason":"predecessor_form"})",
        R"(SubmissionOriginRefuted sdtm.specs[0].columns.X.submission {"column":"X","detail":"X","origin_type":"Predecessor"})"}},
      {"Other without a description",
       shape(SectionModel::Send),
       "derivation: AE.X\n    submission: {origins: [{type: Other}]}",
       {R"(SubmissionOriginDescription sdtm.specs[0].columns.X.submission.origins[0] {"column":"X","detail":"X","origin_type":"Other"})"}},
      {"Collected from the Investigator in the Other context gets the CRF",
       shape(SectionModel::Sdtm, DefineContext::Other),
       "derivation: AE.X\n    submission: {origins: [{type: Collected, source: Investigator}]}",
       {},
       1},
      {"the same in the Submission context",
       {},
       "derivation: AE.X\n    submission: {origins: [{type: Collected, source: Investigator}]}",
       {R"(SubmissionOriginDocument sdtm.specs[0].columns.X.submission.origins[0] {"detail":"X"})"}},
      {"two annotated CRFs",
       with_crfs({"ACRF", "SAP"}),
       "derivation: AE.X\n    submission: {origins: [{type: Collected, source: Subject, "
       "documents: [ACRF]}]}",
       {R"(SubmissionAnnotatedCrfMissing sdtm.specs[0].columns.X.submission.origins[0] {"detail":"X"})"},
       1},
      {"no annotated CRF",
       with_crfs({}),
       "derivation: AE.X\n    submission: {origins: [{type: Collected, source: Subject}]}",
       {R"(SubmissionAnnotatedCrfMissing sdtm.specs[0].columns.X.submission.origins[0] {"detail":"X"})"}},
      {"the CRF named without pages in the Submission context",
       {},
       "derivation: AE.X\n    submission: {origins: [{type: Collected, source: Subject, "
       "documents: [ACRF]}]}",
       {R"(SubmissionOriginDocument sdtm.specs[0].columns.X.submission.origins[0].documents {"detail":"X"})"},
       1},
      {"the CRF with pages",
       {},
       "derivation: AE.X\n    submission: {origins: [{type: Collected, source: Subject, "
       "documents: [{document: ACRF, pages: {type: PhysicalRef, refs: \"3\"}}]}]}",
       {},
       1},
      {"another document than the CRF, and an unknown one",
       {},
       "derivation: AE.X\n    submission: {origins: [{type: Collected, source: Subject, "
       "documents: [SAP, XCRF]}]}",
       {R"(SubmissionOriginDocument sdtm.specs[0].columns.X.submission.origins[0].documents {"detail":"X"})",
        R"(SubmissionUnknownDocument sdtm.specs[0].columns.X.submission.origins[0].documents {"detail":"XCRF","document":"XCRF"})"},
       2},
  };
  for (const OriginCase& test : cases) {
    SCOPED_TRACE(test.what);
    // The text says SDTM for each case, and the model under test is the one in test.section.
    ColumnComposition composition(
        spec_text("SDTM",
                  user + "  - name: X\n    type: str\n    label: X\n    " + test.column + "\n"),
        test.section);
    std::vector<PathDiagnostic> findings;
    const SubmissionColumnEntry& entry = composition.entry("X");
    const std::vector<AstNodeId> derivations =
        residual_derivations(composition.specification(), composition.declaration("X"));
    // Declared origins are judged one by one under paths ending in origins[0], while a refutation
    // is reported on the submission path itself.
    const std::vector<ComposedOrigin> origins = compose_variable_origins(
        composition.context(), entry.submission->origins, "sdtm.specs[0].columns.X.submission", "X",
        derivations, false, findings);
    EXPECT_EQ(finding_lines(findings), test.findings);
    // Each case declares one origin and must get one back, findings or not; the index below
    // depends on it.
    ASSERT_EQ(origins.size(), 1u);
    EXPECT_EQ(origins[0].documents.size(), test.composed_documents);
  }
}

TEST(OriginComposition, ValueLevelRefutationNamesTheClass) {
  ColumnComposition composition(
      spec_text("SDTM",
                "  - name: USUBJID\n    type: str\n    derivation: AE.USUBJID\n"
                "  - name: X\n    type: str\n    derivation: \"'Y'\"\n"),
      {});
  // Built by hand to reach the value-level branch directly. The literal 'Y' is assigned and not
  // derived from data, so the claim Derived is refuted.
  SubmissionOrigin origin;
  origin.type = Located<OriginType>{OriginType::Derived, {}};
  origin.source = Located<OriginSource>{OriginSource::Sponsor, {}};
  std::vector<PathDiagnostic> findings;
  const std::vector<AstNodeId> derivations =
      residual_derivations(composition.specification(), composition.declaration("X"));
  // "o" is the path of the origin and "s" the path a refutation is reported on. The true marks a
  // value-level entry: the kind becomes SubmissionValueOriginRefuted and the context gains
  // "derivation_kind", which the variable-level refutations above do not have.
  compose_submission_origin(composition.context(), origin, "o", "s", "X", derivations, true,
                            findings);
  EXPECT_EQ(
      finding_lines(findings),
      (std::vector<std::string>{
          R"(SubmissionValueOriginRefuted s {"column":"X","derivation_kind":"literal","detail":"X","origin_type":"Derived"})"}));
}

// ---------------------------------------------------------------------------
// Variable composition.

// The composed column X (findings only when it is left out) and the
// findings, "@" standing for "sdtm.specs[0].columns.X".
struct VariableCase {
  const char* what;
  SectionShape section;
  // The body of column X below its name line, inserted unchanged, so its lines carry their own
  // four spaces.
  std::string column;
  std::vector<std::string> findings;
  // Checked when the column composes: data type, length, display format,
  // mandatory.
  std::optional<DefineDataType> data_type = std::nullopt;
  // Kept as text, the way it is written in the specification, so "4" and "20" are compared as
  // strings.
  std::optional<std::string> length = std::nullopt;
  std::optional<std::string> display_format = std::nullopt;
  bool mandatory = false;
};

// Replaces each "@" by the full path of X, so "@.submission" becomes
// "sdtm.specs[0].columns.X.submission". The inserted path holds no "@", and that lets the loop
// come to an end.
std::string at_column(std::string line) {
  for (std::size_t at = line.find('@'); at != std::string::npos; at = line.find('@')) {
    line.replace(at, 1, "sdtm.specs[0].columns.X");
  }
  return line;
}

// Composes X once per case, behind a USUBJID column that serves as the key. A case without a data
// type expects X to be left out. Findings are compared either way, before the outcome is looked
// at, so a column that composes with findings is covered as well.
void run_variable_cases(std::span<const VariableCase> cases, std::string_view keys = "[USUBJID]") {
  const std::string user = "  - name: USUBJID\n    type: str\n    derivation: AE.USUBJID\n";
  for (const VariableCase& test : cases) {
    SCOPED_TRACE(test.what);
    ColumnComposition composition(
        spec_text(test.section.model == SectionModel::Adam ? "ADaM" : "SDTM",
                  user + "  - name: X\n" + test.column + "\n", keys),
        test.section);
    const std::optional<ComposedColumn> composed = composition.compose("X");
    std::vector<std::string> expected;
    for (const std::string& line : test.findings) expected.push_back(at_column(line));
    EXPECT_EQ(finding_lines(composition.findings), expected);
    // An empty data type means that no column is expected, and the case's other expected values
    // are then not read.
    if (!test.data_type) {
      EXPECT_FALSE(composed.has_value());
      continue;
    }
    // A fatal failure leaves this function only. The remaining cases are skipped, but the test
    // that called it goes on with the lines after the call.
    ASSERT_TRUE(composed.has_value());
    EXPECT_EQ(composed->data_type, *test.data_type);
    EXPECT_EQ(composed->length, test.length);
    EXPECT_EQ(composed->display_format, test.display_format);
    EXPECT_EQ(composed->mandatory, test.mandatory);
    EXPECT_EQ(composed->entry.name.value, "X");
    // No case declares value-level entries or supplies data, so neither a measured length nor a
    // value level may appear on the composed column.
    EXPECT_FALSE(composed->measured_length.has_value());
    EXPECT_TRUE(composed->value_level.empty());
  }
}

TEST(VariableComposition, LeftOutAndNames) {
  // The first two cases leave the column out and stop there. "No origin" also has no label and a
  // length of 0, yet the missing origin is its only finding. A missing or overlong label is
  // different: it is reported and the column still composes with type and length.
  const VariableCase cases[] = {
      {"no submission section",
       {},
       "    type: str\n    derivation: AE.X",
       {R"(SubmissionMetadataMissing @.submission {"detail":"X","field":"submission"})"}},
      {"no origin",
       {},
       "    type: str\n    derivation: AE.X\n    submission: {core: Req, length: 0, origins: []}",
       {R"(SubmissionOriginMissing @.submission {"column":"X","detail":"X"})"}},
      {"no label, and a lower-case name under xpt",
       shape(SectionModel::Sdtm, DefineContext::Other, TransportKind::Xpt),
       "    type: str\n    derivation: AE.X\n    submission: {core: Perm, length: 4, origins: "
       "[{type: Assigned, source: Sponsor}]}",
       {R"(SubmissionMetadataMissing @.submission {"detail":"label","field":"label"})"},
       DefineDataType::Text,
       "4"},
      {"a label of 41 bytes",
       {},
       "    type: str\n    label: " + std::string(41, 'L') +
           "\n    derivation: AE.X\n    submission: {core: Perm, length: 4, origins: "
           "[{type: Assigned, source: Sponsor}]}",
       {R"(SubmissionLabelInvalid @.label {"cause":"length","column":"X","dataset":"AE","detail":"label is longer than 40 characters","label":")" +
        std::string(41, 'L') + R"("})"},
       DefineDataType::Text,
       "4"},
  };
  run_variable_cases(cases);
}

TEST(VariableComposition, SasNamesDependOnContextAndTransport) {
  const std::string column =
      "    type: str\n    label: L\n    derivation: AE.x\n    submission: {core: Perm, length: 4, "
      "origins: [{type: Assigned, source: Sponsor}]}";
  const std::string user = "  - name: USUBJID\n    type: str\n    derivation: AE.USUBJID\n";
  // The name rule applies in the Submission context, even with no transport given, and under xpt
  // in either context. In the Other context, Dataset-JSON or no transport leaves a lower-case name
  // alone.
  for (const auto& [section, fails] :
       {std::pair{shape(SectionModel::Sdtm, DefineContext::Other, TransportKind::DatasetJson),
                  false},
        std::pair{shape(SectionModel::Sdtm, DefineContext::Other), false},
        std::pair{shape(SectionModel::Sdtm, DefineContext::Other, TransportKind::Xpt), true},
        std::pair{shape(SectionModel::Sdtm), true}}) {
    ColumnComposition composition(spec_text("SDTM", user + "  - name: aeterm\n" + column + "\n"),
                                  section);
    const std::vector<AstNodeId> none;
    // A name that breaks the rule is reported, but the column composes in each of the four
    // sections.
    ASSERT_TRUE(compose_submission_column(composition.context(), composition.entry("aeterm"), "s",
                                          none, false, composition.findings,
                                          composition.used_codelists)
                    .has_value());
    // "cause" carries the wording of sas_name_problem, so a change to that text has to be made
    // here too.
    EXPECT_EQ(
        finding_lines(composition.findings),
        fails
            ? std::vector<
                  std::
                      string>{R"(SubmissionSasName s {"cause":"it starts with a lower-case letter","detail":"aeterm","name":"aeterm","pattern":"^[A-Z][A-Z0-9_]{0,7}$"})"}
            : std::vector<std::string>{});
    // Entries are never held to the name rule.
    composition.findings.clear();
    // The same lower-case name is composed as a value-level entry, in the sections where it just
    // failed as well. Without the clear before it, the first run's finding would still be in the
    // list.
    compose_submission_column(composition.context(), composition.entry("aeterm"), "s", none, true,
                              composition.findings, composition.used_codelists);
    EXPECT_TRUE(composition.findings.empty());
  }
}

TEST(VariableComposition, MandatoryAndCoreDesignations) {
  // A finding does not change the outcome: the declared value stands. SDTM Req with mandatory
  // false is reported and stays optional; ADaM Exp with mandatory true is reported and stays
  // mandatory. Only where nothing is declared does Req make the column mandatory. The ADaM Perm
  // case shows that mandatory has to be stated there, and that a role is a field ADaM does not
  // take.
  const VariableCase cases[] = {
      {"Req is mandatory unless declared otherwise",
       {},
       "    type: str\n    label: L\n    derivation: AE.X\n    submission: {core: Req, length: 4, "
       "origins: [{type: Assigned, source: Sponsor}]}",
       {},
       DefineDataType::Text,
       "4",
       std::nullopt,
       true},
      {"SDTM Req declared optional",
       {},
       "    type: str\n    label: L\n    derivation: AE.X\n    submission: {core: Req, mandatory: "
       "false, length: 4, origins: [{type: Assigned, source: Sponsor}]}",
       {R"(SubmissionCoreMandatory @.submission {"column":"X","detail":"X"})"},
       DefineDataType::Text,
       "4"},
      {"no core designation",
       {},
       "    type: str\n    label: L\n    derivation: AE.X\n    submission: {length: 4, origins: "
       "[{type: Assigned, source: Sponsor}]}",
       {R"(SubmissionCoreMandatory @.submission {"column":"X","detail":"X"})"},
       DefineDataType::Text,
       "4"},
      {"SDTM Cond",
       {},
       "    type: str\n    label: L\n    derivation: AE.X\n    submission: {core: Cond, length: 4, "
       "origins: [{type: Assigned, source: Sponsor}]}",
       {R"(SubmissionCoreMandatory @.submission {"column":"X","detail":"X"})"},
       DefineDataType::Text,
       "4"},
      {"ADaM Perm without mandatory, and a role",
       shape(SectionModel::Adam),
       "    type: str\n    label: L\n    derivation: AE.X\n    submission: {core: Perm, role: "
       "Topic, length: 4, origins: [{type: Assigned}]}",
       {R"(SubmissionCoreMandatory @.submission {"column":"X","detail":"X"})",
        R"(SubmissionAdamField @.submission.role {"column":"X","detail":"X","model":"ADaM","value":"Topic"})"},
       DefineDataType::Text,
       "4"},
      {"ADaM Exp",
       shape(SectionModel::Adam),
       "    type: str\n    label: L\n    derivation: AE.X\n    submission: {core: Exp, mandatory: "
       "true, length: 4, origins: [{type: Assigned}]}",
       {R"(SubmissionCoreMandatory @.submission {"column":"X","detail":"X"})"},
       DefineDataType::Text,
       "4",
       std::nullopt,
       true},
  };
  run_variable_cases(cases);
}

TEST(VariableComposition, KeyDeclaredOptionalIsMandatoryWithoutACoreFinding) {
  // The dataset's key check reports the declaration; the column composes as
  // mandatory with its key sequence.
  const VariableCase cases[] = {
      {"key X declared optional",
       {},
       "    type: str\n    label: L\n    derivation: AE.X\n    submission: {core: Req, mandatory: "
       "false, length: 4, origins: [{type: Assigned, source: Sponsor}]}",
       {},
       DefineDataType::Text,
       "4",
       std::nullopt,
       true},
  };
  // Naming X as a key makes it mandatory over its declared false. The same declaration without the
  // key is the SubmissionCoreMandatory case in the test before.
  run_variable_cases(cases, "[USUBJID, X]");
  ColumnComposition composition(
      spec_text("SDTM",
                "  - name: USUBJID\n    type: str\n    derivation: AE.USUBJID\n  - name: X\n" +
                    cases[0].column + "\n",
                "[USUBJID, X]"),
      {});
  // Key sequences count from 1, so X, the second of [USUBJID, X], gets 2.
  EXPECT_EQ(composition.compose("X")->key_sequence, 2u);
  // USUBJID is a key but has no submission section, and being a key does not save it from being
  // left out.
  EXPECT_EQ(composition.compose("USUBJID"), std::nullopt);
}

TEST(VariableComposition, DataTypesAndDisplayFormats) {
  // SDTM needs a source for an Assigned origin and ADaM admits none, so the ADaM cases below write
  // their origin without one.
  const std::string assigned = "origins: [{type: Assigned, source: Sponsor}]";
  // ADaM dates and datetimes become integers of length 8 with a fixed display format, DATE9. or
  // DATETIME20. What the column declares against that is reported and dropped: length 19 gives way
  // to 8. Other conflicts keep the declared value: an int column declared float stays float, a
  // partialDate keeps its length 10, and $CHAR8. stays although parse_sas_display_format reads no
  // format that starts with a dollar sign.
  const VariableCase cases[] = {
      {"an ADaM date",
       shape(SectionModel::Adam),
       "    type: date\n    label: L\n    derivation: AE.X\n    submission: {core: Perm, "
       "mandatory: false, origins: [{type: Assigned}]}",
       {},
       DefineDataType::Integer,
       "8",
       "DATE9."},
      {"an ADaM datetime with another display format and a length",
       shape(SectionModel::Adam),
       "    type: datetime\n    label: L\n    derivation: AE.X\n    submission: {core: Perm, "
       "mandatory: false, length: 19, significant_digits: 2, display_format: E8601DT., "
       "origins: [{type: Assigned}]}",
       {R"(SubmissionDisplayFormatConflict @.submission.display_format {"column":"X","detail":"DATETIME20.","permitted":"DATETIME20.","value":"E8601DT."})",
        R"(SubmissionLengthNotApplicable @.submission {"column":"X","data_type":"integer","detail":"X","field":"length"})",
        R"(SubmissionLengthNotApplicable @.submission {"column":"X","detail":"significant_digits","field":"significant_digits"})"},
       DefineDataType::Integer,
       "8",
       "DATETIME20."},
      {"an SDTM datetime column",
       {},
       "    type: datetime\n    label: L\n    derivation: AE.X\n    submission: {core: Perm, " +
           assigned + "}",
       {R"(SubmissionDatetimeColumn @.type {"class":"EVENTS","column":"X","detail":"X","permitted":["str","date"],"value":"datetime"})"},
       DefineDataType::Datetime},
      {"an int column declared float",
       {},
       "    type: int\n    label: L\n    derivation: AE.X\n    submission: {core: Perm, length: "
       "3, data_type: float, significant_digits: 1, " +
           assigned + "}",
       {R"(SubmissionDataType @.submission {"column":"X","data_type":"float","declared_type":"int","detail":"X"})"},
       DefineDataType::Float,
       "3"},
      {"a str column as partialDate with a length",
       {},
       "    type: str\n    label: L\n    derivation: AE.X\n    submission: {core: Perm, length: "
       "10, data_type: partialDate, " +
           assigned + "}",
       {R"(SubmissionLengthNotApplicable @.submission {"column":"X","data_type":"partialDate","detail":"X","field":"length"})"},
       DefineDataType::PartialDate,
       "10"},
      {"an xpt float with a character format",
       shape(SectionModel::Sdtm, DefineContext::Submission, TransportKind::Xpt),
       "    type: float\n    label: L\n    derivation: AE.X\n    submission: {core: Perm, length: "
       "8, significant_digits: 0, display_format: $CHAR8., " +
           assigned + "}",
       {R"(XptDisplayFormatInvalid @.submission.display_format {"column":"X","dataset":"AE","detail":"$CHAR8.","display_format":"$CHAR8."})"},
       DefineDataType::Float,
       "8",
       "$CHAR8."},
  };
  run_variable_cases(cases);
}

TEST(VariableComposition, LengthsAndSignificantDigits) {
  const std::string origins = "origins: [{type: Assigned, source: Sponsor}]";
  // Two max_length checks with different limits. The first, 20, is the one that counts, both as
  // the length when none is declared and as the limit a declared length is compared with.
  const std::string max_lengths =
      "    verifications: [{max_length: {max: 20}}, {not_null: {}}, {max_length: {max: 40}}]\n";
  // A declared length wins over max_length but must agree with it: 30 against 20 is a conflict,
  // and 30 is kept. A length of 0 together with -1 digits makes one finding, not two. Significant
  // digits belong to float alone: a float must state them and text must not.
  const VariableCase cases[] = {
      {"the first max_length",
       {},
       "    type: str\n    label: L\n    derivation: AE.X\n" + max_lengths +
           "    submission: {core: Perm, " + origins + "}",
       {},
       DefineDataType::Text,
       "20"},
      {"a declared length the max_length contradicts",
       {},
       "    type: str\n    label: L\n    derivation: AE.X\n" + max_lengths +
           "    submission: {core: Perm, length: 30, " + origins + "}",
       {R"(SubmissionLengthConflict @.submission {"column":"X","detail":"X","length":30,"max_length":20})"},
       DefineDataType::Text,
       "30"},
      {"no length at all",
       {},
       "    type: int\n    label: L\n    derivation: AE.X\n    submission: {core: Perm, " +
           origins + "}",
       {R"(SubmissionLengthMissing @.submission {"column":"X","data_type":"integer","detail":"X","field":"length"})"},
       DefineDataType::Integer},
      {"a length of 0 and negative digits: one finding",
       {},
       "    type: float\n    label: L\n    derivation: AE.X\n    submission: {core: Perm, length: "
       "0, significant_digits: -1, " +
           origins + "}",
       {R"(SubmissionLengthInvalid @.submission {"column":"X","detail":"X"})"},
       DefineDataType::Float,
       "0"},
      {"a float without significant digits",
       {},
       "    type: float\n    label: L\n    derivation: AE.X\n    submission: {core: Perm, length: "
       "8, " +
           origins + "}",
       {R"(SubmissionLengthMissing @.submission {"column":"X","detail":"significant_digits","field":"significant_digits"})"},
       DefineDataType::Float,
       "8"},
      {"significant digits on text",
       {},
       "    type: str\n    label: L\n    derivation: AE.X\n    submission: {core: Perm, length: 8, "
       "significant_digits: 1, " +
           origins + "}",
       {R"(SubmissionLengthNotApplicable @.submission {"column":"X","detail":"significant_digits","field":"significant_digits"})"},
       DefineDataType::Text,
       "8"},
  };
  run_variable_cases(cases);
}

TEST(VariableComposition, OriginsMethodsAndComments) {
  // A Derived origin needs a method, and the second case has one, so only its documents are
  // reported. They come in the order origins, method, comment. The origin's path ends in
  // ".documents", while those of method and comment name just the record. SAP is declared and so
  // causes nothing.
  const VariableCase cases[] = {
      {"a Derived origin without a method",
       {},
       "    type: str\n    label: L\n    derivation: AE.X\n    submission: {core: Perm, length: 4, "
       "origins: [{type: Derived, source: Sponsor}]}",
       {R"(SubmissionMethodMissing @.submission {"column":"X","detail":"X"})"},
       DefineDataType::Text,
       "4"},
      {"method and comment records naming unknown documents",
       {},
       "    type: str\n    label: L\n    derivation: AE.X\n    submission:\n      core: Perm\n"
       "      length: 4\n      origins: [{type: Derived, source: Sponsor, documents: [NOPE]}]\n"
       "      method: {description: D, documents: [SAP, M1]}\n"
       "      comment: {text: C, documents: [C1]}",
       {R"(SubmissionUnknownDocument @.submission.origins[0].documents {"detail":"NOPE","document":"NOPE"})",
        R"(SubmissionUnknownDocument @.submission.method {"detail":"M1","document":"M1"})",
        R"(SubmissionUnknownDocument @.submission.comment {"detail":"C1","document":"C1"})"},
       DefineDataType::Text,
       "4"},
  };
  run_variable_cases(cases);
}

TEST(VariableComposition, CodelistBindings) {
  const std::string origins = "origins: [{type: Assigned, source: Sponsor}]";
  // A list of the wrong type is reported but still counts as bound, so NUM also restates the
  // allowed values and gives a second finding. The index in verifications[1] counts all
  // verifications, including the not_null before it. DICT has no items, so the allowed values
  // beside it say something new and are accepted.
  const VariableCase cases[] = {
      {"an unknown codelist",
       {},
       "    type: str\n    label: L\n    derivation: AE.X\n    submission: {core: Perm, length: 4, "
       "codelist: NOPE, " +
           origins + "}",
       {R"(CodelistUnknownBinding @.submission.codelist {"codelist":"NOPE","column":"X","detail":"NOPE"})"},
       DefineDataType::Text,
       "4"},
      {"an integer codelist on text, restated by allowed values",
       {},
       "    type: str\n    label: L\n    derivation: AE.X\n"
       "    verifications: [{not_null: {}}, {allowed_values: {values: [F]}}]\n"
       "    submission: {core: Perm, length: 4, codelist: NUM, " +
           origins + "}",
       {R"(CodelistBindingTypeMismatch @.submission.codelist {"codelist":"NUM","codelist_data_type":"integer","column":"X","column_type":"str","detail":"NUM"})",
        R"(CodelistAllowedValuesRedundant @.verifications[1].allowed_values {"detail":"X","stated_by":"sdtm.specs[0].columns.X.submission.codelist"})"},
       DefineDataType::Text,
       "4"},
      {"a dictionary codelist does not restate allowed values",
       {},
       "    type: str\n    label: L\n    derivation: AE.X\n"
       "    verifications: [{allowed_values: {values: [F]}}]\n"
       "    submission: {core: Perm, length: 4, codelist: DICT, " +
           origins + "}",
       {},
       DefineDataType::Text,
       "4"},
  };
  run_variable_cases(cases);
  ColumnComposition composition(
      spec_text("SDTM",
                "  - name: USUBJID\n    type: str\n    derivation: AE.USUBJID\n"
                "  - name: X\n" +
                    cases[0].column + "\n"),
      {});
  composition.compose("X");
  // The name is recorded as used even though no such codelist exists, so this set holds what
  // columns ask for and not what was found.
  EXPECT_EQ(composition.used_codelists, (std::set<std::string, std::less<>>{"NOPE"}));
}

TEST(VariableComposition, VerificationReaders) {
  // The list mixes the forms the readers must cope with: mappings, the bare word not_null at index
  // 1, and a max_length whose max is null at index 2.
  const testing::YamlDocument yaml(
      "verifications:\n  - {max_length: {max: 20}}\n  - not_null\n  - {max_length: {max: "
      "null}}\n  - {allowed_values: {values: [A]}}\n  - {max_length: {max: 8}}\n");
  const std::uint64_t root = yaml.document().root();
  // Counts the max_length verifications themselves, so the one with a null max is among the three.
  // The values below come to two, because null gives no length.
  EXPECT_EQ(find_max_length_verifications(yaml.document(), root).size(), 3u);
  EXPECT_EQ(collect_max_length_values(yaml.document(), root),
            (std::vector<std::string>{"20", "8"}));
  // The index is the place in the whole list, 3, and not the count among allowed_values, so the
  // path leads back to the line in the specification.
  EXPECT_EQ(collect_allowed_values_paths(yaml.document(), root, "c"),
            (std::vector<std::string>{"c.verifications[3].allowed_values"}));
  // Cuts ".submission" only from the end of a path. A value-level path has it in the middle and
  // comes back unchanged.
  EXPECT_EQ(submission_column_path("a.columns.X.submission"), "a.columns.X");
  EXPECT_EQ(submission_column_path("a.columns.X.submission.value_level.E"),
            "a.columns.X.submission.value_level.E");
}

}  // namespace
}  // namespace quelt
