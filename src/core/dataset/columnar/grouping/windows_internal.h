// The window order of a partition's members, which windows.cc asks of
// window_order.cc when it computes a partition.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/dataset/columnar/grouping/window_types.h"

namespace quelt {

struct ColumnEvaluationContext;

// The positions in window order, the lower position first on a tie.
void sort_window_positions(const WindowState& state, const ColumnEvaluationContext& context,
                           std::vector<std::uint64_t>& positions);

// Whether every order term reads a frame column of a fixed-width kind.
bool order_terms_have_words(const WindowState& state, const ColumnEvaluationContext& context);

// The members in window order, written to `in_order`, sorted by words and
// ranks kept in `order`.
void sort_members_by_words(const WindowState& state, const ColumnEvaluationContext& context,
                           std::span<const std::uint64_t> members,
                           std::span<std::uint64_t> in_order, WindowOrderWords& order);

}  // namespace quelt
