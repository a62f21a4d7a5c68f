// The module's routine table: every routine R can call, with its arguments'
// declared kinds, its documentation and the module it belongs to. One table
// drives the registration at load, the metadata lists, the R wrapper source
// and the dispatch of every call.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "r/r_api.h"

namespace quelt::r {

enum class ArgumentKind : std::uint8_t { Raw, Object, List, Flag, Count, Text };
enum class ResultKind : std::uint8_t { Answer, Text, Metadata };
enum class Module : std::uint8_t { Root, ApiEntry, Interface };

std::string_view argument_kind_name(ArgumentKind kind);
std::string_view result_kind_name(ResultKind kind);

inline constexpr std::size_t kMaxRoutineArguments = 7;

struct RoutineArgument {
  std::string_view name;
  ArgumentKind kind;
};

struct RoutineRecord {
  std::string_view name;
  Module module;
  std::array<RoutineArgument, kMaxRoutineArguments> arguments;
  std::size_t argument_count;
  ResultKind result;
  bool hidden;
  bool gated;
  std::string_view doc;
};

inline constexpr std::size_t kRoutineCount = 61;
// The routines in the root module's order.
std::span<const RoutineRecord> routine_table();
const RoutineRecord& routine_record(std::size_t index);

// The registered symbol: "wrap__" and the routine's name.
std::string routine_symbol(std::string_view name);

// The module's metadata as an R list, built afresh (not protected).
SEXP module_metadata(Module module);
// The R wrapper source of the module's visible routines.
std::string module_wrapper_source(Module module, bool use_symbols, std::string_view package);

}  // namespace quelt::r
