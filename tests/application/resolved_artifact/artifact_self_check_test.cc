// The artifact's self-check: each of its eleven messages from the first
// failing check, and a complete artifact passing.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "application/resolved_artifact/artifact_self_check.h"

namespace quelt {
namespace {

// Each test starts from one entry that passes every check, so a refusal can be traced to the
// single edit made to it. complete_entry builds that entry, and validate_resolved_artifact either
// wraps it in an artifact or returns an error whose message is compared word for word. A table of
// named edits drives the refusals, one fresh entry per row. The last test shows two changes that
// the check lets through.
constexpr char kEntry[] = "/s/spec.yaml";
constexpr char kParent[] = "/s/parent.yaml";

// The members come in by value so that they can be moved on, which lets callers write them as a
// braced list.
JsonValue object_of(std::vector<std::pair<std::string, JsonValue>> members) {
  return JsonValue::object(json_object_from_entries(std::move(members)));
}

// {"quelt": "1.2", "columns": [{"name": "A"}], "domain": "DM"}
ResolvedEntry complete_entry() {
  ResolvedEntry entry;
  entry.entry = kEntry;
  entry.language_version = "1.2";
  JsonArray columns;
  columns.push_back(object_of({{"name", JsonValue::string("A")}}));
  entry.specification = object_of({{"quelt", JsonValue::string("1.2")},
                                   {"columns", JsonValue::array(std::move(columns))},
                                   {"domain", JsonValue::string("DM")}});
  // The keys of each object stand under the object's JSON Pointer, with "" for the root.
  // "/columns" is an array, so it gets no key order, but its element "/columns/0" is an object and
  // needs one.
  entry.mapping_order = {{"", {"quelt", "domain", "columns"}}, {"/columns/0", {"name"}}};
  const ValueOrigin authored{kEntry, SourceKind::Authored, false};
  // Containers need an origin as much as scalars do: the root, three members, one array element
  // and its name make six pointers. Dropping one, or adding one such as "/rows", is refused in the
  // table below.
  entry.origins = {
      {"", ValueOrigin{}},
      {"/quelt", authored},
      {"/domain", ValueOrigin{kParent, SourceKind::Authored, false}},
      {"/columns", authored},
      {"/columns/0", authored},
      {"/columns/0/name", ValueOrigin{"schema_spec.yaml", SourceKind::SchemaDefault, true}}};
  // The entry's own path must be among its layers; a list with kParent alone is refused as
  // incomplete.
  entry.layers = {kParent, kEntry};
  // Two ways of choosing a base. The first path is declared in the parent but relative to the
  // entry, so its base is kEntry. The second is not relative to the entry, so its base is its
  // declaring source, here also kEntry. The cases below edit these by index, so their order
  // matters.
  entry.resources = {
      ResolvedResource{"input.DM.path", ResourceRole::InputData, kEntry, kParent, true, kEntry,
                       "dm.csv", "/s/dm.csv"},
      ResolvedResource{"parent", ResourceRole::ParentSpecification, kEntry, kEntry, false, kEntry,
                       "parent.yaml", "/s/parent.yaml"},
  };
  return entry;
}

TEST(ResolvedArtifactValidation, CompletesACheckedArtifact) {
  auto artifact = validate_resolved_artifact(kEntry, "/s/project.yaml", {complete_entry()});
  ASSERT_TRUE(artifact.has_value()) << artifact.error().message;
  // None of these four values comes from the arguments; they are the same for every artifact.
  EXPECT_EQ(artifact->format, "quelt.resolved-specification");
  EXPECT_EQ(artifact->artifact_version, 1u);
  EXPECT_EQ(artifact->model_kind, "normalized_with_named_dictionary_references");
  EXPECT_EQ(artifact->replay, "inspection_only");
  EXPECT_EQ(artifact->entry, kEntry);
  EXPECT_EQ(artifact->project, "/s/project.yaml");
  ASSERT_EQ(artifact->entries.size(), 1u);
  EXPECT_EQ(artifact->entries.front().resources.size(), 2u);
}

struct Breakage {
  const char* what;
  // The edit gets the whole vector, not one entry, because the first cases empty it or add a
  // second entry.
  std::function<void(std::vector<ResolvedEntry>&)> change;
  const char* message;
};

TEST(ResolvedArtifactValidation, RefusesWithTheFirstFailedChecksMessage) {
  // The return type is spelled out because a plain lambda would return a copy, and the edits would
  // then never reach the vector.
  const auto first = [](std::vector<ResolvedEntry>& entries) -> ResolvedEntry& {
    return entries.front();
  };
  // Some edits break several rules, and the expected message shows which check comes first.
  // Erasing the root origin also leaves a value without origin, yet "incomplete entry" is
  // reported. An array as specification has no "quelt" either, and is again "incomplete entry".
  // "/domain" does exist, but it is a string, so even an empty key order for it counts as a
  // pointer absent from the model.
  const std::vector<Breakage> cases = {
      {"no entry", [](auto& entries) { entries.clear(); },
       "the artifact holds exactly the requested entry"},
      {"two entries", [](auto& entries) { entries.push_back(entries.front()); },
       "the artifact holds exactly the requested entry"},
      {"another entry", [&](auto& entries) { first(entries).entry = kParent; },
       "the artifact holds exactly the requested entry"},
      {"entry missing from its layers", [&](auto& entries) { first(entries).layers = {kParent}; },
       "incomplete entry"},
      {"no language version", [&](auto& entries) { first(entries).language_version.clear(); },
       "incomplete entry"},
      {"no root origin", [&](auto& entries) { first(entries).origins.erase(""); },
       "incomplete entry"},
      {"specification is an array",
       [&](auto& entries) { first(entries).specification = JsonValue::array(); },
       "incomplete entry"},
      {"quelt a number",
       [&](auto& entries) {
         // language_version still says "1.2" here; the model's version has to be text equal to it,
         // and a number is not.
         first(entries).specification.as_object().insert("quelt", JsonValue::integer(1));
       },
       "language version differs from the model"},
      {"quelt absent",
       [&](auto& entries) { first(entries).specification.as_object().erase("quelt"); },
       "language version differs from the model"},
      {"another version", [&](auto& entries) { first(entries).language_version = "1.1"; },
       "language version differs from the model"},
      {"value without origin",
       [&](auto& entries) { first(entries).origins.erase("/columns/0/name"); },
       "missing value origin"},
      {"composed with a source",
       [&](auto& entries) {
         // A composed value has no single declaring source, so naming kEntry is what gets refused.
         first(entries).origins[""] = ValueOrigin{kEntry, SourceKind::Composed, false};
       },
       "composed origin claims one declaring source"},
      {"authored without a source",
       [&](auto& entries) { first(entries).origins["/domain"].declaring_source.reset(); },
       "origin source is absent"},
      {"default with an empty source",
       [&](auto& entries) { first(entries).origins["/columns/0/name"].declaring_source = ""; },
       "origin source is absent"},
      {"object without key order",
       [&](auto& entries) { first(entries).mapping_order.erase("/columns/0"); },
       "missing mapping order"},
      {"key repeated",
       [&](auto& entries) {
         // Still three names for three keys, so comparing counts would not notice that "quelt"
         // stands twice and "domain" is gone.
         first(entries).mapping_order[""] = {"quelt", "quelt", "columns"};
       },
       "mapping order differs from model keys"},
      {"key the object lacks",
       [&](auto& entries) {
         // Three different names this time, but "rows" is not a key of the root and "columns" is
         // left out.
         first(entries).mapping_order[""] = {"quelt", "domain", "rows"};
       },
       "mapping order differs from model keys"},
      {"key missed",
       [&](auto& entries) {
         // Both names are real and different; only the missing "columns" gives it away.
         first(entries).mapping_order[""] = {"quelt", "domain"};
       },
       "mapping order differs from model keys"},
      {"origin of no value",
       [&](auto& entries) { first(entries).origins["/rows"] = ValueOrigin{}; },
       "ledger contains pointers absent from the model"},
      {"key order of no object",
       [&](auto& entries) { first(entries).mapping_order["/domain"] = {}; },
       "ledger contains pointers absent from the model"},
      {"relative to the entry, based on its declaring source",
       [&](auto& entries) { first(entries).resources[0].base_source = kParent; },
       "inconsistent resource provenance"},
      {"owned by another entry",
       [&](auto& entries) { first(entries).resources[1].owning_entry = kParent; },
       "inconsistent resource provenance"},
      {"nothing written", [&](auto& entries) { first(entries).resources[1].written.clear(); },
       "inconsistent resource provenance"},
      {"no location", [&](auto& entries) { first(entries).resources[1].location.clear(); },
       "empty resource location"},
  };
  for (const Breakage& breakage : cases) {
    // A new entry for each case keeps one edit from leaking into the next.
    std::vector<ResolvedEntry> entries = {complete_entry()};
    breakage.change(entries);
    auto artifact = validate_resolved_artifact(kEntry, std::nullopt, std::move(entries));
    // Stops the test before error() is read from an artifact that holds a value; the case's name
    // tells which row did it.
    ASSERT_FALSE(artifact.has_value()) << breakage.what;
    EXPECT_EQ(artifact.error().message, breakage.message) << breakage.what;
  }
}

TEST(ResolvedArtifactValidation, AcceptsAnyKeyOrderAndLeavesTheGeneratedFlagUnchecked) {
  std::vector<ResolvedEntry> entries = {complete_entry()};
  // The same three keys as the model, moved around. The order is the author's to choose, so only
  // the set of keys has to match.
  entries.front().mapping_order[""] = {"columns", "quelt", "domain"};
  // An authored value marked as generated still passes, since the flag is not compared with the
  // source kind.
  entries.front().origins["/quelt"].generated = true;
  EXPECT_TRUE(validate_resolved_artifact(kEntry, std::nullopt, std::move(entries)).has_value());
}

}  // namespace
}  // namespace quelt
