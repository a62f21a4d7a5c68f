// A seeded generator of small specifications and their inputs for the
// facade's property tests: it walks the specification forms (every
// derivation kind, expressions nested to depth 6, lookups, row templates,
// windows, aggregates, intermediates, inheritance and submission sections)
// over a few small inputs, and writes those inputs as CSV, Parquet,
// transport or Dataset-JSON files with their columns in any order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelt::testing {

// Forms the generator steers around while a known fault stays open (a
// switch off); a switch on lets the generator write the form, as every
// switch whose fault is mended is by default. The names follow the faults'
// own words.
struct GeneratorSwitches {
  // A keyed lookup input whose fields share the driver's names and types.
  bool lookup_shares_driver_names = true;
  // output.columns naming a column the specification does not declare.
  bool output_names_undeclared_column = true;
  // An output-row aggregate reading a name nothing declares.
  bool aggregate_reads_unknown_name = true;
  // A row template reading a field of an unkeyed input.
  bool template_reads_unkeyed_input = true;
  // Four `case` nested inside each other beside a `flag`.
  bool deep_case_with_flag = true;
  // A filter on a field read through an implicit join.
  bool filter_on_implicit_join = true;
  // A lookup predicate over SELF.
  bool self_lookup_filter = true;
  // NULLIF with a float operand in a column derivation.
  bool nullif_on_float = true;
  // A row column no template derives and no column derivation fills.
  bool undeclared_row_column = true;
  // Beside row templates: a column's predicate reading a field of the
  // driver, and a column reading a keyed input's field.
  bool template_column_predicate_on_driver = true;
  bool template_column_reads_lookup = true;
  // A `source` with `absent` reading a named lookup, or reading any input
  // beside row templates.
  bool source_absent_outside_join = true;
  // A pair relation of the driver and the events driving the row
  // templates.
  bool pair_drives_rows = true;
  // Beside it, a lookup whose nearest or range value reads a field of the
  // pair (an unsupported operation, refused where it is written).
  bool lookup_value_reads_pair = true;
  // Not a form: whether a finding listed twice counts as a failed property.
  bool findings_listed_twice = true;
  // A predicate reading a field its typeless input does not hold: the check
  // types the field as text (every undeclared field of a CSV file is), the
  // run finds the file without it.
  bool predicate_reads_absent_field = false;

  // Every switch on.
  static GeneratorSwitches all_on();
};

// The names of the switches, each with whether it is on.
std::vector<std::pair<std::string, bool>> switch_states(const GeneratorSwitches& switches);

enum class GenType : std::uint8_t { Str, Int, Float, Date, Datetime };

// One column of an input: cells as canonical text (ISO 8601 for dates and
// date-times, decimal for numbers), none for a missing cell.
struct GenColumn {
  std::string name;
  GenType type = GenType::Str;
  std::vector<std::optional<std::string>> cells;
};

struct GenInput {
  // The name the specification reads it through; the file is NAME.EXT.
  std::string name;
  std::vector<GenColumn> columns;
};

std::size_t row_count(const std::vector<GenColumn>& columns);

enum class InputFormat : std::uint8_t { Csv, Parquet, Xpt, DatasetJson };
std::string_view format_extension(InputFormat format);

struct GeneratedCase {
  std::uint64_t seed = 0;
  // The entry specification, spec.yaml; its input paths end in ".@EXT@",
  // replaced by the format's extension when the files are written.
  std::string spec;
  // Other documents (parents, fragments) beside it, by file name.
  std::vector<std::pair<std::string, std::string>> documents;
  std::vector<GenInput> inputs;
  // The kinds of derivation the case writes, and the known faults whose
  // forms it holds (only ever forms of switches that are on).
  std::vector<std::string> kinds;
  std::vector<std::string> known_items;
  // The mistakes written on purpose (a read of a field the lookup's
  // `columns` leave out, LIKE over a number, a predicate reading a field
  // no input holds): the check must refuse the case, and the run refuses
  // it with the check's finding. Each is its name, ": " and the text that
  // writes it.
  std::vector<std::string> mistakes;
};

GeneratedCase generate_case(std::uint64_t seed, const GeneratorSwitches& switches);

// The derivation kinds the generator writes, sorted.
std::vector<std::string> generated_derivation_kinds();

// The case's documents and input files, the inputs written as `format` with
// their columns permuted by `permutation` (0 keeps their order).
std::vector<std::pair<std::string, std::string>> case_files(const GeneratedCase& generated,
                                                            InputFormat format,
                                                            std::uint64_t permutation);

}  // namespace quelt::testing
