/*
 * Carries values across the border between R and the engine. Inbound, the readers check an R
 * object's type before touching its contents and return either an engine value or a failure text.
 * Outbound, a host value is first rebuilt as a JSON tree and then takes the same path as any JSON
 * tree, so one set of rules decides how numbers, texts and names look in R. Bad input comes back
 * as a failure text, while a broken engine invariant ends in a check or an internal error. The R
 * objects returned are unprotected, so the caller must protect them before R allocates again.
 */
#include "r/argument_conversion.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/overloaded.h"
#include "facade/host/host_value.h"
#include "facade/runs/run_outcome.h"

namespace quelt::r {

// The caller must have tested for a raw vector already, as the two path readers below do; another
// type fails the check instead of giving a failure text.
std::expected<std::string, std::string> read_raw_utf8_text(SEXP raw) {
  QUELT_CHECK(TYPEOF(raw) == RAWSXP, "a raw argument is a raw vector");
  const auto length = static_cast<std::size_t>(Rf_xlength(raw));
  // The data pointer of a zero-length vector is not used. The length comes from the vector, so a
  // zero byte does not cut the text short.
  std::string_view bytes(length == 0 ? "" : reinterpret_cast<const char*>(RAW(raw)), length);
  if (!is_utf8(bytes)) return std::unexpected("invalid path argument UTF-8");
  return std::string(bytes);
}

std::expected<std::optional<std::string>, std::string> read_optional_raw_utf8_path(SEXP object) {
  // NULL gives an empty optional, whereas a zero-length raw vector gives an optional holding an
  // empty text.
  if (Rf_isNull(object)) return std::optional<std::string>();
  if (TYPEOF(object) != RAWSXP) return std::unexpected("expected raw UTF-8 or NULL");
  auto text = read_raw_utf8_text(object);
  if (!text) return std::unexpected(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::vector<std::string>, std::string> read_raw_utf8_path_list(SEXP list) {
  std::vector<std::string> paths;
  if (Rf_isNull(list)) return paths;
  if (TYPEOF(list) != VECSXP) return std::unexpected("expected a list of raw UTF-8 paths");
  const R_xlen_t count = Rf_xlength(list);
  for (R_xlen_t index = 0; index < count; ++index) {
    SEXP element = VECTOR_ELT(list, index);
    // Tested here so that a wrong element, NULL included, is refused with a text before it can
    // fail the check in read_raw_utf8_text. One bad element refuses the whole list.
    if (TYPEOF(element) != RAWSXP) return std::unexpected("expected a list of raw UTF-8 paths");
    auto text = read_raw_utf8_text(element);
    if (!text) return std::unexpected(std::move(text).error());
    paths.push_back(std::move(*text));
  }
  return paths;
}

std::expected<std::string, std::string> read_r_text(SEXP object, R_xlen_t index) {
  if (TYPEOF(object) != STRSXP || index < 0 || index >= Rf_xlength(object)) {
    return std::unexpected("expected an R character value");
  }
  SEXP element = STRING_ELT(object, index);
  const int length = LENGTH(element);
  if (length < 0) return std::unexpected("invalid R text length");
  std::string_view bytes(R_CHAR(element), static_cast<std::size_t>(length));
  switch (Rf_getCharCE(element)) {
    case CE_LATIN1: {
      std::string out;
      // Each Latin-1 byte becomes at most two UTF-8 bytes, so the text never outgrows this
      // reservation.
      out.reserve(bytes.size() * 2);
      for (unsigned char c : bytes) {
        if (c < 0x80) {
          out += static_cast<char>(c);
        } else {
          // The top two bits go into the lead byte and the low six into the continuation byte:
          // 0xE9 becomes 0xC3 0xA9.
          out += static_cast<char>(0xC0 | (c >> 6));
          out += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      return out;
    }
    case CE_BYTES:
      return std::unexpected("byte-marked R text has no declared Unicode encoding");
    default:
      // Native and UTF-8 marked texts both come here; a native text is not translated, only
      // accepted if its bytes are already UTF-8.
      if (!is_utf8(bytes)) return std::unexpected("R text is not valid UTF-8");
      return std::string(bytes);
  }
}

std::expected<std::shared_ptr<HostCapabilities>, std::string> read_host_capabilities(SEXP list) {
  if (Rf_xlength(list) != 3) return std::unexpected("invalid project host capabilities");
  // Same order as the list elements: lock, binding, condition. The index of the first element that
  // is not a function picks its text.
  static constexpr const char* kRefusals[3] = {"invalid lock capability",
                                               "invalid binding capability",
                                               "invalid condition capability"};
  QUELT_CHECK(TYPEOF(list) == VECSXP, "capabilities are a list");
  for (R_xlen_t index = 0; index < 3; ++index) {
    if (!Rf_isFunction(VECTOR_ELT(list, index))) return std::unexpected(kRefusals[index]);
  }
  // Reached only once all three elements have passed, so a refusal leaves no R function held. Each
  // holder records the calling thread as its own.
  auto capabilities = std::make_shared<HostCapabilities>();
  capabilities->lock = std::make_unique<ThreadBoundFunction>(VECTOR_ELT(list, 0));
  capabilities->binding = std::make_unique<ThreadBoundFunction>(VECTOR_ELT(list, 1));
  capabilities->condition = std::make_unique<ThreadBoundFunction>(VECTOR_ELT(list, 2));
  return capabilities;
}

std::expected<std::shared_ptr<ProgressFunction>, std::string> check_progress_argument(
    SEXP progress) {
  // A null pointer inside a successful result means no progress function was given; it is not a
  // failure.
  if (Rf_isNull(progress)) return std::shared_ptr<ProgressFunction>();
  if (!Rf_isFunction(progress)) return std::unexpected("progress must be a function or NULL");
  return std::make_shared<ProgressFunction>(progress);
}

namespace {

// Up to this magnitude every integer has its own double. One above it, 9007199254740993 would
// round to 9007199254740992.
constexpr std::int64_t kExactDoubleIntegers = std::int64_t{1} << 53;
// Engine trees are made from documents whose nesting is bounded far below
// this; a deeper tree is a broken invariant, never a deeper native stack.
constexpr std::size_t kJsonToRDepth = 1'024;

// Accepts digits with an optional leading minus; a point or an exponent sends the number down the
// float path.
bool integer_token(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

SEXP number_to_r(const Number& number) {
  const std::string& text = number.text();
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (integer_token(text)) {
    std::int64_t value = 0;
    const auto read = std::from_chars(first, last, value);
    // An integer too large for 64 bits fails the read and one beyond 2^53 fails the range test;
    // both then go out as their text.
    if (read.ec == std::errc() && read.ptr == last && value >= -kExactDoubleIntegers &&
        value <= kExactDoubleIntegers) {
      return scalar_real(static_cast<double>(value));
    }
    return utf8_string(text);
  }
  // A float is written as its shortest round-trip text; any other decimal
  // text is handed over unchanged, never rounded.
  double value = 0;
  const auto read = std::from_chars(first, last, value);
  // The value is written back and compared, so "0.1" becomes a double, while "0.10" stays text
  // because the shortest form differs.
  if (read.ec == std::errc() && read.ptr == last && std::isfinite(value) &&
      Number::from_double(value).text() == text) {
    return scalar_real(value);
  }
  return utf8_string(text);
}

std::expected<SEXP, std::string> json_to_r_at(const JsonValue& value, std::size_t depth) {
  // The root has depth 0, so 1,024 nested levels pass and one more stops here before the recursion
  // can exhaust the stack.
  QUELT_CHECK_LT(depth, kJsonToRDepth, "an engine JSON tree is of bounded depth");
  switch (value.kind()) {
    case JsonKind::Null:
      return R_NilValue;
    case JsonKind::Bool:
      return scalar_logical(value.as_bool() ? 1 : 0);
    case JsonKind::Number:
      return number_to_r(value.as_number());
    case JsonKind::String: {
      const std::string& text = value.as_string();
      if (text.find('\0') != std::string::npos) {
        return std::unexpected("text containing NUL cannot be held by an R character vector");
      }
      return utf8_string(text);
    }
    case JsonKind::Array: {
      const JsonArray& elements = value.as_array();
      // The list stays held while its elements are made, because any R allocation may collect an
      // unprotected object. Each element is stored before the next is allocated.
      Preserved list(alloc_vector(VECSXP, static_cast<R_xlen_t>(elements.size())));
      for (std::size_t k = 0; k < elements.size(); ++k) {
        auto element = json_to_r_at(elements[k], depth + 1);
        if (!element) return element;
        // A JSON null stores NULL in its slot and does not shorten the list: [1, null] has length
        // 2.
        SET_VECTOR_ELT(list.get(), static_cast<R_xlen_t>(k), *element);
      }
      return list.release();
    }
    case JsonKind::Object: {
      const JsonObject& object = value.as_object();
      Preserved list(alloc_vector(VECSXP, static_cast<R_xlen_t>(object.size())));
      Preserved names(alloc_vector(STRSXP, static_cast<R_xlen_t>(object.size())));
      R_xlen_t at = 0;
      for (const JsonEntry& entry : object) {
        if (entry.key.find('\0') != std::string::npos) {
          return std::unexpected("a name containing NUL cannot be held by an R character vector");
        }
        // The name and the element share the index, which moves on only after both are stored, so
        // names and values stay paired.
        SET_STRING_ELT(names.get(), at, utf8_char(entry.key));
        auto element = json_to_r_at(entry.value, depth + 1);
        if (!element) return element;
        SET_VECTOR_ELT(list.get(), at, *element);
        ++at;
      }
      // An empty object also gets its zero-length names, which an empty array does not.
      set_attribute(list.get(), R_NamesSymbol, names.get());
      return list.release();
    }
  }
  internal_error("a JSON value has one of six kinds");
}

// Host trees come from engine JSON trees, bounded as those are; the
// conversion back walks the same depth.
JsonValue json_of_host_value(const HostValue& value, std::size_t depth) {
  QUELT_CHECK_LT(depth, kJsonToRDepth, "an engine JSON tree is of bounded depth");
  return std::visit(
      Overloaded{
          [](const host_value::Null&) { return JsonValue::null(); },
          [](bool flag) { return JsonValue::boolean(flag); },
          [](std::int64_t number) { return JsonValue::integer(number); },
          [](const host_value::Wide& wide) {
            // Parsing the stored text instead of going through a double keeps every digit of the
            // number.
            std::optional<Number> number = Number::parse(wide.text);
            QUELT_CHECK(number.has_value(), "a wide host number is a JSON number");
            return JsonValue::number(std::move(*number));
          },
          [](double number) { return JsonValue::number(Number::from_double(number)); },
          [](const std::string& text) { return JsonValue::string(text); },
          [depth](const HostList& items) {
            JsonArray array;
            array.reserve(items.size());
            for (const HostValue& item : items) {
              array.push_back(json_of_host_value(item, depth + 1));
            }
            return JsonValue::array(std::move(array));
          },
          [depth](const HostMap& entries) {
            JsonObject object;
            for (const HostMapEntry& entry : entries) {
              object.insert(entry.key, json_of_host_value(entry.value, depth + 1));
            }
            return JsonValue::object(std::move(object));
          },
      },
      value.storage());
}

}  // namespace

std::expected<SEXP, std::string> host_value_to_r(const HostValue& value) {
  // The whole tree is copied into JSON first, so the depth limit applies on both walks and a text
  // holding NUL is refused in the second.
  return json_value_to_r(json_of_host_value(value, 0));
}

std::expected<SEXP, std::string> json_value_to_r(const JsonValue& value) {
  return json_to_r_at(value, 0);
}

SEXP observations_to_r(RunOutcome& run, bool include_measurements) {
  std::optional<std::string> text = run_observations_text(run, include_measurements);
  // A run without observations text gives NULL, which R code can tell apart from an empty string.
  if (!text) return R_NilValue;
  return utf8_string(*text);
}

}  // namespace quelt::r
