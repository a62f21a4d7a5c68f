/*
 * Builds the byte layer's failures and converts them to OdmReadError: odm_error_from_io passes a
 * SourceReadError on to convert_source_read_error, while a system failure keeps the text worded
 * when it was built.
 */
#include "adapters/odm_xml/xml/source_read_error.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <type_traits>

namespace quelt {

ByteReadError system_read_failure(int error_number, std::string_view operation) {
  return SystemReadFailure{error_number,
                           fmt::format("{} failed: {}", operation, std::strerror(error_number))};
}

// The fault keeps only a view of the message, so the text must outlive it, as a string literal
// does.
ByteReadError archive_fault(std::string_view message) {
  return SourceReadError{source_read_error::Archive{message}};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares with the room left above b, since a + b itself would wrap: with b = 2 and a one below
  // the maximum, a exceeds maximum - 2 and the maximum is returned.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                            : a + b;
}

std::string invalid_xml_character_message(std::uint32_t value) {
  return fmt::format("invalid XML character U+{:04X}", value);
}

OdmReadError convert_source_read_error(const SourceReadError& error) {
  namespace s = source_read_error;
  return std::visit(
      [](const auto& e) -> OdmReadError {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, s::Archive>) {
          return odm_read_error::ArchiveInvalid{std::string(e.message)};
        } else if constexpr (std::is_same_v<E, s::Limit>) {
          return odm_read_error::ReadLimitExceeded{e.limit};
        } else if constexpr (std::is_same_v<E, s::Character>) {
          return odm_read_error::XmlMalformed{invalid_xml_character_message(e.value), e.position};
        } else {
          // A further alternative in SourceReadError stops the build here until it gets a case of
          // its own.
          static_assert(std::is_same_v<E, s::Encoding>);
          return odm_read_error::EncodingUnsupported{std::string(e.name)};
        }
      },
      error);
}

OdmReadError odm_error_from_io(ByteReadError error) {
  if (auto* fault = std::get_if<SourceReadError>(&error)) return convert_source_read_error(*fault);
  return odm_read_error::SourceUnreadable{std::move(std::get<SystemReadFailure>(error).text)};
}

}  // namespace quelt
