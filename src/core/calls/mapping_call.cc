/*
 * Builds the record of a mapping call and reports duration units that their place does not admit.
 * The build checks that source and call path are present, then, when case is ignored, that no two
 * keys fold alike, and only then moves its arguments into the record. Entries sit in an immutable
 * shared vector, so copying a dictionary copies a pointer.
 */
#include "core/calls/mapping_call.h"

#include <map>

#include "core/calls/temporal_options.h"
#include "core/calls/operand_reports.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {

namespace {

// Folds only the bytes a to z, whatever the locale: "n/a" becomes "N/A", while the bytes of a
// non-ASCII letter stay as they are, so such letters still differ by case.
std::string fold_ascii_upper(std::string_view key) {
  std::string folded(key);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

}  // namespace

// An empty dictionary still owns a vector; the accessors dereference entries_ without a null test.
MappingEntries::MappingEntries()
    : entries_(std::make_shared<const std::vector<MappingCallEntry>>()) {}
MappingEntries::MappingEntries(std::vector<MappingCallEntry> entries)
    : entries_(std::make_shared<const std::vector<MappingCallEntry>>(std::move(entries))) {}
MappingEntries::MappingEntries(std::initializer_list<MappingCallEntry> entries)
    : entries_(std::make_shared<const std::vector<MappingCallEntry>>(entries)) {}

// Comparing the pointers first spares the walk over the entries when both sides share one vector.
bool operator==(const MappingEntries& a, const MappingEntries& b) {
  return a.entries_ == b.entries_ || *a.entries_ == *b.entries_;
}

MappingBuild build_mapping_call(std::string_view source, std::string_view call_path,
                                std::vector<MappingCallEntry> entries, bool case_sensitive,
                                std::optional<OwnedCell> missing,
                                std::optional<OwnedCell> unmapped) {
  if (source.empty() || call_path.empty()) return std::monostate{};
  if (!case_sensitive) {
    // std::string compares as unsigned bytes through char_traits<char>.
    std::map<std::string, std::vector<std::string_view>> groups;
    // The grouped views point into the keys of `entries`, so `entries` must stay unmoved until the
    // groups are gone.
    for (const MappingCallEntry& entry : entries) {
      groups[fold_ascii_upper(entry.key)].push_back(entry.key);
    }
    // The map iterates in folded-key order, which makes the reported group independent of
    // declaration order. Keys "yes", "No", "YES" give groups NO and YES; YES has two members, so
    // the diagnostic carries folded_key "YES" and entries "yes", "YES". Exact duplicates are
    // caught here too.
    for (const auto& [folded, keys] : groups) {
      if (keys.size() < 2) continue;
      JsonArray written;
      for (std::string_view key : keys) written.push_back(json_string_value(key));
      Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::MappingAmbiguousDictionary,
                                                     std::string(call_path) + ".dict");
      diagnostic.with("folded_key", json_string_value(folded))
          .with("entries", JsonValue::array(std::move(written)));
      return diagnostic;
    }
  }
  MappingCall call;
  call.source = std::string(source);
  call.call_path = std::string(call_path);
  call.entries = std::move(entries);
  call.missing = std::move(missing);
  call.unmapped = std::move(unmapped);
  call.case_sensitive = case_sensitive;
  return call;
}

Diagnostic report_duration_unit_not_permitted(std::string_view spec_path, DurationUnit unit,
                                              const std::array<DurationUnit, 4>& permitted) {
  std::array<std::string_view, 4> words;
  for (std::size_t index = 0; index < permitted.size(); ++index) {
    words[index] = duration_unit_word(permitted[index]);
  }
  return report_value_not_permitted(spec_path, duration_unit_word(unit), words);
}

}  // namespace quelt
