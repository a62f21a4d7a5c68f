#include "adapters/odm_xml/xml/xml_tokenizer.h"

#include <expat.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "adapters/odm_xml/xml/xml_byte_source.h"
#include "adapters/odm_xml/xml/xml_names.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// Expat's allocations are counted against the tokenizer's memory budget.
// Expat's memory suite passes no user data, so the budget of the tokenizer
// that is calling into expat is found through a thread-local pointer, set
// around every call.
}  // namespace

// Named, not file-local: the tokenizer's state holds one.
struct XmlTokenizerExpatBudget {
  std::uint64_t used = 0;
  bool exhausted = false;
};

namespace {

using ExpatBudget = XmlTokenizerExpatBudget;
thread_local ExpatBudget* t_expat_budget = nullptr;

class BudgetScope {
 public:
  explicit BudgetScope(ExpatBudget& budget) : previous_(t_expat_budget) { t_expat_budget = &budget; }
  ~BudgetScope() { t_expat_budget = previous_; }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  ExpatBudget* previous_;
};

// Each block carries its size in front, aligned for any type.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

bool reserve_expat_bytes(std::size_t size) {
  ExpatBudget* budget = t_expat_budget;
  if (budget == nullptr) return true;
  if (size > kXmlTokenizerMemoryLimit - std::min(budget->used, kXmlTokenizerMemoryLimit)) {
    budget->exhausted = true;
    return false;
  }
  budget->used += size;
  return true;
}

void release_expat_bytes(std::size_t size) {
  if (ExpatBudget* budget = t_expat_budget) budget->used -= std::min<std::uint64_t>(size, budget->used);
}

void* expat_malloc(std::size_t size) {
  if (size > kXmlTokenizerMemoryLimit || !reserve_expat_bytes(size)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (block == nullptr) {
    release_expat_bytes(size);
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  return block + kBlockHeader;
}

void expat_free(void* pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  release_expat_bytes(size);
  std::free(block);
}

void* expat_realloc(void* pointer, std::size_t size) {
  if (pointer == nullptr) return expat_malloc(size);
  auto* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t old_size = 0;
  std::memcpy(&old_size, block, sizeof old_size);
  if (size > old_size) {
    if (size > kXmlTokenizerMemoryLimit || !reserve_expat_bytes(size - old_size)) return nullptr;
  }
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kBlockHeader));
  if (grown == nullptr) {
    if (size > old_size) release_expat_bytes(size - old_size);
    return nullptr;
  }
  if (size < old_size) release_expat_bytes(old_size - size);
  std::memcpy(grown, &size, sizeof size);
  return grown + kBlockHeader;
}

constexpr XML_Memory_Handling_Suite kExpatMemory = {expat_malloc, expat_realloc, expat_free};

// Whether character data is white space only. Most of it is indentation,
// runs of spaces, taken eight bytes at a time.
bool is_blank_text_piece(const char* data, std::size_t length) {
  constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
  std::size_t at = 0;
  for (; at + 8 <= length; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + at, 8);
    if (word != kSpaces) break;
  }
  return is_xml_whitespace_only(std::string_view(data + at, length - at));
}

}  // namespace

// Expat parses one chunk of input at a time; the handlers queue that chunk's
// tokens with copies of their raw bytes, and next() hands them out one by one
// before the next chunk is parsed. Memory stays one chunk's tokens plus what
// expat buffers of unfinished markup.
struct XmlTokenizer::TokenizerState {
  // A chunk's queue is written on the parsing thread and read on the
  // taking one, so its size is memory traffic: lengths and arena positions
  // take 32 bits. A chunk parses at most the memory limit's worth of
  // unfinished markup and a piece more, and its arena holds its raw bytes
  // at most (checked as it grows). A start tag is queued as its raw bytes
  // only, which the reader reads by its own rules: one copy of them costs
  // the parsing thread less than copies of expat's reading of the name and
  // of every attribute.
  struct QueuedToken {
    std::uint64_t markup_offset = 0;
    std::uint32_t begin = 0;   // into the arena
    std::uint32_t length = 0;  // of the bytes in the arena; a Blank token's length
    std::uint32_t target_length = 0;
    XmlTokenKind kind{};
    std::uint8_t content_delta = 0;  // from the markup to the bytes
  };

  explicit TokenizerState(XmlByteSource input) : source(std::move(input)) {
    BudgetScope scope(budget);
    parser = XML_ParserCreate_MM("UTF-8", &kExpatMemory, nullptr);
    if (parser == nullptr) return;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_characters);
    XML_SetCommentHandler(parser, on_comment);
    XML_SetProcessingInstructionHandler(parser, on_processing_instruction);
    XML_SetXmlDeclHandler(parser, on_declaration);
    XML_SetCdataSectionHandler(parser, on_cdata_start, on_cdata_end);
    XML_SetStartDoctypeDeclHandler(parser, on_doctype);
    // Whatever no other handler reports: whitespace outside the root.
    // The expanding form keeps references reported as character data.
    XML_SetDefaultHandlerExpand(parser, on_default);
  }
  ~TokenizerState() {
    if (parser != nullptr) {
      BudgetScope scope(budget);
      XML_ParserFree(parser);
    }
  }
  TokenizerState(const TokenizerState&) = delete;
  TokenizerState& operator=(const TokenizerState&) = delete;

  static TokenizerState& of(void* user_data) { return *static_cast<TokenizerState*>(user_data); }

  // The raw bytes of the event expat is reporting.
  std::string_view raw_event() {
    int offset = 0;
    int size = 0;
    const char* context = XML_GetInputContext(parser, &offset, &size);
    const int count = XML_GetCurrentByteCount(parser);
    if (context == nullptr || count <= 0) return {};
    return std::string_view(context + offset, static_cast<std::size_t>(count));
  }

  std::uint64_t event_offset() const {
    return static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser));
  }

  void note_event_end(std::uint64_t offset, std::size_t count) {
    if (offset + count > last_event_end) last_event_end = offset + count;
  }

  // Where the next bytes go in the arena, once room for `more` is sure to
  // stay within 32-bit positions.
  std::uint32_t arena_end(std::size_t more) const {
    QUELT_CHECK(more <= kArenaLimit && arena.size() <= kArenaLimit - more,
                "a chunk's token bytes stay within 32-bit positions");
    return static_cast<std::uint32_t>(arena.size());
  }
  static constexpr std::size_t kArenaLimit = 0xFFFFFFFFu;

  void queue(XmlTokenKind kind, std::uint64_t markup_offset, std::uint64_t content_offset,
             std::string_view bytes, std::size_t target_length = 0) {
    QueuedToken token;
    token.kind = kind;
    token.markup_offset = markup_offset;
    token.content_delta = static_cast<std::uint8_t>(content_offset - markup_offset);
    token.begin = arena_end(bytes.size());
    token.length = static_cast<std::uint32_t>(bytes.size());
    token.target_length = static_cast<std::uint32_t>(target_length);
    arena.append(bytes);
    tokens.push_back(token);
  }

  // White space the sink does not take, as one Blank token with the white
  // space adjacent to it.
  void emit_blank(std::uint64_t offset, std::size_t length) {
    if (sink == nullptr) {
      if (!tokens.empty()) {
        QueuedToken& last = tokens.back();
        if (last.kind == XmlTokenKind::Blank && last.markup_offset + last.length == offset &&
            length <= kArenaLimit - last.length) {
          last.length += static_cast<std::uint32_t>(length);
          return;
        }
      }
      QUELT_CHECK(length <= kArenaLimit, "a chunk's white space stays within 32-bit lengths");
      QueuedToken token;
      token.kind = XmlTokenKind::Blank;
      token.markup_offset = offset;
      token.length = static_cast<std::uint32_t>(length);
      tokens.push_back(token);
      return;
    }
    flush_pending();
    XmlToken token;
    token.kind = XmlTokenKind::Blank;
    token.markup_offset = offset;
    token.content_offset = offset;
    token.blank_length = length;
    hand_over(token);
  }

  // Whether the white space directly inside the innermost open element goes
  // to the sink as text.
  bool takes_blank_text() const {
    return blank_text_elements.empty() || open_takes_blank.empty() || open_takes_blank.back() != 0;
  }
  bool takes_blank_text_inside(std::string_view qualified_name) const {
    if (blank_text_elements.empty()) return true;
    const std::size_t colon = qualified_name.find(':');
    const std::string_view local =
        colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
    return std::find(blank_text_elements.begin(), blank_text_elements.end(), local) !=
           blank_text_elements.end();
  }

  // A run tokenizer hands a token to its sink; once the sink stops, every
  // later token is dropped and the parser is stopped.
  void hand_over(const XmlToken& token) {
    if (halted) return;
    if (!sink->take(token)) {
      halted = true;
      if (in_parse) XML_StopParser(parser, XML_FALSE);
    }
  }

  void flush_pending() {
    if (!has_pending) return;
    has_pending = false;
    hand_over(pending);
  }

  void emit(XmlTokenKind kind, std::uint64_t markup_offset, std::uint64_t content_offset,
            std::string_view bytes, std::size_t target_length = 0) {
    if (sink == nullptr) {
      queue(kind, markup_offset, content_offset, bytes, target_length);
      return;
    }
    flush_pending();
    XmlToken token;
    token.kind = kind;
    token.markup_offset = markup_offset;
    token.content_offset = content_offset;
    token.bytes = bytes;
    token.target_length = target_length;
    hand_over(token);
  }

  // As queue_piece: a piece that continues the character data held back
  // joins it, viewed in place while the two are adjacent in the parser's
  // buffer, else copied.
  void emit_piece(XmlTokenKind kind, std::uint64_t offset, std::string_view bytes) {
    if (sink == nullptr) {
      queue_piece(kind, offset, bytes);
      return;
    }
    if (has_pending && pending.kind == kind &&
        pending.content_offset + pending.bytes.size() == offset) {
      if (pending.bytes.data() + pending.bytes.size() == bytes.data()) {
        pending.bytes = std::string_view(pending.bytes.data(), pending.bytes.size() + bytes.size());
      } else {
        if (pending.bytes.data() != pending_text.data()) pending_text.assign(pending.bytes);
        pending_text.append(bytes);
        pending.bytes = pending_text;
      }
      return;
    }
    hold(kind, offset, offset, bytes);
  }

  // Holds a token back for the pieces that may continue it.
  void hold(XmlTokenKind kind, std::uint64_t markup_offset, std::uint64_t content_offset,
            std::string_view bytes) {
    flush_pending();
    pending = XmlToken{};
    pending.kind = kind;
    pending.markup_offset = markup_offset;
    pending.content_offset = content_offset;
    pending.bytes = bytes;
    has_pending = true;
  }

  // Character data arrives in pieces (expat splits at line ends); adjacent
  // pieces of one kind become one token.
  void queue_piece(XmlTokenKind kind, std::uint64_t offset, std::string_view bytes) {
    if (!tokens.empty()) {
      QueuedToken& last = tokens.back();
      if (last.kind == kind && last.markup_offset + last.content_delta + last.length == offset &&
          last.begin + last.length == arena.size()) {
        arena_end(bytes.size());
        arena.append(bytes);
        last.length += static_cast<std::uint32_t>(bytes.size());
        return;
      }
    }
    queue(kind, offset, offset, bytes);
  }

  static void XMLCALL on_start(void* user_data, const XML_Char* name, const XML_Char** attributes) {
    TokenizerState& s = of(user_data);
    const std::string_view raw = s.raw_event();
    const std::uint64_t offset = s.event_offset();
    s.note_event_end(offset, raw.size());
    std::string_view tag = raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::string_view();
    if (!tag.empty() && tag.back() == '/') tag.remove_suffix(1);
    const std::string_view element_name(name);
    s.open_element_starts.push_back(s.open_element_names.size());
    s.open_element_names.append(element_name);
    s.open_takes_blank.push_back(s.takes_blank_text_inside(element_name) ? 1 : 0);
    if (s.sink != nullptr) {
      // Expat's own reading of the tag, names as written (the parser does
      // not process namespaces) and values normalised, viewed where expat
      // holds them.
      s.flush_pending();
      s.current_attributes.clear();
      for (const XML_Char** at = attributes; *at != nullptr; at += 2) {
        s.current_attributes.push_back(XmlTokenAttribute{std::string_view(at[0]), std::string_view(at[1])});
      }
      XmlToken token;
      token.kind = XmlTokenKind::StartTag;
      token.markup_offset = offset;
      token.content_offset = offset + 1;
      token.bytes = tag;
      token.tag_as_read = tag.size() <= kXmlTokenLimit && tag.find('&') == std::string_view::npos;
      token.name = element_name;
      token.attributes = s.current_attributes;
      s.hand_over(token);
      return;
    }
    s.queue(XmlTokenKind::StartTag, offset, offset + 1, tag);
  }

  static void XMLCALL on_end(void* user_data, const XML_Char*) {
    TokenizerState& s = of(user_data);
    const std::string_view raw = s.raw_event();
    const std::uint64_t offset = s.event_offset();
    s.note_event_end(offset, raw.size());
    // The end half of an empty-element tag has no bytes of its own.
    const std::uint64_t at = raw.empty() ? s.last_event_end : offset;
    std::string_view name;
    if (!raw.empty()) {
      name = raw.substr(2, raw.size() - 3);
      while (!name.empty() && is_xml_whitespace(name.back())) name.remove_suffix(1);
    }
    s.emit(XmlTokenKind::EndTag, at, at + (raw.empty() ? 0 : 2), name);
    if (!s.open_element_starts.empty()) {
      s.open_element_names.resize(s.open_element_starts.back());
      s.open_element_starts.pop_back();
      s.open_takes_blank.pop_back();
    }
  }

  static void XMLCALL on_characters(void* user_data, const XML_Char* data, int length) {
    TokenizerState& s = of(user_data);
    if (!s.in_cdata && length > 0 && !s.takes_blank_text()) {
      // Expat reports character data as written, and a line end as one line
      // feed for its one or two bytes. A reference is longer than the
      // character it stands for, so white space whose byte count matches
      // (or a line feed of two bytes) is no reference, and its bytes need
      // not be looked up.
      const int count = XML_GetCurrentByteCount(s.parser);
      if ((count == length || (count == 2 && length == 1 && data[0] == '\n')) &&
          is_blank_text_piece(data, static_cast<std::size_t>(length))) {
        const std::uint64_t offset = s.event_offset();
        s.note_event_end(offset, static_cast<std::size_t>(count));
        s.emit_blank(offset, static_cast<std::size_t>(count));
        return;
      }
    }
    const std::string_view raw = s.raw_event();
    const std::uint64_t offset = s.event_offset();
    s.note_event_end(offset, raw.size());
    if (s.in_cdata) {
      s.emit_piece(XmlTokenKind::Cdata, offset, raw);
    } else if (!raw.empty() && raw.front() == '&') {
      s.emit(XmlTokenKind::Reference, offset, offset + 1, raw.substr(1, raw.size() - 2));
    } else {
      s.emit_piece(XmlTokenKind::Text, offset, raw);
    }
  }

  static void XMLCALL on_comment(void* user_data, const XML_Char*) {
    TokenizerState& s = of(user_data);
    const std::string_view raw = s.raw_event();
    const std::uint64_t offset = s.event_offset();
    s.note_event_end(offset, raw.size());
    s.emit(XmlTokenKind::Comment, offset, offset + 4, raw.substr(4, raw.size() - 7));
  }

  static void XMLCALL on_processing_instruction(void* user_data, const XML_Char*, const XML_Char*) {
    TokenizerState& s = of(user_data);
    const std::string_view raw = s.raw_event();
    const std::uint64_t offset = s.event_offset();
    s.note_event_end(offset, raw.size());
    const std::string_view content = raw.substr(2, raw.size() - 4);
    std::size_t target = 0;
    while (target < content.size() && !is_xml_whitespace(content[target])) ++target;
    s.emit(XmlTokenKind::ProcessingInstruction, offset, offset + 2, content, target);
  }

  static void XMLCALL on_declaration(void* user_data, const XML_Char*, const XML_Char*, int) {
    TokenizerState& s = of(user_data);
    const std::string_view raw = s.raw_event();
    const std::uint64_t offset = s.event_offset();
    s.note_event_end(offset, raw.size());
    s.emit(XmlTokenKind::Declaration, offset, offset + 2, raw.substr(2, raw.size() - 4));
  }

  static void XMLCALL on_cdata_start(void* user_data) {
    TokenizerState& s = of(user_data);
    const std::uint64_t offset = s.event_offset();
    s.note_event_end(offset, 9);
    s.in_cdata = true;
    s.cdata_offset = offset;
    if (s.sink == nullptr) {
      s.queue(XmlTokenKind::Cdata, offset, offset + 9, {});
    } else {
      // The section's pieces join this token.
      const std::string_view raw = s.raw_event();
      s.hold(XmlTokenKind::Cdata, offset, offset + 9,
             raw.size() >= 9 ? raw.substr(9, 0) : std::string_view());
    }
  }

  static void XMLCALL on_cdata_end(void* user_data) {
    TokenizerState& s = of(user_data);
    s.note_event_end(s.event_offset(), 3);
    s.in_cdata = false;
  }

  static void XMLCALL on_doctype(void* user_data, const XML_Char*, const XML_Char*,
                                 const XML_Char*, int) {
    TokenizerState& s = of(user_data);
    s.emit(XmlTokenKind::Doctype, s.last_event_end, s.last_event_end, {});
    s.stopped_at_doctype = true;
    if (!s.halted) XML_StopParser(s.parser, XML_FALSE);
  }

  static void XMLCALL on_default(void* user_data, const XML_Char*, int) {
    TokenizerState& s = of(user_data);
    const std::string_view raw = s.raw_event();
    const std::uint64_t offset = s.event_offset();
    s.note_event_end(offset, raw.size());
    if (is_xml_whitespace_only(raw)) s.emit(XmlTokenKind::OutsideSpace, offset, offset, raw);
  }

  // Parses the next chunk of input into the queue.
  void parse_next_chunk() {
    tokens.clear();
    arena.clear();
    next_token = 0;
    if (parser == nullptr) {
      // Expat could not allocate its parser within the budget.
      XmlTokenizerFault no_memory;
      no_memory.memory_exhausted = true;
      fault = std::move(no_memory);
      return;
    }
    auto chunk = source.fill();
    if (!chunk) {
      XmlTokenizerFault input_fault;
      input_fault.input = std::move(chunk).error();
      fault = std::move(input_fault);
      return;
    }
    std::string_view bytes = *chunk;
    if (!bom_checked) {
      bom_checked = true;
      if (source.byte_order_mark()) {
        source.consume(3);
        bytes.remove_prefix(3);
      }
    }
    const bool final = bytes.empty();
    // Expat scans markup it has not finished again from its start at every
    // call. While it holds more unfinished bytes than one chunk, it is given
    // at least as many new bytes at once, so that the rescans add up to a
    // multiple of the markup's size rather than its square.
    const std::uint64_t unfinished = consumed - std::min(consumed, last_event_end);
    // Expat parses large pieces faster than the byte source's fills (less
    // work per call and fewer rescans of markup cut at a piece's end), so
    // several fills go to it at once, up to what the input has left when
    // its size is known.
    std::uint64_t piece = kXmlTokenizerPieceBytes;
    if (const auto size = source.input_size()) {
      piece = std::min(piece, *size - std::min(*size, source.consumed()));
    }
    const std::size_t want = static_cast<std::size_t>(std::max<std::uint64_t>(
        {bytes.size(), piece, std::min(unfinished, kXmlTokenizerMemoryLimit)}));
    std::optional<ByteReadError> input_error;
    std::size_t total = 0;
    XML_Status status = XML_STATUS_OK;
    {
      BudgetScope scope(budget);
      auto* buffer = final ? nullptr : static_cast<char*>(XML_GetBuffer(parser, static_cast<int>(want)));
      if (buffer == nullptr && !final) {
        status = XML_STATUS_ERROR;
      } else {
        if (!final) {
          std::memcpy(buffer, bytes.data(), bytes.size());
          source.consume(bytes.size());
          total = bytes.size();
        }
        while (!final && total < want) {
          auto more = source.fill();
          if (!more) {
            input_error = std::move(more).error();
            break;
          }
          if (more->empty()) break;
          const std::size_t count = std::min(more->size(), want - total);
          std::memcpy(buffer + total, more->data(), count);
          source.consume(count);
          total += count;
        }
        in_parse = true;
        status = XML_ParseBuffer(parser, static_cast<int>(total), final ? XML_TRUE : XML_FALSE);
        in_parse = false;
      }
    }
    consumed += total;
    // Held-back character data ends with the chunk, as the queue does.
    if (sink != nullptr) flush_pending();
    if (halted) return;
    if (stopped_at_doctype) {
      finished = true;
      return;
    }
    if (status != XML_STATUS_OK) {
      fault = refusal(final);
      return;
    }
    if (input_error) {
      XmlTokenizerFault input_fault;
      input_fault.input = std::move(*input_error);
      fault = std::move(input_fault);
      return;
    }
    if (final) {
      finished = true;
      emit(XmlTokenKind::EndOfInput, consumed, consumed, {});
    }
  }

  XmlTokenizerFault refusal(bool final) {
    XmlTokenizerFault refused;
    refused.memory_exhausted = budget.exhausted || XML_GetErrorCode(parser) == XML_ERROR_NO_MEMORY;
    const XML_LChar* text = XML_ErrorString(XML_GetErrorCode(parser));
    refused.tokenizer_text = text != nullptr ? text : "the XML tokenizer refused the input";
    refused.markup_offset = last_event_end;
    refused.fault_offset = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser));
    refused.at_end_of_input = final;
    if (!open_element_starts.empty()) {
      refused.open_element = open_element_names.substr(open_element_starts.back());
    }
    if (in_cdata) refused.open_cdata_offset = cdata_offset;
    int offset = 0;
    int size = 0;
    const char* context = XML_GetInputContext(parser, &offset, &size);
    if (context != nullptr && refused.fault_offset >= static_cast<std::uint64_t>(offset)) {
      const std::uint64_t context_start = refused.fault_offset - static_cast<std::uint64_t>(offset);
      if (last_event_end >= context_start && last_event_end - context_start <= static_cast<std::uint64_t>(size)) {
        const auto from = static_cast<std::size_t>(last_event_end - context_start);
        refused.markup.assign(context + from, static_cast<std::size_t>(size) - from);
      }
    }
    return refused;
  }

  // The token of a queue entry, viewing the arena.
  static XmlToken token_of(const QueuedToken& queued, std::string_view arena) {
    XmlToken token;
    token.kind = queued.kind;
    token.markup_offset = queued.markup_offset;
    token.content_offset = queued.markup_offset + queued.content_delta;
    token.target_length = queued.target_length;
    if (queued.kind == XmlTokenKind::Blank) {
      token.blank_length = queued.length;
      return token;
    }
    token.bytes = arena.substr(queued.begin, queued.length);
    return token;
  }

  // One chunk's queue as the parsing thread hands it over: its tokens, and
  // whether the run ends after them, with the fault or the exception that
  // ends it.
  struct ParsedChunk {
    std::vector<QueuedToken> tokens;
    std::string arena;
    std::optional<XmlTokenizerFault> fault;
    std::exception_ptr exception;
    bool last = false;
  };

  // Whether a run parses on a thread of its own: for an input of a few
  // pieces or more, or of unknown size, when the process may run on two
  // processors at least.
  bool runs_ahead() const {
    const auto size = source.input_size();
    if (size && *size < kRunAheadBytes) return false;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2;
  }
  static constexpr std::uint64_t kRunAheadBytes = 4 * kXmlTokenizerPieceBytes;

  // Nothing when no thread could be started: the run then stays on this
  // thread.
  std::optional<std::expected<void, XmlTokenizerFault>> run_ahead(XmlTokenSink& run_sink);
  // The parsing thread: chunk after chunk into the queue, each handed over
  // while fewer than kChunksAhead wait to be taken, until the last or a
  // stop.
  void parse_ahead();

  XmlByteSource source;
  XmlTokenizerExpatBudget budget;
  XML_Parser parser = nullptr;
  std::vector<QueuedToken> tokens;
  std::string arena;
  // A run on a thread of its own: the chunks handed over and not yet taken,
  // in order, the taken ones whose room is kept for the next chunks,
  // whether the taker stopped, the input's size taken before the thread
  // began, and where the token handed to the sink begins.
  static constexpr std::size_t kChunksAhead = 2;
  std::mutex handover_mutex;
  std::condition_variable handover_changed;
  std::deque<ParsedChunk> handed_over;
  std::vector<ParsedChunk> spare_chunks;
  bool taker_stopped = false;
  bool running_ahead = false;
  std::optional<std::uint64_t> size_ahead;
  std::uint64_t token_offset = 0;
  // The attributes of the start tag handed over last while the parser
  // reports it.
  std::vector<XmlTokenAttribute> current_attributes;
  std::size_t next_token = 0;
  // The names of the open elements, one after the other, and where each
  // begins.
  std::string open_element_names;
  std::vector<std::size_t> open_element_starts;
  // The local names of the elements whose white space goes to the sink as
  // text (all when none are named), and for each open element whether it
  // is one.
  std::vector<std::string> blank_text_elements;
  std::vector<std::uint8_t> open_takes_blank;
  std::optional<XmlTokenizerFault> fault;
  std::uint64_t last_event_end = 0;
  std::uint64_t consumed = 0;
  bool in_cdata = false;
  std::uint64_t cdata_offset = 0;
  bool bom_checked = false;
  bool stopped_at_doctype = false;
  bool finished = false;
  // A run tokenizer's sink, whether it stopped, and whether expat is parsing.
  XmlTokenSink* sink = nullptr;
  bool halted = false;
  bool in_parse = false;
  // The character data held back until its last piece, and its copy when
  // the pieces are not adjacent.
  XmlToken pending;
  bool has_pending = false;
  std::string pending_text;
};

XmlTokenizer::XmlTokenizer(XmlByteSource source) : state_(std::make_unique<TokenizerState>(std::move(source))) {}
XmlTokenizer::XmlTokenizer(XmlTokenizer&&) noexcept = default;
XmlTokenizer& XmlTokenizer::operator=(XmlTokenizer&&) noexcept = default;
XmlTokenizer::~XmlTokenizer() = default;

bool XmlTokenizer::byte_order_mark() const { return state_->source.byte_order_mark(); }
std::uint64_t XmlTokenizer::bytes_parsed() const {
  const TokenizerState& s = *state_;
  // Parsing ahead on its own thread, where the token being handed over
  // begins.
  if (s.running_ahead) return (s.source.byte_order_mark() ? 3 : 0) + s.token_offset;
  // Inside a parse, where the event being reported begins (expat counts
  // from the first byte after the byte-order mark); the source is ahead.
  if (s.in_parse) {
    return (s.source.byte_order_mark() ? 3 : 0) +
           static_cast<std::uint64_t>(XML_GetCurrentByteIndex(s.parser));
  }
  return s.source.consumed();
}
std::optional<std::uint64_t> XmlTokenizer::input_size() const {
  const TokenizerState& s = *state_;
  return s.running_ahead ? s.size_ahead : s.source.input_size();
}

void XmlTokenizer::keep_blank_text_only_inside(
    std::initializer_list<std::string_view> local_names) {
  TokenizerState& s = *state_;
  QUELT_CHECK(!s.bom_checked && s.sink == nullptr,
              "the tokenizer's white space is chosen before its first token");
  s.blank_text_elements.assign(local_names.begin(), local_names.end());
}

std::expected<void, XmlTokenizerFault> XmlTokenizer::run(XmlTokenSink& sink) {
  TokenizerState& s = *state_;
  QUELT_CHECK(s.sink == nullptr && s.next_token >= s.tokens.size() && !s.finished,
              "the XML tokenizer is run once, and not after it was pulled");
  if (s.runs_ahead()) {
    if (auto ran = s.run_ahead(sink)) return std::move(*ran);
  }
  s.sink = &sink;
  while (!s.finished && !s.halted) {
    s.parse_next_chunk();
    if (s.fault) {
      XmlTokenizerFault fault = std::move(*s.fault);
      s.fault.reset();
      s.finished = true;
      return std::unexpected(std::move(fault));
    }
  }
  return {};
}

std::expected<XmlToken, XmlTokenizerFault> XmlTokenizer::next() {
  TokenizerState& s = *state_;
  while (s.next_token >= s.tokens.size()) {
    if (s.fault) {
      XmlTokenizerFault fault = std::move(*s.fault);
      s.fault.reset();
      s.finished = true;
      return std::unexpected(std::move(fault));
    }
    if (s.finished) {
      internal_error("the XML tokenizer is read after its last token");
    }
    s.parse_next_chunk();
  }
  return TokenizerState::token_of(s.tokens[s.next_token++], s.arena);
}

void XmlTokenizer::TokenizerState::parse_ahead() {
  for (;;) {
    ParsedChunk chunk;
    try {
      parse_next_chunk();
      chunk.fault = std::move(fault);
      fault.reset();
      chunk.last = finished || chunk.fault.has_value();
    } catch (...) {
      chunk.exception = std::current_exception();
      chunk.last = true;
    }
    std::unique_lock lock(handover_mutex);
    handover_changed.wait(lock,
                          [this] { return handed_over.size() < kChunksAhead || taker_stopped; });
    if (taker_stopped) return;
    // The queue just parsed goes over; one taken before comes back to be
    // filled again, its room kept.
    if (!spare_chunks.empty()) {
      ParsedChunk& spare = spare_chunks.back();
      std::swap(chunk.tokens, spare.tokens);
      std::swap(chunk.arena, spare.arena);
      spare_chunks.pop_back();
    }
    std::swap(tokens, chunk.tokens);
    std::swap(arena, chunk.arena);
    const bool handed_over_last = chunk.last;
    handed_over.push_back(std::move(chunk));
    lock.unlock();
    handover_changed.notify_all();
    if (handed_over_last) return;
  }
}

// Expat and the queueing run on a thread of their own, a chunk or two ahead
// of the tokens handed to the sink on the calling thread: the same tokens, faults
// and stops as a run on one thread.
std::optional<std::expected<void, XmlTokenizerFault>> XmlTokenizer::TokenizerState::run_ahead(
    XmlTokenSink& run_sink) {
  size_ahead = source.input_size();
  running_ahead = true;
  std::thread parsing;
  try {
    parsing = std::thread([this] { parse_ahead(); });
  } catch (const std::system_error&) {
    running_ahead = false;
    return std::nullopt;
  }
  // The parsing thread ends before the run does, however the run ends.
  struct Join {
    TokenizerState& state;
    std::thread& thread;
    ~Join() {
      {
        const std::lock_guard lock(state.handover_mutex);
        state.taker_stopped = true;
      }
      state.handover_changed.notify_all();
      thread.join();
      state.running_ahead = false;
      state.finished = true;
    }
  } join{*this, parsing};
  ParsedChunk taken;
  for (;;) {
    {
      std::unique_lock lock(handover_mutex);
      handover_changed.wait(lock, [this] { return !handed_over.empty(); });
      spare_chunks.push_back(std::move(taken));
      taken = std::move(handed_over.front());
      handed_over.pop_front();
    }
    handover_changed.notify_all();
    if (taken.exception) std::rethrow_exception(taken.exception);
    for (const QueuedToken& queued : taken.tokens) {
      token_offset = queued.markup_offset;
      if (!run_sink.take(token_of(queued, taken.arena))) {
        return std::expected<void, XmlTokenizerFault>();
      }
    }
    if (taken.last) {
      if (taken.fault) return std::expected<void, XmlTokenizerFault>(std::unexpect, std::move(*taken.fault));
      return std::expected<void, XmlTokenizerFault>();
    }
  }
}

}  // namespace quelt
