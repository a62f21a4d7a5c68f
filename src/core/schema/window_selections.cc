/*
 * Replaces window selections written by name with copies of the windows declared under the root's
 * "windows" key. The section is validated first, then a schema walk records which text nodes
 * select which declared window, and finally the tree is rebuilt with those nodes swapped and
 * admitted as a new document. The walk only collects node ids and the rebuild only reads them, so
 * the source document stays unchanged throughout. In the final pass an unknown name is a finding
 * and the "windows" entry is dropped; in an earlier pass the name stays as text and the section is
 * kept.
 */
#include "core/schema/window_selections.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/scalar_literal_text.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/schema/schema_validator.h"
#include "core/schema/schema_walk.h"
#include "core/schema/type_expression.h"
#include "core/schema/validation.h"

namespace quelt {
namespace {

using WindowWalk = std::expected<void, WindowInliningFailure>;

std::unexpected<WindowInliningFailure> window_shape_failure() {
  return std::unexpected(WindowInliningFailure{CompositionError{CompositionShapeFailure{}}});
}

std::unexpected<WindowInliningFailure> window_depth_failure() {
  return std::unexpected(WindowInliningFailure{CompositionError{CompositionDepthLimit{}}});
}

std::unexpected<WindowInliningFailure> window_check_failure(const ValidationFailure& failure) {
  return std::unexpected(WindowInliningFailure{CompositionError{failure}});
}

// Where an unknown window is reported: the derivation as the user wrote
// it, without the `value` key normalisation put under it.
std::string unknown_window_path(std::string path) {
  // For example "columns.a.derivation.value.window" becomes "columns.a.derivation.window". The
  // search resumes one character after the last match because the dot that ends one replacement
  // can begin the next match, as with nested derivations.
  constexpr std::string_view kInner = ".derivation.value.";
  constexpr std::string_view kTail = ".derivation.value";
  for (std::size_t at = path.find(kInner); at != std::string::npos;
       at = path.find(kInner, at + 1)) {
    path.replace(at, kInner.size(), ".derivation.");
  }
  // A path that ends at the `value` key has no dot after it, so the loop misses it:
  // "columns.a.derivation.value" is cut to "columns.a.derivation" here.
  if (path.size() >= kTail.size() &&
      path.compare(path.size() - kTail.size(), kTail.size(), kTail) == 0) {
    path.resize(path.size() - std::string_view(".value").size());
  }
  return path;
}

// Only a stop for the Check reason carries a failure of its own, which is passed on below the
// switch; the other two map to fixed errors.
WindowInliningFailure window_walk_failure(const SchemaWalkStop& stop) {
  switch (stop.reason) {
    case SchemaWalkStop::Reason::DepthLimit:
      return WindowInliningFailure{CompositionError{CompositionDepthLimit{}}};
    case SchemaWalkStop::Reason::Shape:
      return WindowInliningFailure{CompositionError{CompositionShapeFailure{}}};
    case SchemaWalkStop::Reason::Check:
      break;
  }
  return WindowInliningFailure{CompositionError{stop.check}};
}

// Finds the window selections written by name: each declared window is
// noted for substitution; an unknown one is a finding in the final pass.
class WindowSelectionVisitor final : public SchemaWalkVisitor {
 public:
  WindowSelectionVisitor(const Document& document, std::optional<std::uint64_t> windows,
                         bool final_pass)
      : document_(document), windows_(windows), final_pass_(final_pass) {}

  // Claims a selection only when it is text, that is, a name. A window written out in place
  // returns false and is left out of the replacements.
  bool take_named_node(std::string_view name, std::uint64_t node,
                       const std::string& path) override {
    if (name != "window_selection" || document_.node(node).kind() != DocumentNodeKind::Text) {
      return false;
    }
    record_selection(node, path);
    return true;
  }

  // This and take_references move the results out, so each is called once, after the walk has
  // finished.
  std::vector<ValidationFinding> take_findings() { return std::move(findings_); }
  std::vector<WindowReference> take_references() { return std::move(references_); }
  const std::map<std::uint64_t, std::uint64_t>& replacements() const { return replacements_; }

 private:
  // A name counts as declared only if the section exists, is a mapping and has that key; every
  // other case falls through to the unknown-window handling.
  void record_selection(std::uint64_t node, const std::string& path) {
    const std::string_view name = document_.node(node).text_value();
    if (windows_) {
      const DocumentNode& declared = document_.node(*windows_);
      if (declared.kind() == DocumentNodeKind::Mapping) {
        if (const auto window = find_text_key(document_, declared, name)) {
          // The map goes from the selecting node to the declared window's value node. If a node
          // were met twice, emplace would keep the first entry, while the references would gain a
          // second one.
          replacements_.emplace(node, *window);
          references_.push_back(WindowReference{path, std::string(name)});
          return;
        }
      }
    }
    // Before the final pass an unknown name is no fault: nothing is recorded, so the rebuild
    // copies it as plain text.
    if (!final_pass_) return;
    findings_.push_back(new_finding(unknown_window_path(path), DiagnosticKind::SchemaUnknownWindow,
                                    {{"window", FindingText{std::string(name)}}}));
  }

  const Document& document_;
  // The value node of the "windows" entry, empty when the document has none.
  const std::optional<std::uint64_t> windows_;
  const bool final_pass_;
  std::map<std::uint64_t, std::uint64_t> replacements_;
  std::vector<WindowReference> references_;
  std::vector<ValidationFinding> findings_;
};

// Copies a tree into a fresh node list with new ids, keeping for each new node the id it came
// from. It holds references to the document and the replacement map, so both must outlive it.
class WindowRebuilder {
 public:
  WindowRebuilder(const Document& document, const std::map<std::uint64_t, std::uint64_t>& windows,
                  std::optional<std::uint64_t> dropped_key)
      : document_(document), windows_(windows), dropped_key_(dropped_key) {}

  // Returns the new id of the copied node. Depth starts at 0 for the root and grows by one for
  // each item, key or value, including those inside a substituted window.
  std::expected<std::uint64_t, WindowInliningFailure> rebuild_with_windows(std::uint64_t node,
                                                                           bool substitute,
                                                                           std::uint32_t depth) {
    if (depth > kCompositionDepthLimit) return window_depth_failure();
    std::uint64_t source = node;
    bool replaced = false;
    if (substitute) {
      if (const auto found = windows_.find(node); found != windows_.end()) {
        source = found->second;
        replaced = true;
      }
    }
    // Substitution is switched off below a replaced node, so a window is copied exactly as
    // declared. A window that names another window, or itself, therefore cannot lead to endless
    // expansion.
    const bool inner = substitute && !replaced;
    const DocumentNode& original = document_.node(source);
    DocumentNode copy = original;
    if (original.kind() == DocumentNodeKind::Sequence) {
      std::vector<std::uint64_t> items;
      items.reserve(original.items().size());
      for (const std::uint64_t item : original.items()) {
        QUELT_ASSIGN_OR_RETURN(const std::uint64_t rebuilt,
                               rebuild_with_windows(item, inner, depth + 1));
        items.push_back(rebuilt);
      }
      copy = DocumentNode::sequence(std::move(items));
    } else if (original.kind() == DocumentNodeKind::Mapping) {
      std::vector<MappingEntry> entries;
      entries.reserve(original.entries().size());
      const bool at_root = depth == 0;
      for (const MappingEntry& entry : original.entries()) {
        // Compares node ids, not key text, and only at the root, so a nested key that is also
        // spelled "windows" survives.
        if (at_root && dropped_key_ == entry.key) continue;
        // Keys are copied with substitution off, so a key is never replaced by a window.
        QUELT_ASSIGN_OR_RETURN(const std::uint64_t key,
                               rebuild_with_windows(entry.key, false, depth + 1));
        QUELT_ASSIGN_OR_RETURN(const std::uint64_t value,
                               rebuild_with_windows(entry.value, inner, depth + 1));
        entries.push_back(MappingEntry{key, value});
      }
      copy = DocumentNode::mapping(std::move(entries));
    }
    // A node is appended after its children, so children have lower ids than their parent and the
    // root comes last. A root mapping with one scalar entry gives key 0, value 1, root 2.
    nodes_.push_back(std::move(copy));
    // For a substituted node this is the id of the selecting text, not of the window, so the
    // origin points to where the window was used. Nodes beneath it keep the ids they have in the
    // declaration.
    origins_.push_back(node);
    return nodes_.size() - 1;
  }

  std::vector<DocumentNode> take_nodes() { return std::move(nodes_); }
  std::vector<std::uint64_t> take_origins() { return std::move(origins_); }

 private:
  const Document& document_;
  const std::map<std::uint64_t, std::uint64_t>& windows_;
  const std::optional<std::uint64_t> dropped_key_;
  std::vector<DocumentNode> nodes_;
  std::vector<std::uint64_t> origins_;
};

}  // namespace

std::string join_window_path(std::string_view path, std::string_view key) {
  return join_schema_path(path, key);
}

// The steps depend on their order: the section must pass validation before names are resolved
// against it, and the walk must finish before the rebuild reads its replacements. The first step
// that fails ends the call with its error.
std::expected<InlinedWindows, WindowInliningFailure> inline_window_selections(
    const SchemaBundle& bundle, const Document& document, bool final_pass) {
  const DocumentNode& root = document.root_node();
  if (root.kind() != DocumentNodeKind::Mapping) return window_shape_failure();
  const SchemaClass& root_class = bundle_root_class(bundle);
  const MappingEntry* windows = find_text_entry(document, root, "windows");
  if (windows != nullptr) {
    const auto field =
        std::ranges::find(root_class.fields, std::string_view("windows"), &ClassField::key);
    // A "windows" key in the document needs a field of the same key in the root class, since that
    // field's definition is what the section is validated against.
    if (field == root_class.fields.end()) return window_shape_failure();
    auto findings = validate_definition_node(bundle, document, field->definition, windows->value,
                                             "windows", false, std::nullopt);
    if (!findings) return window_check_failure(findings.error());
    // A composed specification is normalised, so its windows stand in their
    // long forms: those are no fault of the section.
    std::erase_if(*findings, [](const ValidationFinding& finding) {
      return finding.kind == DiagnosticKind::SchemaRedundantLongForm;
    });
    if (!findings->empty()) {
      return std::unexpected(WindowInliningFailure{WindowFindings{std::move(*findings)}});
    }
  }
  std::optional<std::uint64_t> declared;
  if (windows != nullptr) declared = windows->value;
  WindowSelectionVisitor walker(document, declared, final_pass);
  SchemaWalkOptions options;
  options.depth_limit = kCompositionDepthLimit;
  const auto walked =
      walk_schema_class(bundle, document, root_class.fields, document.root(), options, walker);
  if (!walked) return std::unexpected(window_walk_failure(walked.error()));
  std::vector<ValidationFinding> findings = walker.take_findings();
  // Unknown windows are gathered over the whole walk and returned together, so one run reports
  // each of them.
  if (!findings.empty()) {
    return std::unexpected(WindowInliningFailure{WindowFindings{std::move(findings)}});
  }
  std::optional<std::uint64_t> dropped;
  // The section can go only in the final pass; an earlier pass keeps it so that names can still be
  // resolved later.
  if (final_pass && windows != nullptr) dropped = windows->key;
  WindowRebuilder rebuilder(document, walker.replacements(), dropped);
  QUELT_ASSIGN_OR_RETURN(const std::uint64_t rebuilt_root,
                         rebuilder.rebuild_with_windows(document.root(), true, 0));
  auto admitted = admit_document(rebuilder.take_nodes(), rebuilt_root);
  if (!admitted) {
    return std::unexpected(WindowInliningFailure{CompositionError{admitted.error()}});
  }
  // The origins are in the order in which the nodes were handed to admission, one for each node.
  return InlinedWindows{std::move(*admitted), rebuilder.take_origins(), walker.take_references()};
}

}  // namespace quelt
