// The output contract of a producing specification, as an input linked to
// it through `schema` expects to find it in the producer's artifact.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/value/value_enums.h"

namespace quelt {

// One output column of the producer, in the order of its `output.columns`;
// the optional texts are absent when the producer does not declare them
// ("length" and "significant_digits" are canonical integer texts).
struct ProducerColumn {
  std::string name;
  std::string label;
  std::optional<std::string> data_type;
  std::optional<std::string> length;
  std::optional<std::string> significant_digits;
  std::optional<std::string> display_format;
  std::optional<std::string> codelist;
  ColumnType type = ColumnType::Str;
  friend bool operator==(const ProducerColumn&, const ProducerColumn&) = default;
};

struct ProducerSchema {
  std::vector<ProducerColumn> columns;
  std::string domain;
  friend bool operator==(const ProducerSchema&, const ProducerSchema&) = default;
};

}  // namespace quelt
