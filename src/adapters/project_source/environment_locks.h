// The package lock files a project names for its host environments.
//
// Two formats are known: the JSON lock of an R environment ("renv"), which
// records the R version and the R packages, and the TOML lock of a Python
// environment ("uv"). Lock files are UTF-8: package descriptions and author
// names may hold any character, unlike the ASCII documents the engine reads
// as YAML. Neither reader opens files; both take bytes already read.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "adapters/yaml_decode/yaml_decode_failure.h"
#include "core/limit_exceeded.h"

namespace quelt {

enum class LockKind : std::uint8_t { Uv = 0, Renv = 1 };

// "uv" or "renv".
std::string_view lock_kind_name(LockKind kind);

struct RPackageLock {
  std::string r_version;                        // the value of R.Version
  std::map<std::string, std::string> packages;  // package name -> version
  friend bool operator==(const RPackageLock&, const RPackageLock&) = default;
};

struct LockJsonFailure {
  std::string message;  // the JSON reader's failure
  friend bool operator==(const LockJsonFailure&, const LockJsonFailure&) = default;
};

// The fixed word naming what was missing or ill-formed: "R", "R.Version",
// "Packages", "package name", "package record", "Package",
// "Package identity", "Version" (JSON lock); "lock UTF-8", "uv TOML",
// "uv version", "uv package array", "uv package record",
// "uv package identity" (TOML lock).
struct LockFieldFailure {
  std::string_view word;
  friend bool operator==(const LockFieldFailure&, const LockFieldFailure&) = default;
};

// Why a lock file was refused: the `spec_bytes` budget, the engine's YAML
// rules (a JSON lock is also decoded as a YAML document, which refuses a
// repeated key or nesting beyond 64 levels), the JSON reader, a field.
using LockFileError =
    std::variant<LimitExceeded, YamlDecodeFailure, LockJsonFailure, LockFieldFailure>;

// Reads the JSON lock of an R environment.
std::expected<RPackageLock, LockFileError> read_r_package_lock(std::string_view bytes);

// Tells the two formats apart after checking that the lock is well formed:
// a lock whose first non-blank byte is "{" is a JSON lock, anything else is
// read as TOML.
std::expected<LockKind, LockFileError> read_lock_kind(std::string_view bytes);

}  // namespace quelt
