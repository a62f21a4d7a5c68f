#include "core/portable_regex/portable_regex.h"

#include <re2/re2.h>

#include <utility>

#include "core/internal_error.h"

namespace quelt {

struct PortableRegex::Compiled {
  std::string source;
  std::uint64_t group_count = 0;
  std::unique_ptr<re2::RE2> search;
  std::unique_ptr<re2::RE2> whole;
};

std::string_view portable_regex_resource_name(PortableRegexResource resource) {
  switch (resource) {
    case PortableRegexResource::Depth:
      return "semantic_depth";
    case PortableRegexResource::Regex:
      return "regex_size";
  }
  internal_error("portable regex resource in range");
}

PortableRegex::PortableRegex(std::shared_ptr<const Compiled> compiled)
    : compiled_(std::move(compiled)) {}

const std::string& PortableRegex::source() const { return compiled_->source; }
std::uint64_t PortableRegex::group_count() const { return compiled_->group_count; }

// Early stand-in: hands the pattern to the engine as written.
std::expected<PortableRegex, PortableRegexError> compile_portable_regex(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(static_cast<int64_t>(kPortableRegexSizeLimit));
  auto compiled = std::make_shared<PortableRegex::Compiled>();
  compiled->source = std::string(pattern);
  compiled->search = std::make_unique<re2::RE2>(pattern, options);
  if (!compiled->search->ok()) {
    return std::unexpected(PortableRegexSyntaxError{"invalid pattern", 0});
  }
  compiled->whole = std::make_unique<re2::RE2>("\\A(?:" + std::string(pattern) + ")\\z", options);
  compiled->group_count = static_cast<std::uint64_t>(compiled->search->NumberOfCapturingGroups());
  return PortableRegex(std::move(compiled));
}

std::vector<MatchSpan> find_all_match_spans(const PortableRegex& regex, std::string_view text) {
  std::vector<MatchSpan> spans;
  std::size_t start = 0;
  re2::StringPiece whole_text(text.data(), text.size());
  while (start <= text.size()) {
    re2::StringPiece match;
    if (!regex.compiled().search->Match(whole_text, start, text.size(), RE2::UNANCHORED, &match,
                                        1)) {
      break;
    }
    const auto begin = static_cast<std::size_t>(match.data() - text.data());
    const auto end = begin + match.size();
    spans.push_back({begin, end});
    if (end > begin) {
      start = end;
    } else if (begin >= text.size()) {
      break;
    } else {
      start = begin + 1;
    }
  }
  return spans;
}

std::optional<MatchCaptures> first_match_captures(const PortableRegex& regex,
                                                  std::string_view text) {
  const auto count = static_cast<std::size_t>(regex.group_count()) + 1;
  std::vector<re2::StringPiece> groups(count);
  if (!regex.compiled().search->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                                      RE2::UNANCHORED, groups.data(), static_cast<int>(count))) {
    return std::nullopt;
  }
  MatchCaptures captures;
  for (const auto& group : groups) {
    if (group.data() == nullptr) {
      captures.emplace_back(std::nullopt);
    } else {
      captures.emplace_back(std::string_view(group.data(), group.size()));
    }
  }
  return captures;
}

bool matches_whole_text(const PortableRegex& regex, std::string_view text) {
  return regex.compiled().whole->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                                       RE2::UNANCHORED, nullptr, 0);
}

}  // namespace quelt
