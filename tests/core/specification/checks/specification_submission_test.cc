#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/diagnostic/catalogue.h"
#include "core/json/json_value.h"
#include "core/specification/checks/mandatory.h"
#include "core/specification/checks/specification_submission.h"
#include "core/specification/checks/submission_verifications.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"

namespace quelt {
namespace {

const char kSubmissionHead[] =
    "quelt: \"1.0\"\ntype: spec\ndomain: DM\ninput:\n  DM: {path: dm.csv}\nbase: DM\n";

// The submission findings and the records the check derived, one line each:
// "<kind> @<spec path> <context>" for a finding, "<column>: <records>" for
// the records derived for a column.
std::vector<std::string> submission_check_lines(const std::string& body, bool with_head = true) {
  const Specification specification =
      testing::decode_specification_text(with_head ? std::string(kSubmissionHead) + body : body);
  const std::vector<ColumnListEntry> columns = declared_column_list(specification);
  std::vector<VerificationSet> sets;
  for (std::size_t index = 0; index < columns.size(); ++index) {
    sets.push_back(*check_column_verifications(specification, columns, index));
  }
  const std::vector<std::string> inventory = {"DM", "AE"};
  std::vector<PreflightFinding> findings;
  std::vector<std::string> lines;
  const auto checked =
      check_specification_submission(specification, columns, inventory, sets, findings);
  if (!checked) lines.push_back("failure: " + testing::spec_error_text(checked.error()));
  for (const PreflightFinding& finding : findings) {
    const Diagnostic diagnostic = build_preflight_diagnostic(finding);
    std::string line(diagnostic_kind_name(diagnostic.code));
    for (const std::string& path : diagnostic.spec_paths) line += " @" + path;
    lines.push_back(line + " " + to_compact_json(JsonValue::object(diagnostic.context)));
  }
  for (std::size_t index = 0; index < sets.size(); ++index) {
    VerificationSet derived;
    for (std::size_t record = 0; record < sets[index].records.size(); ++record) {
      if (sets[index].paths[record]) continue;
      derived.records.push_back(sets[index].records[record]);
      derived.paths.emplace_back();
    }
    if (derived.records.empty()) continue;
    lines.push_back(columns[index].name + ": " + testing::verification_set_json(derived));
  }
  return lines;
}

struct SubmissionCase {
  const char* name;
  std::string body;
  std::vector<std::string> expected;
};

TEST(SpecificationSubmission, EachRuleReportsOrDerives) {
  const SubmissionCase cases[] = {
      {"dataset rules: reference with repeating, an ADaM domain, a class of the other family",
       "model: ADaM\n"
       "submission: {class: FINDINGS, domain: ADSL, repeating: true, reference_data: true}\n",
       {R"(SubmissionReferenceRepeating @submission {"dataset":"DM","reference_data":true,"repeating":true})",
        R"(SubmissionAdamField @submission.domain {"model":"ADaM","value":"ADSL"})",
        R"(SubmissionClassFamily @submission.class {"model":"ADaM","value":"FINDINGS"})"}},
      {"an ADaM class under SEND is of the other family",
       "model: SEND\nsubmission: {class: ADAM OTHER}\n",
       {R"(SubmissionClassFamily @submission.class {"model":"SEND","value":"ADAM OTHER"})"}},
      {"reserved metadata keys at the root and on a column without a submission section",
       "metadata: {label: L, core: C}\n"
       "columns:\n  - name: X\n    metadata: {origin: o, origins: o}\n"
       "output: {path: x.csv, columns: [X]}\n",
       {R"(SubmissionReservedMetadata @metadata.label {"key":"label","level":"root"})",
        R"(SubmissionReservedMetadata @columns.X.metadata.origin {"column":"X","key":"origin","level":"column"})"}},
      {"a submission column missing from the output still gets every later rule",
       "columns:\n  - name: X\n    derivation: \"'A'\"\n"
       "    submission: {data_type: integer, origins: [{type: Assigned}]}\n"
       "  - name: Y\n"
       "output: {path: x.csv, columns: [Y]}\n",
       {R"(SubmissionColumnNotOutput @columns.X.submission {"column":"X"})",
        R"(SubmissionDataType @columns.X.submission {"column":"X","data_type":"integer","declared_type":"str"})"}},
      {"lengths: zero, a float, a conflict with the first differing max_length",
       "columns:\n"
       "  - {name: A, submission: {length: 0, origins: [{type: Assigned}]}}\n"
       "  - {name: B, submission: {length: 8.0, significant_digits: -1, origins: [{type: "
       "Assigned}]}}\n"
       "  - name: C\n    verifications: [{max_length: {max: 20}}, {max_length: {max: 30}}]\n"
       "    submission: {length: 20, origins: [{type: Assigned}]}\n"
       "output: {path: x.csv, columns: [A, B, C]}\n",
       {R"(SubmissionLengthInvalid @columns.A.submission.length {"column":"A","length":0})",
        R"(SubmissionLengthInvalid @columns.B.submission.length {"column":"B","length":8.0})",
        R"(SubmissionLengthInvalid @columns.B.submission.significant_digits {"column":"B","significant_digits":-1})",
        R"(SubmissionLengthConflict @columns.C.submission {"column":"C","length":20,"max_length":30})"}},
      {"with the root section: missing length, core and mandatory; float digits",
       "model: ADaM\nsubmission: {class: BASIC DATA STRUCTURE}\n"
       "columns:\n"
       "  - {name: A, submission: {origins: [{type: Assigned}]}}\n"
       "  - {name: B, type: float, submission: {core: Req, mandatory: true, length: 8, "
       "origins: [{type: Assigned}]}}\n"
       "  - {name: C, type: date, submission: {core: Exp, mandatory: true, display_format: "
       "DATE7., "
       "data_type: date, role: Topic, origins: [{type: Assigned}]}}\n"
       "output: {path: x.csv, columns: [A, B, C]}\n",
       {R"(SubmissionLengthMissing @columns.A.submission {"column":"A","data_type":"text","field":"length"})",
        R"(SubmissionCoreMandatory @columns.A.submission {"column":"A","reason":"core_missing"})",
        R"(SubmissionCoreMandatory @columns.A.submission {"column":"A","model":"ADaM","reason":"mandatory_missing"})",
        R"(SubmissionLengthMissing @columns.B.submission {"column":"B","field":"significant_digits"})",
        R"(SubmissionCoreMandatory @columns.C.submission.core {"column":"C","core":"Exp","model":"ADaM","reason":"core_not_admitted"})",
        R"(SubmissionAdamField @columns.C.submission.role {"column":"C","model":"ADaM","value":"Topic"})",
        R"(SubmissionDataType @columns.C.submission {"column":"C","data_type":"date","declared_type":"date","model":"ADaM"})",
        R"(SubmissionDisplayFormatConflict @columns.C.submission.display_format {"column":"C","permitted":"DATE9.","value":"DATE7."})"}},
      {"with the root section: a date or datetime column never bears a length",
       "submission: {class: ADAM OTHER}\n"
       "columns:\n"
       "  - {name: A, type: datetime, submission: {core: Perm, length: 8, "
       "origins: [{type: Assigned}]}}\n"
       "  - {name: B, type: datetime, submission: {core: Perm, data_type: integer, length: 8, "
       "origins: [{type: Assigned}]}}\n"
       "output: {path: x.csv, columns: [A, B]}\n",
       {R"(SubmissionLengthNotApplicable @columns.A.submission {"column":"A","data_type":"datetime","field":"length"})",
        R"(SubmissionLengthNotApplicable @columns.B.submission {"column":"B","data_type":"integer","field":"length"})"}},
      {"model rules under SDTM: required but not mandatory (not for a key, not for an entry "
       "that "
       "inherits both), Cond, origin sources",
       "model: SDTM\nkeys: [K]\n"
       "columns:\n"
       "  - {name: K, submission: {core: Req, mandatory: false, origins: [{type: Assigned, "
       "source: Sponsor}]}}\n"
       "  - {name: A, submission: {core: Req, mandatory: false, origins: [{type: Collected, "
       "source: Sponsor}, {type: Other}]}}\n"
       "  - {name: B, submission: {core: Cond, origins: [{type: Derived, source: Vendor}]}}\n"
       "  - name: C\n    submission:\n      core: Req\n      mandatory: false\n"
       "      origins: [{type: Assigned, source: Sponsor}]\n"
       "      value_level:\n        - {id: INHERITS, where: {K: [x]}}\n"
       "        - {id: OWN, where: {K: [y]}, mandatory: false}\n"
       "output: {path: x.csv, columns: [K, A, B, C]}\n",
       {R"(SubmissionCoreMandatory @columns.A.submission.mandatory {"column":"A","model":"SDTM","reason":"required_not_mandatory"})",
        R"(SubmissionOriginSource @columns.A.submission.origins[0] {"column":"A","model":"SDTM","origin_source":"Sponsor","origin_type":"Collected"})",
        R"(SubmissionOriginSource @columns.A.submission.origins[1] {"column":"A","model":"SDTM","origin_type":"Other"})",
        R"(SubmissionOriginDescription @columns.A.submission.origins[1] {"column":"A","origin_type":"Other"})",
        R"(SubmissionCoreMandatory @columns.B.submission.core {"column":"B","core":"Cond","model":"SDTM","reason":"core_not_admitted"})",
        R"(SubmissionMethodMissing @columns.B.submission {"column":"B"})",
        R"(SubmissionCoreMandatory @columns.C.submission.mandatory {"column":"C","model":"SDTM","reason":"required_not_mandatory"})",
        R"(SubmissionCoreMandatory @columns.C.submission.value_level.OWN.mandatory {"column":"C","entry":"OWN","model":"SDTM","reason":"required_not_mandatory"})"}},
      {"origin declarations: descriptions, the Predecessor form, a Derived origin without "
       "method",
       "columns:\n"
       "  - name: A\n    submission:\n      origins:\n"
       "        - {type: Other}\n        - {type: Predecessor, description: DM}\n"
       "        - {type: Derived}\n        - {type: Derived}\n"
       "  - name: B\n    submission: {}\n"
       "output: {path: x.csv, columns: [A, B]}\n",
       {R"(SubmissionOriginDescription @columns.A.submission.origins[0] {"column":"A","origin_type":"Other"})",
        R"(SubmissionOriginDescription @columns.A.submission.origins[1].description {"column":"A","origin_type":"Predecessor","reason":"predecessor_form"})",
        R"(SubmissionMethodMissing @columns.A.submission {"column":"A"})",
        R"(SubmissionOriginMissing @columns.B.submission {"column":"B"})"}},
      {"origin agreement: a literal refutes Derived; templates that disagree on every type",
       "rows:\n  - {id: R1, derivations: {B: \"DM.AGE + 1\"}}\n  - {id: R2}\n"
       "columns:\n"
       "  - {name: A, derivation: \"'Y'\", submission: {origins: [{type: Derived, "
       "description: d}], method: {description: m}}}\n"
       "  - {name: B, derivation: \"'Y'\", submission: {origins: [{type: Collected}]}}\n"
       "  - {name: C, derivation: DM.AGEU, submission: {origins: [{type: Predecessor, "
       "description: DM.AGE}]}}\n"
       "  - {name: D, derivation: DM.AGE, submission: {origins: [{type: Predecessor, "
       "description: DM.AGE where AGE > 1}]}}\n"
       "output: {path: x.csv, columns: [A, B, C, D]}\n",
       {R"(SubmissionOriginRefuted @columns.A.submission {"admitted":["Assigned","Collected","Not Available","Other","Protocol"],"column":"A","origin_type":"Derived"})",
        R"(SubmissionOriginRefuted @columns.B.submission {"admitted":["Assigned","Not Available","Other"],"column":"B","origin_type":"Collected"})",
        R"(SubmissionOriginRefuted @columns.C.submission {"column":"C","origin_type":"Predecessor","predecessor":"DM.AGE","reason":"predecessor_source"})",
        R"(SubmissionOriginRefuted @columns.D.submission {"column":"D","origin_type":"Predecessor","predecessor":"DM.AGE","reason":"predecessor_filter"})"}},
      {"origin agreement: a literal and a recode admit Collected but not Protocol",
       "rows:\n  - {id: R1, derivations: {A: {mapping: {source: DM.SEX, dict: {M: Male}}}}}\n"
       "  - {id: R2}\n"
       "columns:\n"
       "  - {name: A, derivation: \"'Y'\", submission: {origins: [{type: Collected, "
       "source: Investigator}, {type: Protocol, source: Sponsor}]}}\n"
       "output: {path: x.csv, columns: [A]}\n",
       {R"(SubmissionOriginRefuted @columns.A.submission {"admitted":["Assigned","Collected","Not Available","Other"],"column":"A","origin_type":"Protocol"})"}},
      {"value-level origins are tested per derivation of the rows the entry selects",
       "rows:\n  - {id: R1, derivations: {P: \"'A'\", X: \"'lit'\"}}\n"
       "  - {id: R2, derivations: {P: \"'B'\", X: DM.X}}\n"
       "columns:\n  - {name: P}\n"
       "  - name: X\n    submission:\n      origins: [{type: Assigned}]\n      value_level:\n"
       "        - {id: EA, where: {P: [A]}, origins: [{type: Predecessor, description: "
       "DM.X}]}\n"
       "        - {id: EB, where: {P: [B]}, origins: [{type: Predecessor, description: "
       "DM.X}]}\n"
       "output: {path: x.csv, columns: [P, X]}\n",
       {R"(SubmissionValueOriginRefuted @columns.X.submission.value_level.EA {"column":"X","derivation_kind":"literal","entry":"EA","origin_type":"Predecessor"})"}},
      {"lengths become max_length records; entries narrow the column's",
       "columns:\n  - {name: P}\n"
       "  - name: X\n    submission:\n      length: 20\n      origins: [{type: Assigned}]\n"
       "      value_level:\n"
       "        - {id: E20, where: {P: [A]}, length: 20}\n"
       "        - {id: E8, where: {P: [B]}, length: 8}\n"
       "        - {id: EF, where: {F: [1]}, length: 4}\n"
       "  - {name: F, type: float}\n"
       "  - name: Y\n    submission:\n      origins: [{type: Assigned}]\n"
       "      value_level: [{id: E8, where: {P: [B]}, length: 8}]\n"
       "  - {name: Z, submission: {length: 1234567890123456789012345, origins: [{type: "
       "Assigned}]}}\n"
       "  - {name: N, type: int, submission: {length: 8, origins: [{type: Assigned}]}}\n"
       "output: {path: x.csv, columns: [P, X, F, Y, Z, N]}\n",
       {R"(X: {"records": [{"declared":null,"kind":"value_level_max_length","max":"20","path":"columns.X.verifications.max_length","scope":{"selected":false,"where_lists":[["#0 in B"]]}}, {"declared":null,"kind":"value_level_max_length","max":"8","path":"columns.X.submission.value_level.E8.length","scope":{"selected":true,"where_lists":[["#0 in B"]]}}], "warnings": []})",
        R"(Y: {"records": [{"declared":null,"kind":"value_level_max_length","max":"8","path":"columns.Y.submission.value_level.E8.length","scope":{"selected":true,"where_lists":[["#0 in B"]]}}], "warnings": []})",
        R"(Z: {"records": [{"declared":null,"kind":"max_length_text","max":"1234567890123456789012345","path":"columns.Z.verifications.max_length"}], "warnings": []})"}},
      {"inventory vocabularies: text columns get the record, others a data type finding",
       "columns:\n  - {name: P}\n"
       "  - {name: X, submission: {inventory_vocabulary: true, origins: [{type: Assigned}]}}\n"
       "  - name: Y\n    submission:\n      origins: [{type: Assigned}]\n"
       "      value_level: [{id: E, where: {P: [A]}, inventory_vocabulary: true}]\n"
       "  - {name: N, type: int, submission: {inventory_vocabulary: true, "
       "origins: [{type: Assigned}]}}\n"
       "output: {path: x.csv, columns: [P, X, Y, N]}\n",
       {R"(SubmissionDataType @columns.N.submission.inventory_vocabulary {"column":"N","data_type":"text","declared_type":"int"})", R"(X: {"records": [{"declared":null,"kind":"inventory_vocabulary","path":"columns.X.submission.inventory_vocabulary","vocabulary":["DM","AE"]}], "warnings": []})", R"(Y: {"records": [{"declared":null,"kind":"inventory_vocabulary","overrides":{"column_setting":false,"settings":[{"setting":true,"where_list":["#0 in A"]}]},"path":"columns.Y.submission.inventory_vocabulary","vocabulary":["DM","AE"]}], "warnings": []})"}},
      {"ISO 8601 data types: the column's over the rows its entries do not retype",
       "columns:\n  - {name: P}\n"
       "  - name: X\n    submission:\n      data_type: date\n      origins: [{type: "
       "Assigned}]\n"
       "      value_level:\n"
       "        - {id: ET, where: {P: [A]}, data_type: text}\n"
       "        - {id: ED, where: {P: [B]}, data_type: datetime}\n"
       "  - name: Y\n    submission:\n      origins: [{type: Assigned}]\n"
       "      value_level: [{id: E, where: {P: [A]}, data_type: partialDate}]\n"
       "  - {name: U, submission: {data_type: URI, origins: [{type: Assigned}]}}\n"
       "output: {path: x.csv, columns: [P, X, Y, U]}\n",
       {R"(X: {"records": [{"declared":null,"form":"date","kind":"iso8601_text","path":"columns.X.submission.data_type","scope":{"selected":false,"where_lists":[["#0 in A"],["#0 in B"]]}}, {"declared":null,"form":"datetime","kind":"iso8601_text","path":"columns.X.submission.value_level.ED.data_type","scope":{"selected":true,"where_lists":[["#0 in B"]]}}], "warnings": []})",
        R"(Y: {"records": [{"declared":null,"form":"partialDate","kind":"iso8601_text","path":"columns.Y.submission.value_level.E.data_type","scope":{"selected":true,"where_lists":[["#0 in A"]]}}], "warnings": []})"}},
      {"datetime output columns of an SDTM class, whatever the model",
       "model: ADaM\nsubmission: {class: EVENTS}\n"
       "columns:\n  - {name: A, type: datetime}\n  - {name: B, type: datetime}\n"
       "output: {path: x.csv, columns: [A]}\n",
       {R"(SubmissionClassFamily @submission.class {"model":"ADaM","value":"EVENTS"})",
        R"(SubmissionDatetimeColumn @columns.A.type {"class":"EVENTS","column":"A","permitted":["str","date"],"value":"datetime"})"}},
  };
  for (const SubmissionCase& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(submission_check_lines(test.body), test.expected);
  }
}

// Every finding of one specification, in pass order, against its golden
// file: the dataset rules, the column rules of each column, its origin
// agreement, the value-level entries, the derived verifications and the
// datetime rule.
TEST(SpecificationSubmission, GoldenFindingsInPassOrder) {
  const std::string folder = std::string(QUELT_FIXTURES) + "/submission_check/";
  std::ifstream yaml(folder + "sdtm_lb.yaml");
  std::ifstream golden(folder + "sdtm_lb.golden");
  ASSERT_TRUE(yaml.is_open());
  ASSERT_TRUE(golden.is_open());
  std::stringstream text;
  text << yaml.rdbuf();
  std::vector<std::string> expected;
  for (std::string line; std::getline(golden, line);) expected.push_back(line);
  EXPECT_EQ(submission_check_lines(text.str(), false), expected);
}

TEST(SpecificationSubmission, LengthTexts) {
  struct LengthCase {
    std::string text;
    std::optional<std::string> canonical;
    bool fails = false;
  };
  const LengthCase cases[] = {
      {"20", "20"},
      {"+5", "5"},
      {"-3", std::nullopt},
      {"0", std::nullopt},
      {"1234567890123456789012345", "1234567890123456789012345"},
      {"0123456789012345678901234", std::nullopt, true},
      {"12a", std::nullopt, true},
  };
  for (const LengthCase& test : cases) {
    SCOPED_TRACE(test.text);
    const auto canonical = canonical_length_text(test.text);
    ASSERT_EQ(canonical.has_value(), !test.fails);
    if (canonical) {
      EXPECT_EQ(*canonical, test.canonical);
    }
  }
}

}  // namespace
}  // namespace quelt
