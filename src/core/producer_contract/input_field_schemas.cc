/*
 * Works out the table schema that each summarised input has to supply. A linked input takes its
 * producer's columns; another input gets its declared types, its ordinal, the metadata coordinates
 * when it is flagged for odm, and then the fields found by searching the specification. That
 * search offers each candidate read to RequiredFields, which follows intermediates down to an
 * input and drops names derived on the way. Order matters throughout: the first entry of a name
 * wins, and the order of discovery becomes the column order of the schema.
 */
#include "core/producer_contract/input_field_schemas.h"

#include <algorithm>

#include "core/ast/ast_access.h"
#include "core/ast/ast_walk.h"
#include "core/ast/specification.h"
#include "core/column_table/column_table_build.h"
#include "core/column_table/metadata_coordinate.h"
#include "core/producer_contract/declaration_lookup_internal.h"
#include "core/producer_contract/input_types.h"

namespace quelt {
namespace {

// One schema column before indexing; type holds a ColumnType code or the undeclared code.
struct FieldEntry {
  std::string name;
  std::uint8_t type = kUndeclaredFieldType;
  std::uint8_t declared = 0;
};

// The first entry of a name decides its type and flag.
void add_field(std::vector<FieldEntry>& fields, std::string_view name, std::uint8_t type,
               std::uint8_t declared) {
  // An empty name is dropped without a failure.
  if (name.empty()) return;
  if (std::any_of(fields.begin(), fields.end(),
                  [&](const FieldEntry& field) { return field.name == name; })) {
    return;
  }
  fields.push_back(FieldEntry{std::string(name), type, declared});
}

std::expected<TableSchema, FieldSchemaFailure> schema_from_fields(std::vector<FieldEntry> fields,
                                                                  bool closed) {
  std::vector<std::string_view> names;
  names.reserve(fields.size());
  for (const FieldEntry& field : fields) names.push_back(field.name);
  // The views in names point into fields, so this test has to run before the loop below moves the
  // strings away.
  if (check_unique_names(names)) return std::unexpected(FieldSchemaFailure{});
  TableSchema schema;
  schema.closed = closed;
  for (FieldEntry& field : fields) {
    // The index copies the name before the next line moves it, and the current size is the
    // position about to be filled: the third field gets index 2. Swapping the two lines would
    // index an emptied name at the wrong position.
    schema.index.emplace(field.name, schema.names.size());
    schema.names.push_back(std::move(field.name));
    schema.types.push_back(field.type);
    schema.declared.push_back(field.declared);
  }
  return schema;
}

// The undeclared code shares this byte with the ColumnType codes, so a new ColumnType value must
// not coincide with it.
std::uint8_t type_code(ColumnType type) { return static_cast<std::uint8_t>(type); }

// Walks each expression tree with an explicit stack. Children are pushed even below an odm read,
// so nested reads are found as well. The visiting order does not matter because the result is a
// set.
std::set<AstNodeId> collect_odm_item_nodes(const Specification& specification) {
  std::set<AstNodeId> items;
  for (const ExpressionSite& site : collect_expression_roots(specification)) {
    std::vector<AstNodeId> stack{site.root};
    while (!stack.empty()) {
      const AstNodeId at = stack.back();
      stack.pop_back();
      if (const auto* read = ast_node(specification.tree, at).get_if<ast::OdmNode>()) {
        items.insert(read->item);
      }
      for (const AstRef& child : collect_node_children(specification.tree, at)) {
        stack.push_back(child.id);
      }
    }
  }
  return items;
}

// The candidates of one input, kept in the order they are found.
class RequiredFields {
 public:
  RequiredFields(const Specification& specification, std::string_view input)
      : specification_(specification), input_(input) {}

  // A field read through `relation` is required when the relation reads
  // this input and no intermediate on the way derives the field itself.
  void offer(std::string_view relation, std::string_view field) {
    // A star names no single field. Testing for a listed name first also spares the walk through
    // the intermediates.
    if (field == "*" || listed(field)) return;
    const std::optional<RelationInput> resolved = resolve_relation_input(specification_, relation);
    if (!resolved || resolved->input != input_) return;
    // If intermediate m reads input a and derives X, offering X through m adds nothing, while
    // offering Y through m makes Y required of a.
    if (std::find(resolved->intermediate_fields.begin(), resolved->intermediate_fields.end(),
                  field) != resolved->intermediate_fields.end()) {
      return;
    }
    names_.emplace_back(field);
  }
  // For names already known to belong to the input, so no relation is resolved.
  void add_direct(std::string_view field) {
    if (field != "*" && !listed(field)) names_.emplace_back(field);
  }
  // Moves the list out, so it has to be the last call on the object.
  std::vector<std::string> take() { return std::move(names_); }

 private:
  bool listed(std::string_view field) const {
    return std::find(names_.begin(), names_.end(), field) != names_.end();
  }

  // The specification is held by reference and the input name as a view, so both must outlive this
  // object.
  const Specification& specification_;
  std::string_view input_;
  std::vector<std::string> names_;
};

// Every key column of every input that declares a key, read through
// `relation`.
void offer_input_keys(const Specification& specification, std::string_view relation,
                      std::string_view skip_input, RequiredFields& required) {
  for (const InputDeclaration& other : specification.inputs) {
    // The skipped input is normally the one the relation itself reads, since it is not joined to
    // itself.
    if (!other.key || other.name.text == skip_input) continue;
    for (const LocatedText& column : *other.key) required.offer(relation, column.text);
  }
}

std::pair<std::string_view, std::string_view> split_qualified(std::string_view text) {
  // Splits at the first dot: a.X gives a and X, a.b.c gives a and b.c, and a plain X gives an
  // empty relation. The parts are views into the given text.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return {{}, text};
  return {text.substr(0, dot), text.substr(dot + 1)};
}

// An intermediate over `input` (no pair relation) derives `field` itself.
bool derived_over_input(const Specification& specification, std::string_view input,
                        std::string_view field) {
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    // Looks only at intermediates placed directly on the input; one stacked on another
    // intermediate names that one as its dataset and is passed over.
    if (intermediate.inner_join || intermediate.dataset.text != input) continue;
    for (const IntermediateDerivation& derivation : intermediate.derivations) {
      if (derivation.name == field) return true;
    }
  }
  return false;
}

struct SiteText {
  NameNodeText text;
  // The intermediate whose own expression holds the text, if any.
  std::optional<std::uint64_t> intermediate;
};

// A key with any other selector yields an empty list. For terms, the name of each pair is taken
// and the rest of the pair is left out.
std::vector<std::string> match_key_columns(const MatchKey& key) {
  std::vector<std::string> columns;
  if (key.selector == KeySelector::Names) {
    for (const LocatedText& column : key.columns) columns.push_back(column.text);
  } else if (key.selector == KeySelector::Terms) {
    for (const MatchPair& pair : key.pairs) columns.push_back(pair.name.text);
  }
  return columns;
}

// The dataset a row template's rows are made from: its own, else the
// root's base, else the only input.
std::optional<std::string_view> copying_template_dataset(const Specification& specification,
                                                         const RowTemplateDeclaration& row) {
  if (row.dataset) return std::string_view(row.dataset->text);
  if (specification.base) return std::string_view(specification.base->text);
  if (specification.inputs.size() == 1) return std::string_view(specification.inputs[0].name.text);
  // With several inputs and neither a dataset nor a base, no driving dataset can be chosen, and
  // the caller passes over the template.
  return std::nullopt;
}

// Whether the expression reads `name` unqualified outside any reduction.
bool reads_own_column_name(const AstTree& tree, AstNodeId root, std::string_view name) {
  for (const NameNodeText& text : collect_subtree_texts(tree, root, ScopeResolution{})) {
    // A text scoped to a node or to an aggregate's field reads the records of that reduction and
    // not the driving record, so it is no copy of the driver's field.
    if (text.resolution.tag == ScopeResolution::kScopedToNode ||
        text.resolution.tag == ScopeResolution::kAggregateField) {
      continue;
    }
    // Compares the whole text, so a qualified a.X does not count as a read of X.
    if (text.text == name) return true;
  }
  return false;
}

// A row derivation that reads its own column's name unqualified copies the
// driving record's field of that name, which the binder reads from the
// driver: through the template's dataset for a template's derivation, and
// through the dataset of every template that leaves the column to its
// column derivation.
void offer_copied_driver_fields(const Specification& specification, RequiredFields& required) {
  const AstTree& tree = specification.tree;
  for (const RowTemplateDeclaration& row : specification.rows) {
    const std::optional<std::string_view> dataset = copying_template_dataset(specification, row);
    if (!dataset) continue;
    for (const RowDerivation& derivation : row.derivations) {
      if (reads_own_column_name(tree, derivation.derivation.node, derivation.column)) {
        required.offer(*dataset, derivation.column);
      }
    }
    for (const ColumnDeclaration& column : specification.columns) {
      if (!column.derivation) continue;
      const std::string& name = column.name.text;
      const bool derived_by_template =
          std::any_of(row.derivations.begin(), row.derivations.end(),
                      [&](const RowDerivation& derivation) { return derivation.column == name; });
      if (!derived_by_template && reads_own_column_name(tree, column.derivation->node, name)) {
        required.offer(*dataset, name);
      }
    }
  }
}

}  // namespace

std::optional<RelationInput> resolve_relation_input(const Specification& specification,
                                                    std::string_view relation) {
  RelationInput result;
  std::string current(relation);
  // Each step passes one intermediate, so a longer walk has met a cycle.
  for (std::size_t step = 0; step <= specification.intermediates.size(); ++step) {
    // Inputs are tried first, so an input wins over an intermediate of the same name.
    if (contract_internal::find_input(specification, current) != nullptr) {
      result.input = current;
      return result;
    }
    const IntermediateDeclaration* intermediate =
        contract_internal::find_intermediate(specification, current);
    // A pair relation has two sides and so no single input to go on to.
    if (intermediate == nullptr || intermediate->inner_join) return std::nullopt;
    // Names pile up over the whole chain, so a field derived by any intermediate passed counts as
    // derived for the relation the walk began with.
    for (const IntermediateDerivation& derivation : intermediate->derivations) {
      result.intermediate_fields.push_back(derivation.name);
    }
    current = intermediate->dataset.text;
  }
  return std::nullopt;
}

std::vector<std::string> collect_required_input_fields(const Specification& specification,
                                                       std::string_view input,
                                                       const std::set<AstNodeId>& odm_items) {
  // Several passes feed this one collector. Repeats are ignored, so a name keeps the place of its
  // first discovery, and moving a pass changes the order of the result.
  RequiredFields required(specification, input);
  const AstTree& tree = specification.tree;

  // The input's own join key.
  if (const InputDeclaration* declared = contract_internal::find_input(specification, input);
      declared != nullptr && declared->key) {
    for (const LocatedText& column : *declared->key) required.add_direct(column.text);
  }

  // Implicit joins of row construction: the rows' input must carry the key
  // columns the other inputs are joined on.
  std::vector<std::string_view> row_relations;
  if (specification.base) row_relations.push_back(specification.base->text);
  for (const RowTemplateDeclaration& row : specification.rows) {
    if (row.dataset) row_relations.push_back(row.dataset->text);
  }
  for (const std::string_view relation : row_relations) {
    const std::optional<RelationInput> resolved = resolve_relation_input(specification, relation);
    // If the rows read input a and input b is keyed on K, then K is required of a. For a relation
    // that does not resolve, the fallback name has no effect, because offer turns down each key
    // read through it.
    offer_input_keys(specification, relation, resolved ? resolved->input : relation, required);
  }

  // Reads in expressions. A scope is the record-reading node a text is
  // scoped to; its relations are the qualifiers read inside it.
  std::vector<SiteText> texts;
  for (const ExpressionSite& site : collect_expression_roots(specification)) {
    std::optional<std::uint64_t> owner;
    if (site.scope.tag == SiteScope::kIntermediate) owner = site.scope.intermediate;
    for (NameNodeText& text : collect_subtree_texts(tree, site.root, ScopeResolution{})) {
      // The item of an odm read is a name node too; without this test it would be taken for a
      // field of some input.
      if (odm_items.contains(text.node)) continue;
      texts.push_back(SiteText{std::move(text), owner});
    }
  }
  std::vector<AstNodeId> scope_order;
  std::map<AstNodeId, std::vector<std::string>> scope_relations;
  // The relations of each scope are gathered in a pass of their own, because an unqualified name
  // may come before the qualified read that shows which relation its scope uses.
  for (const SiteText& site_text : texts) {
    const ScopeResolution& resolution = site_text.text.resolution;
    if (resolution.tag != ScopeResolution::kScopedToNode) continue;
    const auto [relation, field] = split_qualified(site_text.text.text);
    if (relation.empty()) continue;
    auto [entry, inserted] = scope_relations.try_emplace(resolution.node);
    // The map is sorted by node id, so this list keeps the order of discovery for the match key
    // pass below.
    if (inserted) scope_order.push_back(resolution.node);
    if (std::find(entry->second.begin(), entry->second.end(), relation) == entry->second.end()) {
      entry->second.emplace_back(relation);
    }
  }
  for (const SiteText& site_text : texts) {
    const ScopeResolution& resolution = site_text.text.resolution;
    const auto [relation, field] = split_qualified(site_text.text.text);
    const IntermediateDeclaration* owner =
        site_text.intermediate ? &specification.intermediates[*site_text.intermediate] : nullptr;
    if (!relation.empty()) {
      // Where an intermediate over this input derives the field, a read qualified by the input's
      // name is taken as a read of the derived field and asks nothing of the input.
      if (relation == input && derived_over_input(specification, input, field)) continue;
      // An intermediate's expression that qualifies a name with the intermediate's own id adds no
      // requirement here.
      if (owner != nullptr && relation == owner->id.text) continue;
      required.offer(relation, field);
      continue;
    }
    if (resolution.tag == ScopeResolution::kAggregateField) continue;
    if (resolution.tag == ScopeResolution::kScopedToNode) {
      // The text does not say which relation it means, so it is offered through each one its scope
      // reads: next to a.X and b.Y, a plain Z is offered through a and b. A scope without
      // qualified reads adds nothing.
      if (const auto found = scope_relations.find(resolution.node);
          found != scope_relations.end()) {
        for (const std::string& scoped : found->second) required.offer(scoped, field);
      }
      continue;
    }
    // An unqualified name in an intermediate's expression is offered through that intermediate, so
    // offer drops it if the intermediate derives it. Outside intermediates such a name is left to
    // the next pass, which handles columns that read their own name.
    if (owner != nullptr) required.offer(owner->id.text, field);
  }

  offer_copied_driver_fields(specification, required);

  // Implicit joins of intermediates that read a keyed input besides their
  // own dataset.
  for (std::size_t intermediate_idx = 0; intermediate_idx < specification.intermediates.size();
       ++intermediate_idx) {
    const IntermediateDeclaration& intermediate = specification.intermediates[intermediate_idx];
    const bool joins = std::any_of(texts.begin(), texts.end(), [&](const SiteText& site_text) {
      // An empty optional equals no index, so texts from outside the intermediates never count as
      // a join.
      if (site_text.intermediate != intermediate_idx) return false;
      const std::string_view relation = split_qualified(site_text.text.text).first;
      const InputDeclaration* read = contract_internal::find_input(specification, relation);
      return read != nullptr && read->key && relation != intermediate.dataset.text;
    });
    // One keyed input read besides the dataset is enough to offer the keys of all keyed inputs,
    // not just the key of the one read.
    if (joins) offer_input_keys(specification, intermediate.id.text, {}, required);
  }

  // The match keys of aggregates, through the relations of their scope.
  for (const AstNodeId scope : scope_order) {
    const auto* aggregate = ast_node(tree, scope).get_if<ast::AggregateNode>();
    // Scopes can belong to other kinds of node, which have no aggregate key to offer.
    if (aggregate == nullptr) continue;
    // Each scope in scope_order was added together with its map entry, so this lookup finds an
    // entry and never inserts one.
    const std::vector<std::string>& relations = scope_relations[scope];
    const std::vector<std::string>& keys = aggregate->key_selector == KeySelector::Terms
                                               ? aggregate->key_term_names
                                               : aggregate->key_names;
    for (const std::string& relation : relations) {
      for (const std::string& key : keys) required.offer(relation, key);
    }
  }

  // The donor fields a lookup names directly: its match key, then the
  // columns it selects, its order and its nearest source.
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    if (intermediate.inner_join) {
      // A pair relation's key reads each named column of its right side
      // and, written as a list, the left side's column of the same name.
      for (const std::string& column : match_key_columns(intermediate.key)) {
        required.offer(intermediate.inner_join->text, column);
        // A key list K asks for K on both sides. A key written as terms adds only the right side's
        // columns at this point.
        if (intermediate.key.selector == KeySelector::Names) {
          required.offer(intermediate.dataset.text, column);
        }
      }
      continue;
    }
    // Offering through the intermediate's id, and not its dataset, lets offer leave out columns
    // that the intermediate derives itself.
    const std::string& id = intermediate.id.text;
    for (const std::string& column : match_key_columns(intermediate.key)) {
      required.offer(id, column);
    }
    if (intermediate.columns) {
      for (const LocatedText& column : *intermediate.columns) required.offer(id, column.text);
    }
    for (const OrderTerm& term : intermediate.order_by) {
      // An order term for which node_name_text gives no name is passed over.
      if (const auto name = node_name_text(tree, term.node)) required.offer(id, *name);
    }
    if (intermediate.nearest) required.offer(id, intermediate.nearest->source.text);
  }
  return required.take();
}

std::expected<std::vector<TableSchema>, FieldSchemaFailure> build_input_field_schemas(
    const Specification& specification, const InputTypeSummary& summary, bool typeless_text) {
  // Collected once, because the set depends on the specification alone and serves each input in
  // the loop.
  const std::set<AstNodeId> odm_items = collect_odm_item_nodes(specification);
  std::vector<TableSchema> schemas;
  for (std::size_t input_idx = 0; input_idx < summary.inputs.size(); ++input_idx) {
    const InputTypes& types = summary.inputs[input_idx];
    std::vector<FieldEntry> fields;
    // The list of schemas may be shorter than the list of inputs; a position past its end counts
    // as not linked.
    const bool linked = input_idx < summary.schemas.size() && summary.schemas[input_idx];
    if (linked) {
      for (const ProducerColumn& column : summary.schemas[input_idx]->columns) {
        add_field(fields, column.name, type_code(column.type), 1);
      }
      // If a producer column already has the ordinal's name, that column's type stays and this
      // entry is ignored.
      if (types.ordinal) add_field(fields, *types.ordinal, type_code(ColumnType::Int), 1);
      auto schema = schema_from_fields(std::move(fields), true);
      if (!schema) return std::unexpected(schema.error());
      schemas.push_back(*std::move(schema));
      continue;
    }
    // Only inputs that are not linked reach this test; a linked one is built from the summary
    // without being looked up in the specification.
    if (contract_internal::find_input(specification, types.name) == nullptr) {
      return std::unexpected(FieldSchemaFailure{});
    }
    const std::uint8_t inferred = typeless_text && types.format == FileFormat::Csv
                                      ? type_code(ColumnType::Str)
                                      : kUndeclaredFieldType;
    // Declared entries have to go in before inferred ones. A field declared as int and also read
    // by an expression then keeps the int code and flag 1; the other way round it would end up
    // inferred, with flag 0.
    for (const auto& [field, type] : types.types) add_field(fields, field, type_code(type), 1);
    if (types.ordinal) add_field(fields, *types.ordinal, type_code(ColumnType::Int), 1);
    const bool odm = input_idx < summary.odm_flags.size() && summary.odm_flags[input_idx];
    if (odm) {
      for (std::size_t coordinate = 0; coordinate < kMetadataCoordinateCount; ++coordinate) {
        // The cast counts from zero, so the coordinate values have to run without gaps up to the
        // count.
        add_field(fields, metadata_coordinate_name(static_cast<MetadataCoordinate>(coordinate)),
                  inferred, 0);
      }
    }
    for (const std::string& field :
         collect_required_input_fields(specification, types.name, odm_items)) {
      add_field(fields, field, inferred, 0);
    }
    // The schema stays open, as the list holds what is declared or read and not everything the
    // input may contain.
    auto schema = schema_from_fields(std::move(fields), false);
    if (!schema) return std::unexpected(schema.error());
    schemas.push_back(*std::move(schema));
  }
  return schemas;
}

std::expected<TableSchema, FieldSchemaFailure> table_schema_from_columns(
    std::span<const std::pair<std::string, ColumnType>> columns) {
  std::vector<FieldEntry> fields;
  for (const auto& [name, type] : columns) {
    // Entries are added directly and not through add_field, so a repeated name is not merged into
    // the first one but reaches the uniqueness test in schema_from_fields.
    fields.push_back(FieldEntry{name, type_code(type), 1});
  }
  return schema_from_fields(std::move(fields), true);
}

}  // namespace quelt
