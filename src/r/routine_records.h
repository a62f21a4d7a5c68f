// The records of the routine table, as constant data that the
// registration also reads for each routine's arity.
#pragma once

#include <array>

#include "r/routine_table.h"

namespace quelt::r::routine_records {

using enum ArgumentKind;
// Spelled out because ResultKind cannot be opened with `using enum` beside ArgumentKind: both have
// an enumerator Text, and the names would clash.
inline constexpr auto kAnswer = ResultKind::Answer;

// As an Object it passes the frame unchecked, whatever its R type, so judging whether it is a
// usable handle is left to the body. That is what lets `plans` be called with NULL.
inline constexpr RoutineArgument kHandle{"handle", Object};
// Must arrive as a raw vector: a character string is refused with an R error before the body runs.
inline constexpr RoutineArgument kName{"name", Raw};
// The frame checks the vector's type, not its content or length, so raw(0) reaches the body too.
inline constexpr RoutineArgument kVersion{"version", Raw};
// Any R object, NULL included, gets through the frame's conversion.
inline constexpr RoutineArgument kProgress{"progress", Object};

// Belongs to hidden routines, which the generated wrappers leave out, so it shows up in the
// metadata's `doc` field and not in R source.
inline constexpr char kMetadataDoc[] = "Metadata access function.";
inline constexpr char kWrapperDoc[] = "Wrapper generator.";

// Builds the record of an answer routine in the api_entry module. `count` must equal the number of
// arguments filled in, because the array has seven slots whatever is given: `lint` fills two and
// passes 2. Too small a count would cut off the last arguments in conversion, lookup and wrappers
// alike; too large a one would expose slots with empty names. spec_run already uses all seven.
constexpr RoutineRecord api(std::string_view name, std::array<RoutineArgument, 7> arguments,
                            std::size_t count, std::string_view doc = {}) {
  // The two booleans are `hidden` and `gated`: these routines get an R wrapper and are refused
  // until the interface gate is open.
  return RoutineRecord{name, Module::ApiEntry, arguments, count, kAnswer, false, true, doc};
}
// For routines that take a handle and nothing else: on_handle("run_status") becomes an R function
// of one argument, `handle`.
constexpr RoutineRecord on_handle(std::string_view name, std::string_view doc = {}) {
  return api(name, {kHandle}, 1, doc);
}
// The order is part of the call: R passes the handle first and the member's name second, and the
// frame matches them by position.
constexpr RoutineRecord on_member(std::string_view name, std::string_view doc = {}) {
  return api(name, {kHandle, kName}, 2, doc);
}
constexpr RoutineRecord metadata(std::string_view name, Module module) {
  // Hidden, and not gated: a Metadata result is returned by run_routine without passing through
  // answer_in_frame, where the gate is tested.
  return RoutineRecord{name, module, {}, 0, ResultKind::Metadata, true, false, kMetadataDoc};
}
// run_routine reads these two arguments by the literal names "use_symbols" and "package_name", so
// a rename here has to be made there as well, or each call ends in internal_error. Being Text,
// `package_name` may also be given as a symbol.
constexpr RoutineRecord wrappers(std::string_view name, Module module) {
  return RoutineRecord{name,  module, {{{"use_symbols", Flag}, {"package_name", Text}}},
                       2,     ResultKind::Text,
                       true,  false,
                       kWrapperDoc};
}

// A row's position is the index that call_routine receives, so inserting or moving a row shifts
// the routines after it. The same order is used for the metadata lists and the wrapper source. A
// surplus row does not compile, but a missing one leaves an empty record at the end, so
// kRoutineCount must change with the rows. An answer routine also needs an entry of the same name
// in kRoutineBodies. Doc lines start with a space because the wrapper source puts "#'" directly
// before them.
inline constexpr std::array<RoutineRecord, kRoutineCount> kRoutineRecords{{
    {"core_version", Module::Root, {}, 0, ResultKind::Text, false, false,
     " The engine's release, which every component of the engine carries;\n"
     " the interface negotiation answers the same text."},
    api("spec_check",
        {{{"specification", Raw}, {"project", Object}, {"parent", Object}, kVersion, kProgress}},
        5,
        " The check of a specification, or, with `parent`, of a fragment composed on\n"
        " the specification `parent` names as its parent (#3694)."),
    on_handle("check_status"),
    on_handle("check_issues"),
    on_handle("check_timings"),
    on_handle("check_summary"),
    api("spec_summary", {{{"specification", Raw}}}, 1,
        " The printed line of a lazy specification object, which has read nothing\n"
        " (D37): `quelt spec <path>`, with the path as given."),
    on_handle("plans",
              " The holder for the compiled plans one lazy object keeps between its runs\n"
              " (#2821): `handle` while it is live, else a new empty one. A lazy object\n"
              " passes `NULL` before its first run; a handle restored by `readRDS`, an\n"
              " `.RData` file or another R process has expired, so the restored object\n"
              " starts afresh (#3069). Creating a holder reads nothing."),
    api("spec_run",
        {{{"specification", Raw},
          {"project", Object},
          kVersion,
          {"capabilities", List},
          {"plans", Object},
          {"stream", Flag},
          kProgress}},
        7,
        " A run of one specification: built now, or with `stream` built as its\n"
        " output is read (#3697), polling a token of its own from then on."),
    api("spec_resolve", {{{"specification", Raw}, {"project", Object}, kVersion}}, 3),
    api("read_odm",
        {{{"source", Raw},
          {"archive_member", Object},
          {"max_archive_members", Count},
          {"max_expanded_bytes", Count},
          {"max_xml_depth", Count}}},
        5),
    on_handle("run_status"),
    on_handle("run_output",
              " A run's output: a data frame, or for a streamed run its Arrow C stream\n"
              " (#3697), which produces the output as it is read; `NULL` for a failed\n"
              " run."),
    on_handle("run_issues"),
    on_handle("run_report"),
    on_handle("run_timings", " The time each phase of the run took (#3762)."),
    on_handle("run_save"),
    on_handle("run_summary"),
    api("run_observations", {{kHandle, {"include_measurements", Flag}}}, 2,
        " Private installed-run evidence for qualification suites."),
    api("project_spec", {{{"project", Raw}, kName, kVersion}}, 3),
    api("project_summary", {{{"project", Raw}}}, 1,
        " The printed line of a lazy project object: `quelt project <path>`."),
    api("project_names", {{{"project", Raw}, kVersion}}, 2,
        " The listed specifications' names in run order, read without data (D45)."),
    api("project_check", {{{"project", Raw}, kVersion, kProgress}}, 3),
    api("project_run",
        {{{"project", Raw},
          {"section", Object},
          kVersion,
          {"capabilities", List},
          {"plans", Object},
          kProgress}},
        6),
    on_handle("project_run_status"),
    on_handle("project_run_names"),
    on_member("project_run_member_status"),
    on_member("project_run_output"),
    on_member("project_run_member_issues"),
    on_member("project_run_member_report"),
    on_member("project_run_member_timings"),
    on_member("project_run_member_summary",
              " One member's printed lines, its run's under its name (D37)."),
    on_handle("project_run_issues"),
    on_handle("project_run_report"),
    on_handle("project_run_timings"),
    on_handle("project_run_save"),
    on_handle("project_run_summary", " The printed lines, with one line per member (D37)."),
    api("project_submission",
        {{{"project", Raw}, {"section", Object}, {"created", Object}, kVersion, kProgress}}, 5),
    on_handle("submission_status"),
    on_handle("submission_created", " The creation time the documents carry (D69, D129)."),
    on_handle("submission_issues"),
    on_handle("submission_timings"),
    on_handle("submission_save"),
    on_handle("submission_summary"),
    api("lint", {{{"paths", Object}, {"fix", Flag}}}, 2,
        " The lint table of every file `paths` names, fixing them first when `fix`\n"
        " is true; a file that cannot be read or admitted refuses with its issues."),
    api("schema", {{{"file_type", Raw}}}, 1,
        " The JSON Schema of a file type as canonical JSON text, one character\n"
        " string (#3030 D149); a type the facade does not know refuses with its\n"
        " issue."),
    api("conditions", {}, 0,
        " The condition catalogue (#3700) as a data frame: every condition the\n"
        " engine may report, and every condition a release retired."),
    api("info", {{kVersion}}, 1,
        " What this engine is and where it runs, as the R host with R's `version`,\n"
        " such as `4.6.1` (D41, P-INFO-1)."),
    api("selftest", {{kVersion}}, 1,
        " Run every selftest case through this engine as the R host, with R's\n"
        " `version`, such as `4.6.1` (#3030 D28, D119)."),
    on_handle("selftest_status"),
    on_handle("selftest_cases"),
    on_handle("selftest_info",
              " The engine information that ran the cases, as `quelt_info()` gives it."),
    on_handle("selftest_summary",
              " The printed report's lines (D37, D119), which `format()` returns."),
    metadata("get_api_entry_metadata", Module::ApiEntry),
    wrappers("make_api_entry_wrappers", Module::ApiEntry),
    {"interface_handshake", Module::Interface, {{{"request", Object}}}, 1, kAnswer, false, false,
     " Answer an interface request: the accepted record, or the refusal\n"
     " envelope, with `NULL` for an absent version. The first acceptance opens\n"
     " the gate; a later call answers its request and changes nothing."},
    {"live_handles", Module::Interface, {}, 0, kAnswer, false, true,
     " The live native handles by kind, in the census's order, as a named\n"
     " integer vector: the private accessor of the handle lifetime suites."},
    metadata("get_interface_metadata", Module::Interface),
    wrappers("make_interface_wrappers", Module::Interface),
    metadata("get_quelt_metadata", Module::Root),
    wrappers("make_quelt_wrappers", Module::Root),
}};


}  // namespace quelt::r::routine_records
