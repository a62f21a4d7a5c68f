/*
 * Turns composed submission content into an element tree and sends the finished document to a byte
 * sink. write_define_xml runs the content checks, builds the tree, checks it and only then creates
 * the output buffer, so a refusal in those first stages leaves the sink untouched. Identifiers are
 * a prefix joined to a key, such as "IT." for items, and a reference repeats the same joining
 * instead of looking its target up. A prefix or key must therefore change at the definition and at
 * its references together; the tree check refuses the document when the two no longer meet.
 */
#include "adapters/submission_xml/define_writer.h"

#include <array>
#include <utility>

#include "adapters/submission_output/output_buffer.h"
#include "adapters/submission_xml/define_definitions.h"
#include "adapters/submission_xml/define_tree.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/submission_composition/column_composition_context.h"
#include "core/submission_composition/composed_define.h"
#include "core/submission_composition/sas_rules.h"
#include "core/submission_composition/submission_diagnostic.h"

namespace quelt {
namespace {

// Compared byte for byte, so "ADaMIG" is accepted and "adamig" is refused.
constexpr std::array<std::string_view, 11> kStandardNames = {
    "ADaMIG",    "ADaMIG-MD", "BIMO",      "CDISC/NCI",   "SDTMIG",        "SDTMIG-AP",
    "SDTMIG-MD", "SENDIG",    "SENDIG-AR", "SENDIG-DART", "SENDIG-GENETOX"};
// Consulted only for a standard that has a publishing set; a standard without one passes.
constexpr std::array<std::string_view, 5> kPublishingSets = {"CDASH", "DEFINE-XML", "ADaM", "SDTM",
                                                             "SEND"};

// The array length is deduced, which lets the two lists of different sizes share one search.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (const std::string_view known : texts) {
    if (known == text) return true;
  }
  return false;
}

// Accepts one to eight ASCII characters: first a letter, "_" or "$", then letters, digits, "_" or
// ".". "$AGEGR1" passes with seven characters, "1ABC" fails on its first, and "$AGEGRP1." fails
// with nine. A lone "$" passes, because the loop then has nothing to test.
bool is_sas_format_name(std::string_view name) {
  if (name.empty() || name.size() > 8) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(name.front()) && name.front() != '_' && name.front() != '$') return false;
  for (const char c : name.substr(1)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '.') return false;
  }
  return true;
}

// Sets no separate text path, so a refused character in the text is reported at the given spec
// path.
DefineXmlElement text_element(std::string_view name, std::string_view spec_path, std::string text) {
  DefineXmlElement element = new_xml_element(name, spec_path);
  element.set_text(std::move(text));
  return element;
}

// Attributes and children are written in the order they are added here: description, item
// references, class, then the archive leaf. The references and the class take the group's spec
// path, so a failure in one of them points at the dataset and not at a column.
DefineXmlElement dataset_definition(const ComposedDefine& define, const ComposedDataset& dataset) {
  const std::string_view language = define.section.xml_lang.text;
  const bool adam = define.section.model == SectionModel::Adam;
  DefineXmlElement group =
      new_xml_element("ItemGroupDef", "datasets." + dataset.name + ".submission");
  group.attribute("OID", "IG." + dataset.name).attribute("Name", dataset.name);
  if (!adam && !dataset.domain.empty()) group.attribute("Domain", dataset.domain);
  group.attribute("Purpose", adam ? "Analysis" : "Tabulation");
  // Name is written in either case; the SAS name is added only when the dataset name satisfies the
  // SAS rule.
  if (is_sas_dataset_name(dataset.name)) group.attribute("SASDatasetName", dataset.name);
  const SubmissionDataset& submission = dataset.submission;
  group.attribute("Repeating", define_yes_no(submission.repeating.value))
      .attribute("IsReferenceData", define_yes_no(submission.reference_data.value))
      .attribute("def:Structure", submission.structure.value);
  // Tied to the same condition as the leaf pushed at the end of this function. A reference written
  // without its leaf would be refused by check_define_tree.
  if (dataset.transport_location) group.attribute("def:ArchiveLocationID", "LF." + dataset.name);
  // Has to spell the identifier of one of the standards that build_define_tree writes under
  // "STD."; otherwise the reference stays unresolved and the document is refused.
  group.attribute("def:StandardOID", "STD." + dataset.standard);
  if (submission.comment) group.attribute("def:CommentOID", "COM." + dataset.name);
  if (submission.has_no_data.value) group.attribute("def:HasNoData", "Yes");

  push_translated_text(group, "Description", submission.label.value, language);
  std::size_t order = 0;
  for (const ComposedColumn& column : dataset.columns) {
    // For dataset ADSL and column AGE the key is "ADSL.AGE", giving "IT.ADSL.AGE" and, with a
    // method, "MT.ADSL.AGE". item_definition takes the same key from DefineItem, and both
    // spellings must agree.
    const std::string key = dataset.name + "." + composed_column_name(column);
    // Hides the dataset's submission inside the loop. After the loop the name means the dataset
    // again, which is what the class and subclass below read.
    const SubmissionColumn& submission = composed_submission(column);
    DefineXmlElement ref = new_xml_element("ItemRef", group.spec_path);
    // The counter is raised before it is printed, so the first column gets order number 1 and the
    // numbers have no gaps.
    ref.attribute("ItemOID", "IT." + key)
        .attribute("OrderNumber", std::to_string(++order))
        .attribute("Mandatory", define_yes_no(column.mandatory));
    if (column.key_sequence) ref.attribute("KeySequence", std::to_string(*column.key_sequence));
    if (submission.role) ref.attribute("Role", submission.role->value);
    if (submission.method) ref.attribute("MethodOID", "MT." + key);
    group.child(std::move(ref));
  }
  DefineXmlElement class_element = new_xml_element("def:Class", group.spec_path);
  class_element.attribute("Name", std::string(vocabulary_text(submission.class_name.value)));
  if (submission.subclass) {
    // attribute() returns an lvalue reference to the temporary, so without the move the element
    // would be copied into its parent. The temporary lives until the end of the statement, which
    // makes moving from it valid.
    class_element.child(std::move(
        new_xml_element("def:SubClass", group.spec_path)
            .attribute("Name", std::string(vocabulary_text(submission.subclass->value)))));
  }
  group.child(std::move(class_element));
  if (dataset.transport_location) {
    const std::string& location = *dataset.transport_location;
    // The leaf title is the part after the last slash: "m5/datasets/adsl.xpt" gives "adsl.xpt",
    // and a location without a slash is used whole.
    const std::size_t slash = location.rfind('/');
    push_define_leaf(group, dataset.name, location,
                     slash == std::string::npos ? location : location.substr(slash + 1));
  }
  return group;
}

// Serves columns and their value-level entries alike: the item supplies the key and the column
// from which the attributes are read, and a null entry marks the column itself.
DefineXmlElement item_definition(const ComposedDefine& define, const DefineItem& item) {
  const ComposedColumn& column = *item.column;
  // The label is dereferenced further down without another test, so its presence is a precondition
  // that composition has to meet.
  QUELT_CHECK(column.entry.label.has_value(), "composed label");
  const std::string& name = composed_column_name(column);
  const SubmissionColumn& submission = composed_submission(column);
  std::optional<std::string> significant_digits;
  if (submission.significant_digits) significant_digits = submission.significant_digits->value;
  DefineXmlElement element = new_xml_element("ItemDef", "datasets." + item.key + ".submission");
  element.attribute("OID", "IT." + item.key)
      .attribute("Name", name)
      .attribute("DataType", std::string(vocabulary_text(column.data_type)))
      .optional_attribute("Length", column.length)
      .optional_attribute("SignificantDigits", significant_digits);
  if (is_sas_name(name)) element.attribute("SASFieldName", name);
  element.optional_attribute("def:DisplayFormat", column.display_format);
  if (submission.comment) element.attribute("def:CommentOID", "COM." + item.key);

  // The label gets its own path, so a bad character is reported at the column's ".label" and not
  // at the ".submission" path of the element.
  push_translated_text(element, "Description", column.entry.label->value,
                       define.section.xml_lang.text,
                       "datasets." + item.dataset->name + ".columns." + name + ".label");
  if (submission.codelist) {
    element.child(std::move(new_xml_element("CodeListRef", element.spec_path)
                                .attribute("CodeListOID", "CL." + submission.codelist->value)));
  }
  for (const ComposedOrigin& origin : column.origins) {
    DefineXmlElement origin_element = new_xml_element("def:Origin", element.spec_path);
    origin_element.attribute("Type", std::string(vocabulary_text(origin.origin.type.value)));
    // Source follows the effective source worked out by composition, and the attribute is left out
    // when there is none.
    if (origin.effective_source) {
      origin_element.attribute("Source", std::string(vocabulary_text(*origin.effective_source)));
    }
    if (origin.origin.description) {
      push_translated_text(origin_element, "Description", origin.origin.description->value,
                           define.section.xml_lang.text);
    }
    push_document_refs(origin_element, origin.documents);
    element.child(std::move(origin_element));
  }
  // Only the column's own definition points at a value list. An entry of that list is also built
  // here, and without the null test it would refer to the list it belongs to.
  if (item.entry == nullptr && !column.value_level.empty()) {
    element.child(std::move(new_xml_element("def:ValueListRef", element.spec_path)
                                .attribute("ValueListOID", "VL." + item.key)));
  }
  return element;
}

}  // namespace

// Reads the composed content and builds nothing. The tests run in a fixed order and stop at the
// first refusal, so content with several faults yields the same diagnostic each time.
std::expected<void, PathDiagnostic> check_define_content(const ComposedDefine& define) {
  if (auto created = check_created_datetime(define.creation_date_time); !created) {
    return std::unexpected(schema_violation_diagnostic(
        "created", "CreationDateTime", JsonValue::string(define.creation_date_time)));
  }
  if (define.standards.empty()) {
    return std::unexpected(schema_violation_diagnostic("standards", "Standards requires a standard",
                                                       JsonValue::array()));
  }
  for (const ComposedStandard& standard : define.standards) {
    if (!one_of(kStandardNames, standard.name)) {
      return std::unexpected(schema_violation_diagnostic("standards", "StandardName enumeration",
                                                         JsonValue::string(standard.name)));
    }
    if (standard.publishing_set && !one_of(kPublishingSets, *standard.publishing_set)) {
      return std::unexpected(
          schema_violation_diagnostic("standards", "StandardPublishingSet enumeration",
                                      JsonValue::string(*standard.publishing_set)));
    }
  }
  for (const ComposedCodelist& composed : define.codelists) {
    const Codelist& codelist = composed.codelist;
    const std::string path = "codelists." + codelist.id.text;
    // A present but empty item list counts as no items. With a dictionary such a codelist passes;
    // without one it is refused below, as the codelist must have exactly one of the two.
    const bool items = codelist.items && !codelist.items->items.empty();
    if (items && codelist.external) {
      return std::unexpected(schema_violation_diagnostic(
          path, "CodeList has both items and a dictionary", JsonValue::array()));
    }
    if (!items && !codelist.external) {
      return std::unexpected(schema_violation_diagnostic(
          path, "CodeList requires an item or dictionary", JsonValue::array()));
    }
    if (codelist.format_name && !is_sas_format_name(codelist.format_name->text)) {
      return std::unexpected(
          schema_violation_diagnostic(path + ".format_name", "SASFormatName facet",
                                      JsonValue::string(codelist.format_name->text)));
    }
  }
  return {};
}

// Assembles the document without validating it. Children are added in the order they are to
// appear, since rendering does not sort, and each element is filled before it is moved into its
// parent, because the local is spent afterwards.
DefineXmlElement build_define_tree(const ComposedDefine& define) {
  // Computed once and shared, so item definitions, methods and comments all work from the same
  // list of items.
  const std::vector<DefineItem> items = define_items(define);

  DefineXmlElement odm = new_xml_element("ODM", "study");
  // The renderer treats namespace declarations as ordinary attributes and prints prefixed names as
  // they stand. The "def:" and "xlink:" prefixes used further down depend on these declarations at
  // the root.
  odm.attribute("xmlns", "http://www.cdisc.org/ns/odm/v1.3")
      .attribute("xmlns:def", "http://www.cdisc.org/ns/def/v2.1")
      .attribute("xmlns:xlink", "http://www.w3.org/1999/xlink")
      .attribute("ODMVersion", "1.3.2")
      .attribute("FileType", "Snapshot")
      .attribute("FileOID", define.file_oid)
      .attribute("CreationDateTime", define.creation_date_time);
  if (define.section.originator) odm.attribute("Originator", define.section.originator->text);
  odm.attribute("SourceSystem", "quelt")
      .attribute("SourceSystemVersion", define.source_system_version)
      .attribute("def:Context",
                 define.section.context == DefineContext::Other ? "Other" : "Submission");

  DefineXmlElement study = new_xml_element("Study", "study");
  study.attribute("OID", "STDY." + define.study.id.text);
  DefineXmlElement globals = new_xml_element("GlobalVariables", "study");
  globals.child(text_element("StudyName", "study", define.study.name.text))
      .child(text_element("StudyDescription", "study", define.study.description.text))
      .child(text_element("ProtocolName", "study", define.study.protocol_name.text));
  study.child(std::move(globals));

  DefineXmlElement version = new_xml_element("MetaDataVersion", "metadata_version");
  version.attribute("OID", "MDV." + define.metadata_version_id)
      .attribute("Name", define.metadata_version_name)
      .optional_attribute("Description", define.metadata_version_description)
      .attribute("def:DefineVersion", "2.1.11");

  DefineXmlElement standards = new_xml_element("def:Standards", "standards");
  for (const ComposedStandard& standard : define.standards) {
    DefineXmlElement element = new_xml_element("def:Standard", "standards");
    element.attribute("OID", "STD." + standard.identifier)
        .attribute("Name", standard.name)
        .attribute("Type", standard.type)
        .optional_attribute("PublishingSet", standard.publishing_set)
        .attribute("Version", standard.version)
        .attribute("Status", standard.status);
    standards.child(std::move(element));
  }
  version.child(std::move(standards));

  // Goes through the documents once per kind, keeping their order within it. A holder without a
  // matching document is dropped, so no empty element is written.
  for (const auto& [kind, name] : {std::pair{DocumentKind::AnnotatedCrf, "def:AnnotatedCRF"},
                                   std::pair{DocumentKind::Supplemental, "def:SupplementalDoc"}}) {
    DefineXmlElement holder = new_xml_element(name, "documents");
    for (const SupportingDocument& document : define.section.documents) {
      if (document.kind != kind) continue;
      holder.child(std::move(new_xml_element("def:DocumentRef", "documents")
                                 .attribute("leafID", "LF." + document.id.text)));
    }
    if (!holder.children.empty()) version.child(std::move(holder));
  }
  // The returned vector lives as long as the loop, and its elements are taken by non-const
  // reference so that whole subtrees are moved out and not copied.
  for (DefineXmlElement& list : value_list_definitions(define)) version.child(std::move(list));
  for (DefineXmlElement& clause : where_clause_definitions(define))
    version.child(std::move(clause));
  for (const ComposedDataset& dataset : define.datasets) {
    version.child(dataset_definition(define, dataset));
  }
  for (const DefineItem& item : items) version.child(item_definition(define, item));
  for (DefineXmlElement& codelist : codelist_definitions(define))
    version.child(std::move(codelist));
  for (DefineXmlElement& method : method_definitions(define, items))
    version.child(std::move(method));
  for (DefineXmlElement& comment : comment_definitions(define, items))
    version.child(std::move(comment));
  const std::string_view section = section_key_text(define.section.model);
  // Each supporting document gets a leaf whatever its kind, which gives the leafID values above
  // something to resolve to. The index is needed for the title's path, which for the first
  // document ends in ".documents[0].title".
  for (std::size_t index = 0; index < define.section.documents.size(); ++index) {
    const SupportingDocument& document = define.section.documents[index];
    push_define_leaf(version, document.id.text, document.link.text, document.title.text,
                     std::string(section) + ".documents[" + std::to_string(index) + "].title");
  }
  // The version has to be complete before this move; anything added to the local afterwards would
  // not reach the document.
  study.child(std::move(version));
  odm.child(std::move(study));
  return odm;
}

std::expected<void, PathDiagnostic> write_define_xml(const ComposedDefine& define, ByteSink& sink,
                                                     std::uint64_t limit) {
  QUELT_RETURN_IF_ERROR(check_define_content(define));
  const DefineXmlElement root = build_define_tree(define);
  QUELT_RETURN_IF_ERROR(check_define_tree(root));
  OutputBuffer out(sink, "study", limit);
  // The prolog belongs to no element, so it goes straight to the buffer, which was created with
  // "study" as its path.
  QUELT_RETURN_IF_ERROR(out.append(kXmlProlog));
  // The stylesheet instruction has to stand between the prolog and the root. Escaping in attribute
  // mode turns a quote in the link into an entity, so it cannot end the href early. A link refused
  // here ends the write after the prolog was appended.
  if (define.section.stylesheet) {
    QUELT_ASSIGN_OR_RETURN(const std::string link,
                           escape_xml_text(define.section.stylesheet->text, "stylesheet", true));
    QUELT_RETURN_IF_ERROR(
        out.append("<?xml-stylesheet type=\"text/xsl\" href=\"" + link + "\"?>\n"));
  }
  QUELT_RETURN_IF_ERROR(render_xml_element(root, 0, out));
  // The write succeeds only if finishing the buffer does, even when the whole tree was rendered.
  return out.finish();
}

}  // namespace quelt
