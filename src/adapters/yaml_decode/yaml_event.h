// One event of a YAML text as the restricted reader delivers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/yaml_decode/yaml_position.h"

namespace quelt {

enum class YamlEventKind : std::uint8_t {
  StreamStart,
  StreamEnd,
  DocumentStart,
  DocumentEnd,
  Alias,
  Scalar,
  SequenceStart,
  SequenceEnd,
  MappingStart,
  MappingEnd,
};

enum class YamlScalarStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

// The code points of a scalar value that UTF-8 cannot carry (escaped
// UTF-16 surrogates). They are rare, so they live apart from the event and
// leave it small: an event is stored for every node of every reading.
class ScalarCodePoints {
 public:
  ScalarCodePoints() = default;
  ScalarCodePoints(const ScalarCodePoints& other)
      : held_(other.held_ ? std::make_unique<std::u32string>(*other.held_) : nullptr) {}
  ScalarCodePoints& operator=(const ScalarCodePoints& other) {
    if (this != &other) {
      held_ = other.held_ ? std::make_unique<std::u32string>(*other.held_) : nullptr;
    }
    return *this;
  }
  ScalarCodePoints(ScalarCodePoints&&) noexcept = default;
  ScalarCodePoints& operator=(ScalarCodePoints&&) noexcept = default;
  ScalarCodePoints& operator=(std::u32string code_points) {
    held_ = std::make_unique<std::u32string>(std::move(code_points));
    return *this;
  }

  explicit operator bool() const { return held_ != nullptr; }
  const std::u32string& operator*() const { return *held_; }

  friend bool operator==(const ScalarCodePoints& left, const ScalarCodePoints& right) {
    if (!left.held_ || !right.held_) return !left.held_ && !right.held_;
    return *left.held_ == *right.held_;
  }
  friend bool operator==(const ScalarCodePoints& left, const std::u32string& right) {
    return left.held_ && *left.held_ == right;
  }

 private:
  std::unique_ptr<std::u32string> held_;
};

// The small fields come first, so that they share one word.
struct YamlEvent {
  YamlEventKind kind = YamlEventKind::StreamStart;
  // Document start: whether a "---" marker opened it.
  bool explicit_document = false;
  // Scalar and collection start: whether an explicit tag was written.
  bool tagged = false;
  // Scalar: its style.
  YamlScalarStyle style = YamlScalarStyle::Plain;
  // Alias: the anchor it names. Scalar and collection start: the node's
  // anchor, 0 for none. Anchors are numbered from 1 in order of appearance.
  std::uint64_t anchor = 0;
  // Scalar: its value, UTF-8 text, a view into the bytes of the YamlEvents
  // that hold the event; when it holds escaped UTF-16 surrogates, which
  // UTF-8 cannot carry, it is empty and the code points stand beside it.
  std::string_view value;
  ScalarCodePoints code_points;
  YamlPosition start;
  YamlPosition end;
  friend bool operator==(const YamlEvent&, const YamlEvent&) = default;
};

// The events of one reading of a text, and the one block of bytes that
// holds all their scalar values, so that a reading allocates nothing per
// event. The values view the block, which a move keeps in place; a copy
// would view the original's, so there is none.
class YamlEvents {
 public:
  YamlEvents() = default;
  YamlEvents(const YamlEvents&) = delete;
  YamlEvents& operator=(const YamlEvents&) = delete;
  YamlEvents(YamlEvents&&) noexcept = default;
  YamlEvents& operator=(YamlEvents&&) noexcept = default;

  std::vector<YamlEvent>& events() { return events_; }
  const std::vector<YamlEvent>& events() const { return events_; }
  // The bytes the scalar values view, in the order of their events.
  std::string_view value_bytes() const { return {values_.data(), values_.size()}; }

  std::vector<YamlEvent>::const_iterator begin() const { return events_.begin(); }
  std::vector<YamlEvent>::const_iterator end() const { return events_.end(); }
  std::vector<YamlEvent>::iterator begin() { return events_.begin(); }
  std::vector<YamlEvent>::iterator end() { return events_.end(); }
  std::size_t size() const { return events_.size(); }
  bool empty() const { return events_.empty(); }
  const YamlEvent& operator[](std::size_t index) const { return events_[index]; }
  YamlEvent& operator[](std::size_t index) { return events_[index]; }
  const YamlEvent& back() const { return events_.back(); }

  // Appends an event; a scalar's value is copied into the block. The views
  // are made once the block is complete (seal).
  void push(YamlEvent event, std::string_view value);
  void reserve(std::size_t events, std::size_t value_bytes);
  std::size_t capacity() const { return events_.capacity(); }
  // Empties the reading and keeps the memory its events took, for the next
  // reading to write into.
  void clear();
  // Points every scalar's value into the block.
  void seal();

 private:
  std::vector<YamlEvent> events_;
  std::vector<char> values_;
  // Each scalar's value: where it starts in the block and its size, in the
  // order of the scalars, until seal.
  std::vector<std::pair<std::size_t, std::size_t>> pending_;
};

}  // namespace quelt
