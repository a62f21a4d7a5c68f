// The context one derivation is bound in, for one reader: what its names
// may read (the typing scope, declared sources and inputs, the bound sources
// with the column kind table, the name tables behind the binder's
// services), how the reader reads them (its mode, own dataset, group keys)
// and the two lists the binder appends to. The caller builds one per
// derivation; the binder changes only `reads` and `findings`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_fwd.h"
#include "core/value/value_kinds.h"

namespace quelt {
struct Diagnostic;
struct FindingCause;
struct TypingScope;
}  // namespace quelt

namespace quelt::binder {

class BinderServices;
struct DerivationBindingContext;

// The kind of a declared or inferred column (a column kind): 0 str, 1 int,
// 2 float, 3 date, 4 datetime, 5 unknown.
using KindIndex = std::uint8_t;
inline constexpr KindIndex kUnknownKind = 5;

struct ColumnEntry {
  std::string name;
  KindIndex kind = kUnknownKind;
  friend bool operator==(const ColumnEntry&, const ColumnEntry&) = default;
};

// A declared input with its declared columns, in declaration order.
struct InputEntry {
  std::string name;
  std::vector<ColumnEntry> columns;
};

// Whether the input is an ODM long table: it holds every metadata
// coordinate column, StudyOID to Value. Such a table keeps one record per
// item value, so no `key` of its own identifies the record a row reads: a
// read of it without a key is told to go through a named intermediate or
// an aggregate with a key of its own instead.
bool odm_long_table_input(const InputEntry& input);

// What a bound source reads at its base.
enum class SourceBase : std::uint8_t {
  Input = 0,     // the declared columns of the input at `input_index`
  Named = 1,     // its own `columns`, from the dataset `name`
  Selected = 2,  // its own `columns`, of which only `readable` may be read
  Record = 3,    // the columns of the bound record it refers to
  Failed = 4,    // its binding failed: nothing is read through it
};

// The full column list of a source that appends derived columns to its
// base ones, with one kind per column (a position past `kinds` is unknown);
// the appended columns begin at `start`.
struct SourceExtension {
  std::vector<std::string> columns;
  std::vector<KindIndex> kinds;
  std::size_t start = 0;
  // The names of the derivations that append them, in declaration order.
  std::vector<std::string> derivations{};
};

// One name a lookup's match value reads: as written (possibly dotted), a
// field of the current row by position, or a read the row checks ignore.
enum class ValueReadForm : std::uint8_t { Plain = 0, RowField = 1, Other = 2 };
struct ValueRead {
  ValueReadForm form = ValueReadForm::Plain;
  std::string name;
  std::uint64_t position = 0;  // RowField
};

// How a match value was bound: a text template, a name the intermediate
// binder could not resolve (`opaque_name`), an expression, a reference to a
// name, or a literal.
enum class MatchValueForm : std::uint8_t {
  Text = 0,
  Opaque = 1,
  Expression = 2,
  Reference = 3,
  Literal = 4,
};

// One bound match value of a lookup's `key` (or the `to` of its `nearest`),
// with the position of its donor column in the source's column list.
struct MatchValueBinding {
  MatchValueForm form = MatchValueForm::Literal;
  std::string path;
  std::size_t donor_column = 0;
  std::vector<ValueRead> reads;  // Text and Reference: one; Expression: its names
  std::string opaque_name;       // Opaque
  // Expression: the kinds it yields; Literal: its kind (none for NULL).
  ValueKinds kinds;
  // A Reference that a key-kind diagnostic names by its read's name rather
  // than by its donor column.
  bool named_by_read = false;
};

// What a lookup's `between` value reads: a column of a dataset, a field of
// the current row, a field of an earlier bound source, or something no
// reader can supply.
enum class RangeReadForm : std::uint8_t { Source = 0, Field = 1, Intermediate = 2, Other = 3 };
struct RangeRead {
  RangeReadForm form = RangeReadForm::Other;
  std::uint64_t value = 0;  // the dataset number, field or bound-source position
  std::string path;         // the `between`'s spec path
  // The name the range value reads, as written.
  std::string identifier{};
};

// What a named intermediate asks of the rows that read it: its match values
// and range, and what else it reads of the current row or of earlier bound
// sources.
struct IntermediateLookup {
  std::string id;
  std::string path;  // the declaration's spec path
  std::vector<MatchValueBinding> keys;
  std::optional<MatchValueBinding> nearest_to;
  std::optional<RangeRead> range;
  std::vector<std::uint64_t> field_reads;
  std::vector<std::size_t> source_reads;
  // Where a missing `key` is reported, for an intermediate that may leave
  // its key out only while it drives a row template.
  std::optional<std::string> key_required_path;
};

// A source as the binder resolved it. Its column list, in which names are
// sought, is `override_columns` when present, else the extension's list,
// else the base columns.
struct BoundSource {
  SourceBase base = SourceBase::Failed;
  std::string name;                  // Named: the dataset its columns come from
  std::vector<ColumnEntry> columns;  // Named, Selected, Record
  std::size_t input_index = 0;       // Input
  std::vector<std::size_t> readable;  // Selected
  // When present, only these positions are visible.
  std::optional<std::vector<std::size_t>> projection;
  std::optional<SourceExtension> extension;
  std::optional<std::vector<std::string>> override_columns;
  // A named intermediate's lookup; none for other sources.
  std::optional<IntermediateLookup> lookup;
  // The source carries a filter that is present and not empty.
  bool filtered = false;
};

// A source a dotted name may name; its position among the declared sources
// is its position among the bound sources. Code 4 sends a row-scope read
// straight to the row intermediate binder.
struct DeclaredSource {
  std::string name;
  std::uint8_t code = 0;
  // What the source reads: a declared input (at `input_position` among the
  // declared inputs), the rows prior row templates completed, the records of
  // a pair relation (several for one reading row), or anything else.
  enum class Reads : std::uint8_t { Input = 0, CompletedRows = 1, Other = 2, PairRecords = 3 };
  Reads reads = Reads::Other;
  std::size_t input_position = 0;
  // The declaration's rendered spec path.
  std::string path{};
  // The current-row variable its `between` range reads, when it has one.
  std::optional<std::string> between_value{};
  // The fields the source declares that only a lookup needs, which a row
  // driver may not have, in the order declared.
  std::vector<std::string> driver_fields{};
};

// The column kinds of one dataset as its source schema restates them:
// kinds of the listed columns, whether each may be reported on, and
// whether an unlisted column may.
struct DatasetColumnKinds {
  std::vector<std::string> columns;
  std::vector<KindIndex> kinds;
  std::vector<bool> readable;
  bool default_readable = true;
};

// One entry per declared input that has a source schema: dataset names and
// their column kinds at the same positions (the first entry of a name is
// its own), and the position of the entry of the dataset the context is
// built for.
struct ColumnKindTable {
  std::vector<std::string> names;
  std::vector<DatasetColumnKinds> records;
  std::size_t base = 0;
  bool empty() const noexcept { return names.empty(); }
};

// A declared input of the specification, with its key names when it
// declares a key.
struct InputDeclaration {
  std::string name;
  std::optional<std::vector<std::string>> keys;
  // Every read through the input's implicit join must find a record.
  bool require_match = false;
};

enum class DriverVariant : std::uint8_t { PlainRow = 0, Other = 1 };
struct DriverContext {
  DriverVariant variant = DriverVariant::PlainRow;
  bool grouped = false;
};

// How the reader reads: a column of the dataset (`Plain`), a row template
// reading its own row (`TemplateReader`, with `row_id`), or a column
// derivation bound per row driver (`ColumnReader`). The context is in
// row-intermediate mode in every mode but `Plain`.
enum class ReaderMode : std::uint8_t { Plain = 0, TemplateReader = 1, ColumnReader = 2 };

// The group keys of the reading rows: one list of full dotted names (none:
// the rows are not grouped), or per grouped row template its dataset and
// the names grouped for it.
namespace group_keys {
struct Flat {
  std::optional<std::vector<std::string>> names;
};
struct GroupedEntry {
  std::string source;
  std::vector<std::string> names;
};
struct Grouped {
  std::vector<GroupedEntry> entries;
};
}  // namespace group_keys
using GroupKeys = std::variant<group_keys::Flat, group_keys::Grouped>;

// The phase context of the reading declaration.
struct ReaderPhase {
  std::string declaration;
  std::string phase;
};

// The named intermediate whose derivations are being bound, and the dataset
// it looks its records up in.
struct CurrentIntermediate {
  std::string name;
  std::string dataset;
};

// Which Lookup findings of a findings list are already there, by a
// canonical form of their diagnostics, so that a finding is appended once
// without comparing it with every earlier one. It catches up with the list
// it is asked about, and starts over when that list is another one.
class LookupFindingIndex {
 public:
  LookupFindingIndex();
  LookupFindingIndex(const LookupFindingIndex&);
  LookupFindingIndex(LookupFindingIndex&&) noexcept;
  LookupFindingIndex& operator=(const LookupFindingIndex&);
  LookupFindingIndex& operator=(LookupFindingIndex&&) noexcept;
  ~LookupFindingIndex();

  // Whether `findings` holds a Lookup finding whose diagnostic equals
  // `diagnostic`: kind, spec paths, context, source span and operand route.
  bool contains(std::span<const FindingCause> findings, const Diagnostic& diagnostic);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Where an odm derivation is written.
enum class OdmLocation : std::uint8_t { Column = 0, Row = 1, Intermediate = 2, Derive = 3 };

// The ODM records a row reads, as its caller prepares them: a mode word (0:
// the row has no ODM scope) and the coordinate names the row is keyed by.
struct OdmRowScope {
  std::uint32_t mode = 0;
  std::optional<std::vector<std::string>> names;
};

// The mode word of rows keyed by the dataset's keys: an item read in them
// identifies its record by the row's key.
inline constexpr std::uint32_t kOdmKeyScopeMode = 1;

// A read the scope did not admit, as the binder's finding about it names
// it: the spec path and the name as written.
struct UnadmittedRead {
  std::string_view path;
  std::string_view name;
};

// What a reader records, in place of the binder's own finding, for a read
// its scope does not admit. A reader whose scope gives such reads a meaning
// of its own (the derivations of a derived intermediate, which may not read
// what the donor record lacks) names its finding here instead of rewriting
// the list after binding.
class UnadmittedReadFindings {
 public:
  virtual ~UnadmittedReadFindings();
  // The finding to record for `recorded`, the binder's finding about `read`
  // (an unknown, output or qualified reference, or a project function
  // argument naming an unknown reference; possibly withheld).
  virtual FindingCause finding_for(FindingCause recorded, const UnadmittedRead& read) const = 0;
};

// The spec path and the name of a finding about an unadmitted read, seen
// through any Withheld wrapping; none for every other finding.
std::optional<UnadmittedRead> unadmitted_read(const FindingCause& finding);

// Hands every finding about an unadmitted read from `mark` on to the
// context's reader, which names the finding recorded in its place; nothing
// happens when the context names no reader. bind_derivation does this for
// the findings of the derivation it binds.
void record_unadmitted_reads(const DerivationBindingContext& context,
                             std::vector<FindingCause>& findings, std::size_t mark);

struct DerivationBindingContext {
  GroupKeys group_keys;
  DriverContext driver_context{};
  ReaderMode mode = ReaderMode::Plain;
  // Plain mode: a read of the own dataset without filter or selection binds
  // as a dataset column; the implicit row template binds the columns.
  bool plain_dataset_columns = false;
  bool implicit_mode = false;
  std::optional<std::string> row_id;  // only with TemplateReader
  bool bind_named_values = false;
  bool box_name_candidates = false;
  std::string own_dataset;
  // The catalogued-name positions whose values the reader may read; none
  // for a column reader.
  std::optional<std::vector<std::uint64_t>> available_names;
  // The typing scope's dataset positions among whose declared names a bare
  // name that is no binding is sought; none in a scope over a catalog of
  // its own (a derived intermediate's columns, a pair record).
  std::vector<std::uint64_t> reader_positions;
  std::optional<ReaderPhase> reader_phase;
  std::optional<CurrentIntermediate> current_intermediate;
  std::vector<DeclaredSource> declared_sources;
  std::vector<InputEntry> inputs;
  std::vector<BoundSource> bound_sources;  // in declared-source order
  ColumnKindTable column_kinds;
  std::vector<InputDeclaration> input_declarations;
  // The fields of the current row, by catalogued-name position.
  std::vector<std::string> row_fields;
  // The field a row derivation being bound derives (none outside one). Its
  // own name, read bare, is the driver's column of that name when the
  // driver has one: a row copying its driver's field reads the record, not
  // the value it is about to make.
  std::optional<std::uint64_t> derived_field;
  // The name maps the type checker reads.
  const TypingScope* typing = nullptr;
  // The typing scope is a catalog of the scope's own (a derived
  // intermediate's columns, a pair record): the name tables answer from it,
  // a bare name being one of its columns at a position of `available_names`;
  // no output column and no row template is in scope.
  bool catalog_scope = false;
  // Only the bare names are the typing scope's, at positions of
  // `available_names` (a derive step's variables); qualified names are
  // answered by the name tables as elsewhere.
  bool catalog_bare_names = false;
  const AstTree* tree = nullptr;
  // The name tables and the binders of other declarations.
  BinderServices* services = nullptr;
  bool project_functions = false;
  // The caller already recorded the expression failures of this subtree;
  // flags fail without recording their own.
  bool suppress_flag_checks = false;
  // The ODM records the reading rows carry, and where an odm derivation is
  // written (none: a row in row scopes, an intermediate while one is bound,
  // a column otherwise).
  OdmRowScope odm_scope{};
  std::optional<OdmLocation> odm_location;

  // What this reader records for reads its scope does not admit; null: the
  // binder's own findings.
  const UnadmittedReadFindings* unadmitted_reads = nullptr;

  std::vector<std::uint64_t> reads;
  std::vector<FindingCause> findings;
  LookupFindingIndex lookup_findings;

  bool row_scope() const noexcept { return mode != ReaderMode::Plain; }
  // The current name, when the row mode carries one.
  std::optional<std::string> row_name() const;
  const AstTree& ast() const;
  const TypingScope& typing_scope() const;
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

// The column list a source's columns are searched in: its override list
// when it has one, else its extension's list, else by base its own list or
// its input's (none past the inputs; none for a failed source).
struct SourceColumnList {
  std::vector<std::string_view> names;
};
SourceColumnList source_column_names(const BoundSource& entry, std::span<const InputEntry> inputs);

}  // namespace quelt::binder
