// A codelist source: the codelists of a project's terminology, with the
// published standard they are drawn from when there is one. A source stands
// inline in a project's "codelists" list or fills a codelist file of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/ast/located_path.h"
#include "core/document_decoding/located_text.h"
#include "core/codelist_source/codelist_item.h"

namespace quelt {

struct DecodeContext;
struct DecodeCursor;
struct PathRecorder;

// The published terminology a source is drawn from, its texts as written.
struct TerminologyStandard {
  LocatedText name;
  LocatedText publishing_set;
  LocatedText version;
  LocatedPath location;  // "standard"
  friend bool operator==(const TerminologyStandard&, const TerminologyStandard&) = default;
};

// The codes are fixed.
enum class CodelistDataType : std::uint8_t { Text = 0, Integer = 1, Float = 2 };

// The dictionary a codelist defers to instead of listing its items.
struct ExternalDictionary {
  LocatedText dictionary;
  LocatedText version;
  std::optional<LocatedText> href;
  LocatedPath location;  // "external"
  friend bool operator==(const ExternalDictionary&, const ExternalDictionary&) = default;
};

struct CodelistItemList {
  std::vector<CodelistItem> items;
  LocatedPath location;  // "items"
  friend bool operator==(const CodelistItemList&, const CodelistItemList&) = default;
};

struct Codelist {
  LocatedText id;
  LocatedText name;
  CodelistDataType data_type = CodelistDataType::Text;
  bool extensible = false;
  std::optional<LocatedText> alias;
  std::optional<LocatedText> format_name;
  std::optional<CodelistItemList> items;  // absent without an "items" key
  std::optional<ExternalDictionary> external;
  LocatedPath location;  // the codelist's list position
  friend bool operator==(const Codelist&, const Codelist&) = default;
};

struct CodelistSource {
  std::optional<TerminologyStandard> standard;  // absent for a sponsor-defined source
  std::vector<Codelist> codelists;
  LocatedPath codelists_location;
  friend bool operator==(const CodelistSource&, const CodelistSource&) = default;
};

// Decodes the source mapping under the cursor, appending its findings to the
// context and its segments to the recorder's arena. Finding paths are
// relative to the source ("standard.name", "codelists[0].id"). Whether a
// codelist has items or an external dictionary, whether identifiers repeat
// and what items hold are checked by the project preparation.
CodelistSource decode_codelist_document(DecodeContext& context, PathRecorder& recorder,
                                        const DecodeCursor& cursor);

}  // namespace quelt
