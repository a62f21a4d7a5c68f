// The one path by which a broken invariant ends the current routine.
//
// A user's mistake is never reported this way: it is a value (a diagnostic,
// a failure record). InternalError is thrown only when the engine's own
// invariants break, and it is caught only at the routine boundary, which
// turns it into the host's "User function panicked" error.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace quelt {

class InternalError final : public std::exception {
 public:
  explicit InternalError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

// Throws InternalError carrying the invariant's text.
[[noreturn]] void internal_error(std::string_view invariant);

// Throws InternalError with the invariant's text and both operands.
[[noreturn]] void internal_error_operands(std::string_view invariant, std::string_view op,
                                          std::uint64_t lhs, std::uint64_t rhs);

}  // namespace quelt

#define QUELT_CHECK(condition, invariant)                 \
  do {                                                    \
    if (!(condition)) ::quelt::internal_error(invariant); \
  } while (false)

#define QUELT_CHECK_OP_(lhs, op, rhs, invariant)                                               \
  do {                                                                                         \
    const auto quelt_lhs_ = (lhs);                                                             \
    const auto quelt_rhs_ = (rhs);                                                             \
    if (!(quelt_lhs_ op quelt_rhs_))                                                           \
      ::quelt::internal_error_operands(invariant, #op, static_cast<std::uint64_t>(quelt_lhs_), \
                                       static_cast<std::uint64_t>(quelt_rhs_));                \
  } while (false)

// Checks on unsigned quantities (positions, sizes, counts) that record both
// operands in the internal error's text.
#define QUELT_CHECK_LT(lhs, rhs, invariant) QUELT_CHECK_OP_(lhs, <, rhs, invariant)
#define QUELT_CHECK_LE(lhs, rhs, invariant) QUELT_CHECK_OP_(lhs, <=, rhs, invariant)
#define QUELT_CHECK_EQ(lhs, rhs, invariant) QUELT_CHECK_OP_(lhs, ==, rhs, invariant)
