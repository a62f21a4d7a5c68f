#include "core/portable_regex/portable_regex.h"

#include <re2/re2.h>

#include <utility>

#include "core/internal_error.h"
#include "core/portable_regex/empty_iterations.h"
#include "core/portable_regex/portable_regex_parser.h"
#include "core/result.h"

namespace quelt {

struct PortableRegex::Compiled {
  std::string source;
  std::uint64_t group_count = 0;
  std::unique_ptr<const re2::RE2> search;
  std::unique_ptr<const re2::RE2> whole;
  // The pattern's group each of the engine's groups stands for, in the
  // engine's order.
  std::vector<std::uint64_t> engine_groups;
};

namespace {

// The engine counts repetitions up to 1000 and reads a larger count as
// literal text or refuses it; a larger count is refused as too large before
// the engine sees it.
constexpr std::uint32_t kEngineMaxCount = 1000;

constexpr char kEmptyText[] = "";

// The engine reports a group that took no part as a null view, so a text
// must never be one.
std::string_view non_null(std::string_view text) {
  return text.data() == nullptr ? std::string_view(kEmptyText, 0) : text;
}

// Compiles a pattern in the engine's syntax. `lowered` is the documented
// lowered text the engine form was built beside, named when the engine
// refuses what the lowering guarantees to be valid.
std::expected<std::unique_ptr<const re2::RE2>, PortableRegexError> compile_lowered_pattern(
    const std::string& engine_text, std::string_view lowered) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_longest_match(false);
  options.set_case_sensitive(true);
  options.set_log_errors(false);
  options.set_max_mem(static_cast<int64_t>(kPortableRegexSizeLimit));
  auto regex = std::make_unique<const re2::RE2>(engine_text, options);
  if (regex->ok()) return regex;
  switch (regex->error_code()) {
    // The engine bounds counted repetitions (at 1000, also when nested) and
    // the size of the compiled program; both are the size limit here.
    case RE2::ErrorRepeatSize:
    case RE2::ErrorPatternTooLarge:
      return std::unexpected(
          PortableRegexLimitError{PortableRegexResource::Regex, kPortableRegexSizeLimit});
    default:
      internal_error("internal error: entered unreachable code: lowered pattern " +
                     std::string(lowered) + " was rejected: " + regex->error());
  }
}

re2::StringPiece piece(std::string_view text) { return {text.data(), text.size()}; }

// Whether a byte offset of `text` is the start of a character (or the end).
bool at_char_boundary(std::string_view text, std::size_t offset) {
  return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

std::size_t char_length_at(std::string_view text, std::size_t offset) {
  const auto lead = static_cast<unsigned char>(text[offset]);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  std::size_t step = 1;
  while (step < length && offset + step < text.size() && !at_char_boundary(text, offset + step)) {
    ++step;
  }
  return step;
}

// The leftmost match starting at a character boundary at or after `start`,
// with `count` groups. The engine searches byte by byte and may place an
// empty match (of "\B") between the bytes of one character; such a match is
// no match of the pattern, and the search goes on from the next character.
bool search_from(const re2::RE2& regex, std::string_view text, std::size_t start,
                 re2::StringPiece* groups, int count) {
  while (start <= text.size()) {
    if (!regex.Match(piece(text), start, text.size(), RE2::UNANCHORED, groups, count)) {
      return false;
    }
    const auto match_start = static_cast<std::size_t>(groups[0].data() - text.data());
    if (!groups[0].empty() || at_char_boundary(text, match_start)) return true;
    start = match_start + 1;
    while (!at_char_boundary(text, start)) ++start;
  }
  return false;
}

}  // namespace

PortableRegex::PortableRegex(std::shared_ptr<const Compiled> compiled)
    : compiled_(std::move(compiled)) {}

const std::string& PortableRegex::source() const { return compiled_->source; }
std::uint64_t PortableRegex::group_count() const { return compiled_->group_count; }

std::expected<PortableRegex, PortableRegexError> compile_portable_regex(std::string_view pattern) {
  QUELT_ASSIGN_OR_RETURN(ParsedPortablePattern parsed, parse_portable_pattern(pattern));
  if (parsed.depth > kPortableRegexDepthLimit) {
    return std::unexpected(
        PortableRegexLimitError{PortableRegexResource::Depth, kPortableRegexDepthLimit});
  }
  if (parsed.largest_count > kEngineMaxCount) {
    return std::unexpected(
        PortableRegexLimitError{PortableRegexResource::Regex, kPortableRegexSizeLimit});
  }
  QUELT_ASSIGN_OR_RETURN(EnginePattern engine, exclude_empty_iterations(parsed.engine));
  auto compiled = std::make_shared<PortableRegex::Compiled>();
  QUELT_ASSIGN_OR_RETURN(compiled->search, compile_lowered_pattern(engine.text, parsed.lowered));
  QUELT_ASSIGN_OR_RETURN(compiled->whole,
                         compile_lowered_pattern("\\A(?:" + engine.text + ")\\z",
                                                 "\\A(?:" + parsed.lowered + ")\\z"));
  compiled->source = std::string(pattern);
  compiled->group_count = parsed.group_count;
  compiled->engine_groups = std::move(engine.pattern_groups);
  return PortableRegex(std::move(compiled));
}

std::vector<MatchSpan> find_all_match_spans(const PortableRegex& regex, std::string_view text) {
  text = non_null(text);
  std::vector<MatchSpan> spans;
  const re2::RE2& search = *regex.compiled().search;
  std::size_t start = 0;
  re2::StringPiece match;
  while (search_from(search, text, start, &match, 1)) {
    const auto begin = static_cast<std::size_t>(match.data() - text.data());
    const auto end = begin + match.size();
    spans.push_back({begin, end});
    if (end > begin) {
      start = end;
    } else if (begin >= text.size()) {
      break;
    } else {
      start = begin + char_length_at(text, begin);
    }
  }
  return spans;
}

std::optional<MatchCaptures> first_match_captures(const PortableRegex& regex,
                                                  std::string_view text) {
  text = non_null(text);
  const PortableRegex::Compiled& compiled = regex.compiled();
  const auto count = compiled.engine_groups.size() + 1;
  std::vector<re2::StringPiece> groups(count);
  if (!search_from(*compiled.search, text, 0, groups.data(), static_cast<int>(count))) {
    return std::nullopt;
  }
  MatchCaptures captures(static_cast<std::size_t>(regex.group_count()) + 1);
  captures[0] = std::string_view(groups[0].data(), groups[0].size());
  for (std::size_t i = 1; i < count; ++i) {
    if (groups[i].data() == nullptr) continue;
    const std::string_view group(groups[i].data(), groups[i].size());
    // Engine groups that stand for one group come from different iterations
    // of a repetition; the later iteration lies further on in the text.
    auto& capture = captures[compiled.engine_groups[i - 1]];
    if (!capture || std::pair(group.data(), group.data() + group.size()) >
                        std::pair(capture->data(), capture->data() + capture->size())) {
      capture = group;
    }
  }
  return captures;
}

bool pattern_is_match(const PortableRegex& regex, std::string_view text) {
  text = non_null(text);
  re2::StringPiece match;
  return search_from(*regex.compiled().search, text, 0, &match, 1);
}

bool matches_whole_text(const PortableRegex& regex, std::string_view text) {
  return regex.compiled().whole->Match(piece(text), 0, text.size(), RE2::ANCHOR_BOTH, nullptr, 0);
}

}  // namespace quelt
