#include "core/specification/aggregates/bound_aggregate.h"

#include <utility>

#include "core/expression/bound_expression.h"
#include "core/json/json_value.h"
#include "core/json/serialized_json.h"

namespace quelt {
namespace {

JsonValue positions_json(const std::vector<std::uint64_t>& positions) {
  JsonArray array;
  for (const std::uint64_t position : positions) {
    array.push_back(JsonValue::integer(static_cast<std::int64_t>(position)));
  }
  return JsonValue::array(std::move(array));
}

JsonValue optional_text(const std::optional<std::string>& text) {
  return text ? JsonValue::string(*text) : JsonValue::null();
}

}  // namespace

std::string bound_aggregate_summary(const BoundAggregate& aggregate) {
  JsonObject summary;
  summary.insert("relation", optional_text(aggregate.relation));
  summary.insert("path", JsonValue::string(aggregate.path));
  summary.insert("column_scope", JsonValue::boolean(aggregate.column_scope));
  summary.insert("group_positions", positions_json(aggregate.group_positions));
  if (aggregate.grouped_row_keys) {
    JsonArray keys;
    for (const EnclosingGroupKey& key : *aggregate.grouped_row_keys) {
      JsonObject entry;
      entry.insert("column", JsonValue::string(key.column));
      entry.insert("position", JsonValue::integer(static_cast<std::int64_t>(key.position)));
      keys.push_back(JsonValue::object(std::move(entry)));
    }
    summary.insert("grouped_row_keys", JsonValue::array(std::move(keys)));
  }
  JsonArray keys;
  for (const BoundAggregateKey& key : aggregate.keys) {
    JsonObject entry;
    entry.insert("donor", JsonValue::string(key.donor));
    entry.insert("donor_position",
                 JsonValue::integer(static_cast<std::int64_t>(key.donor_position)));
    entry.insert("path", JsonValue::string(key.path));
    keys.push_back(JsonValue::object(std::move(entry)));
  }
  summary.insert("keys", JsonValue::array(std::move(keys)));
  if (aggregate.range) {
    JsonObject range;
    range.insert("value", JsonValue::string(aggregate.range->value));
    range.insert("path", JsonValue::string(aggregate.range->spec_path));
    range.insert("lower", JsonValue::boolean(aggregate.range->lower.has_value()));
    range.insert("upper", JsonValue::boolean(aggregate.range->upper.has_value()));
    summary.insert("range", JsonValue::object(std::move(range)));
  }
  if (aggregate.extended_columns) {
    JsonArray columns;
    for (const CatalogName& column : *aggregate.extended_columns) {
      columns.push_back(JsonValue::string(column.name));
    }
    summary.insert("columns", JsonValue::array(std::move(columns)));
  }
  JsonArray derive;
  for (const BoundDeriveBinding& binding : aggregate.derive_bindings) {
    JsonObject entry;
    entry.insert("column", JsonValue::integer(static_cast<std::int64_t>(binding.column)));
    entry.insert("path", JsonValue::string(binding.derivation_path));
    entry.insert("bound", JsonValue::string(binder::debug_text(binding.derivation)));
    derive.push_back(JsonValue::object(std::move(entry)));
  }
  summary.insert("derive", JsonValue::array(std::move(derive)));
  JsonArray order;
  for (const BoundAggregateOrderTerm& term : aggregate.order_by) {
    JsonObject entry;
    entry.insert("position", JsonValue::integer(static_cast<std::int64_t>(term.position)));
    entry.insert("descending", JsonValue::boolean(term.descending));
    order.push_back(JsonValue::object(std::move(entry)));
  }
  summary.insert("order_by", JsonValue::array(std::move(order)));
  summary.insert("filter", JsonValue::boolean(aggregate.filter != nullptr));
  summary.insert("separator", JsonValue::string(aggregate.separator));
  summary.insert("distinct", JsonValue::boolean(aggregate.distinct));
  summary.insert("quantile", json_number_from_double(aggregate.quantile));
  return to_compact_json(JsonValue::object(std::move(summary)));
}

}  // namespace quelt
