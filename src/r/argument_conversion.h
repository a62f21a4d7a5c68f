// Routine arguments into engine values. Texts arrive as raw vectors of UTF-8
// bytes, never as R character vectors, so nothing depends on R's native
// encoding. Each converter gives its value or a failure text for the
// routine's error record.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "r/r_api.h"
#include "r/try_lock.h"

namespace quelt {
class HostValue;
class JsonValue;
struct RunOutcome;
}  // namespace quelt

namespace quelt::r {

std::expected<std::string, std::string> read_raw_utf8_text(SEXP raw);
std::expected<std::optional<std::string>, std::string> read_optional_raw_utf8_path(SEXP object);
std::expected<std::vector<std::string>, std::string> read_raw_utf8_path_list(SEXP list);
// Element `index` of a character vector as UTF-8 (Latin-1 converted).
std::expected<std::string, std::string> read_r_text(SEXP object, R_xlen_t index);

// An R function held with the thread that received it and a lock of its own.
struct ThreadBoundFunction {
  explicit ThreadBoundFunction(SEXP function)
      : function(function), thread(std::this_thread::get_id()) {}
  Preserved function;
  std::thread::id thread;
  TryLock lock;
};

struct HostCapabilities {
  std::unique_ptr<ThreadBoundFunction> lock;
  std::unique_ptr<ThreadBoundFunction> binding;
  std::unique_ptr<ThreadBoundFunction> condition;
};

std::expected<std::shared_ptr<HostCapabilities>, std::string> read_host_capabilities(SEXP list);

// The R progress function and the thread that received it.
struct ProgressFunction {
  explicit ProgressFunction(SEXP function)
      : function(function), thread(std::this_thread::get_id()) {}
  Preserved function;
  std::thread::id thread;
};

// None for NULL.
std::expected<std::shared_ptr<ProgressFunction>, std::string> check_progress_argument(
    SEXP progress);

// An engine JSON tree as an R object, unprotected: null as NULL, a boolean
// as a logical, an integer within 2^53 in magnitude or a number that reads
// back as the double it was written from as a double, any other number as
// its token text, a text as a UTF-8 string, an array as an unnamed list and
// an object as a list named by its keys in key order. A text or a key
// holding NUL is refused.
std::expected<SEXP, std::string> json_value_to_r(const JsonValue& value);

// A facade host value as an R object by the same rules: an Int or Float as
// the JSON number it was read from, a Wide number as its text.
std::expected<SEXP, std::string> host_value_to_r(const HostValue& value);

// The run's observations (`run_observations_text`) as one UTF-8 string, or
// NULL; unprotected.
SEXP observations_to_r(RunOutcome& run, bool include_measurements);

}  // namespace quelt::r
