/*
 * Writes literals, the dot and character classes into both texts of a LoweringOutput. For a class,
 * the engine text comes from set arithmetic: ranges are collected in a CodeSet, complemented where
 * negated, stripped of surrogates and printed flat. The lowered text follows the items as they
 * were given and may nest a negated escape. The lower functions append to the output and return
 * the nesting depth of the lowered text.
 */
#include "core/portable_regex/character_class.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace quelt {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateLast = 0xDFFF;
constexpr char32_t kBeforeSurrogates = 0xD7FF;
constexpr char32_t kAfterSurrogates = 0xE000;

using CodeRange = std::pair<char32_t, char32_t>;

constexpr std::array<CodeRange, 1> kDigitRanges{{{0x30, 0x39}}};
constexpr std::array<CodeRange, 4> kWordRanges{
    {{0x30, 0x39}, {0x41, 0x5A}, {0x5F, 0x5F}, {0x61, 0x7A}}};
// The ECMAScript white space and line terminators.
constexpr std::array<CodeRange, 11> kSpaceRanges{{{0x9, 0xD},
                                                  {0x20, 0x20},
                                                  {0xA0, 0xA0},
                                                  {0x1680, 0x1680},
                                                  {0x2000, 0x200A},
                                                  {0x2028, 0x2028},
                                                  {0x2029, 0x2029},
                                                  {0x202F, 0x202F},
                                                  {0x205F, 0x205F},
                                                  {0x3000, 0x3000},
                                                  {0xFEFF, 0xFEFF}}};
constexpr std::array<CodeRange, 4> kLineTerminators{
    {{0xA, 0xA}, {0xD, 0xD}, {0x2028, 0x2028}, {0x2029, 0x2029}}};

// These bodies have no brackets, so that several can be joined inside one class. They must
// describe the same members as the range tables above, or the two lowered texts would disagree.
constexpr std::string_view kDigitText = "0-9";
constexpr std::string_view kWordText = "0-9A-Za-z_";
constexpr std::string_view kSpaceText =
    "\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}";
// Written for a class left without members, so that an empty pair of brackets is never produced.
constexpr std::string_view kNothing = "[^\\x{0}-\\x{10FFFF}]";
constexpr std::string_view kAnything = "[\\x{0}-\\x{10FFFF}]";

bool is_surrogate(char32_t code_point) {
  return code_point >= kSurrogateFirst && code_point <= kSurrogateLast;
}

// A set of code points as sorted, disjoint, non-adjacent ranges.
class CodeSet {
 public:
  // The add functions only append, so order and overlaps are arbitrary until normalize() runs;
  // complement() and remove_surrogates() call it first.
  void add(char32_t lo, char32_t hi) { ranges_.emplace_back(lo, hi); }
  template <std::size_t N>
  void add_all(const std::array<CodeRange, N>& ranges) {
    ranges_.insert(ranges_.end(), ranges.begin(), ranges.end());
  }
  void add_set(const CodeSet& other) {
    ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end());
  }

  void normalize() {
    std::sort(ranges_.begin(), ranges_.end());
    std::vector<CodeRange> merged;
    for (const auto& range : ranges_) {
      // The + 1 also joins neighbours: 0x30-0x39 and 0x3A-0x40 become 0x30-0x40. Sorting by start
      // means only the last merged range can touch the next one.
      if (!merged.empty() && range.first <= merged.back().second + 1) {
        merged.back().second = std::max(merged.back().second, range.second);
      } else {
        merged.push_back(range);
      }
    }
    ranges_ = std::move(merged);
  }

  // The code points from 0 to U+10FFFF not in the set.
  void complement() {
    normalize();
    std::vector<CodeRange> result;
    char32_t next = 0;
    for (const auto& [lo, hi] : ranges_) {
      // next is the first code point not yet covered. For the digits this writes 0x0-0x2F, moves
      // next to 0x3A, and the tail below adds 0x3A-0x10FFFF. The test also keeps lo - 1 from
      // wrapping when lo is 0.
      if (lo > next) result.emplace_back(next, lo - 1);
      next = hi + 1;
    }
    if (next <= kMaxCodePoint) result.emplace_back(next, kMaxCodePoint);
    ranges_ = std::move(result);
  }

  // Texts never hold surrogate code points, so the set leaves them out.
  void remove_surrogates() {
    normalize();
    std::vector<CodeRange> result;
    for (const auto& [lo, hi] : ranges_) {
      // A range across the block is split: 0xD000-0xF000 becomes 0xD000-0xD7FF and 0xE000-0xF000.
      // One wholly inside the block passes neither test and disappears.
      if (lo < kSurrogateFirst) result.emplace_back(lo, std::min(hi, kBeforeSurrogates));
      if (hi > kSurrogateLast) result.emplace_back(std::max(lo, kAfterSurrogates), hi);
    }
    ranges_ = std::move(result);
  }

  // A class with only positive members: the engine is never handed a
  // negated or nested class.
  void write_engine_class(std::string& out) {
    remove_surrogates();
    if (ranges_.empty()) {
      out += kNothing;
      return;
    }
    out += '[';
    for (const auto& [lo, hi] : ranges_) {
      // Bounds are always escaped, so a member such as "]", "^" or "-" cannot be read as class
      // syntax.
      write_code_point_escape(lo, out);
      if (hi != lo) {
        out += '-';
        write_code_point_escape(hi, out);
      }
    }
    out += ']';
  }

 private:
  std::vector<CodeRange> ranges_;
};

CodeSet escape_set(ClassItemKind kind, bool positive) {
  CodeSet set;
  switch (kind) {
    case ClassItemKind::Digit:
      set.add_all(kDigitRanges);
      break;
    case ClassItemKind::Word:
      set.add_all(kWordRanges);
      break;
    case ClassItemKind::Space:
      set.add_all(kSpaceRanges);
      break;
    // A range has its bounds in the item, not in the kind, so callers handle it before coming
    // here.
    case ClassItemKind::Range:
      break;
  }
  if (!positive) set.complement();
  return set;
}

std::string_view escape_text(ClassItemKind kind) {
  switch (kind) {
    case ClassItemKind::Digit:
      return kDigitText;
    case ClassItemKind::Word:
      return kWordText;
    case ClassItemKind::Space:
      return kSpaceText;
    case ClassItemKind::Range:
      break;
  }
  return {};
}

void write_range_part(char32_t lo, char32_t hi, std::string& out) {
  // Clipping around the surrogates can leave an inverted half: for a-z the upper half is
  // 0xE000-0x7A, and nothing is written for it.
  if (lo > hi) return;
  write_code_point_escape(lo, out);
  if (lo < hi) {
    out += '-';
    write_code_point_escape(hi, out);
  }
}

}  // namespace

void write_code_point_escape(char32_t code_point, std::string& out) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  char digits[8];
  int count = 0;
  // Digits are collected lowest first and written back in reverse. The loop body runs at least
  // once, so code point 0 gives "\x{0}"; eight digits hold any 32-bit value.
  do {
    digits[count++] = kHex[code_point & 0xF];
    code_point >>= 4;
  } while (code_point != 0);
  out += "\\x{";
  while (count > 0) out += digits[--count];
  out += '}';
}

std::uint64_t lower_literal_char(char32_t code_point, LoweringOutput& out) {
  if (is_surrogate(code_point)) {
    out.lowered += kNothing;
    out.engine += kNothing;
    return 2;
  }
  const bool alphanumeric = (code_point >= U'0' && code_point <= U'9') ||
                            (code_point >= U'A' && code_point <= U'Z') ||
                            (code_point >= U'a' && code_point <= U'z');
  // Only ASCII letters and digits stay bare, which makes the cast to char lossless; a
  // metacharacter such as "." becomes "\x{2E}" and loses its special meaning.
  if (alphanumeric) {
    out.lowered += static_cast<char>(code_point);
    out.engine += static_cast<char>(code_point);
  } else {
    write_code_point_escape(code_point, out.lowered);
    write_code_point_escape(code_point, out.engine);
  }
  return 0;
}

std::uint64_t lower_any_char(LoweringOutput& out) {
  out.lowered += "[^\\x{A}\\x{D}\\x{2028}\\x{2029}]";
  CodeSet set;
  set.add_all(kLineTerminators);
  set.complement();
  // The engine receives the positive ranges 0x0-0x9, 0xB-0xC, 0xE-0x2027, 0x202A-0xD7FF and
  // 0xE000-0x10FFFF.
  set.write_engine_class(out.engine);
  return 2;
}

std::uint64_t lower_character_class(bool negated, std::span<const ClassItem> items,
                                    LoweringOutput& out) {
  CodeSet members;
  for (const auto& item : items) {
    if (item.kind == ClassItemKind::Range) {
      members.add(item.lo, item.hi);
    } else {
      members.add_set(escape_set(item.kind, item.positive));
    }
  }
  // Class negation must wait until all items are joined: [^\D5] collects the non-digits and 5, and
  // its complement is 0-4 and 6-9.
  if (negated) members.complement();
  members.write_engine_class(out.engine);

  // A lone negative escape becomes "[^0-9]" at depth 2 instead of a class nested in another. With
  // negated set, [^\D] takes the general path and gives "[^[^0-9]]" at depth 4.
  if (!negated && items.size() == 1 && items[0].kind != ClassItemKind::Range &&
      !items[0].positive) {
    out.lowered += "[^";
    out.lowered += escape_text(items[0].kind);
    out.lowered += ']';
    return 2;
  }
  std::uint64_t depth = 2;
  std::string body;
  for (const auto& item : items) {
    if (item.kind == ClassItemKind::Range) {
      write_range_part(item.lo, std::min(item.hi, kBeforeSurrogates), body);
      write_range_part(std::max(item.lo, kAfterSurrogates), item.hi, body);
    } else if (item.positive) {
      body += escape_text(item.kind);
    } else {
      body += "[^";
      body += escape_text(item.kind);
      body += ']';
      // Set rather than added up, because several negative escapes stand side by side at the same
      // level.
      depth = 4;
    }
  }
  // The body is empty when there are no items or when all of them are ranges inside the surrogate
  // block.
  if (body.empty()) {
    out.lowered += negated ? kAnything : kNothing;
  } else {
    out.lowered += negated ? "[^" : "[";
    out.lowered += body;
    out.lowered += ']';
  }
  return depth;
}

}  // namespace quelt
