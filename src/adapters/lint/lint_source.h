// The source view of one linted document: its text and lines, a node tree
// with exact positions and spec paths, the lines inside multi-line values,
// the newline style and the suppression comments. Every rule and every fix
// reads a document through this view.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/yaml_decode/yaml_decode_failure.h"
#include "adapters/yaml_decode/yaml_event.h"
#include "core/document/document.h"
#include "core/internal_error.h"

namespace quelt {

enum class LintNodeKind : std::uint8_t { Scalar = 0, Sequence = 1, Mapping = 2 };

// Lines and columns are 0-based; columns count bytes. A linted text is
// within the document budget, far below 4 GiB, so 32 bits hold every
// position and a node takes less memory.
struct LintPosition {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t offset = 0;
};

struct LintNode {
  LintNodeKind kind = LintNodeKind::Scalar;
  YamlScalarStyle scalar_style = YamlScalarStyle::Plain;  // scalars
  bool flow = false;                                      // collections
  // Scalars: the decoded value, a view into the source's `bytes`.
  std::string_view text;
  // Views into the source's `child_items` and `child_entries`.
  std::span<const std::size_t> items;
  std::span<const std::pair<std::size_t, std::size_t>> entries;  // (key, value)
  LintPosition start;
  LintPosition end;
};

struct Suppression {
  std::vector<std::string> names;
  std::string reason;
  std::size_t line = 0;
  std::size_t target = 0;
  std::size_t end = 0;
};

// A node a line wrap may rewrite: an item or a same-line mapping value of a
// block collection that is a scalar or a flow collection, with the column
// its parent places it at and the start line of that parent.
struct LintWrapCandidate {
  std::size_t node = 0;
  std::size_t indent = 0;
  std::size_t parent_line = 0;
  bool item = false;
};

// For each line, the wrap candidates whose lines cover it, in pre-order of
// their parents and then in their parents' order: `candidates` from
// `line_starts[line]` to `line_starts[line + 1]`.
struct LintWrapIndex {
  std::vector<std::size_t> line_starts;
  std::vector<LintWrapCandidate> candidates;
};

// How each line ends; the last line of a text may end with none.
enum class LineBreak : std::uint8_t { None, Lf, CrLf, Cr };

std::string_view line_break_text(LineBreak kind);

using LintReadFailure = YamlDecodeFailure;

// A block of bytes that views point into. It is allocated once and never
// moves: a move of its owner keeps it in place, and growing it (only before
// anything views it) copies it to a new block. Bytes reserved and never
// written take no memory.
class LintByteBlock {
 public:
  LintByteBlock() = default;
  LintByteBlock(LintByteBlock&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  LintByteBlock& operator=(LintByteBlock&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  void reserve(std::size_t bytes);
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  const char* data() const { return data_.get(); }
  // Whether `bytes` more fit without growing.
  bool fits(std::size_t bytes) const { return bytes <= capacity_ - size_; }
  // Appends, growing the block when the bytes do not fit; gives where they
  // start.
  std::size_t append(std::string_view bytes) {
    if (!fits(bytes.size())) make_room(bytes.size());
    const std::size_t at = size_;
    if (!bytes.empty()) std::memcpy(data_.get() + at, bytes.data(), bytes.size());
    size_ += bytes.size();
    return at;
  }
  void push_back(char c) {
    if (!fits(1)) make_room(1);
    data_[size_++] = c;
  }
  // Appends a copy of `size` bytes of the block from `offset`.
  std::size_t append_own(std::size_t offset, std::size_t size) {
    QUELT_CHECK_LE(offset + size, size_, "a copied part of a byte block lies inside it");
    if (!fits(size)) make_room(size);
    const std::size_t at = size_;
    if (size > 0) std::memcpy(data_.get() + at, data_.get() + offset, size);
    size_ += size;
    return at;
  }

 private:
  void make_room(std::size_t bytes);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct LintSource {
  std::optional<std::size_t> root;
  std::string text;
  // The text's lines without their breaks, views into `bytes`.
  std::vector<std::string_view> lines;
  std::vector<LineBreak> breaks;  // one per line
  // The offset in `text` where each line starts, and the text's size last.
  std::vector<std::uint64_t> line_starts;
  std::vector<LintNode> nodes;
  // The items of every sequence and the entries of every mapping, one
  // block each for all the nodes, which view them; a move keeps them in
  // place.
  std::vector<std::size_t> child_items;
  std::vector<std::pair<std::size_t, std::size_t>> child_entries;
  // A copy of the text, then the bytes of every scalar's value: the lines
  // and the scalar nodes view it.
  LintByteBlock bytes;
  std::vector<bool> continuation;
  std::vector<Suppression> suppressions;
  // The spec path of each node (empty for a node no path reaches), a view
  // into `spec_path_text`, which holds them all.
  std::vector<std::string_view> spec_paths;
  LintByteBlock spec_path_text;
  // Every node reachable from the root, in pre-order (see node_path_list).
  std::vector<std::uint32_t> preorder;
  std::optional<Document> document;
  // Built by the first line wrap asked of this view (see wrap_index).
  mutable std::optional<LintWrapIndex> wrap_candidates;
  std::string newline = "\n";
  bool fragment = false;

  LintSource() = default;
  LintSource(const LintSource&) = delete;
  LintSource& operator=(const LintSource&) = delete;
  LintSource(LintSource&&) = default;
  LintSource& operator=(LintSource&&) = default;
};

// The admitted document of the text, then the source view with it attached.
std::expected<LintSource, LintReadFailure> load_lint_source(std::string_view text);
// The source view alone. The text must be ASCII and within the document
// budget, as the decoder requires.
std::expected<LintSource, LintReadFailure> read_lint_source(std::string_view text);
// The source view of a text from the events parse_yaml_text gave for it.
std::expected<LintSource, LintReadFailure> lint_source_of_events(std::string_view text,
                                                                 const YamlEvents& events);

// Tree services; an index outside the source is an internal error.
// node_at is inline: every rule and fix calls it for most nodes.
inline const LintNode& node_at(const LintSource& source, std::size_t index) {
  QUELT_CHECK_LT(index, source.nodes.size(), "a lint node index lies inside its source");
  return source.nodes[index];
}
std::optional<std::span<const std::size_t>> sequence_items(const LintSource& source,
                                                           std::size_t index);
std::optional<std::span<const std::pair<std::size_t, std::size_t>>> mapping_entries(
    const LintSource& source, std::size_t index);
std::optional<std::string_view> scalar_text(const LintSource& source, std::size_t index);
// The text of a quoted or block scalar, or of a plain one that reads as text.
std::optional<std::string_view> text_scalar(const LintSource& source, std::size_t index);
std::optional<std::size_t> lint_mapping_value(const LintSource& source, std::size_t mapping,
                                              std::string_view key);
std::optional<std::size_t> mapping_key_node(const LintSource& source, std::size_t mapping,
                                            std::string_view key);
std::string_view lint_node_text(const LintSource& source, std::size_t index);
std::string_view node_spec_path(const LintSource& source, std::size_t index);
// Every node reachable from the root through items and mapping values, in
// pre-order, each as (spec path, node index).
class LintPathList {
 public:
  class Iterator {
   public:
    Iterator(const LintSource& source, const std::uint32_t* at) : source_(&source), at_(at) {}
    std::pair<std::string_view, std::size_t> operator*() const {
      return {source_->spec_paths[*at_], *at_};
    }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    friend bool operator==(const Iterator& left, const Iterator& right) {
      return left.at_ == right.at_;
    }

   private:
    const LintSource* source_;
    const std::uint32_t* at_;
  };
  explicit LintPathList(const LintSource& source) : source_(source) {}
  Iterator begin() const { return Iterator(source_, source_.preorder.data()); }
  Iterator end() const {
    return Iterator(source_, source_.preorder.data() + source_.preorder.size());
  }

 private:
  const LintSource& source_;
};
LintPathList node_path_list(const LintSource& source);
std::size_t node_last_line(const LintSource& source, std::size_t index);
// The last line of a mapping entry: its value's, or its key's when the
// text writes no value.
std::size_t entry_last_line(const LintSource& source, std::size_t key, std::size_t value);
// The wrap candidates of every line, built on first use.
const LintWrapIndex& wrap_index(const LintSource& source);
bool is_flow_collection(const LintSource& source, std::size_t index);
bool is_comment_line(const LintSource& source, std::size_t line);
bool is_blank_line(const LintSource& source, std::size_t line);
std::size_t comment_block_start(const LintSource& source, std::size_t line);
bool root_declares_key(const LintSource& source, std::string_view key);
bool uses_inheritance(const LintSource& source);

// Text services.
bool is_lint_whitespace(char c);
std::string_view line_prefix(std::string_view text, std::size_t n);
std::string_view line_suffix(std::string_view text, std::size_t n);
std::string_view trim_text(std::string_view text);
std::string_view trim_text_end(std::string_view text);
std::vector<std::string_view> split_source_lines(std::string_view text);
std::string join_spec_path(std::string_view path, std::string_view key);
std::uint64_t quoted_scalar_end(std::string_view text, std::uint64_t start, std::uint64_t limit);
bool is_utf8_text(std::string_view text);
// Whether a plain scalar's text types as text (not null, bool or number).
bool plain_scalar_reads_as_text(std::string_view text);

}  // namespace quelt
