// The scope one derivation is bound in: what its names may read (declared
// sources, inputs, column overrides, the name tables behind the binder's
// services) and the two lists the binder appends to. The caller builds one
// per derivation; the binder changes only `reads` and `findings`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/specification/finding_cause.h"

namespace quelt::binder {

class BinderServices;

// The value kind index of a column: 0 str, 1 int, 2 float, 3 date,
// 4 datetime, 5 unknown.
using KindIndex = std::uint8_t;
inline constexpr KindIndex kUnknownKind = 5;

struct ColumnEntry {
  std::string name;
  KindIndex kind = kUnknownKind;
  friend bool operator==(const ColumnEntry&, const ColumnEntry&) = default;
};

struct InputEntry {
  std::string name;
  std::vector<ColumnEntry> columns;
};

enum class SourceKind : std::uint8_t {
  Input = 0,         // reads the columns of `input_index`
  Named = 1,         // its own `columns` under its own `name`
  Unnamed = 2,       // its own `columns`, no name
  Intermediate = 3,  // the columns of the intermediate it refers to
  Columnless = 4,
};

// Columns a derived source appends, with one kind byte per column (the
// lists may differ in length; a position past `kinds` is unknown).
struct DerivedColumns {
  std::vector<std::string> columns;
  std::vector<KindIndex> kinds;
};

struct SourceEntry {
  SourceKind kind = SourceKind::Columnless;
  std::string name;                  // Named
  std::vector<ColumnEntry> columns;  // Named, Unnamed, Intermediate
  std::size_t input_index = 0;       // Input
  std::optional<DerivedColumns> derived;
  std::optional<std::vector<std::string>> joined_columns;
};

// A source a dotted name may name; `source` is its position among the
// scope's source entries. Code 4 sends a row-scope read straight to the row
// intermediate binder.
struct DeclaredSource {
  std::string name;
  std::uint8_t code = 0;
};

// How a scope restates the columns of a source: kinds of listed columns,
// whether each may be read, and whether unlisted columns may.
struct OverrideRecord {
  std::vector<std::string> columns;
  std::vector<KindIndex> kinds;
  std::vector<bool> readable;
  bool default_readable = true;
};

// Source names and their records at the same positions; the first record
// of a name is its own.
struct ColumnOverrides {
  std::vector<std::string> names;
  std::vector<OverrideRecord> records;
  bool empty() const noexcept { return names.empty(); }
};

// A declared input of the specification, with its key names when it
// declares a key.
struct InputDeclaration {
  std::string name;
  std::optional<std::vector<std::string>> keys;
};

enum class DriverVariant : std::uint8_t { PlainRow = 0, Other = 1 };
struct DriverContext {
  DriverVariant variant = DriverVariant::PlainRow;
  bool grouped = false;
};

enum class RowMode : std::uint8_t { None = 0, RowWithCurrentName = 1, RowWithoutCurrentName = 2 };

// The phase context of the reading declaration.
struct ReaderPhase {
  std::string declaration;
  std::string phase;
};

struct BindingScope {
  DriverContext driver_context{};
  RowMode row_mode = RowMode::None;
  bool bind_named_values = false;
  bool box_name_candidates = false;
  std::optional<std::string> current_name;  // only with RowWithCurrentName
  std::string driver_name;
  std::optional<ReaderPhase> reader_phase;
  std::vector<DeclaredSource> declared_sources;
  std::vector<InputEntry> inputs;
  std::vector<SourceEntry> source_entries;  // by source index
  ColumnOverrides column_overrides;
  std::vector<InputDeclaration> input_declarations;
  const AstTree* tree = nullptr;
  // The name tables and the binders of other declarations.
  BinderServices* services = nullptr;
  bool project_functions = false;
  bool failures_reported = false;

  std::vector<std::uint64_t> reads;
  std::vector<FindingCause> findings;

  bool row_scope() const noexcept { return row_mode != RowMode::None; }
  // The current name, when the row mode carries one.
  std::optional<std::string> row_name() const;
  const AstTree& ast() const;
  BinderServices& names() const;
};

// Where a dotted name's declared source was found: the source index and
// the column text after the matched prefix.
struct SourcePrefix {
  std::size_t source = 0;
  std::string rest;
  friend bool operator==(const SourcePrefix&, const SourcePrefix&) = default;
};

// The text before the first ".", or none for a name without one.
std::optional<std::string_view> first_segment(std::string_view name);
// The text before the first ".", or the whole name.
std::string_view leading_segment(std::string_view name);

// The column list a source's columns are searched in: its joined list's
// names when it has one, else its derived list, else by kind its own list,
// its input's (none past the inputs) or its intermediate's.
struct SourceColumnList {
  std::vector<std::string_view> names;
};
SourceColumnList source_column_names(const SourceEntry& entry, std::span<const InputEntry> inputs);

}  // namespace quelt::binder
