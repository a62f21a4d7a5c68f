/*
 * Implements the guarded calls into R that the rest of the module builds on. One continuation
 * token, made by init_unwind_token, serves each r_call, so that function must run before anything
 * else here that goes through r_call. The allocation helpers return unprotected objects, which a
 * caller puts under PROTECT, into a Preserved or into a protected container before the next
 * allocation. The text functions at the end check or rewrite bytes before they become R strings.
 */
#include "r/r_api.h"

#include <climits>
#include <cstring>

#include "core/internal_error.h"

namespace quelt::r {
namespace {

SEXP process_unwind_token = nullptr;

}  // namespace

// Calling this again changes nothing. R is called directly here because r_call itself needs the
// token; the fresh token is preserved at once, before another allocation could collect it.
void init_unwind_token() {
  if (process_unwind_token != nullptr) return;
  process_unwind_token = R_MakeUnwindCont();
  R_PreserveObject(process_unwind_token);
}

SEXP unwind_token() {
  QUELT_CHECK(process_unwind_token != nullptr, "the module's unwind token exists");
  return process_unwind_token;
}

namespace detail {
void throw_unwind() { throw RUnwind{unwind_token()}; }
}  // namespace detail

Preserved::Preserved(SEXP object) {
  // The fields are set only after R has taken the object, so a jump out of the preservation leaves
  // nothing to release.
  r_call([&] { R_PreserveObject(object); });
  object_ = object;
  thread_ = std::this_thread::get_id();
}

// The source is left empty, so the object is released once. The thread moves along with it,
// because release is tied to the thread that preserved the object, not to the one that moves the
// holder.
Preserved::Preserved(Preserved&& other) noexcept
    : object_(std::exchange(other.object_, nullptr)), thread_(other.thread_) {}

Preserved& Preserved::operator=(Preserved&& other) noexcept {
  if (this != &other) {
    reset();
    object_ = std::exchange(other.object_, nullptr);
    thread_ = other.thread_;
  }
  return *this;
}

Preserved::~Preserved() { reset(); }

void Preserved::reset() noexcept {
  // R's precious list belongs to the R thread: elsewhere the object is left
  // to leak rather than touched.
  if (object_ != nullptr && thread_ == std::this_thread::get_id()) R_ReleaseObject(object_);
  object_ = nullptr;
}

// The object returned is open to collection from here on, so the caller must protect it or return
// it to R before anything allocates.
SEXP Preserved::release() noexcept {
  SEXP object = get();
  if (object_ != nullptr && thread_ == std::this_thread::get_id()) R_ReleaseObject(object_);
  object_ = nullptr;
  return object;
}

SEXP alloc_vector(SEXPTYPE type, R_xlen_t length) {
  return r_call([&] { return Rf_allocVector(type, length); });
}

SEXP install_symbol(const char* name) {
  return r_call([&] { return Rf_install(name); });
}

void set_attribute(SEXP object, SEXP name, SEXP value) {
  r_call([&] { Rf_setAttrib(object, name, value); });
}

SEXP utf8_char(std::string_view text) {
  QUELT_CHECK(text.find('\0') == std::string_view::npos, "a text reaching R holds no NUL");
  // The size is checked before the cast to int below, which would otherwise change a longer
  // length.
  QUELT_CHECK(text.size() <= static_cast<std::size_t>(INT_MAX), "a text reaching R fits R");
  if (text.empty()) return R_BlankString;
  return r_call(
      [&] { return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8); });
}

SEXP utf8_string(std::string_view text) {
  QUELT_CHECK(text.find('\0') == std::string_view::npos, "a text reaching R holds no NUL");
  QUELT_CHECK(text.size() <= static_cast<std::size_t>(INT_MAX), "a text reaching R fits R");
  // Both allocations sit in one guarded call: the vector stays on R's protect stack while its
  // element is made, and a jump in between lets R restore that stack.
  return r_call([&] {
    SEXP vector = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(vector, 0,
                   text.empty() ? R_BlankString
                                : Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()),
                                                 CE_UTF8));
    UNPROTECT(1);
    return vector;
  });
}

SEXP scalar_logical(int value) {
  return r_call([&] { return Rf_ScalarLogical(value); });
}

SEXP scalar_integer(int value) {
  return r_call([&] { return Rf_ScalarInteger(value); });
}

SEXP scalar_real(double value) {
  return r_call([&] { return Rf_ScalarReal(value); });
}

// The values must already be protected by the caller, since the list and its names are allocated
// before the first value is stored.
SEXP named_list(std::initializer_list<const char*> names, std::initializer_list<SEXP> values) {
  QUELT_CHECK_EQ(names.size(), values.size(), "a named list has one name per value");
  return r_call([&] {
    const auto count = static_cast<R_xlen_t>(values.size());
    SEXP list = PROTECT(Rf_allocVector(VECSXP, count));
    SEXP list_names = PROTECT(Rf_allocVector(STRSXP, count));
    R_xlen_t index = 0;
    auto name = names.begin();
    for (SEXP value : values) {
      SET_VECTOR_ELT(list, index, value);
      SET_STRING_ELT(list_names, index, Rf_mkCharCE(*name, CE_UTF8));
      ++index;
      ++name;
    }
    Rf_setAttrib(list, R_NamesSymbol, list_names);
    UNPROTECT(2);
    return list;
  });
}

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  while (i < size) {
    const unsigned char lead = data[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    // Lead bytes C0 and C1 are left out because they could only begin an overlong form of an ASCII
    // character.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (size - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = data[i + k];
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 82 and ends as 20AC in
      // hexadecimal.
      code = (code << 6) | (next & 0x3F);
    }
    // Well-formed bytes can still spell a forbidden code: E0 80 80 is an overlong zero, ED A0 80
    // gives the surrogate D800, and F4 90 80 80 gives 110000, past the last code point.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string without_nul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') {
      out += "\\x00";
    } else {
      out += c;
    }
  }
  return out;
}

std::string r_type_description(SEXP object) { return Rf_type2char(TYPEOF(object)); }

}  // namespace quelt::r
