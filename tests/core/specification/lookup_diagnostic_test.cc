/*
 * Pins the exact content of the lookup diagnostics: kind, spec paths and context. The main test
 * builds one diagnostic per row and compares the context as compact JSON text, so a changed key,
 * value or key order fails. The remaining tests cover the helpers beneath: adding a reference to a
 * context, building small JSON objects, and mapping reference kinds to and from their numeric
 * codes.
 */
#include "core/specification/lookup_diagnostic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// Rendering to text lets a row state its whole context as one literal. Keys come out in
// alphabetical order, not in the order they were added: "intermediate" lands between "declared"
// and "missing". Expected strings must be written that way.
std::string context_json(const Diagnostic& diagnostic) {
  return to_compact_json(JsonValue::object(diagnostic.context));
}

TEST(LookupDiagnosticTest, BuildersGiveKindPathsAndContext) {
  const std::vector<std::string> paths = {"intermediates.a", "intermediates.b"};
  const std::vector<std::string> declared = {"A", "B"};
  const std::vector<std::string> missing = {"C"};
  const ContextReference intermediate{ContextReferenceKind::Intermediate, "first"};
  const ContextReference variable{ContextReferenceKind::Variable, "AGE"};
  // The name is set on purpose to text that must not show up in a context: an unnamed reference
  // contributes no entry, whatever name it carries.
  const ContextReference unnamed{ContextReferenceKind::Unnamed, "ignored"};
  struct Case {
    const char* name;
    Diagnostic diagnostic;
    // Several builders choose the kind from their arguments, so it is spelled out per row rather
    // than derived from the builder.
    DiagnosticKind kind;
    std::vector<std::string> paths;
    const char* context;
  };
  // The three "pair field" rows show that the match on "key" is exact: "keys" and "Key" both give
  // LookupPairDerivationsRequired, while the field text is echoed unchanged. A variable reference
  // is rendered differently by builder: declared_missing_diagnostic writes "operation":"source"
  // and leaves out AGE, whereas match_pair_diagnostic and lookup_absence_conflict_diagnostic write
  // "variable":"AGE". Empty lists stay in the context as [] instead of being dropped.
  const Case cases[] = {
      {"class context",
       intermediate_class_context("intermediates.a"),
       DiagnosticKind::IntermediateKeyRequired,
       {"intermediates.a"},
       R"({"class":"intermediate_class","field":"key"})"},
      {"pair key required",
       lookup_pair_field_required_diagnostic("p", "key"),
       DiagnosticKind::LookupPairKeyRequired,
       {"p"},
       R"({"class":"intermediate_class","field":"key"})"},
      {"pair field differing in length",
       lookup_pair_field_required_diagnostic("p", "keys"),
       DiagnosticKind::LookupPairDerivationsRequired,
       {"p"},
       R"({"class":"intermediate_class","field":"keys"})"},
      {"pair field differing in case",
       lookup_pair_field_required_diagnostic("p", "Key"),
       DiagnosticKind::LookupPairDerivationsRequired,
       {"p"},
       R"({"class":"intermediate_class","field":"Key"})"},
      {"pair construct", lookup_pair_construct_diagnostic(paths, "first", "filter"),
       DiagnosticKind::LookupPairConstruct, paths,
       R"({"construct":"filter","intermediate":"first"})"},
      {"absence conflict",
       lookup_absence_conflict_diagnostic("x", "y", variable, "DM"),
       DiagnosticKind::LookupAbsenceConflict,
       {"x", "y"},
       R"({"dataset":"DM","variable":"AGE"})"},
      {"side repeated",
       lookup_pair_side_repeated_diagnostic("x", "y", "VISIT"),
       DiagnosticKind::LookupPairSideRepeated,
       {"x", "y"},
       R"({"identifier":"VISIT"})"},
      {"declared missing, variable",
       declared_missing_diagnostic("p", variable, declared, missing),
       DiagnosticKind::LookupSelectionUnpaired,
       {"p"},
       R"({"declared":["A","B"],"missing":["C"],"operation":"source"})"},
      {"declared missing, intermediate",
       declared_missing_diagnostic("p", intermediate, declared, missing),
       DiagnosticKind::LookupSelectionUnpaired,
       {"p"},
       R"({"declared":["A","B"],"intermediate":"first","missing":["C"]})"},
      {"declared missing, empty lists",
       declared_missing_diagnostic("p", unnamed, {}, {}),
       DiagnosticKind::LookupSelectionUnpaired,
       {"p"},
       R"({"declared":[],"missing":[]})"},
      {"nearest selection", lookup_nearest_selection_diagnostic(paths, intermediate, "keep"),
       DiagnosticKind::LookupNearestSelection, paths,
       R"({"construct":"keep","intermediate":"first"})"},
      {"match pair, unnamed",
       match_pair_diagnostic("p", unnamed, "AE"),
       DiagnosticKind::LookupEmptyKey,
       {"p"},
       R"({"dataset":"AE","expected":"at least one match pair"})"},
      {"match pair, variable",
       match_pair_diagnostic("p", variable, "AE"),
       DiagnosticKind::LookupEmptyKey,
       {"p"},
       R"({"dataset":"AE","expected":"at least one match pair","variable":"AGE"})"},
      {"pair side",
       lookup_pair_side_diagnostic("p", "first", declared),
       DiagnosticKind::LookupPairSide,
       {"p"},
       R"({"fields":["A","B"],"intermediate":"first"})"},
      {"pair side, no fields",
       lookup_pair_side_diagnostic("p", "first", {}),
       DiagnosticKind::LookupPairSide,
       {"p"},
       R"({"fields":[],"intermediate":"first"})"},
  };
  for (const Case& c : cases) {
    // The trace adds the row's name to a failure of any of the five checks below, which would
    // otherwise not tell which builder was at fault.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.diagnostic.code, c.kind);
    EXPECT_EQ(c.diagnostic.spec_paths, c.paths);
    EXPECT_EQ(context_json(c.diagnostic), c.context);
    // These builders know spec paths but no place in the source text and no operand, so both
    // optionals must stay unset.
    EXPECT_FALSE(c.diagnostic.source_span.has_value());
    EXPECT_FALSE(c.diagnostic.operand_route.has_value());
  }
}

TEST(LookupDiagnosticTest, ReferenceEntryReplacesAnExistingValue) {
  // The key is already taken, so a plain insert that keeps existing entries would leave "old" in
  // place; the reference has to overwrite it.
  JsonObject context = json_object_from_one_entry({"intermediate", JsonValue::string("old")});
  reference_context_entry({ContextReferenceKind::Intermediate, "new"}, context);
  EXPECT_EQ(to_compact_json(JsonValue::object(context)), R"({"intermediate":"new"})");
  // An unnamed reference must neither add a key nor clear the context, hence the size stays 1.
  reference_context_entry({ContextReferenceKind::Unnamed, "x"}, context);
  EXPECT_EQ(context.size(), 1u);
}

TEST(LookupDiagnosticTest, TwoEntriesWithOneKeyKeepTheLaterValue) {
  // Same key twice: the second entry overwrites the first, leaving one member with "b", not two
  // members and not "a".
  const JsonObject object =
      json_object_from_two_entries({"k", JsonValue::string("a")}, {"k", JsonValue::string("b")});
  EXPECT_EQ(to_compact_json(JsonValue::object(object)), R"({"k":"b"})");
}

TEST(LookupDiagnosticTest, ReferenceKindCodes) {
  EXPECT_EQ(context_reference_kind_from_code(0), ContextReferenceKind::Intermediate);
  EXPECT_EQ(context_reference_kind_from_code(1), ContextReferenceKind::Variable);
  EXPECT_EQ(context_reference_kind_from_code(2), ContextReferenceKind::Unnamed);
  // Codes outside the known range fall back to Unnamed instead of failing, so 255 reads the same
  // as 2.
  EXPECT_EQ(context_reference_kind_from_code(255), ContextReferenceKind::Unnamed);
  EXPECT_EQ(context_reference_kind_code(ContextReferenceKind::Variable), 1);
}

}  // namespace
}  // namespace quelt
