#include "support/bound_specification.h"

#include <memory>
#include <utility>
#include <vector>

#include "core/ast/specification.h"
#include "core/calls/labelled_entry.h"
#include "core/producer_contract/contract_subtree_services.h"
#include "core/specification/intermediates/intermediate_order.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"

namespace quelt::testing {

namespace {

SourceInterpretation declared_interpretation(const InputDeclaration& input) {
  SourceDeclaration declaration;
  declaration.name = input.name.text;
  declaration.path = input.path.text;
  for (const DeclaredFieldType& type : input.types) {
    declaration.types.push_back(DeclaredColumn{type.name.text, static_cast<ColumnType>(type.type)});
  }
  if (input.encoding) declaration.encoding = input.encoding->text;
  if (input.ordinal) declaration.ordinal = input.ordinal->text;
  declaration.byte_order_mark = input.byte_order_mark;
  declaration.empty_string_present = input.empty_string == EmptyStringRule::Present;
  declaration.format = input.format;
  return SourceInterpretation{std::move(declaration), std::nullopt};
}

}  // namespace

std::expected<BoundSpecification, std::string> bound_specification_of_text(std::string_view yaml) {
  auto specification = std::make_shared<const Specification>(decode_specification_text(yaml));
  BoundSpecification bound;
  std::vector<std::string> names;
  for (const InputDeclaration& input : specification->inputs) {
    names.push_back(input.name.text);
    bound.inputs.push_back(RunInputDeclaration{input.name.text, input.path.text, input.format});
    bound.odm_long.push_back(0);
    bound.interpretations.emplace_back(declared_interpretation(input));
  }
  if (bound.inputs.empty()) return std::unexpected("binding: no input");
  const std::string driver =
      specification->base ? specification->base->text : specification->inputs.front().name.text;
  while (bound.driver < names.size() && names[bound.driver] != driver) ++bound.driver;
  if (bound.driver == names.size()) return std::unexpected("binding: no base input " + driver);

  ContractSubtreeServices services(*specification);
  SubtreeCheckContext subtree;
  subtree.services = &services;
  for (const IntermediateDeclaration& intermediate : specification->intermediates) {
    subtree.intermediates.push_back(
        KnownIntermediate{intermediate.id.text, intermediate.inner_join.has_value()});
  }
  std::vector<LabelledEntry> details;
  auto plans = check_intermediate_order(*specification, names,
                                        IntermediateOrderContext{subtree, nullptr}, details);
  if (!plans) return std::unexpected("intermediates: " + spec_error_text(plans.error()));
  bound.intermediate_plans = std::make_shared<const IntermediatePlans>(std::move(*plans));
  bound.specification = std::move(specification);
  return bound;
}

}  // namespace quelt::testing
