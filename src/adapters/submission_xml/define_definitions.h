// The builders the Define-XML writer shares between its parts, the walk of
// its items, and the value-list, where-clause, codelist, method and comment
// definitions of the metadata version.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/submission_xml/define_tree.h"
#include "core/specification_submission_document/submission_references.h"

namespace quelt {

struct ComposedColumn;
struct ComposedDataset;
struct ComposedDefine;
struct ComposedValueEntry;

// A column or a value-level entry of a dataset. Items are visited dataset
// by dataset, column by column, each column followed by its entries.
struct DefineItem {
  const ComposedDataset* dataset = nullptr;
  const ComposedColumn* column = nullptr;
  // Null for a column.
  const ComposedValueEntry* entry = nullptr;
  // "<dataset>.<column>", with ".<entry id>" for an entry.
  std::string key;
};

std::vector<DefineItem> define_items(const ComposedDefine& define);

// "Yes" or "No".
std::string define_yes_no(bool flag);

// An element of the name holding one TranslatedText in the language.
void push_translated_text(DefineXmlElement& parent, std::string_view name, std::string text,
                          std::string_view language,
                          std::optional<std::string> text_path = std::nullopt);
void push_document_refs(DefineXmlElement& parent,
                        const std::vector<SubmissionDocumentReference>& references);
void push_define_leaf(DefineXmlElement& parent, std::string_view identifier, std::string link,
                      std::string title, std::optional<std::string> title_path = std::nullopt);

std::vector<DefineXmlElement> value_list_definitions(const ComposedDefine& define);
std::vector<DefineXmlElement> where_clause_definitions(const ComposedDefine& define);
std::vector<DefineXmlElement> codelist_definitions(const ComposedDefine& define);
std::vector<DefineXmlElement> method_definitions(const ComposedDefine& define,
                                                 const std::vector<DefineItem>& items);
std::vector<DefineXmlElement> comment_definitions(const ComposedDefine& define,
                                                  const std::vector<DefineItem>& items);

}  // namespace quelt
