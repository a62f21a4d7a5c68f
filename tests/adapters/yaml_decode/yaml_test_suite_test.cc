// The reader over the YAML test suite: every case either decodes to the tree
// its expected events describe, or is refused cleanly for a reason the
// restricted reader has; invalid YAML is refused. Nothing may crash or hang,
// also on every prefix of every input.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "adapters/yaml_decode/plain_scalar.h"
#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "adapters/yaml_decode/yaml_reader.h"
#include "core/document/scalar_key.h"
#include "support/failure_text.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;

// The event parser underneath the reader (libyaml 0.2.5, a YAML 1.1 parser)
// differs from the suite on these cases. The lists are exact: a case that
// starts to agree must be taken off.

// Valid YAML it refuses: empty keys, tabs around block scalars, flow keys on
// their own line, "%YAML 1.2"-only forms and reserved directives, and more.
const std::set<std::string> kValidButUnparsed = {
    "2JQS",    "2LFX",    "4ABK",    "4MUZ/00", "4MUZ/01", "4MUZ/02", "58MP",     "5MUD",
    "5T43",    "6BCT",    "6CA3",    "6LVF",    "7Z25",    "96NN/00", "96NN/01",  "9SA2",
    "A2M4",    "BEC7",    "CFD4",    "DBG4",    "DK3J",    "DK95/00", "DK95/03",  "DK95/04",
    "FP8R",    "FRK4",    "HM87/00", "HWV9",    "K3WX",    "M2N8/00", "M7A3",     "MUS6/05",
    "MUS6/06", "NHX8",    "NJ66",    "NKF9",    "Q5MG",    "QT73",    "R4YG",     "S3PD",
    "SM9W/01", "UKK6/00", "UT92",    "VJP3/01", "W4TN",    "W5VH",    "Y79Y/001", "Y79Y/010",
};

// Invalid YAML it accepts.
const std::set<std::string> kInvalidButParsed = {
    "9C9N", "9JBA", "CVW2", "DK95/01", "G5U8",     "MUS6/00",
    "QB6E", "S98Z", "SU5Z", "X4QW",    "Y79Y/003", "YJV2",
};

// Valid YAML it reads into other values: "?foo" in flow context as a key
// indicator, and trailing space-only lines of literal scalars.
const std::set<std::string> kParsedDifferently = {
    "652Z",
    "HM87/01",
    "JEF9/02",
    "L24T/01",
};

fs::path suite_directory() { return fs::path(QUELT_FIXTURES) / "yaml-test-suite" / "data"; }

// Binary mode keeps carriage returns and other bytes as they are on disk, which matters to a
// reader that reports byte offsets. A file that cannot be opened gives an empty string and no
// error.
std::string read_suite_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct SuiteCase {
  std::string id;  // "229Q" or "2G84/01"
  fs::path directory;
};

// A suite entry is either a case itself, with in.yaml directly inside, or a directory of numbered
// cases one level down. The second form gets an id such as "2G84/01", which is the spelling the
// exception lists use. An entry without in.yaml must be a directory, since iterating over anything
// else throws.
std::vector<SuiteCase> suite_cases() {
  std::vector<SuiteCase> cases;
  for (const auto& entry : fs::directory_iterator(suite_directory())) {
    if (fs::exists(entry.path() / "in.yaml")) {
      cases.push_back({entry.path().filename().string(), entry.path()});
      continue;
    }
    for (const auto& sub : fs::directory_iterator(entry.path())) {
      if (fs::exists(sub.path() / "in.yaml")) {
        cases.push_back(
            {entry.path().filename().string() + "/" + sub.path().filename().string(), sub.path()});
      }
    }
  }
  // Directory iteration has no defined order, so sorting keeps the order of cases and failures the
  // same on every machine.
  std::ranges::sort(cases, {}, &SuiteCase::id);
  return cases;
}

// ---------------------------------------------------------------------------
// The expected events, as a tree.

struct ExpectedNode {
  enum Kind { Scalar, Sequence, Mapping } kind = Scalar;
  // This is the character that opens a scalar's value in the event file, with ':' for a plain
  // scalar. check_keys relies on it, because only plain keys are resolved to typed values.
  char style = ':';
  std::string value;
  std::vector<ExpectedNode> children;  // mapping: key, value, key, value, ...
};

std::string unescape_event_value(std::string_view text) {
  std::string out;
  for (std::size_t index = 0; index < text.size(); ++index) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[index] != '\\' || index + 1 == text.size()) {
      out.push_back(text[index]);
      continue;
    }
    // The index moves past the escaped character here, so it is not looked at twice. For two
    // backslashes followed by n, the second backslash is consumed by the first and the n stays a
    // letter.
    switch (text[++index]) {
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case '0':
        out.push_back('\0');
        break;
      // An escaped backslash ends up here and gives one backslash.
      default:
        out.push_back(text[index]);
    }
  }
  return out;
}

// What the expected events show that the restricted reader refuses.
struct Expectation {
  std::vector<std::string> lines;  // without flow and document-end markers
  // The words must be the same as those failure_reason returns, because the test looks up the
  // reason for a refusal in this set.
  std::set<std::string> reasons;
  // This holds the tree of the first document and stays empty when the stream has none.
  std::optional<ExpectedNode> root;
};

void check_keys(const ExpectedNode& node, std::set<std::string>& reasons) {
  if (node.kind == ExpectedNode::Mapping) {
    // The set is made anew for each mapping, so the same key may appear again in a nested one.
    std::set<std::string> seen;
    for (std::size_t child = 0; child + 1 < node.children.size(); child += 2) {
      const ExpectedNode& key = node.children[child];
      if (key.kind != ExpectedNode::Scalar) {
        reasons.insert("complex key");
        // A collection used as a key gets no identity and takes no part in the duplicate check,
        // but the recursion at the end still looks inside it.
        continue;
      }
      // A quoted "<<" is ordinary text, so the style is tested as well as the value.
      if (key.style == ':' && key.value == "<<") reasons.insert("merge key");
      // An identity text: the typed value for plain keys, the text for others.
      std::string identity;
      // The prefix keeps types apart: a plain 1 becomes "int 1" and a quoted "1" becomes "text 1",
      // so they do not collide. A plain key that resolves to text shares its identity with the
      // same text in quotes. Plain keys go through the project's own resolve_plain_scalar and
      // scalar_key, so this check follows their idea of which values are equal.
      if (key.style == ':') {
        std::optional<DocumentNode> typed = resolve_plain_scalar(key.value);
        std::optional<ScalarKey> scalar = scalar_key(*typed);
        std::visit(
            [&identity](const auto& k) {
              using K = std::decay_t<decltype(k)>;
              if constexpr (std::is_same_v<K, NullKey>) identity = "null";
              if constexpr (std::is_same_v<K, IntegerKey>) identity = "int " + k.decimal_text;
              if constexpr (std::is_same_v<K, FloatKey>)
                identity = "float " + std::to_string(k.bits);
              if constexpr (std::is_same_v<K, TextScalarKey>)
                identity = "text " + std::string(k.bytes);
            },
            *scalar);
      } else {
        identity = "text " + key.value;
      }
      if (!seen.insert(identity).second) reasons.insert("duplicate key");
    }
  }
  // Keys and values are both visited, as both can contain mappings.
  for (const ExpectedNode& child : node.children) check_keys(child, reasons);
}

Expectation read_expectation(const std::string& events, const std::string& input) {
  Expectation expectation;
  // This is a stack of the collections that have started and not yet ended, innermost last.
  std::vector<ExpectedNode> open;
  int documents = 0;
  std::istringstream lines(events);
  std::string line;
  // A finished node goes into the innermost open collection, or becomes the root when none is
  // open. Later roots are dropped, which loses nothing: a stream with a second document gets a
  // reason of its own below.
  auto add = [&](ExpectedNode node) {
    if (open.empty()) {
      if (!expectation.root) expectation.root = std::move(node);
    } else {
      open.back().children.push_back(std::move(node));
    }
  };
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const std::string head = line.substr(0, 4);
    // The head takes four characters and a space follows it. "=VAL :x" splits into "=VAL" and
    // ":x", and a bare "-MAP" leaves the rest empty.
    std::string rest = line.size() > 5 ? line.substr(5) : "";
    if (head == "+DOC") ++documents;
    if (head == "=ALI") expectation.reasons.insert("alias");
    if (head == "+MAP" || head == "+SEQ" || head == "=VAL") {
      // Properties come before a scalar's value: "&anchor", "<tag>".
      while (!rest.empty() && (rest[0] == '&' || rest[0] == '<')) {
        expectation.reasons.insert(rest[0] == '&' ? "anchor" : "tag");
        const std::size_t space = rest.find(' ');
        rest = space == std::string::npos ? "" : rest.substr(space + 1);
      }
      // event_line writes no flow markers, so they are removed here to make the two lists
      // comparable.
      if (head != "=VAL" && (rest == "{}" || rest == "[]")) rest.clear();
    }
    // The end marker goes for the same reason. The "---" of a document start stays, because
    // event_line reports that one.
    if (head == "-DOC" && rest == "...") rest.clear();
    // The scalar text is stored still escaped, in the form event_line produces. The tree built
    // below gets the unescaped value.
    expectation.lines.push_back(rest.empty() ? head : head + " " + rest);

    if (head == "+MAP" || head == "+SEQ") {
      ExpectedNode collection;
      collection.kind = head == "+MAP" ? ExpectedNode::Mapping : ExpectedNode::Sequence;
      open.push_back(std::move(collection));
    } else if (head == "-MAP" || head == "-SEQ") {
      // The collection has to leave the stack before add runs; otherwise add would find it still
      // open and put it inside itself. The events must be balanced, since taking the back of an
      // empty stack is undefined.
      ExpectedNode done = std::move(open.back());
      open.pop_back();
      add(std::move(done));
    } else if (head == "=VAL") {
      add(ExpectedNode{ExpectedNode::Scalar,
                       rest.empty() ? ':' : rest[0],
                       unescape_event_value(rest.empty() ? "" : rest.substr(1)),
                       {}});
    }
  }
  if (documents > 1) expectation.reasons.insert("second document");
  // Without the cast, bytes above 0x7F would be negative where char is signed, and the test would
  // miss them. The input is searched and not the events, because a non-ASCII byte inside a comment
  // leaves no trace in the events.
  if (std::ranges::any_of(input, [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
    expectation.reasons.insert("non-ASCII");
  }
  // Keys can be checked only now, when the whole tree has been built.
  if (expectation.root) check_keys(*expectation.root, expectation.reasons);
  return expectation;
}

// The reason a failure names, in the words of read_expectation.
std::string failure_reason(const YamlDecodeFailure& failure) {
  // The other kinds of failure are dealt with first, because std::get below throws unless the
  // failure is a syntax one.
  if (std::holds_alternative<YamlDecodeFailure::NonAscii>(failure.reason)) return "non-ASCII";
  if (std::holds_alternative<YamlDecodeFailure::Malformed>(failure.reason)) return "malformed";
  if (std::holds_alternative<YamlDecodeFailure::Limit>(failure.reason)) return "limit";
  if (std::holds_alternative<YamlDecodeFailure::SurrogateEscapes>(failure.reason)) {
    return "surrogate escapes";
  }
  const std::string& message = std::get<YamlDecodeFailure::Syntax>(failure.reason).message;
  // These comparisons depend on the exact words of the messages. A changed message would fall
  // through to "parser" and be judged by the lists of exceptions.
  if (message == "YAML anchors are not allowed") return "anchor";
  if (message == "YAML aliases are not allowed") return "alias";
  if (message == "explicit YAML tags are not allowed") return "tag";
  if (message == "expected a single document in the stream") return "second document";
  if (message == "YAML merge keys are not allowed") return "merge key";
  if (message == "a mapping key must be a scalar") return "complex key";
  // Just the beginning is compared, as the key itself follows it.
  if (message.starts_with("found duplicate key '")) return "duplicate key";
  return "parser";
}

// This writes an event in the notation of the suite's event files, so that it can be compared with
// the lines kept by read_expectation.
std::string event_line(const YamlEvent& event) {
  switch (event.kind) {
    case YamlEventKind::StreamStart:
      return "+STR";
    case YamlEventKind::StreamEnd:
      return "-STR";
    case YamlEventKind::DocumentStart:
      return event.explicit_document ? "+DOC ---" : "+DOC";
    case YamlEventKind::DocumentEnd:
      return "-DOC";
    case YamlEventKind::MappingStart:
      return "+MAP";
    case YamlEventKind::MappingEnd:
      return "-MAP";
    case YamlEventKind::SequenceStart:
      return "+SEQ";
    case YamlEventKind::SequenceEnd:
      return "-SEQ";
    case YamlEventKind::Alias:
      return "=ALI";
    case YamlEventKind::Scalar:
      break;
  }
  // The style's numeric value is the index, so the characters must stand in the order of the
  // enumeration.
  constexpr char kStyles[] = {':', '\'', '"', '|', '>'};
  std::string line = "=VAL ";
  line.push_back(kStyles[static_cast<int>(event.style)]);
  // This is the reverse of unescape_event_value: a line feed in the value becomes a backslash and
  // an n. An escape added to one function must be added to the other.
  for (char c : event.value) {
    switch (c) {
      case '\\':
        line += "\\\\";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\t':
        line += "\\t";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\b':
        line += "\\b";
        break;
      case '\0':
        line += "\\0";
        break;
      default:
        line.push_back(c);
    }
  }
  return line;
}

// ---------------------------------------------------------------------------
// in.json, read just far enough to compare typed values.

struct JsonMember;

// Null is the starting kind. Objects keep their members in file order in a vector, and numbers
// stay as text so that integers can be compared without rounding.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  std::string text;  // number token, string value, "true"/"false"
  std::vector<Json> items;
  // JsonMember is still incomplete here. std::vector permits that as long as the type is complete
  // before the vector's members are used, so JsonMember has to be defined before JsonReader.
  std::vector<JsonMember> members;
};

struct JsonMember {
  std::string key;
  Json value;
};

// A recursive reader with one cursor that all its methods move forward. It keeps a view, so the
// text must outlive it, but the values it returns own their strings.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  std::optional<Json> read_document() {
    auto value = read_value();
    skip_space();
    // Anything other than white space after the first value makes the whole text unreadable, so a
    // file with two values gives nothing.
    if (!value || position_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    // std::isspace is undefined for negative values, hence the cast.
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) {
      ++position_;
    }
  }

  std::optional<std::string> read_string() {
    // The cursor must stand on the opening quote. If it does not, nothing is consumed, which is
    // how a missing object key is noticed.
    if (text_[position_] != '"') return std::nullopt;
    ++position_;
    std::string out;
    while (position_ < text_.size() && text_[position_] != '"') {
      char c = text_[position_++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      c = text_[position_++];
      switch (c) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'u': {
          std::uint32_t code_point = read_hex4();
          if (code_point >= 0xD800 && code_point <= 0xDBFF && text_.substr(position_, 2) == "\\u") {
            position_ += 2;
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (read_hex4() - 0xDC00);
          }
          append_utf8(out, code_point);
          break;
        }
        // The quote, the backslash and the slash stand for themselves.
        default:
          out.push_back(c);
      }
    }
    ++position_;
    return out;
  }

  // The cursor must be on the first digit with four characters left. It moves on by four whatever
  // they hold, and the value stays 0 if no digit is found.
  std::uint32_t read_hex4() {
    std::uint32_t value = 0;
    std::from_chars(text_.data() + position_, text_.data() + position_ + 4, value, 16);
    position_ += 4;
    return value;
  }

  // The leading byte tells the length and each following byte carries six bits. For U+00E9, 0xE9
  // shifted right by 6 is 3, giving 0xC3, and its low six bits are 0x29, giving 0xA9.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // An empty result means that no value could be read. The cursor is not put back, so the callers
  // pass the failure up and do not try something else.
  std::optional<Json> read_value() {
    skip_space();
    if (position_ >= text_.size()) return std::nullopt;
    Json value;
    const char c = text_[position_];
    if (c == '{' || c == '[') {
      const bool object = c == '{';
      value.kind = object ? Json::Object : Json::Array;
      ++position_;
      skip_space();
      // An empty collection is handled before the loop, because the loop expects an element first.
      // That also makes "[1,]" unreadable: after the comma, the closing bracket is not a value.
      if (text_[position_] == (object ? '}' : ']')) {
        ++position_;
        return value;
      }
      while (true) {
        skip_space();
        if (object) {
          auto key = read_string();
          skip_space();
          // The missing key is tested first, so in that case the cursor does not move.
          if (!key || text_[position_++] != ':') return std::nullopt;
          auto member = read_value();
          if (!member) return std::nullopt;
          value.members.push_back({std::move(*key), std::move(*member)});
        } else {
          auto item = read_value();
          if (!item) return std::nullopt;
          value.items.push_back(std::move(*item));
        }
        skip_space();
        const char next = text_[position_++];
        if (next == (object ? '}' : ']')) return value;
        if (next != ',') return std::nullopt;
      }
    }
    if (c == '"') {
      auto text = read_string();
      if (!text) return std::nullopt;
      value.kind = Json::String;
      value.text = std::move(*text);
      return value;
    }
    for (std::string_view word : {"null", "true", "false"}) {
      if (text_.substr(position_, word.size()) == word) {
        position_ += word.size();
        value.kind = word == "null" ? Json::Null : Json::Bool;
        value.text = word;
        return value;
      }
    }
    const std::size_t start = position_;
    // This takes any run of characters that can occur in a number without checking its grammar.
    // Conversion is left to number_value.
    while (position_ < text_.size() &&
           std::string_view("+-.0123456789eE").find(text_[position_]) != std::string_view::npos) {
      ++position_;
    }
    if (start == position_) return std::nullopt;
    value.kind = Json::Number;
    value.text = text_.substr(start, position_ - start);
    return value;
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

// std::from_chars does not accept a leading plus sign, so it is removed first. Text that does not
// begin with a number gives 0.
double number_value(std::string_view text) {
  double value = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// A token such as 1e3 counts as not an integer even though its value is whole, and is then
// compared as a double.
bool is_integer_token(std::string_view text) {
  return text.find_first_of(".eE") == std::string_view::npos;
}

// Whether the decoded node holds the JSON value; `why` names the first
// difference.
bool matches_json(const Document& document, std::uint64_t index, const Json& json,
                  std::string& why) {
  const DocumentNode& node = document.node(index);
  // It returns false so that it can stand on the right of ||, where it runs just when the
  // comparison on the left has failed.
  auto differ = [&why](std::string what) {
    why = std::move(what);
    return false;
  };
  switch (node.kind()) {
    case DocumentNodeKind::Null:
      return json.kind == Json::Null || differ("null against " + json.text);
    case DocumentNodeKind::Bool:
      return (json.kind == Json::Bool && (json.text == "true") == node.bool_value()) ||
             differ("bool against " + json.text);
    case DocumentNodeKind::Integer:
      if (json.kind != Json::Number) return differ("int against " + json.text);
      // Two integers are compared as text because a double cannot tell large ones apart:
      // 9007199254740993 would equal 9007199254740992.
      if (is_integer_token(json.text)) {
        return json.text == node.integer_text() ||
               differ(std::string(node.integer_text()) + " against " + json.text);
      }
      return number_value(json.text) == number_value(node.integer_text()) ||
             differ(std::string(node.integer_text()) + " against " + json.text);
    // The comparison is numeric, so -0.0 matches 0.0 and a NaN would match nothing.
    case DocumentNodeKind::Float:
      return (json.kind == Json::Number && number_value(json.text) == node.float_value()) ||
             differ("float against " + json.text);
    case DocumentNodeKind::Text:
      return (json.kind == Json::String && json.text == node.text_value()) ||
             differ("text '" + std::string(node.text_value()) + "' against " + json.text);
    case DocumentNodeKind::Sequence: {
      auto items = node.items();
      // Equal sizes are required before the loop, which uses one index for both lists.
      if (json.kind != Json::Array || json.items.size() != items.size()) {
        return differ("sequence shape");
      }
      for (std::size_t item = 0; item < items.size(); ++item) {
        if (!matches_json(document, items[item], json.items[item], why)) return false;
      }
      return true;
    }
    case DocumentNodeKind::Mapping: {
      auto entries = node.entries();
      // With equal counts, finding a member for each entry is enough; there is no second pass over
      // the JSON members.
      if (json.kind != Json::Object || json.members.size() != entries.size()) {
        return differ("mapping shape");
      }
      // JSON objects are unordered: find each key's member by its text.
      for (const MappingEntry& entry : entries) {
        const DocumentNode& key = document.node(entry.key);
        // JSON keys are always strings, so a typed YAML key is compared through its text: true
        // finds "true", and a null key finds either "null" or the empty string.
        auto member = std::ranges::find_if(json.members, [&key](const auto& candidate) {
          const std::string& json_key = candidate.key;
          switch (key.kind()) {
            case DocumentNodeKind::Text:
              return key.text_value() == json_key;
            case DocumentNodeKind::Integer:
              return key.integer_text() == json_key;
            case DocumentNodeKind::Null:
              return json_key.empty() || json_key == "null";
            case DocumentNodeKind::Bool:
              return json_key == (key.bool_value() ? "true" : "false");
            case DocumentNodeKind::Float:
              return number_value(json_key) == key.float_value();
            default:
              return false;
          }
        });
        if (member == json.members.end()) return differ("no member for a key");
        if (!matches_json(document, entry.value, member->value, why)) return false;
      }
      return true;
    }
  }
  return differ("unknown kind");
}

// ---------------------------------------------------------------------------

TEST(YamlTestSuite, EveryCaseDecodesToItsTreeOrIsRefusedCleanly) {
  if (!fs::exists(suite_directory())) GTEST_SKIP() << "no YAML test suite at " << suite_directory();
  const std::vector<SuiteCase> cases = suite_cases();
  // The exact count guards against an incomplete copy of the suite, with which the test would pass
  // while checking less. It has to change when the suite is updated.
  ASSERT_EQ(cases.size(), 402u);

  // The counts are for the printed summary and decide nothing.
  std::map<std::string, int> outcomes;
  for (const SuiteCase& suite_case : cases) {
    SCOPED_TRACE(suite_case.id);
    const std::string input = read_suite_file(suite_case.directory / "in.yaml");
    // The suite marks invalid YAML by a file named "error" next to the input.
    const bool invalid = fs::exists(suite_case.directory / "error");
    const Expectation expectation =
        read_expectation(read_suite_file(suite_case.directory / "test.event"), input);

    // The text is read twice: once into bare events, for the comparison of lines, and once through
    // the whole decoder, for the tree.
    auto events = parse_yaml_text(input);
    auto decoded = decode_yaml_document(input);
    if (events.has_value()) {
      // The reader's and the decoder's refusals never overlap on one text in
      // a way that would let the decoder succeed where the reader failed.
      EXPECT_TRUE(decoded.has_value() ||
                  !std::holds_alternative<YamlDecodeFailure::NonAscii>(decoded.error().reason));
    }

    if (invalid) {
      if (kInvalidButParsed.contains(suite_case.id)) {
        // A case on this list may still be refused for a restriction such as an anchor. What would
        // make the entry out of date is a refusal by the parser itself.
        EXPECT_TRUE(decoded.has_value() || failure_reason(decoded.error()) != "parser")
            << "now refused by the parser: remove it from the list";
        ++outcomes["invalid, parsed by the parser"];
        continue;
      }
      if (decoded.has_value()) {
        ADD_FAILURE() << "invalid YAML was admitted";
        continue;
      }
      // "malformed" is not accepted as an answer to any input of the suite, valid or not.
      EXPECT_NE(failure_reason(decoded.error()), "malformed");
      ++outcomes["invalid, refused"];
      continue;
    }

    if (!decoded.has_value()) {
      const std::string reason = failure_reason(decoded.error());
      // A refusal of valid YAML needs a cause. For the parser's own refusals that is the exact
      // list; for the reader's restrictions it is a matching reason found independently in the
      // expected events.
      if (reason == "parser") {
        EXPECT_TRUE(kValidButUnparsed.contains(suite_case.id))
            << "valid YAML refused by the parser: " << failure_text(decoded.error());
        ++outcomes["valid, unparsed"];
      } else {
        EXPECT_TRUE(expectation.reasons.contains(reason))
            << "refused for " << failure_text(decoded.error()) << " without cause";
        ++outcomes["valid, refused: " + reason];
      }
      continue;
    }
    // From here on the text was decoded. Together with the check above, this makes the list exact
    // in both directions.
    EXPECT_FALSE(kValidButUnparsed.contains(suite_case.id))
        << "now parsed: remove it from the list";
    // Neither the events nor the JSON can agree for these cases, so both comparisons are passed
    // over.
    if (kParsedDifferently.contains(suite_case.id)) {
      ++outcomes["valid, admitted with the parser's own reading"];
      continue;
    }
    // The streamed part is evaluated just when the expectation fails, so begin() is not
    // dereferenced on an empty set.
    EXPECT_TRUE(expectation.reasons.empty()) << "admitted despite " << *expectation.reasons.begin();
    if (!events.has_value()) {
      ADD_FAILURE() << "events refused: " << failure_text(events.error());
      continue;
    }
    std::vector<std::string> lines;
    for (const YamlEvent& event : *events) lines.push_back(event_line(event));
    // The lines show structure, scalar style and exact text. What type a plain scalar resolves to
    // is not in them and is checked against the JSON below.
    EXPECT_EQ(lines, expectation.lines);

    const fs::path json_path = suite_case.directory / "in.json";
    const std::string json_text = fs::exists(json_path) ? read_suite_file(json_path) : "";
    // An absent or blank in.json leaves the typed values of the case unchecked.
    if (json_text.find_first_not_of(" \n") != std::string::npos) {
      std::optional<Json> json = JsonReader(json_text).read_document();
      std::string why;
      EXPECT_TRUE(json.has_value()) << "in.json unreadable";
      if (json) {
        EXPECT_TRUE(matches_json(decoded->document, decoded->document.root(), *json, why)) << why;
      }
    }
    // Positions are looked up by node number, so there must be exactly one for each node.
    EXPECT_EQ(decoded->positions.size(), decoded->document.nodes().size());
    ++outcomes["valid, admitted"];
  }
  for (const auto& [outcome, count] : outcomes) std::cout << outcome << ": " << count << "\n";
}

TEST(YamlTestSuite, PrefixesAndInsertedSurrogateEscapesAreDecodedOrRefused) {
  if (!fs::exists(suite_directory())) GTEST_SKIP() << "no YAML test suite at " << suite_directory();
  // A surrogate escape inserted anywhere lands in double-quoted scalars,
  // single-quoted and block scalars, comments and keys alike; the two
  // readings of the reader must agree on every one of them.
  std::size_t surrogate_reports = 0;
  auto check = [&surrogate_reports](std::string_view text, const std::string& what) {
    auto decoded = decode_yaml_document(text);
    if (!decoded.has_value()) {
      // Any refusal will do here except "malformed". Being decoded is fine too, as many prefixes
      // are valid YAML.
      EXPECT_NE(failure_reason(decoded.error()), "malformed") << what;
      if (failure_reason(decoded.error()) == "surrogate escapes") ++surrogate_reports;
    }
  };
  for (const SuiteCase& suite_case : suite_cases()) {
    const std::string input = read_suite_file(suite_case.directory / "in.yaml");
    // The full text is left out, as the test above covers it. Length 0 is the empty document.
    for (std::size_t length = 0; length < input.size(); ++length) {
      check(std::string_view(input).substr(0, length),
            suite_case.id + " prefix " + std::to_string(length));
      // Escapes go in at even offsets, which halves the work. Offsets 0, 4, 8 get the short form
      // with a high surrogate, and 2, 6, 10 the long form with a low one.
      if (length % 2 != 0) continue;
      std::string inserted = input;
      inserted.insert(length, length % 4 == 0 ? "\\uD800" : "\\U0000DFFF");
      check(inserted, suite_case.id + " escape at " + std::to_string(length));
    }
  }
  // Without this floor the test could pass even if no inserted escape ever reached a double-quoted
  // scalar and was reported.
  EXPECT_GT(surrogate_reports, 100u);
}

}  // namespace
}  // namespace quelt
