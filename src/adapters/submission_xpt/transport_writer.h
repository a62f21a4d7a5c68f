// The SAS transport (XPORT version 5) file of one dataset: one library
// holding one member, streamed through a byte sink under the output byte
// budget, and the checks a submission makes on it before anything is
// published.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/submission_output/submission_writer_fwd.h"
#include "core/limit_exceeded.h"
#include "core/submission_composition/path_diagnostic.h"
#include "core/submission_composition/sas_rules.h"

namespace quelt {

// How a variable is stored: character, or one of the numeric kinds (a plain
// number, a SAS date counting days from 1960-01-01, a SAS date-time counting
// seconds from 1960-01-01T00:00:00).
enum class XptColumnKind : std::uint8_t { Character = 0, Numeric = 1, Date = 2, DateTime = 3 };

struct TransportColumn {
  std::string name;
  std::string label;
  std::optional<SasDisplayFormat> format;
  // Bytes of the value in an observation: 8 for the numeric kinds.
  std::uint64_t length = 8;
  XptColumnKind kind = XptColumnKind::Character;
};

struct TransportMember {
  // "datasets.<name>.transport"; every refusal is anchored here.
  std::string spec_path;
  std::string member_name;
  std::string label;
  // DDMONYY:HH:MM:SS.
  std::string header_time;
  std::vector<TransportColumn> columns;
};

// The member of a composed dataset: under ADaM dates and date-times are
// SAS dates and date-times with their composed formats, elsewhere texts;
// numbers carry their declared display format. A column without a composed
// label, or a character column without a measured length, is a broken
// invariant of composition.
TransportMember build_transport_member(const ComposedDefine& define,
                                       const ComposedDataset& dataset);

// 2025-03-04T08:30:15 gives 04MAR25:08:30:15; the text is an admitted
// creation time.
std::string format_transport_time(std::string_view created);

// 720 header bytes, the NAMESTR records and the observation records; none
// when the size overflows 64 bits.
std::optional<std::uint64_t> transport_file_size(const TransportMember& member, std::uint64_t rows);

inline constexpr std::uint64_t kTransportFileLimit = 5'000'000'000;

// XptFileTooLarge over 5,000,000,000 bytes.
std::optional<PathDiagnostic> check_transport_size(const TransportMember& member,
                                                   const ComposedDataset& dataset,
                                                   std::uint64_t rows);

// XptFileTooLarge, else XptLastRowBlank when the last row of an
// all-character member holds only missing cells (its blanks would be read
// as record padding), else nothing.
std::optional<PathDiagnostic> check_transport_file(const TransportMember& member,
                                                   const ComposedDataset& dataset,
                                                   const ColumnTable& table);

// Streams the file into the sink. The table holds the member's columns in
// order. The exact size is tested against the budget before the first
// byte; the first refusal ends the write, and the caller discards what the
// sink received.
std::expected<void, PathDiagnostic> write_transport_file(const TransportMember& member,
                                                         const ColumnTable& table, ByteSink& sink,
                                                         std::uint64_t limit = kOutputBytesLimit);

}  // namespace quelt
