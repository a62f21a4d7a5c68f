// The options a built-in call declares beside its named operands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ast/call_option_kinds.h"
#include "core/ast/literal_slot.h"
#include "core/ast/spec_path_id.h"

namespace quelt {

enum class DateForm : std::uint8_t;

// The `day` option of `impute`: absent, a word, or an integer text.
struct ImputeDay {
  enum class Form : std::uint8_t { Absent, Word, Number };
  Form form = Form::Absent;
  std::string text;
  friend bool operator==(const ImputeDay&, const ImputeDay&) = default;
};

// One entry of a mapping call's dictionary as written: the key and its
// literal.
struct MappingOptionEntry {
  std::string key;
  LiteralSlot value;
  friend bool operator==(const MappingOptionEntry&, const MappingOptionEntry&) = default;
};

// The options a call declares beside its named operands. Each field is read
// only by the operations named with it; integer options keep the text as
// written.
struct CallOptions {
  LiteralSlot missing;  // most operations
  LiteralSlot invalid;  // impute, precision, date_text, duration_value, dtc

  // mapping
  std::vector<MappingOptionEntry> entries;
  std::optional<SpecPathId> dictionary_resource;  // the dictionary given as a resource path
  std::string dictionary_resource_text;
  bool case_sensitive = true;
  LiteralSlot unmapped;

  // cut
  std::vector<double> breaks;
  std::vector<std::string> labels;
  bool cut_closed_right = true;

  // str_pad
  std::string width;

  // str_substr
  std::optional<std::string> start;
  std::optional<std::string> length;
  std::optional<std::string> piece;

  // str_extract, str_replace
  std::string pattern;
  std::optional<std::string> group;
  std::string replacement;
  LiteralSlot no_match;

  // str_template
  std::string template_text;

  // str_case
  CaseMode case_mode = CaseMode::Upper;
  std::optional<std::string> delimiters;

  // round_half_away_from_zero
  std::string digits;

  // str_decimal
  std::string decimals;
  std::optional<std::string> decimal_width;

  // temporal operations
  TemporalType type = TemporalType::Date;
  TimeRule time = TimeRule::Absent;
  std::optional<std::string> month;
  ImputeDay day;
  ImputationPart part = ImputationPart::Date;
  bool seconds_collected = false;
  std::vector<DateForm> forms;
  ClosedSide closed = ClosedSide::Right;
  DurationUnit unit = DurationUnit::Absent;

  friend bool operator==(const CallOptions&, const CallOptions&);
};

}  // namespace quelt
