// What a run records of the project functions it activated: one item per
// activation, the host's observation of an item, and the call record of a
// project-function call that failed. Items are told apart by identity (their
// address), never by value, while one run result is read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/value/owned_cell.h"

namespace quelt {

struct ActivationItem {
  std::string function;
  // The kind of its public form: 0 and 1 are observed as such, 2 and 4 are
  // not observed, any other kind is observed as kind 2.
  std::uint8_t kind = 0;
  // Only statuses 3 and 4 admit an item that carries one.
  std::uint8_t status = 0;
  std::vector<std::string> arguments;
  // The host callable the function was bound to.
  std::string callable;
};

inline bool admitted_activation_status(std::uint8_t status) { return status == 3 || status == 4; }

// The status of a function the run's activation bound, its test cases
// passed.
inline constexpr std::uint8_t kActivationBound = 3;

// The host's observation of one activation item.
struct ObservationEntry {
  std::uint8_t kind = 0;  // 0, 1 or 2
  const ActivationItem* item = nullptr;
  std::array<std::uint64_t, 4> words{};
};

// A project-function call that failed for one row.
struct ProjectCallRecord {
  std::string spec_path;
  std::string function;
  // The key values of the row, in key order.
  std::vector<OwnedCell> row_key;
  std::string reason;
};

}  // namespace quelt
