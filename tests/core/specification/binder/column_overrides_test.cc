/*
 * Checks how a table of override records changes the kind and the readability of source columns.
 * ColumnKindTable pairs names with records by position, and a record lists columns, their kinds,
 * their visibility flags and a default for unlisted columns. The tests reach the table by three
 * routes: by bound source and column position, by declared source name, and by direct lookup of a
 * dataset and column. Each test builds its own tables, so no state passes between them.
 */
#include "core/specification/binder/column_overrides.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt {
namespace {

using binder::ColumnEntry;
using binder::ColumnKindTable;
using binder::DeclaredSource;
using binder::SourceExtension;
using binder::InputEntry;
using binder::DatasetColumnKinds;
using binder::BoundSource;
using binder::SourceBase;

// Sets no name and no columns: an input source gets both from the inputs list through its index.
// The index is not checked here, which lets a test pass one that is out of range.
BoundSource input_source(std::size_t input) {
  BoundSource entry;
  entry.base = SourceBase::Input;
  entry.input_index = input;
  return entry;
}

// For a source that carries its own name and columns. The base kind decides whether its name is
// looked up in the overrides: Named does so, Selected and Record do not.
BoundSource own_source(SourceBase kind, std::string name, std::vector<ColumnEntry> columns) {
  BoundSource entry;
  entry.base = kind;
  entry.name = std::move(name);
  entry.columns = std::move(columns);
  return entry;
}

TEST(SourceColumnKind, OverridesRestateOnlyNamedSources) {
  const std::vector<InputEntry> inputs = {{"DM", {{"AGE", 0}, {"SEX", 0}}}};
  ColumnKindTable overrides;
  overrides.names = {"DM", "OWN", "ANON"};
  // The record for DM lists two columns but one kind. AGE at position 0 becomes kind 2, while SEX
  // at position 1 has no kind and reads as 5, the unknown kind in these cases, not as its declared
  // 0.
  overrides.records = {DatasetColumnKinds{{"AGE", "SEX"}, {2}, {true, true}, true},
                       DatasetColumnKinds{{"X"}, {4}, {true}, true},
                       DatasetColumnKinds{{"X"}, {4}, {true}, true}};
  BoundSource derived = input_source(0);
  // The extension hides the input beneath it when kinds are asked for: position 0 answers 3 from
  // D1, not the 2 that DM's record gives AGE. Position 1 is past its single kind and yields 5
  // without falling back to SEX.
  derived.extension = SourceExtension{{"D1"}, {3}};
  // There is one input, so index 7 must give the unknown kind instead of reading past the list.
  BoundSource past_input = input_source(7);

  struct Case {
    const char* name;
    BoundSource entry;
    std::size_t position;
    binder::KindIndex kind;
  };
  const std::vector<Case> cases = {
      {"an override restates an input column", input_source(0), 0, 2},
      {"a listed column past the record's kinds is unknown", input_source(0), 1, 5},
      {"a derived record answers alone", derived, 0, 3},
      {"a derived position past its kinds is unknown", derived, 1, 5},
      {"an input index past the inputs is unknown", past_input, 0, 5},
      {"a named source's own record", own_source(SourceBase::Named, "OWN", {{"X", 1}}), 0, 4},
      {"an unnamed source never reads the overrides",
       own_source(SourceBase::Selected, "ANON", {{"X", 1}}), 0, 1},
      {"an intermediate source never reads the overrides",
       own_source(SourceBase::Record, "ANON", {{"X", 1}}), 0, 1},
      {"a position past the declared list is unknown",
       own_source(SourceBase::Named, "OWN", {{"X", 1}}), 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(binder::source_column_kind(overrides, c.entry, inputs, c.position), c.kind);
  }
  // Position 1 is SEX, which read as 5 under the overrides above. With an empty table it keeps its
  // declared kind 0.
  EXPECT_EQ(binder::source_column_kind({}, input_source(0), inputs, 1), 0)
      << "empty overrides keep every declared kind";
}

TEST(ResolveDeclaredName, RecordsDecideAndOnlyIntermediatesOverInputsInheritThem) {
  const std::vector<InputEntry> inputs = {{"DM", {{"AGE", 1}}}, {"LB", {{"AVAL", 2}}}};
  // DM closes every unlisted column; LB (a plain input) has no record.
  ColumnKindTable overrides;
  overrides.names = {"DM"};
  // AGE is listed as readable and the closing false is the default for the rest, so DM.SEX is
  // refused even though nothing names it.
  overrides.records = {DatasetColumnKinds{{"AGE"}, {1}, {true}, false}};
  BoundSource over_dm = input_source(0);
  over_dm.extension = SourceExtension{{"AGEGR"}, {0}};
  // Runs parallel to entries: the position of a name here selects its bound source there, so ADM
  // at position 2 leads to over_dm. XX is in neither list and is readable.
  const std::vector<DeclaredSource> sources = {{"DM", 0}, {"LB", 0}, {"ADM", 0}};
  const std::vector<BoundSource> entries = {input_source(0), input_source(1), over_dm};

  struct Case {
    const char* name;
    const char* source;
    const char* column;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"a listed column reads its flag", "DM", "AGE", true},
      {"an unlisted column reads the default", "DM", "SEX", false},
      {"an undeclared source is readable", "XX", "ANY", true},
      {"a plain input without a record reads freely", "LB", "SEX", true},
      {"an intermediate's derived column is its own", "ADM", "AGEGR", true},
      {"an intermediate over DM inherits DM's closed default", "ADM", "SEX", false},
      {"an intermediate over DM reads DM's listed column", "ADM", "AGE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        binder::resolve_declared_name(overrides, sources, entries, inputs, c.source, c.column),
        c.readable);
  }
}

TEST(ResolveDeclaredName, APlainInputNeverReadsAnotherSourcesRecordByPosition) {
  // LB is input 1 and has no record; the record at position 1 belongs to
  // another source and must not decide for LB.
  const std::vector<InputEntry> inputs = {{"DM", {}}, {"LB", {}}};
  ColumnKindTable overrides;
  // Position 1 in this table is VS, whose default is closed. Looking LB up by its input index 1
  // would pick that record and return false; looking it up by name finds none and returns true.
  overrides.names = {"DM", "VS"};
  overrides.records = {DatasetColumnKinds{{}, {}, {}, true}, DatasetColumnKinds{{}, {}, {}, false}};
  const std::vector<DeclaredSource> sources = {{"DM", 0}, {"LB", 0}};
  const std::vector<BoundSource> entries = {input_source(0), input_source(1)};
  EXPECT_TRUE(binder::resolve_declared_name(overrides, sources, entries, inputs, "LB", "AVAL"));
}

// The last argument of override_column_kind is the declared kind, returned when no record covers
// the column: RACE keeps 0, the blank record of EMPTY keeps 3 and the undeclared XX keeps 4.
TEST(OverrideColumnKind, ListedKindsAndDefaults) {
  ColumnKindTable overrides;
  overrides.names = {"DM", "EMPTY"};
  overrides.records = {DatasetColumnKinds{{"AGE", "SEX"}, {2}, {true, false}, true}, DatasetColumnKinds{}};
  EXPECT_EQ(binder::override_column_kind(overrides, "DM", "AGE", 0), 2);
  // SEX is listed but has no kind at its position, so the result is 5 and the declared 0 is not
  // used.
  EXPECT_EQ(binder::override_column_kind(overrides, "DM", "SEX", 0), 5);
  EXPECT_EQ(binder::override_column_kind(overrides, "DM", "RACE", 0), 0);
  EXPECT_EQ(binder::override_column_kind(overrides, "EMPTY", "AGE", 3), 3);
  EXPECT_EQ(binder::override_column_kind(overrides, "XX", "AGE", 4), 4);
  // Visibility is separate from kind: SEX is hidden by its own false flag, although the default
  // for DM is true.
  EXPECT_FALSE(binder::override_column_visible(overrides, "DM", "SEX"));
  EXPECT_TRUE(binder::override_column_visible(overrides, "XX", "SEX"));
  const std::vector<ColumnEntry> columns = {{"AGE", 0}, {"RACE", 1}};
  // Gives one kind per column in the order of the list: AGE is restated from 0 to 2, and RACE,
  // which the record does not list, keeps 1.
  EXPECT_EQ(binder::column_kinds_with_overrides(overrides, "DM", columns),
            (std::vector<binder::KindIndex>{2, 1}));
}

}  // namespace
}  // namespace quelt
