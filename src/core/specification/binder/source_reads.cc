/*
 * Renders a bound read as one line of text and builds the path diagnostics of the source binders.
 * The rendering picks a form by the read's variant, shares one helper for the filter and selection
 * parts, and calls itself for the read inside an AnsweredRead.
 */
#include "core/specification/binder/source_reads.h"

#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt::binder {
namespace {

// Each part brings its own leading comma, so the result can follow other text directly and is
// empty when neither part exists. A filter reading `d.a` at position 2 with keep last on column 0
// descending gives `, filter [d.a=2], keep last [0 desc]`.
std::string optional_parts_text(const std::optional<BoundFilter>& filter,
                                const std::optional<Selection>& selection) {
  std::string text;
  if (filter) {
    text += ", filter [";
    for (std::size_t read_idx = 0; read_idx < filter->reads.size(); ++read_idx) {
      if (read_idx > 0) text += " ";
      text += filter->reads[read_idx].reference + "=" +
              std::to_string(filter->reads[read_idx].position);
    }
    text += "]";
  }
  if (selection) {
    text += ", keep ";
    // Any policy other than Last prints as first. The placement of nulls is not printed, so
    // selections that differ just in that share the same text.
    text += selection->keep == KeepPolicy::Last ? "last" : "first";
    text += " [";
    for (std::size_t term_idx = 0; term_idx < selection->terms.size(); ++term_idx) {
      if (term_idx > 0) text += " ";
      text += std::to_string(selection->terms[term_idx].position);
      if (selection->terms[term_idx].descending) text += " desc";
    }
    text += "]";
  }
  return text;
}

}  // namespace

std::string source_read_text(const SourceRead& read) {
  // One overload per alternative of `form`: a new kind of read does not compile under `std::visit`
  // until it is given a text here.
  struct Visitor {
    std::string operator()(const source_read::ScopeName& name) const {
      return "ScopeName(" + std::to_string(name.value) + ")";
    }
    std::string operator()(const source_read::SourceColumn& column) const {
      return "SourceColumn(" + std::to_string(column.source) + ", " +
             std::to_string(column.column) + ")";
    }
    std::string operator()(const source_read::DatasetColumn& column) const {
      return "DatasetColumn(" + std::to_string(column.value) + ")";
    }
    std::string operator()(const source_read::DatasetRead& dataset) const {
      return "DatasetRead(" + dataset.variable + ", " + std::to_string(dataset.value) +
             optional_parts_text(dataset.filter, dataset.selection) + ")";
    }
    std::string operator()(const source_read::JoinedRead& joined) const {
      std::string text = "JoinedRead(input " + std::to_string(joined.input) + ", column " +
                         std::to_string(joined.column) + ", keys [";
      // Each pair prints the input's column, then the row's field: `0=4` matches input column 0
      // with row field 4.
      for (std::size_t key_idx = 0; key_idx < joined.keys.size(); ++key_idx) {
        if (key_idx > 0) text += " ";
        text += std::to_string(joined.keys[key_idx].input_column) + "=" +
                std::to_string(joined.keys[key_idx].row_field);
      }
      text += "]";
      // A range shows as a bare word without its bounds, and the answer's `absent` and path are
      // left out, so equal texts do not prove equal reads.
      if (joined.range) text += ", range";
      text += optional_parts_text(joined.filter, joined.selection);
      if (joined.answer.require_match) text += ", require_match";
      return text + ")";
    }
    std::string operator()(const source_read::AnsweredRead& answered) const {
      // The recursion below dereferences `inner`, so a null one must be stopped here. Around
      // ScopeName(3), a variable `x` with a substitute prints `AnsweredRead(x, absent,
      // ScopeName(3))`.
      QUELT_CHECK(answered.inner != nullptr, "an answered read wraps a read");
      std::string text = "AnsweredRead(" + answered.variable;
      if (answered.absent) text += ", absent";
      if (answered.keep_declared) text += ", keep";
      return text + ", " + source_read_text(*answered.inner) + ")";
    }
  };
  return std::visit(Visitor{}, read.form);
}

Diagnostic path_diagnostic(DiagnosticKind kind, std::string_view path,
                           std::initializer_list<std::pair<std::string_view, std::string_view>>
                               entries) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  // An empty list adds nothing to what `new_diagnostic_at_path` built.
  for (const auto& [key, value] : entries) {
    diagnostic.with(std::string(key), json_string_value(value));
  }
  return diagnostic;
}

}  // namespace quelt::binder
