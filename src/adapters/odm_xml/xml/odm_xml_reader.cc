/*
 * Turns the tokens of an XML tokenizer into reader events, either one at a time on request or
 * pushed to a sink while the tokenizer runs. Both ways go through event_of, which checks each
 * token against the document phase, the depth and the text limit held in ReaderState. A token the
 * tokenizer refuses goes to convert_fault instead, which inspects the raw markup to choose the
 * error. Events borrow their element and text from buffers that later tokens overwrite, so a
 * consumer must use or copy them before it asks for the next.
 */
#include "adapters/odm_xml/xml/odm_xml_reader.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "adapters/odm_xml/xml/archive_stream.h"
#include "adapters/odm_xml/xml/xml_byte_source.h"
#include "adapters/odm_xml/xml/xml_declaration.h"
#include "adapters/odm_xml/xml/xml_element.h"
#include "adapters/odm_xml/xml/xml_namespaces.h"
#include "adapters/odm_xml/xml/xml_tokenizer.h"
#include "core/value/utf8_code_point.h"

namespace quelt {
namespace {

OdmReadError malformed(std::string reason, std::uint64_t position) {
  return odm_read_error::XmlMalformed{std::move(reason), position};
}

// A textual fault gains the position of its markup; an exceeded limit is passed on without one.
OdmReadError markup_failure(XmlMarkupFault fault, std::uint64_t position) {
  if (auto* message = std::get_if<std::string>(&fault)) return malformed(std::move(*message), position);
  return odm_read_error::ReadLimitExceeded{std::move(std::get<OdmReadLimit>(fault))};
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr stops at the end of a shorter text, which then compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// Both "\r\n" and a lone "\r" become "\n", as XML asks: "a\r\nb\rc" turns into "a\nb\nc". The
// result is never longer than the input, so one reservation is enough.
void normalize_line_ends(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] == '\r') {
      out.push_back('\n');
      if (index + 1 < text.size() && text[index + 1] == '\n') ++index;
    } else {
      out.push_back(text[index]);
    }
  }
}

// Whether a short text may hold "]]>" or a carriage return; a long one is
// left to the searches.
bool holds_bracket_or_return(std::string_view text) {
  if (text.size() > 64) return true;
  bool found = false;
  // A lone ']' is enough for a yes; that costs the caller its two searches but never changes the
  // event.
  for (const char c : text) found |= c == ']' || c == '\r';
  return found;
}

// These wordings are shared by event_of and convert_fault, so a fault reads the same whether the
// tokenizer let the markup through or refused it.
constexpr std::string_view kPrematureEnd = "premature end of data: an element is not closed";
constexpr std::string_view kNoRoot = "document has no root element";
constexpr std::string_view kOutsideContent = "content is not allowed outside the root element";
constexpr std::string_view kOutsideReference = "references are not allowed outside the root element";
constexpr std::string_view kOutsideCdata = "CDATA is not allowed outside the root element";
constexpr std::string_view kMisplacedDeclaration =
    "XML declaration allowed only at the start of the document";
constexpr std::string_view kCdataEndInContent = "sequence ']]>' is not allowed in content";
constexpr std::string_view kExtraContent = "extra content after the root element";

}  // namespace

// What one reading carries from token to token. It sits behind the reader's pointer, so moving the
// reader keeps the address of element, to which a Start event points.
struct OdmXmlReader::ReaderState {
  // Moves forward only: the first start tag enters InRoot, the end tag of the root enters
  // AfterRoot, and a start tag after that is refused.
  enum class DocumentPhase : std::uint8_t { BeforeRoot, InRoot, AfterRoot };

  ReaderState(XmlByteSource source, std::uint64_t depth_limit)
      : tokenizer(std::move(source)), max_depth(std::min(depth_limit, kXmlMaxDepth)) {}

  // The tokenizer's offsets do not count a byte order mark; adding its three UTF-8 bytes makes
  // positions count from the first byte of the source.
  std::uint64_t bom() const { return tokenizer.byte_order_mark() ? 3 : 0; }

  // Sums one run of text across adjoining tokens, so a text split into many pieces meets the same
  // limit as a single one. Tags, comments and processing instructions start a new run; CDATA and
  // references do not. A run of exactly the limit passes.
  std::expected<void, OdmReadError> count_text(std::uint64_t bytes) {
    text_bytes = saturating_add(text_bytes, bytes);
    if (text_bytes > kXmlTokenLimit) {
      return std::unexpected(OdmReadError{
          odm_read_error::ReadLimitExceeded{xml_token_limit("text node", kXmlTokenLimit)}});
    }
    return {};
  }

  // Without a carriage return the token's own bytes are handed on uncopied; otherwise the view is
  // of the text member, which the next converted text or reference overwrites.
  std::string_view character_data(std::string_view bytes) {
    if (bytes.find('\r') == std::string_view::npos) return bytes;
    normalize_line_ends(bytes, text);
    return text;
  }

  std::expected<XmlEvent, OdmReadError> next();
  // The event of one token.
  std::expected<XmlEvent, OdmReadError> event_of(const XmlToken& token);
  OdmReadError convert_fault(XmlTokenizerFault fault, bool declaration_was_allowed);
  std::optional<OdmReadError> unclosed_start_tag(std::string_view markup, std::uint64_t position,
                                                 bool at_end);

  XmlTokenizer tokenizer;
  // Owns the bytes of text events that differ from the source: converted line ends and resolved
  // references.
  std::string text;
  // The target of each Start event's pointer, filled anew by every start tag.
  XmlElement element;
  std::vector<RawAttribute> raw_attributes;
  XmlCheckedNames checked_names;
  XmlNamespaceState namespaces;
  std::uint64_t depth = 0;
  std::uint64_t text_bytes = 0;
  std::uint64_t max_depth;
  // True until the first token or refusal has been seen, whatever its kind.
  bool declaration_allowed = true;
  DocumentPhase phase = DocumentPhase::BeforeRoot;
};

std::expected<XmlEvent, OdmReadError> OdmXmlReader::ReaderState::next() {
  auto next_token = tokenizer.next();
  if (!next_token) {
    // A refusal uses up the first place in the document just as a token does; for accepted tokens
    // event_of clears the flag itself.
    const bool allowed = declaration_allowed;
    declaration_allowed = false;
    return std::unexpected(convert_fault(std::move(next_token).error(), allowed));
  }
  return event_of(*next_token);
}

std::expected<XmlEvent, OdmReadError> OdmXmlReader::ReaderState::event_of(const XmlToken& token) {
  // Taken before the flag is cleared, so the first token alone sees true; even white space or a
  // comment ahead of an XML declaration makes it misplaced.
  const bool allowed = declaration_allowed;
  declaration_allowed = false;
  // Where the token's markup begins, for its failures.
  const auto position = [this, &token] { return token.markup_offset + bom(); };
  // A token's bytes are UTF-8 here: expat refuses a malformed sequence in
  // UTF-8 input before it reports the markup or text that holds it, and
  // convert_fault words that refusal.
  switch (token.kind) {
    case XmlTokenKind::StartTag: {
      if (phase == DocumentPhase::AfterRoot) {
        return std::unexpected(malformed(std::string(kExtraContent), position()));
      }
      // The scope opens before the tag is read, because namespace declarations in a tag already
      // apply to its own names. The matching end tag closes it.
      namespaces.push_scope();
      // The tokenizer's reading of the tag stands for the raw bytes unless a
      // reference or the size of a value could make the two differ.
      auto fault = token.tag_as_read
                       ? read_xml_parsed_start_tag(token.name, token.attributes, element,
                                                   raw_attributes, namespaces, checked_names)
                       : read_xml_start_tag(token.bytes, element, raw_attributes, namespaces,
                                            checked_names);
      if (fault) {
        return std::unexpected(markup_failure(std::move(*fault), position()));
      }
      // Tested before the increment: with a limit of 8, the eighth nested start tag finds depth 7
      // and passes, the ninth finds 8 and fails. A malformed tag is reported ahead of the limit,
      // as it was read first.
      if (depth >= max_depth) {
        return std::unexpected(OdmReadError{odm_read_error::ReadLimitExceeded{
            OdmReadLimit{OdmLimitResource::Depth, max_depth, {}}}});
      }
      ++depth;
      phase = DocumentPhase::InRoot;
      text_bytes = 0;
      return XmlEvent{XmlEventKind::Start, &element, {}};
    }
    case XmlTokenKind::EndTag:
      namespaces.pop_scope();
      // Looks at the depth before it drops, so 1 means the root itself is closing. In
      // <a><b></b></a> the end of b finds 2 and the end of a finds 1.
      if (depth <= 1) phase = DocumentPhase::AfterRoot;
      if (depth > 0) --depth;
      text_bytes = 0;
      return XmlEvent{XmlEventKind::End, nullptr, {}};
    case XmlTokenKind::Text:
      if (phase != DocumentPhase::InRoot) {
        if (!is_xml_whitespace_only(token.bytes)) {
          return std::unexpected(malformed(std::string(kOutsideContent), position()));
        }
        return XmlEvent{XmlEventKind::Skip, nullptr, {}};
      }
      // Most text is the white space between tags: one pass over it shows
      // whether either search below can find anything.
      if (!holds_bracket_or_return(token.bytes)) {
        if (auto counted = count_text(token.bytes.size()); !counted) {
          return std::unexpected(std::move(counted).error());
        }
        return XmlEvent{XmlEventKind::Text, nullptr, token.bytes};
      }
      // The search covers literal text only: a '>' written as a reference arrives as a token of
      // its own, so "]]&gt;" is accepted. The position points at the first bracket, not at the
      // start of the text.
      if (const std::size_t at = token.bytes.find("]]>"); at != std::string_view::npos) {
        return std::unexpected(malformed(std::string(kCdataEndInContent), position() + at));
      }
      // Counts the source bytes, before line ends are converted.
      if (auto counted = count_text(token.bytes.size()); !counted) {
        return std::unexpected(std::move(counted).error());
      }
      return XmlEvent{XmlEventKind::Text, nullptr, character_data(token.bytes)};
    case XmlTokenKind::Blank:
      // White space the sink does not take: counted as the text it is.
      if (phase == DocumentPhase::InRoot) {
        if (auto counted = count_text(token.blank_length); !counted) {
          return std::unexpected(std::move(counted).error());
        }
      }
      return XmlEvent{XmlEventKind::Skip, nullptr, {}};
    case XmlTokenKind::Cdata:
      if (phase != DocumentPhase::InRoot) {
        return std::unexpected(malformed(std::string(kOutsideCdata), position()));
      }
      // CDATA adds to the same run as the text around it, so switching between the two does not
      // evade the limit.
      if (auto counted = count_text(token.bytes.size()); !counted) {
        return std::unexpected(std::move(counted).error());
      }
      return XmlEvent{XmlEventKind::Text, nullptr, character_data(token.bytes)};
    case XmlTokenKind::Comment:
      // A comment ends the run of text, so the text behind it is counted from zero.
      text_bytes = 0;
      if (token.bytes.size() > kXmlTokenLimit) {
        return std::unexpected(OdmReadError{
            odm_read_error::ReadLimitExceeded{xml_token_limit("comment", kXmlTokenLimit)}});
      }
      return XmlEvent{XmlEventKind::Skip, nullptr, {}};
    case XmlTokenKind::Declaration: {
      if (!allowed) return std::unexpected(malformed(std::string(kMisplacedDeclaration), position()));
      // The bytes start with the target "xml"; the parser gets what follows it.
      auto parsed = parse_xml_declaration(token.bytes.substr(3));
      if (auto* fault = std::get_if<XmlDeclarationFault>(&parsed)) {
        return std::unexpected(malformed(std::move(fault->message), position()));
      }
      // Any encoding the parser hands back in this form ends the reading.
      if (auto* declared = std::get_if<XmlDeclaredEncoding>(&parsed)) {
        return std::unexpected(
            OdmReadError{odm_read_error::EncodingUnsupported{std::move(declared->name)}});
      }
      return XmlEvent{XmlEventKind::Skip, nullptr, {}};
    }
    case XmlTokenKind::ProcessingInstruction:
      text_bytes = 0;
      if (auto fault = check_processing_instruction(token.bytes, token.target_length)) {
        return std::unexpected(markup_failure(std::move(*fault), position()));
      }
      return XmlEvent{XmlEventKind::Skip, nullptr, {}};
    case XmlTokenKind::Doctype:
      // Refused in every phase, so no entity declared by a document type can be in use when a
      // reference is resolved.
      return std::unexpected(OdmReadError{odm_read_error::DoctypeUnsupported{}});
    case XmlTokenKind::Reference: {
      if (phase != DocumentPhase::InRoot) {
        return std::unexpected(malformed(std::string(kOutsideReference), position()));
      }
      auto resolved = resolve_xml_reference(token.bytes);
      if (auto* message = std::get_if<std::string>(&resolved)) {
        return std::unexpected(malformed(std::move(*message), position()));
      }
      // The token leaves out the '&' and the ';', so the two are added: "amp" counts as the 5
      // bytes of "&amp;".
      if (auto counted = count_text(token.bytes.size() + 2); !counted) {
        return std::unexpected(std::move(counted).error());
      }
      // Copied into the state because resolved ends with this block, while the event's view must
      // outlive it.
      text.assign(std::get<ResolvedReference>(resolved).text());
      return XmlEvent{XmlEventKind::Text, nullptr, text};
    }
    case XmlTokenKind::OutsideSpace:
      return XmlEvent{XmlEventKind::Skip, nullptr, {}};
    case XmlTokenKind::EndOfInput:
      // An open element is reported first; with none open, a document still in BeforeRoot never
      // had a root.
      if (depth > 0) return std::unexpected(malformed(std::string(kPrematureEnd), position()));
      if (phase == DocumentPhase::BeforeRoot) {
        return std::unexpected(malformed(std::string(kNoRoot), position()));
      }
      return XmlEvent{XmlEventKind::Eof, nullptr, {}};
  }
  return XmlEvent{XmlEventKind::Skip, nullptr, {}};
}

// A start tag the tokenizer refused, read by the reader's own rules. None
// when those rules accept it (the tokenizer's wording then stands).
std::optional<OdmReadError> OdmXmlReader::ReaderState::unclosed_start_tag(std::string_view markup,
                                                                    std::uint64_t position,
                                                                    bool at_end) {
  // Finds the '>' that ends the tag, passing over any inside a quoted value: in <a b="x>y"> the
  // first one belongs to the value. The scan starts at 1, behind the '<'.
  char quote = 0;
  std::size_t close = 1;
  for (; close < markup.size(); ++close) {
    const char c = markup[close];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (close >= markup.size()) {
    // More input may follow, so nothing can be said about the missing '>'. At the end of input,
    // the quote still open tells an unclosed value from an unclosed tag.
    if (!at_end) return std::nullopt;
    if (quote == '\'') {
      return malformed("attribute value not closed: `'` not found before end of input", position);
    }
    if (quote == '"') {
      return malformed("attribute value not closed: `\"` not found before end of input", position);
    }
    return malformed("tag not closed: `>` not found before end of input", position);
  }
  // Ahead of reading the tag, as in event_of, so a second root is reported as extra content even
  // if its tag is malformed too.
  if (phase == DocumentPhase::AfterRoot) return malformed(std::string(kExtraContent), position);
  // Strips the brackets and the slash of an empty element: <a b='1'/> is read as "a b='1'".
  std::string_view tag = markup.substr(1, close - 1);
  if (!tag.empty() && tag.back() == '/') tag.remove_suffix(1);
  namespaces.push_scope();
  if (auto fault = read_xml_start_tag(tag, element, raw_attributes, namespaces, checked_names)) {
    return markup_failure(std::move(*fault), position);
  }
  return std::nullopt;
}

// Words a refusal of the tokenizer from the raw markup it refused, by the
// same rules the reader applies to the markup it accepts.
OdmReadError OdmXmlReader::ReaderState::convert_fault(XmlTokenizerFault fault,
                                                bool declaration_was_allowed) {
  // A failure to get the bytes says nothing about the markup, so it goes first and none of the
  // checks below run.
  if (fault.input) return odm_error_from_io(std::move(*fault.input));
  const std::uint64_t position = fault.markup_offset + bom();
  const std::string_view markup = fault.markup;
  const bool at_end = fault.at_end_of_input;
  // The opening characters tell which construct outgrew the tokenizer. Start tags are measured by
  // the tokenizer's memory limit, the other two by the token limit.
  if (fault.memory_exhausted) {
    if (starts_with(markup, "<!--")) {
      return odm_read_error::ReadLimitExceeded{xml_token_limit("comment", kXmlTokenLimit)};
    }
    if (starts_with(markup, "<?")) {
      return odm_read_error::ReadLimitExceeded{
          xml_token_limit("processing instruction", kXmlTokenLimit)};
    }
    return odm_read_error::ReadLimitExceeded{xml_token_limit("start tag", kXmlTokenizerMemoryLimit)};
  }
  // The fault's distance from the start of the markup, held at 0 where the unsigned subtraction
  // would wrap.
  const std::uint64_t fault_within =
      fault.fault_offset >= fault.markup_offset ? fault.fault_offset - fault.markup_offset : 0;
  // A UTF-8 sequence has at most four bytes, so four more keep one that starts at the fault whole.
  // For a fault at 10 the probe covers bytes 0 to 13. A sequence cut off by the probe's own end
  // starts at 11 or later, and the comparison below ignores it.
  const std::string_view probe =
      markup.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(markup.size(), fault_within + 4)));
  if (auto bad = first_non_utf8_byte(probe); bad && *bad <= fault_within) {
    return malformed("invalid UTF-8 byte sequence", position + *bad);
  }
  // Moves the text out of the fault, so it may be called once; each use returns at once.
  const auto tokenizer_wording = [&] { return malformed(std::move(fault.tokenizer_text), position); };
  // Reports where the CDATA section opened, in place of the offset of the refused markup.
  if (fault.open_cdata_offset && at_end) {
    return malformed("CDATA not closed: `]]>` not found before end of input",
                     *fault.open_cdata_offset + bom());
  }

  // With nothing but white space left, the end of input is at fault only if an element is open or
  // no root was ever seen; otherwise the tokenizer's words stand.
  if (is_xml_whitespace_only(markup)) {
    if (at_end && depth > 0) return malformed(std::string(kPrematureEnd), position);
    if (at_end && phase == DocumentPhase::BeforeRoot) return malformed(std::string(kNoRoot), position);
    return tokenizer_wording();
  }
  if (starts_with(markup, "<?")) {
    const std::size_t close = markup.find("?>", 2);
    const bool declaration =
        starts_with(markup, "<?xml") &&
        (markup.size() == 5 || is_xml_whitespace(markup[5]) || markup[5] == '?');
    if (close == std::string_view::npos) {
      if (!at_end) return tokenizer_wording();
      return malformed(declaration
                           ? "XML declaration not closed: `?>` not found before end of input"
                           : "processing instruction not closed: `?>` not found before end of input",
                       position);
    }
    // In <?xml version="1.0"?> the closing mark is at 19, so the content is the 17 characters
    // between the marks. A declaration's content always holds at least "xml", which keeps the
    // substr(3) below in range.
    const std::string_view content = markup.substr(2, close - 2);
    if (declaration) {
      if (!declaration_was_allowed) return malformed(std::string(kMisplacedDeclaration), position);
      auto parsed = parse_xml_declaration(content.substr(3));
      if (auto* declaration_fault = std::get_if<XmlDeclarationFault>(&parsed)) {
        return malformed(std::move(declaration_fault->message), position);
      }
      if (auto* declared = std::get_if<XmlDeclaredEncoding>(&parsed)) {
        return odm_read_error::EncodingUnsupported{std::move(declared->name)};
      }
      // The declaration parser found no fault, so the tokenizer's own wording is all there is to
      // report.
      return tokenizer_wording();
    }
    // The target ends at the first white space, or fills the content if there is none, since npos
    // loses to the size. For <?go a?> it is 2.
    const std::size_t target = std::min(content.size(), content.find_first_of(" \t\r\n"));
    if (auto pi_fault = check_processing_instruction(content, target)) {
      return markup_failure(std::move(*pi_fault), position);
    }
    return tokenizer_wording();
  }
  if (starts_with(markup, "<!--")) {
    // Starts at 4 so that the dashes of the opening do not count. In "<!-- a--b -->" the first
    // pair is at 6 and is followed by 'b', hence forbidden.
    const std::size_t dashes = markup.find("--", 4);
    if (dashes != std::string_view::npos && markup.substr(dashes, 3) != "-->") {
      return malformed("forbidden string `--` was found in a comment", position);
    }
    if (dashes == std::string_view::npos && at_end) {
      return malformed("comment not closed: `-->` not found before end of input", position);
    }
    return tokenizer_wording();
  }
  if (starts_with(markup, "<![CDATA[")) {
    // A section that never closes is reported as such even outside the root.
    if (markup.find("]]>", 9) == std::string_view::npos && at_end) {
      return malformed("CDATA not closed: `]]>` not found before end of input", position);
    }
    if (phase != DocumentPhase::InRoot) return malformed(std::string(kOutsideCdata), position);
    return tokenizer_wording();
  }
  if (starts_with(markup, "<!DOCTYPE")) {
    const std::size_t close = markup.find('>', 9);
    if (close == std::string_view::npos) {
      if (!at_end) return tokenizer_wording();
      return malformed("DOCTYPE not closed: `>` not found before end of input", position);
    }
    // A '>' right after the keyword, or after white space alone, leaves no name. With a name the
    // answer is the same refusal event_of gives.
    if (is_xml_whitespace_only(markup.substr(9, close - 9))) {
      return malformed("`<!DOCTYPE>` declaration does not contain a name of a document type",
                       position);
    }
    return odm_read_error::DoctypeUnsupported{};
  }
  // Comments, CDATA and DOCTYPE have returned above, so no known "<!" construct is left.
  if (starts_with(markup, "<!")) return malformed("unknown or missed symbol in markup", position);
  if (starts_with(markup, "</")) {
    const std::size_t close = markup.find('>', 2);
    if (close == std::string_view::npos) {
      if (!at_end) return tokenizer_wording();
      return malformed("tag not closed: `>` not found before end of input", position);
    }
    // White space is allowed before the '>' of an end tag, so "</a >" is named "a" in the
    // messages.
    std::string_view name = markup.substr(2, close - 2);
    while (!name.empty() && is_xml_whitespace(name.back())) name.remove_suffix(1);
    if (!fault.open_element) {
      return malformed("close tag `</" + std::string(name) + ">` does not match any open tag",
                       position);
    }
    return malformed("expected `</" + *fault.open_element + ">`, but `</" + std::string(name) +
                         ">` was found",
                     position);
  }
  // The more specific openings were handled above; what still starts with '<' is treated as a
  // start tag.
  if (starts_with(markup, "<")) {
    if (auto refused = unclosed_start_tag(markup, position, at_end)) return std::move(*refused);
    return tokenizer_wording();
  }
  if (starts_with(markup, "&")) {
    if (phase != DocumentPhase::InRoot) return malformed(std::string(kOutsideReference), position);
    const std::size_t semicolon = markup.find(';', 1);
    if (semicolon == std::string_view::npos) {
      if (!at_end) return tokenizer_wording();
      return malformed("entity or character reference not closed: `;` not found before end of input",
                       position);
    }
    // Passes the name without '&' and ';', the form in which event_of passes a token's bytes.
    auto resolved = resolve_xml_reference(markup.substr(1, semicolon - 1));
    if (auto* message = std::get_if<std::string>(&resolved)) return malformed(std::move(*message), position);
    return tokenizer_wording();
  }
  // Character data up to the next markup.
  const std::string_view run = markup.substr(0, markup.find_first_of("<&"));
  if (phase != DocumentPhase::InRoot) {
    if (!is_xml_whitespace_only(run)) return malformed(std::string(kOutsideContent), position);
    return tokenizer_wording();
  }
  if (const std::size_t at = run.find("]]>"); at != std::string_view::npos) {
    return malformed(std::string(kCdataEndInContent), position + at);
  }
  return tokenizer_wording();
}

OdmXmlReader::OdmXmlReader(std::unique_ptr<ReaderState> state) : state_(std::move(state)) {}
OdmXmlReader::OdmXmlReader(OdmXmlReader&&) noexcept = default;
OdmXmlReader& OdmXmlReader::operator=(OdmXmlReader&&) noexcept = default;
OdmXmlReader::~OdmXmlReader() = default;

OdmXmlReader new_odm_xml_reader(std::string_view bytes, std::optional<std::uint64_t> byte_limit,
                                std::uint64_t max_depth) {
  return OdmXmlReader(std::make_unique<OdmXmlReader::ReaderState>(XmlByteSource(bytes, byte_limit), max_depth));
}

OdmXmlReader new_odm_xml_stream_reader(ArchiveMemberReader member,
                                       std::optional<std::uint64_t> byte_limit,
                                       std::uint64_t max_depth) {
  return OdmXmlReader(std::make_unique<OdmXmlReader::ReaderState>(
      XmlByteSource(std::move(member), byte_limit), max_depth));
}

std::expected<XmlEvent, OdmReadError> next_xml_event(OdmXmlReader& reader) {
  return reader.state_->next();
}

// Runs the tokenizer to the end in one call, where next_xml_event takes a single step. The sink
// gets every event made, Skip and Eof included.
std::expected<void, OdmReadError> read_xml_events(OdmXmlReader& reader, XmlEventSink& sink) {
  // Each token becomes its event and goes to the sink inside the parser's
  // callback; the first failure of either stops the tokenizer.
  struct EventBridge final : XmlTokenSink {
    EventBridge(OdmXmlReader::ReaderState& reader_state, XmlEventSink& event_sink)
        : state(reader_state), events(event_sink) {}
    bool take(const XmlToken& token) override {
      auto event = state.event_of(token);
      if (!event) {
        // take can answer only yes or no, so the error itself waits here until the tokenizer has
        // returned.
        failure = std::move(event).error();
        return false;
      }
      auto taken = events.take(*event);
      if (!taken) {
        failure = std::move(taken).error();
        return false;
      }
      // The end of the document stops the tokenizer too, but leaves failure empty, which tells it
      // from an error.
      return event->kind != XmlEventKind::Eof;
    }
    OdmXmlReader::ReaderState& state;
    XmlEventSink& events;
    std::optional<OdmReadError> failure;
  };
  OdmXmlReader::ReaderState& state = *reader.state_;
  EventBridge bridge(state, sink);
  auto ran = state.tokenizer.run(bridge);
  // Looked at before ran, so an error from event_of or the sink wins over anything the tokenizer
  // reports about being stopped.
  if (bridge.failure) return std::unexpected(std::move(*bridge.failure));
  if (!ran) {
    // The same bookkeeping as in next(): the flag keeps its old value for convert_fault and is
    // cleared for what follows.
    const bool allowed = state.declaration_allowed;
    state.declaration_allowed = false;
    return std::unexpected(state.convert_fault(std::move(ran).error(), allowed));
  }
  return {};
}

void keep_blank_text_only_inside(OdmXmlReader& reader,
                                 std::initializer_list<std::string_view> local_names) {
  reader.state_->tokenizer.keep_blank_text_only_inside(local_names);
}

// Reads two figures of the tokenizer and changes nothing, so it can be called between events.
XmlReadProgress xml_read_progress(const OdmXmlReader& reader) {
  const XmlTokenizer& tokenizer = reader.state_->tokenizer;
  return XmlReadProgress{tokenizer.bytes_parsed(), tokenizer.input_size()};
}

}  // namespace quelt
