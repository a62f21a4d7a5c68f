// The bytes of the self-test's fixture files, compiled into the engine from
// facade/selftest_cases: each under "<case>/files/<name>" (what a case
// provides) or "<case>/expected/<name>" (what it must produce).
#pragma once

#include <span>
#include <string_view>

namespace quelt {

struct SelftestFixtureBytes {
  std::string_view path;
  std::span<const unsigned char> bytes;
};

// Ascending by path bytes.
std::span<const SelftestFixtureBytes> selftest_fixture_registry() noexcept;

}  // namespace quelt
