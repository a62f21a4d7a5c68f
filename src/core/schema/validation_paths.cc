/*
 * Extends a parent path by one key: render_key_text yields the key's text, entry_key_path picks
 * the form, and join_path_key hands plain keys on to join_path_plain.
 */
#include "core/schema/validation_paths.h"

#include "core/document/document_node.h"
#include "core/document/path_render.h"
#include "core/ast/spec_path.h"

namespace quelt {

namespace {

// An empty key is not plain, so it shows as [''] instead of leaving a trailing dot.
bool is_plain_path_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string join_path_plain(std::string_view path, std::string_view key, bool index) {
  std::string out(path);
  if (index) {
    out.push_back('[');
    out.append(key);
    out.push_back(']');
    return out;
  }
  if (!out.empty()) out.push_back('.');
  out.append(key);
  return out;
}

std::string join_path_key(std::string_view path, std::string_view key) {
  if (is_plain_path_key(key)) return join_path_plain(path, key, false);
  std::string out(path);
  out += "['";
  // Under path "a", the key it's becomes a['it''s'].
  out += double_single_quotes(key);
  out += "']";
  return out;
}

std::expected<std::string, ValidationFailure> render_key_text(std::span<const DocumentNode> nodes,
                                                              std::uint64_t key) {
  std::string text;
  // Every refusal by the renderer is reported as the depth failure.
  if (!render_node_literal(text, nodes, key, false, 0)) {
    return std::unexpected(validation_depth_failure());
  }
  return text;
}

std::string entry_key_path(std::string_view path, const DocumentNode& key,
                           std::string_view key_text, bool spec_path_keys) {
  // Under "a", the integer key 3 gives a[3], while the text key "3" gives a.3.
  const bool numeric =
      key.kind() == DocumentNodeKind::Bool || key.kind() == DocumentNodeKind::Integer;
  if (spec_path_keys && !numeric) return join_path_key(path, key_text);
  return join_path_plain(path, key_text, numeric);
}

}  // namespace quelt
