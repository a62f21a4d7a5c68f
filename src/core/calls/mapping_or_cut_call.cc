/*
 * Turns a mapping or cut node of the tree into a resolved call, a failure or "not applicable". The
 * entry point reads the call site, decodes the `missing` option both operations share, and hands
 * both to the resolver of the operation. Each resolver checks its own options, lets a builder
 * assemble the call, and translates the builder's outcome into a CallResolution.
 */
#include "core/calls/mapping_or_cut_call.h"

#include "core/ast/ast_node.h"
#include "core/calls/call_site.h"
#include "core/result.h"

namespace quelt {

namespace {

// Entries are decoded in declaration order and the first literal that fails ends the check, so
// `unmapped` and the ambiguity test are reached only when every entry value has decoded.
CallResolution resolve_mapping(const AstTree& tree, const CallSite& site,
                               std::optional<OwnedCell> missing) {
  const CallOptions& options = site.call->options;
  std::vector<MappingCallEntry> entries;
  entries.reserve(options.entries.size());
  for (const MappingOptionEntry& entry : options.entries) {
    QUELT_ASSIGN_OR_RETURN_WITH(
        LiteralArgument value,
        literal_call_argument(entry.value, render_spec_path(tree.paths, entry.value.path)),
        CallFailure);
    entries.push_back(MappingCallEntry{entry.key, std::move(value.value)});
  }
  QUELT_ASSIGN_OR_RETURN_WITH(std::optional<OwnedCell> unmapped,
                              decode_optional_slot(tree, options.unmapped), CallFailure);

  MappingBuild built =
      build_mapping_call(site.source, site.path, std::move(entries), options.case_sensitive,
                         std::move(missing), std::move(unmapped));
  if (auto* diagnostic = std::get_if<Diagnostic>(&built)) {
    return CallFailure{std::vector<Diagnostic>{std::move(*diagnostic)}};
  }
  if (std::holds_alternative<std::monostate>(built)) return CallNotApplicable{};
  // Tested after the build, so an ambiguous inline dictionary or an empty source is answered
  // first, and the unsupported resource is reported only for a call that would otherwise resolve.
  if (options.dictionary_resource) {
    // Dictionaries kept in resources are not read by this check.
    return CallFailure{UnsupportedConstruct{
        "mapping_dictionary_resource", render_spec_path(tree.paths, *options.dictionary_resource)}};
  }
  return resolved_with_source_read(std::get<MappingCall>(std::move(built)), site);
}

CallResolution resolve_cut(const CallSite& site, std::optional<OwnedCell> missing) {
  const CallOptions& options = site.call->options;
  // All violated requirements are gathered into one failure, one diagnostic each, and the call is
  // built only when there are none.
  const std::vector<std::string_view> violated =
      cut_requirement_violations(options.breaks, options.labels.size());
  if (!violated.empty()) {
    std::vector<Diagnostic> diagnostics;
    for (std::string_view requirement : violated) {
      diagnostics.push_back(cut_declaration_diagnostic(site.path, requirement));
    }
    return CallFailure{std::move(diagnostics)};
  }
  auto built = build_cut_call(site.source, site.path, options.breaks, options.labels,
                              options.cut_closed_right, std::move(missing));
  if (auto* refusal = std::get_if<CutRefusal>(&built)) {
    // A refusal without a diagnostic has nothing to report, so it becomes "not applicable" and not
    // a failure with an empty list.
    if (!refusal->diagnostic) return CallNotApplicable{};
    return CallFailure{std::vector<Diagnostic>{*std::move(refusal->diagnostic)}};
  }
  return resolved_with_source_read(std::get<CutCall>(std::move(built)), site);
}

}  // namespace

CallResolution resolve_mapping_or_cut_call(const AstTree& tree, AstNodeId id) {
  std::optional<CallSite> site =
      read_call_site(tree, id, {CallOperation::Mapping, CallOperation::Cut}, true);
  if (!site) return CallNotApplicable{};
  // Decoded before the operation is chosen, so a bad `missing` literal takes precedence over any
  // fault in the dictionary, breaks or labels.
  QUELT_ASSIGN_OR_RETURN_WITH(std::optional<OwnedCell> missing,
                              decode_optional_slot(tree, site->call->options.missing), CallFailure);
  if (site->call->operation == CallOperation::Mapping) {
    return resolve_mapping(tree, *site, std::move(missing));
  }
  return resolve_cut(*site, std::move(missing));
}

}  // namespace quelt
