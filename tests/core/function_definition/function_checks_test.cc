/*
 * Runs short YAML function files through decoding and the checks, then compares the faults that
 * come back with lists written as text. Input takes one of two routes: decode_function normalises
 * a document before decoding it, while faults_of_record decodes it exactly as written. Both routes
 * end in described_faults, which renders each fault by its reason and the members that matter for
 * its kind. The comparisons are between whole vectors, so the order of the faults is tested as
 * well as their content. The name predicates and the search for repeated function names are called
 * directly.
 */
#include "core/function_definition/function_checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/function_definition/function_definition.h"
#include "core/project_calls/project_call_binder.h"
#include "support/normalised_document.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

// A text that normalises but fails to decode records a test failure quoting the text, and the test
// carries on with an empty optional. A failed normalisation also gives an empty optional, so
// described_faults has to allow for one.
std::optional<FunctionDefinition> decode_function(const std::string& text) {
  const std::optional<Document> document =
      testing::normalised_document(text, DocumentClass::FunctionDefinition);
  if (!document) return std::nullopt;
  auto decoded = decode_function_definition_document(*document);
  EXPECT_TRUE(decoded.has_value()) << text;
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// The groups follow which members of the fault mean something for its kind: none, the language,
// the obligation or one position. A kind whose second position matters must stay out of the
// one-position group, or two different faults would read the same.
std::string describe(const FunctionFileFault& fault) {
  std::string text(function_file_fault_reason(fault.kind));
  switch (fault.kind) {
    case FunctionFileFaultKind::InvalidFunctionName:
    case FunctionFileFaultKind::MissingImplementation:
    case FunctionFileFaultKind::EmptyDescription:
    case FunctionFileFaultKind::NegativeComparisonDecimals:
      return text;
    case FunctionFileFaultKind::InvalidCallable:
      return text + (fault.language == HostLanguage::R ? "(r)" : "(python)");
    case FunctionFileFaultKind::MissingCoverageObligation:
      return text + "(" + fault.obligation + ")";
    case FunctionFileFaultKind::InvalidParameterName:
    case FunctionFileFaultKind::DuplicateParameter:
    case FunctionFileFaultKind::RequiredParameterDefault:
    case FunctionFileFaultKind::MissingParameterDefault:
    case FunctionFileFaultKind::InvalidParameterDefault:
    case FunctionFileFaultKind::InvalidCaseId:
    case FunctionFileFaultKind::DuplicateCaseId:
    case FunctionFileFaultKind::EmptyCoverage:
    case FunctionFileFaultKind::InvalidCaseResult:
      return text + "(" + std::to_string(fault.first) + ")";
    // The remaining kinds print both positions. The first is the test case and the second an item
    // within it, so duplicate_coverage(0,1) is the second claim of the first case.
    default:
      return text + "(" + std::to_string(fault.first) + "," + std::to_string(fault.second) + ")";
  }
}

std::vector<std::string> described_faults(const std::optional<FunctionDefinition>& definition) {
  // The marker keeps a failed decode from looking like a definition without faults, since many
  // tests expect an empty list.
  if (!definition) return {"<not decoded>"};
  std::vector<std::string> described;
  for (const FunctionFileFault& fault : derive_coverage_obligations(*definition)) {
    described.push_back(describe(fault));
  }
  return described;
}

std::vector<std::string> faults_of(const std::string& text) {
  return described_faults(decode_function(text));
}

// The schema refuses some faults in files (a case id's pattern, a claim's
// form, the function's name, an empty description); decoded records can
// still carry them, so these documents are decoded as written, every field
// spelled out.
std::vector<std::string> faults_of_record(const std::string& text) {
  const testing::YamlDocument document(text);
  auto decoded = decode_function_definition_document(document.document());
  EXPECT_TRUE(decoded.has_value()) << text;
  if (!decoded) return {"<not decoded>"};
  return described_faults(std::move(*decoded));
}

// The declaration must end in a newline because the returns key follows it directly, and the tests
// must be an indented block since they start on a line of their own. The params text sits on the
// line of its key, so flow text such as [] fits there.
std::string function_record(std::string_view declaration, std::string_view params,
                            std::string_view tests) {
  return "quelt: '1.0'\ntype: function\n" + std::string(declaration) +
         "returns: int\nmay_return_missing: false\nparams: " + std::string(params) +
         "\ntests:\n" + std::string(tests);
}

// Holds every top-level field that function_record does not write itself, with values that raise
// no fault, so a test using it sees faults from its parameters and cases alone.
constexpr std::string_view kSoundDeclaration =
    "name: f\ndescription: d\ncomparison_decimals: 0\nimplementations: {r: 'pkg::f'}\n";

// A function file with the given name, implementations, returns, parameters
// and tests (YAML flow or block text under each key).
std::string function_file(std::string_view params, std::string_view tests,
                          std::string_view returns = "int",
                          std::string_view extra = "implementations: {r: 'pkg::f'}\n") {
  // Leaves out may_return_missing and comparison_decimals, which the decoder reports when absent.
  // The text therefore has to go through decode_function, whose normalising step completes it, and
  // not through faults_of_record.
  return "quelt: '1.0'\ntype: function\nname: f\ndescription: A function.\n" +
         std::string(extra) + "returns: " + std::string(returns) + "\nparams: " +
         std::string(params) + "\ntests:\n" + std::string(tests);
}

struct FaultCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;
};

// Faults come back parameter by parameter, then case by case, and last the uncovered obligations
// in byte order. Obligations form a set: in the parameter faults row two parameters are named a,
// yet short-circuit-missing:a is listed once. Each parameter that does not accept missing values
// owes a short-circuit-missing claim, one that does owes accepted-missing, an optional one owes
// default, and a bool owes both of its values.
TEST(FunctionChecks, FaultsInTheOrderOfTheChecks) {
  // Without parameters and with an int result the obligations are just normal and boundary, so
  // this one case covers everything. A float result would add numeric-comparison.
  const std::string sound_case = "  - {id: a, covers: [normal, boundary], args: {}, result: 1}\n";
  // What spoils a case decides which of its claims count. A claim that its arguments do not bear
  // out is dropped alone: supplying p while claiming default:p leaves normal and boundary covered.
  // A wrong argument type, a wrong result or a repeated id drops the whole case, so in the row
  // with two cases named a the boundary claim of the second is lost and boundary is reported
  // uncovered. A repeated claim costs nothing more than its own fault, as normal still counts
  // there.
  const std::vector<FaultCase> cases = {
      {"no parameters: boundary and normal only", function_file("[]", sound_case), {}},
      {"uncovered obligations in byte order",
       function_file("[{name: flag, type: bool, required: false, default: true}]",
                     "  - {id: a, covers: [normal], args: {}, result: 1}\n"),
       {"missing_coverage_obligation(boolean-false:flag)",
        "missing_coverage_obligation(boolean-true:flag)", "missing_coverage_obligation(boundary)",
        "missing_coverage_obligation(default:flag)",
        "missing_coverage_obligation(short-circuit-missing:flag)"}},
      {"an optional bool covered by four sound cases",
       function_file("[{name: flag, type: bool, required: false, default: true}]",
                     "  - {id: a, covers: [normal, boundary, 'default:flag', 'boolean-true:flag'],"
                     " args: {}, result: 1}\n"
                     "  - {id: b, covers: ['boolean-false:flag'], args: {flag: false}, result: 1}\n"
                     "  - {id: c, covers: ['short-circuit-missing:flag'], args: {flag: null},"
                     " result: null}\n"),
       {}},
      {"duplicate case ids and claims",
       function_file("[]", "  - {id: a, covers: [normal, normal], args: {}, result: 1}\n"
                           "  - {id: a, covers: [boundary], args: {}, result: 1}\n"),
       {"duplicate_coverage(0,1)", "duplicate_case_id(1)", "missing_coverage_obligation(boundary)"}},
      {"empty coverage", function_file("[]", "  - {id: a, covers: [], args: {}, result: 1}\n"),
       {"empty_coverage(0)", "missing_coverage_obligation(boundary)",
        "missing_coverage_obligation(normal)"}},
      {"default claimed while supplying the parameter",
       function_file("[{name: p, type: int, required: false, accepts_missing: true, default: 1}]",
                     "  - {id: a, covers: [normal, boundary, 'default:p'], args: {p: 1}, result: 1}\n"
                     "  - {id: b, covers: ['accepted-missing:p'], args: {p: null}, result: 2}\n"),
       {"unsupported_coverage_evidence(0,2)", "missing_coverage_obligation(default:p)"}},
      {"arguments: unknown, wrong type (no widening), missing never wrong",
       function_file("[{name: w, type: float, required: true, accepts_missing: true}]",
                     "  - {id: a, covers: [normal, boundary, 'accepted-missing:w'],"
                     " args: {w: 1, v: 2}, result: 1.5}\n"
                     "  - {id: b, covers: ['accepted-missing:w', numeric-comparison],"
                     " args: {w: null}, result: 2.5}\n",
                     "float"),
       {"invalid_case_argument_type(0,0)", "unknown_case_argument(0,1)",
        "unsupported_coverage_evidence(0,2)", "missing_coverage_obligation(boundary)",
        "missing_coverage_obligation(normal)"}},
      {"a required argument left out, and an int result for float",
       function_file("[{name: w, type: float, required: true}]",
                     "  - {id: a, covers: [normal], args: {}, result: 1}\n", "float"),
       {"missing_required_case_argument(0,0)", "invalid_case_result(0)",
        "missing_coverage_obligation(boundary)", "missing_coverage_obligation(normal)",
        "missing_coverage_obligation(numeric-comparison)",
        "missing_coverage_obligation(short-circuit-missing:w)"}},
      {"a short-circuiting case must expect missing",
       function_file("[{name: w, type: int, required: true}]",
                     "  - {id: a, covers: [normal, boundary], args: {w: 1}, result: 1}\n"
                     "  - {id: b, covers: ['short-circuit-missing:w'], args: {w: null}, result: 1}\n"),
       {"invalid_case_result(1)", "unsupported_coverage_evidence(1,0)",
        "missing_coverage_obligation(short-circuit-missing:w)"}},
      {"nullable output and expecting missing without it",
       function_file("[]",
                     "  - {id: a, covers: [normal, boundary, nullable-output], args: {},"
                     " result: null}\n"),
       {"invalid_case_result(0)", "unsupported_coverage_evidence(0,2)",
        "missing_coverage_obligation(boundary)", "missing_coverage_obligation(normal)"}},
      {"parameter faults",
       function_file("[{name: in, type: int, required: true},"
                     " {name: a, type: int, required: true, default: 1},"
                     " {name: a, type: int, required: false},"
                     " {name: c, type: float, required: false, default: 1},"
                     " {name: d, type: int, required: false, default: null}]",
                     sound_case),
       // The case leaves the required "in" out and passes d's missing
       // default, which d does not accept: it short-circuits, so it must
       // expect missing.
       {"invalid_parameter_name(0)", "required_parameter_default(1)", "duplicate_parameter(2)",
        "missing_parameter_default(2)", "invalid_parameter_default(3)",
        "invalid_parameter_default(4)", "missing_required_case_argument(0,0)",
        "invalid_case_result(0)", "missing_coverage_obligation(boundary)",
        "missing_coverage_obligation(default:a)",
        "missing_coverage_obligation(default:c)", "missing_coverage_obligation(default:d)",
        "missing_coverage_obligation(normal)", "missing_coverage_obligation(short-circuit-missing:a)",
        "missing_coverage_obligation(short-circuit-missing:c)",
        "missing_coverage_obligation(short-circuit-missing:d)",
        "missing_coverage_obligation(short-circuit-missing:in)"}},
  };
  // EXPECT_EQ lets the later rows run after a mismatch, and the row's name tells which one
  // differed.
  for (const FaultCase& c : cases) EXPECT_EQ(faults_of(c.text), c.expected) << c.name;
}

TEST(FunctionChecks, FaultsTheSchemaRefusesInFiles) {
  // Five faults of the declaration come back together, so one does not hide the next. The single
  // case covers normal and boundary, which keeps obligations out of the list.
  EXPECT_EQ(faults_of_record(function_record(
                "name: 1f\ndescription: ''\ncomparison_decimals: -1\n"
                "implementations: {r: 'pkg:::fn', python: mod}\n",
                "[]", "  - {id: a, covers: [normal, boundary], args: {}, result: 1}\n")),
            (std::vector<std::string>{"invalid_function_name", "invalid_callable(r)",
                                      "invalid_callable(python)", "empty_description",
                                      "negative_comparison_decimals"}));
  // An invalid case id: the case's claims are no evidence.
  EXPECT_EQ(faults_of_record(function_record(
                kSoundDeclaration, "[]",
                "  - {id: Case-1, covers: [normal, boundary], args: {}, result: 1}\n")),
            (std::vector<std::string>{"invalid_case_id(0)", "missing_coverage_obligation(boundary)",
                                      "missing_coverage_obligation(normal)"}));
  // Claims are counted from zero. Default:x has a capital and default:1x ends in something that is
  // no name, so positions 2 and 3 are malformed. default:nosuch is well formed but no parameter
  // has that name, and short-circuit-missing:x is claimed while x is 1, so positions 4 and 5 are
  // unsupported. Nothing is left uncovered: case a still proves normal and boundary, case b passes
  // a null x and expects null, and a required x owes no default claim.
  EXPECT_EQ(
      faults_of_record(function_record(
          kSoundDeclaration, "[{name: x, type: int, required: true, accepts_missing: false}]",
          "  - {id: a, covers: [normal, boundary, 'Default:x', 'default:1x', 'default:nosuch',"
          " 'short-circuit-missing:x'], args: {x: 1}, result: 1}\n"
          "  - {id: b, covers: ['short-circuit-missing:x'], args: {x: null}, result: null}\n")),
      (std::vector<std::string>{"invalid_coverage(0,2)", "invalid_coverage(0,3)",
                                "unsupported_coverage_evidence(0,4)",
                                "unsupported_coverage_evidence(0,5)"}));
}

TEST(FunctionChecks, CallablesAndNames) {
  // The r member picks the language whose rules apply, since the same text can be valid for one
  // and not for the other: mod.fn is tried as Python, pkg::fn as R.
  struct CallableCase {
    const char* callable;
    bool r;
    bool valid;
  };
  // An R callable is a package and a function joined by exactly two colons, and both halves must
  // be names, which rules out 1pkg and _fn. A Python callable needs at least one dot, with a name
  // in every part: mod..fn has an empty part, and mod.class ends in a keyword.
  const std::vector<CallableCase> callables = {
      {"pkg::fn", true, true},      {"pkg.sub::fn.x", true, true}, {"fn", true, false},
      {"::fn", true, false},        {"pkg::", true, false},        {"pkg:::fn", true, false},
      {"1pkg::fn", true, false},    {"pkg::_fn", true, false},     {"mod.fn", false, true},
      {"pkg.sub.fn", false, true},  {"mod", false, false},         {"mod..fn", false, false},
      {"mod.class", false, false},  {"mod.fn.", false, false},
  };
  for (const CallableCase& c : callables) {
    const std::string language = c.r ? "r" : "python";
    // The quotes keep the colons of a callable such as pkg:: inside the string, whatever YAML
    // would make of them bare. Everything else in the file is sound, so the callable alone decides
    // whether there are faults.
    const std::string text =
        "quelt: '1.0'\ntype: function\nname: f\ndescription: d\nimplementations: {" + language +
        ": '" + c.callable + "'}\nreturns: int\nparams: []\ntests:\n"
        "  - {id: a, covers: [normal, boundary], args: {}, result: 1}\n";
    const std::vector<std::string> faults = faults_of(text);
    EXPECT_EQ(faults.empty(), c.valid) << c.callable;
  }

  struct NameCase {
    const char* name;
    bool python;
    bool r;
  };
  // Reserved words differ by language: in is reserved in both, next and NA_real_ in R, lambda in
  // Python. A leading underscore is fine for Python but not for R. A letter outside ASCII is
  // refused for both, so é fails although it is a letter.
  const std::vector<NameCase> names = {
      {"in", false, false}, {"next", true, false}, {"lambda", false, true}, {"_x", true, false},
      {"x_1", true, true},  {"é", false, false},   {"", false, false},      {"NA_real_", true, false},
  };
  for (const NameCase& c : names) {
    EXPECT_EQ(is_python_name(c.name), c.python) << c.name;
    EXPECT_EQ(is_r_name(c.name), c.r) << c.name;
  }
  // R names outside identifiers, and the reserved dot-dot forms.
  EXPECT_TRUE(is_r_name("."));
  EXPECT_TRUE(is_r_name(".x"));
  // A dot followed by a digit starts a number in R, not a name.
  EXPECT_FALSE(is_r_name(".1x"));
  EXPECT_TRUE(is_r_name("..a"));
  EXPECT_FALSE(is_r_name(".."));
  // Two dots followed by digits alone are reserved in R for positions in the variable arguments,
  // whereas ..a above is an ordinary name.
  EXPECT_FALSE(is_r_name("..12"));
  EXPECT_FALSE(is_r_name("..."));
  // Identifiers are narrower than R names, in which a dot is an ordinary character.
  EXPECT_FALSE(is_identifier("a.b"));
}

TEST(FunctionChecks, LaterDuplicateNamesAreListed) {
  // The empty tests list would leave obligations uncovered, but these definitions are only decoded
  // and compared by name, so the checks do not run on them.
  const auto definition = [](std::string_view name) {
    return decode_function("quelt: '1.0'\ntype: function\nname: " + std::string(name) +
                           "\ndescription: d\nimplementations: {r: 'p::f'}\nreturns: int\n"
                           "params: []\ntests: []\n");
  };
  std::vector<FunctionDefinition> functions;
  for (const char* name : {"f", "g", "f", "F", "f"}) functions.push_back(*definition(name));
  // The first f, at position 0, is not listed, only the later ones at 2 and 4. F at position 3 is
  // a different name because case counts.
  EXPECT_EQ(duplicate_function_positions(functions), (std::vector<std::size_t>{2, 4}));
}

}  // namespace
}  // namespace quelt
