// The lowering of literal characters and character classes: each construct
// is written twice, once as the lowered pattern text (the documented engine
// syntax, shown in messages) and once in the exact form the matching engine
// is handed, which has no nested classes and an ASCII-only "\s".
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quelt {

enum class ClassItemKind : std::uint8_t { Range, Digit, Word, Space };

// One item of a bracketed class: a range of code points (a single character
// has lo == hi), or a class escape, positive for "\d", "\w", "\s" and not
// positive for "\D", "\W", "\S".
struct ClassItem {
  ClassItemKind kind = ClassItemKind::Range;
  bool positive = true;
  char32_t lo = 0;
  char32_t hi = 0;
  bool operator==(const ClassItem&) const = default;
};

// The two texts a pattern is lowered into.
struct LoweringOutput {
  std::string lowered;
  std::string engine;
};

// Appends "\x{" + upper-case hexadecimal without leading zeros + "}".
void write_code_point_escape(char32_t code_point, std::string& out);

// Writes one literal character; returns its nesting depth (0, or 2 for a
// lone surrogate, which is written as a class that matches nothing).
std::uint64_t lower_literal_char(char32_t code_point, LoweringOutput& out);

// Writes "." (any character but a line terminator); depth 2.
std::uint64_t lower_any_char(LoweringOutput& out);

// Writes a bracketed class (or the one-item class of an escape outside
// brackets, with negated false); returns its depth, 2 or 4.
std::uint64_t lower_character_class(bool negated, std::span<const ClassItem> items,
                                    LoweringOutput& out);

}  // namespace quelt
