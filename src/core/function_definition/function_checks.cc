/*
 * Checks a function definition against its own test cases and gathers what is wrong as a list of
 * faults, without stopping at the first. The declaration and parameters are checked first, and
 * each parameter adds the coverage it obliges the tests to show. Each case is then checked, and
 * its coverage claims are judged against its arguments and expected result. Claims that hold in a
 * case without faults become evidence, and the last step reports obligations that have no
 * evidence. The name rules for R and Python used along the way are plain functions on text and
 * keep no state.
 */
#include "core/function_definition/function_checks.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/expression/value_type.h"
#include "core/function_definition/function_definition.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// Compares plain ASCII ranges, so the answer does not depend on the locale, and a byte of a
// multi-byte character is simply not a letter.
bool ascii_letter(char byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }
bool ascii_digit(char byte) { return byte >= '0' && byte <= '9'; }

// Matched by exact case: "None" is refused as a name while "none" passes. Words that Python
// reserves only in certain contexts, such as "match", are not listed and stay usable.
constexpr std::array<std::string_view, 35> kPythonKeywords = {
    "False", "None",   "True",    "and",      "as",       "assert", "async",
    "await", "break",  "class",   "continue", "def",      "del",    "elif",
    "else",  "except", "finally", "for",      "from",     "global", "if",
    "import", "in",    "is",      "lambda",   "nonlocal", "not",    "or",
    "pass",  "raise",  "return",  "try",      "while",    "with",   "yield"};

// "..." has to be listed here because the check for dotted names in is_r_name covers ".." followed
// by nothing or by digits, and a third dot is neither.
constexpr std::array<std::string_view, 20> kRReservedWords = {
    "if",    "in",    "NA",       "for",      "Inf",         "NaN",         "...",
    "else",  "next",  "NULL",     "TRUE",     "break",       "FALSE",       "while",
    "repeat", "function", "NA_real_", "NA_complex_", "NA_integer_", "NA_character_"};

// Accepts "package::name". The split is at the first "::", so "pkg:::f" leaves ":f" as the name,
// which is_r_name refuses. A bare "f" without a package is refused too.
bool valid_r_callable(std::string_view callable) {
  const std::size_t split = callable.find("::");
  if (split == std::string_view::npos) return false;
  const std::string_view package = callable.substr(0, split);
  if (package.empty() || !ascii_letter(package.front())) return false;
  const bool package_ok = std::ranges::all_of(package, [](char byte) {
    return ascii_letter(byte) || ascii_digit(byte) || byte == '.' || byte == '_';
  });
  return package_ok && is_r_name(callable.substr(split + 2));
}

// Requires a dotted path of at least two parts, each a usable Python name: "pkg.mod.f" passes and
// "f" alone does not. An empty part fails is_python_name, which rules out "a..b", ".a" and "a.".
bool valid_python_callable(std::string_view callable) {
  std::size_t parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = callable.find('.', start);
    const std::string_view part = callable.substr(start, dot == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : dot - start);
    if (!is_python_name(part)) return false;
    ++parts;
    // The last part has no dot after it, so it must be checked and counted before the loop ends.
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts >= 2;
}

// Lowercase ASCII letters, digits and hyphens, starting with a letter: "missing-x2" passes, while
// "2-x", "Case" and "a_b" do not.
bool valid_case_id(std::string_view id) {
  if (id.empty() || !(id.front() >= 'a' && id.front() <= 'z')) return false;
  return std::ranges::all_of(id.substr(1), [](char byte) {
    return (byte >= 'a' && byte <= 'z') || ascii_digit(byte) || byte == '-';
  });
}

// Answers the first parameter of that name, or null. With duplicate names, arguments and claims
// are therefore judged against the earliest declaration.
const FunctionParameter* parameter_named(const FunctionDefinition& definition,
                                         std::string_view name) {
  for (const FunctionParameter& parameter : definition.parameters) {
    if (parameter.name.text == name) return &parameter;
  }
  return nullptr;
}

// The claim kinds written as "kind:parameter". judge_claim handles the last one as its
// fall-through, so a kind added here without a branch of its own there would be judged as
// "short-circuit-missing".
constexpr std::array<std::string_view, 5> kClaimKinds = {
    "default", "boolean-true", "boolean-false", "accepted-missing", "short-circuit-missing"};

// One test case as the claims are judged against it.
struct CaseFacts {
  // The last argument of each name.
  std::map<std::string_view, const OwnedCell*> arguments;
  // Set when a parameter that does not accept missing ends up missing, whether through the
  // argument or its default. Such a case must expect a missing result.
  bool short_circuits = false;
  bool expects_missing = false;
  bool expects_float = false;

  // Null means the case does not supply the argument. That differs from an argument supplied as
  // Missing, which gives a non-null cell.
  const OwnedCell* argument(std::string_view name) const {
    const auto found = arguments.find(name);
    return found == arguments.end() ? nullptr : found->second;
  }
  // The supplied argument, else the parameter's default.
  const OwnedCell* effective(const FunctionParameter& parameter) const {
    if (const OwnedCell* supplied = argument(parameter.name.text)) return supplied;
    return parameter.default_value ? &*parameter.default_value : nullptr;
  }
};

// Invalid is a claim that is malformed or of an unknown kind; Unsupported is a well-formed claim
// that this case does not demonstrate.
enum class ClaimVerdict : std::uint8_t { Evidence, Invalid, Unsupported };

// Decides whether one case demonstrates one claim. Claims without a parameter are matched whole
// first, so "normal:x" is not "normal" and ends as Invalid because its kind is not in kClaimKinds.
ClaimVerdict judge_claim(const FunctionDefinition& definition, const CaseFacts& facts,
                         std::string_view claim) {
  const auto verdict = [](bool evidence) {
    return evidence ? ClaimVerdict::Evidence : ClaimVerdict::Unsupported;
  };
  if (claim == "normal" || claim == "boundary") return ClaimVerdict::Evidence;
  if (claim == "nullable-output") {
    // A missing result caused by a short circuit says nothing about the function returning missing
    // by itself, so such a case does not count here.
    return verdict(definition.may_return_missing && !facts.short_circuits &&
                   facts.expects_missing);
  }
  if (claim == "numeric-comparison") {
    return verdict(definition.returns == ColumnType::Float && facts.expects_float);
  }
  // Splits at the first colon. "default:a:b" gives the name "a:b", which is not an identifier, so
  // the claim is Invalid.
  const std::size_t colon = claim.find(':');
  if (colon == std::string_view::npos) return ClaimVerdict::Invalid;
  const std::string_view kind = claim.substr(0, colon);
  const std::string_view name = claim.substr(colon + 1);
  if (!is_identifier(name) || std::ranges::find(kClaimKinds, kind) == kClaimKinds.end()) {
    return ClaimVerdict::Invalid;
  }
  const FunctionParameter* parameter = parameter_named(definition, name);
  if (parameter == nullptr) return ClaimVerdict::Unsupported;
  const OwnedCell* supplied = facts.argument(name);
  const bool supplied_missing = supplied != nullptr && std::holds_alternative<Missing>(*supplied);
  // The default is exercised by leaving the argument out. Passing a value equal to the default is
  // no evidence.
  if (kind == "default") return verdict(supplied == nullptr && !parameter->required);
  if (kind == "boolean-true" || kind == "boolean-false") {
    // Uses the effective value, so leaving out a Bool parameter whose default is true is evidence
    // for "boolean-true" of that parameter.
    const OwnedCell* effective = facts.effective(*parameter);
    const bool* flag = effective != nullptr ? std::get_if<bool>(effective) : nullptr;
    return verdict(parameter->type == ValueKind::Bool && flag != nullptr &&
                   *flag == (kind == "boolean-true"));
  }
  if (kind == "accepted-missing") {
    // The missing value must be supplied explicitly, and no other parameter may short-circuit the
    // case, since the result would then come from that parameter's missing value.
    return verdict(supplied_missing && parameter->accepts_missing && !facts.short_circuits);
  }
  // What remains is "short-circuit-missing": a supplied missing value that the parameter does not
  // accept, together with a missing expected result.
  return verdict(supplied_missing && !parameter->accepts_missing && facts.expects_missing);
}

// Holds a reference to the definition, which must outlive the checker, and collects faults,
// obligations and evidence across the steps of one run.
class FunctionFileChecker {
 public:
  explicit FunctionFileChecker(const FunctionDefinition& definition) : definition_(definition) {}

  // Callable on an rvalue, because it moves the faults out and leaves the checker spent.
  // Obligations come from the parameters and evidence from the cases, so the missing obligations
  // can be reported only after both.
  std::vector<FunctionFileFault> run() && {
    check_declaration();
    check_parameters();
    std::set<std::string_view> case_ids;
    for (std::uint64_t case_idx = 0; case_idx < definition_.tests.size(); ++case_idx) {
      check_case(case_idx, case_ids);
    }
    report_missing_obligations();
    return std::move(faults_);
  }

 private:
  // The meaning of the two numbers depends on the kind: a parameter index alone, or a case index
  // followed by an argument, parameter or claim index. The returned reference points into faults_
  // and is valid only until the next add, so callers fill in extra fields at once.
  FunctionFileFault& add(FunctionFileFaultKind kind, std::uint64_t first = 0,
                         std::uint64_t second = 0) {
    FunctionFileFault& fault = faults_.emplace_back();
    fault.kind = kind;
    fault.first = first;
    fault.second = second;
    return fault;
  }

  void check_declaration() {
    if (!is_identifier(definition_.name.text)) add(FunctionFileFaultKind::InvalidFunctionName);
    for (const ImplementationEntry& implementation : definition_.implementations) {
      const bool valid = implementation.language == HostLanguage::R
                             ? valid_r_callable(implementation.callable)
                             : valid_python_callable(implementation.callable);
      if (!valid) add(FunctionFileFaultKind::InvalidCallable).language = implementation.language;
    }
    if (definition_.implementations.empty()) add(FunctionFileFaultKind::MissingImplementation);
    if (definition_.description.text.empty()) add(FunctionFileFaultKind::EmptyDescription);
    if (definition_.comparison_decimals < 0) {
      add(FunctionFileFaultKind::NegativeComparisonDecimals);
    }
  }

  // The name must be usable in every language the function is implemented in. "lambda" fails once
  // there is a Python implementation, and "_x" fails once there is an R one. Without
  // implementations, the identifier rule alone applies.
  bool valid_parameter_name(std::string_view name) const {
    if (!is_identifier(name)) return false;
    return std::ranges::all_of(definition_.implementations, [&](const ImplementationEntry& entry) {
      return entry.language == HostLanguage::R ? is_r_name(name) : is_python_name(name);
    });
  }

  void check_parameters() {
    std::set<std::string_view> names;
    for (std::uint64_t parameter_idx = 0; parameter_idx < definition_.parameters.size();
         ++parameter_idx) {
      const FunctionParameter& parameter = definition_.parameters[parameter_idx];
      if (!valid_parameter_name(parameter.name.text)) {
        add(FunctionFileFaultKind::InvalidParameterName, parameter_idx);
      }
      if (!names.insert(parameter.name.text).second) {
        add(FunctionFileFaultKind::DuplicateParameter, parameter_idx);
      }
      if (parameter.required) {
        // Tests whether a default is present, not its value: a default of Missing still counts as
        // a default.
        if (parameter.default_value) {
          add(FunctionFileFaultKind::RequiredParameterDefault, parameter_idx);
        }
      } else if (!parameter.default_value) {
        add(FunctionFileFaultKind::MissingParameterDefault, parameter_idx);
      } else if (!parameter_default_fits(parameter, *parameter.default_value)) {
        add(FunctionFileFaultKind::InvalidParameterDefault, parameter_idx);
      }
      add_parameter_obligations(parameter);
    }
  }

  // Exactly one of the two missing-value obligations applies to a parameter. An optional Bool
  // parameter "flag" that accepts missing adds "default:flag", "accepted-missing:flag",
  // "boolean-true:flag" and "boolean-false:flag".
  void add_parameter_obligations(const FunctionParameter& parameter) {
    const std::string& name = parameter.name.text;
    if (!parameter.required) obligations_.insert("default:" + name);
    obligations_.insert((parameter.accepts_missing ? "accepted-missing:" : "short-circuit-missing:") +
                        name);
    if (parameter.type == ValueKind::Bool) {
      obligations_.insert("boolean-true:" + name);
      obligations_.insert("boolean-false:" + name);
    }
  }

  // Checks a case's arguments and expected result, and returns the facts its claims are judged on.
  // The facts are returned even when faults were added; check_case decides whether they may count
  // as evidence.
  CaseFacts check_case_values(std::uint64_t case_idx, const FunctionTestCase& test_case) {
    CaseFacts facts;
    for (std::uint64_t argument_idx = 0; argument_idx < test_case.args.size(); ++argument_idx) {
      const CaseArgument& argument = test_case.args[argument_idx];
      // A repeated name replaces the earlier value, so the rest of the case is judged with the
      // last one.
      const auto [at, fresh] = facts.arguments.insert_or_assign(argument.name, &argument.value);
      if (!fresh) add(FunctionFileFaultKind::DuplicateCaseArgument, case_idx, argument_idx);
      const FunctionParameter* parameter = parameter_named(definition_, argument.name);
      if (parameter == nullptr) {
        // Missing is exempt from the type check, since it fits any type. Whether the parameter
        // accepts it is settled in the loop over the parameters below.
        add(FunctionFileFaultKind::UnknownCaseArgument, case_idx, argument_idx);
      } else if (!std::holds_alternative<Missing>(argument.value) &&
                 value_kind_of(argument.value) != parameter->type) {
        add(FunctionFileFaultKind::InvalidCaseArgumentType, case_idx, argument_idx);
      }
    }
    // Walks the parameters rather than the arguments, so that omitted ones and their defaults are
    // seen too.
    for (std::uint64_t parameter_idx = 0; parameter_idx < definition_.parameters.size();
         ++parameter_idx) {
      const FunctionParameter& parameter = definition_.parameters[parameter_idx];
      const OwnedCell* effective = facts.effective(parameter);
      if (effective == nullptr) {
        // An optional parameter without a default also has no effective value, but
        // check_parameters has already reported that, so the case is not blamed.
        if (parameter.required) {
          add(FunctionFileFaultKind::MissingRequiredCaseArgument, case_idx, parameter_idx);
        }
      } else if (std::holds_alternative<Missing>(*effective) && !parameter.accepts_missing) {
        facts.short_circuits = true;
      }
    }
    facts.expects_missing = std::holds_alternative<Missing>(test_case.result);
    facts.expects_float = std::holds_alternative<double>(test_case.result);
    bool result_fits = false;
    // A short circuit takes precedence: the result must be missing even if the function declares
    // that it does not return missing. Otherwise a missing result needs may_return_missing, and a
    // present one must have the kind of the declared return column.
    if (facts.short_circuits) {
      result_fits = facts.expects_missing;
    } else if (facts.expects_missing) {
      result_fits = definition_.may_return_missing;
    } else {
      result_fits = value_kind_of(test_case.result) == column_value_kind(definition_.returns);
    }
    if (!result_fits) add(FunctionFileFaultKind::InvalidCaseResult, case_idx);
    return facts;
  }

  void check_case(std::uint64_t case_idx, std::set<std::string_view>& case_ids) {
    const FunctionTestCase& test_case = definition_.tests[case_idx];
    const std::size_t faults_at_start = faults_.size();
    if (!valid_case_id(test_case.id.text)) add(FunctionFileFaultKind::InvalidCaseId, case_idx);
    if (!case_ids.insert(test_case.id.text).second) {
      add(FunctionFileFaultKind::DuplicateCaseId, case_idx);
    }
    const CaseFacts facts = check_case_values(case_idx, test_case);
    // Must be taken after the id and value checks and before the claims are judged. A bad or
    // duplicate claim thus does not cancel the evidence of the case's other claims, while a faulty
    // argument or result cancels all of it.
    const bool sound = faults_.size() == faults_at_start;
    if (test_case.covers.empty()) {
      add(FunctionFileFaultKind::EmptyCoverage, case_idx);
      return;
    }
    std::set<std::string_view> claimed;
    for (std::uint64_t claim_idx = 0; claim_idx < test_case.covers.size(); ++claim_idx) {
      const std::string& claim = test_case.covers[claim_idx].tag;
      // A repeated claim is reported and still judged, so it can also raise an invalid or
      // unsupported fault.
      if (!claimed.insert(claim).second) {
        add(FunctionFileFaultKind::DuplicateCoverage, case_idx, claim_idx);
      }
      switch (judge_claim(definition_, facts, claim)) {
        case ClaimVerdict::Evidence:
          if (sound) evidence_.insert(claim);
          break;
        case ClaimVerdict::Invalid:
          add(FunctionFileFaultKind::InvalidCoverage, case_idx, claim_idx);
          break;
        case ClaimVerdict::Unsupported:
          add(FunctionFileFaultKind::UnsupportedCoverageEvidence, case_idx, claim_idx);
          break;
      }
    }
  }

  // Adds the obligations that belong to the function as a whole, then compares. The set is
  // ordered, so missing obligations are reported in text order, for example "boundary" before
  // "default:x", whatever the parameter order.
  void report_missing_obligations() {
    obligations_.insert("boundary");
    obligations_.insert("normal");
    if (definition_.may_return_missing) obligations_.insert("nullable-output");
    if (definition_.returns == ColumnType::Float) obligations_.insert("numeric-comparison");
    for (const std::string& obligation : obligations_) {
      if (!evidence_.contains(obligation)) {
        add(FunctionFileFaultKind::MissingCoverageObligation).obligation = obligation;
      }
    }
  }

  const FunctionDefinition& definition_;
  std::vector<FunctionFileFault> faults_;
  // Claim texts that the tests must demonstrate, spelled exactly as in a case's covers list,
  // because matching is by string equality.
  std::set<std::string, std::less<>> obligations_;
  // Claims demonstrated by at least one case that had no fault in its id, arguments or result.
  std::set<std::string, std::less<>> evidence_;
};

}  // namespace

std::string_view function_file_fault_reason(FunctionFileFaultKind kind) {
  switch (kind) {
    case FunctionFileFaultKind::InvalidFunctionName:
      return "invalid_function_name";
    case FunctionFileFaultKind::MissingImplementation:
      return "missing_implementation";
    case FunctionFileFaultKind::InvalidCallable:
      return "invalid_callable";
    case FunctionFileFaultKind::EmptyDescription:
      return "empty_description";
    case FunctionFileFaultKind::NegativeComparisonDecimals:
      return "negative_comparison_decimals";
    case FunctionFileFaultKind::InvalidParameterName:
      return "invalid_parameter_name";
    case FunctionFileFaultKind::DuplicateParameter:
      return "duplicate_parameter";
    case FunctionFileFaultKind::RequiredParameterDefault:
      return "required_parameter_default";
    case FunctionFileFaultKind::MissingParameterDefault:
      return "missing_parameter_default";
    case FunctionFileFaultKind::InvalidParameterDefault:
      return "invalid_parameter_default";
    case FunctionFileFaultKind::InvalidCaseId:
      return "invalid_case_id";
    case FunctionFileFaultKind::DuplicateCaseId:
      return "duplicate_case_id";
    case FunctionFileFaultKind::EmptyCoverage:
      return "empty_coverage";
    case FunctionFileFaultKind::DuplicateCoverage:
      return "duplicate_coverage";
    case FunctionFileFaultKind::InvalidCoverage:
      return "invalid_coverage";
    case FunctionFileFaultKind::UnsupportedCoverageEvidence:
      return "unsupported_coverage_evidence";
    case FunctionFileFaultKind::DuplicateCaseArgument:
      return "duplicate_case_argument";
    case FunctionFileFaultKind::UnknownCaseArgument:
      return "unknown_case_argument";
    case FunctionFileFaultKind::MissingRequiredCaseArgument:
      return "missing_required_case_argument";
    case FunctionFileFaultKind::InvalidCaseArgumentType:
      return "invalid_case_argument_type";
    case FunctionFileFaultKind::InvalidCaseResult:
      return "invalid_case_result";
    case FunctionFileFaultKind::MissingCoverageObligation:
      return "missing_coverage_obligation";
  }
  // Reached only if kind holds none of the listed values. The switch has no default, which lets
  // compilers warn when a new kind lacks its word.
  internal_error("a function file fault in range");
}

// An empty result means no rule was broken. Faults come in the order declaration, parameters,
// cases, missing obligations.
std::vector<FunctionFileFault> derive_coverage_obligations(const FunctionDefinition& definition) {
  return FunctionFileChecker(definition).run();
}

// The empty check comes first because front() and substr(1) need at least one byte.
bool is_identifier(std::string_view text) {
  if (text.empty() || !(ascii_letter(text.front()) || text.front() == '_')) return false;
  return std::ranges::all_of(text.substr(1), [](char byte) {
    return ascii_letter(byte) || ascii_digit(byte) || byte == '_';
  });
}

bool is_python_name(std::string_view text) {
  return is_identifier(text) && std::ranges::find(kPythonKeywords, text) == kPythonKeywords.end();
}

// Unlike is_identifier, this allows dots and refuses a leading underscore: ".x" and "a.b" pass,
// "_x" does not.
bool is_r_name(std::string_view text) {
  if (text.empty()) return false;
  const char first = text.front();
  if (first == '.') {
    // A dot followed by a digit would start a number, as in ".5", so such text is no name.
    if (text.size() > 1 && ascii_digit(text[1])) return false;
  } else if (!ascii_letter(first)) {
    return false;
  }
  const bool bytes_ok = std::ranges::all_of(text.substr(1), [](char byte) {
    return ascii_letter(byte) || ascii_digit(byte) || byte == '.' || byte == '_';
  });
  if (!bytes_ok) return false;
  if (std::ranges::find(kRReservedWords, text) != kRReservedWords.end()) return false;
  // "..", "..1", "..12" are reserved; "..a" is a name.
  if (text.starts_with("..") && std::ranges::all_of(text.substr(2), ascii_digit)) return false;
  return true;
}

// A Missing default depends on accepts_missing alone. Other values must have exactly the
// parameter's kind; nothing is converted here.
bool parameter_default_fits(const FunctionParameter& parameter, const OwnedCell& default_value) {
  if (std::holds_alternative<Missing>(default_value)) return parameter.accepts_missing;
  return value_kind_of(default_value) == parameter.type;
}

}  // namespace quelt
