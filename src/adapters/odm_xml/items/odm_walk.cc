/*
 * Walks the XML events of an ODM document and turns each ItemData inside a ClinicalData into one
 * table row. A stack of frames, one per open element, tells what the next event means, while
 * separate fields hold the open study, subject, event, form and groups. Definitions met outside a
 * ClinicalData are registered by study, metadata version and OID, and later supply names where the
 * data gives none. An ItemData gathers its attributes and text in a record, which is checked and
 * handed to the table builder when the element ends. WalkSink feeds the events in and sizes the
 * table once from an early sample.
 */
#include "adapters/odm_xml/items/odm_walk.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapters/odm_xml/xml/xml_element.h"
#include "core/internal_error.h"
#include "core/odm_items/clinical_item_table.h"

namespace quelt {
namespace {

namespace r = odm_read_error;

using OptionalText = std::optional<std::string>;
using WalkStep = std::expected<void, OdmReadError>;

// Foreign and Inert elements add nothing themselves, but their children are still examined. A
// Skipped element passes its kind on to its whole subtree. Context covers the elements whose
// values fill the context columns, with ContextElement telling which one.
enum class FrameKind : std::uint8_t {
  Foreign,
  Skipped,
  RootElement,
  Inert,
  Study,
  MetaDataVersion,
  Context,
  ItemData,
  Value,
};

// Tells end() which open context to clear, and names the element in a layout error. None belongs
// to frames that are not contexts.
enum class ContextElement : std::uint8_t {
  None,
  ClinicalData,
  SubjectData,
  StudyEventData,
  FormData,
  ItemGroupData,
};

std::string_view context_element_name(ContextElement element) {
  switch (element) {
    case ContextElement::ClinicalData:
      return "ClinicalData";
    case ContextElement::SubjectData:
      return "SubjectData";
    case ContextElement::StudyEventData:
      return "StudyEventData";
    case ContextElement::FormData:
      return "FormData";
    case ContextElement::ItemGroupData:
      return "ItemGroupData";
    case ContextElement::None:
      break;
  }
  internal_error("a context frame names its clinical element");
}

// What the walk remembers of one open element. The defaults also stand in as the parent when no
// frame is open.
struct WalkFrame {
  FrameKind kind = FrameKind::Inert;
  ContextElement context = ContextElement::None;
  // ItemData: it has an active record. Value: the first Value child of such
  // an ItemData, whose text is collected.
  bool flag = false;
};

// One open ItemData inside a ClinicalData.
struct ActiveItemRecord {
  // Appended to piece by piece, because the text of one Value may arrive in several events.
  std::string value_text;
  OptionalText item_oid;
  OptionalText value_attribute;
  OptionalText is_null;
  OptionalText item_name;
  bool item_name_ambiguous = false;
  // Counts Value children in the document's namespace only; one from another namespace sets a flag
  // of its own.
  std::uint64_t value_children = 0;
  bool value_attribute_namespaced = false;
  bool value_child_namespaced = false;
  bool value_has_elements = false;
  // Set by text directly under the ItemData that is more than white space.
  bool text_outside_value = false;
};

// The transparent hash, with the transparent comparison, lets a string view be looked up without
// building a string for it.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// The Names of the definitions of one Study and MetaDataVersion, by kind
// and OID; the two OIDs are held once, as the scope's key.
struct DefinitionScope {
  // The array is indexed by the definition kind. An empty optional is a definition without a Name,
  // which is not the same as an OID that was never registered.
  std::array<std::unordered_map<std::string, OptionalText, TextHash, std::equal_to<>>, 4> names;
};

// Holds definition Names by scope and OID. Contexts keep pointers to scopes and Names in here,
// which stay valid because neither kind of map moves its elements when it grows and nothing is
// erased.
class DefinitionRegistry {
 public:
  WalkStep register_definition(OdmDefinitionKind kind, const std::string& study,
                               const std::string& metadata_version, std::string_view oid,
                               std::optional<std::string_view> name) {
    // The scope is created by its first definition, so a study and version without definitions
    // have none.
    DefinitionScope& scope = scopes_[{study, metadata_version}];
    auto& names = scope.names[static_cast<std::size_t>(kind)];
    const auto found = names.find(oid);
    if (found == names.end()) {
      names.emplace(std::string(oid), name ? OptionalText(std::string(*name)) : std::nullopt);
      return {};
    }
    const OptionalText& known = found->second;
    // Repeating a definition is accepted when both Names are absent or both are equal. A Name in
    // one and none in the other is a conflict, as are two different Names.
    const bool agree = known.has_value() == name.has_value() && (!name || *known == *name);
    if (agree) return {};
    return std::unexpected(
        OdmReadError{r::MetadataConflict{kind, study, metadata_version, std::string(oid)}});
  }

  const DefinitionScope* scope(const std::string& study,
                               const std::string& metadata_version) const {
    const auto found = scopes_.find({study, metadata_version});
    return found == scopes_.end() ? nullptr : &found->second;
  }

 private:
  // An ordered map, so a pair of strings serves as the key without a hash of its own.
  std::map<std::pair<std::string, std::string>, DefinitionScope> scopes_;
};

struct ClinicalContext {
  std::string study_oid;
  std::string metadata_version_oid;
  // Null when nothing was registered for this study and version before the ClinicalData opened.
  const DefinitionScope* definitions = nullptr;
};
struct SubjectContext {
  std::string key;
  OptionalText study_subject_id;
  OptionalText status;
};
// The contexts keep the Name their definition registered, found when they
// open: no definition is registered while a ClinicalData is open.
struct EventContext {
  std::string oid;
  const OptionalText* defined_name = nullptr;
  OptionalText repeat_key;
  OptionalText name;
  OptionalText start_date;
  OptionalText status;
  OptionalText workflow_status;
};
struct FormContext {
  std::string oid;
  const OptionalText* defined_name = nullptr;
  OptionalText repeat_key;
  OptionalText name;
  OptionalText layout_oid;
  OptionalText status;
  OptionalText workflow_status;
  OptionalText open_queries;
};
struct GroupContext {
  std::string oid;
  const OptionalText* defined_name = nullptr;
  OptionalText repeat_key;
  OptionalText name;
  OptionalText transaction_type;
};

OdmReadError layout_error(OdmLayoutProblem problem) {
  // Built in place: a temporary alternative moved into the error trips a
  // false uninitialised-use warning of g++ 12 in optimised builds.
  OdmReadError error(std::in_place_type<r::LayoutUnsupported>);
  std::get<r::LayoutUnsupported>(error).problem = std::move(problem);
  return error;
}

OdmReadError nested_error(std::string_view element) {
  return layout_error(odm_layout::NestedElement{std::string(element)});
}

OdmReadError document_error(OdmDocumentProblem problem) {
  return r::DocumentUnsupported{std::move(problem)};
}

// The view borrows from the text, so it lasts only until that text is changed or destroyed.
std::optional<std::string_view> view_of(const OptionalText& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Inlined: it runs for several attributes of every ItemData, and a call
// passes the optional view through memory.
[[gnu::always_inline]] inline void assign_text(OptionalText& target,
                                               std::optional<std::string_view> value) {
  if (!value) {
    target.reset();
  } else if (target) {
    // Assigning into the string already there can reuse its storage, which matters for records and
    // groups whose slots serve again and again.
    target->assign(*value);
  } else {
    target.emplace(*value);
  }
}

// A required unnamespaced attribute: absent or empty is AttributeMissing.
std::expected<std::string_view, OdmReadError> required_odm_attribute(const XmlElement& element,
                                                                     std::string_view attribute) {
  // The view returned belongs to the element, so callers copy it into whatever outlives the start
  // event.
  const std::optional<std::string_view> value = element.attribute_value(attribute);
  if (!value || value->empty()) {
    return std::unexpected(OdmReadError{
        r::AttributeMissing{std::string(element.local_name()), std::string(attribute)}});
  }
  return *value;
}

// Reads the namespaced attributes in order into their targets; the first
// ambiguous one ends the read.
WalkStep read_namespaced(
    const XmlElement& element,
    std::initializer_list<std::pair<std::string_view, OptionalText*>> targets) {
  for (const auto& [attribute, target] : targets) {
    // A missing attribute and an ambiguous one are different outcomes here: only the latter is an
    // error. Targets read before the failure keep their new values.
    auto value = element.namespaced_attribute_value(attribute);
    if (!value) return std::unexpected(std::move(value).error());
    *target = std::move(*value);
  }
  return {};
}

// The explicit name when there is one, else the definition's Name.
std::optional<std::string_view> name_or_defined(const OptionalText& explicit_name,
                                                const OptionalText* defined) {
  // An explicit name that is empty still counts and hides the definition's Name.
  if (explicit_name) return std::string_view(*explicit_name);
  return defined == nullptr ? std::nullopt : view_of(*defined);
}

// Nothing below these elements is interpreted, so definitions or items inside them have no effect.
bool is_skipped_subtree(std::string_view name) {
  return name == "Signature" || name == "AdminData" || name == "Annotation" ||
         name == "AuditRecord" || name == "ReferenceData";
}

// The kind returned also picks the map within a DefinitionScope.
std::optional<OdmDefinitionKind> odm_definition_kind(std::string_view name) {
  if (name == "StudyEventDef") return OdmDefinitionKind::Event;
  if (name == "FormDef") return OdmDefinitionKind::Form;
  if (name == "ItemGroupDef") return OdmDefinitionKind::Group;
  if (name == "ItemDef") return OdmDefinitionKind::Item;
  return std::nullopt;
}

bool is_typed_item_data(std::string_view name) {
  static constexpr std::array<std::string_view, 22> kTyped = {"ItemDataAny",
                                                              "ItemDataString",
                                                              "ItemDataInteger",
                                                              "ItemDataFloat",
                                                              "ItemDataDouble",
                                                              "ItemDataDate",
                                                              "ItemDataTime",
                                                              "ItemDataDatetime",
                                                              "ItemDataBoolean",
                                                              "ItemDataHexBinary",
                                                              "ItemDataBase64Binary",
                                                              "ItemDataHexFloat",
                                                              "ItemDataBase64Float",
                                                              "ItemDataPartialDate",
                                                              "ItemDataPartialTime",
                                                              "ItemDataPartialDatetime",
                                                              "ItemDataDurationDatetime",
                                                              "ItemDataIntervalDatetime",
                                                              "ItemDataIncompleteDatetime",
                                                              "ItemDataIncompleteDate",
                                                              "ItemDataIncompleteTime",
                                                              "ItemDataURI"};
  // A cheap first test that spares most names the comparisons below. Plain "ItemData" passes it
  // but is not in the list, so it is not a typed name.
  if (!name.starts_with("ItemData")) return false;
  for (const std::string_view typed : kTyped) {
    if (name == typed) return true;
  }
  return false;
}

// Only the four XML white space characters count; an empty text counts as white space.
bool is_xml_white_space(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// The state machine behind the reading. start() pushes one frame for each element it accepts and
// end() pops one, so the calls have to be balanced. After a failed step the frames and contexts
// may no longer match the document, so the walk is not meant to go on. Rows reach the builder from
// end() alone, when an ItemData closes.
class ClinicalItemWalk {
 public:
  explicit ClinicalItemWalk(const ClinicalItemLimits& limits) : builder_(limits) {}

  WalkStep start(const XmlElement& element) {
    if (!has_root_) return start_root(element);
    return start_element(element);
  }
  WalkStep end();
  void text(std::string_view text);
  std::expected<ClinicalItems, OdmReadError> finish() &&;
  std::uint64_t rows() const { return builder_.rows(); }
  void reserve_rows(std::uint64_t expected) { builder_.reserve_rows(expected); }

 private:
  WalkStep start_root(const XmlElement& element);
  WalkStep start_element(const XmlElement& element);
  WalkStep start_outside_clinical_data(const XmlElement& element, std::string_view name,
                                       std::optional<bool> value_flag);
  WalkStep start_inside_clinical_data(const XmlElement& element, std::string_view name,
                                      std::optional<bool> value_flag);
  WalkStep open_item_record(const XmlElement& element);
  WalkStep push_item_data_row(bool has_record);
  // The registered Name of a definition of the open ClinicalData's study and
  // metadata version; null when none is registered.
  const OptionalText* defined_name(OdmDefinitionKind kind, std::string_view oid) const;
  // The same for an ItemDef, remembered for the ItemOIDs met last: rows
  // repeat a few items over and over.
  const OptionalText* defined_item_name(const std::string& oid);
  // The context columns of a row under the open contexts.
  ClinicalItemContext open_context(bool form_layout) const;
  void push(FrameKind kind, ContextElement context = ContextElement::None, bool flag = false) {
    // Any context that opens may change the context columns, so the next row has to set them
    // again.
    if (kind == FrameKind::Context) context_changed_ = true;
    frames_.push_back(WalkFrame{kind, context, flag});
  }
  // Needs at least one open record. Callers make sure of it by testing the flag of an ItemData or
  // Value frame first.
  ActiveItemRecord& last_record() { return records_[open_records_ - 1]; }

  // One frame per open element, the root's at the bottom.
  std::vector<WalkFrame> frames_;
  bool has_root_ = false;
  std::string root_namespace_;
  // Points at the root's namespace string inside the reader's data. It is compared by address
  // first, with root_namespace_ as the fallback by content.
  const std::string* root_binding_ = nullptr;
  std::string root_version_;
  OptionalText root_file_oid_;
  // The open Study and MetaDataVersion, set only by elements outside a ClinicalData. They decide
  // where definitions are registered, and not which study a row belongs to.
  OptionalText current_study_;
  OptionalText current_metadata_version_;
  std::optional<ClinicalContext> clinical_;
  std::optional<SubjectContext> subject_;
  std::optional<EventContext> event_;
  std::optional<FormContext> form_;
  // The open ItemGroupData contexts, innermost last; slots past
  // open_groups_ are kept for reuse.
  std::vector<GroupContext> groups_;
  std::size_t open_groups_ = 0;
  // The active item records, innermost last, reused like the groups.
  std::vector<ActiveItemRecord> records_;
  std::size_t open_records_ = 0;
  // Counts the open ItemData elements, with or without a record, to catch nesting and contexts
  // that close inside one.
  std::uint64_t item_data_depth_ = 0;
  bool clinical_data_seen_ = false;
  // A context opened or closed since the builder's context was last set.
  bool context_changed_ = true;
  DefinitionRegistry definitions_;
  // Forgotten when a ClinicalData opens: each has its own definitions.
  struct RecentItemName {
    std::string oid;
    const OptionalText* name = nullptr;
    bool known = false;
  };
  // A small direct-mapped cache: each OID has one possible slot, and a new OID replaces what the
  // slot held.
  std::array<RecentItemName, 16> recent_item_names_{};
  ClinicalItemTableBuilder builder_;
};

WalkStep ClinicalItemWalk::start_root(const XmlElement& element) {
  if (element.local_name() != "ODM")
    return std::unexpected(document_error(odm_document::RootNotOdm{}));
  const std::optional<std::string_view> name_space = element.name_space();
  std::string_view family;
  if (name_space == kOdm13Namespace) {
    family = "1.3";
  } else if (name_space == kOdm20Namespace) {
    family = "2.0";
  } else {
    return std::unexpected(document_error(odm_document::UnsupportedNamespace{
        name_space ? OptionalText(std::string(*name_space)) : std::nullopt}));
  }
  // Without a version the root counts as plain "1.3" or "2.0", by its namespace, and that text
  // also fills the version column.
  std::optional<std::string_view> version = element.attribute_value("ODMVersion");
  if (!version || version->empty()) version = family;
  if (!odm_version_in_family(*version, family)) {
    return std::unexpected(document_error(odm_document::VersionConflict{std::string(*version)}));
  }
  if (auto failure = check_file_type_attribute(element.attribute_value("FileType"))) {
    return std::unexpected(std::move(*failure));
  }
  if (auto failure =
          check_transaction_type_attribute("ODM", element.attribute_value("TransactionType"))) {
    return std::unexpected(std::move(*failure));
  }
  // Set only after all checks passed, so a refused root leaves the walk without one and finish()
  // reports that.
  has_root_ = true;
  root_binding_ = element.namespace_name();
  // The namespace is known to be there: its absence was refused above with the unsupported ones.
  root_namespace_ = std::string(*name_space);
  root_version_ = std::string(*version);
  assign_text(root_file_oid_, element.attribute_value("FileOID"));
  push(FrameKind::RootElement);
  return {};
}

WalkStep ClinicalItemWalk::start_element(const XmlElement& element) {
  const WalkFrame parent = frames_.empty() ? WalkFrame{} : frames_.back();
  // Tested before the element is looked at, so content of a skipped subtree cannot cause an error.
  if (parent.kind == FrameKind::Skipped) {
    push(FrameKind::Skipped);
    return {};
  }
  // Most elements resolve to the root's own declaration, which stays in
  // scope (and in place) while the root is open.
  const std::string* name_space = element.namespace_name();
  // The address comparison settles the common case without reading the text. Another declaration
  // of the same namespace, perhaps with another prefix, still matches by content.
  const bool in_document =
      name_space != nullptr && (name_space == root_binding_ || *name_space == root_namespace_);
  const std::string_view name = element.local_name();
  // Noted before the namespace is considered, so a foreign element inside the Value counts too.
  if (parent.kind == FrameKind::Value && parent.flag) last_record().value_has_elements = true;
  // Set for a Value child of an ItemData with a record: whether it is the
  // first one.
  std::optional<bool> value_flag;
  // A Value gets its own branch because even one from a foreign namespace must be remembered; it
  // makes the item's value unsupported when the ItemData ends.
  if (parent.kind == FrameKind::ItemData && parent.flag && name == "Value") {
    ActiveItemRecord& record = last_record();
    if (!in_document) {
      record.value_child_namespaced = true;
      push(FrameKind::Foreign);
      return {};
    }
    // The count is taken before it is raised, so the first Value yields true and has its text
    // collected, and later ones yield false.
    value_flag = record.value_children++ == 0;
  } else {
    // The namespace goes first: a foreign element with the name of a skipped one is Foreign, and
    // its children are still examined.
    if (!in_document) {
      push(FrameKind::Foreign);
      return {};
    }
    if (is_skipped_subtree(name)) {
      push(FrameKind::Skipped);
      return {};
    }
  }
  // Runs for each element that is neither foreign nor skipped, whatever its name.
  if (auto failure =
          check_transaction_type_attribute(name, element.attribute_value("TransactionType"))) {
    return std::unexpected(std::move(*failure));
  }
  if (name == "MetaDataVersion") {
    if (current_metadata_version_) return std::unexpected(nested_error("MetaDataVersion"));
    // Inside a ClinicalData the element is framed but sets nothing, and end() makes the same test
    // before it clears. Without that pairing an inner element could clear the value of an outer
    // one.
    if (!clinical_) {
      if (!current_study_) {
        return std::unexpected(layout_error(odm_layout::MetaDataVersionOutsideStudy{}));
      }
      auto oid = required_odm_attribute(element, "OID");
      if (!oid) return std::unexpected(std::move(oid).error());
      current_metadata_version_.emplace(*oid);
    }
    push(FrameKind::MetaDataVersion);
    return {};
  }
  if (name == "Study") {
    // The nesting test comes before the one for a ClinicalData, so a Study is refused while
    // another is open even there.
    if (current_study_) return std::unexpected(nested_error("Study"));
    if (!clinical_) {
      auto oid = required_odm_attribute(element, "OID");
      if (!oid) return std::unexpected(std::move(oid).error());
      current_study_.emplace(*oid);
    }
    push(FrameKind::Study);
    return {};
  }
  if (name == "ODM") return std::unexpected(document_error(odm_document::NestedOdm{}));
  // The same names mean different things on the two sides: definitions count only outside a
  // ClinicalData, contexts and item records only inside.
  if (clinical_) return start_inside_clinical_data(element, name, value_flag);
  return start_outside_clinical_data(element, name, value_flag);
}

WalkStep ClinicalItemWalk::start_outside_clinical_data(const XmlElement& element,
                                                       std::string_view name,
                                                       std::optional<bool> value_flag) {
  if (value_flag) {
    push(FrameKind::Value, ContextElement::None, *value_flag);
    return {};
  }
  if (const auto kind = odm_definition_kind(name)) {
    // The scope's key is made of both OIDs, so a definition without an open Study and
    // MetaDataVersion has nowhere to go.
    if (!current_study_ || !current_metadata_version_) {
      return std::unexpected(layout_error(odm_layout::OutsideMetaDataVersion{std::string(name)}));
    }
    // The OID is required even when the definition has no Name.
    auto oid = required_odm_attribute(element, "OID");
    if (!oid) return std::unexpected(std::move(oid).error());
    auto registered = definitions_.register_definition(
        *kind, *current_study_, *current_metadata_version_, *oid, element.attribute_value("Name"));
    if (!registered) return registered;
    push(FrameKind::Inert);
    return {};
  }
  if (name == "ClinicalData") {
    auto study = required_odm_attribute(element, "StudyOID");
    if (!study) return std::unexpected(std::move(study).error());
    auto metadata_version = required_odm_attribute(element, "MetaDataVersionOID");
    if (!metadata_version) return std::unexpected(std::move(metadata_version).error());
    ClinicalContext& context = clinical_.emplace();
    context.study_oid = std::string(*study);
    context.metadata_version_oid = std::string(*metadata_version);
    // The scope is looked up once, here, so names come from definitions that stand earlier in the
    // document than this ClinicalData.
    context.definitions = definitions_.scope(context.study_oid, context.metadata_version_oid);
    // The remembered names point into the scope of an earlier ClinicalData, where the same OID may
    // have another Name.
    for (RecentItemName& recent : recent_item_names_) recent.known = false;
    clinical_data_seen_ = true;
    push(FrameKind::Context, ContextElement::ClinicalData);
    return {};
  }
  if (name == "ItemData") {
    // Counted although it gives no row. A ClinicalData opened inside this element then fails when
    // it closes, because the depth is not 0. The frame's flag stays false, so end() looks for no
    // record.
    ++item_data_depth_;
    push(FrameKind::ItemData);
    return {};
  }
  push(FrameKind::Inert);
  return {};
}

WalkStep ClinicalItemWalk::start_inside_clinical_data(const XmlElement& element,
                                                      std::string_view name,
                                                      std::optional<bool> value_flag) {
  if (value_flag) {
    push(FrameKind::Value, ContextElement::None, *value_flag);
    return {};
  }
  if (name == "ItemData") {
    ++item_data_depth_;
    // The record comes first, because the frame's flag promises that one is open.
    auto opened = open_item_record(element);
    if (!opened) return opened;
    push(FrameKind::ItemData, ContextElement::None, true);
    return {};
  }
  if (name == "ItemGroupData") {
    auto oid = required_odm_attribute(element, "ItemGroupOID");
    if (!oid) return std::unexpected(std::move(oid).error());
    // Slots are added only when all are in use. Unlike the other contexts, groups may nest, since
    // one layout has two of them.
    if (open_groups_ == groups_.size()) groups_.emplace_back();
    GroupContext& group = groups_[open_groups_];
    group.oid.assign(*oid);
    // Looked up once per group, so the rows under it need no search for the group's Name.
    group.defined_name = defined_name(OdmDefinitionKind::Group, group.oid);
    assign_text(group.repeat_key, element.attribute_value("ItemGroupRepeatKey"));
    auto names = read_namespaced(element, {{"ItemGroupName", &group.name}});
    if (!names) return names;
    assign_text(group.transaction_type, element.attribute_value("TransactionType"));
    // Raised only after the attributes have been read, so a group that fails is never counted as
    // open.
    ++open_groups_;
    push(FrameKind::Context, ContextElement::ItemGroupData);
    return {};
  }
  if (name == "SubjectData") {
    // Tests for an open subject at any depth, not just as the parent, so elements in between do
    // not hide the nesting.
    if (subject_) return std::unexpected(nested_error("SubjectData"));
    auto key = required_odm_attribute(element, "SubjectKey");
    if (!key) return std::unexpected(std::move(key).error());
    // Filled as a local and moved in at the end, so a failed read leaves no half-filled subject
    // open.
    SubjectContext context{std::string(*key), std::nullopt, std::nullopt};
    auto names = read_namespaced(
        element, {{"StudySubjectID", &context.study_subject_id}, {"Status", &context.status}});
    if (!names) return names;
    subject_ = std::move(context);
    push(FrameKind::Context, ContextElement::SubjectData);
    return {};
  }
  if (name == "StudyEventData") {
    if (event_) return std::unexpected(nested_error("StudyEventData"));
    auto oid = required_odm_attribute(element, "StudyEventOID");
    if (!oid) return std::unexpected(std::move(oid).error());
    EventContext context;
    context.oid = std::string(*oid);
    // The pointer leads into the registry and not into this local, so it survives the move below.
    context.defined_name = defined_name(OdmDefinitionKind::Event, context.oid);
    assign_text(context.repeat_key, element.attribute_value("StudyEventRepeatKey"));
    auto names = read_namespaced(element, {{"EventName", &context.name},
                                           {"StartDate", &context.start_date},
                                           {"Status", &context.status},
                                           {"WorkflowStatus", &context.workflow_status}});
    if (!names) return names;
    event_ = std::move(context);
    push(FrameKind::Context, ContextElement::StudyEventData);
    return {};
  }
  if (name == "FormData") {
    if (form_) return std::unexpected(nested_error("FormData"));
    auto oid = required_odm_attribute(element, "FormOID");
    if (!oid) return std::unexpected(std::move(oid).error());
    FormContext context;
    context.oid = std::string(*oid);
    context.defined_name = defined_name(OdmDefinitionKind::Form, context.oid);
    assign_text(context.repeat_key, element.attribute_value("FormRepeatKey"));
    auto names = read_namespaced(element, {{"FormName", &context.name},
                                           {"FormLayoutOID", &context.layout_oid},
                                           {"Status", &context.status},
                                           {"WorkflowStatus", &context.workflow_status},
                                           {"OpenQueries", &context.open_queries}});
    if (!names) return names;
    form_ = std::move(context);
    push(FrameKind::Context, ContextElement::FormData);
    return {};
  }
  if (name == "ClinicalData") return std::unexpected(nested_error("ClinicalData"));
  // Typed elements are refused only in the 1.3 namespace, where passing over them would drop their
  // values from the table unnoticed. In the 2.0 namespace such a name falls through to Inert.
  if (element.name_space() == kOdm13Namespace && is_typed_item_data(name)) {
    return std::unexpected(layout_error(odm_layout::TypedItemData{std::string(name)}));
  }
  // An unknown element is passed over, but an ItemData or a context below it is still found.
  push(FrameKind::Inert);
  return {};
}

WalkStep ClinicalItemWalk::open_item_record(const XmlElement& element) {
  // A reused slot still has the last item's contents, so each field is set again below. A new
  // field of the record needs its reset here too.
  if (open_records_ == records_.size()) records_.emplace_back();
  ActiveItemRecord& record = records_[open_records_++];
  record.value_text.clear();
  // One pass over the attributes: the first unnamespaced ItemOID, Value and
  // IsNull, whether a namespaced Value is there, and the one namespaced
  // ItemName (two are ambiguous).
  std::optional<std::string_view> item_oid;
  std::optional<std::string_view> value;
  std::optional<std::string_view> is_null;
  std::optional<std::string_view> item_name;
  std::size_t item_names = 0;
  bool value_namespaced = false;
  // Namespaced and plain attributes with the same local name are kept apart: a plain Value is the
  // item's value, while a namespaced one only raises a flag.
  for (const XmlAttribute& attribute : element.attributes()) {
    const std::string_view local = attribute.local_name;
    if (attribute.name_space != nullptr) {
      if (local == "Value") {
        value_namespaced = true;
      } else if (local == "ItemName") {
        ++item_names;
        // The last one seen is kept, but it is used only when the count ends at 1.
        item_name = attribute.value;
      }
    } else if (local == "ItemOID") {
      if (!item_oid) item_oid = attribute.value;
    } else if (local == "Value") {
      if (!value) value = attribute.value;
    } else if (local == "IsNull") {
      if (!is_null) is_null = attribute.value;
    }
  }
  assign_text(record.item_oid, item_oid);
  assign_text(record.value_attribute, value);
  assign_text(record.is_null, is_null);
  record.value_attribute_namespaced = value_namespaced;
  // Only noted here. The error waits until the ItemData ends, after the checks of its value and
  // layout.
  record.item_name_ambiguous = item_names > 1;
  assign_text(record.item_name, item_names == 1 ? item_name : std::nullopt);
  record.value_children = 0;
  record.value_child_namespaced = false;
  record.value_has_elements = false;
  record.text_outside_value = false;
  return {};
}

// Text counts for the innermost open element alone, so text inside a child of a Value is not added
// to the value.
void ClinicalItemWalk::text(std::string_view text) {
  if (frames_.empty()) return;
  const WalkFrame& frame = frames_.back();
  if (frame.kind == FrameKind::Value && frame.flag) {
    last_record().value_text.append(text);
  } else if (frame.kind == FrameKind::ItemData && frame.flag && !is_xml_white_space(text)) {
    last_record().text_outside_value = true;
  }
}

WalkStep ClinicalItemWalk::end() {
  if (frames_.empty()) return {};
  const WalkFrame frame = frames_.back();
  // The frame was copied before this, since popping would leave a reference to it dangling.
  frames_.pop_back();
  switch (frame.kind) {
    case FrameKind::Study:
      if (!clinical_) current_study_.reset();
      return {};
    case FrameKind::MetaDataVersion:
      if (!clinical_) current_metadata_version_.reset();
      return {};
    case FrameKind::Context:
      // A context that closes ends the run of rows that shared it, even if the next one turns out
      // to have the same values. The builder compares the values and goes on with unchanged runs.
      context_changed_ = true;
      // An open ItemData at this point means that the context began inside it, which the table
      // cannot show.
      if (item_data_depth_ != 0) {
        return std::unexpected(layout_error(
            odm_layout::InsideItemData{std::string(context_element_name(frame.context))}));
      }
      switch (frame.context) {
        case ContextElement::ClinicalData:
          clinical_.reset();
          break;
        case ContextElement::SubjectData:
          subject_.reset();
          break;
        case ContextElement::StudyEventData:
          event_.reset();
          break;
        case ContextElement::FormData:
          form_.reset();
          break;
        case ContextElement::ItemGroupData:
          QUELT_CHECK(open_groups_ > 0, "an ItemGroupData frame has its context");
          // The slot stays in the vector with its strings, ready for the next group.
          --open_groups_;
          break;
        case ContextElement::None:
          internal_error("a context frame names its clinical element");
      }
      return {};
    case FrameKind::ItemData:
      // The flag tells whether a record was opened at the start, so the count of open records
      // stays in step with the frames.
      return push_item_data_row(frame.flag);
    case FrameKind::Foreign:
    case FrameKind::Skipped:
    case FrameKind::RootElement:
    case FrameKind::Inert:
    case FrameKind::Value:
      return {};
  }
  return {};
}

const OptionalText* ClinicalItemWalk::defined_item_name(const std::string& oid) {
  const std::size_t last = oid.empty() ? 0 : static_cast<unsigned char>(oid.back());
  // The slot comes from the length and the last byte: "I_AGE" has 5 bytes and ends in 69, so 5 *
  // 31 + 69 = 224, and 224 % 16 is slot 0. Numbered OIDs of equal length thus tend to spread over
  // the slots.
  RecentItemName& recent = recent_item_names_[(oid.size() * 31 + last) % recent_item_names_.size()];
  // The full OID is compared, so two OIDs that share a slot cost a new lookup but never swap
  // names. A missing definition is remembered as well, as a null pointer.
  if (!recent.known || recent.oid != oid) {
    recent.oid.assign(oid);
    recent.name = defined_name(OdmDefinitionKind::Item, oid);
    recent.known = true;
  }
  return recent.name;
}

// Needs an open ClinicalData. Null means that the OID has no definition, while a pointer to an
// empty optional means a definition without a Name; both end as a null in the table.
const OptionalText* ClinicalItemWalk::defined_name(OdmDefinitionKind kind,
                                                   std::string_view oid) const {
  const DefinitionScope* scope = clinical_->definitions;
  if (scope == nullptr) return nullptr;
  const auto& names = scope->names[static_cast<std::size_t>(kind)];
  const auto found = names.find(oid);
  return found == names.end() ? nullptr : &found->second;
}

// Checks a finished ItemData and appends its row. The checks run in a fixed order, and the first
// that fails decides the error, so moving one changes which fault is reported for an item with
// several.
WalkStep ClinicalItemWalk::push_item_data_row(bool has_record) {
  --item_data_depth_;
  if (!has_record) return {};
  QUELT_CHECK(open_records_ > 0, "an ItemData frame with a record has its record");
  // The record is released here but read until the method returns. That works because the slot is
  // neither erased nor reused before the next ItemData opens.
  const ActiveItemRecord& record = records_[--open_records_];
  if (!clinical_) return {};
  // The depth no longer counts this element, so anything above 0 is an ItemData around it. The
  // inner one ends first and reports the nesting.
  if (item_data_depth_ > 0) return std::unexpected(nested_error("ItemData"));
  // A form is not asked for here, because the layout with two groups has none.
  if (!subject_ || !event_)
    return std::unexpected(layout_error(odm_layout::ItemDataWithoutSubject{}));
  if (!record.item_oid || record.item_oid->empty()) {
    return std::unexpected(OdmReadError{r::AttributeMissing{"ItemData", "ItemOID"}});
  }
  // Finds the first reason why the value cannot be read as one plain text. Namespaced values go
  // first, then stray text, then values given more than once, and child elements last.
  const auto value_problem = [&record]() -> std::optional<OdmValueProblem> {
    if (record.value_child_namespaced) return OdmValueProblem::ValueChildNamespace;
    if (record.value_attribute_namespaced) return OdmValueProblem::ValueAttributeNamespace;
    if (record.text_outside_value) return OdmValueProblem::TextOutsideValue;
    // A Value attribute and a Value child exclude each other even when their texts are equal.
    if (record.value_attribute && record.value_children > 0) {
      return OdmValueProblem::AttributeAndChildValues;
    }
    if (record.value_children > 1) return OdmValueProblem::MultipleValueChildren;
    if (record.value_children == 1 && record.value_has_elements) {
      return OdmValueProblem::ValueChildElements;
    }
    return std::nullopt;
  }();
  if (value_problem) {
    return std::unexpected(OdmReadError{r::ValueUnsupported{*record.item_oid, *value_problem}});
  }
  std::optional<std::string_view> value = view_of(record.value_attribute);
  // An empty Value child gives an empty text, which is present. Without an attribute or a child
  // the value stays null.
  if (!value && record.value_children == 1) value = record.value_text;
  const auto is_null = parse_is_null_attribute(view_of(record.is_null));
  if (!is_null) return std::unexpected(is_null.error());
  // IsNull set to true contradicts even an empty value, since that one is present.
  if (*is_null && value) {
    return std::unexpected(
        OdmReadError{r::ValueUnsupported{*record.item_oid, OdmValueProblem::NullWithValue}});
  }
  // Two layouts are accepted: a form with one group, or two nested groups without a form. A form
  // with two groups, a single group alone, or three groups are refused.
  const bool form_layout = form_.has_value() && open_groups_ == 1;
  const bool two_group_layout = !form_.has_value() && open_groups_ == 2;
  if (!form_layout && !two_group_layout) {
    return std::unexpected(layout_error(odm_layout::ItemDataWithoutGroup{}));
  }
  if (record.item_name_ambiguous) {
    return std::unexpected(OdmReadError{r::AttributeAmbiguous{"ItemName"}});
  }
  // The context columns are handed to the builder once per run of rows
  // under the same open contexts.
  if (context_changed_) {
    builder_.set_context(open_context(form_layout));
    context_changed_ = false;
  }
  ClinicalItemRow row;
  // The row holds views into the record, the registry and literals, which all outlast the append
  // below.
  row[0] = *record.item_oid;
  // The definition is looked up only when the item brings no name of its own.
  const OptionalText* defined = record.item_name ? nullptr : defined_item_name(*record.item_oid);
  row[1] = name_or_defined(record.item_name, defined);
  row[2] = value;
  // Tells an absent value from an empty one, independently of IsNull in the next column.
  row[3] = value ? std::string_view("true") : std::string_view("false");
  row[4] = *is_null ? std::string_view("true") : std::string_view("false");
  // Ordinals start at 1 and count the rows in the table, so elements that gave no row leave no
  // gap.
  return builder_.append_row(row, static_cast<std::int64_t>(builder_.rows() + 1));
}

// Requires an open ClinicalData, subject, event and group, which push_item_data_row has checked.
// The views borrow from the open contexts, and the builder copies what it keeps. The indexes
// follow the order of the table's columns, so a shift here would put values under the wrong names.
ClinicalItemContext ClinicalItemWalk::open_context(bool form_layout) const {
  // The innermost group fills the group columns in both layouts.
  const GroupContext& group = groups_[open_groups_ - 1];
  ClinicalItemContext texts;
  texts[0] = root_version_;
  texts[1] = view_of(root_file_oid_);
  texts[2] = clinical_->study_oid;
  texts[3] = clinical_->metadata_version_oid;
  texts[4] = subject_->key;
  texts[5] = view_of(subject_->study_subject_id);
  texts[6] = view_of(subject_->status);
  texts[7] = event_->oid;
  texts[8] = view_of(event_->repeat_key);
  texts[9] = name_or_defined(event_->name, event_->defined_name);
  texts[10] = view_of(event_->start_date);
  texts[11] = view_of(event_->status);
  texts[12] = view_of(event_->workflow_status);
  if (form_layout) {
    texts[13] = form_->oid;
    texts[14] = view_of(form_->repeat_key);
    texts[15] = name_or_defined(form_->name, form_->defined_name);
    texts[16] = view_of(form_->layout_oid);
    texts[17] = view_of(form_->status);
    texts[18] = view_of(form_->workflow_status);
    texts[19] = view_of(form_->open_queries);
  } else {
    // The outer of two groups takes the place of the form: its OID, repeat key and name fill
    // columns 13 to 15, counted from 0. The other form columns, 16 to 19, stay null.
    const GroupContext& outer = groups_[0];
    texts[13] = outer.oid;
    texts[14] = view_of(outer.repeat_key);
    texts[15] = name_or_defined(outer.name, outer.defined_name);
  }
  texts[20] = group.oid;
  texts[21] = view_of(group.repeat_key);
  texts[22] = name_or_defined(group.name, group.defined_name);
  texts[23] = view_of(group.transaction_type);
  return texts;
}

std::expected<ClinicalItems, OdmReadError> ClinicalItemWalk::finish() && {
  // An input without a root element is reported like one with a wrong root, before the lack of
  // clinical data.
  if (!has_root_) return std::unexpected(document_error(odm_document::RootNotOdm{}));
  // A ClinicalData without any ItemData is enough; the table then has no rows.
  if (!clinical_data_seen_) return std::unexpected(OdmReadError{r::NoClinicalData{}});
  return std::move(builder_).finish_items();
}

// The rows the whole input should hold at the rate of the sample read so
// far, and a thirty-second more; none when the input's size is unknown.
std::optional<std::uint64_t> expected_item_rows(std::uint64_t rows, const XmlReadProgress& progress) {
  // An input already parsed to its end needs no estimate, and with nothing parsed there is no
  // rate.
  if (!progress.size || progress.parsed == 0 || *progress.size <= progress.parsed) {
    return std::nullopt;
  }
  const long double rate = static_cast<long double>(rows) / static_cast<long double>(progress.parsed);
  // For 32768 rows in 4194304 bytes of a 419430400-byte input this gives 3276801, and the margin
  // below makes it 3379201.
  const long double at_rate = rate * static_cast<long double>(*progress.size) + 1;
  // The cap keeps the conversion to an integer within range. The builder lowers the number
  // further, to its row budget.
  const long double capped = std::min<long double>(at_rate + at_rate / 32, 1e18L);
  return static_cast<std::uint64_t>(capped);
}

// Rows read before the table's room is estimated: enough input that the
// buffer the reader parses ahead is a small part of it.
constexpr std::uint64_t kSampleRows = 32'768;

// The walk, taking each event inside the parser's callback.
class WalkSink final : public XmlEventSink {
 public:
  // Keeps a reference to the reader for its progress, so the reader must outlive the sink and stay
  // where it is.
  WalkSink(const ClinicalItemLimits& limits, const OdmXmlReader& reader)
      : walk_(limits), reader_(reader) {}

  std::expected<void, OdmReadError> take(const XmlEvent& event) override {
    switch (event.kind) {
      case XmlEventKind::Start:
        return walk_.start(*event.element);
      case XmlEventKind::End: {
        auto ended = walk_.end();
        // Tested at an end event because rows are added only when an ItemData closes.
        if (!estimated_ && walk_.rows() >= kSampleRows) estimate();
        return ended;
      }
      case XmlEventKind::Text:
        walk_.text(event.text);
        return {};
      case XmlEventKind::Skip:
        return {};
      case XmlEventKind::Eof:
        // The end of input leaves the walk unchanged; finish() needs to know that it was reached.
        ended_ = true;
        return {};
    }
    return {};
  }

  std::expected<ClinicalItems, OdmReadError> finish() && {
    // Finishing before the end would pass off a partial table as a whole one.
    QUELT_CHECK(ended_, "the events of an ODM document end with its end");
    return std::move(walk_).finish();
  }

 private:
  void estimate() {
    // Set before the estimate is made, so it is tried once even when the input's size is unknown.
    estimated_ = true;
    if (auto expected = expected_item_rows(walk_.rows(), xml_read_progress(reader_))) {
      walk_.reserve_rows(*expected);
    }
  }

  ClinicalItemWalk walk_;
  const OdmXmlReader& reader_;
  bool estimated_ = false;
  bool ended_ = false;
};

}  // namespace

std::expected<ClinicalItems, OdmReadError> read_odm_clinical_item_runs(
    OdmXmlReader reader, const ClinicalItemLimits& limits) {
  // The walk keeps white space only as the text of a Value; everywhere else
  // it passes over it, so the tokenizer need not copy it.
  keep_blank_text_only_inside(reader, {"Value"});
  // Made only after the reader is in its final place, since the sink refers to it; both last until
  // the function returns.
  WalkSink sink(limits, reader);
  auto read = read_xml_events(reader, sink);
  // On a failure the rows read so far are dropped with the sink, so the caller never gets part of
  // a table.
  if (!read) return std::unexpected(std::move(read).error());
  return std::move(sink).finish();
}

std::expected<PublicTable, OdmReadError> read_odm_clinical_data(OdmXmlReader reader,
                                                                const ClinicalItemLimits& limits) {
  // The same reading with the runs written out; the walk's budgets have already been applied when
  // the table is built.
  auto items = read_odm_clinical_item_runs(std::move(reader), limits);
  if (!items) return std::unexpected(std::move(items).error());
  return clinical_items_table(std::move(*items));
}

}  // namespace quelt
