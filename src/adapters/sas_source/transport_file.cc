/*
 * Works on a transport file as a sequence of 80-byte records, finding its member by matching
 * header records at fixed distances from one another. The framing check counts such members, and
 * the layout reader starts from the first one, walks its variable descriptions and then searches
 * for the observations header. The exactness test uses that layout to locate one raw value in the
 * same bytes, so it must be given the source the layout was read from. Multi-byte binary integers
 * are read as big-endian throughout.
 */
#include "adapters/sas_source/transport_file.h"

#include <bit>
#include <string>
#include <tuple>

namespace quelt {
namespace {

constexpr std::uint64_t kTransportRecord = 80;
constexpr std::string_view kHeaderLead = "HEADER RECORD*******";
constexpr std::string_view kHeaderTail = "HEADER RECORD!!!!!!!";

// Whether record `index` is a header record of the given name.
bool transport_header_is(std::string_view source, std::uint64_t index, std::string_view name) {
  const std::uint64_t start = index * kTransportRecord;
  // Callers probe records beyond the end, such as index + 4 near the end of the file; this makes
  // those probes a plain mismatch.
  if (start + kTransportRecord > source.size()) return false;
  // Most records are observations: their first byte settles it.
  if (source[start] != 'H') return false;
  const std::string_view record = source.substr(start, kTransportRecord);
  return record.substr(0, 20) == kHeaderLead && record.substr(20, 8) == name &&
         record.substr(28, 20) == kHeaderTail;
}

// The version of a member that starts at record `index`: 5, 8 or 0.
int transport_member_version(std::string_view source, std::uint64_t index) {
  for (const auto& [member, descriptor, namestr, version] :
       {std::tuple<std::string_view, std::string_view, std::string_view, int>{
            "MEMBER  ", "DSCRPTR ", "NAMESTR ", 5},
        {"MEMBV8  ", "DSCPTV8 ", "NAMSTV8 ", 8}}) {
    // A record matches at most one of the two member names, so once one matches, the result is
    // decided by that version's headers alone. A version 5 member header followed by a version 8
    // descriptor gives 0.
    if (!transport_header_is(source, index, member)) continue;
    // Relative to the member header, the descriptor is record 1, the SAS record 2 and the NAMESTR
    // header 4; record 3 is not examined.
    const std::uint64_t sas_start = (index + 2) * kTransportRecord;
    const bool sas_record =
        sas_start + kTransportRecord <= source.size() && source.substr(sas_start, 8) == "SAS     ";
    if (transport_header_is(source, index + 1, descriptor) && sas_record &&
        transport_header_is(source, index + 4, namestr)) {
      return version;
    }
    return 0;
  }
  return 0;
}

std::optional<std::uint64_t> transport_first_member(std::string_view source) {
  const std::uint64_t records = source.size() / kTransportRecord;
  for (std::uint64_t k = 0; k < records; ++k) {
    if (transport_member_version(source, k) != 0) return k;
  }
  return std::nullopt;
}

std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (const char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

// Blanks are skipped wherever they stand, so "  12" gives 12. A field of blanks alone gives
// nothing, not zero, and any other character refuses the field.
std::optional<std::uint64_t> decimal_field(std::string_view text) {
  std::uint64_t value = 0;
  bool any = false;
  for (const char c : text) {
    if (c == ' ') continue;
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    any = true;
  }
  return any ? std::optional<std::uint64_t>(value) : std::nullopt;
}

}  // namespace

TransportFraming check_transport_framing(std::string_view source) {
  if (source.size() < 8 * kTransportRecord || source.size() % kTransportRecord != 0) {
    return TransportFraming::Framing;
  }
  const std::uint64_t records = source.size() / kTransportRecord;
  int members = 0;
  // Two members already settle the answer, so the scan stops there. Finding none is reported as
  // Members too.
  for (std::uint64_t k = 0; k < records && members < 2; ++k) {
    if (transport_member_version(source, k) != 0) ++members;
  }
  return members == 1 ? TransportFraming::Admitted : TransportFraming::Members;
}

std::optional<TransportLayout> read_transport_layout(std::string_view source) {
  const std::optional<std::uint64_t> member = transport_first_member(source);
  if (!member) return std::nullopt;
  const std::uint64_t namestr_header = *member + 4;
  // In range because a member is recognised only when its NAMESTR header, four records on, is
  // whole.
  const std::string_view header =
      source.substr(namestr_header * kTransportRecord, kTransportRecord);
  const std::optional<std::uint64_t> count = decimal_field(header.substr(54, 4));
  if (!count) return std::nullopt;
  const std::uint64_t namestr_length = 140;
  const std::uint64_t first = (namestr_header + 1) * kTransportRecord;
  // The count has at most four digits, so the product cannot overflow, and the check keeps every
  // entry read below inside the source.
  if (first + *count * namestr_length > source.size()) return std::nullopt;
  TransportLayout layout;
  layout.contiguous = true;
  std::uint64_t next_position = 0;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::string_view entry = source.substr(first + i * namestr_length, namestr_length);
    TransportVariable variable;
    variable.numeric = big_endian(entry.substr(0, 2)) == 1;
    variable.length = big_endian(entry.substr(4, 2));
    variable.position = big_endian(entry.substr(84, 4));
    // One gap, overlap or out-of-order variable clears the flag for good. Lengths 8 and 4 at
    // positions 0 and 8 keep it; a second position of 10 clears it.
    layout.contiguous = layout.contiguous && variable.position == next_position;
    next_position = variable.position + variable.length;
    // The furthest end of any variable, not the sum of lengths, so gaps count and the order of
    // entries does not matter.
    layout.observation_length =
        std::max(layout.observation_length, variable.position + variable.length);
    layout.variables.push_back(variable);
  }
  // The observations follow the OBS header, after any label records.
  const std::uint64_t records = source.size() / kTransportRecord;
  // Entries are packed without regard to records, so their end is rounded up to the next record
  // boundary: two entries take 280 bytes, and the search starts four records after the first
  // entry.
  std::uint64_t k = (first + *count * namestr_length + kTransportRecord - 1) / kTransportRecord;
  for (; k < records; ++k) {
    if (transport_header_is(source, k, "OBS     ") || transport_header_is(source, k, "OBSV8   ")) {
      layout.observations_start = (k + 1) * kTransportRecord;
      return layout;
    }
  }
  return std::nullopt;
}

bool transport_value_exact(const TransportLayout& layout, std::string_view source,
                           std::uint64_t row, std::uint64_t variable) {
  // The zero length test also protects the division below.
  if (variable >= layout.variables.size() || layout.observation_length == 0) return true;
  const TransportVariable& v = layout.variables[variable];
  if (v.length < 3 || v.length > 8) return true;
  const std::uint64_t limit =
      (source.size() - layout.observations_start) / layout.observation_length;
  // Only whole observations count towards the limit, so the value read below lies entirely within
  // the source.
  if (row >= limit) return true;
  const std::uint64_t start =
      layout.observations_start + row * layout.observation_length + v.position;
  // Moves a short field to the top of the word, as if zero bytes followed it: a 3-byte field
  // shifts up by 40 bits. The top byte, sign and exponent, is then masked off.
  std::uint64_t word = big_endian(source.substr(start, v.length)) << (8 * (8 - v.length));
  std::uint64_t fraction = word & 0x00FF'FFFF'FFFF'FFFFull;
  if (fraction == 0) return true;
  // Trailing zeros cost no precision, so only the span from highest to lowest set bit matters.
  // 0x80000000000008 shifts down by 3 to 53 bits and is exact; 0x80000000000001 needs 56 and is
  // not. Zero has returned already, since its count of 64 would be an invalid shift.
  fraction >>= std::countr_zero(fraction);
  return fraction < (std::uint64_t{1} << 53);
}

}  // namespace quelt
