/*
 * Splits a description of the form `dataset.column`, with an optional where clause, into its
 * parts, or gives none when it has another form. The clause is cut off before the dot is looked
 * for, so dots inside it do not matter. Its text is only required not to be blank.
 */
#include "core/submission_origin/predecessor_reference.h"

#include <algorithm>
#include <array>

#include "core/expression/utf8.h"

namespace quelt {
namespace {

// The code points Unicode gives the White_Space property.
bool is_unicode_white_space(char32_t code_point) {
  constexpr std::array<char32_t, 25> kWhiteSpace = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return std::ranges::find(kWhiteSpace, code_point) != kWhiteSpace.end();
}

bool only_white_space(std::string_view text) {
  std::uint64_t at = 0;
  while (at < text.size()) {
    // Steps by the decoded length, so a multi-byte space such as U+00A0 is read whole. Empty text
    // counts as white space.
    const DecodedChar decoded = decode_utf8_char(text, at);
    if (!is_unicode_white_space(decoded.code_point)) return false;
    at += decoded.length;
  }
  return true;
}

bool is_reference_identifier(std::string_view text) {
  const auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (text.empty() || !letter(text.front())) return false;
  return std::ranges::all_of(text, [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

std::optional<PredecessorReference> parse_predecessor_reference(std::string_view description) {
  constexpr std::string_view kWhere = " where ";
  std::string_view head = description;
  bool has_where = false;
  // `DM.AGE where SEX = 1` gives `DM`, `AGE` and true, while `DM.AGE where ` with nothing after it
  // gives none.
  if (const std::size_t where = description.find(kWhere); where != std::string_view::npos) {
    if (only_white_space(description.substr(where + kWhere.size()))) return std::nullopt;
    head = description.substr(0, where);
    has_where = true;
  }
  // A second dot stays in the column part and fails the identifier test, so `A.B.C` gives none.
  const std::size_t dot = head.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view dataset = head.substr(0, dot);
  const std::string_view column = head.substr(dot + 1);
  if (!is_reference_identifier(dataset) || !is_reference_identifier(column)) return std::nullopt;
  return PredecessorReference{dataset, column, has_where};
}

}  // namespace quelt
