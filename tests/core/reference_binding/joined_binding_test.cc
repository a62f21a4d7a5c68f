/*
 * Exercises bind_joined_reference, which takes a name such as "lab.LBORRES" apart into a lookup
 * and a donor column and pairs the lookup's keys with bindings. The fixtures build one lookup
 * entry, place it in a scope beside its typing, and render the outcome as a line of text that the
 * tables compare. Without a key context the entry's stored key outcome decides which keys apply
 * and the visible list is enforced. With one, each key is resolved afresh through the
 * resolve_dotted callback and both of those are passed over.
 */
#include "core/reference_binding/joined_binding.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/expression/typing_scope.h"
#include "core/internal_error.h"
#include "core/specification/name_catalog.h"

namespace quelt::reference_binding {
namespace {

using Ids = std::vector<std::uint64_t>;
using Lookups = std::map<std::string, LookupEntry, std::less<>>;

// A short text of an outcome, so that cases compare in one line.
std::string describe(const JoinedReferenceOutcome& outcome) {
  if (std::holds_alternative<joined_outcome::NotJoined>(outcome)) return "NotJoined";
  if (const auto* unmatched = std::get_if<joined_outcome::Unmatched>(&outcome)) {
    return "Unmatched " + std::to_string(unmatched->reason);
  }
  if (const auto* joined = std::get_if<joined_outcome::Joined>(&outcome)) {
    const JoinedReference& reference = *joined->reference;
    std::string text = "Joined " + reference.text + " column " + std::to_string(reference.column) +
                       " kind " + std::to_string(joined->kind) + " matches";
    // Each pair prints as donor column:binding and in stored order, so the expected texts also fix
    // the order of the keys.
    for (const auto& [column, binding] : reference.matches) {
      text += " " + std::to_string(column) + ":" + std::to_string(binding);
    }
    text += " bindings";
    for (const std::uint64_t binding : joined->bindings) text += " " + std::to_string(binding);
    if (reference.context_keys) {
      text += " context";
      for (const ContextKey& key : *reference.context_keys) {
        text += " " + std::to_string(key.key) + "=" + std::to_string(key.code);
      }
    }
    return text;
  }
  // The three alternatives above have returned by now, so an outcome that is not a refusal makes
  // std::get throw and fails the test.
  const JoinedRefusal& reason = std::get<joined_outcome::Refused>(outcome).reason;
  return std::visit(
      [](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, joined_refusal::UnknownDonorColumn>) {
          return "UnknownDonorColumn";
        } else if constexpr (std::is_same_v<R, joined_refusal::KeyBound>) {
          return "KeyBound " + std::to_string(r.code) + " " + r.text;
        } else if constexpr (std::is_same_v<R, joined_refusal::NoApplicableKeys>) {
          return "NoApplicableKeys " + r.qualifier + " " + std::to_string(r.hint);
        } else if constexpr (std::is_same_v<R, joined_refusal::DonorKeyReference>) {
          return "DonorKeyReference " + r.identifier;
        } else if constexpr (std::is_same_v<R, joined_refusal::MatchValueReference>) {
          return "MatchValueReference " + r.key;
        } else if constexpr (std::is_same_v<R, joined_refusal::KeyKindMismatch>) {
          return "KeyKindMismatch " + r.key + " " + std::to_string(r.found) + " " +
                 std::to_string(r.declared);
        } else {
          // This branch takes whatever refusal the chain above does not name and reads its
          // binding, so a further refusal type without that member stops compilation here.
          return "NotVisible " + std::to_string(r.binding);
        }
      },
      reason);
}

// Bindings USUBJID (0, str) and VISITNUM (1, int); the dataset "cur" that
// a key context names declares the same two columns, VISITNUM as a date.
TypingScope typing() {
  const std::vector<CatalogName> outputs = {{"USUBJID", 0}, {"VISITNUM", 1}};
  const std::vector<CatalogDataset> datasets = {{"cur", {{"USUBJID", 0}, {"VISITNUM", 3}}}};
  return *index_key_names(outputs, datasets);
}

// The lookup "lab": keys VISITNUM and USUBJID (in that order), a donor
// carrying LBORRES (7), USUBJID (2) and VISITNUM (3, int).
LookupEntry lab(KeyOutcome outcome) {
  LookupEntry entry;
  entry.keys = {{"VISITNUM", true, 1}, {"USUBJID", true, 0}};
  entry.outcome = std::move(outcome);
  entry.join = std::make_shared<const LookupJoin>(LookupJoin{11});
  // A donor column is given as its name with a column number and a kind: LBORRES is column 7 of
  // kind 0, which a joined outcome prints as "column 7 kind 0".
  entry.donor_columns = {{"LBORRES", {7, 0}}, {"USUBJID", {2, 0}}, {"VISITNUM", {3, 1}}};
  entry.hint = 2;
  entry.count = 4;
  return entry;
}

// The scope holds plain pointers to the typing and lookups beside it, so the three must live
// together and stay at one address. That is why scope_of fills the object on the heap and hands
// out a unique_ptr: a moved or copied Bound would keep pointers into the old one.
struct Bound {
  TypingScope typing;
  Lookups lookups;
  JoinedBindingScope scope;
};

std::unique_ptr<Bound> scope_of(LookupEntry entry) {
  auto bound = std::make_unique<Bound>();
  bound->typing = typing();
  bound->lookups.emplace("lab", std::move(entry));
  bound->scope.typing = &bound->typing;
  bound->scope.lookups = &bound->lookups;
  return bound;
}

TEST(BindJoinedReference, StoredKeyOutcomes) {
  // Applicable lists positions in the entry's keys, not bindings. Position 0 is VISITNUM, donor
  // column 3 and binding 1; position 1 is USUBJID, donor column 2 and binding 0. This gives
  // "matches 3:1 2:0".
  const key_outcome::Applicable both{{0, 1}};
  struct Case {
    std::string_view what;
    LookupEntry entry;
    std::string_view text;
    std::optional<Ids> visible;
    std::string outcome;
  };
  // Both entries still claim that both keys apply. The binder has to notice for itself that a
  // listed key lacks its match value or its donor column, and it answers Unmatched instead of a
  // refusal.
  LookupEntry no_match = lab(both);
  no_match.keys[1].match = false;
  LookupEntry missing_key_column = lab(both);
  missing_key_column.donor_columns.erase("USUBJID");
  // The name splits at its first dot, so "lab.LB.X" asks lab for a column "LB.X". KindMismatch{1,
  // 3, 0} reads as key position 1, kind found 3, kind declared 0. An absent visible list hides
  // nothing, while an empty one hides every binding, and the first key in order, VISITNUM with
  // binding 1, is then the one reported.
  Case cases[] = {
      {"matches follow the applicable keys", lab(both), "lab.LBORRES", std::nullopt,
       "Joined lab.LBORRES column 7 kind 0 matches 3:1 2:0 bindings 1 0"},
      {"the column keeps further dots", lab(both), "lab.LB.X", std::nullopt,
       "UnknownDonorColumn"},
      {"no dot", lab(both), "LBORRES", std::nullopt, "NotJoined"},
      {"no lookup of that qualifier, whatever the column", lab(both), "ae.NOPE", std::nullopt,
       "NotJoined"},
      {"the column is sought before the keys", lab(key_outcome::NoApplicableKey{}), "lab.NOPE",
       std::nullopt, "UnknownDonorColumn"},
      {"no applicable key", lab(key_outcome::NoApplicableKey{}), "lab.LBORRES", std::nullopt,
       "NoApplicableKeys lab 2"},
      {"key kinds", lab(key_outcome::KindMismatch{1, 3, 0}), "lab.LBORRES", std::nullopt,
       "KeyKindMismatch USUBJID 3 0"},
      {"donor key", lab(key_outcome::MissingDonorKey{0}), "lab.LBORRES", std::nullopt,
       "DonorKeyReference lab.VISITNUM"},
      {"match value", lab(key_outcome::UnresolvedMatchValue{1}), "lab.LBORRES", std::nullopt,
       "MatchValueReference USUBJID"},
      {"only the listed keys apply", lab(key_outcome::Applicable{{1}}), "lab.LBORRES", Ids{0},
       "Joined lab.LBORRES column 7 kind 0 matches 2:0 bindings 0"},
      {"the first hidden key binding", lab(both), "lab.LBORRES", Ids{}, "NotVisible 1"},
      {"a visible list holding every key binding", lab(both), "lab.VISITNUM", Ids{0, 1},
       "Joined lab.VISITNUM column 3 kind 1 matches 3:1 2:0 bindings 1 0"},
      {"a key without its match value", std::move(no_match), "lab.LBORRES", std::nullopt,
       "Unmatched 4"},
      {"a key the donor does not carry", std::move(missing_key_column), "lab.LBORRES",
       std::nullopt, "Unmatched 4"},
  };
  for (Case& c : cases) {
    // The entry is moved out of the case, which is why the table is not const and each case can
    // run only once.
    const auto bound = scope_of(std::move(c.entry));
    std::optional<std::span<const std::uint64_t>> visible;
    // The span only views the vector inside the case, which outlives the call.
    if (c.visible) visible = *c.visible;
    EXPECT_EQ(describe(bind_joined_reference(bound->scope, c.text, visible)), c.outcome) << c.what;
  }
}

TEST(BindJoinedReference, JoinedCarriesTheLookupsJoinAndCount) {
  const auto bound = scope_of(lab(key_outcome::Applicable{{0}}));
  JoinedReferenceOutcome outcome = bind_joined_reference(bound->scope, "lab.LBORRES", std::nullopt);
  const auto& joined = std::get<joined_outcome::Joined>(outcome);
  EXPECT_EQ(joined.reference->join, bound->lookups.at("lab").join);
  // One owner is the lookup entry and the other the joined reference. The fixtures move the entry
  // into the map, so a count of 2 shows that the join is shared and that nothing else holds on to
  // it.
  EXPECT_EQ(joined.reference->join.use_count(), 2);
  EXPECT_EQ(joined.reference->count, std::optional<std::uint64_t>(4));
  EXPECT_FALSE(joined.reference->context_keys.has_value());
}

// The entry has two keys, so 2 is the first position out of range. In the first outcome it follows
// a valid 0, so a good first position does not excuse a bad later one.
TEST(BindJoinedReference, AStoredKeyPositionOutsideTheKeysIsABrokenInvariant) {
  for (KeyOutcome outcome : {KeyOutcome(key_outcome::Applicable{{0, 2}}),
                             KeyOutcome(key_outcome::MissingDonorKey{2})}) {
    const auto bound = scope_of(lab(std::move(outcome)));
    EXPECT_THROW((void)bind_joined_reference(bound->scope, "lab.LBORRES", std::nullopt),
                 InternalError);
  }
}

// With a key context every key is worked out against the scope: the keys
// are asked for as "cur.<key>", whatever the stored outcome says.
TEST(BindJoinedReference, KeyContext) {
  // Each case edits the entry and the scripted answers before the scope is built. The same defects
  // that give "Unmatched 4" under a stored outcome, a key without a donor column or match value,
  // are named refusals here.
  struct Case {
    std::string_view what;
    std::function<void(LookupEntry&, std::map<std::string, DottedKeyResolution>&)> change;
    std::string outcome;
  };
  const Case cases[] = {
      {"every key applies; visibility is not checked", [](auto&, auto&) {},
       "Joined lab.LBORRES column 7 kind 0 matches 3:1 2:0 bindings context 0=21 1=20"},
      {"no keys", [](LookupEntry& e, auto&) { e.keys.clear(); }, "NoApplicableKeys lab 2"},
      {"a key the donor does not carry",
       [](LookupEntry& e, auto&) { e.donor_columns.erase("USUBJID"); },
       "DonorKeyReference lab.USUBJID"},
      {"a key without its match value", [](LookupEntry& e, auto&) { e.keys[0].match = false; },
       "MatchValueReference VISITNUM"},
      {"a name that does not resolve",
       [](auto&, auto& answers) { answers["cur.USUBJID"] = std::unexpected(std::uint8_t{8}); },
       "Unmatched 8"},
      {"a name read through further bindings",
       [](auto&, auto& answers) { answers["cur.VISITNUM"] = DottedKeyReference{30, {1}}; },
       "KeyBound 30 cur.VISITNUM"},
      {"a name the scope does not declare",
       [](LookupEntry& e, auto& answers) {
         e.keys[1].name = "LBORRES";
         answers["cur.LBORRES"] = DottedKeyReference{22, {}};
       },
       "Unmatched 4"},
      {"kinds that do not fit",
       [](LookupEntry& e, auto&) { e.donor_columns["VISITNUM"].kind = 0; },
       "KeyKindMismatch VISITNUM 3 0"},
      {"a date fits no integer",
       [](LookupEntry& e, auto&) { e.donor_columns["VISITNUM"].kind = 1; },
       "KeyKindMismatch VISITNUM 3 1"},
      {"an unknown declared kind fits",
       [](LookupEntry& e, auto&) { e.donor_columns["VISITNUM"].kind = 5; },
       "Joined lab.LBORRES column 7 kind 0 matches 3:1 2:0 bindings context 0=21 1=20"},
  };
  for (const Case& c : cases) {
    // This stored outcome would by itself lead to NoApplicableKeys, so a Joined result proves that
    // it was not consulted.
    LookupEntry entry = lab(key_outcome::NoApplicableKey{});
    // The dataset "cur" declares VISITNUM with kind 3, so the donor column has to match for the
    // unchanged case to join; the kind 1 that lab() sets would end in "KeyKindMismatch VISITNUM 3
    // 1".
    entry.donor_columns["VISITNUM"].kind = 3;
    // The codes 20 and 21 return in the context keys as key position=code: VISITNUM is position 0,
    // hence "0=21 1=20". The second member lists further bindings, and a non-empty one turns the
    // answer into KeyBound.
    std::map<std::string, DottedKeyResolution> answers = {
        {"cur.USUBJID", DottedKeyReference{20, {}}}, {"cur.VISITNUM", DottedKeyReference{21, {}}}};
    c.change(entry, answers);
    const auto bound = scope_of(std::move(entry));
    bound->scope.key_context = "cur";
    // A name without an answer yields 9, a reason that no case expects, so asking for a key under
    // another spelling would show up as a failure.
    bound->scope.resolve_dotted = [&](std::string_view text) -> DottedKeyResolution {
      const auto found = answers.find(std::string(text));
      return found == answers.end() ? std::unexpected(std::uint8_t{9}) : found->second;
    };
    // The same empty list gives "NotVisible 1" when there is no key context.
    const Ids none;
    EXPECT_EQ(describe(bind_joined_reference(bound->scope, "lab.LBORRES", none)), c.outcome)
        << c.what;
  }
}

}  // namespace
}  // namespace quelt::reference_binding
