#include "core/submission_origin/submission_vocabulary.h"

#include <algorithm>

namespace quelt {
namespace {

template <std::size_t N>
std::optional<std::size_t> vocabulary_position(const std::array<std::string_view, N>& texts,
                                               std::string_view text) {
  const auto found = std::ranges::find(texts, text);
  if (found == texts.end()) return std::nullopt;
  return static_cast<std::size_t>(found - texts.begin());
}

}  // namespace

std::optional<OriginType> origin_type_from_text(std::string_view text) {
  const auto position = vocabulary_position(kOriginTypeTexts, text);
  if (!position) return std::nullopt;
  return static_cast<OriginType>(*position);
}

std::string_view origin_type_text(OriginType type) {
  return kOriginTypeTexts.at(static_cast<std::size_t>(type));
}

std::optional<OriginSource> origin_source_from_text(std::string_view text) {
  const auto position = vocabulary_position(kOriginSourceTexts, text);
  if (!position) return std::nullopt;
  return static_cast<OriginSource>(*position);
}

std::optional<std::size_t> define_data_type_position(std::string_view text) {
  return vocabulary_position(kDefineDataTypeTexts, text);
}

}  // namespace quelt
