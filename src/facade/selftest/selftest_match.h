// How a negative self-test case states the issue it expects: error.yaml,
// compared with the first issue reported. Phase, condition and spec paths
// must be exactly those stated; the rule only when stated; the context only
// for the entries stated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "facade/host/host_value.h"
#include "facade/texts/issue_table.h"

namespace quelt {

class Document;

// Integers that fit a signed 64-bit value become Int, other integer texts
// Wide; mapping entries with a text key only, ordered by key bytes.
HostValue host_value_from_yaml(const Document& document, std::uint64_t node);

// A Float equals an Int or an unsigned decimal Wide of the same value;
// otherwise the kinds must agree and the values be equal.
bool host_values_equal(const HostValue& left, const HostValue& right);

// Maps match as subsets (recursively, through maps only); anything else as
// `host_values_equal`.
bool host_value_contains(const HostValue& expected, const HostValue& actual);

// None when `issue` is the issue error.yaml states; otherwise why not.
std::optional<std::string> match_expected_issue(std::string_view error_yaml,
                                                const Issue* issue);

}  // namespace quelt
