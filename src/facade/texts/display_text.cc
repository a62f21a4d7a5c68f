/*
 * Makes texts fit for display by shortening file paths against the working directory and escaping
 * whatever is not printable ASCII. issue_text_with_prefixes joins the two: it passes the file
 * through display_path, adds position, message and codes, and runs ascii_text over the whole line
 * last. The prefixes come from working_directory_prefixes and are passed in, so one reading of the
 * directory can serve many issues.
 */
#include "facade/texts/display_text.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>

#include "adapters/file_resolver/file_resolver.h"
#include "core/diagnostic/excerpt_text.h"
#include "core/value/utf8_code_point.h"
#include "facade/texts/issue_table.h"

namespace quelt {

namespace {

void append_hex_escape(std::string& out, char letter, std::uint32_t code, int digits) {
  // The longest escape is a backslash, a letter and eight digits, which with the terminating NUL
  // takes 11 of the 12 bytes.
  char buffer[12];
  const int written = std::snprintf(buffer, sizeof buffer, "\\%c%0*x", letter, digits, code);
  out.append(buffer, static_cast<std::size_t>(written));
}

// The working directory as the system reports it, or nothing.
std::optional<std::string> current_directory_text() {
  std::string buffer(256, '\0');
  while (true) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    // ERANGE means the buffer was too small, so it doubles from 256 bytes up to 1 MiB; another
    // error, or failure at that size, gives nothing.
    if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Whether `path` continues `head` with a "/" after it.
bool continues_below(std::string_view path, std::string_view head) {
  // The size test must come first, since it keeps the index in range. The "/" test stops "/ab"
  // from counting as below "/a".
  return path.size() > head.size() && path.starts_with(head) && path[head.size()] == '/';
}

// The parent directory of the path without its trailing "/" characters:
// empty for a bare name and for a child of the root; nothing for the root
// or an empty path.
std::optional<std::string_view> parent_text(std::string_view path) {
  const std::string_view trimmed = without_trailing_slashes(path);
  if (trimmed.empty()) return std::nullopt;
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::string_view{};
  // Repeated separators are stripped again here: "a//b" is cut to "a/" and then to "a".
  return without_trailing_slashes(trimmed.substr(0, slash));
}

}  // namespace

std::string ascii_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    // The decoder moves position forward, so the start is kept to fetch the raw byte when decoding
    // fails.
    const std::size_t start = position;
    const std::optional<std::uint32_t> decoded = next_utf8_code_point(text, position);
    const std::uint32_t code =
        decoded ? *decoded : static_cast<unsigned char>(text[start]);
    if (code >= 32 && code <= 126) {
      out.push_back(static_cast<char>(code));
    } else if (code == '\t') {
      out += "\\t";
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code < 256) {
      append_hex_escape(out, 'x', code, 2);
    } else if (code < 65536) {
      append_hex_escape(out, 'u', code, 4);
    } else {
      append_hex_escape(out, 'U', code, 8);
    }
  }
  return out;
}

std::vector<std::string> working_directory_prefixes() {
  std::vector<std::string> prefixes;
  const std::optional<std::string> current = current_directory_text();
  if (!current) return prefixes;
  // The canonical form goes first because display_path takes the first prefix that matches, and
  // the paths it compares are usually canonical by then.
  if (auto canonical = canonical_directory_text(*current)) prefixes.push_back(std::move(*canonical));
  // Only "/" separates on this platform, so the text is taken as it is.
  if (!first_non_utf8_byte(*current)) prefixes.push_back(*current);
  return prefixes;
}

std::string display_path(std::string_view path, const std::vector<std::string>& prefixes) {
  // Without prefixes the path is returned untouched, not even its parent made canonical.
  if (prefixes.empty()) return std::string(path);
  std::string shown(path);
  if (const std::optional<std::string_view> parent = parent_text(path);
      parent && continues_below(path, *parent)) {
    // A child of the root has an empty parent text and "/" as its parent.
    const std::string directory = parent->empty() ? std::string("/") : std::string(*parent);
    if (auto canonical = canonical_directory_text(directory)) {
      shown = std::move(*canonical);
      // The canonical directory ends in "/", so the separator after the parent is skipped. For
      // "/w/sub/a.txt" the parent has 6 characters and substr(7) is "a.txt".
      shown.append(path.substr(parent->size() + 1));
    }
  }
  for (const std::string& prefix : prefixes) {
    const std::string_view head = without_trailing_slashes(prefix);
    // The second test refuses a path that is just the prefix and its slash, which would show as an
    // empty text. With head "/w", "/w/sub/a.txt" is cut from index 3 and shows as "sub/a.txt".
    if (continues_below(shown, head) && shown.size() > head.size() + 1) {
      return shown.substr(head.size() + 1);
    }
  }
  return shown;
}

std::string issue_text_with_prefixes(const Issue& issue,
                                     const std::vector<std::string>& prefixes) {
  std::string text;
  if (issue.location) {
    text = excerpt_text(display_path(issue.location->file, prefixes));
    if (const std::optional<IssuePosition>& position = issue.location->position) {
      text += ':';
      text += std::to_string(position->line);
      text += ':';
      text += std::to_string(position->column);
    }
    text += ": ";
  }
  append_excerpt(text, issue.message, 4 * kExcerptBytes);
  text += " [";
  text += issue.code;
  if (issue.rule) {
    text += ", ";
    text += *issue.rule;
  }
  text += ']';
  // Escaping comes after the cuts to length, so the finished line can be longer than those limits.
  return ascii_text(text);
}

std::string issue_text(const Issue& issue) {
  // Reads the working directory anew on each call; for a batch of issues, get the prefixes once
  // and use issue_text_with_prefixes.
  return issue_text_with_prefixes(issue, working_directory_prefixes());
}

}  // namespace quelt
