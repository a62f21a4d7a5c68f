// The spec paths of a source view's nodes: "$" for the root, then a step
// per key, name or index below it.

#include "adapters/lint/lint_source.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>

#include "adapters/lint/lint_source_internal.h"

namespace quelt {
namespace {

// Appends a key's step to a spec path: ".key" (or "key" first) for a
// simple key, "['key']" with quotes doubled otherwise. `Path` takes
// characters and texts by +=.
template <class Path>
void append_key_step(Path& path, bool after_parent, std::string_view key) {
  const bool simple = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  if (simple) {
    if (after_parent) path += '.';
    path += key;
    return;
  }
  path += "['";
  for (const char c : key) {
    path += c;
    if (c == '\'') path += '\'';
  }
  path += "']";
}

// The spec paths of every node, written one after another into one block,
// the block the source keeps: each node's path is its parent's path
// followed by one step, so a path is built by copying its parent's bytes,
// without a string of its own.
class SpecPathWriter {
 public:
  explicit SpecPathWriter(const LintSource& source)
      : source_(source), spans_(source.nodes.size(), Span{0, 0}) {
    // Most paths are a few steps of short keys: room for that spares the
    // copies of growing; room never written to costs no memory.
    text_.reserve(source.nodes.size() * 48 + 16);
  }

  void write(std::size_t root) {
    assign(root, Span{text_.append("$"), 1});
  }

  // Moves the block into `source` (its bytes stay in place) and points the
  // paths into it.
  void finish(LintSource& source) {
    source.spec_path_text = std::move(text_);
    source.spec_paths.clear();
    source.spec_paths.reserve(spans_.size());
    const char* base = source.spec_path_text.data();
    for (const Span& span : spans_) source.spec_paths.emplace_back(base + span.offset, span.size);
  }

 private:
  struct Span {
    std::size_t offset = 0;
    std::size_t size = 0;
  };

  // Appends to the block by +=, as append_key_step writes.
  struct Appender {
    LintByteBlock& text;
    void operator+=(char c) { text.push_back(c); }
    void operator+=(std::string_view more) { text.append(more); }
  };

  // A new path: `prefix` (a path written before), then what `step` appends.
  template <class Step>
  Span extend(Span prefix, Step&& step) {
    const std::size_t start = text_.append_own(prefix.offset, prefix.size);
    Appender out{text_};
    step(out);
    return Span{start, text_.size() - start};
  }

  void assign(std::size_t index, Span path) {
    spans_[index] = path;
    const LintNode& node = source_.nodes[index];
    // Steps under the root start the path afresh: "columns", not "$.columns".
    const bool at_root = index == *source_.root;
    const Span parent = at_root ? Span{path.offset, 0} : path;
    if (node.kind == LintNodeKind::Sequence) {
      for (std::size_t item_idx = 0; item_idx < node.items.size(); ++item_idx) {
        const std::size_t item = node.items[item_idx];
        std::optional<std::string_view> name;
        if (source_.nodes[item].kind == LintNodeKind::Mapping) {
          std::optional<std::size_t> named = lint_mapping_value(source_, item, "name");
          if (!named) named = lint_mapping_value(source_, item, "id");
          if (named) name = text_scalar(source_, *named);
        }
        const Span item_path =
            name ? extend(parent, [&](Appender& out) {
              append_key_step(out, parent.size > 0, *name);
            })
                 : extend(path, [&](Appender& out) {
                     out += '[';
                     char digits[24];
                     const auto written =
                         std::to_chars(std::begin(digits), std::end(digits), item_idx);
                     out += std::string_view(digits,
                                             static_cast<std::size_t>(written.ptr - digits));
                     out += ']';
                   });
        assign(item, item_path);
      }
    } else if (node.kind == LintNodeKind::Mapping) {
      for (const auto& [key, value] : node.entries) {
        const LintNode& key_node = source_.nodes[key];
        const Span value_path = extend(parent, [&](Appender& out) {
          if (key_reads_as_text(key_node)) {
            append_key_step(out, parent.size > 0, key_node.text);
            return;
          }
          out += '[';
          if (key_node.kind == LintNodeKind::Scalar) out += key_node.text;
          out += ']';
        });
        // A key shares its entry's path, so that findings about a key name
        // the entry.
        spans_[key] = value_path;
        assign(value, value_path);
      }
    }
  }

  const LintSource& source_;
  std::vector<Span> spans_;
  LintByteBlock text_;
};

}  // namespace

void write_spec_paths(LintSource& source) {
  SpecPathWriter paths(source);
  paths.write(*source.root);
  paths.finish(source);
}

std::string join_spec_path(std::string_view path, std::string_view key) {
  std::string joined(path);
  append_key_step(joined, !joined.empty(), key);
  return joined;
}

}  // namespace quelt
