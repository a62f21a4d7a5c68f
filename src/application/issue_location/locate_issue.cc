// Walking a diagnostic's first spec path back to the raw YAML it concerns.
#include <algorithm>
#include <charconv>
#include <numeric>

#include "application/issue_location/issue_location_index.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/document.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// The outcome of one walk. `depth` counts the path segments matched, while `position` is that of
// the last matched node that has one, so it can lag behind `depth`. Without `has_position` the
// file and position mean nothing.
struct SourceMatch {
  bool has_position = false;
  std::uint32_t file = 0;
  LocationPosition position;
  std::uint64_t depth = 0;
};

// Null stands both for a missing key and for a value that is not a string. The pointer leads into
// the diagnostic and must not outlive it.
const std::string* context_text(const Diagnostic& diagnostic, std::string_view key) {
  const JsonValue* value = diagnostic.context.find(key);
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

// An unsigned decimal number: digits after at most one "+", no fraction or
// exponent, within 64 bits.
std::optional<std::uint64_t> context_unsigned(const Diagnostic& diagnostic, std::string_view key) {
  const JsonValue* value = diagnostic.context.find(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  std::string_view text = value->as_number().text();
  // std::from_chars takes no plus sign, so one is dropped first; "++5" then fails the digit test
  // below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // A number beyond 64 bits sets the error, and "1.5" or "1e3" stops before the end of the text;
  // neither gives a value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// A text that did not decode has no nodes to walk, so the failure is matched by its kind and its
// exact line and column instead of by a spec path.
std::optional<IssueLocation> locate_source_text_failure(const IssueLocationIndex& index,
                                                        const Diagnostic& diagnostic,
                                                        DecodeFailureKind kind) {
  const auto line = context_unsigned(diagnostic, "line");
  const auto column = context_unsigned(diagnostic, "column");
  if (!line || !column) return std::nullopt;
  std::vector<const LocationDecodeFailure*> candidates;
  for (const LocationDecodeFailure& failure : index.failures) {
    if (failure.kind == kind && failure.position.line == *line &&
        failure.position.column == *column) {
      candidates.push_back(&failure);
    }
  }
  const auto located = [&](const LocationDecodeFailure& failure) {
    return IssueLocation{index.names.at(failure.name), *line, *column};
  };
  // A single match needs no file name. When two files fail at the same place, say both at 3:1,
  // only a name in the context can tell them apart, and without one no location is given.
  if (candidates.size() == 1) return located(*candidates.front());
  // The file is named as a path, or as the layer ("source") of a chain.
  for (const std::string_view key : {"path", "source"}) {
    const std::string* path = context_text(diagnostic, key);
    if (path == nullptr) continue;
    for (const LocationDecodeFailure* failure : candidates) {
      if (index.names.at(failure->name) == *path) return located(*failure);
    }
  }
  return std::nullopt;
}

// Rows and intermediates are addressed by their place in the composed
// list; the layers name the same items by identity. Nothing when the path
// keeps its segments.
std::optional<std::vector<PathTextSegment>> segments_by_identity(
    const LocationSource& source, std::span<const PathTextSegment> segments) {
  // Only paths that begin with a position in one of these two lists are rewritten. If item 1 of
  // the composed `rows` has the id "b", `rows[1].label` becomes `rows['b'].label`, which finds the
  // item in a layer that lists it at another position.
  if (source.composed == nullptr || segments.size() < 2 || !segments[0].is_key ||
      segments[1].is_key || (segments[0].key != "intermediates" && segments[0].key != "rows")) {
    return std::nullopt;
  }
  const Document& composed = *source.composed;
  const auto list = step_path_segment(composed, composed.root(), segments[0]);
  if (!list) return std::nullopt;
  const auto item = step_path_segment(composed, list->second, segments[1]);
  if (!item) return std::nullopt;
  std::optional<std::string> identity = item_identity_text(composed, item->first);
  if (!identity) return std::nullopt;
  std::vector<PathTextSegment> replaced(segments.begin(), segments.end());
  // One segment replaces one segment, so depths measured on the rewritten path still compare with
  // the length of the original.
  replaced[1] = PathTextSegment::of_key(std::move(*identity));
  return replaced;
}

bool segments_begin_with(std::span<const PathTextSegment> path,
                         std::span<const PathTextSegment> prefix) {
  // The size test must come first: std::equal reads as many elements of `path` as `prefix` has.
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The files a diagnostic's context names, tried first among sources and,
// at equal depth, among the layers of one source: a failed `parent` or
// `include` is the declaring layer's own, not the same key of the entry.
struct NamedFiles {
  const std::string* declaring = nullptr;
  const std::string* source = nullptr;

  // Lower ranks are better, since false sorts before true. The declaring file decides first: a
  // name matching only `declaring` gives (false, true) and beats one matching only `source`,
  // (true, false). A name the context does not give matches nothing.
  std::pair<bool, bool> rank(std::string_view name) const {
    return {declaring == nullptr || *declaring != name, source == nullptr || *source != name};
  }
};

// Walks `path` through each eligible layer of one source and keeps the deepest match. It calls
// itself for the rest of the path when a node is anchored to another source, so the depth it
// returns counts from the start of the `path` it was given. `visited` is shared by the whole
// recursion.
SourceMatch locate_in_source(const IssueLocationIndex& index, std::size_t source_index,
                             std::span<const PathTextSegment> path, const NamedFiles& named,
                             std::vector<std::size_t>& visited) {
  QUELT_CHECK_LT(source_index, index.sources.size(), "a located source is indexed");
  const LocationSource& source = index.sources[source_index];
  // Whatever concerns a copied column was written by its copy entry: the
  // layers hold no text of the definition itself.
  if (path.size() >= 2 && path[0].is_key && path[0].key == "columns" && !path[1].is_key) {
    const auto copied = std::find_if(
        source.copied_columns.begin(), source.copied_columns.end(),
        [&](const CopiedColumnPlace& place) { return place.column == path[1].position; });
    if (copied != source.copied_columns.end()) {
      // The full path length is reported even for a path below the column: `columns[4].label`
      // gives depth 3, so no other match can be deeper.
      return SourceMatch{true, copied->file, copied->position, path.size()};
    }
  }
  const std::optional<std::vector<PathTextSegment>> by_identity =
      segments_by_identity(source, path);
  // The span may view the vector in `by_identity`, which therefore has to live until the walk and
  // its recursive calls are done.
  const std::span<const PathTextSegment> segments =
      by_identity ? std::span<const PathTextSegment>(*by_identity) : path;
  const std::uint64_t n = segments.size();

  // Layers before the one the composition took the path's element from
  // hold text it set aside.
  const PathLayerMark* mark = select_layer_mark(source.marks, segments);
  // With a mark at layer 1, ordinal 0 is skipped and ordinals 1 and up are walked. Without a mark
  // the floor is 0 and no layer is skipped.
  const std::uint64_t floor = mark != nullptr ? mark->layer : 0;

  std::optional<SourceMatch> best;
  std::pair<bool, bool> best_rank;
  for (const LocationLayer& layer : source.layers) {
    if (layer.ordinal < floor) continue;
    const Document& document = *layer.document;
    const auto position_of = [&](std::uint64_t node) -> std::optional<LocationPosition> {
      if (node < layer.positions.size()) return layer.positions[node];
      return std::nullopt;
    };
    SourceMatch match;
    std::uint64_t node = document.root();
    // The root's position at depth 0 is the fallback when not even the first segment matches;
    // locate_issue decides whether so weak a match may count.
    if (auto root = position_of(node)) match = {true, layer.declaring_name, *root, 0};
    for (std::size_t segment = 0; segment < segments.size(); ++segment) {
      const auto step = step_path_segment(document, node, segments[segment]);
      if (step) {
        // For a mapping entry `first` is the key node, so the issue points at the key, while the
        // walk goes on from the value in `second`. A node without a position keeps its ancestor's
        // place but still adds to the depth.
        if (auto at = position_of(step->first)) {
          match.has_position = true;
          match.file = layer.declaring_name;
          match.position = *at;
        }
        ++match.depth;
        node = step->second;
        continue;
      }
      // A text naming another file: the walk goes on there, once per file.
      const auto anchor = std::find_if(source.anchors.begin(), source.anchors.end(),
                                       [&](const LocationAnchor& a) { return a.node == node; });
      // Files that name each other would otherwise recurse without end. When the target was
      // already visited, the match stays at the node that names it.
      if (anchor != source.anchors.end() &&
          std::find(visited.begin(), visited.end(), anchor->target) == visited.end()) {
        visited.push_back(anchor->target);
        // The segment that could not be stepped is the first one tried in the target. For
        // `functions[0].name` the project file matches two segments and the function file is given
        // `name`, so the depths add up to 2 + 1 = 3. A path that ends at the anchored node itself
        // stays in the naming file.
        const SourceMatch inner = locate_in_source(
            index, anchor->target, segments.subspan(segment), named, visited);
        if (inner.has_position) {
          match.has_position = true;
          match.file = inner.file;
          match.position = inner.position;
        }
        match.depth += inner.depth;
      }
      break;
    }
    // A later layer that clears the path is where it was last written.
    const ClearedPath* cleared = nullptr;
    // The longest cleared path that is a prefix of the target wins, and among equally long ones
    // the last in the list.
    for (const ClearedPath& entry : layer.cleared) {
      if (!segments_begin_with(segments, entry.segments)) continue;
      if (cleared == nullptr || entry.segments.size() >= cleared->segments.size()) {
        cleared = &entry;
      }
    }
    if (cleared != nullptr) {
      // The clear entry gives the position only when the walk stopped short of the cleared
      // element. If the layer also writes that element anew, the walk got at least as deep and its
      // own position stays.
      if (cleared->segments.size() > match.depth) {
        match.has_position = true;
        match.file = layer.declaring_name;
        match.position = cleared->position;
      }
      // Counting the clear as a full match keeps the text of earlier layers from winning by depth;
      // at equal depth only a better rank can still replace it.
      match.depth = n;
    }
    const std::pair<bool, bool> rank = named.rank(index.names.at(layer.declaring_name));
    // Layers come last in the chain first and the comparisons are strict, so on equal depth and
    // rank the later layer's text is kept.
    if (!best || match.depth > best->depth || (match.depth == best->depth && rank < best_rank)) {
      best = match;
      best_rank = rank;
    }
  }
  return best.value_or(SourceMatch{});
}

}  // namespace

// Decode failures are answered from the recorded failures alone. Any other diagnostic has its path
// walked from every source, and the deepest qualifying match gives the location.
std::optional<IssueLocation> locate_issue(const IssueLocationIndex& index,
                                          const Diagnostic& diagnostic) {
  if (diagnostic.code == DiagnosticKind::SourceNonAscii ||
      diagnostic.code == DiagnosticKind::SourceInvalidYaml) {
    return locate_source_text_failure(index, diagnostic,
                                      diagnostic.code == DiagnosticKind::SourceNonAscii
                                          ? DecodeFailureKind::NonAscii
                                          : DecodeFailureKind::Syntax);
  }
  if (const std::string* resource = context_text(diagnostic, "resource");
      diagnostic.code == DiagnosticKind::ApplicationRejected && resource != nullptr &&
      *resource == "yaml_depth") {
    return locate_source_text_failure(index, diagnostic, DecodeFailureKind::Depth);
  }
  if (diagnostic.spec_paths.empty() || index.sources.empty()) return std::nullopt;
  const std::vector<PathTextSegment> segments = parse_spec_path_text(diagnostic.spec_paths[0]);
  const std::string* source_name = context_text(diagnostic, "source");
  const std::string* declaring_name = context_text(diagnostic, "declaring_source");
  const std::string* field = context_text(diagnostic, "field");

  // The sources the diagnostic names are tried first.
  std::vector<std::size_t> order(index.sources.size());
  std::iota(order.begin(), order.end(), 0);
  const NamedFiles named{declaring_name, source_name};
  // The sort is stable and only a greater depth replaces `best` below, so ties go to the better
  // ranked source, then to the one indexed first.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
    return named.rank(index.sources[left].name) < named.rank(index.sources[right].name);
  });

  std::optional<SourceMatch> best;
  std::vector<std::size_t> visited;
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    const std::size_t source = order[rank];
    // The list starts anew for each source and holds that source itself, so an anchor cannot lead
    // back into it.
    visited.assign(1, source);
    const SourceMatch match = locate_in_source(index, source, segments, named, visited);
    if (!match.has_position) continue;
    bool qualifies = match.depth > 0;
    if (segments.empty()) {
      // An empty path means the document as a whole, which every source with a root position would
      // match, so only the first in order may answer.
      qualifies = rank == 0;
    } else if (segments.size() == 1 && match.depth == 0 && segments[0].is_key) {
      // A missing field has no node of its own. If `name` is absent from a file whose root type
      // declares it, the issue is placed at the start of that file's root; a source that does not
      // declare the field is passed over.
      const std::vector<std::string>& declared = index.sources[source].declared_fields;
      qualifies = std::find(declared.begin(), declared.end(), segments[0].key) != declared.end() ||
                  (index.entry == source && field != nullptr && *field == segments[0].key);
    }
    if (!qualifies) continue;
    if (!best || match.depth > best->depth) best = match;
  }
  if (!best) return std::nullopt;
  IssueLocation located{index.names.at(best->file), best->position.line, best->position.column};
  // An expression's failure is placed where it lies in the expression's
  // text, which starts at the node the spec path reaches.
  const auto line = context_unsigned(diagnostic, "line");
  const auto column = context_unsigned(diagnostic, "column");
  // The diagnostic's own place is used only if the whole path was reached and the place does not
  // lie before the node. For a node at 12:5, 12:9 and 13:2 are taken, while 12:3 and 11:20 leave
  // the node's position.
  if (line && column && context_text(diagnostic, "expr") != nullptr &&
      best->depth == segments.size() &&
      (*line > located.line || (*line == located.line && *column >= located.column))) {
    located.line = *line;
    located.column = *column;
  }
  return located;
}

}  // namespace quelt
