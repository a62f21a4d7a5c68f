/*
 * Turns a composed define into the element trees of its value lists, where clauses, codelists,
 * methods and comments. Elements point to each other by text identifiers, a prefix such as "IT.",
 * "WC." or "MT." before a key like "DM.AGE", so the code that writes a reference and the code that
 * writes its target must build the same string. define_items makes the flat walk that the method
 * and comment builders take, while the value-list and where-clause builders walk the datasets
 * themselves. Each element also carries the specification path at which a later refusal is
 * reported.
 */
#include "adapters/submission_xml/define_definitions.h"

#include <utility>

#include "core/codelist_source/codelist_binding.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/submission_composition/column_composition_context.h"
#include "core/submission_composition/composed_define.h"
#include "core/value/number_text.h"

namespace quelt {
namespace {

std::string_view language_of(const ComposedDefine& define) { return define.section.xml_lang.text; }

// An absent value and a Missing cell both become empty text. Dates and date-times count as a
// broken internal rule, not as bad user input.
std::string coded_value_text(const std::optional<OwnedCell>& value) {
  if (!value) return "";
  return std::visit(Overloaded{
                        [](const Missing&) { return std::string(); },
                        [](const std::string& text) { return text; },
                        [](std::int64_t number) { return std::to_string(number); },
                        [](double number) { return format_float_shortest(number); },
                        [](bool flag) { return std::string(flag ? "true" : "false"); },
                        [](const CalendarDate&) -> std::string {
                          internal_error("codelist values are texts or numbers");
                        },
                        [](const DateTime&) -> std::string {
                          internal_error("codelist values are texts or numbers");
                        },
                    },
                    *value);
}

// Takes over the parent's specification path. Items are built with their list's path, so a refused
// alias is reported at the codelist in both uses.
void push_alias(DefineXmlElement& parent, const std::string& code) {
  parent.child(std::move(new_xml_element("Alias", parent.spec_path)
                             .attribute("Context", "nci:ExtCodeID")
                             .attribute("Name", code)));
}

}  // namespace

std::string define_yes_no(bool flag) { return flag ? "Yes" : "No"; }

// Items of one dataset stay adjacent and follow the order of define.datasets, which
// comment_definitions depends on. The pointers lead into `define`, so it must outlive the items
// and its vectors must not change meanwhile. Column AGE of DM with an entry "A" gives "DM.AGE",
// then "DM.AGE.A".
std::vector<DefineItem> define_items(const ComposedDefine& define) {
  std::vector<DefineItem> items;
  for (const ComposedDataset& dataset : define.datasets) {
    for (const ComposedColumn& column : dataset.columns) {
      const std::string key = dataset.name + "." + composed_column_name(column);
      items.push_back({&dataset, &column, nullptr, key});
      for (const ComposedValueEntry& entry : column.value_level) {
        // The entry's own column is stored, not the parent column, so readers of the item see the
        // method and comment of the entry.
        items.push_back({&dataset, &entry.column, &entry, key + "." + entry.id});
      }
    }
  }
  return items;
}

// `text_path` applies to the text alone: a refused text is reported there, or at the parent's path
// when none is given. The language goes on the inner element, not on the holder.
void push_translated_text(DefineXmlElement& parent, std::string_view name, std::string text,
                          std::string_view language, std::optional<std::string> text_path) {
  DefineXmlElement translated = new_xml_element("TranslatedText", parent.spec_path);
  translated.attribute("xml:lang", std::string(language))
      .set_text(std::move(text), std::move(text_path));
  DefineXmlElement holder = new_xml_element(name, parent.spec_path);
  holder.child(std::move(translated));
  parent.child(std::move(holder));
}

// Each reference becomes a leafID that must equal an ID written by push_define_leaf; otherwise
// check_define_tree refuses the tree as naming an unknown document.
void push_document_refs(DefineXmlElement& parent,
                        const std::vector<SubmissionDocumentReference>& references) {
  for (const SubmissionDocumentReference& reference : references) {
    DefineXmlElement ref = new_xml_element("def:DocumentRef", parent.spec_path);
    ref.attribute("leafID", "LF." + std::string(referenced_document(reference)));
    const auto* record = std::get_if<SubmissionDocumentReferenceRecord>(&reference);
    // Only the record form can carry pages. The other form, or a record without pages, gives a
    // reference to the whole document.
    if (record != nullptr && record->pages) {
      const SubmissionPageReference& pages = *record->pages;
      DefineXmlElement page_ref = new_xml_element("def:PDFPageRef", parent.spec_path);
      page_ref.attribute("PageRefs", pages.refs.value)
          .attribute("Type", std::string(vocabulary_text(pages.type.value)));
      if (pages.title) page_ref.attribute("Title", pages.title->value);
      ref.child(std::move(page_ref));
    }
    parent.child(std::move(ref));
  }
}

// Writes the target of a document reference. The "LF." prefix here and in push_document_refs must
// change together.
void push_define_leaf(DefineXmlElement& parent, std::string_view identifier, std::string link,
                      std::string title, std::optional<std::string> title_path) {
  DefineXmlElement leaf = new_xml_element("def:leaf", parent.spec_path);
  leaf.attribute("ID", "LF." + std::string(identifier)).attribute("xlink:href", std::move(link));
  DefineXmlElement title_element = new_xml_element("def:title", parent.spec_path);
  title_element.set_text(std::move(title), std::move(title_path));
  leaf.child(std::move(title_element));
  parent.child(std::move(leaf));
}

std::vector<DefineXmlElement> value_list_definitions(const ComposedDefine& define) {
  std::vector<DefineXmlElement> lists;
  for (const ComposedDataset& dataset : define.datasets) {
    for (const ComposedColumn& column : dataset.columns) {
      // Columns without entries get no list, so a "VL." identifier exists only for a column that
      // has value-level entries.
      if (column.value_level.empty()) continue;
      const std::string key = dataset.name + "." + composed_column_name(column);
      DefineXmlElement list = new_xml_element("def:ValueListDef", "datasets." + key + ".values");
      list.attribute("OID", "VL." + key);
      // Restarts for each list and is incremented before use, so the first entry has OrderNumber
      // 1.
      std::size_t order = 0;
      for (const ComposedValueEntry& entry : column.value_level) {
        const std::string entry_key = key + "." + entry.id;
        DefineXmlElement ref = new_xml_element("ItemRef", entry.spec_path);
        ref.attribute("ItemOID", "IT." + entry_key)
            .attribute("OrderNumber", std::to_string(++order))
            .attribute("Mandatory", define_yes_no(entry.column.mandatory));
        const SubmissionColumn& submission = composed_submission(entry.column);
        if (submission.role) ref.attribute("Role", submission.role->value);
        // method_definitions tests the same field and builds the same key, so this reference is
        // written exactly when its MethodDef is.
        if (submission.method) ref.attribute("MethodOID", "MT." + entry_key);
        // Each entry has a where clause of its own, built under this identifier by
        // where_clause_definitions, even if its conditions equal those of another entry.
        ref.child(std::move(new_xml_element("def:WhereClauseRef", entry.spec_path)
                                .attribute("WhereClauseOID", "WC." + entry_key)));
        list.child(std::move(ref));
      }
      lists.push_back(std::move(list));
    }
  }
  return lists;
}

// Writes one clause per value-level entry, in the order of value_list_definitions. An entry with
// no conditions still gets its element, so the reference from the value list resolves.
std::vector<DefineXmlElement> where_clause_definitions(const ComposedDefine& define) {
  std::vector<DefineXmlElement> clauses;
  for (const ComposedDataset& dataset : define.datasets) {
    for (const ComposedColumn& column : dataset.columns) {
      for (const ComposedValueEntry& entry : column.value_level) {
        DefineXmlElement clause = new_xml_element("def:WhereClauseDef", entry.spec_path);
        clause.attribute(
            "OID", "WC." + dataset.name + "." + composed_column_name(column) + "." + entry.id);
        for (const CompiledWhereCondition& condition : entry.where) {
          // Guards the index into dataset.columns below: a condition names its column by position
          // within the same dataset.
          QUELT_CHECK(condition.column < dataset.columns.size(), "where column of its dataset");
          const bool one = condition.values.size() == 1;
          // The number of values picks the comparator. A single "A" gives EQ, or NE when negated;
          // "A" and "B" give IN, or NOTIN when negated, with two CheckValue children.
          const char* comparator = condition.negated ? (one ? "NE" : "NOTIN") : (one ? "EQ" : "IN");
          DefineXmlElement check = new_xml_element("RangeCheck", entry.spec_path);
          check.attribute("Comparator", comparator)
              .attribute("SoftHard", "Soft")
              .attribute("def:ItemOID",
                         "IT." + dataset.name + "." +
                             composed_column_name(dataset.columns[condition.column]));
          for (const std::string& value : condition.values) {
            DefineXmlElement check_value = new_xml_element("CheckValue", entry.spec_path);
            check_value.set_text(value);
            check.child(std::move(check_value));
          }
          clause.child(std::move(check));
        }
        clauses.push_back(std::move(clause));
      }
    }
  }
  return clauses;
}

std::vector<DefineXmlElement> codelist_definitions(const ComposedDefine& define) {
  std::vector<DefineXmlElement> lists;
  for (const ComposedCodelist& composed : define.codelists) {
    const Codelist& codelist = composed.codelist;
    DefineXmlElement list = new_xml_element("CodeList", "codelists." + codelist.id.text);
    list.attribute("OID", "CL." + codelist.id.text)
        .attribute("Name", codelist.name.text)
        .attribute("DataType", std::string(codelist_data_type_text(codelist.data_type)));
    if (composed.standard) list.attribute("def:StandardOID", "STD." + *composed.standard);
    // Only a list with items of its own is marked as nonstandard. One that merely names an
    // external dictionary gets neither this attribute nor a standard.
    if (!composed.standard && codelist.items) list.attribute("def:IsNonStandard", "Yes");
    if (codelist.format_name) list.attribute("SASFormatName", codelist.format_name->text);
    if (codelist.items) {
      // One kind of item per list: decoded items as soon as one has a decode.
      bool decoded = false;
      // The whole list is scanned before the first element is made, since a decode on the last
      // item changes the element name of the first.
      for (const CodelistItem& item : codelist.items->items) decoded = decoded || item.decode;
      for (const CodelistItem& item : codelist.items->items) {
        const std::string coded = coded_value_text(item.value);
        DefineXmlElement element =
            new_xml_element(decoded ? "CodeListItem" : "EnumeratedItem", list.spec_path);
        element.attribute("CodedValue", coded);
        if (item.rank) element.attribute("Rank", std::to_string(*item.rank));
        if (item.extended) element.attribute("def:ExtendedValue", "Yes");
        if (decoded) {
          // In a decoded list an item without a decode repeats its coded value: "Y" with decode
          // "Yes" beside a bare "N" gives the decodes "Yes" and "N".
          push_translated_text(element, "Decode", item.decode.value_or(coded), language_of(define));
        }
        if (item.alias) push_alias(element, *item.alias);
        list.child(std::move(element));
      }
    }
    // Not an alternative to the items: a codelist holding both gets the items first, then the
    // external reference.
    if (codelist.external) {
      DefineXmlElement external = new_xml_element("ExternalCodeList", list.spec_path);
      external.attribute("Dictionary", codelist.external->dictionary.text)
          .attribute("Version", codelist.external->version.text);
      if (codelist.external->href) external.attribute("href", codelist.external->href->text);
      list.child(std::move(external));
    }
    // Added after the items because children are rendered in the order they were added.
    if (codelist.alias) push_alias(list, codelist.alias->text);
    lists.push_back(std::move(list));
  }
  return lists;
}

// Expects the result of define_items, whose keys also form the "MT." identifiers that value lists
// refer to. Items without a method are skipped, and the rest keep their order.
std::vector<DefineXmlElement> method_definitions(const ComposedDefine& define,
                                                 const std::vector<DefineItem>& items) {
  std::vector<DefineXmlElement> methods;
  for (const DefineItem& item : items) {
    const auto& method = composed_submission(*item.column).method;
    if (!method) continue;
    DefineXmlElement element =
        new_xml_element("MethodDef", "datasets." + item.key + ".submission.method");
    element.attribute("OID", "MT." + item.key);
    // The prose form holds nothing but a description, so the item key serves as the name and the
    // type is the default one.
    if (const auto* prose = std::get_if<SubmissionText>(&*method)) {
      element.attribute("Name", item.key)
          .attribute("Type", std::string(vocabulary_text(kDefaultMethodType)));
      push_translated_text(element, "Description", prose->value, language_of(define));
      methods.push_back(std::move(element));
      continue;
    }
    // With prose ruled out, the record form is taken directly; std::get throws if the variant ever
    // holds a third form.
    const auto& record = std::get<SubmissionMethodRecord>(*method);
    // A record may leave out its name, in which case the key, for example "DM.AGE", takes its
    // place.
    element.attribute("Name", record.name ? record.name->value : item.key)
        .attribute("Type", std::string(vocabulary_text(record.type.value)));
    push_translated_text(element, "Description", record.description.value, language_of(define));
    if (record.expression) {
      DefineXmlElement expression = new_xml_element("FormalExpression", element.spec_path);
      expression.attribute("Context", record.expression->context.value)
          .set_text(record.expression->code.value);
      element.child(std::move(expression));
    }
    push_document_refs(element, record.documents.references);
    methods.push_back(std::move(element));
  }
  return methods;
}

std::vector<DefineXmlElement> comment_definitions(const ComposedDefine& define,
                                                  const std::vector<DefineItem>& items) {
  std::vector<DefineXmlElement> comments;
  // Shared by datasets and items: the key is a dataset name such as "DM" or an item key such as
  // "DM.AGE", which keeps their identifiers apart.
  auto push_comment = [&](const std::string& key, const SubmissionCommentForm& comment) {
    DefineXmlElement element = new_xml_element("def:CommentDef", "datasets." + key + ".comment");
    element.attribute("OID", "COM." + key);
    if (const auto* text = std::get_if<SubmissionText>(&comment)) {
      push_translated_text(element, "Description", text->value, language_of(define));
    } else {
      const auto& record = std::get<SubmissionCommentRecord>(comment);
      push_translated_text(element, "Description", record.text.value, language_of(define));
      push_document_refs(element, record.documents.references);
    }
    comments.push_back(std::move(element));
  };
  // One cursor runs through the items across all datasets. It moves on while the item's dataset
  // pointer matches, so `items` must come from this very define, not from a copy, and in the same
  // dataset order. On a mismatch the cursor would stop and the remaining comments would be left
  // out.
  std::size_t next_item = 0;
  for (const ComposedDataset& dataset : define.datasets) {
    // The dataset's own comment precedes those of its columns and entries.
    if (dataset.submission.comment) push_comment(dataset.name, *dataset.submission.comment);
    for (; next_item < items.size() && items[next_item].dataset == &dataset; ++next_item) {
      const DefineItem& item = items[next_item];
      const auto& comment = composed_submission(*item.column).comment;
      if (comment) push_comment(item.key, *comment);
    }
  }
  return comments;
}

}  // namespace quelt
