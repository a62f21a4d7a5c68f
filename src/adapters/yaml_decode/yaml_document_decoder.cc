#include "adapters/yaml_decode/yaml_document_decoder.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <variant>

#include "adapters/yaml_decode/plain_scalar.h"
#include "adapters/yaml_decode/yaml_reader.h"
#include "core/limit_exceeded.h"
#include "core/document/scalar_key.h"
#include "core/document/scalar_literal_text.h"
#include "core/result.h"
#include "core/value/utf8_code_point.h"

namespace quelt {

namespace {

std::unexpected<YamlDecodeFailure> malformed() {
  return std::unexpected(YamlDecodeFailure{YamlDecodeFailure::Malformed{}});
}

std::unexpected<YamlDecodeFailure> syntax(std::string message, const YamlPosition& position) {
  return std::unexpected(
      YamlDecodeFailure{YamlDecodeFailure::Syntax{std::move(message), position}});
}

std::unexpected<YamlDecodeFailure> too_deep(std::optional<std::uint64_t> actual) {
  return std::unexpected(YamlDecodeFailure{
      YamlDecodeFailure::Limit{LimitExceeded{"yaml_depth", kYamlDepthLimit, actual}}});
}

void append_key_character(std::string& out, std::uint32_t code_point) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto append_hex = [&out](std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      out.push_back(kHex[(value >> shift) & 0xF]);
  };
  switch (code_point) {
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (code_point >= 0x20 && code_point <= 0x7E) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x100) {
    out += "\\x";
    append_hex(code_point, 2);
  } else if (code_point < 0x10000) {
    out += "\\u";
    append_hex(code_point, 4);
  } else {
    out += "\\U";
    append_hex(code_point, 8);
  }
}

std::string escaped_key_text(const std::u32string& code_points) {
  std::string out;
  for (char32_t code_point : code_points) append_key_character(out, code_point);
  return out;
}

// The tree under construction: nodes in the order they finish, with their
// positions. A text that holds escaped surrogates stands in the node vector
// as an empty text, and its code points are kept beside it.
struct TreeBuilder {
  std::vector<DocumentNode> nodes;
  std::vector<YamlPosition> positions;
  std::vector<bool> merge_keys;
  std::map<std::uint64_t, std::u32string> code_point_texts;

  std::uint64_t add(DocumentNode&& node, const YamlPosition& position, bool merge_key) {
    nodes.push_back(std::move(node));
    positions.push_back(position);
    merge_keys.push_back(merge_key);
    return nodes.size() - 1;
  }
};

// A collection being read: its children are the ones on the shared stack
// from `first_child` on.
struct OpenCollection {
  std::size_t first_child = 0;
  YamlPosition start;
  bool mapping = false;
};

// Builds the nodes from the events; gives the root's index.
std::expected<std::uint64_t, YamlDecodeFailure> build_tree(const YamlEvents& events,
                                                           TreeBuilder& tree) {
  std::vector<OpenCollection> open;
  // The children of every open collection, innermost last: one stack for
  // all of them, so a collection allocates only its node's own list.
  std::vector<std::uint64_t> children;
  std::optional<std::uint64_t> root;
  tree.nodes.reserve(events.size());
  tree.positions.reserve(events.size());
  tree.merge_keys.reserve(events.size());
  auto finish = [&](DocumentNode&& node, const YamlPosition& position,
                    bool merge_key) -> std::expected<void, YamlDecodeFailure> {
    const std::uint64_t index = tree.add(std::move(node), position, merge_key);
    if (!open.empty()) {
      children.push_back(index);
    } else if (root) {
      return malformed();
    } else {
      root = index;
    }
    return {};
  };

  for (const YamlEvent& event : events) {
    switch (event.kind) {
      case YamlEventKind::StreamStart:
      case YamlEventKind::StreamEnd:
      case YamlEventKind::DocumentStart:
      case YamlEventKind::DocumentEnd:
        continue;
      case YamlEventKind::Alias:
        return malformed();
      case YamlEventKind::Scalar:
      case YamlEventKind::SequenceStart:
      case YamlEventKind::MappingStart:
        if (open.size() >= kYamlDepthLimit) return too_deep(open.size() + 1);
        if (event.anchor != 0 || event.tagged) return malformed();
        break;
      case YamlEventKind::SequenceEnd:
      case YamlEventKind::MappingEnd: {
        const bool mapping = event.kind == YamlEventKind::MappingEnd;
        if (open.empty() || open.back().mapping != mapping) return malformed();
        const OpenCollection collection = open.back();
        open.pop_back();
        const auto first = children.begin() + static_cast<std::ptrdiff_t>(collection.first_child);
        DocumentNode node = DocumentNode::null();
        if (mapping) {
          if ((children.end() - first) % 2 != 0) return malformed();
          std::vector<MappingEntry> entries;
          entries.reserve(static_cast<std::size_t>(children.end() - first) / 2);
          for (auto child = first; child != children.end(); child += 2) {
            entries.push_back({*child, *(child + 1)});
          }
          node = DocumentNode::mapping(std::move(entries));
        } else {
          node = DocumentNode::sequence(std::vector<std::uint64_t>(first, children.end()));
        }
        children.erase(first, children.end());
        QUELT_RETURN_IF_ERROR(finish(std::move(node), collection.start, false));
        continue;
      }
    }

    if (event.kind != YamlEventKind::Scalar) {
      open.push_back(
          OpenCollection{children.size(), event.start, event.kind == YamlEventKind::MappingStart});
      continue;
    }
    std::expected<void, YamlDecodeFailure> finished;
    if (event.code_points) {
      // Only escapes can carry surrogates, and only quoted scalars have them.
      if (event.style == YamlScalarStyle::Plain) return malformed();
      const std::uint64_t index = tree.nodes.size();
      tree.code_point_texts.emplace(index, *event.code_points);
      finished = finish(DocumentNode::text(std::string()), event.start, false);
    } else {
      const std::string_view text = event.value;
      if (event.style != YamlScalarStyle::Plain) {
        finished = finish(DocumentNode::text(std::string(text)), event.start, false);
      } else {
        std::optional<DocumentNode> typed = resolve_plain_scalar(text);
        if (!typed) return malformed();
        finished = finish(std::move(*typed), event.start, text == "<<");
      }
    }
    if (!finished) return std::unexpected(std::move(finished).error());
  }
  if (!open.empty()) return malformed();
  if (!root) root = tree.add(DocumentNode::null(), YamlPosition{0, 1, 1}, false);
  return *root;
}

// How a mapping key is told apart from its siblings: by its ScalarKey, or by
// its code points when it holds escaped surrogates.
using KeyIdentity = std::variant<ScalarKey, std::u32string>;

std::expected<std::string, YamlDecodeFailure> key_text(const TreeBuilder& tree, std::uint64_t key) {
  if (auto found = tree.code_point_texts.find(key); found != tree.code_point_texts.end()) {
    return escaped_key_text(found->second);
  }
  return render_yaml_key_text(tree.nodes[key]);
}

// Merge keys, collection keys and duplicate keys, nearer the root first.
// Within a mapping the first refused entry in order is reported: a key that
// repeats an earlier one, or one that has no identity. The identities of a
// mapping are sorted in one buffer that every mapping reuses.
std::expected<void, YamlDecodeFailure> check_keys(const TreeBuilder& tree, std::uint64_t root) {
  std::deque<std::uint64_t> queue{root};
  std::vector<std::pair<KeyIdentity, std::size_t>> identities;
  while (!queue.empty()) {
    const DocumentNode& node = tree.nodes[queue.front()];
    queue.pop_front();
    if (node.kind() == DocumentNodeKind::Sequence) {
      queue.insert(queue.end(), node.items().begin(), node.items().end());
      continue;
    }
    if (node.kind() != DocumentNodeKind::Mapping) continue;
    const auto entries = node.entries();
    for (const MappingEntry& entry : entries) {
      if (tree.merge_keys[entry.key]) {
        return syntax("YAML merge keys are not allowed", tree.positions[entry.key]);
      }
    }
    // The first entry whose key has no identity, and why.
    std::size_t refused = entries.size();
    bool collection_key = false;
    identities.clear();
    for (std::size_t entry_idx = 0; entry_idx < entries.size(); ++entry_idx) {
      const std::uint64_t key_index = entries[entry_idx].key;
      const DocumentNode& key = tree.nodes[key_index];
      if (key.is_collection()) {
        refused = entry_idx;
        collection_key = true;
        break;
      }
      if (auto found = tree.code_point_texts.find(key_index);
          found != tree.code_point_texts.end()) {
        identities.emplace_back(found->second, entry_idx);
        continue;
      }
      if ((key.kind() == DocumentNodeKind::Integer &&
           !is_canonical_integer_text(key.integer_text())) ||
          (key.kind() == DocumentNodeKind::Float && !std::isfinite(key.float_value()))) {
        refused = entry_idx;
        break;
      }
      identities.emplace_back(*scalar_key(key), entry_idx);
    }
    // The first entry in order whose identity an earlier entry has.
    std::size_t repeated = entries.size();
    if (identities.size() > 1) {
      std::sort(identities.begin(), identities.end());
      for (std::size_t at = 1; at < identities.size(); ++at) {
        if (identities[at].first == identities[at - 1].first) {
          repeated = std::min(repeated, identities[at].second);
        }
      }
    }
    if (repeated < refused) {
      const std::uint64_t key = entries[repeated].key;
      QUELT_ASSIGN_OR_RETURN(const std::string text, key_text(tree, key));
      return syntax("found duplicate key '" + text + "'", tree.positions[key]);
    }
    if (refused < entries.size()) {
      if (!collection_key) return malformed();
      return syntax("a mapping key must be a scalar", tree.positions[entries[refused].key]);
    }
    for (const MappingEntry& entry : entries) queue.push_back(entry.value);
  }
  return {};
}

// Walks the tree in document order and reports each text that holds escaped
// surrogates with its path. Nesting is bounded by the depth check, so the
// recursion is too.
std::expected<void, YamlDecodeFailure> collect_surrogate_escapes(
    const TreeBuilder& tree, std::uint64_t index, const std::string& path,
    std::vector<SurrogateEscape>& escapes) {
  if (auto found = tree.code_point_texts.find(index); found != tree.code_point_texts.end()) {
    const std::u32string& code_points = found->second;
    auto surrogate =
        std::ranges::find_if(code_points, [](char32_t c) { return c >= 0xD800 && c <= 0xDFFF; });
    if (surrogate == code_points.end()) return malformed();
    escapes.push_back(SurrogateEscape{path,
                                      static_cast<std::uint64_t>(surrogate - code_points.begin()),
                                      static_cast<std::uint32_t>(*surrogate)});
    return {};
  }
  const DocumentNode& node = tree.nodes[index];
  if (node.kind() == DocumentNodeKind::Sequence) {
    auto items = node.items();
    for (std::size_t item = 0; item < items.size(); ++item) {
      auto walked = collect_surrogate_escapes(tree, items[item],
                                              path + "[" + std::to_string(item) + "]", escapes);
      if (!walked) return walked;
    }
  } else if (node.kind() == DocumentNodeKind::Mapping) {
    for (const MappingEntry& entry : node.entries()) {
      auto walked_key = collect_surrogate_escapes(tree, entry.key, path + ".<key>", escapes);
      if (!walked_key) return walked_key;
      QUELT_ASSIGN_OR_RETURN(const std::string text, key_text(tree, entry.key));
      auto walked_value = collect_surrogate_escapes(tree, entry.value, path + "." + text, escapes);
      if (!walked_value) return walked_value;
    }
  }
  return {};
}

}  // namespace

std::expected<std::string, YamlDecodeFailure> render_yaml_key_text(const DocumentNode& key) {
  std::optional<std::string> text = scalar_literal_text(key);
  if (!text) return malformed();
  std::string out;
  std::size_t position = 0;
  while (position < text->size()) {
    const std::size_t start = position;
    std::optional<std::uint32_t> code_point = next_utf8_code_point(*text, position);
    append_key_character(out,
                         code_point ? *code_point : static_cast<unsigned char>((*text)[start]));
  }
  return out;
}

std::expected<DecodedYamlDocument, YamlDecodeFailure> decode_yaml_document(std::string_view text) {
  return decode_yaml_document(text, kSpecBytesLimit);
}

std::expected<DecodedYamlDocument, YamlDecodeFailure> decode_yaml_document(
    std::string_view text, std::uint64_t byte_limit) {
  QUELT_ASSIGN_OR_RETURN(const YamlEvents events, parse_yaml_text(text, byte_limit));
  return decode_yaml_events(events);
}

std::expected<DecodedYamlDocument, YamlDecodeFailure> decode_yaml_events(
    const YamlEvents& events) {
  TreeBuilder tree;
  QUELT_ASSIGN_OR_RETURN(const std::uint64_t root, build_tree(events, tree));

  QUELT_RETURN_IF_ERROR(check_keys(tree, root));

  if (!tree.code_point_texts.empty()) {
    std::vector<SurrogateEscape> escapes;
    QUELT_RETURN_IF_ERROR(collect_surrogate_escapes(tree, root, "$", escapes));
    return std::unexpected(
        YamlDecodeFailure{YamlDecodeFailure::SurrogateEscapes{std::move(escapes)}});
  }

  auto document = admit_document(std::move(tree.nodes), root);
  if (!document) {
    if (document.error().kind == AdmissionFailureKind::TooDeep) return too_deep(std::nullopt);
    return malformed();
  }
  return DecodedYamlDocument{std::move(*document), std::move(tree.positions)};
}

}  // namespace quelt
