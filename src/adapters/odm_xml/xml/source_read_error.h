// The faults of the ODM byte layer (archive stream, gzip, TAR reader and the
// XML byte source) and their conversion into the reader's failure. The byte
// layer reads through an I/O-style interface: a read fails with either an
// operating-system error or one of these faults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/odm_source/odm_read_error.h"

namespace quelt {

namespace source_read_error {
// A fault of the archive or gzip layer: "invalid gzip data", "truncated TAR
// header", "truncated TAR member data" and the other TAR texts.
struct Archive {
  std::string_view message;
};
// A budget of the byte layer.
struct Limit {
  OdmReadLimit limit;
};
// A character that XML forbids, at its byte offset from the start of the input.
struct Character {
  std::uint64_t position = 0;
  std::uint32_t value = 0;
};
// A wide encoding told by the first bytes: "UTF-16" or "UTF-32".
struct Encoding {
  std::string_view name;
};
}  // namespace source_read_error

using SourceReadError =
    std::variant<source_read_error::Archive, source_read_error::Limit,
                 source_read_error::Character, source_read_error::Encoding>;

// An operating-system read, seek or open failure, with its display text.
struct SystemReadFailure {
  int error_number = 0;
  std::string text;
};

// What a read of the byte layer fails with. Interrupted system calls are
// retried inside the layer and never surface here.
using ByteReadError = std::variant<SourceReadError, SystemReadFailure>;

// The failure of a system call that set errno, worded with what was being
// done ("read", "seek").
ByteReadError system_read_failure(int error_number, std::string_view operation);

ByteReadError archive_fault(std::string_view message);

// a + b, or the largest 64-bit value when that does not fit: the byte
// layer's counters saturate.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// "invalid XML character U+" and the value in upper-case hexadecimal, at least
// four digits.
std::string invalid_xml_character_message(std::uint32_t value);

OdmReadError convert_source_read_error(const SourceReadError& error);
// A byte-layer fault is converted by its case; a system failure makes the
// source unreadable, with the failure's text.
OdmReadError odm_error_from_io(ByteReadError error);

}  // namespace quelt
