#include "r/argument_conversion.h"

#include <string_view>

#include "core/internal_error.h"

namespace quelt::r {

std::expected<std::string, std::string> read_raw_utf8_text(SEXP raw) {
  QUELT_CHECK(TYPEOF(raw) == RAWSXP, "a raw argument is a raw vector");
  const auto length = static_cast<std::size_t>(Rf_xlength(raw));
  std::string_view bytes(length == 0 ? "" : reinterpret_cast<const char*>(RAW(raw)), length);
  if (!is_utf8(bytes)) return std::unexpected("invalid path argument UTF-8");
  return std::string(bytes);
}

std::expected<std::optional<std::string>, std::string> read_optional_raw_utf8_path(SEXP object) {
  if (Rf_isNull(object)) return std::optional<std::string>();
  if (TYPEOF(object) != RAWSXP) return std::unexpected("expected raw UTF-8 or NULL");
  auto text = read_raw_utf8_text(object);
  if (!text) return std::unexpected(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::vector<std::string>, std::string> read_raw_utf8_path_list(SEXP list) {
  std::vector<std::string> paths;
  if (Rf_isNull(list)) return paths;
  QUELT_CHECK(TYPEOF(list) == VECSXP, "a path list is a list");
  const R_xlen_t count = Rf_xlength(list);
  for (R_xlen_t index = 0; index < count; ++index) {
    SEXP element = VECTOR_ELT(list, index);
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
      out.reserve(bytes.size() * 2);
      for (unsigned char c : bytes) {
        if (c < 0x80) {
          out += static_cast<char>(c);
        } else {
          out += static_cast<char>(0xC0 | (c >> 6));
          out += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      return out;
    }
    case CE_BYTES:
      return std::unexpected("byte-marked R text has no declared Unicode encoding");
    default:
      if (!is_utf8(bytes)) return std::unexpected("R text is not valid UTF-8");
      return std::string(bytes);
  }
}

std::expected<std::shared_ptr<HostCapabilities>, std::string> read_host_capabilities(SEXP list) {
  if (Rf_xlength(list) != 3) return std::unexpected("invalid project host capabilities");
  static constexpr const char* kRefusals[3] = {"invalid lock capability",
                                               "invalid binding capability",
                                               "invalid condition capability"};
  QUELT_CHECK(TYPEOF(list) == VECSXP, "capabilities are a list");
  for (R_xlen_t index = 0; index < 3; ++index) {
    if (!Rf_isFunction(VECTOR_ELT(list, index))) return std::unexpected(kRefusals[index]);
  }
  auto capabilities = std::make_shared<HostCapabilities>();
  capabilities->lock = std::make_unique<ThreadBoundFunction>(VECTOR_ELT(list, 0));
  capabilities->binding = std::make_unique<ThreadBoundFunction>(VECTOR_ELT(list, 1));
  capabilities->condition = std::make_unique<ThreadBoundFunction>(VECTOR_ELT(list, 2));
  return capabilities;
}

std::expected<std::shared_ptr<ProgressFunction>, std::string> check_progress_argument(
    SEXP progress) {
  if (Rf_isNull(progress)) return std::shared_ptr<ProgressFunction>();
  if (!Rf_isFunction(progress)) return std::unexpected("progress must be a function or NULL");
  return std::make_shared<ProgressFunction>(progress);
}

}  // namespace quelt::r
