/*
 * Turns the expression written for a lookup key into a KeyOperand, then resolves that operand
 * against a TypingScope into a KeyBinding. lower_key_operand picks the operand form from the
 * syntax node alone, and bind_intermediate_keys later dispatches on that form, so binding never
 * has to classify the node again. Problems in the specification are appended to the shared
 * findings vector and answered as Reported, while PlanError is kept for states that stop planning
 * altogether. In lenient mode an unknown name comes back as Unresolved and adds no lookup finding.
 */
#include "core/specification/intermediates/key_operand.h"

#include <algorithm>
#include <set>

#include "core/ast/ast_access.h"
#include "core/ast/literal_decoding.h"
#include "core/ast/subtree_check.h"
#include "core/calls/builtin_call_check.h"
#include "core/column_table/column_table_build.h"
#include "core/expression/typing_scope.h"
#include "core/specification/finding_cause.h"
#include "core/specification/lookup_reference_diagnostic.h"
#include "core/specification/value_kind_inference.h"

namespace quelt {

namespace {

// Drops repeats but keeps the order of first use, so {b, a, b} becomes {b, a}. The set takes its
// own copy on insert, which is why the string can be moved into the result straight afterwards.
std::vector<std::string> first_appearances(std::vector<std::string> names) {
  std::vector<std::string> kept;
  std::set<std::string, std::less<>> seen;
  for (std::string& name : names) {
    if (seen.insert(name).second) kept.push_back(std::move(name));
  }
  return kept;
}

// Expects a node already known to be a StrPad call. A failed call check is passed on as its own
// error, and any resolution other than a pad call is refused.
std::expected<KeyOperand, SpecError> lower_padded_operand(const AstTree& tree, AstNodeId node) {
  CallResolution resolution = check_builtin_call(tree, node);
  if (auto* failure = std::get_if<CallFailure>(&resolution)) {
    return std::unexpected(expression_error_to_spec_error(std::move(*failure)));
  }
  auto* resolved = std::get_if<ResolvedCall>(&resolution);
  const PadCall* pad = resolved != nullptr ? std::get_if<PadCall>(&resolved->form) : nullptr;
  if (pad == nullptr) return std::unexpected(spec_refusal());
  key_operand::PaddedColumn padded{pad->operation, pad->pending, std::nullopt};
  // The first name the call reads becomes the key's source column. With no reads the source stays
  // empty, and bind_key_name answers that with an internal error.
  if (!resolved->reads.empty()) padded.source = resolved->reads.front().name;
  return KeyOperand{node, std::move(padded)};
}

// Splits at the first dot only: "a.b.c" looks for qualifier "a" and column "b.c". A name without a
// dot is searched among the bare names alone. Nothing is reported here; callers decide what an
// empty answer means.
std::optional<KeyReference> resolve_key_reference(const TypingScope& scope,
                                                  std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    const auto found = scope.bare_names.find(name);
    if (found == scope.bare_names.end()) return std::nullopt;
    return KeyReference{std::string(name), false, std::nullopt, found->second.position};
  }
  const auto qualifier = scope.qualified_names.find(name.substr(0, dot));
  if (qualifier == scope.qualified_names.end()) return std::nullopt;
  const auto column = qualifier->second.columns.find(name.substr(dot + 1));
  if (column == qualifier->second.columns.end()) return std::nullopt;
  std::optional<std::uint64_t> source;
  // The scope numbers sources from one and the reference from zero, so link 3 is stored as 2. A
  // missing link or a link of 0 leaves the source empty, and key_entry_of then builds a Qualified
  // entry instead of a Named one.
  if (const auto link = qualifier->second.source_link; link && *link > 0) source = *link - 1;
  return KeyReference{std::string(name), true, source, column->second.position};
}

std::uint8_t key_name_type(const TypingScope& scope, std::string_view name) {
  const std::optional<ColumnType> type = lookup_identifier_type(scope, name);
  return type ? static_cast<std::uint8_t>(*type) : 0;
}

// Without an intermediate the owner stays a default ContextReference.
Diagnostic match_value_reference(std::string_view spec_path,
                                 std::optional<std::string_view> intermediate,
                                 std::string_view name) {
  ContextReference owner;
  if (intermediate) owner = ContextReference{ContextReferenceKind::Intermediate, *intermediate};
  return lookup_match_value_reference_diagnostic(spec_path, owner, name);
}

// The kinds of a key expression's names, as the scope declares them.
class KeyScopeKinds final : public KindResolver {
 public:
  // Holds the scope by reference, so the resolver must not outlive it; bind_key_expression uses it
  // only as a local.
  explicit KeyScopeKinds(const TypingScope& scope) : scope_(scope) {}
  ValueKinds reference_kinds(const KindReference& reference) override {
    const std::optional<ColumnType> type = lookup_identifier_type(scope_, reference.name);
    // An unknown type answers with all kinds, so it never narrows the inferred result.
    return type ? value_kinds_of(*type) : ValueKinds::all();
  }
  ValueKinds node_kinds(AstNodeId) override { return ValueKinds::all(); }

 private:
  const TypingScope& scope_;
};

// How the key check matches a bound read to this reference: a field of a
// numbered source by source and column, any other field by its column, a
// bare name by its column id.
KeyEntry key_entry_of(const KeyReference& reference) {
  if (!reference.field) return key_entry::Plain{reference.name, reference.word};
  if (reference.source) return key_entry::Named{reference.name, *reference.source, reference.word};
  return key_entry::Qualified{reference.name, reference.word};
}

// Handles the padded, same-name and plain name forms. Literals and expressions must be filtered
// out beforehand, as bind_intermediate_keys does, because the last branch uses std::get and would
// throw on them.
std::expected<KeyBinding, PlanError> bind_key_name(const KeyOperand& operand,
                                                   std::string_view spec_path,
                                                   std::optional<std::string_view> intermediate,
                                                   const TypingScope& scope,
                                                   std::vector<FindingCause>& findings,
                                                   bool lenient) {
  std::string_view name;
  UnresolvedKeyForm form = UnresolvedKeyForm::Name;
  const auto* padded = std::get_if<key_operand::PaddedColumn>(&operand.form);
  if (padded != nullptr) {
    // A finding carried over from lowering is appended before the name is resolved, so it is
    // reported in lenient mode too and whether or not the column exists.
    if (padded->finding) findings.push_back(finding_cause::Scalar{*padded->finding});
    if (!padded->source) return std::unexpected(PlanError(plan_error::Internal{}));
    name = *padded->source;
    form = padded->request ? UnresolvedKeyForm::Padded : UnresolvedKeyForm::PaddedWithFinding;
  } else if (const auto* same = std::get_if<key_operand::SameName>(&operand.form)) {
    name = same->text;
    form = UnresolvedKeyForm::SameName;
  } else {
    name = std::get<key_operand::Name>(operand.form).text;
  }
  if (std::optional<KeyReference> reference = resolve_key_reference(scope, name)) {
    if (padded != nullptr) {
      // A usable pad request wins. Without one, the key may only bind if a finding explains why;
      // having neither is an internal error.
      if (padded->request) return key_binding::PaddedKey{*padded->request, *std::move(reference)};
      if (!padded->finding) return std::unexpected(PlanError(plan_error::Internal{}));
      return key_binding::PaddedKeyWithFinding{*std::move(reference)};
    }
    if (form == UnresolvedKeyForm::SameName) {
      return key_binding::SameNameColumn{*std::move(reference)};
    }
    return key_binding::NameColumn{*std::move(reference)};
  }
  // Must come before the diagnostic is built, since a lenient caller gets the name back in place
  // of a finding.
  if (lenient) return key_binding::Unresolved{form, std::string(name)};
  Diagnostic diagnostic = match_value_reference(spec_path, intermediate, name);
  constexpr std::string_view kSelfPrefix = "SELF.";
  if (name.starts_with(kSelfPrefix)) {
    const std::string_view rest = name.substr(kSelfPrefix.size());
    // For "SELF.city" the suggestion is "city" when the scope has that bare name. "SELF.a.b" gets
    // none, because the remainder still holds a dot.
    if (rest.find('.') == std::string_view::npos && scope.bare_names.contains(rest)) {
      diagnostic.with("suggestion", JsonValue::string(std::string(rest)));
    }
  }
  findings.push_back(finding_cause::Lookup{LookupFinding{std::move(diagnostic)}});
  return key_binding::Reported{};
}

// Works in stages: resolve the names, bind the derivation, infer its value kinds, then check it as
// a key. Each stage relies on the earlier ones having succeeded.
std::expected<KeyBinding, PlanError> bind_key_expression(
    const KeyOperand& operand, std::string_view spec_path,
    std::optional<std::string_view> intermediate, const TypingScope& scope,
    std::vector<FindingCause>& findings, bool lenient, const KeyBindingContext& context) {
  const auto& names = std::get<key_operand::Expression>(operand.form).names;
  // Looks for unknown names before anything is appended, so the Unresolved answer leaves the
  // findings as they were. Past this point a lenient binding goes on like a strict one.
  if (lenient) {
    for (const std::string& name : names) {
      if (!resolve_key_reference(scope, name)) {
        return key_binding::Unresolved{UnresolvedKeyForm::Expression, name};
      }
    }
  }
  // Remembers how many findings existed on entry, since the vector is shared with other entries.
  // Later comparisons with this mark tell whether this key added one.
  const std::size_t mark = findings.size();
  auto bound = std::make_shared<BoundKeyExpression>();
  for (const std::string& name : names) {
    std::optional<KeyReference> reference = resolve_key_reference(scope, name);
    if (!reference) {
      findings.push_back(finding_cause::Lookup{
          LookupFinding{match_value_reference(spec_path, intermediate, name)}});
      // Carries on after an unknown name so that one run reports all of them, not just the first.
      continue;
    }
    const bool known = std::ranges::any_of(
        bound->references, [&](const KeyReference& kept) { return kept.name == reference->name; });
    if (known) continue;
    // Names and references are pushed together and stay parallel: index i in both describes the
    // same column.
    bound->names.push_back(KeyName{name, key_name_type(scope, name)});
    bound->references.push_back(*std::move(reference));
  }
  // Stops before the derivation is bound if a name was unknown, so the binder only sees
  // expressions whose names all resolved.
  if (findings.size() != mark) return key_binding::Reported{};

  std::expected<std::optional<binder::BoundDerivation>, PlanError> derivation =
      context.binder.bind_derivation(operand.node, spec_path, scope, findings);
  if (!derivation) return std::unexpected(std::move(derivation.error()));
  if (!*derivation) {
    // A reported derivation explains itself by a finding; one that does not
    // would fail the key silently.
    if (findings.size() == mark) return std::unexpected(PlanError(plan_error::Internal{}));
    return key_binding::Reported{};
  }

  std::vector<std::string_view> key_name_texts;
  for (const KeyName& name : bound->names) key_name_texts.push_back(name.name);
  // The loop above already skips repeated names, so a hit here means that invariant was broken and
  // is treated as internal.
  if (check_unique_names(key_name_texts)) return std::unexpected(PlanError(plan_error::Internal{}));
  KeyScopeKinds scope_kinds(scope);
  const ValueKinds kinds = infer_expression_kinds(context.tree, operand.node, ScopeResolution{},
                                                  scope_kinds, context.operations);
  // Both lists follow the order of bound->references. That order has to hold, because the keyed
  // derivation addresses its reads by reference position.
  std::vector<KeyEntry> keys;
  std::vector<std::string> key_names;
  for (const KeyReference& reference : bound->references) {
    keys.push_back(key_entry_of(reference));
    key_names.push_back(reference.name);
  }
  std::expected<KeyedDerivation, KeyDerivationRefusal> keyed =
      check_key_derivation(**std::move(derivation), std::move(keys), std::move(key_names), kinds);
  if (!keyed) {
    // The refusal is converted by number, so the values of KeyDerivationRefusal must stay in step
    // with those of PlanInvalidity.
    return std::unexpected(
        PlanError(plan_error::InvalidPlan{static_cast<PlanInvalidity>(keyed.error())}));
  }
  bound->keyed = *std::move(keyed);
  return key_binding::Expression{std::move(bound)};
}

}  // namespace

std::string_view key_operand_form_name(const KeyOperand& operand) {
  // Indexed by the variant's alternative number, so the texts must keep the order in which the
  // operand forms are declared; adding or moving a form means changing this table as well.
  static constexpr std::string_view kNames[] = {"SameName", "Name", "Literal", "PaddedColumn",
                                                "Expression"};
  return kNames[operand.form.index()];
}

// Tests node types from specific to general. entry_path is the path of the key entry itself and
// serves only to tell the two name forms apart.
std::expected<KeyOperand, SpecError> lower_key_operand(const AstTree& tree, SpecPathId entry_path,
                                                       AstNodeId node, bool include_function) {
  const AstNode& found = ast_node(tree, node);
  if (const auto* literal = found.get_if<ast::LiteralNode>()) {
    std::optional<OwnedCell> value = decode_literal_value(literal->literal);
    if (!value) {
      return std::unexpected(
          literal_required_error(literal->literal, render_node_spec_path(tree, node)));
    }
    return KeyOperand{node, key_operand::Literal{std::move(value)}};
  }
  if (const auto* name = found.get_if<ast::NameNode>()) {
    // A name sitting at the entry's own path is both donor column and value, as in a plain list
    // entry. A name at another path is only the value for a separately given column.
    if (found.place.path == entry_path) return KeyOperand{node, key_operand::SameName{name->text}};
    return KeyOperand{node, key_operand::Name{name->text}};
  }
  if (const auto* source = found.get_if<ast::SourceNode>()) {
    const std::optional<std::string_view> text = node_name_text(tree, source->value);
    if (!text) return std::unexpected(spec_refusal());
    return KeyOperand{node, key_operand::Name{std::string(*text)}};
  }
  const auto* call = found.get_if<ast::CallNode>();
  // Has to precede the general call branch below, which would otherwise take pad calls as ordinary
  // expressions.
  if (call != nullptr && call->operation == CallOperation::StrPad) {
    return lower_padded_operand(tree, node);
  }
  if (call != nullptr || found.get_if<ast::ExpressionNode>() != nullptr) {
    std::expected<std::vector<std::string>, SpecError> names =
        collect_expression_references(tree, node, true, true, include_function);
    if (!names) return std::unexpected(std::move(names.error()));
    // Repeated reads are collapsed here, so an expression using the same column twice carries its
    // name once.
    return KeyOperand{node, key_operand::Expression{first_appearances(*std::move(names))}};
  }
  // Any other node becomes a literal without a value, so it is not an error at this stage.
  return KeyOperand{node, key_operand::Literal{}};
}

// The views point into the operand, which must outlive the result. A literal yields an empty list,
// as does a padded column without a source.
std::vector<std::string_view> key_operand_names(const KeyOperand& operand) {
  std::vector<std::string_view> names;
  if (const auto* expression = std::get_if<key_operand::Expression>(&operand.form)) {
    for (const std::string& name : expression->names) names.push_back(name);
  } else if (const auto* same = std::get_if<key_operand::SameName>(&operand.form)) {
    names.push_back(same->text);
  } else if (const auto* name = std::get_if<key_operand::Name>(&operand.form)) {
    names.push_back(name->text);
  } else if (const auto* padded = std::get_if<key_operand::PaddedColumn>(&operand.form)) {
    if (padded->source) names.push_back(*padded->source);
  }
  return names;
}

std::expected<KeyBinding, PlanError> bind_intermediate_keys(
    const KeyOperand& operand, std::string_view spec_path,
    std::optional<std::string_view> intermediate, const TypingScope& scope,
    std::vector<FindingCause>& findings, bool lenient, const KeyBindingContext& context) {
  // A literal depends on no column, so it binds without consulting the scope and cannot add
  // findings.
  if (const auto* literal = std::get_if<key_operand::Literal>(&operand.form)) {
    return key_binding::Literal{literal->value};
  }
  if (std::holds_alternative<key_operand::Expression>(operand.form)) {
    return bind_key_expression(operand, spec_path, intermediate, scope, findings, lenient, context);
  }
  return bind_key_name(operand, spec_path, intermediate, scope, findings, lenient);
}

}  // namespace quelt
