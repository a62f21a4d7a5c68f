/*
 * Takes a specification text and in-memory inputs through analysis, planning and execution, and
 * renders the outcome as text to compare. engine_plan_of_text needs just the inputs' names and
 * field types, while execute_engine_plan turns their cells into tables, so both must be given the
 * same inputs. The rendering functions read the result together with its plan, which supplies the
 * column names. The "every way" runners repeat this with several chunk sizes and with reversed
 * columns, and add text only where a run differs or is refused.
 */
#include "support/specification_execution.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "core/column_table/columns.h"
#include "core/dataset/columnar/buffers/column_table_rows.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/plan_inputs.h"
#include "core/dataset/columnar/relations/relations.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/description_lowering.h"
#include "core/dataset/resolved/plan_verification.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/dataset/resolved/stage_schedule.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/message_template.h"
#include "core/diagnostic/record_text.h"
#include "core/internal_error.h"
#include "core/specification/plan_error.h"
#include "core/value/number_text.h"
#include "support/row_analysis_report.h"

namespace quelt::testing {
namespace {

// The text does not carry the cell's type: integer 1 and text "1" read alike, and a missing cell
// reads as a text of one dot would. Dates are not zero-padded, so 5 January 2020 as a date reads
// "2020-1-5", while the text "2020-01-05" stays as it is.
std::string execution_cell_text(const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) return ".";
  if (const auto* text = std::get_if<std::string_view>(&cell)) return std::string(*text);
  if (const auto* number = std::get_if<std::int64_t>(&cell)) return std::to_string(*number);
  if (const auto* number = std::get_if<double>(&cell)) return shortest_float_text(*number);
  if (const auto* flag = std::get_if<bool>(&cell)) return *flag ? "true" : "false";
  if (const auto* date = std::get_if<CalendarDate>(&cell)) {
    return std::to_string(date->year) + "-" + std::to_string(date->month) + "-" +
           std::to_string(date->day);
  }
  return "?";
}

std::string row_key_text(const RowKey& key) {
  std::string text;
  for (const OwnedCell& cell : key) {
    if (!text.empty()) text += ',';
    text += execution_cell_text(borrow_cell(cell));
  }
  return text;
}

// The failure is matched kind by kind, and the first match decides the text. Kinds with no branch
// of their own fall through to the numbered line at the end. A failure that carries no row key
// shows "?" in its place.
std::string execution_error_text(const ExecutionError& error) {
  if (const auto* callback = error.get_if<execution_failure::Callback>()) {
    return "callback " + callback->function + ": " + callback->reason + " at [" +
           (callback->row_key ? row_key_text(*callback->row_key) : std::string("?")) + "]";
  }
  // A lookup that finds no record, or several with no rule to choose one,
  // reads as the finding the run reports at the relation's name, with the
  // row it failed at.
  if (const std::optional<Diagnostic> finding = relation_selection_diagnostic(error)) {
    const auto* unmatched = error.get_if<execution_failure::Unmatched>();
    const auto* multiple = error.get_if<execution_failure::MultipleMatches>();
    const std::optional<RowKey>& key =
        unmatched != nullptr ? unmatched->row_key : multiple->row_key;
    return finding->spec_paths.front() + ": " + diagnostic_message(*finding) + " at [" +
           (key ? row_key_text(*key) : std::string("?")) + "]";
  }
  if (const auto* refused = error.get_if<execution_failure::PartitionRefused>()) {
    return "partitions refused at " + refused->stage;
  }
  if (const auto* baseline = error.get_if<execution_failure::BaselineAmbiguity>()) {
    std::string key;
    for (const auto& [name, value] : baseline->key) {
      // Key parts are joined as name=value pairs, such as "USUBJID=S1,VISIT=2"; the comma is left
      // out while the text is still empty.
      key += (key.empty() ? "" : ",") + name + "=" + execution_cell_text(borrow_cell(value));
    }
    return "ambiguous baseline of " + baseline->column + " at [" + key + "] on " +
           execution_cell_text(borrow_cell(baseline->date)) + " among " +
           std::to_string(baseline->match_count);
  }
  if (const auto* input = error.get_if<execution_failure::InputUnavailable>()) {
    return "input " + std::to_string(input->input) + " unavailable";
  }
  if (const auto* conversion = error.get_if<execution_failure::Conversion>()) {
    return "conversion at " + conversion->where + " [" +
           (conversion->row_key ? row_key_text(*conversion->row_key) : std::string("?")) + "]";
  }
  if (error.stopped()) return "stopped";
  // The number is the position of the failure among the variant's alternatives, so it shifts when
  // they are reordered.
  return "failure " + std::to_string(error.failure().index());
}

}  // namespace

// Builds the table column by column, converting each field's type to a column kind and pushing its
// cells in row order. Malformed test data trips a check here instead of reaching the engine.
ColumnTable column_table_of(const InputRows& input) {
  std::vector<ColumnField> fields;
  std::vector<SharedColumn> columns;
  // The row count is taken from the first column, so the other columns need that same length. An
  // input without columns has zero rows.
  const std::uint64_t rows = input.columns.empty() ? 0 : input.columns.front().size();
  for (std::size_t index = 0; index < input.fields.size(); ++index) {
    // The cast carries the number over unchanged, so the two enumerations must give matching types
    // the same value.
    const ColumnKind kind = static_cast<ColumnKind>(input.fields[index].type);
    fields.push_back(ColumnField{input.fields[index].name, kind});
    TableColumn column = new_table_column(kind);
    // This has to come before the indexing below, which is unchecked: with three fields and two
    // columns it stops at index 2.
    QUELT_CHECK_LT(index, input.columns.size(), "a test input holds every column");
    for (const OwnedCell& cell : input.columns[index]) {
      QUELT_CHECK(push_table_cell(column, borrow_cell(cell)), "a test cell of its column's kind");
    }
    columns.push_back(std::make_shared<const TableColumn>(std::move(column)));
  }
  auto table = new_column_table(std::move(fields), std::move(columns), rows);
  QUELT_CHECK(table.has_value(), "a test input table");
  return std::move(*table);
}

std::vector<InputRows> dosing_inputs() {
  // The explicit std::string and std::int64_t settle which alternative of the cell is made, rather
  // than leaving it to conversion from a literal.
  const auto t = [](const char* value) { return OwnedCell(std::string(value)); };
  const auto n = [](std::int64_t value) { return OwnedCell(value); };
  // Cells are listed by column, so a record is read across the lists at one index: the third EX
  // record is S1, sequence 3, dose 10, "2020-01-03". Adding a record means adding one cell to each
  // list of its input.
  return {
      InputRows{"DM",
                {{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}},
                {{t("S1"), t("S2"), t("S3")}, {n(34), n(51), n(70)}}},
      InputRows{
          "EX",
          {{"USUBJID", ColumnType::Str},
           {"EXSEQ", ColumnType::Int},
           {"EXDOSE", ColumnType::Int},
           {"EXSTDTC", ColumnType::Str}},
          {{t("S1"), t("S1"), t("S1"), t("S2"), t("S3")},
           {n(1), n(2), n(3), n(1), n(1)},
           {n(0), n(10), n(10), n(5), n(0)},
           {t("2020-01-01"), t("2020-01-05"), t("2020-01-03"), t("2020-02-02"), t("2020-03-01")}}},
  };
}

// Each stage consumes the result of the one before, and the first refusal ends the chain with a
// prefix naming its stage, such as "schedule: ". A test can thus tell where a text was turned
// down.
std::expected<resolved::EnginePlanView, std::string> engine_plan_of_text(
    std::string_view yaml, const std::vector<InputRows>& inputs,
    std::optional<std::vector<std::string>> submission_inventory,
    const CodelistCatalogue* codelists, std::span<const FunctionDefinition> functions) {
  RowAnalysisSetup setup;
  setup.functions = functions;
  setup.compile_verifications = true;
  setup.submission_inventory = std::move(submission_inventory);
  setup.codelists = codelists;
  for (const InputRows& input : inputs) {
    binder::InputEntry entry;
    entry.name = input.name;
    for (const FieldDescriptor& field : input.fields) {
      // Only names and types go into the analysis, in field order; no cell is read while planning.
      // The type is narrowed to the one-byte number that the binder's entry holds.
      entry.columns.push_back(
          binder::ColumnEntry{field.name, static_cast<std::uint8_t>(field.type)});
    }
    setup.inputs.push_back(std::move(entry));
  }
  RowAnalysis analysis = analyze_rows(yaml, setup);
  // The analysis can fail in two ways, a refusal text or an error in place of the description.
  // Both must be ruled out before the description is dereferenced below.
  if (analysis.refused) return std::unexpected("analysis: " + *analysis.refused);
  if (!analysis.description)
    return std::unexpected("analysis: " + record_text(analysis.description.error()));
  // The description is moved into shared, constant ownership, so analysis.description must not be
  // read after this call. The column kinds are a separate member and are still passed from the
  // analysis.
  auto declaration = resolved::lower_dataset_description(
      std::make_shared<const rows::DatasetDescription>(std::move(*analysis.description)),
      analysis.column_kinds);
  if (!declaration) return std::unexpected("lowering: " + record_text(declaration.error()));
  auto plan = resolved::schedule_resolved_plan(std::move(*declaration));
  if (!plan) return std::unexpected("schedule: " + record_text(plan.error()));
  // Verification comes before the engine's lowering, so a plan that breaks its rules is reported
  // as "verification: " and is never lowered.
  if (auto verified = resolved::verify_resolved_plan(*plan); !verified) {
    return std::unexpected("verification: " + record_text(verified.error()));
  }
  auto view = resolved::EnginePlanView::lower(
      std::make_shared<const resolved::ResolvedPlan>(std::move(*plan)));
  if (!view) return std::unexpected("engine: " + record_text(view.error()));
  return std::move(*view);
}

ExecutionResult execute_engine_plan(const resolved::EnginePlanView& plan,
                                    const std::vector<InputRows>& inputs,
                                    const ExecutionSetup& setup) {
  // The address of the first element is taken below, which would be undefined for an empty vector.
  QUELT_CHECK(!inputs.empty(), "a run has its base input");
  std::vector<ColumnTable> tables;
  tables.reserve(inputs.size());
  for (const InputRows& input : inputs) tables.push_back(column_table_of(input));
  // The vector gets its final size before any pointer into it is stored in the run; a later
  // insertion could move the elements and leave those pointers dangling.
  std::vector<ColumnTableRows> rows;
  rows.reserve(tables.size());
  for (const ColumnTable& table : tables) rows.emplace_back(table);
  // The output region's further sources are the declared inputs by name,
  // then the pair relations, which the run makes itself; a nested region's
  // sources are read through its owner.
  PlanRunInputs run{&rows.front(), {}, setup.functions, setup.observer, nullptr, HashSeed{17}};
  const resolved::ResolvedPlan& resolved_plan = plan.plan();
  const resolved::U32Range output_sources = resolved_plan.region_sources(0);
  // The first source of region 0 is the base input and is skipped by the + 1. With first at 0 and
  // two extra inputs, the loop covers sources 1 and 2 and ends before 3.
  const std::size_t declared_end = output_sources.first + 1 + expected_extra_inputs(plan);
  for (std::size_t source = output_sources.first + 1; source < declared_end; ++source) {
    const auto& name = resolved_plan.sources[source].name;
    QUELT_CHECK(name != nullptr, "a declared input names its source");
    const RowSource* found = nullptr;
    for (std::size_t index = 0; index < inputs.size(); ++index) {
      // Inputs are matched by name, so their order after the base does not matter. The loop does
      // not stop at a match, so the last of several inputs with one name is taken. The base input
      // can be found here too, when a declared source names it again.
      if (inputs[index].name == *name) found = &rows[index];
    }
    QUELT_CHECK(found != nullptr, "a test offers every declared input");
    // Pointers are appended in the order of the plan's sources, not of the test's inputs.
    run.extra_inputs.push_back(found);
  }
  if (setup.chunks) return execute_plan_with_row_phase(plan, *setup.chunks, run);
  return execute_plan_unpartitioned(plan, run);
}

// A failed run writes a single "failed: " line in place of the table, but the handler, findings
// and warning lines follow in both cases.
std::string execution_result_text(const resolved::EnginePlanView& plan,
                                  const ExecutionResult& result) {
  std::ostringstream out;
  if (result.outcome) {
    const DerivedOutput& output = *result.outcome;
    const PlanRegion region = plan.region(0);
    // The header comes from the plan's output region and the cells from the result, matched only
    // by position, so the plan passed must be the one that produced the result.
    for (std::size_t column = 0; column < region.columns.size(); ++column) {
      out << (column ? " " : "") << region.columns[column].name;
    }
    out << "\n";
    for (std::uint64_t row = 0; row < output.rows; ++row) {
      for (std::size_t column = 0; column < output.columns.size(); ++column) {
        out << (column ? " " : "")
            << execution_cell_text(read_column_cell(output.columns[column], row));
      }
      out << "\n";
    }
  } else {
    out << "failed: " << execution_error_text(result.outcome.error()) << "\n";
  }
  for (const HandlerUse& use : result.handler_counts) {
    // Unused handlers are left out, so adding a handler that a plan does not use leaves its text
    // unchanged.
    if (use.count != 0) out << "handler " << use.name << " " << use.count << "\n";
  }
  out << "findings " << result.findings.size() << "\n";
  for (const IntermediateFinding& warning : result.intermediate_findings) {
    // Two duplicated groups among five read "2 of 5", followed by one bracket per listed duplicate
    // with its values separated by spaces, such as "[S1 1]".
    out << "warning " << warning.spec_path << " " << warning.duplicate_groups << " of "
        << warning.groups;
    for (const std::vector<OwnedCell>& values : warning.duplicates) {
      out << " [";
      for (std::size_t index = 0; index < values.size(); ++index) {
        out << (index ? " " : "") << execution_cell_text(borrow_cell(values[index]));
      }
      out << "]";
    }
    out << "\n";
  }
  return out.str();
}

std::string execution_result_findings_text(const resolved::EnginePlanView& plan,
                                           const ExecutionResult& result) {
  std::string text = execution_result_text(plan, result);
  // The details come from the error, so for a successful run the text equals that of
  // execution_result_text.
  if (!result.outcome) {
    if (const auto* ended = result.outcome.error().get_if<execution_failure::Findings>()) {
      for (const Diagnostic& diagnostic : ended->diagnostics) {
        text += diagnostic_record_text(diagnostic) + "\n";
      }
    }
    if (const auto* judged = result.outcome.error().get_if<execution_failure::Verification>()) {
      for (const CheckResult& check : judged->results) {
        // The failure carries passing checks as well; they are skipped so that just the failing
        // ones are listed.
        if (!check.fails()) continue;
        text += "failing " + check.id + " " + std::to_string(check.failure_count) + " of " +
                std::to_string(check.evaluated) + "\n";
      }
    }
  }
  return text;
}

std::string run_specification_text(std::string_view yaml, const std::vector<InputRows>& inputs,
                                   const ExecutionSetup& setup) {
  // The plan is made with the default arguments: no submission inventory, no codelists and no host
  // functions. Functions in the setup reach the execution only.
  auto plan = engine_plan_of_text(yaml, inputs);
  if (!plan) return "refused: " + plan.error();
  return execution_result_text(*plan, execute_engine_plan(*plan, inputs, setup));
}

std::string run_plan_every_way(const resolved::EnginePlanView& plan,
                               const std::vector<InputRows>& inputs, ResultText text) {
  // The unpartitioned run is the reference the chunked runs are compared with, as rendered text,
  // so a difference that the given text function does not show goes unnoticed.
  const std::string whole = text(plan, execute_engine_plan(plan, inputs));
  std::string chunked_texts;
  std::string refusals;
  for (const std::uint64_t rows : {1u, 3u, 10u}) {
    ExecutionSetup setup;
    setup.chunks = ChunkOptions{1, rows, false, 0};
    ExecutionResult chunked = execute_engine_plan(plan, inputs, setup);
    const auto* refused =
        chunked.outcome ? nullptr
                        : chunked.outcome.error().get_if<execution_failure::PartitionRefused>();
    if (refused != nullptr) {
      const std::string line = "chunks refused at " + refused->stage + "\n";
      // Two chunk sizes refused at the same step give the same line, and the search keeps it from
      // being added twice.
      if (refusals.find(line) == std::string::npos) refusals += line;
      // The refusal has been recorded by now, so the second attempt may fall back. The chunk size
      // stays as it was, and the new result replaces the refused one before the comparison.
      setup.chunks->fall_back = true;
      chunked = execute_engine_plan(plan, inputs, setup);
    }
    std::string chunked_text = text(plan, chunked);
    if (chunked_text != whole) {
      chunked_texts += "chunks of " + std::to_string(rows) + " rows:\n" + chunked_text;
    }
  }
  // Refusals go last, after any differing runs. When the chunked runs agree and none was refused,
  // the answer is the reference text alone.
  return whole + chunked_texts + refusals;
}

std::string run_specification_every_way(std::string_view yaml, const std::vector<InputRows>& inputs,
                                        ResultText text) {
  auto plan = engine_plan_of_text(yaml, inputs);
  if (!plan) return "refused: " + plan.error();
  std::string runs = run_plan_every_way(*plan, inputs, text);
  // A plan reads fields by name, whatever their place in each input: the
  // same specification over every input's columns in reverse order (the
  // inputs' orders then differ from one another) must read alike.
  std::vector<InputRows> reversed = inputs;
  // Fields and columns are paired by index, so both must be reversed; reversing one would put
  // cells under the wrong names. Row order and the order of the inputs are kept, so the base input
  // stays first.
  for (InputRows& input : reversed) {
    std::reverse(input.fields.begin(), input.fields.end());
    std::reverse(input.columns.begin(), input.columns.end());
  }
  // A second plan is needed because the analysis is made against the inputs' shapes, and these now
  // list their fields in another order.
  auto reversed_plan = engine_plan_of_text(yaml, reversed);
  const std::string reversed_runs = reversed_plan ? run_plan_every_way(*reversed_plan, reversed, text)
                                                  : "refused: " + reversed_plan.error();
  // Nothing is added when both orders read alike. A refusal that appears only with reversed
  // columns differs from the first text and so is shown as well.
  if (reversed_runs != runs) runs += "with every input's columns reversed:\n" + reversed_runs;
  return runs;
}

}  // namespace quelt::testing
