// The specification layer set: it loads, and the loaded bundle holds the
// classes, named types, registries, defaults and shorthands the layers
// declare.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/schema/bundle.h"
#include "core/document/path_render.h"
#include "support/spec_layer_set.h"

namespace quelt {
namespace {

using testing::kSpecLayerNames;

// Joins the alternatives in the order the descriptor holds them, so expected strings in the tests
// below depend on declaration order: str followed by int gives "str, int". The check for an empty
// text leaves the separator out before the first alternative.
std::string alternatives_text(const TypeDescriptor& descriptor) {
  std::string text;
  for (const TypeExpression& type : descriptor.types) {
    text += (text.empty() ? "" : ", ") + type.text();
  }
  return text;
}

// Renders a definition's declared default as literal text, such as 'error', True, 0 or {}. The
// definition must have a default, since default_node is dereferenced unchecked; both callers test
// it first.
std::string literal(const SchemaBundle& bundle, const SchemaDefinition& definition) {
  std::string out;
  // A default is stored as a node number within the document of the layer that declares it. The
  // nodes must come from that same layer, because the number would select an unrelated node in
  // another layer's document.
  const auto nodes = bundle.layer_document(definition.layer).nodes();
  // A failed rendering is recorded without stopping the test, and the caller then compares
  // whatever text had been produced.
  EXPECT_TRUE(render_node_literal(out, nodes, *definition.descriptor.default_node, true, 0));
  return out;
}

// Keeps the class's field order and any repeated key, so comparing the result with a vector checks
// order and count as well as membership.
std::vector<std::string> field_keys(const SchemaClass& schema_class) {
  std::vector<std::string> keys;
  for (const ClassField& field : schema_class.fields) keys.push_back(field.key);
  return keys;
}

// A class field carries its key and the index of its definition; whether it is required is
// recorded in that definition's descriptor, hence the lookup through the bundle. The keys come out
// in class order.
std::vector<std::string> required_keys(const SchemaBundle& bundle,
                                       const SchemaClass& schema_class) {
  std::vector<std::string> keys;
  for (const ClassField& field : schema_class.fields) {
    if (bundle.definition(field.definition).descriptor.required) keys.push_back(field.key);
  }
  return keys;
}

// Returns the first registry with exactly this name, or null when there is none, which the caller
// has to check. The pointer refers to the bundle's own entry and must not outlive the bundle.
const SchemaRegistry* find_registry(const SchemaBundle& bundle, std::string_view name) {
  for (const SchemaRegistry& registry : bundle.registries()) {
    if (registry.name == name) return &registry;
  }
  return nullptr;
}

TEST(SpecLayerSet, LoadsFromTheEntryLayerWithoutFault) {
  // The macro brings the name bundle into scope for the rest of the test, so it has to stand
  // before any use of it.
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  // This check is fatal because the loop below uses positions in kSpecLayerNames to index the
  // bundle's layers. With fewer layers loaded, the loop would read past their end.
  ASSERT_EQ(bundle.layers().size(), kSpecLayerNames.size());
  for (std::size_t i = 0; i < kSpecLayerNames.size(); ++i) {
    // Names are compared position by position, so loading the right layers in another order fails
    // too.
    EXPECT_EQ(bundle.layers()[i].name, kSpecLayerNames[i]);
  }
  EXPECT_EQ(bundle.version(), "1.0");
  EXPECT_EQ(bundle_root_class(bundle).name, "root_class");
  std::vector<std::string> registries;
  for (const SchemaRegistry& registry : bundle.registries()) registries.push_back(registry.name);
  // The registries are compared as a vector, which pins their order in the bundle. An added
  // registry fails here until it is listed.
  EXPECT_EQ(registries, (std::vector<std::string>{"column_verifications", "dataset_verifications",
                                                  "intermediate_verifications", "expressions"}));
}

TEST(SpecLayerSet, RootClassHoldsTheSpecificationFieldsInOrder) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  const SchemaClass& root = bundle_root_class(bundle);
  // The order is part of the expectation: a field moved within the root class fails this
  // comparison even though the set of keys is unchanged.
  EXPECT_EQ(field_keys(root),
            (std::vector<std::string>{"quelt", "type", "model", "parent", "include", "clear",
                                      "domain", "keys", "input", "base", "filter", "output",
                                      "windows", "intermediates", "columns", "rows",
                                      "verifications", "submission", "metadata"}));
  // The seven required keys are a selection from the nineteen above, in the same order. Making an
  // optional root field required, or the reverse, changes this list and leaves the previous one as
  // it was.
  EXPECT_EQ(
      required_keys(bundle, root),
      (std::vector<std::string>{"quelt", "type", "domain", "keys", "input", "output", "columns"}));
}

// Classes assembled from `fields_from` items get the fields of the named
// classes at the item's place.
TEST(SpecLayerSet, FieldsFromPlacesTheNamedClassesFields) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  // The position of shared fields is what these rows pin down. The run core, mandatory, role is
  // the whole of copy_submission_class, opens submission_column_class, and comes fourth to sixth
  // in submission_value_class, after id, where and label.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"intermediate_class",
       {"id", "dataset", "inner_join", "key", "between", "filter", "order_by", "keep", "nearest",
        "columns", "absent", "require_match", "derivations", "verifications"}},
      {"source_binding_class",
       {"variable", "between", "filter", "order_by", "keep", "absent", "require_match"}},
      {"aggregate_class",
       {"key", "between", "filter", "group_by", "derivations", "order_by", "separator", "distinct",
        "quantile", "expr"}},
      {"copy_submission_class", {"core", "mandatory", "role"}},
      {"submission_column_class",
       {"core", "mandatory", "role", "data_type", "length", "significant_digits", "display_format",
        "codelist", "inventory_vocabulary", "origins", "method", "comment", "value_level"}},
      {"submission_value_class",
       {"id", "where", "label", "core", "mandatory", "role", "data_type", "length",
        "significant_digits", "display_format", "codelist", "inventory_vocabulary", "origins",
        "method", "comment"}},
  };
  for (const auto& [name, keys] : expected) {
    // A name that is no class yields null, so the fatal check has to come before the dereference.
    // Classes that are not listed in expected are not examined by this test.
    const SchemaClass* found = find_schema_class(bundle, name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(field_keys(*found), keys) << name;
  }
}

TEST(SpecLayerSet, NamedTypesResolveToTheirDeclarations) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  // One row per named type. The meaning of alternatives depends on what the name resolves to, and
  // the loop below picks the comparison from the resolved kind.
  struct Case {
    std::string name;
    std::string alternatives;  // the registry's name for a registry-backed type
    std::string kind;          // "" when the definition declares none
  };
  // Alternatives are given as written in the declaration and are not expanded further:
  // filtered_source lists variable, not the str that variable itself stands for. In the same way
  // operation shows the registry's name, expressions, and not the operations inside it.
  const std::vector<Case> cases = {
      {"expression", "str, int, float, bool, null, operation", "expression"},
      {"operation", "expressions", ""},
      {"derivation", "expression, handled_expression_class", "expression"},
      {"intermediate_derivation", "untyped_intermediate_derivation, intermediate_binding_class",
       "expression"},
      {"column_entry", "column_class, column_copy_class", ""},
      {"match_key", "match_key_columns, dict[identifier, match_value]", "expression"},
      {"dataset_source", "project_path, dataset_class", "structure"},
      {"variable", "str", "name"},
      {"column_verification", "column_verification_keyword, column_verification_entry",
       "structure"},
      {"column_verification_entry", "column_verifications", ""},
      {"dataset_verification", "dataset_verifications", ""},
      {"intermediate_verification", "intermediate_verifications", ""},
      {"where_condition", "list[where_value], where_comparison_class", "value"},
      {"document_reference", "identifier, document_reference_class", "identifier"},
      {"filtered_source", "variable, source_binding_class", "name"},
      {"mapping_dict", "dict[str, substitute_value], project_path", "value"},
      {"shift_days", "variable, int", "name"},
      {"shift_amount", "variable, int, float", "name"},
      {"window_selection", "identifier, window_spec", "structure"},
      {"odm_item", "str", "identifier"},
      {"function_arg", "str, int, float, bool, null", "expression"},
  };
  for (const Case& c : cases) {
    const auto named = find_named_type(bundle, c.name);
    ASSERT_TRUE(named.has_value()) << c.name;
    // The resolved index has two meanings. For a registry-backed type it is a position among the
    // bundle's registries; otherwise it is the number of a definition. Testing the kind first
    // keeps the index from being used on the wrong table.
    if (named->second->kind == NamedTypeKind::Registry) {
      EXPECT_EQ(bundle.registries()[named->second->index].name, c.alternatives) << c.name;
      // A registry-backed type has no descriptor to compare, so the kind column of such a row is
      // left unread. The empty kind of column_entry is different: that row goes on to the check
      // below and requires that no kind be declared.
      continue;
    }
    const TypeDescriptor& descriptor = bundle.definition(named->second->index).descriptor;
    EXPECT_EQ(alternatives_text(descriptor), c.alternatives) << c.name;
    // The kind is optional in the descriptor. An absent one is mapped to the empty text, so that a
    // declared kind where none is expected fails as clearly as a wrong one.
    EXPECT_EQ(descriptor.kind ? std::string(definition_kind_text(*descriptor.kind)) : "", c.kind)
        << c.name;
  }
  // Classes are no named types, and the names type expressions use resolve
  // to a class or a named type.
  EXPECT_FALSE(find_named_type(bundle, "root_class").has_value());
  // The operation diff is found as an entry of the expressions registry, and its qualified name
  // must not also be found as a class.
  EXPECT_EQ(find_schema_class(bundle, "expressions.diff"), nullptr);
  // This covers every definition in the bundle, not just the types listed above. Each name used in
  // a type expression must be a builtin, a class or a named type; a misspelt one is reported
  // together with the definition that uses it.
  for (const SchemaDefinition& definition : bundle.definitions()) {
    for (const std::string& name : definition.descriptor.names) {
      EXPECT_TRUE(is_builtin_type_name(name) || find_schema_class(bundle, name) != nullptr ||
                  find_named_type(bundle, name).has_value())
          << name << " in " << definition.name;
    }
  }
}

// Every operation with its layer and its form: the number of argument
// fields, or the type of a value-written operation.
TEST(SpecLayerSet, RegistriesHoldTheOperationsWithTheirArguments) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  using Operation = std::tuple<std::string, std::string, std::string>;  // key, layer, form
  // Sets are used because the order of operations within a registry is not under test. The form is
  // built by the loop below and keeps the plural throughout, so an operation with a single
  // argument is written "1 fields". The key unique occurs in two registries, with a different
  // arguments class in each.
  const std::map<std::string, std::set<Operation>> expected = {
      {"expressions",
       {
           {"source", "schema_expression_core.yaml", "source_binding_class"},
           {"first_available", "schema_expression_core.yaml", "2 fields"},
           {"greatest", "schema_expression_core.yaml", "1 fields"},
           {"least", "schema_expression_core.yaml", "1 fields"},
           {"case", "schema_expression_core.yaml", "list[case_item_class]"},
           {"flag", "schema_expression_core.yaml", "predicate, flag_class"},
           {"mapping", "schema_expression_mapping.yaml", "5 fields"},
           {"cut", "schema_expression_mapping.yaml", "5 fields"},
           {"str_pad", "schema_expression_str.yaml", "2 fields"},
           {"str_substr", "schema_expression_str.yaml", "5 fields"},
           {"str_length", "schema_expression_str.yaml", "2 fields"},
           {"str_extract", "schema_expression_str.yaml", "5 fields"},
           {"str_replace", "schema_expression_str.yaml", "4 fields"},
           {"str_template", "schema_expression_str.yaml", "string_template, str_template_class"},
           {"str_case", "schema_expression_str.yaml", "4 fields"},
           {"round_half_away_from_zero", "schema_expression_numeric.yaml", "2 fields"},
           {"str_decimal", "schema_expression_numeric.yaml", "4 fields"},
           {"diff", "schema_expression_date.yaml", "5 fields"},
           {"impute", "schema_expression_date.yaml", "9 fields"},
           {"precision", "schema_expression_date.yaml", "3 fields"},
           {"imputation_flag", "schema_expression_date.yaml", "3 fields"},
           {"to_date", "schema_expression_date.yaml", "1 fields"},
           {"date_text", "schema_expression_date.yaml", "3 fields"},
           {"study_day", "schema_expression_date.yaml", "2 fields"},
           {"to_epoch_day", "schema_expression_date.yaml", "1 fields"},
           {"dtc", "schema_expression_date.yaml", "7 fields"},
           {"time_of_day", "schema_expression_date.yaml", "1 fields"},
           {"shift", "schema_expression_date.yaml", "5 fields"},
           {"duration_value", "schema_expression_date.yaml", "3 fields"},
           {"duration_text", "schema_expression_date.yaml", "2 fields"},
           {"row_number", "schema_expression_window.yaml", "1 fields"},
           {"rank", "schema_expression_window.yaml", "2 fields"},
           {"row_value", "schema_expression_window.yaml", "3 fields"},
           {"locf", "schema_expression_window.yaml", "3 fields"},
           {"baseline_flag", "schema_expression_window.yaml", "5 fields"},
           {"aggregate", "schema_expression_aggregate.yaml",
            "aggregate_expression, aggregate_class"},
           {"odm", "schema_expression_odm.yaml", "odm_item, odm_class"},
           {"function", "schema_expression_function.yaml", "2 fields"},
       }},
      {"column_verifications",
       {
           {"not_missing", "schema_verification.yaml", "4 fields"},
           {"allowed_values", "schema_verification.yaml", "3 fields"},
           {"range", "schema_verification.yaml", "4 fields"},
           {"max_length", "schema_verification.yaml", "3 fields"},
           {"matches", "schema_verification.yaml", "3 fields"},
       }},
      {"dataset_verifications",
       {
           {"unique", "schema_verification.yaml", "list[variable], dataset_unique_arguments"},
           {"all_or_none", "schema_verification.yaml", "3 fields"},
           {"assert", "schema_verification.yaml", "4 fields"},
           {"row_count", "schema_verification.yaml", "9 fields"},
       }},
      {"intermediate_verifications",
       {
           {"unique", "schema_verification.yaml", "list[variable], intermediate_unique_arguments"},
       }},
  };
  for (const auto& [name, operations] : expected) {
    const SchemaRegistry* registry = find_registry(bundle, name);
    ASSERT_NE(registry, nullptr) << name;
    std::set<Operation> found;
    for (const RegistryEntry& entry : registry->entries) {
      // An entry's body is one of two alternatives: a list of argument fields, or a single
      // definition for an operation written as a value. Thus diff yields "5 fields", while flag
      // yields its alternatives, "predicate, flag_class".
      if (const auto* fields = std::get_if<RegistryFields>(&entry.body)) {
        // The next line reads the first field, so an entry with an empty field list must stop the
        // test here.
        ASSERT_FALSE(fields->fields.empty()) << entry.key;
        // The field-list form is read here without a layer of its own, so the layer is taken from
        // the definition of the first argument field. The fields after it are counted, but their
        // layers are not compared.
        const auto& layer = bundle.definition(fields->fields.front().definition).layer;
        found.emplace(entry.key, bundle.layers()[layer].name,
                      std::to_string(fields->fields.size()) + " fields");
      } else {
        // The other alternative has to be RegistryDefinition; std::get would throw on anything
        // else. Here the definition itself supplies both the layer and the type text.
        const SchemaDefinition& definition =
            bundle.definition(std::get<RegistryDefinition>(entry.body).definition);
        found.emplace(entry.key, bundle.layers()[definition.layer].name,
                      alternatives_text(definition.descriptor));
      }
    }
    EXPECT_EQ(found, operations) << name;
    // The set merges entries with equal key, layer and form, so a duplicate would pass the
    // comparison above. Comparing the sizes exposes it.
    EXPECT_EQ(found.size(), registry->entries.size()) << name;
  }
}

// The declared defaults of the specification's schema, every one of them.
TEST(SpecLayerSet, DeclaresTheDefaultsNormalisationFills) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  // Keys are definition names: a class and its field, or a registry, an operation and its
  // argument. Values are rendered literals, so text keeps its quotes and the text 'True' would
  // differ from the boolean True.
  const std::map<std::string, std::string> expected = {
      {"dataset_class.relative_to", "'declaring'"},
      {"dataset_class.empty_string", "'missing'"},
      {"dataset_unique_arguments.severity", "'error'"},
      {"intermediate_unique_arguments.severity", "'error'"},
      {"flag_class.true_value", "'Y'"},
      {"order_term_class.direction", "'asc'"},
      {"output_class.relative_to", "'declaring'"},
      {"submission_dataset_class.has_no_data", "False"},
      {"submission_dataset_class.reference_data", "False"},
      {"submission_method_class.type", "'Computation'"},
      {"column_verifications.not_missing.severity", "'error'"},
      {"column_verifications.allowed_values.severity", "'error'"},
      {"column_verifications.range.severity", "'error'"},
      {"column_verifications.max_length.severity", "'error'"},
      {"column_verifications.matches.severity", "'error'"},
      {"dataset_verifications.all_or_none.severity", "'error'"},
      {"dataset_verifications.assert.severity", "'error'"},
      {"dataset_verifications.row_count.severity", "'error'"},
      {"expressions.baseline_flag.inclusive", "True"},
      {"expressions.cut.closed", "'left'"},
      {"expressions.diff.closed", "'right'"},
      {"expressions.function.args", "{}"},
      {"expressions.imputation_flag.seconds_collected", "True"},
      {"expressions.locf.include_current", "True"},
      {"expressions.mapping.case_sensitive", "True"},
      {"expressions.rank.method", "'competition'"},
      {"expressions.str_extract.group", "0"},
  };
  std::map<std::string, std::string> found;
  for (const SchemaDefinition& definition : bundle.definitions()) {
    // Definitions without a default are passed over. Since the complete maps are compared
    // afterwards, a default added to the layers fails the test until it has a row above, and so
    // does one that is dropped.
    if (definition.descriptor.default_node) found[definition.name] = literal(bundle, definition);
  }
  EXPECT_EQ(found, expected);
}

// A union with a class C and a non-class alternative j has a shorthand when
// C's one required field is declared with exactly j's type: a value written
// as j stands for the mapping of C holding it under that field. Listed with
// the other fields of C whose defaults the long form receives.
TEST(SpecLayerSet, UnionsAdmitTheShorthandsNormalisationExpands) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  // Written as => long form class.field, + the defaults it receives.
  const std::map<std::string, std::string> expected = {
      {"dataset_source",
       "project_path => dataset_class.path + relative_to: 'declaring', empty_string: 'missing'"},
      {"derivation", "expression => handled_expression_class.value"},
      {"document_reference", "identifier => document_reference_class.document"},
      {"filtered_source", "variable => source_binding_class.variable"},
      {"order_by_term", "variable => order_term_class.variable + direction: 'asc'"},
      {"submission_comment", "str => submission_comment_class.text"},
      {"submission_method", "str => submission_method_class.description + type: 'Computation'"},
      {"where_condition", "list[where_value] => where_comparison_class.values"},
      {"expressions.aggregate", "aggregate_expression => aggregate_class.expr"},
      {"expressions.flag", "predicate => flag_class.condition + true_value: 'Y'"},
      {"expressions.odm", "odm_item => odm_class.item"},
      {"expressions.str_template", "string_template => str_template_class.template"},
      {"dataset_verifications.unique",
       "list[variable] => dataset_unique_arguments.columns + severity: 'error'"},
      {"intermediate_verifications.unique",
       "list[variable] => intermediate_unique_arguments.columns + severity: 'error'"},
  };
  // The shorthands are worked out afresh from the definitions. For order_by_term the class
  // alternative is order_term_class, its one required field is variable, and that field's type
  // matches the other alternative, variable. With the default of direction this gives "variable =>
  // order_term_class.variable + direction: 'asc'".
  std::map<std::string, std::string> found;
  for (const SchemaDefinition& definition : bundle.definitions()) {
    const auto& types = definition.descriptor.types;
    // A shorthand needs a class and something beside it, so a definition with fewer than two
    // alternatives cannot have one.
    if (types.size() < 2) continue;
    for (const TypeExpression& long_form : types) {
      const SchemaClass* target = find_schema_class(bundle, long_form.text());
      if (target == nullptr) continue;
      // Holds the last required field seen, and therefore identifies the one required field only
      // if the count ends at one. It stays null when the class has no required field.
      const ClassField* only_required = nullptr;
      std::size_t required = 0;
      for (const ClassField& field : target->fields) {
        if (!bundle.definition(field.definition).descriptor.required) continue;
        ++required;
        only_required = &field;
      }
      // With several required fields a single written value could not fill them all, and with none
      // there is no field to receive it. Passing this check also guarantees that only_required is
      // not null below.
      if (required != 1) continue;
      const TypeDescriptor& field_type = bundle.definition(only_required->definition).descriptor;
      // A required field that is itself a union does not have exactly one type to match, so it
      // gives no shorthand.
      if (field_type.types.size() != 1) continue;
      for (const TypeExpression& written : types) {
        // Skips the class alternatives, the long form itself among them, leaving those a shorthand
        // could be written as.
        if (find_schema_class(bundle, written.text()) != nullptr) continue;
        // Types are matched by their text, without resolving names. A field declared as variable
        // therefore does not match an alternative written str, although variable is declared as
        // str.
        if (written.text() != field_type.types.front().text()) continue;
        std::string shorthand = written.text() + " => " + target->name + "." + only_required->key;
        // Introduces the first default with " + " and the later ones with ", ". For dataset_source
        // that gives "+ relative_to: 'declaring', empty_string: 'missing'".
        std::string_view separator = " + ";
        for (const ClassField& field : target->fields) {
          const SchemaDefinition& other = bundle.definition(field.definition);
          // The required field is filled by the written value, and fields without a default stay
          // absent from the long form, so neither is listed.
          if (&field == only_required || !other.descriptor.default_node) continue;
          shorthand += std::string(separator) + field.key + ": " + literal(bundle, other);
          separator = ", ";
        }
        // A union with two matching shorthands would be ambiguous. The check has to come before
        // the assignment, which would otherwise overwrite the first one unnoticed.
        EXPECT_FALSE(found.contains(definition.name)) << "two shorthands in " << definition.name;
        found[definition.name] = shorthand;
      }
    }
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace quelt
