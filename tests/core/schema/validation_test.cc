// Validation of whole documents against small layer sets, each showing one
// rule: unions, constraints, operations, long forms, unknown keys and the
// fields of later language versions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/schema/bundle.h"
#include "core/schema/schema_validator.h"
#include "core/schema/validation.h"
#include "core/schema/versioned_layer.h"
#include "support/validation_fixture.h"

namespace quelt {
namespace {

using testing::describe_findings;
using testing::load_validation_bundle;
using testing::yaml_document;

// The findings of a whole-document validation, one line each; no lines
// when the document is valid.
std::vector<std::string> findings_of(const SchemaBundle& bundle, std::string_view yaml,
                                     bool long_forms = true) {
  // Kept in a local because the findings are described against the same document after validation
  // has returned.
  const Document document = yaml_document(yaml);
  auto outcome = long_forms ? validate_against_layer(bundle, document)
                            : validate_against_layer_without_long_forms(bundle, document);
  if (outcome) return {};
  // The error is a variant, and this alternative alone carries findings about the document.
  // Another one, such as findings about the schema's own defaults, means the case never got as far
  // as its rule.
  const auto* findings = std::get_if<VersionedLayerFindings>(&outcome.error());
  if (findings == nullptr) {
    ADD_FAILURE() << "validation failed with variant " << outcome.error().index();
    // An empty list also stands for a valid document, so the failure recorded above is what keeps
    // a case that expects no findings from passing here.
    return {};
  }
  return describe_findings(findings->findings, bundle, document);
}

// One document and the lines it must produce, in order; an empty list means that the document is
// valid.
struct Case {
  std::string yaml;
  std::vector<std::string> findings;
};

// Runs with long forms reported, so a document that spells out a value with a shorthand needs a
// line for that as well. EXPECT lets the remaining cases run after a mismatch, and the YAML text
// printed with it tells which one failed.
void expect_cases(const SchemaBundle& bundle, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(findings_of(bundle, c.yaml), c.findings) << c.yaml;
  }
}

TEST(Unions, AdoptTheFirstValidAlternativeOrReportTheOneThatFitsTheValue) {
  const auto bundle = load_validation_bundle("unions");
  ASSERT_TRUE(bundle);
  // A refused union contributes the findings of a single alternative. {id: x} yields just the
  // wrong type of id, with no word of the name that target_class would miss; {label: 5} is
  // reported by target_class and therefore does list the missing name.
  expect_cases(
      *bundle,
      {
          {"{value: x, ratio: 3, count: 4}", {}},
          // Neither alternative fits a boolean: the first one tried reports.
          {"{value: true}", {R"(SchemaInvalidFieldType at value: expected="str" actual="bool")"}},
          {"{count: 1.5}", {R"(SchemaInvalidFieldType at count: expected="int" actual="float")"}},
          // Both classes fit a mapping; other_class admits the key `id`.
          {"{target: {id: x}}",
           {R"(SchemaInvalidFieldType at target.id: expected="int" actual="str")"}},
          // target_class admits `label`: its findings come in field order.
          {"{target: {label: 5}}",
           {R"(SchemaMissingRequiredField at target.name: field="name" class="target_class")",
            R"(SchemaInvalidFieldType at target.label: expected="str" actual="int")"}},
          // No alternative fits a list: the first reports.
          {"{target: [1]}",
           {R"(SchemaInvalidFieldType at target: expected="target_class" actual="sequence")"}},
      });
}

TEST(Unions, WalkASubtreeAlreadyValidatedOnlyOnce) {
  const auto bundle = load_validation_bundle("alternation");
  ASSERT_TRUE(bundle);
  // At every level left_class walks the rest of the chain, then refuses the
  // value for its missing `left`, and right_class walks the rest again:
  // without reuse, 2^25 walks.
  const auto chain = [](std::string_view innermost) {
    std::string text(innermost);
    // Wraps from the inside out, so the innermost mapping ends up below 25 `next` keys. With two
    // rounds the result would be {node: {next: {next: {right: 1}}}}.
    for (int i = 0; i < 25; ++i) text = "{next: " + text + "}";
    return "{node: " + text + "}";
  };
  // Valid although left_class refuses the levels: right_class is tried after it and accepts. A
  // missing result cache would show here as a test that does not finish in reasonable time, not as
  // a wrong finding.
  EXPECT_EQ(findings_of(*bundle, chain("{right: 1}")), std::vector<std::string>{});
  // A refused chain reports, for every level, the alternative that admits
  // its key `next` (left_class): the findings below it, then its own.
  const auto findings = findings_of(*bundle, chain("{right: x}"));
  // One finding for the wrong type of the innermost `right`, plus one missing `left` for each of
  // the 25 levels that hold a `next`.
  ASSERT_EQ(findings.size(), 26u);
  std::string path = "node";
  // Ends at the mapping that holds `right`, 25 steps below node.
  for (int i = 0; i < 25; ++i) path += ".next";
  EXPECT_EQ(findings.front(),
            "SchemaInvalidFieldType at " + path + R"(.right: expected="int" actual="str")");
  // Cutting the 5 characters of the last ".next" steps up to the deepest mapping that has a
  // `next`. Findings come out from the inside to the outside, so this level follows the innermost
  // one directly.
  EXPECT_EQ(findings[1], "SchemaMissingRequiredField at " + path.substr(0, path.size() - 5) +
                             R"(.left: field="left" class="left_class")");
  // The outermost level closes the list, since its own finding is added after those of everything
  // below it.
  EXPECT_EQ(findings.back(),
            R"(SchemaMissingRequiredField at node.left: field="left" class="left_class")");
}

TEST(Containers, NameListItemsByTheirNameAndDictionaryKeysByTheirText) {
  const auto bundle = load_validation_bundle("unions");
  ASSERT_TRUE(bundle);
  // The first item is addressed as items.AGE, while the second has no name to go by and falls back
  // to its position, items[1]. In the table, a refused key does not stop the check of its value:
  // 'a b' gets one finding for the key and another for the value x.
  expect_cases(
      *bundle,
      {
          {"{items: [{name: AGE, size: x}, {size: 2}]}",
           {R"(SchemaInvalidFieldType at items.AGE.size: expected="int" actual="str")",
            R"(SchemaMissingRequiredField at items[1].name: field="name" class="item_class")"}},
          // A key of the wrong type collapses to the definition's name; a key
          // that breaks a pattern reports the pattern; the value's path
          // quotes a key with a blank.
          {"{table: {3: 1, 'a b': x}}",
           {R"(SchemaInvalidFieldType at table.key(3): expected="identifier" actual="int")",
            R"(SchemaDescriptorPatternMismatch at table.key(a b): value="a b" )"
            R"(pattern="^[A-Za-z_][A-Za-z0-9_]*$")",
            R"(SchemaInvalidFieldType at table['a b']: expected="int" actual="str")"}},
      });
}

TEST(Constraints, ReportTheCheckThatFailedWithItsEvidence) {
  const auto bundle = load_validation_bundle("constraints");
  ASSERT_TRUE(bundle);
  // A value of the wrong type gets its type finding alone: 5 would break the name pattern too, but
  // only the type is reported, under the definition's name `identifier`. Lengths and sizes report
  // the bound and not the value, so a label of two characters shows minimum=3. The backslash in
  // 'a\b' is one character in YAML single quotes and appears doubled because the finding quotes
  // the path as an escaped literal.
  expect_cases(
      *bundle,
      {
          {"{name: AGE, type: int, label: \"\\u00e4\\u00f6\\u00fc\", pair: [1, 2], path: a/b.csv}",
           {}},
          {"{name: 1x}",
           {R"(SchemaDescriptorPatternMismatch at name: value="1x" )"
            R"(pattern="^[A-Za-z_][A-Za-z0-9_]*$")"}},
          {"{name: 5}", {R"(SchemaInvalidFieldType at name: expected="identifier" actual="int")"}},
          {"{type: text}",
           {R"(SchemaColumnTypeValueNotPermitted at type: value="text" )"
            R"(permitted=["str","int","float"])"}},
          {"{label: ab}", {R"(SchemaDescriptorMinimumLength at label: minimum=3)"}},
          {"{pair: [1]}", {R"(SchemaDescriptorInvalidSize at pair: size=2)"}},
          {R"({path: 'a\b'})", {R"(ResourceBackslash at path: path="a\\b")"}},
          // A dataset written as its bare path is reported where its path
          // field would stand.
          {"{input: {ADSL: 'a//b.csv'}}",
           {R"(ResourceEmptySegment at input.ADSL.path: dataset="ADSL" path="a//b.csv")"}},
          {"{input: {ADSL: {path: 'https://x/y'}}}",
           {R"(ResourceUriScheme at input.ADSL.path: dataset="ADSL" path="https://x/y")"}},
      });
}

TEST(Operations, NeedExactlyOneKnownOperationAndWellPlacedCaseItems) {
  const auto bundle = load_validation_bundle("operations");
  ASSERT_TRUE(bundle);
  // The number of keys is judged before the keys themselves matter: none or two give a count
  // finding, exactly one is looked up by name. A scalar such as 5 is no operation at all and gets
  // a type finding. The hint appears for date_diff, which has a replacement to suggest, and is
  // absent for lag. The order of case items is checked on items that are valid by themselves,
  // hence the single type finding for {otherwise: 1}.
  expect_cases(
      *bundle,
      {
          {"{derive: {date_diff: {left: a}}}",
           {R"(SchemaUnknownOperation at derive.date_diff: registry="expressions" )"
            R"(operation="date_diff" hint="write diff with type: date")"}},
          {"{derive: {lag: 1}}",
           {R"(SchemaUnknownOperation at derive.lag: registry="expressions" operation="lag")"}},
          {"{derive: {source: {variable: A}, diff: {left: a}}}",
           {R"(SchemaInvalidOperationCount at derive: registry="expressions" count=2)"}},
          {"{derive: {}}",
           {R"(SchemaInvalidOperationCount at derive: registry="expressions" count=0)"}},
          {"{derive: 5}",
           {R"(SchemaInvalidFieldType at derive: expected="operation" actual="int")"}},
          {"{derive: {case: [{otherwise: x}]}}",
           {R"(SchemaCaseItems at derive.case: expected="at least one when/then item")"}},
          {"{derive: {case: [{otherwise: x}, {when: a, then: b}]}}",
           {R"(SchemaCaseItems at derive.case[0]: expected="otherwise only as the last item")"}},
          // Items with findings of their own are reported alone.
          {"{derive: {case: [{otherwise: 1}]}}",
           {R"(SchemaInvalidFieldType at derive.case[0].otherwise: expected="str" actual="int")"}},
          {"{derive: {case: [{when: a, then: b}, {otherwise: c}]}}", {}},
          // A bare variable written long; an expression is no long form.
          {"{derive: {source: {variable: AGE}}}",
           {R"(SchemaRedundantLongForm at derive.source: field="variable" shorthand="AGE")"}},
          {"{derive: {source: {variable: AGE + 1}}}", {}},
      });
}

TEST(LongForms, AreReportedOnlyWhenAsked) {
  const auto bundle = load_validation_bundle("forms");
  ASSERT_TRUE(bundle);
  // A form is redundant when the mapping says nothing beyond what the shorthand says. {path:
  // dm.csv} can be written as dm.csv, but with empty_string beside it the mapping carries more
  // than a bare path could, and no finding follows. The same holds for not_missing with a
  // severity.
  expect_cases(
      *bundle,
      {
          {"{derive: {value: AGE}}",
           {R"(SchemaRedundantLongForm at derive: field="value" shorthand="AGE")"}},
          // A compound shorthand is quoted in the JSON-like literal.
          {"{derive: {value: {flag: 'b\"c'}}}",
           {R"(SchemaRedundantLongForm at derive: field="value" shorthand="{\"flag\": \"b\\\"c\"}")"}},
          // An operation written with an empty argument mapping restates its
          // keyword.
          {"{check: {not_missing: {}}}",
           {R"(SchemaRedundantLongForm at check: field="not_missing" shorthand="not_missing")"}},
          {"{check: {not_missing: {severity: warning}}}", {}},
          {"{input: {dm: {path: dm.csv}}}",
           {R"(SchemaRedundantLongForm at input.dm: field="path" shorthand="dm.csv")"}},
          {"{input: {dm: {path: dm.csv, empty_string: keep}}}", {}},
      });
  // The document of the first case again, now validated without long forms: it has no other
  // finding, so it counts as valid.
  EXPECT_EQ(findings_of(*bundle, "{derive: {value: AGE}}", false), std::vector<std::string>{});
}

TEST(UnknownKeys, AreNamedInSpecPathFormAndSetApartByLanguageVersion) {
  const auto loaded = load_validation_bundle("versions");
  ASSERT_TRUE(loaded);
  // Both views come from the same loaded bundle, so a difference between their findings is due to
  // the version alone.
  const SchemaBundle version_0 = schema_bundle_for_version(*loaded, 0);
  const SchemaBundle version_1 = schema_bundle_for_version(*loaded, 1);
  // A key that a later version brings is told apart from a key no version knows: `label` names the
  // version it came with, `extra` does not. Missing required fields come before unknown keys, as
  // {label: x} shows. Keys that are not plain names are put in brackets, so the key 4 below the
  // key 3 reads windows[3][4], and a key of the wrong type does not keep its value from being
  // walked.
  expect_cases(
      version_0,
      {
          {"{domain: DM, label: x, extra: 1}",
           {R"(SchemaUnknownFieldSince at label: field="label" class="root_class" )"
            R"(identifier="label" since="1.1")",
            R"(SchemaUnknownField at extra: field="extra" class="root_class" identifier="extra")"}},
          {"{label: x}",
           {R"(SchemaMissingRequiredField at domain: field="domain" class="root_class")",
            R"(SchemaUnknownFieldSince at label: field="label" class="root_class" )"
            R"(identifier="label" since="1.1")"}},
          {"{domain: DM, windows: {w: {size: 1, unit: d}}}",
           {R"(SchemaUnknownFieldSince at windows.w.unit: field="unit" class="window_class" )"
            R"(identifier="unit" since="1.2")"}},
          {"{domain: DM, windows: {'a b': {bad: 1}, 3: {4: 1}}}",
           {R"(SchemaUnknownField at windows['a b'].bad: field="bad" class="window_class" )"
            R"(identifier="bad")",
            R"(SchemaInvalidFieldType at windows.key(3): expected="str" actual="int")",
            R"(SchemaUnknownField at windows[3][4]: field="4" class="window_class" )"
            R"(identifier="4")"}},
          {"{domain: DM, parents: [a.yaml]}",
           {R"(SchemaUnknownField at parents: field="parents" class="root_class" )"
            R"(identifier="parents" hint="write at most one parent per file; replace parents: )"
            R"([organization.yaml, compound.yaml] with parent: compound.yaml in the entry and )"
            R"(parent: organization.yaml in compound.yaml; organization.yaml has no parent; a )"
            R"(fragment that several files share goes under include and names no parent")"}},
      });
  // The first document from above: `label` is now an admitted field and drops out, while `extra`
  // stays unknown.
  expect_cases(version_1, {
                              {"{domain: DM, label: x, extra: 1}",
                               {R"(SchemaUnknownField at extra: field="extra" class="root_class" )"
                                R"(identifier="extra")"}},
                          });
}

TEST(Validation, ReachesEveryLevelAnAdmittedDocumentHolds) {
  const auto bundle = load_validation_bundle("recursive");
  ASSERT_TRUE(bundle);
  // A level of the tree is one level of depth however many steps (the field,
  // its descriptor, the union, the class) validate it: the deepest finding
  // the YAML limit admits is still reported.
  std::string text = "{size: x}";
  std::string path = "tree";
  // With the outer mapping and the innermost one, 61 rounds make 63 nested mappings, and the
  // scalar x is the 64th level. Text and path grow together, one `child` a round, so the expected
  // path matches the nesting.
  for (int i = 0; i < 61; ++i) {
    text = "{child: " + text + "}";
    path += ".child";
  }
  EXPECT_EQ(findings_of(*bundle, "{tree: " + text + "}"),
            std::vector<std::string>{"SchemaInvalidFieldType at " + path +
                                     R"(.size: expected="int" actual="str")"});
}

TEST(Validation, RefusesADefinitionOrNodeThatDoesNotResolve) {
  const auto bundle = load_validation_bundle("recursive");
  ASSERT_TRUE(bundle);
  const Document document = yaml_document("{tree: {}}");
  // The sizes serve as the first positions past the end of the definitions and of the nodes.
  const auto definitions = static_cast<std::uint32_t>(bundle->definitions().size());
  const std::uint64_t nodes = document.nodes().size();
  const auto refused = [&](std::uint32_t definition, std::uint64_t node) {
    const auto outcome =
        trace_column_dependency(*bundle, definition, document, node, "tree", false, {}, true);
    // The outcome has an error to read only when it failed, so that is tested first. Comparing the
    // error value keeps a refusal for some other reason from counting.
    return !outcome && outcome.error() == unresolved_type_name_failure();
  };
  // Both positions out of range, then one at a time, so each is shown to be checked even when the
  // other resolves.
  EXPECT_TRUE(refused(definitions, nodes));
  EXPECT_TRUE(refused(definitions, 0));
  EXPECT_TRUE(refused(0, nodes));
  // Counterpart to the refusals: position 0 exists among both definitions and nodes, so the call
  // succeeds, here with nothing in its trace.
  const auto valid = trace_column_dependency(*bundle, 0, document, 0, "tree", false, {}, false);
  ASSERT_TRUE(valid.has_value());
  EXPECT_TRUE(valid->trace.empty());
}

TEST(ShippedDefaults, AreCheckedBeforeAnyDocumentAndRemembered) {
  const auto bundle = load_validation_bundle("invalid_defaults");
  ASSERT_TRUE(bundle);
  auto checked = check_shipped_defaults(*bundle);
  ASSERT_TRUE(checked);
  // Must stop the test on a mismatch, because the two results are indexed below.
  ASSERT_EQ(checked->size(), 2u);
  // The findings are about defaults written in the schema, so their nodes belong to the schema's
  // layer document and have to be described against that one.
  const Document& layer = bundle->layer_document(0);
  EXPECT_EQ(describe_findings((*checked)[0].findings, *bundle, layer),
            std::vector<std::string>{R"(SchemaDescriptorValueNotPermitted at )"
                                     R"(root_class.mode.default: value="medium" )"
                                     R"(permitted=["fast","slow"])"});
  // A result refers to its definition by position in the bundle; the lookup turns it back into the
  // name, class and field joined by a dot.
  EXPECT_EQ(bundle->definition((*checked)[0].definition).name, "root_class.mode");
  EXPECT_EQ(
      describe_findings((*checked)[1].findings, *bundle, layer),
      std::vector<std::string>{
          R"(SchemaInvalidFieldType at root_class.count.default: expected="int" actual="str")"});
  // The check has left its result on the bundle, where a later validation can pick it up.
  EXPECT_NE(bundle->recall_default_check(), nullptr);

  // Validation ends with the findings about the defaults, whatever the document holds: a bundle
  // with invalid defaults yields no verdict on a document.
  auto outcome = validate_against_layer(*bundle, yaml_document("{name: x}"));
  ASSERT_FALSE(outcome);
  const auto* defaults = std::get_if<VersionedLayerDefaultFindings>(&outcome.error());
  ASSERT_NE(defaults, nullptr);
  // The refusal carries the complete result of the earlier check, both definitions with their
  // findings.
  EXPECT_EQ(defaults->defaults, *checked);
}

}  // namespace
}  // namespace quelt
