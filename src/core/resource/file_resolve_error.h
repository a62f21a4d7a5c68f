// Why one file could not be located or read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/limit_exceeded.h"
#include "core/resource/resource_port.h"

namespace quelt {

enum class FileResolveErrorKind : std::uint8_t {
  HostFailure = 0,  // carries the port failure
  Missing = 1,
  Unreadable = 2,
  NotRegular = 3,
  Root = 4,
  Base = 5,
  InvalidPath = 6,
  Resolution = 7,  // carries the port failure
  OutsideRoots = 8,
  Link = 9,
  Changed = 10,
  Limit = 11,  // carries the budget
};

struct FileResolveError {
  FileResolveErrorKind kind = FileResolveErrorKind::HostFailure;
  std::optional<ResourceFailure> port;  // HostFailure, Resolution
  std::optional<LimitExceeded> limit;       // Limit

  static FileResolveError of(FileResolveErrorKind kind) { return {kind, std::nullopt, std::nullopt}; }
  static FileResolveError limit_of(LimitExceeded limit) {
    return {FileResolveErrorKind::Limit, std::nullopt, limit};
  }
  friend bool operator==(const FileResolveError&, const FileResolveError&) = default;
};

// The one conversion of a port refusal. A byte-limit refusal becomes
// `HostFailure` here: the bounded reads turn it into `Limit` themselves,
// knowing the budget they read under.
FileResolveError file_resolve_error_of(const ResourceFailure& failure);

// The other way, for a file-side failure answered through the port: a host
// failure gives the port failure it carries, a base or root `Root`, a
// refused entry `Entry` with `Directory`, a link `Entry` with
// `SymbolicLink`, a limit `Limit` with the amount found.
ResourceFailure resource_failure_of(const FileResolveError& failure);

}  // namespace quelt
