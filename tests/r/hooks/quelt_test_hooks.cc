// The R suites' own shared object, loaded with dyn.load: it sets R's
// pending-interrupt flag as a break would, reads an Arrow C stream through
// the published C ABI as any consumer would, and forwards to the module's
// unregistered test entry.
#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include "adapters/arrow_bridge/arrow_c_abi.h"

// R sets this flag when the user breaks; R_CheckUserInterrupt acts on it.
extern "C" int R_interrupts_pending;

namespace {

SEXP set_interrupt_pending() {
  R_interrupts_pending = 1;
  return R_NilValue;
}

// Reads the stream's schema and every batch, then releases the stream and
// leaves its release empty, as a consumer that took it over. Answers
// list(formats, names, rows, batches, nulls, first_values), where
// first_values holds the first int64 column's values (NA for nulls).
SEXP consume_stream(SEXP pointer) {
  auto* stream = static_cast<ArrowArrayStream*>(R_ExternalPtrAddr(pointer));
  if (stream == nullptr || stream->release == nullptr) Rf_error("the stream is gone");
  ArrowSchema schema{};
  if (stream->get_schema(stream, &schema) != 0) Rf_error("get_schema failed");
  const int columns = static_cast<int>(schema.n_children);
  SEXP formats = PROTECT(Rf_allocVector(STRSXP, columns));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, columns));
  int int_column = -1;
  for (int k = 0; k < columns; ++k) {
    SET_STRING_ELT(formats, k, Rf_mkChar(schema.children[k]->format));
    SET_STRING_ELT(names, k, Rf_mkChar(schema.children[k]->name));
    if (int_column < 0 && std::strcmp(schema.children[k]->format, "l") == 0) int_column = k;
  }
  schema.release(&schema);
  double rows = 0;
  int batches = 0;
  double nulls = 0;
  SEXP values = PROTECT(Rf_allocVector(REALSXP, 0));
  for (;;) {
    ArrowArray batch{};
    if (stream->get_next(stream, &batch) != 0) Rf_error("get_next failed");
    if (batch.release == nullptr) break;
    ++batches;
    rows += static_cast<double>(batch.length);
    if (int_column >= 0) {
      ArrowArray* column = batch.children[int_column];
      nulls += static_cast<double>(column->null_count);
      const auto* validity = static_cast<const std::uint8_t*>(column->buffers[0]);
      const auto* data = static_cast<const std::int64_t*>(column->buffers[1]);
      const R_xlen_t start = Rf_xlength(values);
      SEXP grown = PROTECT(Rf_lengthgets(values, start + column->length));
      for (std::int64_t i = 0; i < column->length; ++i) {
        const std::int64_t at = i + column->offset;
        const bool present = validity == nullptr || ((validity[at >> 3] >> (at & 7)) & 1);
        REAL(grown)[start + i] = present ? static_cast<double>(data[at]) : NA_REAL;
      }
      UNPROTECT(2);
      values = PROTECT(grown);
    }
    batch.release(&batch);
  }
  stream->release(stream);
  stream->release = nullptr;
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 6));
  SET_VECTOR_ELT(out, 0, formats);
  SET_VECTOR_ELT(out, 1, names);
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(rows));
  SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(batches));
  SET_VECTOR_ELT(out, 4, Rf_ScalarReal(nulls));
  SET_VECTOR_ELT(out, 5, values);
  UNPROTECT(4);
  return out;
}

// Reads one batch and leaves the stream open, as a reader that stopped
// early; answers the batch's row count (0 at the end).
SEXP read_one_batch(SEXP pointer) {
  auto* stream = static_cast<ArrowArrayStream*>(R_ExternalPtrAddr(pointer));
  if (stream == nullptr || stream->release == nullptr) Rf_error("the stream is gone");
  ArrowArray batch{};
  if (stream->get_next(stream, &batch) != 0) Rf_error("get_next failed");
  if (batch.release == nullptr) return Rf_ScalarReal(0);
  const double rows = static_cast<double>(batch.length);
  batch.release(&batch);
  return Rf_ScalarReal(rows);
}

using ModuleHook = SEXP (*)(SEXP, SEXP);

// Calls the module's test entry: `module` is the loaded quelt.so's path.
SEXP module_hook(SEXP module, SEXP name, SEXP arguments) {
  void* library = dlopen(R_CHAR(STRING_ELT(module, 0)), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) Rf_error("the module is not loaded");
  auto hook = reinterpret_cast<ModuleHook>(dlsym(library, "quelt_r_test_hook"));
  dlclose(library);
  if (hook == nullptr) Rf_error("the module has no test entry");
  return hook(name, arguments);
}

}  // namespace

extern "C" void R_init_quelt_r_test_hooks(DllInfo* library) {
  static const R_CallMethodDef methods[] = {
      {"set_interrupt_pending", reinterpret_cast<DL_FUNC>(&set_interrupt_pending), 0},
      {"consume_stream", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&consume_stream)), 1},
      {"read_one_batch", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&read_one_batch)), 1},
      {"module_hook", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&module_hook)), 3},
      {nullptr, nullptr, 0}};
  R_registerRoutines(library, nullptr, methods, nullptr, nullptr);
  R_useDynamicSymbols(library, FALSE);
}
