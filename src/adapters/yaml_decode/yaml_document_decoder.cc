#include "adapters/yaml_decode/yaml_document_decoder.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <variant>

#include "adapters/yaml_decode/plain_scalar.h"
#include "adapters/yaml_decode/yaml_reader.h"
#include "core/limit_exceeded.h"
#include "core/document/scalar_key.h"
#include "core/document/scalar_literal_text.h"
#include "core/result.h"
#include "core/text/text_escape.h"

namespace quelt {

namespace {

std::unexpected<YamlDecodeFailure> malformed() {
  return std::unexpected(YamlDecodeFailure{YamlDecodeFailure::Malformed{}});
}

std::unexpected<YamlDecodeFailure> syntax(std::string message, const YamlPosition& position) {
  return std::unexpected(
      YamlDecodeFailure{YamlDecodeFailure::Syntax{std::move(message), position}});
}

std::unexpected<YamlDecodeFailure> too_deep(std::optional<std::uint64_t> actual,
                                            std::optional<YamlPosition> position = std::nullopt) {
  return std::unexpected(YamlDecodeFailure{
      YamlDecodeFailure::Limit{LimitExceeded{"yaml_depth", kYamlDepthLimit, actual}, position}});
}

std::string escaped_key_text(const std::u32string& code_points) {
  std::string out;
  for (char32_t code_point : code_points) {
    append_escaped_code_point(out, code_point, EscapeGrammar::YamlKey);
  }
  return out;
}

}  // namespace

// The tree reader's types are not file-local: YamlDocumentReader::State holds
// a reader, and g++ refuses a member of a file-local type in a class defined
// outside the main file, as this file is when a unity batch includes it.
namespace yaml_tree {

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

// Builds the nodes from the events, one event at a time; the first failure
// ends the building, and the events after it are let go.
class TreeReader {
 public:
  // Room for `expected_nodes` nodes, a guess or the number of events.
  explicit TreeReader(std::size_t expected_nodes) {
    tree_.nodes.reserve(expected_nodes);
    tree_.positions.reserve(expected_nodes);
    tree_.merge_keys.reserve(expected_nodes);
  }

  void take(const YamlEvent& event) {
    if (failure_) return;
    auto taken = step(event);
    if (!taken) failure_ = std::move(taken.error());
  }

  // The tree once every event was taken, and its root's index.
  std::expected<std::uint64_t, YamlDecodeFailure> finish() {
    if (failure_) return std::unexpected(std::move(*failure_));
    if (!open_.empty()) return malformed();
    if (!root_) root_ = tree_.add(DocumentNode::null(), YamlPosition{0, 1, 1}, false);
    return *root_;
  }

  TreeBuilder& tree() { return tree_; }

 private:
  std::expected<void, YamlDecodeFailure> finish_node(DocumentNode&& node,
                                                     const YamlPosition& position,
                                                     bool merge_key) {
    const std::uint64_t index = tree_.add(std::move(node), position, merge_key);
    if (!open_.empty()) {
      children_.push_back(index);
    } else if (root_) {
      return malformed();
    } else {
      root_ = index;
    }
    return {};
  }

  std::expected<void, YamlDecodeFailure> step(const YamlEvent& event) {
    switch (event.kind) {
      case YamlEventKind::StreamStart:
      case YamlEventKind::StreamEnd:
      case YamlEventKind::DocumentStart:
      case YamlEventKind::DocumentEnd:
        return {};
      case YamlEventKind::Alias:
        return malformed();
      case YamlEventKind::Scalar:
      case YamlEventKind::SequenceStart:
      case YamlEventKind::MappingStart:
        if (open_.size() >= kYamlDepthLimit) return too_deep(open_.size() + 1, event.start);
        if (event.anchor != 0 || event.tagged) return malformed();
        break;
      case YamlEventKind::SequenceEnd:
      case YamlEventKind::MappingEnd: {
        const bool mapping = event.kind == YamlEventKind::MappingEnd;
        if (open_.empty() || open_.back().mapping != mapping) return malformed();
        const OpenCollection collection = open_.back();
        open_.pop_back();
        const auto first =
            children_.begin() + static_cast<std::ptrdiff_t>(collection.first_child);
        DocumentNode node = DocumentNode::null();
        if (mapping) {
          if ((children_.end() - first) % 2 != 0) return malformed();
          std::vector<MappingEntry> entries;
          entries.reserve(static_cast<std::size_t>(children_.end() - first) / 2);
          for (auto child = first; child != children_.end(); child += 2) {
            entries.push_back({*child, *(child + 1)});
          }
          node = DocumentNode::mapping(std::move(entries));
        } else {
          node = DocumentNode::sequence(std::vector<std::uint64_t>(first, children_.end()));
        }
        children_.erase(first, children_.end());
        return finish_node(std::move(node), collection.start, false);
      }
    }

    if (event.kind != YamlEventKind::Scalar) {
      open_.push_back(OpenCollection{children_.size(), event.start,
                                     event.kind == YamlEventKind::MappingStart});
      return {};
    }
    if (event.code_points) {
      // Only escapes can carry surrogates, and only quoted scalars have them.
      if (event.style == YamlScalarStyle::Plain) return malformed();
      const std::uint64_t index = tree_.nodes.size();
      tree_.code_point_texts.emplace(index, *event.code_points);
      return finish_node(DocumentNode::text(std::string()), event.start, false);
    }
    const std::string_view text = event.value;
    if (event.style != YamlScalarStyle::Plain) {
      return finish_node(DocumentNode::text(std::string(text)), event.start, false);
    }
    std::optional<DocumentNode> typed = resolve_plain_scalar(text);
    if (!typed) return malformed();
    return finish_node(std::move(*typed), event.start, text == "<<");
  }

  TreeBuilder tree_;
  std::vector<OpenCollection> open_;
  // The children of every open collection, innermost last: one stack for
  // all of them, so a collection allocates only its node's own list.
  std::vector<std::uint64_t> children_;
  std::optional<std::uint64_t> root_;
  std::optional<YamlDecodeFailure> failure_;
};

}  // namespace yaml_tree

namespace {

// How a mapping key is told apart from its siblings: by its ScalarKey, or by
// its code points when it holds escaped surrogates.
using KeyIdentity = std::variant<ScalarKey, std::u32string>;

std::expected<std::string, YamlDecodeFailure> key_text(const yaml_tree::TreeBuilder& tree,
                                                       std::uint64_t key) {
  if (auto found = tree.code_point_texts.find(key); found != tree.code_point_texts.end()) {
    return escaped_key_text(found->second);
  }
  return render_yaml_key_text(tree.nodes[key]);
}

// Merge keys, collection keys and duplicate keys, nearer the root first.
// Within a mapping the first refused entry in order is reported: a key that
// repeats an earlier one, or one that has no identity. The identities of a
// mapping are sorted in one buffer that every mapping reuses.
std::expected<void, YamlDecodeFailure> check_keys(const yaml_tree::TreeBuilder& tree,
                                                  std::uint64_t root) {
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
    const yaml_tree::TreeBuilder& tree, std::uint64_t index, const std::string& path,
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
  append_escaped_text(out, *text, EscapeGrammar::YamlKey);
  return out;
}

std::expected<DecodedYamlDocument, YamlDecodeFailure> decode_yaml_document(std::string_view text) {
  return decode_yaml_document(text, kSpecBytesLimit);
}

namespace {

// The document of a tree reader that took every event of a text.
std::expected<DecodedYamlDocument, YamlDecodeFailure> finish_document(
    yaml_tree::TreeReader& reader) {
  QUELT_ASSIGN_OR_RETURN(const std::uint64_t root, reader.finish());
  yaml_tree::TreeBuilder& tree = reader.tree();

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

}  // namespace

struct YamlDocumentReader::State {
  yaml_tree::TreeReader reader;
};

// A specification's text has about one node for every six bytes: room for
// one every four is seldom outgrown, and room never written to costs no
// memory.
YamlDocumentReader::YamlDocumentReader(std::string_view text)
    : state_(std::make_unique<State>(State{yaml_tree::TreeReader(text.size() / 4 + 4)})) {}

YamlDocumentReader::~YamlDocumentReader() = default;

void YamlDocumentReader::take(const YamlEvent& event) { state_->reader.take(event); }

std::expected<DecodedYamlDocument, YamlDecodeFailure> YamlDocumentReader::finish() {
  return finish_document(state_->reader);
}

std::expected<DecodedYamlDocument, YamlDecodeFailure> decode_yaml_document(
    std::string_view text, std::uint64_t byte_limit) {
  // The tree is built as the events are read, so that they are never kept.
  YamlDocumentReader reader(text);
  if (auto failure = read_yaml_text(text, byte_limit, reader)) {
    return std::unexpected(std::move(*failure));
  }
  return reader.finish();
}

std::expected<DecodedYamlDocument, YamlDecodeFailure> decode_yaml_events(
    const YamlEvents& events) {
  yaml_tree::TreeReader reader(events.size());
  for (const YamlEvent& event : events) reader.take(event);
  return finish_document(reader);
}

}  // namespace quelt
