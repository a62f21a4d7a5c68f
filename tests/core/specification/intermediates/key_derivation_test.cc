/*
 * Exercises the check that lets a derived key read only keys declared before it, by handing it
 * hand-built derivation trees and one fixed list of earlier keys. Accepted reads are rewritten as
 * key reads that carry an index into that list; a read that matches no key refuses the whole tree,
 * unless another binder's node exempts it. Small builders make the case, call and expression
 * nodes, and results are compared by index or by debug text.
 */
#include "core/specification/intermediates/key_derivation.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/expression/binder.h"
#include "core/expression/bound_expression.h"
#include "core/specification/binder/builtin_call_binding.h"
#include "core/specification/binder/expression_completion.h"

namespace quelt {
namespace {

using binder::BoundDerivation;
using binder::BoundRead;
using binder::ReadKind;
namespace bound_records = binder::bound;

// The index in each trailing comment is the number expected in a KeyRead, so inserting or
// reordering entries changes the expectations throughout these tests.
const std::vector<KeyEntry>& earlier_keys() {
  static const std::vector<KeyEntry> keys = {
      key_entry::Qualified{"DM.USUBJID", 5},  // 0
      key_entry::Named{"AE.AESEQ", 2, 7},     // 1
      key_entry::Plain{"VISIT", 9},           // 2
      key_entry::ById{11},                    // 3
      key_entry::Named{"STUDYID", 4, 7},      // 4: no "." never matches a source column
      key_entry::Named{"AE.AESEQ", 3, 7},     // 5
  };
  return keys;
}

// Takes the results by value and moves each into its own arm; the arms carry no condition, since
// only the results matter to these tests.
BoundDerivation case_of(std::vector<BoundDerivation> results) {
  bound_records::Case node;
  for (BoundDerivation& result : results) {
    node.arms.push_back(
        bound_records::CaseArm{nullptr, std::make_unique<BoundDerivation>(std::move(result)), "", 0});
  }
  return BoundDerivation(std::move(node));
}

// Adds exactly one level of nesting, which the depth test relies on.
BoundDerivation call_of(BoundDerivation operand) {
  auto call = std::make_unique<binder::AssembledCall>();
  call->operands.push_back(binder::BoundArgument{std::move(operand), "", 0});
  return BoundDerivation(bound_records::Call(std::move(call)));
}

// Returns the index of the earlier key that the root was rewritten to, or nothing when the
// derivation is refused.
std::optional<std::uint64_t> key_of_root(BoundDerivation derivation) {
  auto keyed = check_key_derivation(std::move(derivation), earlier_keys(), {}, ValueKinds());
  if (!keyed) {
    EXPECT_EQ(keyed.error(), KeyDerivationRefusal::Refused);
    return std::nullopt;
  }
  const auto* key = std::get_if<bound_records::KeyRead>(&keyed->derivation);
  if (key == nullptr) {
    // The explicit failure is needed because the empty result alone would satisfy the cases that
    // expect a refusal.
    ADD_FAILURE() << "not a key read: " << binder::debug_text(keyed->derivation);
    return std::nullopt;
  }
  return key->key;
}

TEST(KeyDerivation, ReadsBecomeReadsOfTheEarlierKeyTheyName) {
  struct Case {
    const char* what;
    BoundDerivation derivation;
    std::optional<std::uint64_t> key;
  };
  bound_records::NamedValue filtered{3, std::nullopt, std::nullopt, {"first"}};
  // The kind of read decides which keys can match, not the id alone. Id 9 belongs to the plain key
  // VISIT, so a declared column finds it at index 2 but a named value does not; id 5 belongs to a
  // qualified key, where it is the other way round. A source column must match both numbers: 2 and
  // 7 give key 1, 3 and 7 give key 5, and 9 and 7 give none.
  Case cases[] = {
      {"declared column of a plain key", bound_records::DeclaredColumn{9}, 2},
      {"declared column of a qualified key's id", bound_records::DeclaredColumn{5}, std::nullopt},
      {"source column", bound_records::SourceColumn{2, 7, true}, 1},
      {"source column of a later source's key", bound_records::SourceColumn{3, 7, true}, 5},
      {"column of a source with no key", bound_records::SourceColumn{9, 7, true}, std::nullopt},
      {"source column of a key named without a dot", bound_records::SourceColumn{4, 7, true},
       std::nullopt},
      {"named value of a qualified key", bound_records::NamedValue{5, {}, {}, {}}, 0},
      {"named value of an id-only key", bound_records::NamedValue{11, {}, {}, {}}, 3},
      {"named value of a plain key's id", bound_records::NamedValue{9, {}, {}, {}}, std::nullopt},
      {"named value with options", std::move(filtered), std::nullopt},
  };
  for (Case& c : cases) EXPECT_EQ(key_of_root(std::move(c.derivation)), c.key) << c.what;
}

TEST(KeyDerivation, FormsAndDepth) {
  const auto accepted = [](BoundDerivation derivation) {
    return check_key_derivation(std::move(derivation), earlier_keys(), {}, ValueKinds())
        .has_value();
  };
  // These build a fresh node on each call because the check consumes the derivation it is given.
  const auto key_read = [] { return BoundDerivation(bound_records::DeclaredColumn{9}); };
  const auto other_read = [] { return BoundDerivation(bound_records::DeclaredColumn{99}); };
  const auto literal = [] { return BoundDerivation(bound_records::Literal{}); };

  std::vector<BoundDerivation> read_and_literal;
  read_and_literal.push_back(key_read());
  read_and_literal.push_back(literal());
  EXPECT_TRUE(accepted(case_of(std::move(read_and_literal))));
  EXPECT_TRUE(accepted(call_of(key_read())));
  EXPECT_FALSE(accepted(call_of(other_read())));
  EXPECT_FALSE(accepted(call_of(BoundDerivation(bound_records::NameText{"X", std::nullopt}))));
  // An empty derivation is refused, and so is a tree that already holds a key read: the check
  // expects reads that have not been rewritten yet.
  EXPECT_FALSE(accepted(BoundDerivation()));
  EXPECT_FALSE(accepted(BoundDerivation(bound_records::KeyRead{0})));

  auto candidates = std::make_unique<bound_records::CandidateList>();
  candidates->candidates.push_back(bound_records::Candidate{"a", key_read()});
  candidates->candidates.push_back(bound_records::Candidate{"b", bound_records::NameText{"VISIT", std::nullopt}});
  // The first candidate alone would be accepted as a read of VISIT, so it is the list form or its
  // name text that causes the refusal.
  EXPECT_FALSE(accepted(BoundDerivation(bound_records::Candidates{std::move(candidates)})));

  // Depth 128 (the root at 0) is accepted; 129 is refused.
  const auto chain = [&](int depth) {
    // The read is the leaf and each pass wraps one more call around it, so chain(128) has 128
    // calls above a read at depth 128.
    BoundDerivation node = key_read();
    for (int i = 0; i < depth; ++i) node = call_of(std::move(node));
    return node;
  };
  EXPECT_TRUE(accepted(chain(128)));
  EXPECT_FALSE(accepted(chain(129)));

  // The reads below a case and a call all become key reads.
  std::vector<BoundDerivation> results;
  results.push_back(call_of(BoundDerivation(bound_records::SourceColumn{2, 7, true})));
  results.push_back(key_read());
  auto keyed = check_key_derivation(case_of(std::move(results)), earlier_keys(), {}, ValueKinds());
  ASSERT_TRUE(keyed.has_value());
  // Source column 2, 7 is key 1 and declared column 9 is key 2, each rewritten in place with the
  // shape of the tree unchanged.
  EXPECT_EQ(binder::debug_text(keyed->derivation), "Case[Call(greatest: KeyRead(1)), KeyRead(2)]");
}

// Column 99 matches no earlier key and is refused on its own, but the aggregate beside it exempts
// the whole derivation. The tree then comes back without rewriting, and the names and kinds passed
// in are handed through.
TEST(KeyDerivation, ReadsOtherBindersResolvedExemptTheDerivation) {
  std::vector<BoundDerivation> results;
  results.push_back(BoundDerivation(bound_records::DeclaredColumn{99}));
  results.push_back(BoundDerivation(bound_records::Aggregate{}));
  auto keyed = check_key_derivation(case_of(std::move(results)), earlier_keys(), {"K"},
                                    ValueKinds::from_bits(ValueKinds::kInt));
  ASSERT_TRUE(keyed.has_value());
  EXPECT_TRUE(keyed->exempt);
  EXPECT_EQ(binder::debug_text(keyed->derivation), "Case[DeclaredColumn(99), Aggregate]");
  EXPECT_EQ(keyed->names, std::vector<std::string>{"K"});
  EXPECT_EQ(keyed->kinds.bits(), ValueKinds::kInt);
  // A forbidden node still refuses.
  std::vector<BoundDerivation> forbidden;
  // The aggregate comes first, so the refusal shows that an exemption found earlier does not stop
  // the rest of the tree from being checked.
  forbidden.push_back(BoundDerivation(bound_records::Aggregate{}));
  forbidden.push_back(BoundDerivation());
  EXPECT_FALSE(
      check_key_derivation(case_of(std::move(forbidden)), earlier_keys(), {}, ValueKinds())
          .has_value());
}

// Compiles the text and attaches the given reads to the names it uses, so the reads must cover
// exactly the names in the text.
BoundDerivation expression_node(std::string_view text, std::vector<BoundRead> reads) {
  auto compiled = bind_expression(text, BindingMode::Value, "intermediates.X.keys.K");
  EXPECT_TRUE(compiled.has_value());
  auto attached = binder::attach_bound_references(std::move(*compiled), std::move(reads));
  EXPECT_TRUE(attached.has_value());
  return BoundDerivation(
      bound_records::Expression(std::make_unique<BoundExpression>(std::move(attached->expression)),
                        std::move(attached->operands), {}));
}

TEST(KeyDerivation, ExpressionKeysReadOnlyEarlierKeys) {
  const BoundRead b{ReadKind::NamedValue, 11, 0, "B"};
  const BoundRead a{ReadKind::SourceColumn, 2, 7, "AE.AESEQ"};
  auto keyed = check_key_derivation(expression_node("B + AE.AESEQ * 2", {b, a}), earlier_keys(),
                                    {}, ValueKinds());
  ASSERT_TRUE(keyed.has_value());
  // The reads keep their kind, name and id and gain the key index: AE.AESEQ is key 1 and B, with
  // id 11, is key 3. They were passed with B first, so the order listed here is not the order
  // given.
  EXPECT_EQ(binder::debug_text(keyed->derivation),
            "Expression(SourceColumn AE.AESEQ=2 key 1, NamedValue B=11 key 3)");

  // A source column is matched by its column's name as well as its id.
  const BoundRead renamed{ReadKind::SourceColumn, 2, 7, "AE.AETERM"};
  EXPECT_FALSE(check_key_derivation(expression_node("AE.AETERM", {renamed}), earlier_keys(), {},
                                    ValueKinds())
                   .has_value());
  // B alone would match key 3; a single read outside the earlier keys is enough to refuse the
  // expression.
  const BoundRead not_a_key{ReadKind::DeclaredColumn, 99, 0, "C"};
  EXPECT_FALSE(check_key_derivation(expression_node("B + C", {b, not_a_key}), earlier_keys(), {},
                                    ValueKinds())
                   .has_value());
  // Reads that no longer match the names the expression reads.
  auto compiled = bind_expression("B + D", BindingMode::Value, "intermediates.X.keys.K");
  ASSERT_TRUE(compiled.has_value());
  // Built directly, without attach_bound_references, to pair an expression reading B and D with a
  // read for B alone.
  BoundDerivation stale(
      bound_records::Expression(std::make_unique<BoundExpression>(std::move(*compiled)), {b}, {}));
  EXPECT_FALSE(
      check_key_derivation(std::move(stale), earlier_keys(), {}, ValueKinds()).has_value());
}

}  // namespace
}  // namespace quelt
