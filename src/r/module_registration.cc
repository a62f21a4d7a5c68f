// The module's entry: R calls R_init_quelt when it loads quelt.so, which
// hands over to quelt_r_init here; the routine table is registered under
// "wrap__" names with dynamic symbol lookup turned off.
#include <array>
#include <string>
#include <utility>

#include "r/r_api.h"
#include "r/routine_frame.h"
#include "r/routine_records.h"
#include "r/routine_table.h"

namespace quelt::r {
namespace {

template <std::size_t>
using RObject = SEXP;

// The native entry of routine `Index`, taking one R object per argument.
template <std::size_t Index, class Arguments>
struct RoutineEntry;

template <std::size_t Index, std::size_t... K>
struct RoutineEntry<Index, std::index_sequence<K...>> {
  static SEXP call(RObject<K>... objects) {
    std::array<SEXP, sizeof...(K)> arguments{objects...};
    return call_routine(Index, arguments);
  }
};

template <std::size_t... Index>
std::array<DL_FUNC, kRoutineCount> routine_entries(std::index_sequence<Index...>) {
  // R keeps every entry as a generic function pointer and calls it with the
  // registered number of arguments; void (*)(void) is the cast's neutral type.
  return {reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(
      &RoutineEntry<Index, std::make_index_sequence<routine_records::kRoutineRecords[Index]
                                                        .argument_count>>::call))...};
}

// Kept for the life of the process: R copies the names, but the table is
// built before any R call so that no C++ object is alive while R runs.
std::array<std::string, kRoutineCount> registered_names;
std::array<R_CallMethodDef, kRoutineCount + 1> registered_methods;

bool build_registration_table() {
  try {
    const std::array<DL_FUNC, kRoutineCount> entries =
        routine_entries(std::make_index_sequence<kRoutineCount>());
    for (std::size_t index = 0; index < kRoutineCount; ++index) {
      const RoutineRecord& record = routine_record(index);
      registered_names[index] = routine_symbol(record.name);
      registered_methods[index] = R_CallMethodDef{registered_names[index].c_str(),
                                                  entries[index],
                                                  static_cast<int>(record.argument_count)};
    }
    registered_methods[kRoutineCount] = R_CallMethodDef{nullptr, nullptr, 0};
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace
}  // namespace quelt::r

// The module's own R_init_quelt (cmake/r_module.cc) calls this, so the module
// needs this library whether it is linked into it or beside it.
extern "C" __attribute__((visibility("default"))) void quelt_r_init(DllInfo* library) {
  quelt::r::init_unwind_token();
  if (!quelt::r::build_registration_table()) Rf_error("quelt could not build its routine table");
  R_registerRoutines(library, nullptr, quelt::r::registered_methods.data(), nullptr, nullptr);
  R_useDynamicSymbols(library, FALSE);
  R_forceSymbols(library, FALSE);
}
