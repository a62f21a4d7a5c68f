/*
 * Appends one entry, copying the label so that the caller's text may go away.
 */
#include "core/calls/labelled_entry.h"

namespace quelt {

void push_labelled_entry(std::vector<LabelledEntry>& entries, std::string_view label,
                         std::string path) {
  entries.push_back(LabelledEntry{std::string(label), std::move(path)});
}

}  // namespace quelt
