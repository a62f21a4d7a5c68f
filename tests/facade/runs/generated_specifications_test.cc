// Generated specifications checked and run as the host calls them. For
// every case the check admits, the run either succeeds or fails with
// findings about the user's own specification or data; every finding has
// its condition and stands at a spec path, file, line and column; and the
// output is the same whether the inputs are CSV, Parquet, transport or
// Dataset-JSON files, whatever the order of their columns, and whether the
// run is built whole, streamed in batches of one row or cut into chunks of
// one and two rows. A case holding a mistake the generator wrote on purpose
// is refused by the check (f), and the run of a case the check refuses
// refuses it with one of the check's findings, in the same place (g).
//
// QUELT_GENERATED_FIRST and QUELT_GENERATED_COUNT choose the seeds (a long
// run); QUELT_GENERATED_SWITCHES ("all" or names, comma separated) lets
// the generator write the forms of faults it otherwise steers around;
// QUELT_GENERATED_KEEP names a folder into which each failing case is
// written, reduced; QUELT_GENERATED_WRITE one into which every case is
// written as it was generated, with the facade's answer beside it
// (facade.txt: admitted and ran, 0 or 1 each), for a host to replay.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "adapters/arrow_bridge/arrow_c_abi.h"
#include "core/large_blocks.h"
#include "facade/runs/checks.h"
#include "facade/runs/specification_runs.h"
#include "facade/runs/streamed_run.h"
#include "facade/texts/display_text.h"
#include "registry_world.h"
#include "support/arrow_consumer.h"
#include "support/public_table_text.h"
#include "support/spec_generator.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::GeneratedCase;
using testing::GeneratorSwitches;
using testing::InputFormat;
using testing::World;

using Files = std::vector<std::pair<std::string, std::string>>;

std::string float_text(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

// One line per row, cells separated by "|", a missing cell as "."; dates as
// day numbers and date-times as seconds.
std::string table_text(const PublicTable& table) { return testing::public_table_text(table, "|", "%.15g"); }

// What a run answers: its output table, or "failed" and its findings'
// conditions.
// The messages name the input files with the extension of their format,
// written here as ".EXT".
std::string failure_text(const std::vector<Issue>& issues) {
  std::string text = "failed:";
  for (const Issue& issue : issues) text += " " + std::string(issue.code);
  for (const Issue& issue : issues) {
    std::string line = issue_text(issue);
    for (const char* extension : {".csv", ".parquet", ".xpt", ".json"}) {
      for (std::size_t at = line.find(extension); at != std::string::npos; at = line.find(extension, at + 4)) {
        line.replace(at, std::string_view(extension).size(), ".EXT");
      }
    }
    text += "\n" + line;
  }
  return text + "\n";
}

struct Verdict {
  bool strict_repeats = false;
  std::vector<std::string> violations;
  // Known faults met on the way, by item.
  std::set<std::string> known;
  // The check's findings when it refused the case.
  std::string refusal;
  bool admitted = false;
  bool ran = false;
};

// Property (a) and (b) for one list of findings, from `where`.
void judge_issues(const std::vector<Issue>& issues, const std::string& where, Verdict& verdict) {
  std::set<std::string> seen;
  for (const Issue& issue : issues) {
    const std::string text = issue_text(issue);
    if (issue.code == "internal" || issue.code == "engine_rejected" ||
        issue.message.find("internal host boundary failure") != std::string::npos) {
      verdict.violations.push_back("(a) " + where + ": " + text);
    }
    if (issue.code.empty() || issue.spec_path.empty() || !issue.location ||
        issue.location->file.empty() || !issue.location->position) {
      verdict.violations.push_back("(b) " + where + " unplaced: " + text);
    }
    if (!seen.insert(text).second) {
      if (verdict.strict_repeats) {
        verdict.violations.push_back("(b) " + where + " twice: " + text);
      } else {
        verdict.known.insert("15:findings_listed_twice");
      }
    }
  }
}

World world_of(const Files& files) {
  World world;
  for (const auto& [name, text] : files) world.add(name, text);
  return world;
}

SpecificationRequest request_of(const World& world, std::optional<HostExecution> execution,
                                std::optional<std::uint64_t> batch_rows = std::nullopt) {
  CallHostContext settings = world.settings();
  settings.execution = execution;
  settings.batch_rows = batch_rows;
  SpecificationRequest request = world.request();
  request.host = build_host_context(std::move(settings));
  return request;
}

std::string built_text(const World& world, std::optional<HostExecution> execution, const std::string& where,
                       Verdict& verdict) {
  auto outcome = run_specification(request_of(world, execution));
  if (!outcome) {
    verdict.violations.push_back("(a) " + where + " run refused: " + outcome.error().message);
    return "refused";
  }
  judge_issues(outcome->issues, where, verdict);
  bool failed = run_status(*outcome) == RunStatus::Failed || outcome->output_table == nullptr;
  if (failed) return failure_text(outcome->issues);
  return table_text(*outcome->output_table);
}

std::string arrow_cell(const std::string& format, const ArrowArray& array, std::int64_t row) {
  if (!testing::valid_at(array, row)) return ".";
  const auto* values = static_cast<const std::uint8_t*>(array.buffers[1]);
  const std::int64_t at = row + array.offset;
  if (format == "u") {
    const auto* offsets = reinterpret_cast<const std::int32_t*>(values);
    const char* bytes = static_cast<const char*>(array.buffers[2]);
    return std::string(bytes + offsets[at], static_cast<std::size_t>(offsets[at + 1] - offsets[at]));
  }
  if (format == "l") return std::to_string(reinterpret_cast<const std::int64_t*>(values)[at]);
  if (format == "g") return float_text(reinterpret_cast<const double*>(values)[at]);
  if (format == "tdD") return std::to_string(reinterpret_cast<const std::int32_t*>(values)[at]);
  if (format.starts_with("ts")) {
    std::int64_t value = reinterpret_cast<const std::int64_t*>(values)[at];
    if (format[2] == 'm') value /= 1000;
    if (format[2] == 'u') value /= 1000000;
    if (format[2] == 'n') value /= 1000000000;
    return std::to_string(value);
  }
  return "?" + format;
}

std::string streamed_text(const World& world, const std::string& where, Verdict& verdict) {
  auto run = stream_specification(request_of(world, std::nullopt, 1));
  if (!run) {
    verdict.violations.push_back("(a) " + where + " stream refused: " + run.error().message);
    return "refused";
  }
  ArrowArrayStream stream{};
  auto answered = stream_run_output(*run, &stream);
  std::string text;
  std::string failure;
  if (answered && *answered) {
    ArrowSchema schema{};
    if (stream.get_schema(&stream, &schema) != 0) {
      failure = "no schema";
    } else {
      const testing::SchemaNode node = testing::read_schema(schema);
      schema.release(&schema);
      for (std::size_t at = 0; at < node.children.size(); ++at) text += (at ? "|" : "") + node.children[at].name;
      text += "\n";
      for (;;) {
        ArrowArray array{};
        if (stream.get_next(&stream, &array) != 0) {
          failure = stream.get_last_error(&stream);
          break;
        }
        if (array.release == nullptr) break;
        for (std::int64_t row = 0; row < array.length; ++row) {
          for (std::int64_t column = 0; column < array.n_children; ++column) {
            if (column) text += "|";
            text += arrow_cell(node.children[static_cast<std::size_t>(column)].format,
                               *array.children[column], row);
          }
          text += "\n";
        }
        array.release(&array);
      }
    }
    stream.release(&stream);
  } else if (!answered) {
    failure = answered.error().message;
  }
  auto settled = settle_run_for_reading(*run);
  if (!settled) {
    verdict.violations.push_back("(a) " + where + " settle refused: " + settled.error().message);
    return "refused";
  }
  const RunOutcome& outcome = ended_run_of_guard(*settled);
  judge_issues(outcome.issues, where, verdict);
  if (run_status(outcome) == RunStatus::Failed || !failure.empty() || (answered && !*answered)) {
    return failure_text(outcome.issues);
  }
  return text;
}

struct Properties {
  bool formats = true;
  bool permutation = true;
  bool modes = true;
  bool refusals = true;
};

// The run's findings of a case the check refused, each as its text; one
// line naming the failure when the run answered none.
std::vector<std::string> refused_run_issues(const World& world) {
  auto outcome = run_specification(request_of(world, std::nullopt));
  if (!outcome) return {"run refused: " + outcome.error().message};
  if (run_status(*outcome) != RunStatus::Failed) return {"the run succeeded"};
  std::vector<std::string> texts;
  for (const Issue& issue : outcome->issues) texts.push_back(issue_text(issue));
  if (texts.empty()) texts.push_back("the run failed without a finding");
  return texts;
}

// Every property of one case's files (`files_of` writes them in a format,
// with a permutation of their columns). A case holding a mistake written on
// purpose must be refused by the check; a refused case's run refuses it
// with a finding the check gave, in the same place.
Verdict judge_case(const std::function<Files(InputFormat, std::uint64_t)>& files_of, const Properties& wanted,
                   bool strict_repeats, const std::vector<std::string>& mistakes = {}) {
  Verdict verdict;
  verdict.strict_repeats = strict_repeats;
  const World world = world_of(files_of(InputFormat::Csv, 0));
  auto check = check_specification(world.request());
  if (!check) {
    verdict.violations.push_back("(a) check refused: " + check.error().message);
    return verdict;
  }
  const std::vector<Issue> check_issues = gather_member_issues(*check);
  judge_issues(check_issues, "check", verdict);
  if (check_has_issues(*check)) {
    std::set<std::string> checked;
    for (const Issue& issue : check_issues) {
      verdict.refusal += issue_text(issue) + "\n";
      checked.insert(issue_text(issue));
    }
    if (wanted.refusals) {
      const std::vector<std::string> run = refused_run_issues(world);
      if (!checked.contains(run.front())) {
        verdict.violations.push_back("(g) the run refuses otherwise than the check: " + run.front() +
                                     "\n--- the check\n" + verdict.refusal);
      }
    }
    return verdict;
  }
  verdict.admitted = true;
  if (!mistakes.empty()) {
    std::string names;
    for (const std::string& mistake : mistakes) names += " " + mistake.substr(0, mistake.find(':'));
    verdict.violations.push_back("(f) the check admits a mistake:" + names);
  }
  const std::string built = built_text(world, std::nullopt, "built run", verdict);
  verdict.ran = !built.starts_with("failed:") && built != "refused";
  const auto same = [&](const std::string& property, const std::string& where, const std::string& other) {
    if (other != built) {
      verdict.violations.push_back(property + " " + where + " differs:\n--- built\n" + built + "--- " + where +
                                   "\n" + other);
    }
  };
  if (wanted.modes) {
    same("(e)", "streamed in batches of one row", streamed_text(world, "streamed run", verdict));
    for (const std::uint64_t rows : {1, 2}) {
      const std::string where = "chunks of " + std::to_string(rows);
      same("(e)", where,
           built_text(world, HostExecution{rows, rows == 1 ? 1u : 0u, ExecutionMode::ByChunksUnlessPrevented},
                      where, verdict));
    }
  }
  if (wanted.formats) {
    const std::pair<InputFormat, const char*> formats[] = {{InputFormat::Parquet, "Parquet"},
                                                           {InputFormat::Xpt, "transport"},
                                                           {InputFormat::DatasetJson, "Dataset-JSON"}};
    for (const auto& [format, name] : formats) {
      const std::string where = std::string("inputs as ") + name;
      same("(c)", where, built_text(world_of(files_of(format, 0)), std::nullopt, where, verdict));
    }
  }
  if (wanted.permutation) {
    same("(d)", "columns permuted",
         built_text(world_of(files_of(InputFormat::Csv, 7)), std::nullopt, "permuted run", verdict));
  }
  return verdict;
}


// A violation without its numbers, so that a reduced case that fails the
// same way answers the same text.
std::string signature(const std::string& violation) {
  std::string text;
  for (char c : violation.substr(0, violation.find('\n'))) {
    if (c < '0' || c > '9') text += c;
  }
  const std::size_t place = text.find("/p/spec.yaml");
  if (place != std::string::npos) text.erase(place, text.find(' ', place) - place);
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string text_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The spec without line `at`; a column's entry leaves output.columns too.
std::string without_line(const std::vector<std::string>& lines, std::size_t at) {
  std::vector<std::string> kept = lines;
  const std::string line = kept[at];
  std::size_t end = at + 1;
  // A section's heading goes with its entries.
  if (!line.starts_with(" ") && line.ends_with(":")) {
    while (end < kept.size() && kept[end].starts_with("  ")) ++end;
  }
  kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(at), kept.begin() + static_cast<std::ptrdiff_t>(end));
  const std::string prefix = "  - {name: ";
  if (line.starts_with(prefix)) {
    const std::string name = line.substr(prefix.size(), line.find(',') - prefix.size());
    for (std::string& other : kept) {
      if (!other.starts_with("  columns: [")) continue;
      for (const std::string& form : {", " + name + ",", ", " + name + "]", "[" + name + ", "}) {
        const std::size_t found = other.find(form);
        if (found == std::string::npos) continue;
        other.replace(found, form.size(), form.back() == ']' ? "]" : (form.front() == '[' ? "[" : ","));
        break;
      }
    }
  }
  return text_of(kept);
}

// Reduces a failing case while its first violation keeps its signature:
// drops spec lines (columns, intermediates, rows, windows, orders and
// filters), then input rows.
GeneratedCase shrink_case(GeneratedCase generated, const std::string& wanted, bool strict_repeats) {
  const Properties only{wanted.starts_with("(c)"), wanted.starts_with("(d)"), wanted.starts_with("(e)"),
                        wanted.starts_with("(g)")};
  // A reduction keeps the mistakes the case was generated with.
  const auto keeps_mistakes = [](const GeneratedCase& candidate) {
    for (const std::string& mistake : candidate.mistakes) {
      const std::string text = mistake.substr(mistake.find(": ") + 2);
      bool found = candidate.spec.find(text) != std::string::npos;
      for (const auto& [name, document] : candidate.documents) found = found || document.find(text) != std::string::npos;
      if (!found) return false;
    }
    return true;
  };
  const auto fails = [&](const GeneratedCase& candidate) {
    if (!keeps_mistakes(candidate)) return false;
    const Verdict verdict = judge_case(
        [&](InputFormat format, std::uint64_t permutation) {
          return testing::case_files(candidate, format, permutation);
        },
        only, strict_repeats, candidate.mistakes);
    for (const std::string& violation : verdict.violations) {
      if (signature(violation) == wanted) return true;
    }
    return false;
  };
  for (bool progress = true; progress;) {
    progress = false;
    std::vector<std::string> lines = lines_of(generated.spec);
    for (std::size_t at = lines.size(); at-- > 0;) {
      const std::string& line = lines[at];
      const bool entry = line.starts_with("  - ") || line.starts_with("  w") || line.starts_with("  order_by") ||
                         line.starts_with("filter:") || line.starts_with("windows:") ||
                         line.starts_with("intermediates:") || line.starts_with("base:");
      if (!entry) continue;
      GeneratedCase candidate = generated;
      candidate.spec = without_line(lines, at);
      if (fails(candidate)) {
        generated = std::move(candidate);
        lines = lines_of(generated.spec);
        progress = true;
      }
    }
    for (std::size_t input = 0; input < generated.inputs.size(); ++input) {
      for (std::size_t row = testing::row_count(generated.inputs[input].columns); row-- > 0;) {
        GeneratedCase candidate = generated;
        for (auto& column : candidate.inputs[input].columns) {
          column.cells.erase(column.cells.begin() + static_cast<std::ptrdiff_t>(row));
        }
        if (fails(candidate)) {
          generated = std::move(candidate);
          progress = true;
        }
      }
    }
  }
  return generated;
}

// Writes the case as CSV files into `folder`.
void keep_case(const GeneratedCase& generated, const fs::path& folder, const std::string& violation) {
  fs::create_directories(folder);
  for (const auto& [name, text] : testing::case_files(generated, InputFormat::Csv, 0)) {
    std::ofstream(folder / name) << text;
  }
  std::ofstream(folder / "violation.txt") << violation << "\n";
}

std::optional<std::uint64_t> env_number(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::strtoull(text, nullptr, 10);
}

GeneratorSwitches switches_from_env() {
  GeneratorSwitches switches;
  const char* text = std::getenv("QUELT_GENERATED_SWITCHES");
  if (text == nullptr) return switches;
  const std::string names = text;
  if (names == "all") return GeneratorSwitches::all_on();
  const auto on = [&](const char* name) { return ("," + names + ",").find(std::string(",") + name + ",") != std::string::npos; };
  switches.lookup_shares_driver_names = on("lookup_shares_driver_names");
  switches.output_names_undeclared_column = on("output_names_undeclared_column");
  switches.aggregate_reads_unknown_name = on("aggregate_reads_unknown_name");
  switches.template_reads_unkeyed_input = on("template_reads_unkeyed_input");
  switches.deep_case_with_flag = on("deep_case_with_flag");
  switches.filter_on_implicit_join = on("filter_on_implicit_join");
  switches.self_lookup_filter = on("self_lookup_filter");
  switches.nullif_on_float = on("nullif_on_float");
  switches.undeclared_row_column = on("undeclared_row_column");
  switches.template_column_predicate_on_driver = on("template_column_predicate_on_driver");
  switches.source_absent_outside_join = on("source_absent_outside_join");
  switches.template_column_reads_lookup = on("template_column_reads_lookup");
  switches.pair_drives_rows = on("pair_drives_rows");
  switches.lookup_value_reads_pair = on("lookup_value_reads_pair");
  switches.findings_listed_twice = on("findings_listed_twice");
  switches.predicate_reads_absent_field = on("predicate_reads_absent_field");
  return switches;
}

// The derivation kinds the shipped schema lists: the members of the
// operation definition's properties.
std::vector<std::string> schema_operation_kinds() {
  std::ifstream file(fs::path(QUELT_FIXTURES) / ".." / ".." / "src" / "adapters" / "shipped_schema" / "json" /
                     "spec.json");
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();
  std::vector<std::string> kinds;
  std::size_t at = text.find("\n    \"operation\": {");
  if (at == std::string::npos) return kinds;
  at = text.find("\"properties\": {", at);
  if (at == std::string::npos) return kinds;
  at += std::string_view("\"properties\": {").size();
  int depth = 1;
  bool in_string = false;
  std::string current;
  bool key_expected = true;
  for (; at < text.size() && depth > 0; ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\') {
        current += text[++at];
      } else if (c == '"') {
        in_string = false;
        if (depth == 1 && key_expected) {
          kinds.push_back(current);
          key_expected = false;
        }
      } else {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      current.clear();
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      key_expected = true;
    }
  }
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

TEST(GeneratedSpecifications, TheGeneratorWritesEveryDerivationKindOfTheShippedSchema) {
  const std::vector<std::string> schema = schema_operation_kinds();
  ASSERT_GT(schema.size(), 30u);
  EXPECT_EQ(testing::generated_derivation_kinds(), schema);
  // Every kind is written by some case of the fixed seeds.
  std::set<std::string> written;
  for (std::uint64_t seed = 0; seed < 2000; ++seed) {
    for (const std::string& kind : testing::generate_case(seed, {}).kinds) written.insert(kind);
  }
  for (const std::string& kind : schema) EXPECT_TRUE(written.contains(kind)) << kind;
}

struct Tally {
  std::uint64_t cases = 0;
  std::uint64_t admitted = 0;
  std::uint64_t ran = 0;
  std::map<std::string, std::uint64_t> violations;
  std::map<std::string, std::uint64_t> known;
};

TEST(GeneratedSpecifications, FixedSeedsHoldEveryProperty) {
  const std::uint64_t first = env_number("QUELT_GENERATED_FIRST").value_or(1);
  const std::uint64_t count = env_number("QUELT_GENERATED_COUNT").value_or(30);
  const GeneratorSwitches switches = switches_from_env();
  Tally tally;
  std::uint64_t reported = 0;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    const GeneratedCase generated = testing::generate_case(seed, switches);
    const Verdict verdict = judge_case(
        [&](InputFormat format, std::uint64_t permutation) {
          return testing::case_files(generated, format, permutation);
        },
        Properties{}, switches.findings_listed_twice, generated.mistakes);
    if (std::getenv("QUELT_GENERATED_VERBOSE") != nullptr && !verdict.refusal.empty()) {
      std::printf("refused seed %llu:\n%s%s", static_cast<unsigned long long>(seed), verdict.refusal.c_str(),
                  std::getenv("QUELT_GENERATED_VERBOSE")[0] == '2' ? generated.spec.c_str() : "");
    }
    for (const std::string& item : verdict.known) ++tally.known[item];
    ++tally.cases;
    tally.admitted += verdict.admitted ? 1 : 0;
    tally.ran += verdict.ran ? 1 : 0;
    if (const char* write = std::getenv("QUELT_GENERATED_WRITE")) {
      const fs::path folder = fs::path(write) / ("seed-" + std::to_string(seed));
      fs::create_directories(folder);
      for (const auto& [name, text] : testing::case_files(generated, InputFormat::Csv, 0)) {
        std::ofstream(folder / name) << text;
      }
      std::ofstream(folder / "facade.txt") << (verdict.admitted ? 1 : 0) << " " << (verdict.ran ? 1 : 0)
                                           << "\n";
    }
    if (verdict.violations.empty()) continue;
    std::set<std::string> properties;
    for (const std::string& violation : verdict.violations) properties.insert(violation.substr(0, 3));
    for (const std::string& property : properties) ++tally.violations[property];
    for (const std::string& item : generated.known_items) ++tally.known[item];
    if (const char* keep = std::getenv("QUELT_GENERATED_KEEP")) {
      const std::string wanted = signature(verdict.violations.front());
      const GeneratedCase reduced = shrink_case(generated, wanted, switches.findings_listed_twice);
      keep_case(reduced, fs::path(keep) / ("seed-" + std::to_string(seed)), verdict.violations.front());
    }
    if (generated.known_items.empty() && reported++ < 20) {
      std::string all;
      for (std::size_t at = 0; at < verdict.violations.size() && at < 4; ++at) all += verdict.violations[at] + "\n";
      ADD_FAILURE() << "seed " << seed << ":\n" << generated.spec << "\n" << all;
    }
  }
  std::printf("generated %llu, admitted %llu, ran %llu\n", static_cast<unsigned long long>(tally.cases),
              static_cast<unsigned long long>(tally.admitted), static_cast<unsigned long long>(tally.ran));
  for (const auto& [property, cases] : tally.violations) {
    std::printf("property %s failed in %llu cases\n", property.c_str(), static_cast<unsigned long long>(cases));
  }
  for (const auto& [item, cases] : tally.known) {
    std::printf("known item %s in %llu failing cases\n", item.c_str(), static_cast<unsigned long long>(cases));
  }
  EXPECT_GT(tally.admitted, tally.cases / 2);
}

// A CSV file with its columns in the order `permutation` draws (quoted
// fields hold no quote and no line break).
std::string permuted_csv(const std::string& text, std::uint64_t permutation) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines_of(text)) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (char c : line) {
      if (c == '"') quoted = !quoted;
      if (c == ',' && !quoted) {
        fields.emplace_back();
      } else {
        fields.back() += c;
      }
    }
    rows.push_back(std::move(fields));
  }
  if (rows.empty()) return text;
  std::vector<std::size_t> order(rows[0].size());
  for (std::size_t at = 0; at < order.size(); ++at) order[at] = at;
  std::mt19937_64 random(permutation);
  std::shuffle(order.begin(), order.end(), random);
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t at = 0; at < order.size(); ++at) out += (at ? "," : "") + row[order[at]];
    out += "\n";
  }
  return out;
}

// The reduced cases kept under tests/fixtures/generated hold every
// property over CSV inputs; a case whose folder holds `open` (naming the
// generator's switch of its fault) is reported while the fault stays open,
// and one whose folder holds `mistakes` (one a line, as the generator
// names them) is refused by the check and by the run alike.
TEST(GeneratedSpecifications, KeptReducedCasesHold) {
  const fs::path root = fs::path(QUELT_FIXTURES) / "generated";
  ASSERT_TRUE(fs::is_directory(root));
  std::size_t cases = 0;
  for (const fs::directory_entry& folder : fs::directory_iterator(root)) {
    if (!folder.is_directory()) continue;
    ++cases;
    Files files;
    std::optional<std::string> open;
    std::vector<std::string> mistakes;
    for (const fs::directory_entry& file : fs::directory_iterator(folder.path())) {
      std::ifstream stream(file.path());
      std::stringstream buffer;
      buffer << stream.rdbuf();
      const std::string name = file.path().filename().string();
      if (name == "open") {
        open = buffer.str();
      } else if (name == "mistakes") {
        mistakes = lines_of(buffer.str());
      } else if (name.ends_with(".yaml") || name.ends_with(".csv")) {
        files.emplace_back(name, buffer.str());
      }
    }
    const Verdict verdict = judge_case(
        [&](InputFormat, std::uint64_t permutation) {
          Files written = files;
          if (permutation != 0) {
            for (auto& [name, text] : written) {
              if (name.ends_with(".csv")) text = permuted_csv(text, permutation);
            }
          }
          return written;
        },
        Properties{false, true, true, true}, true, mistakes);
    std::string found;
    for (const std::string& violation : verdict.violations) found += violation + "\n";
    if (open) {
      std::printf("%s (open: %s): %s\n", folder.path().filename().c_str(), open->c_str(),
                  found.empty() ? "now holds" : "still fails");
    } else {
      EXPECT_EQ(verdict.admitted, mistakes.empty()) << folder.path();
      EXPECT_EQ(found, "") << folder.path();
    }
  }
  EXPECT_GT(cases, 0u);
}

}  // namespace
}  // namespace quelt
