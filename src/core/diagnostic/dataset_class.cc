/*
 * Matches the whole text, byte for byte, against a fixed list, so "events" or "EVENTS " with a
 * trailing blank gives false.
 */
#include "core/diagnostic/dataset_class.h"

#include <algorithm>
#include <iterator>

namespace quelt {

bool is_sdtm_dataset_class(std::string_view text) {
  constexpr std::string_view kClasses[] = {
      "EVENTS",       "FINDINGS",        "FINDINGS ABOUT",  "INTERVENTIONS",
      "RELATIONSHIP", "SPECIAL PURPOSE", "STUDY REFERENCE", "TRIAL DESIGN",
  };
  return std::ranges::find(kClasses, text) != std::end(kClasses);
}

}  // namespace quelt
