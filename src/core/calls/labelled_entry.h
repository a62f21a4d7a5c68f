// Constructs found at a declaration's site, each with the path where it was
// found, which the declaration checks then judge.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelt {

struct LabelledEntry {
  std::string label;
  std::string path;
  friend bool operator==(const LabelledEntry&, const LabelledEntry&) = default;
};

// Appends a copy of the label with the path (moved in).
void push_labelled_entry(std::vector<LabelledEntry>& entries, std::string_view label,
                         std::string path);

}  // namespace quelt
