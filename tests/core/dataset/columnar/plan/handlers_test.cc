/*
 * Tests how uses of handlers are counted, reported, merged and restored. A handler known to the
 * plan is counted by its position in the plan's list, and a name outside that list gets an extra
 * entry of its own, told apart by name and kind. The registry is passed together with the handler
 * list it was created from, since its counts follow that order. An unavailable handler refuses the
 * use, and counts stop at the largest 64-bit value instead of wrapping.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/handlers.h"

#include <gtest/gtest.h>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// The position here is the index into use_counts and unavailable, and the number beside each name
// is the handler's kind.
std::vector<HandlerEntry> registry_plan_handlers() {
  return {{std::make_shared<const std::string>("columns.A.absent"), 0},
          {std::make_shared<const std::string>("columns.B.missing"), 1}};
}

TEST(HandlerRegistry, CountsPlanAndExtraHandlers) {
  const auto handlers = registry_plan_handlers();
  HandlerRegistry registry = new_handler_registry(handlers);
  // An empty result means the use was counted. This name and kind are in the plan, so the use goes
  // to use_counts[1] and no extra entry appears.
  EXPECT_FALSE(intern_handler_name(registry, handlers, "columns.B.missing", 1));
  EXPECT_FALSE(intern_handler_name(registry, handlers, "x.missing", 1));
  EXPECT_FALSE(intern_handler_name(registry, handlers, "x.missing", 1));
  // The same name with another kind is a separate entry, so the report shows two uses of kind 1
  // and one use of kind 2.
  EXPECT_FALSE(intern_handler_name(registry, handlers, "x.missing", 2));
  ASSERT_TRUE(count_handler_use(registry, handlers, 0).has_value());
  // Extra handlers cannot be counted by position: index 2 is past the two plan handlers and
  // throws, although extra entries exist by now.
  EXPECT_THROW((void)count_handler_use(registry, handlers, 2), InternalError);
  EXPECT_EQ(handler_use_report(handlers, clone_handler_registry(registry)),
            (std::vector<HandlerUse>{{"columns.A.absent", 1, 0},
                                     {"columns.B.missing", 1, 1},
                                     {"x.missing", 2, 1},
                                     {"x.missing", 1, 2}}));

  registry.unavailable[1] = 1;
  EXPECT_EQ(count_handler_use(registry, handlers, 1).error(),
            ExecutionError(execution_failure::HandlerUnavailable{"columns.B.missing", 1}));
  // The route by name refuses as well, and neither refusal adds to the one use counted earlier.
  EXPECT_EQ(intern_handler_name(registry, handlers, "columns.B.missing", 1),
            (UnavailableHandler{"columns.B.missing", 1}));
  EXPECT_EQ(registry.use_counts[1], 1u);
}

// Counting several uses in one call is counting them one by one: the plan's
// and extra handlers alike, saturating, and an unavailable handler refuses
// with its count unchanged.
TEST(HandlerRegistry, SeveralUsesInOneCallCountAsManyCalls) {
  const auto handlers = registry_plan_handlers();
  HandlerRegistry one_by_one = new_handler_registry(handlers);
  HandlerRegistry at_once = new_handler_registry(handlers);
  for (int use = 0; use < 3; ++use) {
    ASSERT_TRUE(count_handler_use(one_by_one, handlers, 0).has_value());
    ASSERT_FALSE(intern_handler_name(one_by_one, handlers, "columns.B.missing", 1));
    ASSERT_FALSE(intern_handler_name(one_by_one, handlers, "x.absent", 0));
  }
  ASSERT_TRUE(count_handler_use(at_once, handlers, 0, 3).has_value());
  ASSERT_FALSE(intern_handler_name(at_once, handlers, "columns.B.missing", 1, 3));
  ASSERT_FALSE(intern_handler_name(at_once, handlers, "x.absent", 0, 3));
  EXPECT_EQ(handler_use_report(handlers, clone_handler_registry(at_once)),
            handler_use_report(handlers, clone_handler_registry(one_by_one)));
  EXPECT_EQ(at_once.use_counts, (std::vector<std::uint64_t>{3, 3}));

  // One below the maximum plus 5 would wrap to 3, so the count must stop at UINT64_MAX.
  at_once.use_counts[0] = UINT64_MAX - 1;
  ASSERT_TRUE(count_handler_use(at_once, handlers, 0, 5).has_value());
  EXPECT_EQ(at_once.use_counts[0], UINT64_MAX);

  at_once.unavailable[1] = 1;
  EXPECT_EQ(count_handler_use(at_once, handlers, 1, 4).error(),
            ExecutionError(execution_failure::HandlerUnavailable{"columns.B.missing", 1}));
  EXPECT_EQ(at_once.use_counts[1], 3u);
}

TEST(HandlerRegistry, MergeSaturatesWithoutTurningUnavailable) {
  // The source has one count more than the target, and the 9 is dropped because the target keeps
  // its length. The extra "e" adds up to 1 + 2 = 3, and "f", which the target lacks, is appended.
  HandlerUseCounts target{{UINT64_MAX - 1, 2}, {0, 0}, {{"e", 1, 1, false}}};
  const HandlerUseCounts source{{5, 3, 9}, {0, 0, 0}, {{"e", 2, 1, false}, {"f", 4, 0, false}}};
  merge_handler_use(target, source);
  EXPECT_EQ(target.use_counts, (std::vector<std::uint64_t>{UINT64_MAX, 5}));
  EXPECT_EQ(target.unavailable, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(target.extra, (std::vector<ExtraHandler>{{"e", 3, 1, false}, {"f", 4, 0, false}}));

  // A saturated count still counts as available.
  const auto handlers = registry_plan_handlers();
  HandlerRegistry registry = new_handler_registry(handlers);
  registry.use_counts[0] = UINT64_MAX;
  EXPECT_TRUE(count_handler_use(registry, handlers, 0).has_value());
  EXPECT_EQ(registry.use_counts[0], UINT64_MAX);

  // A snapshot taken before "g" is added. Assigning it back removes that extra entry too, which is
  // why the two compare equal again.
  const HandlerUseCounts before = clone_handler_registry(registry);
  EXPECT_FALSE(intern_handler_name(registry, handlers, "g", 3));
  EXPECT_FALSE(handler_registries_equal(before, clone_handler_registry(registry)));
  assign_handler_registry(registry, before);
  EXPECT_TRUE(handler_registries_equal(before, clone_handler_registry(registry)));
}

TEST(HandlerRegistry, KeyPartLabels) {
  // A computed part puts the target column in brackets, so its label differs from that of a plain
  // reference to the same column. A named part uses its own name and ignores the column.
  EXPECT_EQ(key_part_label(KeyBindingForm::Computed, "", "AVAL"), "key[AVAL]");
  EXPECT_EQ(key_part_label(KeyBindingForm::ColumnReference, "", "AVAL"), "AVAL");
  EXPECT_EQ(key_part_label(KeyBindingForm::Named, "SUBJ", "AVAL"), "SUBJ");
}

}  // namespace
}  // namespace quelt
