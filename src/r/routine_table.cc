/*
 * Gives access to the constant routine records and derives two descriptions of a module from them:
 * the metadata list and the R source of its wrapper functions. Both walk the same filtered
 * selection in table order and build entry names through routine_symbol, so they agree on what R
 * has to call. Hidden routines appear in the metadata but not in the source.
 */
#include "r/routine_table.h"

#include <vector>

#include "core/internal_error.h"
#include "r/routine_records.h"

namespace quelt::r {
namespace {

// Indexed by the Module value, so the order must follow that enum's declaration.
constexpr std::string_view kModuleNames[] = {"quelt", "api_entry", "interface"};

// The routines a module's metadata lists, in order: the root module lists
// every routine, the others their own.
std::vector<const RoutineRecord*> module_routines(Module module) {
  std::vector<const RoutineRecord*> routines;
  for (const RoutineRecord& record : routine_records::kRoutineRecords) {
    // An api_entry routine is therefore listed twice over: in its own module and in the root.
    if (module == Module::Root || record.module == module) routines.push_back(&record);
  }
  return routines;
}

SEXP ascii_string(std::string_view text) { return utf8_string(text); }

}  // namespace

std::string_view argument_kind_name(ArgumentKind kind) {
  // Must keep the enumerators' order, since the value is the index; a new kind needs its name
  // here.
  static constexpr std::string_view kNames[] = {"raw", "object", "list", "flag", "count", "text"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view result_kind_name(ResultKind kind) {
  static constexpr std::string_view kNames[] = {"answer", "text", "metadata"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::span<const RoutineRecord> routine_table() { return routine_records::kRoutineRecords; }

const RoutineRecord& routine_record(std::size_t index) {
  // The last valid index is the size minus 1; the size itself fails the check.
  QUELT_CHECK_LT(index, routine_records::kRoutineRecords.size(), "a routine index lies in the table");
  return routine_records::kRoutineRecords[index];
}

// "run_status" becomes "wrap__run_status".
std::string routine_symbol(std::string_view name) { return "wrap__" + std::string(name); }

SEXP module_metadata(Module module) {
  const std::vector<const RoutineRecord*> routines = module_routines(module);
  Preserved functions(alloc_vector(VECSXP, static_cast<R_xlen_t>(routines.size())));
  for (std::size_t index = 0; index < routines.size(); ++index) {
    const RoutineRecord& record = *routines[index];
    Preserved arguments(alloc_vector(VECSXP, static_cast<R_xlen_t>(record.argument_count)));
    for (std::size_t k = 0; k < record.argument_count; ++k) {
      // Each piece is held in a Preserved before the next allocation, which could otherwise let
      // R's collector reclaim it.
      Preserved name(ascii_string(record.arguments[k].name));
      Preserved kind(ascii_string(argument_kind_name(record.arguments[k].kind)));
      SET_VECTOR_ELT(arguments.get(), static_cast<R_xlen_t>(k),
                     named_list({"name", "arg_type"}, {name.get(), kind.get()}));
    }
    Preserved doc(ascii_string(record.doc));
    Preserved engine_name(ascii_string(record.name));
    Preserved mod_name(ascii_string(record.name));
    Preserved r_name(ascii_string(record.name));
    Preserved c_name(ascii_string(routine_symbol(record.name)));
    Preserved return_type(ascii_string(result_kind_name(record.result)));
    Preserved hidden(scalar_logical(record.hidden ? 1 : 0));
    // NA for every routine: the records carry no such setting.
    Preserved invisible(scalar_logical(NA_LOGICAL));
    SET_VECTOR_ELT(functions.get(), static_cast<R_xlen_t>(index),
                   named_list({"doc", "engine_name", "mod_name", "r_name", "c_name", "args",
                               "return_type", "hidden", "invisible"},
                              {doc.get(), engine_name.get(), mod_name.get(), r_name.get(),
                               c_name.get(), arguments.get(), return_type.get(), hidden.get(),
                               invisible.get()}));
  }
  Preserved name(ascii_string(kModuleNames[static_cast<std::size_t>(module)]));
  Preserved impls(alloc_vector(VECSXP, 0));
  return named_list({"name", "functions", "impls"}, {name.get(), functions.get(), impls.get()});
}

// With symbols a routine becomes `run_status <- function(handle) .Call(wrap__run_status, handle)`;
// without them the symbol is quoted and `PACKAGE = "..."` closes the call. `package` is unused
// when `use_symbols` is true.
std::string module_wrapper_source(Module module, bool use_symbols, std::string_view package) {
  std::string out;
  for (const RoutineRecord* record : module_routines(module)) {
    if (record->hidden) continue;
    if (!record->doc.empty()) {
      out += "#'";
      for (char c : record->doc) {
        out += c;
        // Every further doc line needs its own prefix, or R would parse it as code.
        if (c == '\n') out += "#'";
      }
      out += '\n';
    }
    std::string arguments;
    for (std::size_t k = 0; k < record->argument_count; ++k) {
      if (k > 0) arguments += ", ";
      arguments += record->arguments[k].name;
    }
    out += std::string(record->name) + " <- function(" + arguments + ") .Call(";
    const std::string symbol = routine_symbol(record->name);
    out += use_symbols ? symbol : "\"" + symbol + "\"";
    // Skipped for a routine without arguments, which would otherwise get a stray comma:
    // `.Call(wrap__conditions)`.
    if (!arguments.empty()) out += ", " + arguments;
    if (!use_symbols) out += ", PACKAGE = \"" + std::string(package) + "\"";
    out += ")\n\n";
  }
  return out;
}

}  // namespace quelt::r
