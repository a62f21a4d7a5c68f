// The schema trace of a whole document, as lint reads it: each class field
// validated with its definition (and so its declared default), each value
// typed by an expression type, and each long form that only restates its
// shorthand, in the order the validation walk met them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/schema/validation_trace.h"
#include "core/schema/versioned_layer.h"

namespace quelt {

class Document;
class SchemaBundle;

// Class, field and type names view the bundle's names.
struct SchemaTraceFieldValue {
  std::uint64_t node = 0;  // the field's value
  std::string_view class_name;
  std::string_view field;
  std::uint32_t definition = 0;
};

struct SchemaTraceExpressionValue {
  std::uint64_t node = 0;
  std::string_view type_name;
};

struct SchemaTraceLongForm {
  std::string field;
  // The node whose text is the shorthand; none when the shorthand is the
  // field text itself.
  std::optional<std::uint64_t> shorthand;
  std::uint64_t long_form = 0;
  // The node a fix replaces, when it is not the long form itself.
  std::optional<std::uint64_t> replacement;
};

using SchemaTraceRecord =
    std::variant<SchemaTraceFieldValue, SchemaTraceExpressionValue, SchemaTraceLongForm>;

// The walk's entries, each read as its record when asked: the records are
// not stored beside the entries. The document traced must outlive it.
class SchemaTrace {
 public:
  SchemaTrace(const Document& document, std::vector<TraceEntry> entries)
      : document_(&document), entries_(std::move(entries)) {}

  // The records in walk order, each built as it is reached.
  class Records {
   public:
    class Iterator {
     public:
      Iterator(const SchemaTrace& trace, std::size_t at) : trace_(&trace), at_(at) {}
      SchemaTraceRecord operator*() const { return trace_->record(at_); }
      Iterator& operator++() {
        ++at_;
        return *this;
      }
      friend bool operator==(const Iterator&, const Iterator&) = default;

     private:
      const SchemaTrace* trace_;
      std::size_t at_;
    };
    explicit Records(const SchemaTrace& trace) : trace_(trace) {}
    Iterator begin() const { return Iterator(trace_, 0); }
    Iterator end() const { return Iterator(trace_, trace_.entries_.size()); }

   private:
    const SchemaTrace& trace_;
  };

  Records records() const { return Records(*this); }
  std::size_t size() const { return entries_.size(); }
  SchemaTraceRecord record(std::size_t at) const;

 private:
  const Document* document_;
  std::vector<TraceEntry> entries_;
};

// A specification is traced root field by root field, as a chain layer;
// the other classes as whole documents.
std::expected<SchemaTrace, LayerTraceFailure> trace_document_schema(const SchemaBundle& bundle,
                                                                   const Document& document,
                                                                   bool is_specification);

// The declared default of a field definition: the layer document holding
// it and its node; none when the definition declares none.
struct DeclaredDefault {
  const Document* document = nullptr;
  std::uint64_t node = 0;
};
std::optional<DeclaredDefault> definition_default(const SchemaBundle& bundle,
                                                  std::uint32_t definition);

}  // namespace quelt
