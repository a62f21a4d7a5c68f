/*
 * Turns pattern text into two parallel strings, the documented lowered form and the engine's form,
 * in one recursive-descent pass. The pattern is first decoded into code points that keep their
 * byte offsets; alternations then read terms, terms read an atom and its quantifier, and a group
 * calls back into the alternation. Each step appends to the shared output as it reads, so the text
 * comes out in pattern order, while the nesting depth travels back up as the return value. The
 * first error ends the pass. The caller compares the depth and the largest count with its limits.
 */
#include "core/portable_regex/portable_regex_parser.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/portable_regex/character_class.h"
#include "core/result.h"
#include "core/value/utf8_code_point.h"

namespace quelt {
namespace {

// The parser moves by index over these entries but reports errors as byte offsets, so both are
// kept: in "é*" the star has index 1 and offset 2.
struct PatternChar {
  char32_t code_point;
  std::size_t offset;
};

// Decodes UTF-8; a byte that does not begin a well-formed sequence stands
// for U+FFFD on its own.
std::vector<PatternChar> decode_pattern(std::string_view pattern) {
  std::vector<PatternChar> chars;
  chars.reserve(pattern.size());
  std::size_t i = 0;
  while (i < pattern.size()) {
    const std::size_t offset = i;
    // The call moves i past what it read, which is why the start is saved in offset first.
    const auto code_point = next_utf8_code_point(pattern, i);
    chars.push_back({code_point ? static_cast<char32_t>(*code_point) : U'\uFFFD', offset});
  }
  return chars;
}

// ASCII alone counts here and in is_letter, so a digit of another script is refused in a
// quantifier bound or a group name.
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
std::optional<std::uint32_t> hex_value(char32_t c) {
  if (is_digit(c)) return static_cast<std::uint32_t>(c - U'0');
  if (c >= U'A' && c <= U'F') return static_cast<std::uint32_t>(c - U'A' + 10);
  if (c >= U'a' && c <= U'f') return static_cast<std::uint32_t>(c - U'a' + 10);
  return std::nullopt;
}

// Characters that an escape stands for as themselves, in and out of classes.
bool is_syntax_character(char32_t c) {
  switch (c) {
    case U'$':
    case U'(':
    case U')':
    case U'*':
    case U'+':
    case U'.':
    case U'/':
    case U'?':
    case U'[':
    case U'\\':
    case U']':
    case U'^':
    case U'{':
    case U'|':
    case U'}':
      return true;
    default:
      return false;
  }
}

struct PortableEscape {
  enum class Kind : std::uint8_t { Literal, ClassEscape, WordBoundary };
  Kind kind = Kind::Literal;
  char32_t code_point = 0;                          // Literal
  ClassItemKind class_kind = ClassItemKind::Digit;  // ClassEscape
  bool positive = true;                             // ClassEscape, WordBoundary
};

using RegexFailure = std::unexpected<PortableRegexError>;

RegexFailure syntax_error(std::string_view message, std::size_t offset) {
  return RegexFailure(PortableRegexSyntaxError{message, offset});
}

// Holds the state of one pass over one pattern: a cursor over the decoded characters and the
// output so far. parse() moves the output out, so an instance serves a single call. A parse method
// that succeeds leaves the cursor just past its construct; one that fails leaves it where the
// problem was noticed, which is what offset_here() then reports.
class PortableRegexParser {
 public:
  explicit PortableRegexParser(std::string_view pattern)
      : chars_(decode_pattern(pattern)), end_offset_(pattern.size()) {
    out_.lowered.reserve(pattern.size());
    out_.engine.reserve(pattern.size());
  }

  std::expected<ParsedPortablePattern, PortableRegexError> parse() {
    QUELT_ASSIGN_OR_RETURN(const std::uint64_t depth, parse_portable_alternation(0));
    if (!at_end()) {
      // The alternation stops only before a ")" that closes no group.
      return syntax_error("unexpected closing delimiter", offset_at(position_));
    }
    return ParsedPortablePattern{std::move(out_.lowered), std::move(out_.engine), group_count_,
                                 depth, largest_count_};
  }

 private:
  bool at_end() const { return position_ >= chars_.size(); }
  // Past the end this is nullopt, which equals no character, so next_is is false there and
  // lookahead needs no bounds check of its own.
  std::optional<char32_t> peek(std::size_t ahead = 0) const {
    if (position_ + ahead >= chars_.size()) return std::nullopt;
    return chars_[position_ + ahead].code_point;
  }
  bool next_is(char32_t c, std::size_t ahead = 0) const { return peek(ahead) == c; }
  // An index past the last character gives the pattern's byte length, the offset for a pattern
  // that ended too soon.
  std::size_t offset_at(std::size_t index) const {
    return index < chars_.size() ? chars_[index].offset : end_offset_;
  }
  std::size_t offset_here() const { return offset_at(position_); }

  // For pieces spelled alike in both forms: groups, bars and quantifiers. Atoms and word
  // boundaries can differ and go to out_ directly.
  void write(std::string_view text) {
    out_.lowered += text;
    out_.engine += text;
  }

  // level counts the groups open around this point; the result is the depth of what was read. If a
  // literal has depth d, "(a|b)c" gives d+1 for the two alternatives, d+2 for the group and d+3
  // for the sequence of two terms.
  std::expected<std::uint64_t, PortableRegexError> parse_portable_alternation(std::uint64_t level) {
    std::uint64_t alternatives = 0;
    std::uint64_t deepest_alternative = 0;
    while (true) {
      // An alternative may hold no term, as in "a|" or "()"; it then has depth 0 and is still
      // counted.
      std::uint64_t terms = 0;
      std::uint64_t deepest_term = 0;
      while (!at_end() && !next_is(U'|') && !next_is(U')')) {
        QUELT_ASSIGN_OR_RETURN(const std::uint64_t term_depth, parse_portable_term(level));
        ++terms;
        deepest_term = std::max(deepest_term, term_depth);
      }
      // A sequence adds a level from its second term on; a lone term passes its depth through
      // unchanged.
      const std::uint64_t alternative_depth = terms >= 2 ? deepest_term + 1 : deepest_term;
      ++alternatives;
      deepest_alternative = std::max(deepest_alternative, alternative_depth);
      if (!next_is(U'|')) break;
      ++position_;
      write("|");
    }
    return alternatives >= 2 ? deepest_alternative + 1 : deepest_alternative;
  }

  std::expected<std::uint64_t, PortableRegexError> parse_portable_term(std::uint64_t level) {
    // The calling loop has ruled out the end, "|" and ")", so there is a character to read and
    // none of these can fall into the literal case below.
    const char32_t first = *peek();
    const std::size_t first_offset = offset_here();
    std::uint64_t depth = 0;
    bool assertion = false;
    switch (first) {
      case U'^':
      case U'$':
        ++position_;
        write(first == U'^' ? "^" : "$");
        assertion = true;
        break;
      case U'(': {
        QUELT_ASSIGN_OR_RETURN(depth, parse_group(level));
        break;
      }
      case U'.':
        ++position_;
        depth = lower_any_char(out_);
        break;
      case U'[': {
        ++position_;
        QUELT_ASSIGN_OR_RETURN(depth, parse_bracketed_class());
        break;
      }
      case U'\\': {
        ++position_;
        QUELT_ASSIGN_OR_RETURN(const PortableEscape escape,
                               parse_portable_escape(false, first_offset));
        switch (escape.kind) {
          case PortableEscape::Kind::Literal:
            depth = lower_literal_char(escape.code_point, out_);
            break;
          case PortableEscape::Kind::ClassEscape: {
            const ClassItem item{escape.class_kind, escape.positive, 0, 0};
            depth = lower_character_class(false, std::span<const ClassItem>(&item, 1), out_);
            break;
          }
          case PortableEscape::Kind::WordBoundary:
            // The engine's own word boundary is already the ASCII one.
            out_.lowered += escape.positive ? "(?-u:\\b)" : "(?-u:\\B)";
            out_.engine += escape.positive ? "\\b" : "\\B";
            depth = 1;
            assertion = true;
            break;
        }
        break;
      }
      // A quantifier sign at this point has no atom to apply to, since parse_quantifier has
      // already taken the one after an atom: "a**" fails at the second star. A stray "]" or "}"
      // must be escaped to stand for itself.
      case U'*':
      case U'+':
      case U'?':
      case U']':
      case U'{':
      case U'}':
        return syntax_error("unexpected syntax character", first_offset);
      default:
        ++position_;
        depth = lower_literal_char(first, out_);
        break;
    }
    QUELT_ASSIGN_OR_RETURN(const bool quantified, parse_quantifier(assertion));
    return quantified ? depth + 1 : depth;
  }

  // Reads an optional quantifier after an atom; true when there was one.
  std::expected<bool, PortableRegexError> parse_quantifier(bool after_assertion) {
    const auto c = peek();
    if (!c || (*c != U'*' && *c != U'+' && *c != U'?' && *c != U'{')) return false;
    ++position_;
    // All quantifiers are written in counted form, and "{2,2}" shortens to "{2}".
    // exclude_empty_iterations reads this text as it is written here, so a change of spelling must
    // be matched there.
    std::string text;
    switch (*c) {
      case U'*':
        text = "{0,}";
        break;
      case U'+':
        text = "{1,}";
        break;
      case U'?':
        text = "{0,1}";
        break;
      // A "{" must open complete bounds: "a{x}" and "a{,5}" fail for want of a digit instead of
      // being read as literal text.
      default: {
        QUELT_ASSIGN_OR_RETURN(const std::uint32_t low, parse_quantifier_bound());
        if (next_is(U'}')) {
          ++position_;
          text = fmt::format("{{{}}}", low);
        } else if (next_is(U',')) {
          ++position_;
          if (next_is(U'}')) {
            ++position_;
            text = fmt::format("{{{},}}", low);
          } else {
            QUELT_ASSIGN_OR_RETURN(const std::uint32_t high, parse_quantifier_bound());
            if (!next_is(U'}')) return syntax_error("missing delimiter", offset_here());
            ++position_;
            // The closing brace is already consumed, so "a{3,2}" reports offset 6. Equal bounds
            // pass.
            if (high < low) return syntax_error("reversed quantifier bounds", offset_here());
            text = high == low ? fmt::format("{{{}}}", low) : fmt::format("{{{},{}}}", low, high);
          }
        } else {
          return syntax_error("missing delimiter", offset_here());
        }
        break;
      }
    }
    // Judged after the whole quantifier is read, so broken bounds after an assertion are reported
    // first, and "^*" fails at offset 2, past the star.
    if (after_assertion) return syntax_error("assertion cannot be quantified", offset_here());
    write(text);
    if (next_is(U'?')) {
      ++position_;
      write("?");
    }
    return true;
  }

  std::expected<std::uint32_t, PortableRegexError> parse_quantifier_bound() {
    if (!peek() || !is_digit(*peek())) {
      return syntax_error("expected quantifier digit", offset_here());
    }
    std::uint64_t value = 0;
    while (peek() && is_digit(*peek())) {
      // Before each step value fits in 32 bits, so ten times it plus a digit cannot overflow 64.
      // 4294967295 is accepted and 4294967296 is refused as the size limit.
      value = value * 10 + (*peek() - U'0');
      if (value > 0xFFFFFFFFull) {
        return RegexFailure(
            PortableRegexLimitError{PortableRegexResource::Regex, kPortableRegexSizeLimit});
      }
      ++position_;
    }
    // Recorded here and judged later: "a{1001" fails for its missing brace, while "a{1001}" passes
    // the parser and is refused by compile_portable_regex, which allows 1000. The implied counts
    // of "*", "+" and "?" are not recorded.
    largest_count_ = std::max(largest_count_, static_cast<std::uint32_t>(value));
    return static_cast<std::uint32_t>(value);
  }

  // At "(": a group of any kind, with its content and its ")".
  std::expected<std::uint64_t, PortableRegexError> parse_group(std::uint64_t level) {
    // Checked before descending, so this bounds the recursion itself and not just the reported
    // depth. Groups open at levels 0 to 127; a 129th nested one is refused before its content is
    // read.
    if (level >= kPortableRegexDepthLimit) {
      return RegexFailure(
          PortableRegexLimitError{PortableRegexResource::Depth, kPortableRegexDepthLimit});
    }
    const std::size_t open_offset = offset_here();
    ++position_;
    bool capturing = true;
    if (next_is(U'?')) {
      const auto kind = peek(1);
      if (kind == U':') {
        position_ += 2;
        capturing = false;
      } else if (kind == U'=' || kind == U'!') {
        return syntax_error("lookahead outside the portable subset", open_offset);
      } else if (kind == U'<') {
        if (next_is(U'=', 2) || next_is(U'!', 2)) {
          return syntax_error("lookbehind outside the portable subset", open_offset);
        }
        position_ += 2;
        // The name is checked and then dropped: "(?<n>a)" is written as "(a)" in both forms, and
        // the group is known by its number alone.
        QUELT_RETURN_IF_ERROR(parse_group_name());
      } else {
        return syntax_error("group extension outside portable contract", offset_at(position_ + 1));
      }
    }
    if (capturing) {
      ++group_count_;
      write("(");
    } else {
      write("(?:");
    }
    QUELT_ASSIGN_OR_RETURN(const std::uint64_t content, parse_portable_alternation(level + 1));
    // The alternation stops at ")" or at the end of the pattern, so a miss here means the pattern
    // ended inside the group.
    if (!next_is(U')')) return syntax_error("missing delimiter", offset_here());
    ++position_;
    write(")");
    return content + 1;
  }

  // After "(?<": the name and its ">".
  std::expected<std::string, PortableRegexError> parse_group_name() {
    if (at_end() || next_is(U'>')) return syntax_error("empty group name", offset_here());
    std::string name;
    bool first = true;
    while (true) {
      const auto c = peek();
      if (!c) return syntax_error("missing delimiter", offset_here());
      if (*c == U'>') break;
      const bool allowed = is_letter(*c) || *c == U'_' || (!first && is_digit(*c));
      if (!allowed) return syntax_error("invalid group name", offset_here());
      // The check above lets through ASCII alone, so the narrowing loses nothing.
      name += static_cast<char>(*c);
      first = false;
      ++position_;
    }
    ++position_;
    // The set spans the whole pattern, so a name used again in another alternative, as in
    // "(?<n>a)|(?<n>b)", is refused too.
    if (!group_names_.insert(name).second) {
      return syntax_error("duplicate group name", offset_here());
    }
    return name;
  }

  // After "[": the items up to and including "]".
  std::expected<std::uint64_t, PortableRegexError> parse_bracketed_class() {
    bool negated = false;
    if (next_is(U'^')) {
      negated = true;
      ++position_;
    }
    // Stays empty for "[]" and "[^]", which are accepted and lowered as a class without items.
    std::vector<ClassItem> items;
    while (true) {
      if (at_end()) return syntax_error("unclosed character class", end_offset_);
      if (next_is(U']')) {
        ++position_;
        break;
      }
      QUELT_ASSIGN_OR_RETURN(const ClassItem low, parse_class_item());
      // A "-" makes a range when something other than "]" follows it. In "[a-]" the test fails, so
      // "a" is stored alone and the next round reads "-" as an ordinary character.
      if (next_is(U'-') && peek(1) && !next_is(U']', 1)) {
        ++position_;
        QUELT_ASSIGN_OR_RETURN(const ClassItem high, parse_class_item());
        // A single character comes back as a Range with equal ends, so any other kind is a class
        // escape, as in "[\d-z]", and has no place as an endpoint.
        if (low.kind != ClassItemKind::Range || high.kind != ClassItemKind::Range) {
          return syntax_error("class range endpoint is not a scalar", offset_here());
        }
        if (low.lo > high.lo) return syntax_error("invalid character range", offset_here());
        items.push_back({ClassItemKind::Range, true, low.lo, high.lo});
      } else {
        items.push_back(low);
      }
    }
    return lower_character_class(negated, items, out_);
  }

  std::expected<ClassItem, PortableRegexError> parse_class_item() {
    // Both calls come after a check that a character is left. Apart from the backslash each one
    // stands for itself here, "[" included.
    const char32_t c = *peek();
    if (c != U'\\') {
      ++position_;
      return ClassItem{ClassItemKind::Range, true, c, c};
    }
    const std::size_t backslash = offset_here();
    ++position_;
    QUELT_ASSIGN_OR_RETURN(const PortableEscape escape, parse_portable_escape(true, backslash));
    if (escape.kind == PortableEscape::Kind::ClassEscape) {
      return ClassItem{escape.class_kind, escape.positive, 0, 0};
    }
    // With in_class set, "\b" is the backspace character and "\B" is refused, so no word boundary
    // arrives here and what remains is a literal.
    return ClassItem{ClassItemKind::Range, true, escape.code_point, escape.code_point};
  }

  // After "\": the escaped character and whatever it takes.
  std::expected<PortableEscape, PortableRegexError> parse_portable_escape(
      bool in_class, std::size_t backslash_offset) {
    if (at_end()) return syntax_error("trailing backslash", end_offset_);
    const char32_t c = *peek();
    // Consumed before it is judged, so errors using offset_here() point past it: "\q" reports
    // offset 2. The backreference error reports the backslash instead.
    ++position_;
    const auto literal = [](char32_t code_point) {
      return PortableEscape{PortableEscape::Kind::Literal, code_point, ClassItemKind::Digit, true};
    };
    const auto class_escape = [](ClassItemKind kind, bool positive) {
      return PortableEscape{PortableEscape::Kind::ClassEscape, 0, kind, positive};
    };
    const auto outside_grammar = [&] {
      return syntax_error("escape outside portable Unicode grammar", offset_here());
    };
    if (is_syntax_character(c)) return literal(c);
    switch (c) {
      case U'-':
        if (in_class) return literal(c);
        return outside_grammar();
      case U'0':
        // "\0" is the NUL character when no digit follows; "\01" is refused rather than read as
        // NUL and "1".
        if (peek() && is_digit(*peek())) return syntax_error("legacy octal escape", offset_here());
        return literal(0);
      case U'1':
      case U'2':
      case U'3':
      case U'4':
      case U'5':
      case U'6':
      case U'7':
      case U'8':
      case U'9':
      case U'k':
        if (in_class) return outside_grammar();
        return syntax_error("backreference outside the portable subset", backslash_offset);
      case U'b':
        if (in_class) return literal(0x8);
        return PortableEscape{PortableEscape::Kind::WordBoundary, 0, ClassItemKind::Digit, true};
      case U'B':
        if (in_class) return outside_grammar();
        return PortableEscape{PortableEscape::Kind::WordBoundary, 0, ClassItemKind::Digit, false};
      case U'd':
      case U'D':
        return class_escape(ClassItemKind::Digit, c == U'd');
      case U'w':
      case U'W':
        return class_escape(ClassItemKind::Word, c == U'w');
      case U's':
      case U'S':
        return class_escape(ClassItemKind::Space, c == U's');
      case U'f':
        return literal(0xC);
      case U'n':
        return literal(0xA);
      case U'r':
        return literal(0xD);
      case U't':
        return literal(0x9);
      case U'v':
        return literal(0xB);
      case U'c': {
        const auto letter = peek();
        if (!letter || !is_letter(*letter)) {
          return syntax_error("invalid control escape", offset_here());
        }
        ++position_;
        // The remainder drops the letter's case: "J" is 74 and "j" is 106, and both give 10, the
        // line feed.
        return literal(*letter % 32);
      }
      case U'x': {
        QUELT_ASSIGN_OR_RETURN(const std::uint32_t value, parse_hex_digits(2));
        return literal(value);
      }
      case U'u': {
        QUELT_ASSIGN_OR_RETURN(const char32_t value, parse_unicode_escape());
        return literal(value);
      }
      default:
        return outside_grammar();
    }
  }

  // Takes exactly count digits; with the 2 or 4 asked for here the value cannot overflow. On
  // failure the digits already read stay consumed, so a caller that wants to go on must restore
  // the position.
  std::expected<std::uint32_t, PortableRegexError> parse_hex_digits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      const auto digit = peek() ? hex_value(*peek()) : std::nullopt;
      if (!digit) return syntax_error("malformed hex escape", offset_here());
      value = value * 16 + *digit;
      ++position_;
    }
    return value;
  }

  // After "\u": "{hex}" or four hex digits, joining a surrogate pair.
  std::expected<char32_t, PortableRegexError> parse_unicode_escape() {
    if (next_is(U'{')) {
      ++position_;
      if (!peek() || !hex_value(*peek())) {
        return syntax_error("empty code point escape", offset_here());
      }
      std::uint32_t value = 0;
      while (peek()) {
        const auto digit = hex_value(*peek());
        if (!digit) break;
        value = value * 16 + *digit;
        // Tested at each digit, so value stays small enough for the next multiplication however
        // many digits follow. Leading zeros are accepted in any number.
        if (value >= 0x110000) return syntax_error("invalid code point escape", offset_here());
        ++position_;
      }
      if (!next_is(U'}')) return syntax_error("missing delimiter", offset_here());
      ++position_;
      if (value >= 0xD800 && value <= 0xDFFF) {
        return syntax_error("code point escape is not a Unicode scalar", offset_here());
      }
      return static_cast<char32_t>(value);
    }
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t high, parse_hex_digits(4));
    if (high < 0xD800 || high > 0xDBFF || !next_is(U'\\') || !next_is(U'u', 1)) {
      return static_cast<char32_t>(high);
    }
    const std::size_t after_first = position_;
    position_ += 2;
    const auto low = parse_hex_digits(4);
    if (!low || *low < 0xDC00 || *low > 0xDFFF) {
      // The second escape is not the other half of a pair, so it is given back and read again as
      // an atom or class item of its own. If it was malformed, that second reading reports the
      // error.
      position_ = after_first;
      return static_cast<char32_t>(high);
    }
    return static_cast<char32_t>((high - 0xD800) * 0x400 + (*low - 0xDC00) + 0x10000);
  }

  std::vector<PatternChar> chars_;
  std::size_t end_offset_;
  // Index into chars_, not a byte offset; offset_at converts it for errors.
  std::size_t position_ = 0;
  LoweringOutput out_;
  std::uint64_t group_count_ = 0;
  // Largest bound written in braces, 0 when there is none.
  std::uint32_t largest_count_ = 0;
  std::set<std::string> group_names_;
};

}  // namespace

std::expected<ParsedPortablePattern, PortableRegexError> parse_portable_pattern(
    std::string_view pattern) {
  PortableRegexParser parser(pattern);
  return parser.parse();
}

}  // namespace quelt
