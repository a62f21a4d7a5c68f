/*
 * Decodes the options that calls and row functions take from their document node into typed
 * structures. lower_operation_options and lower_window_options read through an OptionRead, whose
 * ok flag gathers failures from all reads, and report the outcome once at the end.
 * lower_operation_outcomes fills the handler scalars, such as "missing", in a separate step on the
 * same CallOptions, guided by a table built from the derivation kind list. node_has_field,
 * parse_distance_unit and text_scalar_default are small helpers that sit outside the unnamed
 * namespace so other lowering code can call them.
 */
#include "core/front_end/lowering/operation_options.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/ast/call_operation.h"
#include "core/document/document.h"
#include "core/front_end/lowering/field_readers.h"
#include "core/front_end/lowering/lowering_context.h"
#include "core/front_end/lowering/derivation_lowering.h"
#include "core/value/date_forms.h"

namespace quelt {

namespace {

// The handler fields each call's row of the derivation kind list gives it.
enum class ListedCallOutcomes : std::uint8_t {
  // Must stay first: its value is zero, which is also what a table element without an initializer
  // would hold.
  NoOutcome,
  Missing,
  MissingUnmapped,
  MissingNoMatch,
  Invalid,
};

#define QUELT_LISTED_CALL_OUTCOMES(kind, key, family, result, outcomes) \
  ListedCallOutcomes::outcomes,
#define QUELT_LISTED_CALL_OUTCOMES_NOT_A_CALL(...)
// The list is expanded with one macro for calls and one that yields nothing for other kinds, so
// the table has one element per call row. It is indexed by the value of CallOperation, so the
// order of the call rows has to agree with that enumeration. More rows than kCallOperationCount
// would not compile.
constexpr std::array<ListedCallOutcomes, kCallOperationCount> kListedCallOutcomes = {
    QUELT_DERIVATION_KINDS(QUELT_LISTED_CALL_OUTCOMES, QUELT_LISTED_CALL_OUTCOMES_NOT_A_CALL)};
#undef QUELT_LISTED_CALL_OUTCOMES
#undef QUELT_LISTED_CALL_OUTCOMES_NOT_A_CALL

// An option read: absent, or a value; a value of the wrong node form makes
// the whole operation unreadable, which `ok` records.
struct OptionRead {
  // Held by reference, so the OptionReader has to outlive this object; both users create it on the
  // stack beside their own parameter.
  const OptionReader& reader;
  // Goes from true to false and is not set back, so one bad option spoils the whole read whatever
  // is read after it.
  bool ok = true;

  // Goes through node_has_field, so an operation written in its short form answers for its primary
  // field too.
  std::optional<std::uint64_t> value(std::string_view key) const {
    return node_has_field(reader.context, reader.kind, reader.node, key);
  }
  const DocumentNode& node(std::uint64_t index) const {
    return read_document_node(reader.context, index);
  }

  // An absent option and a wrong form both return nullopt; only ok tells them apart. That is why
  // callers may add value_or freely: a default put in place of a malformed value is discarded once
  // ok is checked. The digits stay text, so no range limit applies here.
  std::optional<std::string> integer_text(std::string_view key) {
    const auto found = value(key);
    if (!found) return std::nullopt;
    if (node(*found).kind() != DocumentNodeKind::Integer) return fail<std::string>();
    return std::string(node(*found).integer_text());
  }
  std::optional<std::string> text(std::string_view key) {
    const auto found = value(key);
    if (!found) return std::nullopt;
    if (node(*found).kind() != DocumentNodeKind::Text) return fail<std::string>();
    return std::string(node(*found).text_value());
  }
  std::optional<bool> flag(std::string_view key) {
    const auto found = value(key);
    if (!found) return std::nullopt;
    if (node(*found).kind() != DocumentNodeKind::Bool) return fail<bool>();
    return node(*found).bool_value();
  }
  std::optional<std::vector<double>> numbers(std::string_view key) {
    const auto found = value(key);
    if (!found) return std::nullopt;
    std::vector<double> list;
    // A value that is no sequence reads as an empty list and leaves ok unchanged, whereas a wrong
    // item inside a sequence fails the read.
    if (node(*found).kind() != DocumentNodeKind::Sequence) return list;
    for (const std::uint64_t item : node(*found).items()) {
      const DocumentNode& number = node(item);
      if (number.kind() == DocumentNodeKind::Float) {
        list.push_back(number.float_value());
      } else if (number.kind() != DocumentNodeKind::Integer) {
        return fail<std::vector<double>>();
      } else {
        // Integers are held as digits and have to be converted. The whole text must be consumed
        // and the result finite: "18" gives 18.0, while an integer of 400 digits is out of range
        // for a double and fails.
        const std::string_view digits = number.integer_text();
        double read = 0.0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), read);
        if (error != std::errc{} || end != digits.data() + digits.size() || !std::isfinite(read)) {
          return fail<std::vector<double>>();
        }
        list.push_back(read);
      }
    }
    return list;
  }
  std::optional<std::vector<std::string>> texts(std::string_view key) {
    const auto found = value(key);
    if (!found) return std::nullopt;
    std::vector<std::string> list;
    if (node(*found).kind() != DocumentNodeKind::Sequence) return list;
    for (const std::uint64_t item : node(*found).items()) {
      // One item that is not text fails the complete list; the texts gathered so far are dropped.
      if (node(item).kind() != DocumentNodeKind::Text) return fail<std::vector<std::string>>();
      list.emplace_back(node(item).text_value());
    }
    return list;
  }

  // A required option: absent fails like a wrong form.
  template <typename T>
  T required(std::optional<T> read) {
    // The value returned on failure is a filler that keeps the caller's assignment simple. It does
    // not get out of lower_operation_options, because ok is false by then.
    if (!read) {
      ok = false;
      return T{};
    }
    return *std::move(read);
  }
  // A word option parsed with its vocabulary; an unknown word fails.
  template <typename T>
  std::optional<T> word(std::string_view key, std::optional<T> (*parse)(std::string_view)) {
    // An absent word returns nullopt with ok untouched, so it can still take a default. Only a
    // word that was written and that parse does not know clears ok here.
    const std::optional<std::string> written = text(key);
    if (!written) return std::nullopt;
    std::optional<T> parsed = parse(*written);
    if (!parsed) ok = false;
    return parsed;
  }

  template <typename T>
  std::optional<T> fail() {
    // T cannot be deduced, as there is no argument, so callers name the type that their optional
    // holds.
    ok = false;
    return std::nullopt;
  }
};

std::optional<TemporalType> parse_temporal_type(std::string_view word) {
  if (word == "date") return TemporalType::Date;
  if (word == "datetime") return TemporalType::DateTime;
  return std::nullopt;
}

// The closure words that a cut and a diff can hold; "left" is a cut's only.
enum class IntervalClosure : std::uint8_t { Left, Right, Both, Neither };
std::optional<IntervalClosure> parse_interval_closure(std::string_view word) {
  if (word == "left") return IntervalClosure::Left;
  if (word == "right") return IntervalClosure::Right;
  if (word == "both") return IntervalClosure::Both;
  if (word == "neither") return IntervalClosure::Neither;
  return std::nullopt;
}

// Serves the "time" option as a parsed value and the "day" option as a mere check of the word.
std::optional<TimeRule> parse_edge_rule(std::string_view word) {
  if (word == "first") return TimeRule::First;
  if (word == "last") return TimeRule::Last;
  return std::nullopt;
}

std::optional<ImputationPart> parse_imputation_part(std::string_view word) {
  if (word == "date") return ImputationPart::Date;
  if (word == "time") return ImputationPart::Time;
  return std::nullopt;
}

std::optional<CaseMode> parse_text_case(std::string_view word) {
  // The position is the enumerator's value: "sentence" is at index 2 and becomes the CaseMode with
  // value 2. Reordering either side without the other would silently change the mode.
  static constexpr std::array<std::string_view, 5> kWords = {"upper", "lower", "sentence", "title",
                                                             "proper"};
  for (std::size_t index = 0; index < kWords.size(); ++index) {
    if (kWords[index] == word) return static_cast<CaseMode>(index);
  }
  return std::nullopt;
}

std::optional<DurationUnit> parse_written_unit(std::string_view word) {
  // Turns the Absent result into nullopt, since word() recognizes an unknown word only by an empty
  // optional. Passing Absent on would let a misspelled unit count as read.
  const DurationUnit unit = parse_distance_unit(word);
  if (unit == DurationUnit::Absent) return std::nullopt;
  return unit;
}

std::optional<RankMethod> parse_rank_method(std::string_view word) {
  if (word == "competition") return RankMethod::Competition;
  if (word == "dense") return RankMethod::Dense;
  return std::nullopt;
}

// Requires "dict" and fills one of two places: the resource path and text for a named dictionary,
// or entries for one written inline. The other place keeps its initial state.
void read_mapping_options(OptionRead& read, CallOptions& options) {
  const std::optional<std::uint64_t> dict = read.value("dict");
  if (!dict) {
    read.ok = false;
    return;
  }
  const std::optional<MappingDictionary> dictionary =
      read_mapping_dictionary(read.reader.context, *dict, "dict", read.reader.location);
  if (!dictionary) {
    read.ok = false;
    return;
  }
  if (const auto* named = std::get_if<LocatedText>(&*dictionary)) {
    options.dictionary_resource = named->path;
    options.dictionary_resource_text = named->text;
  } else {
    options.entries = std::get<std::vector<MappingOptionEntry>>(*dictionary);
  }
  // Matching is case sensitive unless the document says otherwise.
  options.case_sensitive = read.flag("case_sensitive").value_or(true);
}

// Shared by the operations that need to know whether they work on dates or datetimes; for all of
// them "type" is required.
void read_temporal_type(OptionRead& read, CallOptions& options) {
  options.type = read.required(read.word<TemporalType>("type", parse_temporal_type));
}

void read_impute_options(OptionRead& read, CallOptions& options) {
  read_temporal_type(read, options);
  options.month = read.integer_text("month");
  // A day is a number or an edge word, and the form is kept with its text: 15 gives Number with
  // "15", "last" gives Word with "last", and "middle" clears ok. An absent day stays unset.
  if (const auto day = read.value("day")) {
    const DocumentNode& node = read.node(*day);
    if (node.kind() == DocumentNodeKind::Integer) {
      options.day = ImputeDay{ImputeDay::Form::Number, std::string(node.integer_text())};
    } else if (node.kind() == DocumentNodeKind::Text &&
               parse_edge_rule(node.text_value()).has_value()) {
      options.day = ImputeDay{ImputeDay::Form::Word, std::string(node.text_value())};
    } else {
      read.ok = false;
    }
  }
  options.time = read.word<TimeRule>("time", parse_edge_rule).value_or(TimeRule::Absent);
}

}  // namespace

std::optional<std::uint64_t> node_has_field(const LoweringContext& context, DerivationKind kind,
                                            std::uint64_t node, std::string_view field) {
  // In a mapping the field is simply looked up.
  if (is_mapping_node(context, node)) return present_field(context, node, field);
  // In any other node the node itself stands for the kind's primary field. For an aggregate
  // written as bare text, "expr" answers with that node and "key" with nullopt. A kind that gains
  // a short form needs a line here.
  const bool primary = (kind == DerivationKind::Flag && field == "condition") ||
                       (kind == DerivationKind::StrTemplate && field == "template") ||
                       (kind == DerivationKind::Aggregate && field == "expr") ||
                       (kind == DerivationKind::Odm && field == "item");
  if (!primary) return std::nullopt;
  return node;
}

DurationUnit parse_distance_unit(std::string_view word) {
  // The index is cast to DurationUnit, so this order has to match the enumerators: "day" is 0,
  // "month" is 2 and "hour" is 6.
  static constexpr std::array<std::string_view, 7> kWords = {"day",    "week",   "month", "year",
                                                             "second", "minute", "hour"};
  for (std::size_t index = 0; index < kWords.size(); ++index) {
    if (kWords[index] == word) return static_cast<DurationUnit>(index);
  }
  return DurationUnit::Absent;
}

// Builds a text scalar that no document node supplied. The caller chooses the path and position it
// reports, as the flag's default "Y" does.
LocatedScalar text_scalar_default(std::string_view text, const LocatedPath& location) {
  LocatedScalar scalar;
  scalar.kind = LiteralKind::Text;
  scalar.text = std::string(text);
  scalar.path = location.path;
  scalar.position = location.position;
  return scalar;
}

// Reads the options of one call and returns them only if all reads succeeded. Reading goes on
// after most failures, since the result is judged at the end and a partly filled CallOptions is
// thrown away.
std::optional<CallOptions> lower_operation_options(CallOperation operation,
                                                   const OptionReader& reader) {
  OptionRead read{reader};
  CallOptions options;
  // Set for every operation, so those that have no such option still carry true; only
  // ImputationFlag reads a written value over it.
  options.seconds_collected = true;
  using Op = CallOperation;
  switch (operation) {
    case Op::Mapping:
      read_mapping_options(read, options);
      break;
    case Op::Cut: {
      options.breaks = read.required(read.numbers("breaks"));
      options.labels = read.required(read.texts("labels"));
      // An absent "closed" means left for a cut, while a diff defaults to right, so the two
      // defaults must not be merged.
      const IntervalClosure closed =
          read.word<IntervalClosure>("closed", parse_interval_closure)
              .value_or(IntervalClosure::Left);
      // With "right" the flag becomes true, with "left" or no word false. "both" and "neither"
      // parse as closures, but are refused here.
      if (closed == IntervalClosure::Left || closed == IntervalClosure::Right) {
        options.cut_closed_right = closed == IntervalClosure::Right;
      } else {
        // A cut's bins close on one side; the document schema admits no other word.
        read.ok = false;
      }
      break;
    }
    case Op::StrPad:
      options.width = read.required(read.integer_text("width"));
      break;
    case Op::StrSubstr:
      // None of the three is required or checked against the others here, so each may be unset
      // afterwards.
      options.start = read.integer_text("start");
      options.length = read.integer_text("length");
      options.piece = read.integer_text("piece");
      break;
    case Op::StrExtract:
      options.pattern = read.required(read.text("pattern"));
      // Without a written group the text "0" is used, so later code finds a group number in either
      // case.
      options.group = read.integer_text("group").value_or("0");
      break;
    case Op::StrReplace:
      options.pattern = read.required(read.text("pattern"));
      options.replacement = read.required(read.text("replacement"));
      break;
    case Op::StrTemplate:
      options.template_text = read.required(read.text("template"));
      break;
    case Op::StrCase:
      options.case_mode = read.required(read.word<CaseMode>("to", parse_text_case));
      options.delimiters = read.text("delimiters");
      break;
    case Op::RoundHalfAwayFromZero:
      options.digits = read.required(read.integer_text("digits"));
      break;
    case Op::StrDecimal:
      options.decimals = read.required(read.integer_text("decimals"));
      options.decimal_width = read.integer_text("width");
      break;
    case Op::Diff: {
      read_temporal_type(read, options);
      options.unit = read.required(read.word<DurationUnit>("unit", parse_written_unit));
      const IntervalClosure closed =
          read.word<IntervalClosure>("closed", parse_interval_closure)
              .value_or(IntervalClosure::Right);
      // The parser is shared with the cut, so it accepts "left"; the word has to be turned away
      // here, before the mapping to ClosedSide, which has no branch for it.
      if (closed == IntervalClosure::Left) {
        // A diff's interval always holds its end; the schema admits no "left".
        read.ok = false;
      } else {
        options.closed = closed == IntervalClosure::Right  ? ClosedSide::Right
                         : closed == IntervalClosure::Both ? ClosedSide::Both
                                                           : ClosedSide::Neither;
      }
      break;
    }
    case Op::Impute:
      read_impute_options(read, options);
      break;
    case Op::Precision:
      read_temporal_type(read, options);
      break;
    case Op::ImputationFlag:
      options.part = read.required(read.word<ImputationPart>("part", parse_imputation_part));
      options.seconds_collected = read.flag("seconds_collected").value_or(true);
      break;
    case Op::DateText: {
      // required returns its vector by value, and the loop keeps that vector alive while it runs.
      for (const std::string& form : read.required(read.texts("forms"))) {
        const std::optional<DateForm> parsed = date_form_from_word(form);
        if (!parsed) {
          read.ok = false;
          // Leaves only the loop over the forms; the break after it ends the case. The forms
          // already pushed do not matter, as ok is false.
          break;
        }
        options.forms.push_back(*parsed);
      }
      break;
    }
    case Op::Shift:
      read_temporal_type(read, options);
      // The unit is optional here, unlike in Diff and the duration calls. An unwritten one becomes
      // Absent, while an unknown word still fails.
      options.unit =
          read.word<DurationUnit>("unit", parse_written_unit).value_or(DurationUnit::Absent);
      break;
    case Op::DurationValue:
    case Op::DurationText:
      options.unit = read.required(read.word<DurationUnit>("unit", parse_written_unit));
      break;
    default:
      // greatest, least, str_length, to_date, study_day, to_epoch_day, dtc,
      // time_of_day and any call that takes no options.
      break;
  }
  // The single place where failures become visible to the caller; a new case needs only to read
  // through OptionRead or clear ok.
  if (!read.ok) return std::nullopt;
  return options;
}

// Fills only the handler fields that the call's table row names and leaves the others untouched.
// It reports no failure of its own.
void lower_operation_outcomes(CallOperation operation, const OptionReader& reader,
                              CallOptions& options) {
  auto read = [&](std::string_view key) {
    // The short form has no room for handler fields, so each one reads as a default-constructed
    // scalar. Both returns must have the same type, because the lambda's return type is deduced.
    if (!is_mapping_node(reader.context, reader.node)) return LocatedScalar{};
    return decode_optional_scalar_field(reader.context, reader.location, reader.node, key);
  };
  const auto code = static_cast<std::size_t>(operation);
  // Guards the table lookup against an operation value beyond the listed calls; such a value
  // leaves options as they are.
  if (code >= kListedCallOutcomes.size()) return;
  switch (kListedCallOutcomes[code]) {
    case ListedCallOutcomes::NoOutcome:
      break;
    case ListedCallOutcomes::Missing:
      options.missing = read("missing");
      break;
    case ListedCallOutcomes::MissingUnmapped:
      options.missing = read("missing");
      options.unmapped = read("unmapped");
      break;
    case ListedCallOutcomes::MissingNoMatch:
      options.missing = read("missing");
      options.no_match = read("no_match");
      break;
    case ListedCallOutcomes::Invalid:
      options.invalid = read("invalid");
      break;
  }
}

// Writes straight into window as it reads. On false the node may already hold defaults or fillers,
// so its option fields are to be used only after true.
bool lower_window_options(const OptionReader& reader, ast::RowFunctionNode& window) {
  OptionRead read{reader};
  switch (window.kind) {
    case RowFunctionKind::RowNumber:
      break;
    case RowFunctionKind::Rank:
      // An unwritten method means competition ranking; an unknown word also puts that value in,
      // but makes the result false.
      window.method =
          read.word<RankMethod>("method", parse_rank_method).value_or(RankMethod::Competition);
      break;
    case RowFunctionKind::RowValue:
      // The only option here that must be written; it is kept as digits, without a range check.
      window.offset = read.required(read.integer_text("offset"));
      break;
    case RowFunctionKind::Locf:
      window.include_current = read.flag("include_current").value_or(true);
      break;
    case RowFunctionKind::BaselineFlag:
      window.inclusive = read.flag("inclusive").value_or(true);
      break;
  }
  return read.ok;
}

}  // namespace quelt
