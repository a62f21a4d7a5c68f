// The output contract of a prepared producer specification: the columns an
// input that links to it through `schema` may copy, with their labels and
// types, and the dataset name it produces.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/copy_expansion/producer_schema.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct Specification;

// One declaration of the producer's contract that cannot be used.
struct ProducerDeclarationFault {
  std::string field;
  std::string reason;
  friend bool operator==(const ProducerDeclarationFault&,
                         const ProducerDeclarationFault&) = default;
};

// A contract that cannot be read at all.
struct ProducerContractUnreadable {
  std::string reason;
  friend bool operator==(const ProducerContractUnreadable&,
                         const ProducerContractUnreadable&) = default;
};

using ProducerContractFailure =
    std::variant<std::vector<ProducerDeclarationFault>, ProducerContractUnreadable>;

// Reads the output contract of a prepared producer.
class ProducerContractReader {
 public:
  virtual std::expected<ProducerSchema, ProducerContractFailure> read_column_metadata(
      const Specification& producer) const = 0;

 protected:
  ~ProducerContractReader() = default;
};

// ProducerInvalidContract at "input.<dataset>.schema" for one faulty
// declaration, with "dataset", "field" and "reason".
Diagnostic producer_schema_declaration_diagnostic(std::string_view dataset,
                                                  const ProducerDeclarationFault& fault);

// ProducerInvalidContract at "input.<dataset>.schema" with the reason
// "self_reference": the input links to the specification being prepared.
Diagnostic producer_self_reference_diagnostic(std::string_view dataset);

}  // namespace quelt
