/*
 * Runs resolve_reference_name over a table of names against one small scope. A name is first
 * checked together with its arguments, then sought among the bindings, and only after that among
 * the datasets at the listed positions. Each case states the expected outcome in full, so the
 * kinds, ids and positions it carries are compared too.
 */
#include "core/reference_binding/reference_resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/expression/typing_scope.h"
#include "core/internal_error.h"
#include "core/specification/name_catalog.h"

namespace quelt::reference_binding {
namespace {

namespace rr = reference_resolution;
using Ids = std::vector<std::uint64_t>;

// Bindings ZSEQ (0, int), AGE (1, int) and SITE (2, no kind); datasets dm at
// position 0 and lb at 1, both declaring VISIT, lb also LBTEST.
TypingScope scope() {
  // The second number is a kind. SITE's 9 comes back from the resolver as 5, the index that also
  // stands for any kind when it is the expected one.
  const std::vector<CatalogName> outputs = {{"ZSEQ", 1}, {"AGE", 1}, {"SITE", 9}};
  const std::vector<CatalogDataset> datasets = {
      {"dm", {{"VISIT", 0}, {"ARM", 0}}},
      {"lb", {{"LBTEST", 0}, {"VISIT", 0}}},
  };
  return *index_key_names(outputs, datasets);
}

TEST(ResolveReferenceName, Outcomes) {
  const TypingScope typing = scope();
  struct Case {
    std::string_view what;
    std::string_view name;
    ColumnTypeIndex expected;
    std::optional<Ids> visible;
    Ids positions;
    ReferenceResolution outcome;
  };
  // The first case also has a bad visible id and a bad position, yet the dot decides. Three
  // bindings make 3 the first invalid id, and two datasets make 2 the first invalid position; both
  // are refused although AGE is a binding. Bound carries the kind, not the id: ZSEQ has id 0 and
  // gives Bound{1}. KindMismatch holds the expected kind, then the found one.
  const Case cases[] = {
      {"a dotted name is refused before any lookup", "dm.VISIT", 1, Ids{99}, {7},
       rr::Refused{ReferenceRefusal::QualifiedName}},
      {"a visible id equal to the binding count", "AGE", 5, Ids{0, 3}, {},
       rr::Refused{ReferenceRefusal::InvalidVisibleBinding}},
      {"a position outside the scope", "AGE", 5, std::nullopt, {0, 2},
       rr::Refused{ReferenceRefusal::InvalidScopePosition}},
      {"a binding with no visible list", "AGE", 1, std::nullopt, {}, rr::Bound{1}},
      {"any kind expected", "AGE", 5, Ids{1}, {}, rr::Bound{1}},
      {"a binding of no kind fits every kind", "SITE", 3, std::nullopt, {}, rr::Bound{5}},
      {"kinds differ", "AGE", 0, std::nullopt, {}, rr::KindMismatch{0, 1}},
      {"hidden even when its kind would match", "AGE", 1, Ids{0, 2}, {}, rr::NotVisible{1}},
      {"a binding wins over the positions", "ZSEQ", 5, std::nullopt, {0}, rr::Bound{1}},
      {"position order, not list order", "VISIT", 5, std::nullopt, {1, 0}, rr::DeclaredAt{0}},
      {"only listed positions are searched", "VISIT", 5, std::nullopt, {1}, rr::DeclaredAt{1}},
      {"declared at no listed position", "ARM", 5, std::nullopt, {1}, rr::Unbound{}},
      {"no positions to search", "VISIT", 5, std::nullopt, {}, rr::Unbound{}},
      {"names compare exactly", "age", 5, std::nullopt, {0, 1}, rr::Unbound{}},
  };
  for (const Case& c : cases) {
    std::optional<std::span<const std::uint64_t>> visible;
    // An absent list stays nullopt, which differs from an empty list of visible ids.
    if (c.visible) visible = *c.visible;
    EXPECT_EQ(resolve_reference_name(typing, c.name, c.expected, visible, c.positions), c.outcome)
        << c.what;
  }
}

}  // namespace
}  // namespace quelt::reference_binding
