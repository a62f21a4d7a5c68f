/*
 * Runs a fixed series of checks over a decoded specification and gathers a diagnostic for each
 * broken rule into one shared list. The declaration checks walk the columns, inputs and
 * intermediates; the last check walks the node list of the lowered tree and picks a rule by node
 * type. The specification is only read and the checks only append, so the order of calls decides
 * nothing but the order of the findings. Paths in the findings are rendered through the
 * specification's own path table.
 */
#include "core/front_end/checks/front_end_checks.h"

#include <string>
#include <type_traits>
#include <variant>

#include "core/ast/ast_access.h"
#include "core/ast/specification.h"
#include "core/calls/date_forms_diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/value/date_forms.h"

namespace quelt {

namespace {

std::string rendered_path(const Specification& specification, SpecPathId id) {
  return render_spec_path(specification.tree.paths, id);
}

// Looks among the declared keys rather than at the field's value, so a field that is declared but
// empty can be told from one that is not declared at all.
bool intermediate_declares(const IntermediateDeclaration& intermediate, std::string_view key) {
  for (const std::string_view declared : intermediate.declared_keys) {
    if (declared == key) return true;
  }
  return false;
}

bool input_declares(const InputDeclaration& input, std::string_view key) {
  for (const std::string_view declared : input.declared_keys) {
    if (declared == key) return true;
  }
  return false;
}

// The match is exact, case and spacing included, so "predecessor" does not count as exclusive.
bool exclusive_origin_type(std::string_view type) {
  return type == "Predecessor" || type == "Not Available";
}

void check_submission_model(const Specification& specification,
                            std::vector<Diagnostic>& findings) {
  if (specification.model != SubmissionModel::None) return;
  bool any_submission = specification.submission.has_value();
  for (const ColumnDeclaration& column : specification.columns) {
    any_submission = any_submission || column.submission.has_value();
  }
  // A missing model matters only once the specification itself or at least one column has a
  // submission part. However many columns have one, a single finding is added.
  if (!any_submission) return;
  findings.push_back(new_diagnostic_at_path(DiagnosticKind::SubmissionModelRequired, "model")
                         .with("field", json_string_value("model"))
                         .with("class", json_string_value("root_class")));
}

void check_origin_declarations_of_columns(const Specification& specification,
                                          std::vector<Diagnostic>& findings) {
  for (const ColumnDeclaration& column : specification.columns) {
    if (!column.submission) continue;
    check_origin_declarations(specification, column.submission->metadata.origins,
                              column.name.text, std::nullopt, findings);
    // Each entry's list is judged by itself. An entry's origin that repeats one of the column's
    // own origins is no conflict, because the two lists are never compared with each other.
    for (const ValueLevelEntry& entry : column.submission->value_level) {
      check_origin_declarations(specification, entry.metadata.origins, column.name.text,
                                entry.id.text, findings);
    }
  }
}

void check_byte_order_marks(const Specification& specification,
                            std::vector<Diagnostic>& findings) {
  for (const InputDeclaration& input : specification.inputs) {
    // The flag holds some value even when it was not declared, so the declared keys decide here:
    // an explicit false on a Parquet input is reported just like a true.
    if (!input_declares(input, "byte_order_mark")) continue;
    // An input of Unknown format passes along with CSV; only a format known to be another one is
    // reported.
    if (input.format == FileFormat::Csv || input.format == FileFormat::Unknown) continue;
    const std::string path = rendered_path(specification, input.location.path) +
                             ".byte_order_mark";
    findings.push_back(new_diagnostic_at_path(DiagnosticKind::CsvByteOrderMarkProfile, path)
                           .with("dataset", json_string_value(input.name.text))
                           .with("value", JsonValue::boolean(input.byte_order_mark)));
  }
}

void check_intermediates(const Specification& specification, std::vector<Diagnostic>& findings) {
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    // Declaring inner_join makes the intermediate a lookup pair. That selects the kind of the
    // missing-key finding and switches on the derivations rule below.
    const bool pair = intermediate_declares(intermediate, "inner_join");
    if (intermediate_key_required(specification, intermediate)) {
      findings.push_back(missing_field_finding(
          specification, intermediate, "key",
          pair ? DiagnosticKind::LookupPairKeyRequired : DiagnosticKind::IntermediateKeyRequired));
    }
    if (pair) {
      // Absent and empty derivations get different kinds at the same path. The else keeps an
      // undeclared list, which may be empty as well, from being reported twice.
      if (!intermediate_declares(intermediate, "derivations")) {
        findings.push_back(missing_field_finding(specification, intermediate, "derivations",
                                                 DiagnosticKind::LookupPairDerivationsRequired));
      } else if (intermediate.derivations.empty()) {
        const std::string path =
            rendered_path(specification, intermediate.location.path) + ".derivations";
        findings.push_back(
            new_diagnostic_at_path(DiagnosticKind::LookupPairDerivationsEmpty, path)
                .with("intermediate", json_string_value(intermediate.id.text))
                .with("expected", json_string_value("at least one derivation")));
      }
    }
    // Without a nearest selection, a record is singled out only by keep
    // together with an order; otherwise a warning-level uniqueness check
    // would let duplicate matches through.
    const bool selects_one = intermediate.nearest.has_value() ||
                             (intermediate.keep != KeepPolicy::None &&
                              !intermediate.order_by.empty());
    // This leaves the rest of the loop body, so a rule meant for every intermediate has to stand
    // above it.
    if (selects_one) continue;
    // With keep set but no order, a warning-level check is reported here; with both set, or with a
    // nearest selection, the same check passes. Each offending check gets its own finding at its
    // own path.
    for (const IntermediateUniqueCheck& check : intermediate.verifications) {
      if (check.severity != VerificationSeverity::Warning) continue;
      JsonArray permitted;
      permitted.push_back(json_string_value("error"));
      const std::string path = rendered_path(specification, check.location.path) + ".severity";
      findings.push_back(new_diagnostic_at_path(DiagnosticKind::IntermediateUniqueSeverity, path)
                             .with("intermediate", json_string_value(intermediate.id.text))
                             .with("value", json_string_value("warning"))
                             .with("permitted", JsonValue::array(std::move(permitted))));
    }
  }
}

// A term whose node yields no name becomes an empty string, and the finding then shows that empty
// name.
std::string term_variable(const AstTree& tree, const OrderTerm& term) {
  const std::optional<std::string_view> name = node_name_text(tree, term.node);
  return name ? std::string(*name) : std::string();
}

void check_baseline_window(const Specification& specification, const ast::RowFunctionNode& node,
                           std::vector<Diagnostic>& findings) {
  if (node.kind != RowFunctionKind::BaselineFlag) return;
  // Either list alone passes. Once both have terms the finding is certain, and the code below only
  // fills in its details from the first term of each list.
  if (node.tie_break.empty() || node.order_by.empty()) return;
  const AstTree& tree = specification.tree;
  const OrderTerm& first = node.tie_break.front();
  const std::string variable = term_variable(tree, first);
  const std::string date = term_variable(tree, node.order_by.front());
  const std::string direction = first.descending ? "desc" : "asc";
  // With an order on ADT and a tie-break on ADT descending, the value is "desc"; with a tie-break
  // on SEQ it is "SEQ".
  const std::string value = variable == date ? direction : variable;
  findings.push_back(new_diagnostic_at_path(DiagnosticKind::WindowBaselineOrder,
                                            rendered_path(specification, first.location.path))
                         .with("variable", json_string_value(variable))
                         .with("direction", json_string_value(direction))
                         .with("date", json_string_value(date))
                         .with("value", json_string_value(value)));
}

void check_call(const Specification& specification, const AstNode& node,
                const ast::CallNode& call, std::vector<Diagnostic>& findings) {
  if (call.operation == CallOperation::Impute) {
    // Only a month without a day is reported; a day without a month raises nothing here.
    if (call.options.month && call.options.day.form == ImputeDay::Form::Absent) {
      findings.push_back(
          new_diagnostic_at_path(DiagnosticKind::ImputeMonthWithoutDay,
                                 rendered_path(specification, node.place.path))
              .with("field", json_string_value("day")));
    }
  } else if (call.operation == CallOperation::DateText) {
    const std::string path = rendered_path(specification, node.place.path);
    // Each problem becomes a finding of its own, all of them at the path of the call node.
    for (const DateFormProblem& problem : check_date_form_components(call.options.forms)) {
      findings.push_back(date_forms_diagnostic(problem, path));
    }
  }
}

void check_function_arguments(const Specification& specification,
                              const ast::FunctionNode& function,
                              std::vector<Diagnostic>& findings) {
  for (const FunctionArgument& argument : function.arguments) {
    const AstFormKind kind = ast_node(specification.tree, argument.node).kind();
    // An argument must be a literal or a bare name. The loop goes on after a finding, so a
    // function with two computed arguments yields two findings.
    if (kind == AstFormKind::Literal || kind == AstFormKind::Name) continue;
    findings.push_back(new_diagnostic_at_path(DiagnosticKind::FunctionArgumentLeaf,
                                              rendered_path(specification,
                                                            argument.location.path))
                           .with("function", json_string_value(function.function))
                           .with("argument", json_string_value(argument.name))
                           .with("cause", json_string_value("expression")));
  }
}

void check_tree_nodes(const Specification& specification, std::vector<Diagnostic>& findings) {
  // Goes through the stored list instead of descending from a root, so nested nodes are met
  // without recursion and the findings follow storage order.
  for (const AstNode& node : specification.tree.nodes) {
    if (const auto* window = node.get_if<ast::RowFunctionNode>()) {
      check_baseline_window(specification, *window, findings);
    } else if (const auto* call = node.get_if<ast::CallNode>()) {
      check_call(specification, node, *call, findings);
    } else if (const auto* function = node.get_if<ast::FunctionNode>()) {
      check_function_arguments(specification, *function, findings);
    }
  }
}

}  // namespace

std::vector<Diagnostic> run_front_end_checks(const Specification& specification) {
  std::vector<Diagnostic> findings;
  check_submission_model(specification, findings);
  check_origin_declarations_of_columns(specification, findings);
  check_byte_order_marks(specification, findings);
  check_intermediates(specification, findings);
  check_tree_nodes(specification, findings);
  return findings;
}

void check_origin_declarations(const Specification& specification,
                               std::span<const OriginDeclaration> origins,
                               std::string_view column, std::optional<std::string_view> entry,
                               std::vector<Diagnostic>& findings) {
  // Starts at the second origin, since the first has nothing before it. Comparing only with
  // earlier origins reports a conflict on the later one: three identical origins give two
  // findings, for the second and the third.
  for (std::size_t index = 1; index < origins.size(); ++index) {
    const OriginDeclaration& origin = origins[index];
    std::string_view reason;
    for (std::size_t earlier = 0; earlier < index && reason.empty(); ++earlier) {
      const OriginDeclaration& other = origins[earlier];
      if (other.type.text != origin.type.text) continue;
      // Two absent sources count as equal, an absent and a present one do not. Comparing has_value
      // first also ensures that other.source is dereferenced only when it holds a value.
      const bool same_source = origin.source.has_value() == other.source.has_value() &&
                               (!origin.source || origin.source->text == other.source->text);
      if (same_source) reason = "same_type_and_source";
    }
    // Repetition takes precedence over exclusivity, so an origin gets at most one finding. A
    // second "Predecessor" with the same source is reported as "same_type_and_source", not as
    // "exclusive_type".
    if (reason.empty()) {
      bool exclusive = exclusive_origin_type(origin.type.text);
      // An exclusive type conflicts from either side. For the types "Collected", "Predecessor",
      // "Derived", the second is reported for its own type and the third for the one before it;
      // the first is never reported.
      for (std::size_t earlier = 0; earlier < index && !exclusive; ++earlier) {
        exclusive = exclusive_origin_type(origins[earlier].type.text);
      }
      if (exclusive) reason = "exclusive_type";
    }
    if (reason.empty()) continue;
    Diagnostic finding =
        new_diagnostic_at_path(DiagnosticKind::SubmissionConflictingOrigins,
                               rendered_path(specification, origin.location.path));
    finding.with("column", json_string_value(column));
    // The entry and the origin's source are added only when present, which is why the finding is
    // built in steps instead of one chain.
    if (entry) finding.with("entry", json_string_value(*entry));
    finding.with("origin_type", json_string_value(origin.type.text));
    if (origin.source) finding.with("origin_source", json_string_value(origin.source->text));
    finding.with("reason", json_string_value(reason));
    findings.push_back(std::move(finding));
  }
}

// The path is joined as text: an intermediate rendered as "p" and the field "key" give "p.key". No
// segment is added to the path table, so the specification can stay const.
Diagnostic missing_field_finding(const Specification& specification,
                                 const IntermediateDeclaration& intermediate,
                                 std::string_view field, DiagnosticKind kind) {
  std::string path = rendered_path(specification, intermediate.location.path);
  path += '.';
  path += field;
  return new_diagnostic_at_path(kind, path)
      .with("field", json_string_value(field))
      .with("class", json_string_value("intermediate_class"));
}

}  // namespace quelt
