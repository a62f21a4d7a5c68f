#include "r/arrow_stream.h"

#include <memory>

#include "adapters/arrow_bridge/arrow_c_abi.h"

namespace quelt::r {
namespace {

void release_arrow_stream_pointer(SEXP pointer) noexcept {
  auto* stream = static_cast<ArrowArrayStream*>(R_ExternalPtrAddr(pointer));
  if (stream == nullptr) return;
  R_ClearExternalPtr(pointer);
  // A consumer that moved the stream out left its release empty.
  if (stream->release != nullptr) stream->release(stream);
  delete stream;
}

}  // namespace

std::expected<SEXP, std::string> export_arrow_stream_to_r(ArrowArrayStream& source) {
  // Only the heap copy owns the stream from here; it is freed by the
  // finalizer, or below when R cannot make the pointer.
  auto stream = std::make_unique<ArrowArrayStream>(source);
  source.release = nullptr;
  Preserved pointer(r_call([] {
    SEXP made = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(made, &release_arrow_stream_pointer, TRUE);
    UNPROTECT(1);
    return made;
  }));
  R_SetExternalPtrAddr(pointer.get(), stream.release());
  // R cannot fail to set a class short of running out of memory, which
  // resumes as R's own error; the finalizer then releases the stream.
  r_call([&] {
    Rf_setAttrib(pointer.get(), R_ClassSymbol, Rf_mkString("nanoarrow_array_stream"));
  });
  return pointer.release();
}

}  // namespace quelt::r
