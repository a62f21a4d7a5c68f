// R's C API as the module uses it, and the few rules every call into R
// follows here.
//
// R reports errors and interrupts by a long jump. None may cross a C++
// frame that owns objects, so every R call that can jump (allocation,
// attributes, character data, installing symbols, evaluation) runs through
// r_call: R_UnwindProtect with a continuation token catches the jump, the
// C++ side unwinds as the exception RUnwind, and the routine's outermost
// frame resumes R's jump once no C++ object is left.
#pragma once

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include <csetjmp>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace quelt::r {

// R jumped out of a protected call; the token resumes the jump.
struct RUnwind {
  SEXP token;
};

// The continuation token of the process, made at load and kept for good.
void init_unwind_token();
SEXP unwind_token();

namespace detail {
template <class F>
struct ProtectedCall {
  F* code;
  std::exception_ptr failure;
};
[[noreturn]] void throw_unwind();
}  // namespace detail

// Runs `code` (which returns a SEXP, or nothing) so that an R jump out of it
// becomes RUnwind. A C++ exception thrown by `code` is carried across R's
// frames and rethrown here.
template <class F>
SEXP r_call(F&& code) {
  using Code = std::remove_reference_t<F>;
  detail::ProtectedCall<Code> call{&code, nullptr};
  std::jmp_buf jump_buffer;
  SEXP token = unwind_token();
  if (setjmp(jump_buffer) != 0) detail::throw_unwind();
  SEXP result = R_UnwindProtect(
      [](void* data) -> SEXP {
        auto* call = static_cast<detail::ProtectedCall<Code>*>(data);
        try {
          if constexpr (std::is_void_v<decltype((*call->code)())>) {
            (*call->code)();
            return R_NilValue;
          } else {
            return (*call->code)();
          }
        } catch (...) {
          call->failure = std::current_exception();
          return R_NilValue;
        }
      },
      &call,
      [](void* buffer, Rboolean jumping) {
        if (jumping) std::longjmp(*static_cast<std::jmp_buf*>(buffer), 1);
      },
      &jump_buffer, token);
  SETCAR(token, R_NilValue);
  if (call.failure) std::rethrow_exception(call.failure);
  return result;
}

// An R object kept from the collector for as long as this holder lives, on
// the thread that made it. Released on another thread it is left alone.
class Preserved {
 public:
  Preserved() = default;
  explicit Preserved(SEXP object);
  Preserved(const Preserved&) = delete;
  Preserved& operator=(const Preserved&) = delete;
  Preserved(Preserved&& other) noexcept;
  Preserved& operator=(Preserved&& other) noexcept;
  ~Preserved();

  SEXP get() const noexcept { return object_ ? object_ : R_NilValue; }
  bool empty() const noexcept { return object_ == nullptr; }
  SEXP release() noexcept;  // hands the object back unpreserved
  std::thread::id thread() const noexcept { return thread_; }

 private:
  void reset() noexcept;
  SEXP object_ = nullptr;
  std::thread::id thread_;
};

// Allocation and attribute helpers, each through r_call.
SEXP alloc_vector(SEXPTYPE type, R_xlen_t length);
SEXP install_symbol(const char* name);
void set_attribute(SEXP object, SEXP name, SEXP value);
// A character vector of one UTF-8 element; the text must hold no NUL.
SEXP utf8_string(std::string_view text);
// The CHARSXP of a UTF-8 text (R's blank string when empty); the text must
// hold no NUL and fit R's string length.
SEXP utf8_char(std::string_view text);
SEXP scalar_logical(int value);
SEXP scalar_integer(int value);
SEXP scalar_real(double value);
// A named list; `names` and `values` have equal length.
SEXP named_list(std::initializer_list<const char*> names, std::initializer_list<SEXP> values);

// Whether the bytes are UTF-8.
bool is_utf8(std::string_view bytes);
// The text with every NUL byte written as the four characters "\x00", so
// that it can reach R.
std::string without_nul(std::string_view text);

// The description of an R object's type for the argument kind messages.
std::string r_type_description(SEXP object);

}  // namespace quelt::r
