// The lexical tokenizer under the XML event reader. It pulls input from an
// XmlByteSource and yields one token at a time with its raw bytes and its
// offsets; names, attributes, references, declarations and document
// structure are checked by the event reader. A refusal of the markup is a
// fault carrying the raw bytes of the refused markup, so that the reader can
// word it by its own rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "adapters/odm_xml/xml/source_read_error.h"

namespace quelt {

class XmlByteSource;

enum class XmlTokenKind : std::uint8_t {
  StartTag,               // bytes between '<' and '>', the '/' of an empty tag left out
  EndTag,                 // the name; empty for the end half of an empty-element tag
  Text,                   // raw character data
  Cdata,                  // content of a CDATA section (possibly a piece of it)
  Comment,                // content between "<!--" and "-->"
  Declaration,            // between "<?" and "?>", beginning with "xml"
  ProcessingInstruction,  // between "<?" and "?>"
  Doctype,
  Reference,        // the name between '&' and ';'
  OutsideSpace,     // whitespace outside the root element
  // White space inside an element whose white space the reader's sink does
  // not take (see keep_blank_text_only_inside): its length, not its bytes.
  Blank,
  EndOfInput,
};

// An attribute of a start tag as the tokenizer read it: the name as written,
// the value with line ends and white space normalised and references
// resolved.
struct XmlTokenAttribute {
  std::string_view name;
  std::string_view value;
};

// Offsets count the input as the tokenizer reads it: a leading byte-order
// mark is skipped and not counted.
struct XmlToken {
  XmlTokenKind kind{};
  std::uint64_t markup_offset = 0;   // where the token's markup begins
  std::uint64_t content_offset = 0;  // where `bytes` begin
  std::string_view bytes;
  std::size_t target_length = 0;  // of a processing instruction
  std::size_t blank_length = 0;   // of a Blank token
  // A start tag handed over with the tokenizer's reading of it, its raw
  // bytes holding no reference and within the token limit: `name` and
  // `attributes` (in document order) then stand for the bytes. Otherwise
  // the bytes are to be read.
  bool tag_as_read = false;
  std::string_view name;
  std::span<const XmlTokenAttribute> attributes;
};

struct XmlTokenizerFault {
  // A failure of the input under the tokenizer.
  std::optional<ByteReadError> input;
  // The tokenizer ran out of its memory budget inside unfinished markup.
  bool memory_exhausted = false;
  std::string tokenizer_text;
  std::uint64_t markup_offset = 0;  // where the refused markup begins
  std::uint64_t fault_offset = 0;   // where the tokenizer stopped
  // The raw bytes from markup_offset on, as far as they were read.
  std::string markup;
  bool at_end_of_input = false;
  // Where a CDATA section that was still open begins.
  std::optional<std::uint64_t> open_cdata_offset;
  // The name of the innermost open element, if any.
  std::optional<std::string> open_element;
};

// Takes the tokens of a tokenizer that is run rather than pulled.
class XmlTokenSink {
 public:
  virtual ~XmlTokenSink() = default;
  // Whether the tokenizer goes on; false stops it before the next token.
  virtual bool take(const XmlToken& token) = 0;
};

// The most memory the tokenizer may hold for markup it has not finished.
inline constexpr std::uint64_t kXmlTokenizerMemoryLimit = 64ull << 20;
// The most input the parser takes in one call while no markup is unfinished:
// it parses large pieces faster than the byte source's fills.
inline constexpr std::uint64_t kXmlTokenizerPieceBytes = 1ull << 20;

class XmlTokenizer {
 public:
  explicit XmlTokenizer(XmlByteSource source);
  XmlTokenizer(XmlTokenizer&&) noexcept;
  XmlTokenizer& operator=(XmlTokenizer&&) noexcept;
  ~XmlTokenizer();

  // The next token, valid until the next call.
  std::expected<XmlToken, XmlTokenizerFault> next();
  // Hands the tokens to `sink`: the same tokens in the same order as next()
  // gives, each valid during its call only. A small input's tokens go over
  // while the parser reports them, without queueing or copying them; a
  // large one (or one of unknown size) is parsed on a thread of its own a
  // chunk or two ahead, its tokens queued there and handed over on the
  // calling thread. Ends after EndOfInput, when the sink stops (nothing), or
  // with the fault next() would give after the tokens before it. A
  // tokenizer is either pulled or run, once.
  std::expected<void, XmlTokenizerFault> run(XmlTokenSink& sink);
  // From here on, white space directly inside an element is a Blank token
  // unless the element's local name is one of `local_names`; text holding
  // anything else stays Text. Before the first token.
  void keep_blank_text_only_inside(std::initializer_list<std::string_view> local_names);
  bool byte_order_mark() const;
  // The input bytes parsed so far, and the input's size when it is known.
  std::uint64_t bytes_parsed() const;
  std::optional<std::uint64_t> input_size() const;

  struct TokenizerState;

 private:
  std::unique_ptr<TokenizerState> state_;
};

}  // namespace quelt
