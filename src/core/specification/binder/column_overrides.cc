/*
 * Answers two questions about a source's column: which value kind it has, and whether the scope
 * may read it. Both start from a source name, find that name's override record, and then look the
 * column up in the record's parallel arrays. Without a record the declared kind stands and the
 * column is readable, except where a source declared over an input falls back to the input's
 * record. Positions or inputs out of range give kUnknownKind.
 */
#include "core/specification/binder/column_overrides.h"

#include <algorithm>
#include <optional>

#include "core/internal_error.h"

namespace quelt::binder {
namespace {

// The index found here is also used for the record's kinds and readable arrays, which run parallel
// to columns. If a column is listed twice, the first listing decides.
std::optional<std::size_t> listed_override_column(const DatasetColumnKinds& record,
                                                  std::string_view column) {
  const auto found = std::find(record.columns.begin(), record.columns.end(), column);
  if (found == record.columns.end()) return std::nullopt;
  return static_cast<std::size_t>(found - record.columns.begin());
}

// Unlisted columns follow the record's default. With columns A and B, readable true and false, and
// a default of true, A and C are admitted and B is refused.
bool override_record_admits(const DatasetColumnKinds& record, std::string_view column) {
  const std::optional<std::size_t> listed = listed_override_column(record, column);
  if (!listed) return record.default_readable;
  QUELT_CHECK_LT(*listed, record.readable.size(), "a listed override column has its readable flag");
  return record.readable[*listed];
}

// Being unlisted and being listed without a kind differ: the first keeps the declared kind, the
// second gives kUnknownKind. With columns A and B but one kind, B is unknown even if it was
// declared with a kind.
KindIndex override_record_kind(const DatasetColumnKinds& record, std::string_view column,
                               KindIndex declared) {
  const std::optional<std::size_t> listed = listed_override_column(record, column);
  if (!listed) return declared;
  return *listed < record.kinds.size() ? record.kinds[*listed] : kUnknownKind;
}

}  // namespace

// The pointer leads into overrides.records, so it holds only while the table lives and its records
// are not moved.
const DatasetColumnKinds* find_column_override(const ColumnKindTable& overrides,
                                           std::string_view source) {
  for (std::size_t i = 0; i < overrides.names.size(); ++i) {
    if (overrides.names[i] != source) continue;
    QUELT_CHECK_LT(i, overrides.records.size(), "an override name has its record");
    return &overrides.records[i];
  }
  return nullptr;
}

KindIndex source_column_kind(const ColumnKindTable& overrides, const BoundSource& entry,
                             std::span<const InputEntry> inputs, std::size_t position) {
  // A position past the extension's kinds is unknown; it does not fall through to the declared
  // columns or the overrides.
  if (entry.extension) {
    return position < entry.extension->kinds.size() ? entry.extension->kinds[position] : kUnknownKind;
  }
  const std::vector<ColumnEntry>* declared = nullptr;
  // Stays empty for Selected and Record bases, which makes the override lookup below be skipped
  // for them.
  std::optional<std::string_view> source_name;
  switch (entry.base) {
    case SourceBase::Named:
      declared = &entry.columns;
      source_name = entry.name;
      break;
    case SourceBase::Selected:
    case SourceBase::Record:
      declared = &entry.columns;
      break;
    case SourceBase::Input:
      if (entry.input_index >= inputs.size()) return kUnknownKind;
      declared = &inputs[entry.input_index].columns;
      source_name = inputs[entry.input_index].name;
      break;
    case SourceBase::Failed:
      return kUnknownKind;
  }
  if (position >= declared->size()) return kUnknownKind;
  const KindIndex kind = (*declared)[position].kind;
  std::string_view column_name;
  // The entry may give its own names by position for the override lookup. If position 1 is
  // declared as B and override_columns holds X and Y, the record is searched for Y, while the
  // fallback kind is still that of B.
  if (entry.override_columns) {
    if (position >= entry.override_columns->size()) return kUnknownKind;
    column_name = (*entry.override_columns)[position];
  } else {
    column_name = (*declared)[position].name;
  }
  if (!source_name || overrides.empty()) return kind;
  const DatasetColumnKinds* record = find_column_override(overrides, *source_name);
  return record != nullptr ? override_record_kind(*record, column_name, kind) : kind;
}

// True means that no rule refuses the read, not that the column exists: an undeclared source also
// gives true. A record under the source's own name settles the answer before any entry is looked
// at.
bool resolve_declared_name(const ColumnKindTable& overrides,
                           std::span<const DeclaredSource> sources,
                           std::span<const BoundSource> entries, std::span<const InputEntry> inputs,
                           std::string_view source, std::string_view column) {
  if (const DatasetColumnKinds* record = find_column_override(overrides, source)) {
    return override_record_admits(*record, column);
  }
  std::optional<std::size_t> first;
  // Sources and entries are parallel, and the loop stops at the shorter one. It goes on past the
  // first match, so a later entry of the same name can still admit a column through its extension,
  // while the rules below use the first match.
  for (std::size_t i = 0; i < sources.size() && i < entries.size(); ++i) {
    if (sources[i].name != source) continue;
    if (!first) first = i;
    const std::optional<SourceExtension>& derived = entries[i].extension;
    if (derived && std::find(derived->columns.begin(), derived->columns.end(), column) !=
                       derived->columns.end()) {
      return true;
    }
  }
  if (!first) return true;
  const BoundSource& entry = entries[*first];
  if (entry.base != SourceBase::Input || entry.input_index >= inputs.size()) return true;
  // A plain input without a record of its own reads freely; only a source
  // declared over an input under another name inherits the input's rules,
  // and those are found by the input's own name.
  const InputEntry& input = inputs[entry.input_index];
  if (input.name == source) return true;
  const DatasetColumnKinds* record = find_column_override(overrides, input.name);
  return record == nullptr || override_record_admits(*record, column);
}

bool override_column_visible(const ColumnKindTable& overrides, std::string_view source,
                             std::string_view column) {
  const DatasetColumnKinds* record = find_column_override(overrides, source);
  return record == nullptr || override_record_admits(*record, column);
}

// A record that lists no columns restates nothing, so the declared kind is kept.
KindIndex override_column_kind(const ColumnKindTable& overrides, std::string_view source,
                               std::string_view column, KindIndex declared) {
  const DatasetColumnKinds* record = find_column_override(overrides, source);
  if (record == nullptr || record->columns.empty()) return declared;
  return override_record_kind(*record, column, declared);
}

// Gives one kind per column in the same order, so the result can be indexed by column position.
std::vector<KindIndex> column_kinds_with_overrides(const ColumnKindTable& overrides,
                                                   std::string_view source,
                                                   std::span<const ColumnEntry> columns) {
  std::vector<KindIndex> kinds;
  kinds.reserve(columns.size());
  for (const ColumnEntry& column : columns) {
    kinds.push_back(override_column_kind(overrides, source, column.name, column.kind));
  }
  return kinds;
}

}  // namespace quelt::binder
