// A stand-in for the reading of producer contracts: a producer's output
// columns are its `output.columns` with the label and type their column
// declares, and its dataset is its `domain`. A domain can be made to answer
// a failure instead.
#pragma once

#include <map>
#include <string>

#include "core/ast/specification.h"
#include "core/producer_contract/producer_contract_reader.h"

namespace quelt::testing {

class FakeProducerContracts final : public ProducerContractReader {
 public:
  std::expected<ProducerSchema, ColumnMetadataFailure> read_column_metadata(
      const Specification& producer) const override {
    ++reads;
    if (const auto failing = failures.find(producer.domain.text); failing != failures.end()) {
      return std::unexpected(failing->second);
    }
    ProducerSchema schema;
    schema.domain = producer.domain.text;
    for (const LocatedText& name : producer.output.columns) {
      ProducerColumn column;
      column.name = name.text;
      for (const ColumnDeclaration& declared : producer.columns) {
        if (declared.name.text != name.text) continue;
        if (declared.label) column.label = declared.label->text;
        column.type = column_type_of(declared.type).value_or(ColumnType::Str);
        break;
      }
      schema.columns.push_back(std::move(column));
    }
    return schema;
  }

  std::map<std::string, ColumnMetadataFailure> failures;
  mutable int reads = 0;
};

}  // namespace quelt::testing
