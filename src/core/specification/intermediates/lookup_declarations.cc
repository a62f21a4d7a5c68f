/*
 * Checks the named intermediates of a specification as they are declared and turns broken rules
 * into Diagnostic values. The entry point walks the intermediates in order, renders a path for
 * each and passes it through the collision, reference and key checks, then through either the pair
 * check or the plain lookup check, depending on whether inner_join is set. The checks append to
 * one shared findings vector and do not stop one another, so a single intermediate can collect
 * several findings. The map of ids already claimed is the other state carried from one
 * intermediate to the next.
 */
#include "core/specification/intermediates/lookup_declarations.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>

#include "core/ast/ast_access.h"
#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/specification/lookup_diagnostic.h"

namespace quelt {
namespace {

// Reserved dataset name. A plain lookup may use it when the specification has rows; a pair
// relation passes the reference check with it but is then reported for it as a construct.
constexpr std::string_view kSelf = "SELF";

// Tells whether the key was written in the declaration, whatever its value. An empty order_by list
// that was written counts here, although order_by.empty() is also true, so the two tests are not
// interchangeable.
bool writes(const IntermediateDeclaration& intermediate, std::string_view key) {
  return std::find(intermediate.declared_keys.begin(), intermediate.declared_keys.end(), key) !=
         intermediate.declared_keys.end();
}

bool is_declared_input_name(const Specification& specification, std::string_view name) {
  return std::any_of(specification.inputs.begin(), specification.inputs.end(),
                     [&](const InputDeclaration& input) { return input.name.text == name; });
}

// Answers the first intermediate with this id, so with duplicate ids the later ones are not found
// through here. The pointer refers into the specification; null means no intermediate has the
// name.
const IntermediateDeclaration* intermediate_named(const Specification& specification,
                                                  std::string_view id) {
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    if (intermediate.id.text == id) return &intermediate;
  }
  return nullptr;
}

// A present inner_join is what makes an intermediate a pair relation. Code that dereferences
// inner_join relies on this test having passed.
bool is_pair(const IntermediateDeclaration& intermediate) {
  return intermediate.inner_join.has_value();
}

ContextReference intermediate_reference(const IntermediateDeclaration& intermediate) {
  return ContextReference{ContextReferenceKind::Intermediate, intermediate.id.text};
}

// Looks for an earlier owner of the id in a fixed order: a previous intermediate, a declared
// input, then the domain. The finding sits at this intermediate's id and carries the other owner
// as a second path, for example "input.orders" when the input orders already has the name.
void check_collision(const Specification& specification,
                     const IntermediateDeclaration& intermediate, const std::string& path,
                     std::map<std::string, std::string, std::less<>>& seen,
                     std::vector<Diagnostic>& findings) {
  const std::string& id = intermediate.id.text;
  std::string other;
  if (const auto earlier = seen.find(id); earlier != seen.end()) {
    other = earlier->second;
  } else if (is_declared_input_name(specification, id)) {
    other = "input." + id;
  } else if (id == specification.domain.text) {
    other = "domain";
  } else {
    // Only an id without a collision is recorded. With three intermediates named a, the second and
    // the third both point back to the first, and an id that repeats an input name is reported
    // against the input each time.
    seen.emplace(id, path + ".id");
    return;
  }
  Diagnostic diagnostic =
      new_diagnostic_at_path(DiagnosticKind::IntermediateIdentifierCollision, path + ".id");
  diagnostic.spec_paths.push_back(std::move(other));
  diagnostic.with("identifier", json_string_value(id));
  findings.push_back(std::move(diagnostic));
}

// Checks that the names an intermediate reads exist and are of a kind it may read. The accepted
// names differ between plain lookups and pair relations.
void check_references(const Specification& specification,
                      const IntermediateDeclaration& intermediate, const std::string& path,
                      std::vector<Diagnostic>& findings) {
  const std::string& id = intermediate.id.text;
  if (!is_pair(intermediate)) {
    const std::string& dataset = intermediate.dataset.text;
    const IntermediateDeclaration* read = intermediate_named(specification, dataset);
    // A plain lookup reads an input, a pair relation, or SELF if the specification has rows.
    // Naming another plain intermediate is refused even though that name exists.
    const bool accepted = is_declared_input_name(specification, dataset) ||
                          (read != nullptr && is_pair(*read)) ||
                          (dataset == kSelf && !specification.rows.empty());
    if (!accepted) findings.push_back(dataset_reference_diagnostic(path, "dataset", dataset, id));
    return;
  }
  // A side may name any intermediate here, even one unfit to be a side, and SELF passes too.
  // check_pair_relation reports those cases with a more precise finding, so refusing them here
  // would report them twice.
  const auto side_accepted = [&](std::string_view name) {
    return name == kSelf || is_declared_input_name(specification, name) ||
           intermediate_named(specification, name) != nullptr;
  };
  // Both sides are tested independently, so a pair with two unknown names gets two findings.
  if (!side_accepted(intermediate.dataset.text)) {
    findings.push_back(
        dataset_reference_diagnostic(path, "dataset", intermediate.dataset.text, id));
  }
  if (!side_accepted(intermediate.inner_join->text)) {
    findings.push_back(
        dataset_reference_diagnostic(path, "inner_join", intermediate.inner_join->text, id));
  }
}

// Reports at most one problem of presence or emptiness, or else one finding for each repeated
// column. A missing required key ends the check, since there is nothing further to inspect.
void check_key(const Specification& specification, const IntermediateDeclaration& intermediate,
               const std::string& path, std::vector<Diagnostic>& findings) {
  if (intermediate_key_required(specification, intermediate)) {
    findings.push_back(is_pair(intermediate)
                           ? lookup_pair_field_required_diagnostic(path + ".key", "key")
                           : intermediate_class_context(path + ".key"));
    return;
  }
  // An optional key that was left out is accepted. Without this return, its default value could be
  // taken for an empty key below.
  if (!writes(intermediate, "key")) return;
  const MatchKey& key = intermediate.key;
  // Emptiness is judged by the list that belongs to the selector: columns for Names, pairs for
  // Terms. A key with a different selector is not treated as empty.
  const bool empty = (key.selector == KeySelector::Names && key.columns.empty()) ||
                     (key.selector == KeySelector::Terms && key.pairs.empty());
  if (empty) {
    findings.push_back(match_pair_diagnostic(path + ".key", intermediate_reference(intermediate),
                                             intermediate.dataset.text));
    return;
  }
  if (key.selector != KeySelector::Names) return;
  // Compares each column with those before it, which is why the scan starts at 1. For the key [a,
  // b, a, a] it reports key[2] and key[3], and the first a is left alone.
  for (std::size_t entry_idx = 1; entry_idx < key.columns.size(); ++entry_idx) {
    const std::string& entry = key.columns[entry_idx].text;
    const auto earlier = key.columns.begin() + static_cast<std::ptrdiff_t>(entry_idx);
    if (std::none_of(key.columns.begin(), earlier,
                     [&](const LocatedText& other) { return other.text == entry; })) {
      continue;
    }
    Diagnostic diagnostic = new_diagnostic_at_path(
        DiagnosticKind::IntermediateRepeatedKey, path + ".key[" + std::to_string(entry_idx) + "]");
    diagnostic.with("intermediate", json_string_value(intermediate.id.text))
        .with("dataset", json_string_value(intermediate.dataset.text))
        .with("identifier", json_string_value(entry))
        .with("expected", json_string_value("each column once"));
    findings.push_back(std::move(diagnostic));
  }
}

// A lookup that matches its input on exactly the input's own key and
// declares nothing else only renames the input.
bool is_rename_only(const Specification& specification,
                    const IntermediateDeclaration& intermediate) {
  // The comparison at the end is between column names, so a key given in another form is not
  // considered a rename.
  if (intermediate.key.selector != KeySelector::Names) return false;
  static constexpr std::array<std::string_view, 8> kAdding = {
      "between", "filter",  "order_by",    "keep",
      "nearest", "columns", "derivations", "verifications"};
  if (std::any_of(kAdding.begin(), kAdding.end(),
                  [&](std::string_view key) { return writes(intermediate, key); })) {
    return false;
  }
  // The value of require_match counts here, not whether it was written: require_match set to false
  // adds nothing, and the lookup can still be a plain rename.
  if (intermediate.absent.present() || intermediate.require_match) return false;
  const InputDeclaration* input = nullptr;
  for (const InputDeclaration& candidate : specification.inputs) {
    if (candidate.name.text == intermediate.dataset.text) input = &candidate;
  }
  // SELF, a pair relation or an unknown name leaves input null. An input without a key gives
  // nothing to compare with, so neither case is a rename.
  if (input == nullptr || !input->key) return false;
  // Sets make the comparison ignore order and repeats: a lookup key [b, a] equals an input key [a,
  // b], while [a] does not. The views point into the specification, which outlives both sets.
  std::set<std::string_view> own;
  for (const LocatedText& column : intermediate.key.columns) own.insert(column.text);
  std::set<std::string_view> declared;
  for (const LocatedText& column : *input->key) declared.insert(column.text);
  return own == declared;
}

// Runs three independent rules for a lookup that is not a pair: it must do more than rename its
// input, it may not both handle absence and require a match, and its selection fields must fit
// together.
void check_plain_lookup(const Specification& specification,
                        const IntermediateDeclaration& intermediate, const std::string& path,
                        std::vector<Diagnostic>& findings) {
  const std::string& id = intermediate.id.text;
  if (is_rename_only(specification, intermediate)) {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::IntermediateRenameOnly, path);
    diagnostic.with("intermediate", json_string_value(id))
        .with("dataset", json_string_value(intermediate.dataset.text));
    findings.push_back(std::move(diagnostic));
  }
  if (writes(intermediate, "absent") && intermediate.require_match) {
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::LookupAbsenceConflict, path + ".require_match");
    diagnostic.with("dataset", json_string_value(intermediate.dataset.text))
        .with("intermediate", json_string_value(id));
    findings.push_back(std::move(diagnostic));
  }
  const bool order_by = writes(intermediate, "order_by");
  const bool keep = writes(intermediate, "keep");
  // Without nearest, order_by and keep need each other. The two tests below exclude one another
  // because they disagree on keep, so at most one finding results.
  if (!intermediate.nearest) {
    if (order_by && !keep) {
      const std::vector<std::string> declared{"order_by"};
      const std::vector<std::string> missing{"keep"};
      findings.push_back(declared_missing_diagnostic(path, intermediate_reference(intermediate),
                                                     declared, missing));
    }
    // Tests the list and not whether it was written, so keep beside an empty order_by is reported
    // as missing order_by.
    if (keep && intermediate.order_by.empty()) {
      const std::vector<std::string> declared{"keep"};
      const std::vector<std::string> missing{"order_by"};
      findings.push_back(declared_missing_diagnostic(path, intermediate_reference(intermediate),
                                                     declared, missing));
    }
    return;
  }
  // With nearest, the selection is already made by distance, so either of the other two fields
  // conflicts with it.
  if (!order_by && !keep) return;
  std::vector<std::string> paths;
  if (order_by) paths.push_back(path + ".order_by");
  if (keep) paths.push_back(path + ".keep");
  // The location of nearest goes last, after the fields that conflict with it. If both are
  // written, the paths are order_by, keep, nearest, and the finding names order_by.
  paths.push_back(render_location(specification, intermediate.nearest->location));
  findings.push_back(lookup_nearest_selection_diagnostic(
      paths, intermediate_reference(intermediate), order_by ? "order_by" : "keep"));
}

// The fields of a side intermediate that a pair relation's side may not
// declare, in a fixed order.
std::vector<std::string> side_fields(const Specification& specification,
                                     const IntermediateDeclaration& side) {
  std::vector<std::string> fields;
  for (const std::string_view key : {"key", "between", "order_by", "keep", "nearest"}) {
    if (writes(side, key)) fields.emplace_back(key);
  }
  // Absence is judged by present() and the next field by whether it was written, so a side that
  // spells out require_match as false is still reported.
  if (side.absent.present()) fields.emplace_back("absent");
  if (writes(side, "require_match")) fields.emplace_back("require_match");
  // A side is joined as the input it reads, whole: its own checks of those
  // records would never run.
  if (!side.verifications.empty()) fields.emplace_back("verifications");
  // Pairs do not nest: a side must itself read a declared input. A side that is a pair over
  // another intermediate yields both inner_join and dataset.
  if (is_pair(side)) fields.emplace_back("inner_join");
  if (!is_declared_input_name(specification, side.dataset.text)) fields.emplace_back("dataset");
  return fields;
}

// Makes up to three kinds of finding for a pair: the same side twice, constructs a pair may not
// declare, and sides that declare too much. It dereferences inner_join, so it must be called for
// pair relations only.
void check_pair_relation(const Specification& specification,
                         const IntermediateDeclaration& intermediate, const std::string& path,
                         std::vector<Diagnostic>& findings) {
  const std::string& id = intermediate.id.text;
  const std::string dataset_path = path + ".dataset";
  const std::string inner_join_path = path + ".inner_join";
  const std::string& dataset = intermediate.dataset.text;
  const std::string& inner_join = intermediate.inner_join->text;
  // SELF on both sides is left out here because each use of it is collected as a forbidden
  // construct below.
  if (inner_join == dataset && inner_join != kSelf) {
    findings.push_back(
        lookup_pair_side_repeated_diagnostic(inner_join_path, dataset_path, dataset));
  }

  // The two lists grow together, one path per construct. All constructs share a single finding
  // that names the first one and points at all the paths.
  std::vector<std::string> constructs;
  std::vector<std::string> paths;
  for (const std::string_view key : {"between", "order_by", "keep", "nearest"}) {
    if (!writes(intermediate, key)) continue;
    constructs.emplace_back(key);
    paths.push_back(path + "." + std::string(key));
  }
  if (intermediate.absent.present()) {
    constructs.emplace_back("absent");
    paths.push_back(path + ".absent");
  }
  if (writes(intermediate, "require_match")) {
    constructs.emplace_back("require_match");
    paths.push_back(path + ".require_match");
  }
  if (dataset == kSelf) {
    constructs.emplace_back(kSelf);
    paths.push_back(dataset_path);
  }
  if (inner_join == kSelf) {
    constructs.emplace_back(kSelf);
    paths.push_back(inner_join_path);
  }
  if (!constructs.empty()) {
    // The paths must end with inner_join, the field that makes this a pair, without listing it
    // twice. With between written and SELF as inner_join, the paths are already between,
    // inner_join and nothing is added; with between alone, inner_join is appended.
    if (paths.back() != inner_join_path) paths.push_back(inner_join_path);
    findings.push_back(lookup_pair_construct_diagnostic(paths, id, constructs.front()));
  }

  for (const auto& [name, side_path] : {std::pair{std::string_view(dataset), dataset_path},
                                        std::pair{std::string_view(inner_join), inner_join_path}}) {
    const IntermediateDeclaration* side = intermediate_named(specification, name);
    // A null side is an input, SELF or an unknown name. None of them has declarations to inspect,
    // and an unknown name was already reported by check_references.
    if (side == nullptr) continue;
    const std::vector<std::string> fields = side_fields(specification, *side);
    if (!fields.empty()) findings.push_back(lookup_pair_side_diagnostic(side_path, name, fields));
  }
}

}  // namespace

Diagnostic dataset_reference_diagnostic(std::string_view path, std::string_view field,
                                        std::string_view name, std::string_view intermediate) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::IntermediateDatasetReference,
                                                 std::string(path) + "." + std::string(field));
  diagnostic.with("identifier", json_string_value(name))
      .with("intermediate", json_string_value(intermediate));
  return diagnostic;
}

std::vector<Diagnostic> check_lookup_declarations(const Specification& specification) {
  std::vector<Diagnostic> findings;
  // Maps each claimed id to the path of its first declaration. It must live outside the loop, or
  // duplicates would go unnoticed.
  std::map<std::string, std::string, std::less<>> seen;
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    const std::string path = render_location(specification, intermediate.location);
    check_collision(specification, intermediate, path, seen, findings);
    check_references(specification, intermediate, path, findings);
    check_key(specification, intermediate, path, findings);
    if (is_pair(intermediate)) {
      check_pair_relation(specification, intermediate, path, findings);
    } else {
      check_plain_lookup(specification, intermediate, path, findings);
    }
  }
  return findings;
}

}  // namespace quelt
