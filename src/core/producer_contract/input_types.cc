/*
 * Builds three lists in step, one slot per declared input: its type summary, whether an `odm` read
 * names it, and the producer schema linked to it. A cursor moves through the linked schemas beside
 * the loop over the inputs, so both must be in the same order. The first input over the field
 * limit ends the read, and so does a link that no input took up.
 */
#include "core/producer_contract/input_types.h"

#include "core/ast/specification.h"

namespace quelt {

std::expected<InputTypeSummary, SpecError> read_input_types(
    std::span<const InputDeclaration> inputs, const OdmInputSet& odm_inputs,
    std::span<const LinkedInputSchema> linked) {
  InputTypeSummary summary;
  std::size_t next_link = 0;
  for (const InputDeclaration& input : inputs) {
    summary.odm_flags.push_back(odm_inputs.contains(input.name.text));
    if (input.types.size() > kSourceFieldLimit) {
      return std::unexpected(LimitError{"source_fields", kSourceFieldLimit, input.types.size(),
                                        "input." + input.name.text + ".types"});
    }
    InputTypes types;
    types.name = input.name.text;
    types.path = input.path.text;
    for (const DeclaredFieldType& field : input.types) {
      // An entry whose value names no column type was dropped by the
      // decoder's reading; the tree code of such an entry is Unknown.
      if (const std::optional<ColumnType> type = column_type_of(field.type)) {
        types.types.emplace_back(field.name.text, *type);
      }
    }
    if (input.encoding) types.encoding = input.encoding->text;
    if (input.ordinal) types.ordinal = input.ordinal->text;
    types.byte_order_mark = input.byte_order_mark;
    types.empty_string_present = input.empty_string == EmptyStringRule::Present;
    types.format = input.format;

    std::optional<ProducerSchema> schema;
    // Only the link at the cursor is compared. A link out of input order stays there, holds back
    // the ones behind it and ends in the refusal after the loop.
    if (next_link < linked.size() && linked[next_link].input == input.name.text) {
      schema = linked[next_link].schema;
      ++next_link;
      // A link consumed without a schema leaves the declared types in place; an accepted one
      // replaces them all, with no merging.
      if (schema) {
        types.types.clear();
        for (const ProducerColumn& column : schema->columns) {
          types.types.emplace_back(column.name, column.type);
        }
      }
    }
    summary.inputs.push_back(std::move(types));
    // Pushed even when empty, so that one position addresses the same input in all three lists.
    summary.schemas.push_back(std::move(schema));
  }
  if (next_link < linked.size()) return std::unexpected(spec_refusal());
  return summary;
}

}  // namespace quelt
