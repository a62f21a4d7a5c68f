/*
 * Turns the `study`, `sdtm`, `adam` and `send` mappings of a parsed project document into typed
 * sections that remember where each value was written, or into a list of findings.
 * lower_study_section walks the root mapping and hands each matching entry to one SectionLowering,
 * whose methods check keys and values, push the paths of accepted values to the shared
 * PathRecorder and append problems to the shared `findings`. A failed field does not stop its
 * siblings from being checked, so one run can report several problems. Success is decided at the
 * end by whether that list is empty, and project_sections_refusal turns a failure into a
 * diagnostic.
 */
#include "core/front_end/sections/study_sections.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/document/document.h"
#include "core/document_decoding/path_recorder.h"
#include "core/file/path_components.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {

namespace {

// The key vocabulary; every key looked up or admitted is one of these.
enum class SectionKey : std::uint8_t {
  // These values index kSectionKeys, so both lists must keep the same order: Id is 4 and
  // kSectionKeys[4] is "id". A key inserted in one list alone shifts the text of every key after
  // it.
  Study, Sdtm, Adam, Send, Id, Name, Description, ProtocolName, Standards, Version, Status,
  Specs, Define, Documents, Transport, Context, XmlLang, FileOid, MetadataVersion, Originator,
  Stylesheet, SourceSystemVersion, Kind, Link, Title,
};
// The fixed size rejects a surplus text at compile time but not a shortage: the last elements
// would then be empty views, and section_key would return an empty key for them.
constexpr std::array<std::string_view, 25> kSectionKeys = {
    "study",     "sdtm",       "adam",      "send",        "id",
    "name",      "description", "protocol_name", "standards", "version",
    "status",    "specs",      "define",    "documents",   "transport",
    "context",   "xml_lang",   "file_oid",  "metadata_version", "originator",
    "stylesheet", "source_system_version", "kind", "link", "title"};

constexpr std::string_view section_key(SectionKey key) {
  return kSectionKeys[static_cast<std::size_t>(key)];
}

using K = SectionKey;
constexpr std::array kStudyKeys = {K::Id, K::Name, K::Description, K::ProtocolName};
// The admitted lists must name every key the matching lower function reads. A key that is read but
// not listed here would still be lowered, yet check_section_keys would report it as unknown and
// the whole lowering would fail.
constexpr std::array kSubmissionKeys = {
    K::Specs,           K::Standards,  K::Define,     K::Documents,
    K::Transport,       K::Context,    K::XmlLang,    K::FileOid,
    K::MetadataVersion, K::Originator, K::Stylesheet, K::SourceSystemVersion};
constexpr std::array kStandardKeys = {K::Name, K::Version, K::Status};
constexpr std::array kDocumentKeys = {K::Id, K::Kind, K::Link, K::Title};
constexpr std::array kMetadataVersionKeys = {K::Id, K::Name, K::Description};

// lower_enumerated returns a position in one of these spans and its callers cast that position to
// the enum, so each vocabulary has to list its texts in enumerator order, starting at value 0.
constexpr std::span<const std::string_view> kStandardNames = vocabulary_texts<StandardName>;
constexpr std::span<const std::string_view> kStandardStatuses = vocabulary_texts<StandardStatus>;
constexpr std::span<const std::string_view> kDocumentKinds = vocabulary_texts<DocumentKind>;
constexpr std::span<const std::string_view> kTransportKinds = vocabulary_texts<TransportKind>;
constexpr std::span<const std::string_view> kDefineContexts = vocabulary_texts<DefineContext>;

// The numbers matter: lower_section_text adds 6 to them to get the finding kind, so LanguageTag,
// 4, gives 10, which section_finding_word spells "invalid_language_tag". Renumbering or inserting
// a form means changing the finding kinds in step.
enum class TextForm : std::uint8_t {
  Plain = 0,
  Identifier = 1,
  DefineIdentifier = 2,
  RelativeLink = 3,
  LanguageTag = 4,
};

// Plain range tests do not depend on the locale and accept any char value, whereas std::isalpha is
// undefined for a negative one. Bytes of non-ASCII characters fail both tests.
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The first character must be a letter or underscore, the others may also be digits, and `define`
// additionally admits '.' and '-' after the first. "CT-1.0" therefore fits only with `define` set,
// and "1A" fits neither way.
bool identifier_form(std::string_view text, bool define) {
  if (text.empty() || !(ascii_letter(text[0]) || text[0] == '_')) return false;
  // Starting one past the beginning is valid because an empty text has already returned.
  return std::all_of(text.begin() + 1, text.end(), [define](char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '_' || (define && (c == '.' || c == '-'));
  });
}

// Refuses a leading slash, a backslash anywhere and whatever has_parent_component detects, so
// "docs/guide.pdf" passes the first two tests while "/docs/guide.pdf" and "docs\guide.pdf" do not.
bool relative_link_form(std::string_view text) {
  if (text.starts_with('/') || text.find('\\') != std::string_view::npos) return false;
  return !has_parent_component(text);
}

// Splits at hyphens: the first part needs 2 to 3 letters, each later part 1 to 8 letters or
// digits. For "en-US" the first part is "en", `start` moves to 3, "US" fits and no hyphen is left,
// so the result is true; "english" fails on its 7 letters.
bool language_tag_form(std::string_view text) {
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t end = text.find('-', start);
    std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
    bool fits = first ? part.size() >= 2 && part.size() <= 3 &&
                            std::all_of(part.begin(), part.end(), ascii_letter)
                      : !part.empty() && part.size() <= 8 &&
                            std::all_of(part.begin(), part.end(), [](char c) {
                              return ascii_letter(c) || ascii_digit(c);
                            });
    if (!fits) return false;
    if (end == std::string_view::npos) return true;
    // For a trailing hyphen as in "en-", `start` becomes 3, the length of the text. substr accepts
    // that position and yields an empty part, which the next round rejects.
    start = end + 1;
    first = false;
  }
}

bool text_fits_form(std::string_view text, TextForm form) {
  switch (form) {
    case TextForm::Plain: return true;
    case TextForm::Identifier: return identifier_form(text, false);
    case TextForm::DefineIdentifier: return identifier_form(text, true);
    case TextForm::RelativeLink: return relative_link_form(text);
    case TextForm::LanguageTag: return language_tag_form(text);
  }
  // Reached only if `form` holds a value outside the enumerators; without it the function would
  // end without returning a value.
  return false;
}

// The keys and list positions from the project root to a field. The deepest
// field the lowering reads is four segments down.
class SectionPath {
 public:
  static constexpr std::size_t kMaxSegments = 6;
  SectionPath() = default;
  // Both builders leave this path unchanged and return a longer copy, so one parent path can serve
  // all its fields and list items.
  SectionPath key(std::string_view name) const { return pushed(std::string(name)); }
  SectionPath position(std::size_t index) const {
    // The brackets are also the mark by which text() tells a list position from a key.
    return pushed(fmt::format("[{}]", index));
  }
  std::string text() const {
    std::string out;
    for (const std::string& segment : segments_) {
      // A dot goes before a key but not before a position or at the very start: the segments
      // "sdtm", "standards", "[0]", "name" become "sdtm.standards[0].name". A path without
      // segments gives an empty text, which stands for the root.
      if (!out.empty() && !segment.starts_with('[')) out += '.';
      out += segment;
    }
    return out;
  }

 private:
  SectionPath pushed(std::string segment) const {
    // Checked before the push, so a path of five segments can still grow to six and a path of six
    // cannot grow.
    QUELT_CHECK_LT(segments_.size(), kMaxSegments, "a section finding's path has six segments");
    SectionPath next = *this;
    next.segments_.push_back(std::move(segment));
    return next;
  }
  std::vector<std::string> segments_;
};

// A field looked up in a mapping: its key and value nodes when written.
struct SectionField {
  // The document index of the value node, empty when the key is not written. List items are
  // wrapped in a SectionField too, which lets them go through the same checks as mapping fields.
  std::optional<std::uint64_t> value;
  bool found() const { return value.has_value(); }
};

// Keeps references to the document and the recorder, so both must outlive it. Two kinds of path
// run side by side: a SectionPath names a place in a finding, while a LocatedPath comes from the
// recorder and is stored with the lowered value.
class SectionLowering {
 public:
  SectionLowering(const Document& document, PathRecorder& recorder)
      : document_(document), recorder_(recorder) {}

  // Only ever appended to during lowering. Methods return an empty result both for a failure and
  // for some absent optional fields, so this list, not the return value, tells whether something
  // went wrong.
  std::vector<SectionFinding> findings;

  const DocumentNode& node(std::uint64_t index) const { return document_.node(index); }

  void record(SectionFindingKind kind, const SectionPath& path) {
    findings.push_back(SectionFinding{kind, path.text()});
  }

  // The first text key equal to `key`, in document order.
  SectionField field(std::uint64_t mapping, SectionKey key) const {
    // Keys that are not text are passed over without a finding here; check_section_keys reports
    // them once for the whole mapping, whereas this lookup runs for every field.
    for (const MappingEntry& entry : node(mapping).entries()) {
      const DocumentNode& key_node = node(entry.key);
      if (key_node.kind() == DocumentNodeKind::Text &&
          key_node.text_value() == section_key(key)) {
        return SectionField{entry.value};
      }
    }
    return SectionField{};
  }

  // Findings 0, 1, 4 and 5; whether the value is a mapping to read.
  bool check_section_keys(const SectionField& field, const SectionPath& path,
                          std::span<const SectionKey> admitted) {
    if (!field.found()) {
      record(SectionFindingKind::Missing, path);
      return false;
    }
    const DocumentNode& value = node(*field.value);
    if (value.kind() != DocumentNodeKind::Mapping) {
      record(SectionFindingKind::NotMapping, path);
      return false;
    }
    for (const MappingEntry& entry : value.entries()) {
      const DocumentNode& key_node = node(entry.key);
      if (key_node.kind() != DocumentNodeKind::Text) {
        // Such a key has no text to add to the path, so the finding points at the mapping that
        // contains it.
        record(SectionFindingKind::KeyNotText, path);
        continue;
      }
      bool known = std::any_of(admitted.begin(), admitted.end(), [&](SectionKey key) {
        return section_key(key) == key_node.text_value();
      });
      if (!known) record(SectionFindingKind::UnknownKey, path.key(key_node.text_value()));
    }
    // Still true after key findings: the admitted fields remain readable, and going on lets their
    // own problems be reported in the same run.
    return true;
  }

  // Findings 0, 3 and 6 to 10; the checked text.
  std::optional<std::string> lower_section_text(const SectionField& field,
                                                const SectionPath& path, TextForm form,
                                                std::optional<std::string_view> fallback) {
    std::string_view text;
    if (field.found()) {
      const DocumentNode& value = node(*field.value);
      if (value.kind() != DocumentNodeKind::Text) {
        record(SectionFindingKind::NotText, path);
        return std::nullopt;
      }
      text = value.text_value();
    } else if (fallback) {
      text = *fallback;
    } else {
      record(SectionFindingKind::Missing, path);
      return std::nullopt;
    }
    // An empty text breaks every form; each form has its own finding.
    if (text.empty() || !text_fits_form(text, form)) {
      // A Plain text gets here only when empty, which gives 6, "empty_text". An empty Identifier
      // gives 7, "invalid_identifier", so emptiness has no separate kind for the other forms.
      record(static_cast<SectionFindingKind>(6 + static_cast<std::uint8_t>(form)), path);
      return std::nullopt;
    }
    return std::string(text);
  }

  // Node index 0 is filler for a field that is not written. The found() flag passed beside it is
  // what separates that case from a real index.
  LocatedPath push_key(const LocatedPath& parent, SectionKey key, const SectionField& field) {
    return push_key_path_with_span(recorder_, parent, section_key(key), field.found(),
                                   field.value.value_or(0));
  }

  LocatedText located(std::string text, const LocatedPath& location) {
    return LocatedText{std::move(text), location.path, location.position};
  }

  // A checked text of the mapping, located at its key under `parent`.
  std::optional<LocatedText> lower_located_section_text(
      std::uint64_t mapping, const LocatedPath& parent, const SectionPath& path, SectionKey key,
      TextForm form, std::optional<std::string_view> fallback = std::nullopt) {
    SectionField found = field(mapping, key);
    std::optional<std::string> text =
        lower_section_text(found, path.key(section_key(key)), form, fallback);
    // The path is pushed only once the text has passed, so a rejected value adds no path of its
    // own to the recorder.
    if (!text) return std::nullopt;
    return located(std::move(*text), push_key(parent, key, found));
  }

  // An optional text: absent when not written.
  std::optional<LocatedText> optional_text(std::uint64_t mapping, const LocatedPath& parent,
                                           const SectionPath& path, SectionKey key, TextForm form,
                                           bool& failed) {
    // Absence has to be settled first, because lower_located_section_text would record it as
    // Missing. An empty result with `failed` untouched means not written.
    if (!field(mapping, key).found()) return std::nullopt;
    std::optional<LocatedText> text = lower_located_section_text(mapping, parent, path, key, form);
    if (!text) failed = true;
    return text;
  }

  // An enumerated text: findings 0 (when required), 3 and 11.
  std::optional<std::pair<LocatedText, std::size_t>> lower_enumerated(
      std::uint64_t mapping, const LocatedPath& parent, const SectionPath& path, SectionKey key,
      std::span<const std::string_view> literals) {
    SectionField found = field(mapping, key);
    SectionPath at = path.key(section_key(key));
    if (!found.found()) {
      record(SectionFindingKind::Missing, at);
      return std::nullopt;
    }
    const DocumentNode& value = node(*found.value);
    if (value.kind() != DocumentNodeKind::Text) {
      record(SectionFindingKind::NotText, at);
      return std::nullopt;
    }
    // The match is exact, including letter case.
    auto literal = std::find(literals.begin(), literals.end(), value.text_value());
    if (literal == literals.end()) {
      record(SectionFindingKind::ValueNotAllowed, at);
      return std::nullopt;
    }
    // The first half keeps the text as written with its location; the second is the literal's
    // position, which callers cast to their enum.
    return std::pair{located(std::string(value.text_value()), push_key(parent, key, found)),
                     static_cast<std::size_t>(literal - literals.begin())};
  }

  // The items of a list field; finding 2 when written and not a sequence.
  std::span<const std::uint64_t> sequence_items(const SectionField& found,
                                                const SectionPath& path) {
    // An empty span comes back for a field not written, for a value that is not a sequence and for
    // an empty sequence; only the second adds a finding. Callers that need the field must test for
    // absence themselves.
    if (!found.found()) return {};
    const DocumentNode& value = node(*found.value);
    if (value.kind() != DocumentNodeKind::Sequence) {
      record(SectionFindingKind::NotSequence, path);
      return {};
    }
    return value.items();
  }

  std::optional<StudyDeclaration> lower_study(std::uint64_t root, const LocatedPath& root_location) {
    SectionField found = field(root, K::Study);
    SectionPath path = SectionPath().key(section_key(K::Study));
    if (!check_section_keys(found, path, kStudyKeys)) return std::nullopt;
    LocatedPath location = push_key(root_location, K::Study, found);
    std::uint64_t study = *found.value;
    // All four texts are read before the result is tested, so a study lacking both `id` and `name`
    // gets two findings instead of one.
    auto id = lower_located_section_text(study, location, path, K::Id, TextForm::DefineIdentifier);
    auto name = lower_located_section_text(study, location, path, K::Name, TextForm::Plain);
    auto description =
        lower_located_section_text(study, location, path, K::Description, TextForm::Plain);
    auto protocol =
        lower_located_section_text(study, location, path, K::ProtocolName, TextForm::Plain);
    if (!id || !name || !description || !protocol) return std::nullopt;
    return StudyDeclaration{std::move(*id), std::move(*name), std::move(*description),
                            std::move(*protocol), location};
  }

  std::vector<SectionStandard> lower_standards(std::uint64_t section, const LocatedPath& parent,
                                               const SectionPath& path) {
    SectionField found = field(section, K::Standards);
    SectionPath at = path.key(section_key(K::Standards));
    std::span<const std::uint64_t> items = sequence_items(found, at);
    std::vector<SectionStandard> standards;
    // Returning here keeps a list path out of the recorder when there are no items to place under
    // it.
    if (items.empty()) return standards;
    LocatedPath list = push_key(parent, K::Standards, found);
    for (std::size_t item_idx = 0; item_idx < items.size(); ++item_idx) {
      LocatedPath location =
          push_position_path(recorder_, list, list_position(item_idx), items[item_idx]);
      SectionPath item_path = at.position(item_idx);
      // A skipped item has already left its findings. Later items keep their position in the
      // document, so the third item is reported as "[2]" even when the first was dropped.
      if (!check_section_keys(SectionField{items[item_idx]}, item_path, kStandardKeys)) continue;
      auto name = lower_enumerated(items[item_idx], location, item_path, K::Name, kStandardNames);
      auto version = lower_located_section_text(items[item_idx], location, item_path, K::Version,
                                                TextForm::Plain);
      auto status =
          lower_enumerated(items[item_idx], location, item_path, K::Status, kStandardStatuses);
      if (!name || !version || !status) continue;
      // Only the text half of each pair is moved from; the position in `second` stays readable for
      // the cast.
      standards.push_back(SectionStandard{std::move(name->first),
                                          static_cast<StandardName>(name->second),
                                          std::move(*version),
                                          static_cast<StandardStatus>(status->second), location});
    }
    return standards;
  }

  std::vector<LocatedText> lower_specs(std::uint64_t section, const LocatedPath& parent,
                                       const SectionPath& path) {
    SectionField found = field(section, K::Specs);
    SectionPath at = path.key(section_key(K::Specs));
    std::vector<LocatedText> specs;
    // `specs` is required, unlike `standards` and `documents`, and sequence_items is silent about
    // absence, so the finding is recorded here. A written but empty sequence adds none.
    if (!found.found()) {
      record(SectionFindingKind::Missing, at);
      return specs;
    }
    std::span<const std::uint64_t> items = sequence_items(found, at);
    if (items.empty()) return specs;
    LocatedPath list = push_key(parent, K::Specs, found);
    for (std::size_t item_idx = 0; item_idx < items.size(); ++item_idx) {
      LocatedPath location =
          push_position_path(recorder_, list, list_position(item_idx), items[item_idx]);
      std::optional<std::string> text = lower_section_text(
          SectionField{items[item_idx]}, at.position(item_idx), TextForm::Plain, std::nullopt);
      // Items are plain texts rather than mappings, so there are no keys to check and any text
      // that is not empty is accepted.
      if (text) specs.push_back(located(std::move(*text), location));
    }
    return specs;
  }

  std::vector<SupportingDocument> lower_documents(std::uint64_t section,
                                                  const LocatedPath& parent,
                                                  const SectionPath& path) {
    SectionField found = field(section, K::Documents);
    SectionPath at = path.key(section_key(K::Documents));
    std::span<const std::uint64_t> items = sequence_items(found, at);
    std::vector<SupportingDocument> documents;
    if (items.empty()) return documents;
    LocatedPath list = push_key(parent, K::Documents, found);
    for (std::size_t item_idx = 0; item_idx < items.size(); ++item_idx) {
      LocatedPath location =
          push_position_path(recorder_, list, list_position(item_idx), items[item_idx]);
      SectionPath item_path = at.position(item_idx);
      std::uint64_t item = items[item_idx];
      if (!check_section_keys(SectionField{item}, item_path, kDocumentKeys)) continue;
      auto id = lower_located_section_text(item, location, item_path, K::Id, TextForm::Identifier);
      auto kind = lower_enumerated(item, location, item_path, K::Kind, kDocumentKinds);
      auto link =
          lower_located_section_text(item, location, item_path, K::Link, TextForm::RelativeLink);
      auto title = lower_located_section_text(item, location, item_path, K::Title, TextForm::Plain);
      // All four fields are required, and each was tried before this test so that each can report
      // its own finding.
      if (!id || !kind || !link || !title) continue;
      documents.push_back(SupportingDocument{std::move(*id),
                                             static_cast<DocumentKind>(kind->second),
                                             std::move(*link), std::move(*title), location});
    }
    return documents;
  }

  std::optional<MetadataVersionOverride> lower_metadata_version(std::uint64_t section,
                                                                const LocatedPath& parent,
                                                                const SectionPath& path) {
    SectionField found = field(section, K::MetadataVersion);
    // The override is optional, so its absence is no finding. The same empty result is also
    // returned after a failure, and only `findings` separates the two.
    if (!found.found()) return std::nullopt;
    SectionPath at = path.key(section_key(K::MetadataVersion));
    if (!check_section_keys(found, at, kMetadataVersionKeys)) return std::nullopt;
    LocatedPath location = push_key(parent, K::MetadataVersion, found);
    std::uint64_t mapping = *found.value;
    auto id = lower_located_section_text(mapping, location, at, K::Id, TextForm::DefineIdentifier);
    auto name = lower_located_section_text(mapping, location, at, K::Name, TextForm::Plain);
    bool failed = false;
    auto description =
        optional_text(mapping, location, at, K::Description, TextForm::Plain, failed);
    // `description` is not part of this test because it may be left out, while `id` and `name`
    // must be written once the mapping exists.
    if (!id || !name) return std::nullopt;
    return MetadataVersionOverride{std::move(*id), std::move(*name), std::move(description),
                                   location};
  }

  std::optional<SubmissionSection> lower_submission_section(const MappingEntry& entry,
                                                            SectionModel model, SectionKey key,
                                                            const LocatedPath& root_location) {
    SectionPath path = SectionPath().key(section_key(key));
    // Uses the entry the root walk has reached instead of looking the key up again, so the value
    // read is the one the caller matched.
    SectionField found{entry.value};
    if (!check_section_keys(found, path, kSubmissionKeys)) return std::nullopt;
    LocatedPath location = push_key(root_location, key, found);
    std::uint64_t section = entry.value;
    bool whole = true;
    SubmissionSection lowered;
    lowered.model = model;
    lowered.location = location;
    // The order of these calls sets the order of findings and recorded paths: key findings first,
    // then standards, specs, define and so on, however the fields are ordered in the document.
    lowered.standards = lower_standards(section, location, path);
    lowered.specs = lower_specs(section, location, path);
    bool failed = false;
    lowered.define = optional_text(section, location, path, K::Define, TextForm::Plain, failed);
    lowered.documents = lower_documents(section, location, path);
    // lower_enumerated treats absence as Missing, so an optional field is tested first. When it is
    // not written, the member keeps the value SubmissionSection gives it.
    if (field(section, K::Transport).found()) {
      auto transport = lower_enumerated(section, location, path, K::Transport, kTransportKinds);
      if (transport) lowered.transport = static_cast<TransportKind>(transport->second);
    }
    if (field(section, K::Context).found()) {
      auto context = lower_enumerated(section, location, path, K::Context, kDefineContexts);
      if (context) {
        lowered.context = static_cast<DefineContext>(context->second);
      } else {
        whole = false;
      }
    }
    // Handled apart from the other optional texts because absence must yield a default here, not
    // an empty value. A written but invalid tag is not replaced by the default; it is reported as
    // a finding.
    SectionField lang = field(section, K::XmlLang);
    if (lang.found()) {
      auto tag = lower_located_section_text(section, location, path, K::XmlLang,
                                            TextForm::LanguageTag);
      if (tag) {
        lowered.xml_lang = std::move(*tag);
      } else {
        whole = false;
      }
    } else {
      // Not written: "en", at the key's own segment with the section's position.
      lowered.xml_lang =
          located(std::string(kDefaultXmlLang), push_key(location, K::XmlLang, lang));
    }
    lowered.file_oid = optional_text(section, location, path, K::FileOid, TextForm::Plain, failed);
    lowered.metadata_version = lower_metadata_version(section, location, path);
    lowered.originator =
        optional_text(section, location, path, K::Originator, TextForm::Plain, failed);
    lowered.stylesheet =
        optional_text(section, location, path, K::Stylesheet, TextForm::RelativeLink, failed);
    lowered.source_system_version =
        optional_text(section, location, path, K::SourceSystemVersion, TextForm::Plain, failed);
    // A section that is returned may still have findings from its other fields. That does no harm
    // to the result, because lower_study_section discards all sections once there is a finding.
    if (!whole) return std::nullopt;
    return lowered;
  }

 private:
  const Document& document_;
  PathRecorder& recorder_;
};

}  // namespace

// The position in the table is the numeric finding kind, so words and enumerators must stay in the
// same order. Words 6 to 10 also follow the order of TextForm.
std::string_view section_finding_word(SectionFindingKind kind) {
  static constexpr std::array<std::string_view, 12> kWords = {
      "missing",      "not_mapping",        "not_sequence",
      "not_text",     "key_not_text",       "unknown_key",
      "empty_text",   "invalid_identifier", "invalid_define_identifier",
      "invalid_relative_link", "invalid_language_tag", "value_not_allowed"};
  return kWords[static_cast<std::size_t>(kind)];
}

// On success the submission sections stand in the order their keys appear in the root mapping, and
// `study` is filled only if that key is written: its absence is not a finding here.
std::expected<ProjectSections, SectionLoweringFailure> lower_study_section(
    const Document& document, std::uint64_t root, PathRecorder& recorder,
    const LocatedPath& root_location) {
  const DocumentNode& root_node = document.node(root);
  // The one failure that is not a list of findings: without a mapping there are no entries to
  // walk, so it returns before anything is lowered or recorded.
  if (root_node.kind() != DocumentNodeKind::Mapping) {
    return std::unexpected(SectionLoweringFailure{RootNotMapping{root}});
  }
  SectionLowering lowering(document, recorder);
  ProjectSections sections;
  for (const MappingEntry& entry : root_node.entries()) {
    const DocumentNode& key = document.node(entry.key);
    if (key.kind() != DocumentNodeKind::Text) {
      // The empty path makes the finding refer to the project root itself.
      lowering.record(SectionFindingKind::KeyNotText, SectionPath());
      continue;
    }
    std::string_view name = key.text_value();
    if (name == section_key(K::Study)) {
      // Passes the root, not the entry's value, because lower_study looks up the `study` key
      // itself.
      sections.study = lowering.lower_study(root, root_location);
      continue;
    }
    static constexpr std::array<std::pair<SectionKey, SectionModel>, 3> kModels = {
        std::pair{K::Sdtm, SectionModel::Sdtm}, std::pair{K::Adam, SectionModel::Adam},
        std::pair{K::Send, SectionModel::Send}};
    // A text key that matches none of the models falls through without a finding, so the root
    // mapping may hold other keys. Inside the sections, by contrast, unknown keys are reported.
    for (const auto& [model_key, model] : kModels) {
      if (name != section_key(model_key)) continue;
      std::optional<SubmissionSection> section =
          lowering.lower_submission_section(entry, model, model_key, root_location);
      if (section) sections.sections.push_back(std::move(*section));
    }
  }
  // All or nothing: one finding anywhere drops even the sections that were lowered completely, so
  // callers never receive partial results.
  if (!lowering.findings.empty()) {
    return std::unexpected(SectionLoweringFailure{std::move(lowering.findings)});
  }
  return sections;
}

// Both kinds of failure end up in the same form, an array of objects with `kind` and `path`, so a
// reader of the diagnostic needs no special case for a root that is not a mapping.
Diagnostic project_sections_refusal(const SectionLoweringFailure& failure) {
  Diagnostic refusal = new_failure_diagnostic(FailureStep::Project, FailureCode::ProjectSections);
  JsonArray findings;
  if (const auto* listed = std::get_if<std::vector<SectionFinding>>(&failure)) {
    // Keeps the order in which the findings were recorded.
    for (const SectionFinding& finding : *listed) {
      JsonObject entry;
      entry.insert("kind", JsonValue::string(std::string(section_finding_word(finding.kind))));
      entry.insert("path", JsonValue::string(finding.path));
      findings.push_back(JsonValue::object(std::move(entry)));
    }
  } else {
    // A root that is not a mapping becomes a single finding with an empty path, the same path text
    // that a non-text key at the root gets.
    JsonObject entry;
    entry.insert("kind", JsonValue::string("not_mapping"));
    entry.insert("path", JsonValue::string(""));
    findings.push_back(JsonValue::object(std::move(entry)));
  }
  refusal.with("findings", JsonValue::array(std::move(findings)));
  return refusal;
}

}  // namespace quelt
