/*
 * Turns planned intermediates, or the error returned in their place, into compact JSON text. Small
 * helpers build a JsonValue for each nested piece, and the functions after the unnamed namespace
 * put those together and serialise once at the end. intermediate_order_json chooses between the
 * two forms: plans become an array and an error becomes an object, so the outermost bracket
 * already tells success from failure.
 */
#include "support/intermediate_plans_json.h"

#include "core/json/json_value.h"

namespace quelt::testing {

namespace {

JsonValue plan_text(std::string text) { return JsonValue::string(std::move(text)); }

JsonValue plan_texts(const std::vector<std::string>& texts) {
  return JsonValue::array(json_string_array_from_texts(texts));
}

// The member names tell the source kinds apart: "dataset" with a position, "self" with true, or
// "pair" together with "keys". The last branch uses std::get without a test, so another
// alternative added to PlannedSource needs its own branch, or std::get throws
// std::bad_variant_access.
JsonValue planned_source_json(const PlannedSource& source) {
  JsonObject object;
  if (const auto* dataset = std::get_if<PlannedDataset>(&source)) {
    object.insert("dataset", JsonValue::integer(static_cast<std::int64_t>(dataset->position)));
  } else if (std::holds_alternative<PlannedSelfRows>(source)) {
    object.insert("self", JsonValue::boolean(true));
  } else {
    const auto& pair = std::get<PlannedPair>(source);
    object.insert("pair", plan_texts({pair.dataset, pair.inner_join}));
    JsonArray keys;
    for (const PairKeyEntry& key : pair.keys) {
      // The prefix keeps a column and a text of the same spelling apart: column AGE gives
      // "dataset:AGE" and plain text AGE gives "plain:AGE". Other values give the bare word
      // "expression", so two different expressions look equal in the output.
      std::string value;
      if (const auto* column = std::get_if<pair_key_value::DatasetColumn>(&key.value)) {
        value = "dataset:" + column->column;
      } else if (const auto* plain = std::get_if<pair_key_value::Plain>(&key.value)) {
        value = "plain:" + plain->text;
      } else {
        value = "expression";
      }
      keys.push_back(plan_texts({key.column, key.path, value}));
    }
    object.insert("keys", JsonValue::array(std::move(keys)));
  }
  return JsonValue::object(std::move(object));
}

JsonValue plan_json(const IntermediatePlan& plan) {
  JsonObject object;
  object.insert("id", plan_text(plan.id));
  object.insert("source", planned_source_json(plan.source));
  // Absent keys leave the member out, while a present but empty list still writes an empty array,
  // so the two states stay distinct.
  if (plan.keys) {
    JsonArray keys;
    for (const PlannedKey& key : *plan.keys) {
      keys.push_back(plan_texts({key.column, std::string(key_operand_form_name(key.operand))}));
    }
    object.insert("keys", JsonValue::array(std::move(keys)));
  }
  // Unlike the keys, an empty order writes nothing, and the same holds for the derivations below.
  if (!plan.order.empty()) {
    JsonArray order;
    for (const PlannedOrderTerm& term : plan.order) {
      JsonObject entry;
      entry.insert("variable", plan_text(term.variable));
      entry.insert("descending", JsonValue::boolean(term.descending));
      entry.insert("nulls_first", JsonValue::boolean(term.nulls_first));
      order.push_back(JsonValue::object(std::move(entry)));
    }
    object.insert("order", JsonValue::array(std::move(order)));
  }
  if (plan.nearest) {
    object.insert("nearest", plan_texts({plan.nearest->source,
                                         std::string(key_operand_form_name(plan.nearest->to))}));
  }
  if (!plan.derivations.empty()) {
    JsonObject reads;
    for (const IntermediateDerivationEntry& entry : plan.derivations) {
      // The derivation's name becomes the member name: X reading A and B gives "X":["A","B"].
      reads.insert(entry.name, plan_texts(entry.reads));
    }
    object.insert("derivations", JsonValue::object(std::move(reads)));
  }
  return JsonValue::object(std::move(object));
}

JsonValue plan_diagnostic_json(const Diagnostic& diagnostic) {
  JsonObject object;
  object.insert("kind", plan_text(std::string(diagnostic_condition(diagnostic))));
  object.insert("paths", plan_texts(diagnostic.spec_paths));
  object.insert("context", JsonValue::object(diagnostic.context));
  return JsonValue::object(std::move(object));
}

}  // namespace

std::string intermediate_plans_json(const IntermediatePlans& plans) {
  JsonArray array;
  for (const IntermediatePlan& plan : plans.plans) array.push_back(plan_json(plan));
  return to_compact_json(JsonValue::array(std::move(array)));
}

// The alternatives are told apart by their top member: "limit", "diagnostics", "details", or
// "error" for the rest.
std::string spec_error_json(const SpecError& error) {
  JsonObject object;
  if (const auto* limit = std::get_if<LimitError>(&error)) {
    JsonObject entry;
    entry.insert("resource", plan_text(limit->resource));
    entry.insert("limit", JsonValue::integer(static_cast<std::int64_t>(limit->limit)));
    // The actual amount and the path are optional, and are written only when the error carries
    // them.
    if (limit->actual) {
      entry.insert("actual", JsonValue::integer(static_cast<std::int64_t>(*limit->actual)));
    }
    if (limit->path) entry.insert("path", plan_text(*limit->path));
    object.insert("limit", JsonValue::object(std::move(entry)));
  } else if (const auto* diagnostics = std::get_if<spec_error::Diagnostics>(&error)) {
    JsonArray array;
    for (const Diagnostic& diagnostic : diagnostics->diagnostics) {
      array.push_back(plan_diagnostic_json(diagnostic));
    }
    object.insert("diagnostics", JsonValue::array(std::move(array)));
  } else if (const auto* unsupported = std::get_if<spec_error::Unsupported>(&error)) {
    JsonArray array;
    for (const UnsupportedConstruct& construct : unsupported->constructs) {
      array.push_back(plan_texts({construct.construct, construct.path}));
    }
    object.insert("details", JsonValue::array(std::move(array)));
  } else {
    // An alternative without a branch above is reported by its variant index alone, so this number
    // changes when the alternatives of SpecError are reordered.
    object.insert("error", JsonValue::integer(static_cast<std::int64_t>(error.index())));
  }
  return to_compact_json(JsonValue::object(std::move(object)));
}

std::string intermediate_order_json(const std::expected<IntermediatePlans, SpecError>& result) {
  // error() may be called only when there is no value, which the condition ensures.
  return result ? intermediate_plans_json(*result) : spec_error_json(result.error());
}

}  // namespace quelt::testing
