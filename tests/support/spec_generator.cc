/*
 * Turns a seed and a set of switches into one random spec with the input data it reads, then
 * renders both as files of a chosen format. A generator object draws the inputs first, then the
 * lookups, the way rows are built, the columns and the output, and writes the spec as text on the
 * way. The list of readable names grows as fields and columns are declared, so that expressions,
 * apart from deliberate mistakes, name what already exists. The choices come from seeded
 * generators, so the order of the draws is part of the result. File extensions and declared types
 * stay as markers until the files are written, which lets one case serve each format.
 */
#include "support/spec_generator.h"

#include <algorithm>
#include <random>

#include "adapters/output_table/output_table.h"
#include "adapters/parquet_artifact/parquet_artifact.h"
#include "core/value/owned_cell.h"
#include "support/output_tables.h"
#include "support/sas_file_writer.h"

namespace quelt::testing {

// The fields are listed by hand here and again in switch_states, so a new switch needs a line in
// both.
GeneratorSwitches GeneratorSwitches::all_on() {
  GeneratorSwitches on;
  on.lookup_shares_driver_names = true;
  on.output_names_undeclared_column = true;
  on.aggregate_reads_unknown_name = true;
  on.template_reads_unkeyed_input = true;
  on.deep_case_with_flag = true;
  on.filter_on_implicit_join = true;
  on.self_lookup_filter = true;
  on.nullif_on_float = true;
  on.undeclared_row_column = true;
  on.template_column_predicate_on_driver = true;
  on.source_absent_outside_join = true;
  on.template_column_reads_lookup = true;
  on.pair_drives_rows = true;
  on.lookup_value_reads_pair = true;
  on.findings_listed_twice = true;
  on.predicate_reads_absent_field = true;
  return on;
}

std::vector<std::pair<std::string, bool>> switch_states(const GeneratorSwitches& s) {
  return {{"lookup_shares_driver_names", s.lookup_shares_driver_names},
          {"output_names_undeclared_column", s.output_names_undeclared_column},
          {"aggregate_reads_unknown_name", s.aggregate_reads_unknown_name},
          {"template_reads_unkeyed_input", s.template_reads_unkeyed_input},
          {"deep_case_with_flag", s.deep_case_with_flag},
          {"filter_on_implicit_join", s.filter_on_implicit_join},
          {"self_lookup_filter", s.self_lookup_filter},
          {"nullif_on_float", s.nullif_on_float},
          {"undeclared_row_column", s.undeclared_row_column},
          {"template_column_predicate_on_driver", s.template_column_predicate_on_driver},
          {"source_absent_outside_join", s.source_absent_outside_join},
          {"template_column_reads_lookup", s.template_column_reads_lookup},
          {"pair_drives_rows", s.pair_drives_rows},
          {"lookup_value_reads_pair", s.lookup_value_reads_pair},
          {"findings_listed_twice", s.findings_listed_twice},
          {"predicate_reads_absent_field", s.predicate_reads_absent_field}};
}

// The result serves both as the file's extension and as the text put for "@EXT@" in the spec, so
// the two agree. The return after the switch covers a value outside the enumerators.
std::string_view format_extension(InputFormat format) {
  switch (format) {
    case InputFormat::Csv:
      return "csv";
    case InputFormat::Parquet:
      return "parquet";
    case InputFormat::Xpt:
      return "xpt";
    case InputFormat::DatasetJson:
      return "json";
  }
  return "csv";
}

namespace {

// The names are matched as text in Gen::derive, where each has its own branch; a name without one
// would end in the plain expression at the bottom. Adding or removing a name changes the number of
// items `pick` chooses from, and with it the cases that existing seeds give.
constexpr const char* kKinds[] = {
    "aggregate", "baseline_flag", "case", "cut", "date_text", "diff", "dtc", "duration_text",
    "duration_value", "first_available", "flag", "function", "greatest", "imputation_flag",
    "impute", "least", "locf", "mapping", "odm", "precision", "rank",
    "round_half_away_from_zero", "row_number", "row_value", "shift", "source", "str_case",
    "str_decimal", "str_extract", "str_length", "str_pad", "str_replace", "str_substr",
    "str_template", "study_day", "time_of_day", "to_date", "to_epoch_day"};

std::string type_word(GenType type) {
  switch (type) {
    case GenType::Str:
      return "str";
    case GenType::Int:
      return "int";
    case GenType::Float:
      return "float";
    case GenType::Date:
      return "date";
    case GenType::Datetime:
      return "datetime";
  }
  return "str";
}

// A name as an expression writes it: "raw.X" or "firstev.EV" for a field, a bare "GRPC" or "C1"
// for a column of the row. Gen::readable tells the two apart by the dot.
struct Var {
  std::string name;
  GenType type;
};

// The text goes right behind "derivation: ", so it is either a flow mapping or a scalar, and it
// must not hold a line break. The type is declared for the column and decides which later
// expressions may read it, so it has to match what the derivation yields.
struct Derived {
  std::string yaml;
  GenType type;
};

// Writes a double-quoted YAML scalar: a quote or backslash gets a backslash before it, so a"b
// becomes "a\"b". Expressions need this because they may hold commas, braces or colons that a flow
// mapping would read as its own.
std::string quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Holds the state of one case while it is drawn. Within one build, the seed and the switches fix
// the result, because each choice takes the next number of a seeded generator. A draw that is
// added, dropped or moved on `random_` therefore shifts the choices after it for the same seed. An
// object serves one run, since the lists it fills are not cleared.
class Gen {
 public:
  // `side_` gets a seed computed from the same number, so that its sequence differs from that of
  // `random_`; the unsigned product may wrap, which is well defined. Seed 0 gives 0 to the one and
  // 1 to the other.
  Gen(std::uint64_t seed, const GeneratorSwitches& switches)
      : random_(seed), side_(seed * 0x9E3779B97F4A7C15ULL + 1), on_(switches) {
    out_.seed = seed;
  }
  GeneratedCase run();

 private:
  // A bound of 0 gives 0 without taking a number from the generator, while a bound of 1 gives 0
  // and does take one.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : random_() % n; }
  // chance(15) holds for the remainders 0 to 14 of a division by 100, and takes one number
  // whatever the outcome.
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T>
  T pick(const std::vector<T>& items) {
    // The list must not be empty: `below(0)` gives 0 and would index an element that is not there.
    // Callers test the pool first or rely on names that are known to be in it.
    return items[below(items.size())];
  }
  std::string pick_text(std::initializer_list<const char*> items) {
    const std::vector<const char*> list(items);
    return list[below(list.size())];
  }

  void make_inputs();
  std::vector<Var> pool(GenType type) const;
  std::vector<Var> numeric_pool() const;
  // An empty pool gives nothing and takes no draw, so which names are readable also affects the
  // draws that follow.
  std::optional<std::string> var_of(GenType type) {
    const auto vars = pool(type);
    if (vars.empty()) return std::nullopt;
    return pick(vars).name;
  }
  // Needs a readable number. It is called outside predicates, where the driver's raw.SEQ passes
  // each rule of `readable`, so the pool has at least that entry.
  Var numeric() { return pick(numeric_pool()); }

  std::string literal(GenType type);
  std::string expr(GenType type, int depth);
  std::string predicate(int depth);
  std::string predicate_text(int depth);
  std::string window();
  Derived derive(const std::string& kind, int nesting);
  // Stands in for a derivation whose sources are not at hand, with a plain expression of the same
  // type. An expression can fall back on a literal, so this works with an empty pool.
  Derived fallback(GenType type) { return Derived{quote(expr(type, 0)), type}; }
  void intermediates();
  std::string pair_relation(const std::vector<GenColumn>& raw);
  std::string cell_text(GenType type);
  // Draws whether the cell is missing before its text, so a missing cell takes one number and a
  // present one takes two. With 20, about one cell in five is missing.
  std::optional<std::string> maybe(unsigned missing_percent, GenType type) {
    if (chance(missing_percent)) return std::nullopt;
    return cell_text(type);
  }

  // Windows and row filters read the driver's fields and the row's columns
  // only: lookups are joined after them.
  bool readable(const Var& var) const {
    // Bars the fields of the `lk` input while rows come from templates. The lookups under their
    // own ids, such as firstev.EV, are not caught by this prefix.
    if (templates_ && !on_.template_column_reads_lookup && var.name.starts_with("lk.")) return false;
    // In a templated case with the switch off, a column's predicate gets no dotted name at all:
    // GRPC and C1 remain, raw.GRP and firstev.EC do not.
    if (in_predicate_ && templates_ && !on_.template_column_predicate_on_driver &&
        var.name.find('.') != std::string::npos) {
      return false;
    }
    // At row level raw.X and SEQ pass, while lk.W and firstev.EV are refused.
    return !row_level_ || var.name.starts_with("raw.") || var.name.find('.') == std::string::npos;
  }
  // Marks a scope as row level and puts the former value back at its end. Saving that value is
  // what makes nesting work: `locf` holds one guard while `window` opens and closes a second, and
  // the flag must stay set until the outer one ends.
  struct RowLevel {
    Gen& gen;
    bool was;
    explicit RowLevel(Gen& g) : gen(g), was(g.row_level_) { g.row_level_ = true; }
    ~RowLevel() { gen.row_level_ = was; }
  };

  // The main sequence. New choices that should leave the existing cases alone belong on the other
  // generator.
  std::mt19937_64 random_;
  // The choices of forms added after the others, drawn apart so that the
  // cases of the earlier seeds stay as they were.
  std::mt19937_64 side_;
  // Set through RowLevel, and read by `readable` and `predicate`.
  bool row_level_ = false;
  // Whether rows come from row templates, and whether a column's predicate
  // is being written.
  bool templates_ = false;
  bool in_predicate_ = false;
  GeneratorSwitches on_;
  GeneratedCase out_;
  // Names an expression may read, in the order they were declared. A column enters after its own
  // derivation is written, so no drawn expression can refer to itself or to a later column.
  std::vector<Var> vars_;
  // Runs parallel to `column_types_` while derivations are drawn, because `derive` uses one index
  // for both.
  std::vector<std::string> columns_;
  std::vector<GenType> column_types_;
  // Columns made directly by `impute`, from which `imputation_flag` takes its source.
  std::vector<std::string> imputed_;
  // Names of the shared windows, set before the first derivation; empty when the spec declares
  // none.
  std::vector<std::string> windows_;
  // Either empty or the whole section with its heading, so that it can be added to the spec
  // without a test.
  std::string intermediates_;
  // Set when the lookup `evc` exists, which the HIDDEN column needs for its read of a field
  // outside that lookup's list.
  bool shown_lookup_ = false;
  std::vector<std::string> mistaken_columns_;
};

// Gives texts in one fixed shape for each type, since the file writers parse them again later.
// Dates have ten characters and date-times nineteen, which the readers below cut by position.
std::string Gen::cell_text(GenType type) {
  switch (type) {
    case GenType::Str:
      return pick_text({"A", "B", "C", "ab c", "S1", "x9"});
    case GenType::Int:
      // The cast to a signed type comes before the subtraction: the range is -3 to 8, and an
      // unsigned 0 - 3 would wrap to a huge number.
      return std::to_string(static_cast<std::int64_t>(below(12)) - 3);
    case GenType::Float:
      return pick_text({"-2.5", "0", "1", "1.5", "3", "10.25", "0.125"});
    case GenType::Date:
      return pick_text({"2024-01-01", "2024-01-05", "2024-01-10", "2024-02-29", "2023-12-31",
                        "2024-03-15"});
    case GenType::Datetime:
      return pick_text({"2024-01-05T10:20:30", "2024-01-05T00:00:00", "2024-02-29T23:59:59",
                        "2023-12-31T12:00:00"});
  }
  return "";
}

GenColumn gen_column(std::string name, GenType type) { return GenColumn{std::move(name), type, {}}; }

void Gen::make_inputs() {
  const std::uint64_t subjects = 1 + below(6);
  // About one case in 25 has a driver without records; the others have 1 to 24.
  const std::uint64_t rows = chance(4) ? 0 : 1 + below(24);
  GenInput raw{"raw", {}};
  raw.columns = {gen_column("USUBJID", GenType::Str), gen_column("SEQ", GenType::Int),
                 gen_column("GRP", GenType::Str),     gen_column("X", GenType::Float),
                 gen_column("N", GenType::Int),       gen_column("D", GenType::Date),
                 gen_column("T", GenType::Str),       gen_column("DTM", GenType::Datetime),
                 gen_column("YR", GenType::Int),      gen_column("MO", GenType::Int),
                 gen_column("DUR", GenType::Str)};
  // Counts the records of each subject, so that USUBJID and SEQ together name one record, as the
  // spec's keys ask. Subjects drawn as 0, 1, 0 give S1/1, S2/1 and S1/2.
  std::vector<std::int64_t> seq(subjects, 0);
  for (std::uint64_t row = 0; row < rows; ++row) {
    const std::uint64_t subject = below(subjects);
    // Cells start out missing and keep that state unless a line below fills them. The indexes
    // follow the order of `raw.columns`, so a column inserted there moves the numbers here.
    std::vector<std::optional<std::string>> cells(raw.columns.size());
    cells[0] = "S" + std::to_string(subject + 1);
    cells[1] = std::to_string(++seq[subject]);
    if (!chance(15)) cells[2] = pick_text({"A", "B", "C"});
    cells[3] = maybe(20, GenType::Float);
    cells[4] = maybe(20, GenType::Int);
    cells[5] = maybe(15, GenType::Date);
    if (!chance(15)) {
      // The partial dates are wanted: `date_text`, `impute` and `precision` read this column as
      // text.
      cells[6] = pick_text({"2024", "2024-03", "2024-03-15", "2023-12-31", "2024-02", "2024-01-05"});
    }
    cells[7] = maybe(15, GenType::Datetime);
    if (!chance(15)) cells[8] = pick_text({"2023", "2024"});
    if (!chance(25)) cells[9] = std::to_string(1 + below(12));
    if (!chance(20)) cells[10] = pick_text({"PT1H", "P2D", "PT30M", "PT90S"});
    // Turns the row into column storage. Missing cells are pushed as well, which keeps the columns
    // equally long, as `row_count` needs.
    for (std::size_t at = 0; at < cells.size(); ++at) raw.columns[at].cells.push_back(cells[at]);
  }
  // The driver's N is declared int in some cases and float in others.
  if (chance(30)) raw.columns[4].type = GenType::Float;
  out_.inputs.push_back(raw);
  for (const GenColumn& column : raw.columns) vars_.push_back(Var{"raw." + column.name, column.type});

  GenInput lk{"lk", {}};
  // With the switch off, `&&` skips the draw, so a switch can also move the draws that come after
  // it. When `shared` holds, the lookup's fields take the driver's names GRP, X and D.
  const bool shared = on_.lookup_shares_driver_names && chance(30);
  lk.columns = {gen_column("USUBJID", GenType::Str), gen_column(shared ? "GRP" : "ARM", GenType::Str),
                gen_column(shared ? "X" : "W", GenType::Float),
                gen_column(shared ? "D" : "LD", GenType::Date)};
  for (std::uint64_t subject = 0; subject < subjects; ++subject) {
    // Leaves about one subject in five without a record, so that lookups can miss. The others get
    // exactly one, which keeps USUBJID unique as the key of this input.
    if (chance(20)) continue;
    lk.columns[0].cells.push_back("S" + std::to_string(subject + 1));
    lk.columns[1].cells.push_back(chance(15) ? std::nullopt
                                             : std::optional<std::string>(pick_text({"A", "B"})));
    lk.columns[2].cells.push_back(maybe(20, GenType::Float));
    lk.columns[3].cells.push_back(maybe(15, GenType::Date));
  }
  out_.inputs.push_back(lk);
  // Starts at 1 because the key column is not offered to expressions.
  for (std::size_t at = 1; at < lk.columns.size(); ++at) {
    vars_.push_back(Var{"lk." + lk.columns[at].name, lk.columns[at].type});
  }

  GenInput ev{"ev", {}};
  ev.columns = {gen_column("USUBJID", GenType::Str), gen_column("ESEQ", GenType::Int),
                gen_column("EV", GenType::Float), gen_column("ED", GenType::Date),
                gen_column("EC", GenType::Str)};
  const std::uint64_t events = below(20);
  std::vector<std::int64_t> eseq(subjects + 1, 0);
  for (std::uint64_t row = 0; row < events; ++row) {
    // The last subject has events but no driver record.
    const std::uint64_t subject = below(subjects + 1);
    ev.columns[0].cells.push_back("S" + std::to_string(subject + 1));
    ev.columns[1].cells.push_back(std::to_string(++eseq[subject]));
    ev.columns[2].cells.push_back(maybe(20, GenType::Float));
    ev.columns[3].cells.push_back(maybe(15, GenType::Date));
    ev.columns[4].cells.push_back(maybe(10, GenType::Str));
  }
  // The fields of `ev` do not enter `vars_` under this name, since a subject can have several
  // events. Aggregates name them outright, and lookups offer them under their own ids.
  out_.inputs.push_back(ev);
}

// The result depends on the flags as well as on the type: the same call can give fewer names
// inside a window, a filter or a column's predicate.
std::vector<Var> Gen::pool(GenType type) const {
  std::vector<Var> vars;
  for (const Var& var : vars_) {
    if (var.type == type && readable(var)) vars.push_back(var);
  }
  return vars;
}

std::vector<Var> Gen::numeric_pool() const {
  std::vector<Var> vars;
  for (const Var& var : vars_) {
    if ((var.type == GenType::Int || var.type == GenType::Float) && readable(var)) vars.push_back(var);
  }
  return vars;
}

std::string Gen::literal(GenType type) {
  switch (type) {
    case GenType::Str:
      return "'" + pick_text({"A", "B", "x", "S1"}) + "'";
    case GenType::Int:
      return std::to_string(below(7));
    case GenType::Float:
      // None of these is zero, which the division in `expr` relies on, as its divisor is one of
      // these literals.
      return pick_text({"0.5", "2.25", "1.0", "3.5"});
    case GenType::Date:
      return "DATE '" + cell_text(GenType::Date) + "'";
    case GenType::Datetime:
      return "DATETIME '" + cell_text(GenType::Datetime) + "'";
  }
  return "''";
}

// An expression of `type` nested at most 6 deep.
std::string Gen::expr(GenType type, int depth) {
  // A variable in about 70 of 100 cases, otherwise a literal; an empty pool also ends in a
  // literal, so a leaf can always be written.
  const auto leaf = [&]() -> std::string {
    if (chance(70)) {
      if (auto var = var_of(type)) return *var;
    }
    return literal(type);
  };
  // Stops the recursion: at depth 6 without a draw, at the top in one case of five, and between
  // them in 45 of 100. A caller that wants a small expression passes a higher depth, as `case`
  // does with 3, which leaves at most three levels of operators.
  if (depth >= 6 || chance(depth == 0 ? 20 : 45)) return leaf();
  const auto sub = [&](GenType of) { return expr(of, depth + 1); };
  switch (type) {
    case GenType::Int:
      switch (below(5)) {
        case 0:
          return "(" + sub(GenType::Int) + " + " + sub(GenType::Int) + ")";
        case 1:
          return "(" + sub(GenType::Int) + " - " + sub(GenType::Int) + ")";
        case 2:
          return "(" + sub(GenType::Int) + " * " + sub(GenType::Int) + ")";
        case 3:
          return "ABS(" + sub(GenType::Int) + ")";
        default:
          return "NULLIF(" + sub(GenType::Int) + ", " + literal(GenType::Int) + ")";
      }
    case GenType::Float: {
      // The second operand may be an int, which tests mixed arithmetic such as (raw.X + raw.SEQ).
      // The other operand is asked for as a float, so the whole remains a float.
      const GenType operand = chance(50) ? GenType::Float : GenType::Int;
      switch (below(6)) {
        case 0:
          return "(" + sub(GenType::Float) + " + " + sub(operand) + ")";
        case 1:
          return "(" + sub(operand) + " * " + sub(GenType::Float) + ")";
        case 2:
          return "(" + sub(GenType::Float) + " / " + literal(GenType::Float) + ")";
        case 3:
          return "ABS(" + sub(GenType::Float) + ")";
        case 4:
          // Without the switch the same drawn form becomes a subtraction, so the other forms keep
          // their share.
          if (on_.nullif_on_float) {
            return "NULLIF(" + sub(GenType::Float) + ", " + literal(GenType::Float) + ")";
          }
          return "(" + sub(GenType::Float) + " - " + sub(operand) + ")";
        default:
          return "POWER(" + sub(GenType::Float) + ", 2)";
      }
    }
    // Texts and dates have no operators here, so they are a variable or a literal at any depth.
    case GenType::Str:
    case GenType::Date:
    case GenType::Datetime:
      return leaf();
  }
  return leaf();
}

std::string Gen::predicate(int depth) {
  // Saved and put back because predicates nest: the parts of an AND come through here again, and
  // the flag must hold until the outermost one is written.
  const bool was = in_predicate_;
  // A row filter or a window's filter is not a column's predicate. It reads the driver's fields,
  // so the template rule in `readable` must not apply to it.
  in_predicate_ = !row_level_;
  const std::string text = predicate_text(depth);
  in_predicate_ = was;
  return text;
}

std::string Gen::predicate_text(int depth) {
  // Joins smaller predicates in half of the cases at the top and in 30 of 100 below it. Each part
  // goes one level deeper, so the limit of 6 ends the recursion.
  if (depth < 6 && chance(depth == 0 ? 50 : 30)) {
    switch (below(3)) {
      case 0:
        return "(" + predicate(depth + 1) + " AND " + predicate(depth + 1) + ")";
      case 1:
        return "(" + predicate(depth + 1) + " OR " + predicate(depth + 1) + ")";
      default:
        return "NOT (" + predicate(depth + 1) + ")";
    }
  }
  const std::vector<std::string> comparators = {"=", "<>", "<", "<=", ">", ">="};
  switch (below(8)) {
    case 0: {
      const GenType type = chance(50) ? GenType::Int : GenType::Float;
      return expr(type, depth + 1) + " " + pick(comparators) + " " + expr(type, depth + 1);
    }
    case 1:
      if (auto var = var_of(GenType::Str)) return *var + " = " + literal(GenType::Str);
      // A constant takes the place of a comparison when no variable of the type is readable, so
      // the predicate remains complete.
      return "TRUE";
    case 2:
      if (auto var = var_of(GenType::Str)) return *var + " IN ('A', 'B')";
      return "FALSE";
    case 3:
    {
      // The list has at least one entry: row-level filters can read the driver's fields, and a
      // column's predicate is written after USUBJID, SEQ and GRPC are in `vars_`.
      std::vector<Var> vars;
      for (const Var& var : vars_) {
        if (readable(var)) vars.push_back(var);
      }
      return pick(vars).name + (chance(50) ? " IS NULL" : " IS NOT NULL");
    }
    case 4:
      // Now and then LIKE over a number, which typing refuses.
      if (chance(4)) {
        if (auto var = var_of(GenType::Int)) {
          // Recorded together with the text that is returned, so the note and the spec cannot
          // part. `run` compares the length of this list before and after a column to see whether
          // the column holds a mistake.
          out_.mistakes.push_back("like_on_number: " + *var + " LIKE 'A%'");
          return *var + " LIKE 'A%'";
        }
      }
      if (auto var = var_of(GenType::Str)) return *var + " LIKE 'A%'";
      return "TRUE";
    case 5:
      if (auto var = var_of(GenType::Int)) return *var + " BETWEEN 1 AND 4";
      return "TRUE";
    case 6:
      if (auto var = var_of(GenType::Date)) return *var + " " + pick(comparators) + " " + literal(GenType::Date);
      return "TRUE";
    default:
      if (auto var = var_of(GenType::Str)) return "STR_CONTAINS(" + *var + ", 'A')";
      return "TRUE";
  }
}

std::string Gen::window() {
  // Must stand before the first name is drawn, since both the order and the filter are limited to
  // what a window can read.
  const RowLevel row_level(*this);
  if (!windows_.empty() && chance(40)) return pick(windows_);
  std::string order = "SEQ";
  // SEQ follows the drawn number as a tie-breaker: numbers may repeat or be missing, while SEQ
  // differs between the rows of a subject.
  if (chance(40)) order = numeric().name + ", SEQ";
  std::string text = "{";
  if (chance(80)) text += "group_by: [USUBJID], ";
  // Starting at depth 3 keeps the filter small, with at most three more levels of AND, OR and NOT.
  if (chance(20)) text += "filter: " + quote(predicate(3)) + ", ";
  return text + "order_by: [" + order + "]}";
}

// Writes a derivation of the given kind as YAML and tells the type of its result. The branches are
// tried in order, and one that lacks a source of the right type returns a plain expression
// instead. `nesting` counts the derivations around this one and matters for `case` alone. The
// mistakes and known items noted here belong to the text returned.
Derived Gen::derive(const std::string& kind, int nesting) {
  if (kind == "aggregate") {
    if (chance(30)) {
      // An output-row reduction over a float column of the rows.
      std::vector<std::string> floats;
      // Looks at the columns declared so far, not at `vars_`, because this form reduces the
      // output's own rows. Without a float column the code goes on to the event forms below.
      for (std::size_t at = 0; at < columns_.size(); ++at) {
        if (column_types_[at] == GenType::Float) floats.push_back(columns_[at]);
      }
      if (on_.aggregate_reads_unknown_name && chance(10)) {
        return Derived{"{aggregate: {group_by: [USUBJID], expr: \"MAX(NOPE)\"}}", GenType::Float};
      }
      if (!floats.empty()) {
        return Derived{"{aggregate: {group_by: [" + pick_text({"USUBJID", "GRPC"}) + "], expr: \"" +
                           pick_text({"MAX", "MIN", "SUM", "MEAN"}) + "(" + pick(floats) + ")\"}}",
                       GenType::Float};
      }
    }
    std::string filter = chance(30) ? ", filter: \"ev.EV > 1\"" : "";
    const std::uint64_t form = below(7);
    // The first three forms take the filter.
    if (form < 3 && chance(3)) {
      filter = ", filter: \"ev.ESEQ LIKE '1%'\"";
      out_.mistakes.push_back("like_on_number: ev.ESEQ LIKE '1%'");
    }
    switch (form) {
      case 0:
        return Derived{"{aggregate: {key: [USUBJID]" + filter + ", expr: \"SUM(ev.EV)\"}}", GenType::Float};
      case 1:
        return Derived{"{aggregate: {key: [USUBJID]" + filter + ", expr: \"COUNT(ev.ESEQ)\"}}", GenType::Int};
      case 2:
        return Derived{"{aggregate: {key: [USUBJID]" + filter + ", expr: \"MIN(ev.ED)\"}}", GenType::Date};
      case 3:
        return Derived{"{aggregate: {key: [USUBJID], expr: \"STR_JOIN(ev.EC)\", separator: \"|\", "
                       "order_by: [ev.ESEQ]}}",
                       GenType::Str};
      case 4:
        // V2 is worked out for each event before the reduction, so events of 1.5 and 3 give 3 and
        // 6, and the maximum is 6.
        return Derived{"{aggregate: {key: [USUBJID], derivations: {V2: {type: float, derivation: "
                       "\"ev.EV * 2\"}}, expr: \"MAX(V2)\"}}",
                       GenType::Float};
      case 5:
        return Derived{"{aggregate: {key: [USUBJID], expr: \"COUNT(ev.EC)\", distinct: true}}", GenType::Int};
      default:
        return Derived{"{aggregate: {key: [USUBJID], expr: \"QUANTILE(ev.EV)\", quantile: 0.5}}",
                       GenType::Float};
    }
  }
  if (kind == "baseline_flag") {
    // The guard also covers the fallback below, which therefore reads no lookup either.
    const RowLevel row_level(*this);
    auto date = var_of(GenType::Date);
    auto reference = var_of(GenType::Date);
    if (!date || !reference) return fallback(GenType::Str);
    std::string text = "{baseline_flag: {date: " + *date + ", reference: " + *reference +
                       ", source: " + numeric().name;
    if (chance(50)) text += ", window: {group_by: [USUBJID], order_by: [" + *date + ", SEQ]}";
    if (chance(30)) text += ", inclusive: false";
    return Derived{text + "}}", GenType::Str};
  }
  if (kind == "case") {
    const GenType type = pick(std::vector<GenType>{GenType::Str, GenType::Int, GenType::Float});
    // With a limit of 2, the outermost case (nesting 0) and one inside it (nesting 1) may open
    // another, which gives three levels at most; a limit of 5 gives six.
    const int limit = on_.deep_case_with_flag ? 5 : 2;
    std::string text = "{case: [";
    const std::uint64_t branches = 1 + below(3);
    for (std::uint64_t at = 0; at < branches; ++at) {
      // Drawn even when a nested derivation replaces it in the next step, so removing it in that
      // case would shift the draws that follow.
      std::string then = quote(expr(type, 3));
      if (type == GenType::Str && nesting < limit && chance(25)) {
        then = derive(chance(50) ? "case" : "flag", nesting + 1).yaml;
      }
      text += (at ? ", " : "") + std::string("{when: ") + quote(predicate(2)) + ", then: " + then + "}";
    }
    if (chance(60)) text += ", {otherwise: " + quote(expr(type, 3)) + "}";
    return Derived{text + "]}", type};
  }
  if (kind == "cut") {
    // Two breaks make three ranges and so need three labels. The driver's numbers include 0, which
    // lies on a break, so that `closed` can make a difference.
    std::string text = "{cut: {source: " + numeric().name + ", breaks: [0, 2.5], labels: [lo, mid, hi]";
    if (chance(50)) text += ", closed: right";
    if (chance(50)) text += ", missing: none";
    return Derived{text + "}}", GenType::Str};
  }
  if (kind == "date_text") {
    return Derived{"{date_text: {source: raw.T, forms: [iso" + std::string(chance(50) ? ", yyyymmdd" : "") +
                       "], invalid: null}}",
                   GenType::Date};
  }
  if (kind == "diff") {
    if (chance(30)) {
      return Derived{"{diff: {type: datetime, start: raw.DTM, end: " +
                         var_of(GenType::Datetime).value_or("raw.DTM") + ", unit: hour}}",
                     GenType::Int};
    }
    auto start = var_of(GenType::Date);
    auto end = var_of(GenType::Date);
    if (!start || !end) return fallback(GenType::Int);
    // `closed: both` is written together with the unit day and with no other unit.
    return Derived{"{diff: {type: date, start: " + *start + ", end: " + *end + ", unit: " +
                       (chance(30) ? "day, closed: both" : pick_text({"day", "week", "month", "year"})) + "}}",
                   GenType::Int};
  }
  if (kind == "dtc") {
    return Derived{"{dtc: {year: raw.YR" + std::string(chance(60) ? ", month: raw.MO" : "") + ", invalid: null}}",
                   GenType::Str};
  }
  if (kind == "duration_text") {
    return Derived{"{duration_text: {source: " + numeric().name + ", unit: " +
                       pick_text({"second", "minute", "hour", "day"}) + "}}",
                   GenType::Str};
  }
  if (kind == "duration_value") {
    return Derived{"{duration_value: {source: raw.DUR, unit: " + pick_text({"second", "minute", "hour", "day"}) +
                       ", invalid: null}}",
                   GenType::Float};
  }
  if (kind == "first_available") {
    const GenType type = pick(std::vector<GenType>{GenType::Str, GenType::Float, GenType::Date});
    const auto vars = pool(type);
    if (vars.size() < 2) return fallback(type);
    std::string text = "{first_available: {sources: [" + pick(vars).name + ", " + pick(vars).name + "]";
    if (type == GenType::Str && chance(50)) text += ", missing: NONE";
    return Derived{text + "}}", type};
  }
  if (kind == "flag") {
    if (chance(50)) return Derived{"{flag: " + quote(predicate(0)) + "}", GenType::Str};
    return Derived{"{flag: {condition: " + quote(predicate(0)) + ", true_value: Y, false_value: N, missing: U}}",
                   GenType::Str};
  }
  if (kind == "function") {
    return Derived{"{function: {name: undeclared_fn, args: {x: raw.X}}}", GenType::Float};
  }
  if (kind == "greatest" || kind == "least") {
    const GenType type = pick(std::vector<GenType>{GenType::Float, GenType::Date, GenType::Int});
    const auto vars = pool(type);
    if (vars.size() < 2) return fallback(type);
    return Derived{"{" + kind + ": {sources: [" + pick(vars).name + ", " + pick(vars).name + "]}}", type};
  }
  if (kind == "imputation_flag") {
    if (imputed_.empty()) return fallback(GenType::Str);
    return Derived{"{imputation_flag: {source: " + pick(imputed_) + ", part: date}}", GenType::Str};
  }
  if (kind == "impute") {
    std::string text = "{impute: {type: date, source: raw.T";
    // Half of the texts give a month and a day, a quarter a day alone, and a quarter neither.
    if (chance(50)) {
      text += ", month: " + std::to_string(1 + below(12)) + ", day: " + pick_text({"first", "last", "15"});
    } else if (chance(50)) {
      text += ", day: " + pick_text({"first", "last"});
    }
    return Derived{text + ", invalid: null}}", GenType::Date};
  }
  if (kind == "locf") {
    const RowLevel row_level(*this);
    const Var var = chance(50) ? numeric() : Var{"raw.GRP", GenType::Str};
    return Derived{"{locf: {source: " + var.name + ", window: " + window() + "}}", var.type};
  }
  if (kind == "mapping") {
    std::string text = "{mapping: {source: " + var_of(GenType::Str).value_or("raw.GRP") +
                       ", dict: {A: one, B: two, S1: three}";
    if (chance(60)) text += ", unmapped: other";
    if (chance(40)) text += ", missing: gone";
    if (chance(30)) text += ", case_sensitive: false";
    return Derived{text + "}}", GenType::Str};
  }
  if (kind == "odm") return Derived{"{odm: AETERM}", GenType::Str};
  if (kind == "precision") {
    return Derived{"{precision: {type: date, source: raw.T, invalid: null}}", GenType::Str};
  }
  if (kind == "rank") {
    return Derived{"{rank: {method: " + pick_text({"competition", "dense"}) + ", window: " + window() + "}}",
                   GenType::Int};
  }
  if (kind == "round_half_away_from_zero") {
    return Derived{"{round_half_away_from_zero: {source: " + numeric().name + ", digits: " +
                       std::to_string(static_cast<int>(below(4)) - 1) + "}}",
                   GenType::Float};
  }
  if (kind == "row_number") return Derived{"{row_number: {window: " + window() + "}}", GenType::Int};
  if (kind == "row_value") {
    const RowLevel row_level(*this);
    std::vector<Var> vars;
    for (const Var& var : vars_) {
      if (readable(var)) vars.push_back(var);
    }
    const Var var = pick(vars);
    // The value comes from another row but keeps its type, so the column takes the type of the
    // variable.
    return Derived{"{row_value: {source: " + var.name + ", offset: " + pick_text({"-1", "1", "2", "-2"}) +
                       ", window: " + window() + "}}",
                   var.type};
  }
  if (kind == "shift") {
    if (chance(30)) {
      return Derived{"{shift: {type: datetime, source: raw.DTM, amount: " + pick_text({"90", "-1", "2.5"}) +
                         ", unit: " + pick_text({"second", "minute", "hour", "day"}) + "}}",
                     GenType::Datetime};
    }
    auto source = var_of(GenType::Date);
    if (!source) return fallback(GenType::Date);
    // Either an int variable or, failing that, a fixed number from -4 to 4. The variable's pool
    // can be empty, in which case the fixed number is used too.
    auto days = chance(30) ? var_of(GenType::Int) : std::nullopt;
    return Derived{"{shift: {type: date, source: " + *source + ", days: " +
                       days.value_or(std::to_string(static_cast<int>(below(9)) - 4)) + "}}",
                   GenType::Date};
  }
  if (kind == "source") {
    std::vector<Var> lookups;
    // Collects what comes from a lookup: a dotted name that is not the driver's. Dates are left
    // out because the `absent` values written below are a text and a number.
    for (const Var& var : vars_) {
      if (var.name.find('.') != std::string::npos && !var.name.starts_with("raw.") &&
          var.type != GenType::Date && readable(var)) {
        lookups.push_back(var);
      }
    }
    if (lookups.empty()) return fallback(GenType::Str);
    const Var var = pick(lookups);
    // With the switch off, `absent` is written just for fields of `lk` in a case without
    // templates; other fields are read by their bare name. So lk.W keeps it when rows come from
    // the base input, and firstev.EV does not.
    if ((templates_ || !var.name.starts_with("lk.")) && !on_.source_absent_outside_join) {
      return Derived{var.name, var.type};
    }
    std::string text = "{source: {variable: " + var.name;
    text += var.type == GenType::Str ? ", absent: NONE" : ", absent: 0";
    // The filter is limited to `lk`, the lookup that the spec does not declare among its
    // intermediates. The known item is noted only when the filter is written.
    if (on_.filter_on_implicit_join && var.name.starts_with("lk.") && chance(20)) {
      out_.known_items.push_back("11:filter_on_implicit_join");
      text += ", filter: \"" + var.name + " IS NOT NULL\"";
    }
    return Derived{text + "}}", var.type};
  }
  // Drawn for each kind that gets this far, including those below that do not use it, such as
  // `study_day`. Moving a branch across this line changes the draws of its kind.
  const std::string text_source = var_of(GenType::Str).value_or("raw.GRP");
  if (kind == "str_case") {
    return Derived{"{str_case: {source: " + text_source + ", to: " +
                       pick_text({"upper", "lower", "sentence", "title", "proper"}) + "}}",
                   GenType::Str};
  }
  if (kind == "str_decimal") {
    return Derived{"{str_decimal: {source: " + numeric().name + ", decimals: " + std::to_string(below(3)) +
                       (chance(40) ? ", width: 6" : "") + "}}",
                   GenType::Str};
  }
  if (kind == "str_extract") {
    return Derived{"{str_extract: {source: " + text_source + ", pattern: \"" +
                       pick_text({"[0-9]+", "^[A-Z]", "(b) (c)", "x"}) + "\", no_match: none}}",
                   GenType::Str};
  }
  if (kind == "str_length") return Derived{"{str_length: {source: " + text_source + "}}", GenType::Int};
  if (kind == "str_pad") {
    return Derived{"{str_pad: {source: " + text_source + ", width: " + std::to_string(1 + below(6)) + "}}",
                   GenType::Str};
  }
  if (kind == "str_replace") {
    return Derived{"{str_replace: {source: " + text_source + ", pattern: \"[AB]\", replacement: \"z\"}}",
                   GenType::Str};
  }
  if (kind == "str_substr") {
    return Derived{"{str_substr: {source: " + text_source + ", start: " + std::to_string(1 + below(3)) +
                       (chance(50) ? ", length: 2" : "") + "}}",
                   GenType::Str};
  }
  if (kind == "str_template") {
    std::string text = "{str_template: {template: \"{USUBJID}-{GRPC}";
    std::vector<std::string> texts;
    // Placeholders name columns of the row, so the list is built from `columns_`. It holds at
    // least USUBJID and GRPC, which `pick` needs.
    for (std::size_t at = 0; at < columns_.size(); ++at) {
      if (column_types_[at] == GenType::Str) texts.push_back(columns_[at]);
    }
    if (chance(50)) text += "/{" + pick(texts) + "}";
    return Derived{text + "\", missing: NA}}", GenType::Str};
  }
  if (kind == "study_day") {
    auto source = var_of(GenType::Date);
    auto reference = var_of(GenType::Date);
    if (!source || !reference) return fallback(GenType::Int);
    return Derived{"{study_day: {source: " + *source + ", reference: " + *reference + "}}", GenType::Int};
  }
  if (kind == "time_of_day") {
    return Derived{"{time_of_day: {source: " + var_of(GenType::Datetime).value_or("raw.DTM") + "}}", GenType::Int};
  }
  if (kind == "to_date") {
    return Derived{"{to_date: {source: " + var_of(GenType::Datetime).value_or("raw.DTM") + "}}", GenType::Date};
  }
  if (kind == "to_epoch_day") {
    return Derived{"{to_epoch_day: {source: " + var_of(GenType::Date).value_or("raw.D") + "}}", GenType::Int};
  }
  // Reached by "expression", which has no branch of its own. Float stands twice and so has two
  // chances in five.
  const GenType type =
      pick(std::vector<GenType>{GenType::Str, GenType::Int, GenType::Float, GenType::Float, GenType::Date});
  return Derived{quote(expr(type, 0)), type};
}

void Gen::intermediates() {
  std::string text;
  // Writes a lookup on one line and offers the given fields under its id, so "EV" of `firstev`
  // becomes "firstev.EV". `run` removes lookups by searching for their line, so an entry must
  // begin this way and hold no line break.
  const auto add = [&](const std::string& id, const std::string& body, std::vector<Var> fields) {
    text += "  - {id: " + id + ", " + body + "}\n";
    for (Var& field : fields) vars_.push_back(Var{id + "." + field.name, field.type});
  };
  if (chance(35)) {
    add("firstev",
        "dataset: ev, key: [USUBJID], order_by: [" +
            std::string(chance(50) ? "ev.ESEQ" : "{variable: ev.ED, direction: desc, nulls: last}, ev.ESEQ") +
            "], keep: " + pick_text({"first", "last"}),
        {{"EV", GenType::Float}, {"ED", GenType::Date}, {"EC", GenType::Str}});
  }
  if (chance(25)) {
    // Matches the subject's events by their distance in days from the driver's date. This read of
    // raw.D is why `run` may drop the entry when rows come from pairs.
    add("nearev", "dataset: ev, key: {USUBJID: USUBJID}, nearest: {source: ED, to: raw.D, unit: day}",
        {{"EV", GenType::Float}, {"ESEQ", GenType::Int}});
  }
  if (chance(25)) {
    add("inev",
        "dataset: ev, key: [USUBJID], between: {value: raw.D, lower: ED}, order_by: [ev.ED, ev.ESEQ], keep: last, "
        "absent: 0",
        {{"EV", GenType::Float}});
  }
  if (chance(20)) {
    // Its fields are derived on the event's side, so EV2 and EDAY are offered here although `ev`
    // has no such columns.
    add("evd",
        "dataset: ev, key: [USUBJID], order_by: [ev.ESEQ], keep: first, derivations: {EV2: \"EV * 2\", "
        "EDAY: {type: int, derivation: {to_epoch_day: {source: ED}}}}",
        {{"EV2", GenType::Float}, {"EDAY", GenType::Int}});
  }
  if (chance(25)) {
    // A lookup that shows only some of the donor's fields.
    add("evc", "dataset: ev, key: [USUBJID], order_by: [ev.ESEQ], keep: last, columns: [ESEQ, ED]",
        {{"ESEQ", GenType::Int}, {"ED", GenType::Date}});
    shown_lookup_ = true;
  }
  // Leaves the section empty when no lookup was drawn, so that no heading stands without entries.
  if (!text.empty()) intermediates_ = "intermediates:\n" + text;
}

// The driver's records paired with their events, exposing the driver's
// fields under their own names and the events' beside them; its own reads
// are written as RAW_. and become the driver's once the rows' reads of the
// driver are turned into reads of the pair.
std::string Gen::pair_relation(const std::vector<GenColumn>& raw) {
  std::string text = "  - id: rp\n    dataset: raw\n    inner_join: ev\n    key: [USUBJID]\n";
  // Uses the side generator, so the main sequence is the same whether or not this filter is
  // written.
  if (side_() % 100 < 25) text += "    filter: \"ev.EV IS NOT NULL OR RAW_.GRP = 'A'\"\n";
  text += "    derivations:\n";
  for (const GenColumn& column : raw) {
    text += "      " + column.name + ": {type: " + type_word(column.type) + ", derivation: RAW_." +
            column.name + "}\n";
  }
  text += "      ESEQ: {type: int, derivation: ev.ESEQ}\n      EV: {type: float, derivation: ev.EV}\n"
          "      ED: {type: date, derivation: ev.ED}\n      EC: {type: str, derivation: ev.EC}\n";
  // The events' fields enter `vars_` as if they were the driver's. The rewrite at the end of `run`
  // turns raw.EV into rp.EV, which is what the pair exposes.
  for (const Var& field : std::vector<Var>{{"raw.ESEQ", GenType::Int},
                                           {"raw.EV", GenType::Float},
                                           {"raw.ED", GenType::Date},
                                           {"raw.EC", GenType::Str}}) {
    vars_.push_back(field);
  }
  return text;
}

// Draws the case in an order the steps depend on: inputs before lookups, since both fill `vars_`;
// the way rows are built before columns, since `readable` asks for it; and columns before the
// output, which lists them. The text of the pair form is rewritten last, when the spec and its
// documents are complete.
GeneratedCase Gen::run() {
  make_inputs();
  intermediates();
  if (chance(40)) windows_ = {"w1", "w2"};
  // Rows come from the base input, the base input under a root filter, one
  // row template, or two templates over disjoint halves of the driver.
  const std::uint64_t construction = below(4);
  // Set before the first filter or column is drawn, because `readable` consults it.
  templates_ = construction >= 2;
  // The templates' rows come from a pair relation of the driver and its
  // events instead: every read of the driver reads the pair.
  const bool pair_rows = on_.pair_drives_rows && templates_ && side_() % 100 < 35;
  std::string spec = "quelt: '1.0'\ntype: spec\ndomain: GEN\nkeys: [USUBJID, SEQ]\n";
  // The markers are filled in by `case_files`: "@EXT@" with the extension and "@TYPES:raw@" with
  // the declarations the format needs. Here the text does not depend on a format.
  spec += "input:\n  raw: {path: raw.@EXT@@TYPES:raw@}\n"
          "  lk: {path: lk.@EXT@, key: [USUBJID]@TYPES:lk@}\n"
          "  ev: {path: ev.@EXT@@TYPES:ev@}\n";
  if (construction <= 1) spec += "base: raw\n";
  if (construction == 1) {
    // A root filter works on rows, so lookups are out. No column is in `vars_` yet, which leaves
    // the driver's fields.
    const RowLevel row_level(*this);
    spec += "filter: " + quote(predicate(2)) + "\n";
  }
  if (!windows_.empty()) {
    spec += "windows:\n  w1: {group_by: [USUBJID], order_by: [SEQ]}\n"
            "  w2: {order_by: [{variable: raw.X, direction: desc}, USUBJID, SEQ]}\n";
  }
  // Rows built by templates can be read back through a lookup of SELF, by a
  // predicate of a column beside the templates.
  const bool self_lookup = on_.self_lookup_filter && templates_ && chance(30);
  if (self_lookup) {
    out_.known_items.push_back("13:self_lookup_filter");
    if (intermediates_.empty()) intermediates_ = "intermediates:\n";
    intermediates_ += "  - {id: selfrow, dataset: SELF, key: [USUBJID], order_by: [SELF.SEQ], keep: first}\n";
  }
  if (pair_rows && !on_.lookup_value_reads_pair) {
    // The lookups matched by the driver's date would read it from the pair.
    for (const std::string id : {"nearev", "inev"}) {
      // Cuts from the start of the entry through its line break: the length is the position after
      // the break minus the start.
      const std::size_t at = intermediates_.find("  - {id: " + id + ",");
      if (at != std::string::npos) intermediates_.erase(at, intermediates_.find('\n', at) + 1 - at);
      // The fields go together with the lookup, or later columns would read a name that is no
      // longer declared.
      std::erase_if(vars_, [&](const Var& var) { return var.name.starts_with(id + "."); });
    }
    if (intermediates_ == "intermediates:\n") intermediates_.clear();
  } else if (pair_rows) {
    out_.known_items.push_back("lookup_value_reads_pair");
  }
  if (pair_rows) {
    if (intermediates_.empty()) intermediates_ = "intermediates:\n";
    // `make_inputs` adds the driver first, so the front of the list is `raw`.
    intermediates_ += pair_relation(out_.inputs.front().columns);
    out_.kinds.push_back("pair_driver");
  }
  spec += intermediates_;
  bool extra = false;
  // The key of a pair stays unique within a subject: raw.SEQ 2 with event 3 gives 203. There are
  // at most 19 events in a case, so the event number stays below the factor of 100.
  if (construction >= 2) {
    // A driver record with several events makes several pairs: SEQ tells
    // them apart.
    std::string derivations = std::string("derivations: {USUBJID: raw.USUBJID, SEQ: ") +
                              (pair_rows ? "\"raw.SEQ * 100 + raw.ESEQ\"" : "raw.SEQ");
    // The template reads `ev` without a key. `extra` remembers this, because the column list must
    // then declare the column EXTRA as well.
    if (on_.template_reads_unkeyed_input && chance(20)) {
      derivations += ", EXTRA: ev.EV";
      extra = true;
    }
    derivations += "}";
    const std::string driver = pair_rows ? "rp" : "raw";
    if (construction == 2) {
      // The guard has to be in place before the template's filter is drawn, since that filter sees
      // the driver's rows before any lookup.
      const RowLevel row_level(*this);
      spec += "rows:\n  - {id: all, dataset: " + driver +
              std::string(chance(50) ? ", filter: " + quote(predicate(2)) : "") + ", " + derivations + "}\n";
    } else {
      // The two filters split the driver without overlap or gap. The test for NULL is needed
      // because a comparison with a missing GRP is not true, and such records would be in neither
      // half.
      spec += "rows:\n  - {id: half_a, dataset: " + driver + ", filter: \"raw.GRP = 'A'\", " +
              derivations + "}\n  - {id: half_b, dataset: " + driver +
              ", filter: \"raw.GRP IS NULL OR raw.GRP <> 'A'\", " +
              derivations + "}\n";
    }
  }
  std::string columns = "columns:\n";
  // The templates already supply the two keys, so the columns are just declared; without templates
  // they need derivations of their own.
  if (construction >= 2) {
    columns += "  - {name: USUBJID, type: str}\n  - {name: SEQ, type: int}\n";
  } else {
    columns += "  - {name: USUBJID, type: str, derivation: raw.USUBJID}\n"
               "  - {name: SEQ, type: int, derivation: raw.SEQ}\n";
  }
  // The keys must stay at the front: the shuffle of the output starts behind them.
  columns_ = {"USUBJID", "SEQ"};
  column_types_ = {GenType::Str, GenType::Int};
  if (extra) {
    columns += "  - {name: EXTRA, type: float}\n";
    columns_.push_back("EXTRA");
    column_types_.push_back(GenType::Float);
  }
  // GRPC groups output-row aggregates apart from the subject.
  columns += "  - {name: GRPC, type: str, derivation: raw.GRP}\n";
  columns_.push_back("GRPC");
  column_types_.push_back(GenType::Str);
  if (self_lookup) {
    columns += "  - {name: SELFA, type: str, derivation: {flag: \"selfrow.GRPC = 'A'\"}}\n";
    columns_.push_back("SELFA");
    column_types_.push_back(GenType::Str);
  }
  // From here on bare names can be read. The root filter and the templates' filters were drawn
  // earlier and so could not refer to columns.
  for (std::size_t at = 0; at < columns_.size(); ++at) vars_.push_back(Var{columns_[at], column_types_[at]});

  const std::uint64_t count = 1 + below(8);
  const std::vector<std::string> kinds = generated_derivation_kinds();
  for (std::uint64_t at = 0; at < count; ++at) {
    std::string kind = chance(30) ? "expression" : pick(kinds);
    // Keeps about one in five of the picked `function` and `odm` derivations and turns the rest
    // into expressions, so that these two kinds are rare.
    if ((kind == "function" || kind == "odm") && chance(80)) kind = "expression";
    // The count shows after the call whether `derive` noted a mistake, also one made deep inside a
    // nested predicate.
    const std::size_t mistakes_before = out_.mistakes.size();
    const Derived derived = derive(kind, 0);
    const std::string name = "C" + std::to_string(at + 1);
    // A column holding a mistake is written out, so that the check sees it.
    if (out_.mistakes.size() != mistakes_before) mistaken_columns_.push_back(name);
    // Holds the kind drawn for the column, after the exchange above. A fallback or a nested
    // derivation inside it does not show up here.
    out_.kinds.push_back(kind);
    columns += "  - {name: " + name + ", type: " + type_word(derived.type) + ", derivation: " + derived.yaml +
               "}\n";
    if (kind == "impute") imputed_.push_back(name);
    // Added after the column's text is finished, so that later columns can read it and the column
    // itself cannot.
    vars_.push_back(Var{name, derived.type});
    columns_.push_back(name);
    column_types_.push_back(derived.type);
  }
  // Mistakes a user makes: a read of a field the lookup's `columns` leave
  // out, and a predicate over a field no input holds.
  const auto mistake = [&](const std::string& name, const std::string& derivation, GenType type,
                           const char* what) {
    columns += "  - {name: " + name + ", type: " + type_word(type) + ", derivation: " + derivation + "}\n";
    columns_.push_back(name);
    column_types_.push_back(type);
    // The note ends in "{name: HIDDEN,", the same characters that open the column's entry in the
    // spec. The column is not added to `vars_`, so no later expression builds on the mistake.
    out_.mistakes.push_back(std::string(what) + ": {name: " + name + ",");
    mistaken_columns_.push_back(name);
  };
  // Possible only with the lookup `evc`, whose list shows ESEQ and ED but neither EV nor EC.
  if (shown_lookup_ && chance(15)) {
    mistake("HIDDEN", quote(pick_text({"evc.EV * 2", "evc.EV", "evc.EC", "ABS(evc.EV)"})), GenType::Float,
            "lookup_field_outside_columns");
  }
  if (on_.predicate_reads_absent_field && chance(5)) {
    mistake("ABSENT", "{flag: " + quote(pick_text({"lk.NOPE > 5", "ev.NOPE = 'A'", "raw.NOPE IS NULL"})) + "}",
            GenType::Str, "predicate_reads_absent_field");
    out_.known_items.push_back("agree:predicate_reads_absent_field");
  }
  // The column is declared without a derivation, and no template supplies it either.
  if (on_.undeclared_row_column && construction >= 2 && chance(10)) {
    columns += "  - {name: LOOSE, type: str}\n";
    // `column_types_` gets no entry: the two lists are not read together after this point.
    columns_.push_back("LOOSE");
  }
  // Submission metadata on some of the columns, with the dataset's own.
  const bool submission = chance(20);
  if (submission) {
    spec.insert(spec.find("domain: GEN\n"), "model: ADaM\n");
  }
  std::vector<std::string> column_lines;
  {
    // Starts behind the heading and cuts the text at its line breaks, so one entry is one line.
    // This holds because a derivation is written without line breaks.
    std::size_t start = std::string("columns:\n").size();
    for (std::size_t end = columns.find('\n', start); end != std::string::npos;
         start = end + 1, end = columns.find('\n', start)) {
      column_lines.push_back(columns.substr(start, end - start + 1));
    }
  }
  std::vector<std::string> output = columns_;
  // Starts at the third name, so USUBJID and SEQ stay first. The shuffle draws from the main
  // generator and is part of what the seed fixes.
  std::shuffle(output.begin() + 2, output.end(), random_);
  // Keeps at least the two keys and drops at least one column: with 6 names the new size is 2 to
  // 5.
  if (chance(30) && output.size() > 3) output.resize(2 + below(output.size() - 2));
  // A mistaken column is written out, so that nothing leaves it unchecked.
  for (const std::string& name : mistaken_columns_) {
    // The shortening above may have dropped the column, and a second entry is avoided when it did
    // not.
    if (std::find(output.begin(), output.end(), name) == output.end()) output.push_back(name);
  }
  if (on_.output_names_undeclared_column && chance(5)) {
    // The name goes into the output list alone, without a column to match it.
    output.push_back("NOTDECLARED");
  }
  if (submission) {
    for (std::string& line : column_lines) {
      const std::string name = line.substr(10, line.find(',') - 10);
      if (std::find(output.begin(), output.end(), name) == output.end() || !chance(50)) continue;
      line.insert(line.size() - 2, std::string(", label: Generated ") + name + ", submission: {core: " +
                                       pick_text({"Perm", "Cond"}) + ", origins: [{type: Derived}], method: "
                                       "Derived by the generator.}");
      out_.kinds.push_back("submission");
    }
  }
  std::string output_text = "output:\n  path: gen.csv\n  columns: [";
  for (std::size_t at = 0; at < output.size(); ++at) output_text += (at ? ", " : "") + output[at];
  output_text += "]\n";
  // Remembered because `clear` further down makes sense only for a parent that has an order.
  const bool ordered = chance(50);
  if (ordered) {
    output_text += "  order_by: [" +
                   pick_text({"GRPC", "{variable: SEQ, direction: desc}", "USUBJID, SEQ",
                              "{variable: GRPC, nulls: last}, SEQ"}) +
                   "]\n";
  }
  std::string dataset = submission ? "submission: {label: Generated data, class: BASIC DATA STRUCTURE, "
                                     "structure: One record per subject per sequence, repeating: true}\n"
                                   : "";
  // Inheritance: the columns after the third are written by the entry
  // over a parent holding the rest, or by a fragment it includes.
  const std::uint64_t layering = column_lines.size() > 3 ? below(10) : 9;
  // The first three entries stay together. With 4 entries the split is 3 or 4, and 4 leaves the
  // second part empty, which the branches below test for.
  const std::size_t split = 3 + below(column_lines.size() - 2);
  std::string head_columns = "columns:\n";
  std::string tail_columns = "columns:\n";
  for (std::size_t at = 0; at < column_lines.size(); ++at) {
    (at < split ? head_columns : tail_columns) += column_lines[at];
  }
  // Of ten values, two give a parent with a child, one gives an included fragment, and the rest
  // give a single document. An empty second part turns the fragment case into a single document
  // too.
  if (layering < 2) {
    out_.kinds.push_back("parent");
    // The parent carries the inputs, the rows and the output, while the child adds the remaining
    // columns. The parent's output list may therefore name columns that come from the child.
    out_.documents.emplace_back("base.yaml", spec + head_columns + output_text + dataset);
    std::string child = "quelt: '1.0'\ntype: spec\nparent: base.yaml\n";
    if (ordered && chance(50)) {
      out_.kinds.push_back("clear");
      child += "clear: [output.order_by]\n";
    }
    // A heading without entries is left out; the child then consists of its parent and perhaps
    // `clear`.
    if (tail_columns != "columns:\n") child += tail_columns;
    out_.spec = child;
  } else if (layering < 3 && tail_columns != "columns:\n") {
    out_.kinds.push_back("fragment");
    out_.documents.emplace_back("tail.yaml", "quelt: '1.0'\ntype: spec\n" + tail_columns);
    out_.spec = spec + "include: [tail.yaml]\n" + head_columns + output_text + dataset;
  } else {
    out_.spec = spec + "columns:\n" + [&] {
      std::string all;
      for (const std::string& line : column_lines) all += line;
      return all;
    }() + output_text + dataset;
  }
  if (pair_rows) {
    // The order of the three replacements matters. First raw.X becomes rp.X, but so does the
    // input's path; the second step turns rp.@EXT@ back into raw.@EXT@. RAW_.GRP becomes raw.GRP
    // last, since earlier it would have been turned into a read of the pair.
    const auto rewrite = [](std::string& text) {
      const auto replace = [&text](const std::string& from, const std::string& to) {
        // Goes on behind the inserted text, so a replacement is not searched again.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
          text.replace(at, from.size(), to);
        }
      };
      replace("raw.", "rp.");
      replace("rp.@EXT@", "raw.@EXT@");
      replace("RAW_.", "raw.");
    };
    rewrite(out_.spec);
    // The documents need the same treatment, since a parent or a fragment can hold columns that
    // read the driver.
    for (auto& [name, text] : out_.documents) rewrite(text);
  }
  return out_;
}

// Reads year, month and day by position, so the text must have the form 2024-02-29. A date-time
// can be passed as it is, because what follows the tenth character is not looked at.
CalendarDate calendar_date(const std::string& text) {
  CalendarDate date;
  date.year = static_cast<std::uint16_t>(std::stoi(text.substr(0, 4)));
  date.month = static_cast<std::uint8_t>(std::stoi(text.substr(5, 2)));
  date.day = static_cast<std::uint8_t>(std::stoi(text.substr(8, 2)));
  return date;
}

// Gives the typed value of a cell, and Missing for an absent one whatever the type. A text that is
// not a number makes the standard conversions throw, so the texts must come in the shapes
// `cell_text` writes.
OwnedCell owned_cell(GenType type, const std::optional<std::string>& text) {
  if (!text) return OwnedCell(Missing{});
  switch (type) {
    case GenType::Str:
      return OwnedCell(*text);
    case GenType::Int:
      return OwnedCell(static_cast<std::int64_t>(std::stoll(*text)));
    case GenType::Float:
      return OwnedCell(std::stod(*text));
    case GenType::Date:
      return OwnedCell(calendar_date(*text));
    case GenType::Datetime: {
      DateTime value;
      value.date = calendar_date(*text);
      // In 2024-01-05T10:20:30 the hour starts at position 11, the minute at 14 and the second at
      // 17.
      value.hour = static_cast<std::uint8_t>(std::stoi(text->substr(11, 2)));
      value.minute = static_cast<std::uint8_t>(std::stoi(text->substr(14, 2)));
      value.second = static_cast<std::uint8_t>(std::stoi(text->substr(17, 2)));
      return OwnedCell(value);
    }
  }
  return OwnedCell(Missing{});
}

ColumnType column_type_of(GenType type) {
  switch (type) {
    case GenType::Str:
      return ColumnType::Str;
    case GenType::Int:
      return ColumnType::Int;
    case GenType::Float:
      return ColumnType::Float;
    case GenType::Date:
      return ColumnType::Date;
    case GenType::Datetime:
      return ColumnType::DateTime;
  }
  return ColumnType::Str;
}


std::string csv_file(const std::vector<GenColumn>& columns) {
  std::string text;
  for (std::size_t at = 0; at < columns.size(); ++at) text += (at ? "," : "") + columns[at].name;
  text += "\n";
  for (std::size_t row = 0; row < row_count(columns); ++row) {
    for (std::size_t at = 0; at < columns.size(); ++at) {
      if (at) text += ",";
      const auto& cell = columns[at].cells[row];
      // A missing cell leaves nothing between the commas, so a row can read S1,1,,0.5.
      if (!cell) continue;
      // A cell with a space is quoted too, which the text "ab c" brings into the data.
      text += cell->find_first_of(", \"") != std::string::npos ? "\"" + *cell + "\"" : *cell;
    }
    text += "\n";
  }
  return text;
}

std::string parquet_file(const std::vector<GenColumn>& columns) {
  std::vector<TestColumn> test_columns;
  for (const GenColumn& column : columns) {
    TestColumn test{column.name, column_type_of(column.type), {}};
    for (const auto& cell : column.cells) test.cells.push_back(owned_cell(column.type, cell));
    test_columns.push_back(std::move(test));
  }
  const OutputTable table = output_table_of(test_columns);
  // Selects the columns in their given order, so a permuted input gives a permuted file.
  std::vector<std::uint64_t> selection;
  for (std::size_t at = 0; at < columns.size(); ++at) selection.push_back(at);
  const RowRange ranges[] = {RowRange{0, row_count(columns)}};
  auto written = write_parquet_artifact(table, selection, ranges);
  // A failed write gives an empty string here, not an exception, so the case then holds a file
  // without bytes.
  return written ? written->bytes : std::string();
}

// Days from 1970-01-01 to a civil date.
std::int64_t epoch_days(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Counts years from March, which puts the leap day at the end of a year. 2024-01-05 thus belongs
  // to year 2023.
  year -= month <= 2 ? 1 : 0;
  // Division rounds toward zero, so a negative year is lowered by 399 first to get the era below
  // it.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t of_era = year - era * 400;
  // The days before a month follow from the formula without a table: January is month 10 counted
  // from March, (153 * 10 + 2) / 5 gives 306, and the fifth day makes 310.
  const std::int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  // For 1970-01-01 the first two terms are 584388 and 135080, together 719468, so the result is 0.
  // For 2024-01-05 they are 730485 and 8710, which gives 19727.
  return era * 146097 + of_cycle - 719468;
}

// Transport files hold numbers and texts: a date is its day count from
// 1960-01-01 and a date-time its second count.
std::string xpt_file(const std::vector<GenColumn>& columns) {
  // The day number of 1960-01-01 counted from 1970. Subtracting it moves the origin back, so 19727
  // for 2024-01-05 becomes 23380.
  constexpr std::int64_t k1960 = -3653;
  std::vector<SasFileColumn> sas_columns;
  for (const GenColumn& column : columns) {
    const bool text = column.type == GenType::Str;
    sas_columns.push_back(SasFileColumn{column.name, text, text ? std::size_t{24} : std::size_t{8}});
  }
  std::vector<std::vector<SasFileValue>> values(row_count(columns));
  for (std::size_t row = 0; row < values.size(); ++row) {
    for (std::size_t at = 0; at < columns.size(); ++at) {
      const auto& cell = columns[at].cells[row];
      const GenType type = columns[at].type;
      if (type == GenType::Str) {
        // A missing text is written as an empty one, unlike a missing number or date, which goes
        // out as a missing value.
        values[row].emplace_back(cell.value_or(std::string()));
      } else if (!cell) {
        values[row].emplace_back(std::monostate{});
      } else if (type == GenType::Date || type == GenType::Datetime) {
        const std::string& t = *cell;
        const std::int64_t days =
            epoch_days(std::stoll(t.substr(0, 4)), std::stoll(t.substr(5, 2)), std::stoll(t.substr(8, 2))) - k1960;
        if (type == GenType::Date) {
          values[row].emplace_back(static_cast<double>(days));
        } else {
          // 2024-01-05T10:20:30 gives 23380 * 86400 + 37230 = 2020069230 seconds.
          const std::int64_t seconds =
              days * 86400 + std::stoll(t.substr(11, 2)) * 3600 + std::stoll(t.substr(14, 2)) * 60 + std::stoll(t.substr(17, 2));
          values[row].emplace_back(static_cast<double>(seconds));
        }
      } else {
        values[row].emplace_back(std::stod(*cell));
      }
    }
  }
  return write_sas_file(SasFileKind::Xport5, sas_columns, values);
}

// Puts the JSON together by hand. Names and cells are inserted as they stand, so they must not
// hold characters that JSON would need escaped.
std::string dataset_json_file(const std::string& name, const std::vector<GenColumn>& columns) {
  std::string text = R"({"datasetJSONVersion":"1.1","datasetJSONCreationDateTime":"2024-01-01T00:00:00",)"
                     R"("itemGroupOID":"IG.)" +
                     name + R"(","records":)" + std::to_string(row_count(columns)) + R"(,"name":")" + name +
                     R"(","label":")" + name + R"(","columns":[)";
  for (std::size_t at = 0; at < columns.size(); ++at) {
    std::string type = "string";
    if (columns[at].type == GenType::Int) type = "integer";
    if (columns[at].type == GenType::Float) type = "double";
    if (columns[at].type == GenType::Date) type = "date";
    if (columns[at].type == GenType::Datetime) type = "datetime";
    text += (at ? "," : "") + std::string(R"({"itemOID":"IT.)") + columns[at].name + R"(","name":")" +
            columns[at].name + R"(","label":"","dataType":")" + type + "\"}";
  }
  text += R"(],"rows":[)";
  for (std::size_t row = 0; row < row_count(columns); ++row) {
    text += row ? ",[" : "[";
    for (std::size_t at = 0; at < columns.size(); ++at) {
      if (at) text += ",";
      const auto& cell = columns[at].cells[row];
      // Numbers go out bare and the other types in quotes; a missing cell is null for each type.
      const bool number = columns[at].type == GenType::Int || columns[at].type == GenType::Float;
      if (!cell) {
        text += "null";
      } else {
        text += number ? *cell : "\"" + *cell + "\"";
      }
    }
    text += "]";
  }
  return text + "]}";
}

// The `types` a declaration needs over a file of `format`: CSV fields are
// all text, transport files hold numbers and texts, and Parquet and
// Dataset-JSON files carry every column's type themselves.
std::string declared_types(const GenInput& input, InputFormat format) {
  if (format == InputFormat::Parquet || format == InputFormat::DatasetJson) return "";
  std::string text;
  for (const GenColumn& column : input.columns) {
    if (column.type == GenType::Str) continue;
    if (format == InputFormat::Xpt && column.type == GenType::Float) continue;
    text += (text.empty() ? "" : ", ") + column.name + ": " + type_word(column.type);
  }
  // Both parts begin with a comma because they continue the braces after the path. For `ev` a
  // transport file gets ", encoding: utf-8, types: {ESEQ: int, ED: date}", and a CSV file gets ",
  // types: {ESEQ: int, EV: float, ED: date}".
  const std::string encoding = format == InputFormat::Xpt ? ", encoding: utf-8" : "";
  return encoding + (text.empty() ? "" : ", types: {" + text + "}");
}

}  // namespace

// Takes the length of the first column for the whole input, so the columns must be equally long.
std::size_t row_count(const std::vector<GenColumn>& columns) {
  return columns.empty() ? 0 : columns[0].cells.size();
}

std::vector<std::string> generated_derivation_kinds() {
  std::vector<std::string> kinds(std::begin(kKinds), std::end(kKinds));
  // Sorting makes the picks in `run` independent of the order in which the names are written in
  // the table.
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

GeneratedCase generate_case(std::uint64_t seed, const GeneratorSwitches& switches) {
  return Gen(seed, switches).run();
}

std::vector<std::pair<std::string, std::string>> case_files(const GeneratedCase& generated,
                                                            InputFormat format,
                                                            std::uint64_t permutation) {
  const std::string extension(format_extension(format));
  // The documents with their input paths and declared types for `format`.
  const auto resolved = [&](std::string spec) {
    // Searches on from the same position, which ends because no extension contains the marker.
    for (std::size_t at = spec.find("@EXT@"); at != std::string::npos; at = spec.find("@EXT@", at)) {
      spec.replace(at, 5, extension);
    }
    for (const GenInput& input : generated.inputs) {
      const std::string mark = "@TYPES:" + input.name + "@";
      // A document without input declarations, such as a child or a fragment, has no marker and
      // passes unchanged.
      const std::size_t at = spec.find(mark);
      if (at != std::string::npos) spec.replace(at, mark.size(), declared_types(input, format));
      // A path alone is written as the shorthand.
      const std::string long_form = "{path: " + input.name + "." + extension + "}";
      // Comes after the types are filled in, since only then does it show whether the path stands
      // alone. In a Parquet case "raw: {path: raw.parquet}" becomes "raw: raw.parquet"; `lk` has a
      // key beside its path and keeps the long form.
      const std::size_t alone = spec.find(long_form);
      if (alone != std::string::npos) spec.replace(alone, long_form.size(), input.name + "." + extension);
    }
    return spec;
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [name, text] : generated.documents) files.emplace_back(name, resolved(text));
  files.emplace_back("spec.yaml", resolved(generated.spec));
  // One generator serves the inputs in turn, so the same number gives the same column orders
  // within one build.
  std::mt19937_64 order(permutation);
  for (const GenInput& input : generated.inputs) {
    std::vector<GenColumn> columns = input.columns;
    // Moves whole columns with their cells, so the rows stay intact and just the column order
    // differs. 0 keeps the order in which the columns were generated. The shuffle works on a copy,
    // and the case itself can be written again in another format.
    if (permutation != 0) std::shuffle(columns.begin(), columns.end(), order);
    std::string bytes;
    switch (format) {
      case InputFormat::Csv:
        bytes = csv_file(columns);
        break;
      case InputFormat::Parquet:
        bytes = parquet_file(columns);
        break;
      case InputFormat::Xpt:
        bytes = xpt_file(columns);
        break;
      case InputFormat::DatasetJson:
        bytes = dataset_json_file(input.name, columns);
        break;
    }
    files.emplace_back(input.name + "." + extension, std::move(bytes));
  }
  return files;
}

}  // namespace quelt::testing
