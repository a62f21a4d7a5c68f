/*
 * Reads a Dataset-JSON text, either one JSON document or a metadata line followed by one row per
 * line, into a typed column table. The dsjson_ functions form a small strict JSON scanner: each
 * takes the text and a position, moves the position past what it accepted and returns false on bad
 * syntax. The reader captures the raw texts of the metadata members, settles the columns and their
 * types from them, and only then converts rows cell by cell into one builder per column. The
 * declared record count bounds the rows while they are read and must be met exactly at the end.
 * The first fault ends the read, so the order of the checks decides which fault is reported.
 */
#include "adapters/dataset_json_source/dataset_json_source.h"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "core/text/text_chars.h"
#include "core/column_table/column_table_build.h"
#include "core/conversion/scalar_conversion.h"
#include "core/result.h"
#include "core/source_declaration/source_declaration.h"

namespace quelt {
namespace {

namespace dsjson_cause = dataset_json_cause;

// Arrays and objects may nest this deep; the document's own object is 1.
constexpr std::size_t kDsjsonDepthLimit = 127;
// Caps the elements that decode_columns gathers, so an oversized array is refused before its
// elements are decoded.
constexpr std::size_t kDsjsonColumnLimit = 1'024;

// Exactly the four characters JSON counts as space; std::isspace would also take a vertical tab or
// form feed and depends on the locale.
bool dsjson_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool dsjson_is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives t.size() when nothing but space is left, so callers test the result before they index with
// it.
std::size_t dsjson_skip_space(std::string_view t, std::size_t p) {
  while (p < t.size() && dsjson_is_space(t[p])) ++p;
  return p;
}

std::optional<std::uint32_t> dsjson_hex4(std::string_view t, std::size_t p) {
  if (p + 4 > t.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hex_digit_value(t[p + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// A string token at `p` (its opening quote); decoded into `out` when given.
// The text is already known to be UTF-8.
bool dsjson_string(std::string_view t, std::size_t& p, std::string* out) {
  // The caller has already seen the quote at `p`. Decoded text is appended, so `out` is not
  // cleared here, and after a failure it may hold the part decoded so far.
  ++p;
  while (true) {
    const std::size_t run = p;
    // Plain characters are copied as whole runs. The cast matters: where char is signed, the bytes
    // of a multi-byte UTF-8 character are negative and would pass for control characters.
    while (p < t.size() && t[p] != '"' && t[p] != '\\' &&
           static_cast<unsigned char>(t[p]) >= 0x20) {
      ++p;
    }
    if (out) out->append(t.data() + run, p - run);
    // The run ended at the end of the text or at a raw control character; JSON admits the latter
    // only as an escape.
    if (p >= t.size() || static_cast<unsigned char>(t[p]) < 0x20) return false;
    if (t[p] == '"') {
      ++p;
      return true;
    }
    ++p;  // the backslash
    if (p >= t.size()) return false;
    const char escape = t[p++];
    char plain = 0;
    switch (escape) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return false;
    }
    if (escape != 'u') {
      if (out) out->push_back(plain);
      continue;
    }
    std::optional<std::uint32_t> unit = dsjson_hex4(t, p);
    if (!unit) return false;
    p += 4;
    std::uint32_t cp = *unit;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate must be followed at once by an escaped low one, since alone it has no
      // UTF-8 form.
      if (p + 2 > t.size() || t[p] != '\\' || t[p + 1] != 'u') return false;
      const std::optional<std::uint32_t> low = dsjson_hex4(t, p + 2);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      // Steps over the backslash, the u and the four digits of the second escape. D83D and DE00
      // give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      p += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (out) append_utf8_code_point(*out, cp);
  }
}

// Accepts the JSON number grammar only and computes no value; the token is converted later from
// its text.
bool dsjson_number(std::string_view t, std::size_t& p) {
  const auto digits = [&] {
    const std::size_t first = p;
    while (p < t.size() && dsjson_is_digit(t[p])) ++p;
    return p > first;
  };
  if (p < t.size() && t[p] == '-') ++p;
  // A leading zero stands alone: for `012` the scan stops after the 0 and succeeds, and the caller
  // then refuses the 1, where it expects a comma or a closing bracket.
  if (p < t.size() && t[p] == '0') {
    ++p;
  } else if (!digits()) {
    return false;
  }
  if (p < t.size() && t[p] == '.') {
    ++p;
    if (!digits()) return false;
  }
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    if (!digits()) return false;
  }
  return true;
}

// What follows the word is left to the caller: `nullx` passes here and fails on the x. `p` must
// not exceed the text's size, or substr throws.
bool dsjson_literal(std::string_view t, std::size_t& p, std::string_view word) {
  if (t.substr(p, word.size()) != word) return false;
  p += word.size();
  return true;
}

// Takes a member's name together with its colon, leaving `p` where the value or the space before
// it begins.
bool dsjson_key(std::string_view t, std::size_t& p, std::string* out) {
  p = dsjson_skip_space(t, p);
  if (p >= t.size() || t[p] != '"' || !dsjson_string(t, p, out)) return false;
  p = dsjson_skip_space(t, p);
  if (p >= t.size() || t[p] != ':') return false;
  ++p;
  return true;
}

// Checks the syntax of one value at `p` (after any space) inside `depth`
// open containers, without recursion, and moves past it.
bool dsjson_skip_value(std::string_view t, std::size_t& p, std::size_t depth) {
  // The brackets opened by this value and not yet closed, innermost last. A stack on the heap
  // keeps hostile nesting off the call stack.
  std::vector<char> open;
  while (true) {
    p = dsjson_skip_space(t, p);
    if (p >= t.size()) return false;
    const char c = t[p];
    bool done = true;
    if (c == '[' || c == '{') {
      // The check comes before the test for an empty container, so `[]` counts as a level too.
      // With 126 containers open one more is admitted as level 127; with 127 open it is refused.
      if (depth + open.size() + 1 > kDsjsonDepthLimit) return false;
      ++p;
      p = dsjson_skip_space(t, p);
      if (p < t.size() && t[p] == (c == '[' ? ']' : '}')) {
        ++p;
      } else {
        open.push_back(c);
        // An object's key is consumed here, so the next turn of the loop reads a value whichever
        // container it is in.
        if (c == '{' && !dsjson_key(t, p, nullptr)) return false;
        done = false;
      }
    } else if (c == '"') {
      if (!dsjson_string(t, p, nullptr)) return false;
    } else if (c == '-' || dsjson_is_digit(c)) {
      // Any character that starts no other value is compared with "null" below and fails there.
      if (!dsjson_number(t, p)) return false;
    } else if (!dsjson_literal(t, p, c == 't' ? "true" : c == 'f' ? "false" : "null")) {
      return false;
    }
    // A finished value may close several containers at once: after the 1 in `[[1]]` both brackets
    // are popped here, and the empty stack ends the scan. `p` then lies right after the value,
    // with no trailing space taken in.
    while (done) {
      if (open.empty()) return true;
      p = dsjson_skip_space(t, p);
      if (p >= t.size()) return false;
      const char close = open.back() == '[' ? ']' : '}';
      if (t[p] == ',') {
        ++p;
        if (open.back() == '{' && !dsjson_key(t, p, nullptr)) return false;
        done = false;
      } else if (t[p] == close) {
        ++p;
        open.pop_back();
      } else {
        return false;
      }
    }
  }
}

// The raw texts of chosen members of one object, and the smallest index of
// a member given more than once. A repeated member keeps its last value.
template <std::size_t N>
struct CapturedMembers {
  // Views into the text given to dsjson_capture, trimmed of surrounding space and never empty when
  // present, so callers may read front() once they know the member is there.
  std::array<std::optional<std::string_view>, N> values{};
  std::optional<std::size_t> repeated;
};

// Captures the members named in `names` of the object at `p`, which lies
// inside `depth` - 1 containers; every other member is checked and skipped.
template <std::size_t N>
bool dsjson_capture(std::string_view t, std::size_t& p, std::size_t depth,
                    const std::array<std::string_view, N>& names, CapturedMembers<N>& out) {
  if (p >= t.size() || t[p] != '{') return false;
  ++p;
  p = dsjson_skip_space(t, p);
  if (p < t.size() && t[p] == '}') {
    ++p;
    return true;
  }
  std::string key;
  while (true) {
    // dsjson_string appends, so without this each key would be glued to the ones before it.
    key.clear();
    if (!dsjson_key(t, p, &key)) return false;
    p = dsjson_skip_space(t, p);
    const std::size_t start = p;
    // The object itself counts in `depth`: the document passes 1, so a container among its members
    // is level 2.
    if (!dsjson_skip_value(t, p, depth)) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] != key) continue;
      // Keys are compared after decoding, so a name spelled with escapes counts as the same
      // member. Keeping only the smallest repeated index is enough because members are examined in
      // index order, and the first repeat met ends the read.
      if (out.values[i] && (!out.repeated || i < *out.repeated)) out.repeated = i;
      out.values[i] = t.substr(start, p - start);
    }
    p = dsjson_skip_space(t, p);
    if (p >= t.size()) return false;
    if (t[p] == '}') {
      ++p;
      return true;
    }
    if (t[p] != ',') return false;
    ++p;
  }
}

constexpr std::array<std::string_view, 8> kDocumentMembers = {"datasetJSONVersion",
                                                              "datasetJSONCreationDateTime",
                                                              "itemGroupOID",
                                                              "records",
                                                              "name",
                                                              "label",
                                                              "columns",
                                                              "rows"};
// The values index kDocumentMembers and the captured values, so both lists must keep the same
// order.
enum DocumentMember : std::size_t {
  kVersionMember,
  kCreationMember,
  kItemGroupMember,
  kRecordsMember,
  kNameMember,
  kLabelMember,
  kColumnsMember,
  kRowsMember
};
// decode_columns reads these by position, the name at 1 and the data type at 3; reordering them
// means changing it too.
constexpr std::array<std::string_view, 4> kColumnMembers = {"itemOID", "name", "label", "dataType"};

enum class DsjsonType : std::uint8_t {
  String,
  Uri,
  Time,
  Integer,
  Float,
  Double,
  Decimal,
  Date,
  Datetime
};

// What a data type text means for a column: the type it gets when nothing is declared, and the
// types a declaration may choose instead.
struct DsjsonTypeEntry {
  std::string_view text;
  DsjsonType type;
  ColumnType default_kind;
  // Bit k admits the declared type of code k.
  std::uint8_t admitted;
};

// The type's code must be below 8, or its bit is lost in the cast.
constexpr std::uint8_t dsjson_bit(ColumnType type) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(type));
}
// Sets bits 0 to 4.
constexpr std::uint8_t kDsjsonAnyType = 0x1F;

constexpr std::array<DsjsonTypeEntry, 9> kDsjsonTypes = {{
    {"string", DsjsonType::String, ColumnType::Str, kDsjsonAnyType},
    {"URI", DsjsonType::Uri, ColumnType::Str, kDsjsonAnyType},
    {"time", DsjsonType::Time, ColumnType::Str, kDsjsonAnyType},
    {"integer", DsjsonType::Integer, ColumnType::Int, dsjson_bit(ColumnType::Int)},
    {"float", DsjsonType::Float, ColumnType::Float,
     static_cast<std::uint8_t>(dsjson_bit(ColumnType::Float) | dsjson_bit(ColumnType::Int))},
    {"double", DsjsonType::Double, ColumnType::Float,
     static_cast<std::uint8_t>(dsjson_bit(ColumnType::Float) | dsjson_bit(ColumnType::Int))},
    {"decimal", DsjsonType::Decimal, ColumnType::Float,
     static_cast<std::uint8_t>(dsjson_bit(ColumnType::Float) | dsjson_bit(ColumnType::Int) |
                               dsjson_bit(ColumnType::Str))},
    {"date", DsjsonType::Date, ColumnType::Date,
     static_cast<std::uint8_t>(dsjson_bit(ColumnType::Str) | dsjson_bit(ColumnType::Date))},
    {"datetime", DsjsonType::Datetime, ColumnType::DateTime,
     static_cast<std::uint8_t>(dsjson_bit(ColumnType::Str) | dsjson_bit(ColumnType::DateTime))},
}};

// `kind` starts as the data type's default and gives way to the first declaration of the name;
// `declared` records that and is passed on in parse faults.
struct DsjsonColumn {
  std::string name;
  const DsjsonTypeEntry* data_type = nullptr;
  ColumnType kind = ColumnType::Str;
  bool declared = false;
};

using DsjsonResult = std::expected<void, DatasetJsonError>;

DatasetJsonError dsjson_invalid(DatasetJsonCause c) {
  return dataset_json_error::Invalid{std::move(c)};
}
DatasetJsonError dsjson_malformed() { return dsjson_invalid(dsjson_cause::Malformed{}); }
DatasetJsonError dsjson_member(std::string_view member,
                               std::optional<std::uint64_t> field = std::nullopt) {
  return dsjson_invalid(dsjson_cause::Member{std::string(member), field});
}

// A captured member that must be present, given once and a string.
template <std::size_t N>
std::expected<std::string, DatasetJsonError> dsjson_string_member(
    const CapturedMembers<N>& members, std::size_t index, std::string_view name,
    std::optional<std::uint64_t> field = std::nullopt) {
  const std::optional<std::string_view>& raw = members.values[index];
  // The emptiness test guards front(). A missing member, a repeated one and one of another JSON
  // type all give the same fault.
  if (!raw || members.repeated == index || raw->empty() || raw->front() != '"') {
    return std::unexpected(dsjson_member(name, field));
  }
  std::string text;
  std::size_t p = 0;
  if (!dsjson_string(*raw, p, &text)) return std::unexpected(dsjson_malformed());
  return text;
}

// "1.1", or "1.1." and a number without a leading zero.
bool dsjson_version_admitted(std::string_view version) {
  if (version == "1.1") return true;
  if (!version.starts_with("1.1.")) return false;
  const std::string_view patch = version.substr(4);
  // "1.1.0" and "1.1.12" pass, while "1.1." and "1.1.01" fail here; "1.10" was already refused for
  // lacking the second point.
  if (patch.empty() || (patch.size() > 1 && patch.front() == '0')) return false;
  for (const char c : patch) {
    if (!dsjson_is_digit(c)) return false;
  }
  return true;
}

// Takes plain digits that fit 64 bits. `1e3`, `10.0` and `-0` are valid JSON numbers but give
// nothing, since the first two leave characters unread and the last does not start with a digit.
std::optional<std::uint64_t> dsjson_record_count(std::string_view raw) {
  if (raw.empty() || !dsjson_is_digit(raw.front())) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
  return value;
}

// Good for one read: the counters, columns and builders are never reset, and finish moves the
// fields and builders out.
class DatasetJsonReader {
 public:
  DatasetJsonReader(const SourceDeclaration& declaration, DatasetJsonForm form)
      : declaration_(declaration), form_(form) {}

  std::expected<ColumnTable, DatasetJsonError> read(std::string_view source) {
    if (source.size() > kSourceBytesLimit) {
      return std::unexpected(LimitExceeded{kSourceBytesResource, kSourceBytesLimit, source.size()});
    }
    // Validated once for the whole source; dsjson_string copies bytes on the strength of this and
    // checks only controls and escapes.
    if (!simdjson::validate_utf8(source.data(), source.size())) {
      return std::unexpected(dsjson_malformed());
    }
    if (form_ == DatasetJsonForm::Json) return read_json_form(source);
    return read_ndjson_form(source);
  }

 private:
  std::expected<ColumnTable, DatasetJsonError> read_json_form(std::string_view source) {
    std::size_t p = dsjson_skip_space(source, 0);
    CapturedMembers<8> members;
    if (!dsjson_capture(source, p, 1, kDocumentMembers, members) ||
        dsjson_skip_space(source, p) != source.size()) {
      return std::unexpected(dsjson_malformed());
    }
    QUELT_RETURN_IF_ERROR(decode_metadata(members));
    // The capture has checked the syntax of the whole document and decode_metadata that this
    // member is an array, so the indexing below needs no bounds tests. An absent member means no
    // rows, which finish accepts only when the record count is 0.
    if (const std::optional<std::string_view>& rows = members.values[kRowsMember]) {
      std::size_t q = 1;
      const std::string_view text = *rows;
      q = dsjson_skip_space(text, q);
      if (text[q] != ']') {
        while (true) {
          QUELT_RETURN_IF_ERROR(read_row(text, q));
          q = dsjson_skip_space(text, q);
          if (text[q] == ']') break;
          q = dsjson_skip_space(text, q + 1);  // past the comma
        }
      }
    }
    return finish();
  }

  std::expected<ColumnTable, DatasetJsonError> read_ndjson_form(std::string_view source) {
    // Drops a single final line feed, which ends the last row rather than starting an empty one. A
    // second one leaves a blank line, and that is refused as malformed.
    if (source.ends_with('\n')) source.remove_suffix(1);
    std::size_t line_start = 0;
    bool first = true;
    while (true) {
      const std::size_t newline = source.find('\n', line_start);
      std::string_view line =
          source.substr(line_start, newline == std::string_view::npos ? std::string_view::npos
                                                                      : newline - line_start);
      // Lets lines end in a carriage return and line feed; one return is removed per line.
      if (line.ends_with('\r')) line.remove_suffix(1);
      // The first line must be the metadata object, since rows cannot be read before the columns
      // and the record count are known.
      if (first) {
        std::size_t p = dsjson_skip_space(line, 0);
        CapturedMembers<8> members;
        if (!dsjson_capture(line, p, 1, kDocumentMembers, members) ||
            dsjson_skip_space(line, p) != line.size()) {
          return std::unexpected(dsjson_malformed());
        }
        QUELT_RETURN_IF_ERROR(decode_metadata(members));
        first = false;
      } else {
        std::size_t p = dsjson_skip_space(line, 0);
        if (p == line.size()) return std::unexpected(dsjson_malformed());
        QUELT_RETURN_IF_ERROR(read_row(line, p));
        // A line holds one row and nothing else but space.
        if (dsjson_skip_space(line, p) != line.size()) {
          return std::unexpected(dsjson_malformed());
        }
      }
      if (newline == std::string_view::npos) break;
      line_start = newline + 1;
    }
    return finish();
  }

  DsjsonResult decode_metadata(const CapturedMembers<8>& members) {
    QUELT_ASSIGN_OR_RETURN(
        const std::string version,
        dsjson_string_member(members, kVersionMember, kDocumentMembers[kVersionMember]));
    if (!dsjson_version_admitted(version)) {
      return std::unexpected(dsjson_invalid(dsjson_cause::Version{}));
    }
    // These must be present, given once and strings; their contents are not used.
    for (const std::size_t index : {kCreationMember, kItemGroupMember}) {
      QUELT_RETURN_IF_ERROR(dsjson_string_member(members, index, kDocumentMembers[index]));
    }
    const std::optional<std::string_view>& records = members.values[kRecordsMember];
    std::optional<std::uint64_t> count;
    if (records && members.repeated != kRecordsMember) count = dsjson_record_count(*records);
    if (!count) return std::unexpected(dsjson_member(kDocumentMembers[kRecordsMember]));
    records_ = *count;
    for (const std::size_t index : {kNameMember, kLabelMember}) {
      QUELT_RETURN_IF_ERROR(dsjson_string_member(members, index, kDocumentMembers[index]));
    }
    const std::optional<std::string_view>& columns = members.values[kColumnsMember];
    if (!columns || members.repeated == kColumnsMember || columns->front() != '[') {
      return std::unexpected(dsjson_member(kDocumentMembers[kColumnsMember]));
    }
    // The document form may carry the rows here or leave them out. In the line form rows come on
    // their own lines, so the member itself is refused.
    const std::optional<std::string_view>& rows = members.values[kRowsMember];
    const bool rows_admitted =
        members.repeated != kRowsMember &&
        (form_ == DatasetJsonForm::Json ? (!rows || rows->front() == '[') : !rows);
    if (!rows_admitted) return std::unexpected(dsjson_member(kDocumentMembers[kRowsMember]));
    QUELT_RETURN_IF_ERROR(decode_columns(*columns));

    // The budgets are applied to the declared count before any row is read, and read_row never
    // goes beyond that count. Width and rows are each bounded before they are multiplied.
    const std::uint64_t width = columns_.size();
    if (width > kColumnsLimit) {
      return std::unexpected(LimitExceeded{kColumnsResource, kColumnsLimit, width});
    }
    if (records_ > kTableRowsLimit) {
      return std::unexpected(LimitExceeded{kTableRowsResource, kTableRowsLimit, records_});
    }
    if (records_ * width > kTableCellsLimit) {
      return std::unexpected(
          LimitExceeded{kTableCellsResource, kTableCellsLimit, records_ * width});
    }
    // Runs after the declarations have settled each kind. From here on columns_, fields_ and
    // builders_ run in parallel, one index for one column.
    for (const DsjsonColumn& column : columns_) {
      fields_.push_back(ColumnField{column.name, static_cast<ColumnKind>(column.kind)});
      builders_.push_back(new_table_column(static_cast<ColumnKind>(column.kind)));
    }
    return {};
  }

  DsjsonResult decode_columns(std::string_view array) {
    // The array's syntax was checked when the document was captured.
    std::vector<std::string_view> elements;
    std::size_t p = dsjson_skip_space(array, 1);
    if (array[p] != ']') {
      while (true) {
        if (elements.size() == kDsjsonColumnLimit) {
          return std::unexpected(LimitExceeded{kColumnsResource, kColumnsLimit, kColumnsLimit + 1});
        }
        const std::size_t start = p;
        // The depth is 2 because the document and this array are open around each element.
        if (!dsjson_skip_value(array, p, 2)) return std::unexpected(dsjson_member("columns"));
        elements.push_back(array.substr(start, p - start));
        p = dsjson_skip_space(array, p);
        if (array[p] == ']') break;
        p = dsjson_skip_space(array, p + 1);
      }
    }
    std::vector<std::array<std::string, 4>> texts;
    texts.reserve(elements.size());
    // The columns are checked in passes: all members first, then names, then data types, then
    // declarations. A missing label in column 5 is therefore reported before a repeated name in
    // column 2. Positions count from 1.
    for (std::size_t k = 0; k < elements.size(); ++k) {
      const std::uint64_t position = k + 1;
      CapturedMembers<4> members;
      std::size_t q = 0;
      if (elements[k].front() != '{' ||
          !dsjson_capture(elements[k], q, 3, kColumnMembers, members)) {
        return std::unexpected(dsjson_member("columns", position));
      }
      std::array<std::string, 4> values;
      for (std::size_t m = 0; m < kColumnMembers.size(); ++m) {
        QUELT_ASSIGN_OR_RETURN(values[m],
                               dsjson_string_member(members, m, kColumnMembers[m], position));
      }
      texts.push_back(std::move(values));
    }
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const std::string& name = texts[k][1];
      if (name.empty()) {
        return std::unexpected(
            dsjson_invalid(dsjson_cause::FieldName{FieldRef{std::uint64_t{k + 1}}}));
      }
      // Compares each name with all earlier ones, at most 1023 for the last column, so the later
      // of two equal names raises the fault.
      for (std::size_t j = 0; j < k; ++j) {
        if (texts[j][1] == name) {
          return std::unexpected(dsjson_invalid(dsjson_cause::FieldName{FieldRef{name}}));
        }
      }
    }
    for (std::array<std::string, 4>& values : texts) {
      const std::string& type_text = values[3];
      const DsjsonTypeEntry* entry = nullptr;
      for (const DsjsonTypeEntry& candidate : kDsjsonTypes) {
        if (candidate.text == type_text) entry = &candidate;
      }
      if (!entry) {
        // The name is copied into the fault here and moved out only below, once the type is known.
        return std::unexpected(dsjson_invalid(dsjson_cause::DataType{values[1], type_text}));
      }
      columns_.push_back(DsjsonColumn{std::move(values[1]), entry, entry->default_kind, false});
    }
    for (const DeclaredColumn& declared : declaration_.types) {
      DsjsonColumn* column = nullptr;
      for (DsjsonColumn& candidate : columns_) {
        if (candidate.name == declared.name) {
          column = &candidate;
          break;
        }
      }
      if (!column) return std::unexpected(dataset_json_error::UnknownField{declared.name});
      // Skipped before the type is examined, so a later declaration of the same name is ignored
      // even if its type would not be admitted.
      if (column->declared) continue;  // the first declaration of a name holds
      // An "integer" column admits only the Int bit, so declaring it Str is refused, while a
      // "float" column may be declared Int.
      if ((column->data_type->admitted & dsjson_bit(declared.type)) == 0) {
        return std::unexpected(dsjson_invalid(dsjson_cause::FieldType{
            column->name, std::string(column->data_type->text), declared.type}));
      }
      column->kind = declared.type;
      column->declared = true;
    }
    return {};
  }

  // One row at `p` of `t`, its syntax checked as it is read.
  DsjsonResult read_row(std::string_view t, std::size_t& p) {
    // Tested before the row is looked at: with a count of 2, a third row is a count fault whatever
    // it holds.
    if (rows_read_ == records_) return std::unexpected(dsjson_invalid(dsjson_cause::Records{}));
    const std::uint64_t record = rows_read_ + 1;
    if (t[p] != '[') {
      // In the line form this is the first look at the value, so bad syntax is told apart from a
      // valid value that is not an array.
      if (!dsjson_skip_value(t, p, 0)) return std::unexpected(dsjson_malformed());
      return std::unexpected(dsjson_invalid(dsjson_cause::RowWidth{record}));
    }
    ++p;
    p = dsjson_skip_space(t, p);
    std::size_t column = 0;
    if (p < t.size() && t[p] == ']') {
      ++p;
    } else {
      while (true) {
        // A surplus cell is refused before it is read, which also keeps read_cell from indexing
        // past columns_. With no columns, `[]` fits and `[1]` does not.
        if (column == columns_.size()) {
          return std::unexpected(dsjson_invalid(dsjson_cause::RowWidth{record}));
        }
        // Cells go into the builders at once, so a fault midway leaves the columns uneven; that
        // does no harm because every fault ends the read without a table.
        QUELT_RETURN_IF_ERROR(read_cell(t, p, column, record));
        ++column;
        p = dsjson_skip_space(t, p);
        if (p >= t.size()) return std::unexpected(dsjson_malformed());
        if (t[p] == ']') {
          ++p;
          break;
        }
        if (t[p] != ',') return std::unexpected(dsjson_malformed());
        p = dsjson_skip_space(t, p + 1);
      }
    }
    if (column != columns_.size())
      return std::unexpected(dsjson_invalid(dsjson_cause::RowWidth{record}));
    ++rows_read_;
    return {};
  }

  // The column's data type decides which JSON tokens are admitted, and its kind decides what they
  // become. A null is a missing cell in every column.
  DsjsonResult read_cell(std::string_view t, std::size_t& p, std::size_t index,
                         std::uint64_t record) {
    if (p >= t.size()) return std::unexpected(dsjson_malformed());
    const DsjsonColumn& column = columns_[index];
    const DsjsonType type = column.data_type->type;
    const bool numeric =
        type == DsjsonType::Integer || type == DsjsonType::Float || type == DsjsonType::Double;
    const char c = t[p];
    const auto cell_fault = [&] {
      return std::unexpected(dsjson_invalid(dsjson_cause::Cell{record, column.name}));
    };
    if (c == 'n') {
      if (!dsjson_literal(t, p, "null")) return std::unexpected(dsjson_malformed());
      push_table_cell(builders_[index], CellRef{Missing{}});
      return {};
    }
    if (c == '"') {
      if (numeric) return cell_fault();
      text_.clear();
      if (!dsjson_string(t, p, &text_)) return std::unexpected(dsjson_malformed());
      // An empty text becomes a missing cell in a text-like column unless the declaration keeps
      // empty strings. Decimals, dates and datetimes with a non-text kind are exempt, so their
      // empty text goes on to the conversion.
      const bool typed_text = (type == DsjsonType::Decimal || type == DsjsonType::Date ||
                               type == DsjsonType::Datetime) &&
                              column.kind != ColumnType::Str;
      if (!typed_text && text_.empty() && !declaration_.empty_string_present) {
        push_table_cell(builders_[index], CellRef{Missing{}});
        return {};
      }
      return convert(index, text_, record);
    }
    if (c == '-' || dsjson_is_digit(c)) {
      const std::size_t start = p;
      if (!dsjson_number(t, p)) return std::unexpected(dsjson_malformed());
      // Decimals are among the types refused here: their values are taken from strings, not from
      // number tokens. The token's syntax is checked first, so a broken number is malformed rather
      // than a cell fault.
      if (!numeric) return cell_fault();
      return convert(index, t.substr(start, p - start), record, true);
    }
    // Reached by true, false, nested arrays and objects, which no column takes.
    return cell_fault();
  }

  // `number` tells a JSON number token, whose shape is already checked.
  DsjsonResult convert(std::size_t index, std::string_view text, std::uint64_t record,
                       bool number = false) {
    const DsjsonColumn& column = columns_[index];
    TableColumn& builder = builders_[index];
    switch (column.kind) {
      case ColumnType::Str:
        push_table_cell(builder, CellRef{text});
        return {};
      case ColumnType::Int: {
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be consumed: `42` is stored here, while `42.0` or a value beyond 64
        // bits falls through to the scalar conversion.
        if (ec == std::errc() && end == text.data() + text.size()) {
          push_table_cell(builder, CellRef{value});
          return {};
        }
        break;
      }
      case ColumnType::Float: {
        // A JSON number token reads as its nearest double, as the scalar
        // conversion reads it; texts and out-of-range tokens take that road.
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The flag keeps string cells out of this shortcut, since from_chars would also accept
        // texts such as "nan" or "inf".
        if (number && ec == std::errc() && end == text.data() + text.size()) {
          push_table_cell(builder, CellRef{value});
          return {};
        }
        break;
      }
      default:
        break;
    }
    ScalarConversion conversion = convert_scalar(OwnedCell{std::string(text)}, column.kind);
    if (!conversion.converted()) {
      return std::unexpected(dataset_json_error::FieldParse{column.name, std::string(text), record,
                                                            column.declared, column.kind});
    }
    push_table_cell(builder, borrow_cell(conversion.cell()));
    return {};
  }

  std::expected<ColumnTable, DatasetJsonError> finish() {
    // read_row has already stopped any surplus, so a difference here means that rows are lacking.
    if (rows_read_ != records_) return std::unexpected(dsjson_invalid(dsjson_cause::Records{}));
    RowTableBuilder builder{std::move(fields_), std::move(builders_), rows_read_, records_};
    auto table = finish_row_table(std::move(builder));
    if (table) return std::move(*table);
    if (auto* error = std::get_if<ColumnTableError>(&table.error())) {
      return std::unexpected(dataset_json_error::Table{std::move(*error)});
    }
    return std::unexpected(dsjson_invalid(dsjson_cause::Records{}));
  }

  // Held by reference, so the declaration must outlive the reader.
  const SourceDeclaration& declaration_;
  DatasetJsonForm form_;
  std::uint64_t records_ = 0;
  std::uint64_t rows_read_ = 0;
  std::vector<DsjsonColumn> columns_;
  std::vector<ColumnField> fields_;
  std::vector<TableColumn> builders_;
  // Scratch for decoded string cells, reused to spare an allocation per cell; its contents last
  // only until the next string cell.
  std::string text_;
};

}  // namespace

std::expected<ColumnTable, DatasetJsonError> read_dataset_json(std::string_view source,
                                                               const SourceDeclaration& declaration,
                                                               DatasetJsonForm form) {
  return DatasetJsonReader(declaration, form).read(source);
}

}  // namespace quelt
