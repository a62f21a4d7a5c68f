// Argument checks of built-in calls: every refusal with its diagnostics, and
// the reads of the calls that resolve.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/diagnostic/diagnostic_kind.h"
#include "support/call_fixture.h"
#include "core/calls/builtin_call_check.h"

namespace quelt {
namespace {

using testing::CallFixture;
using testing::failed_with;
using testing::Finding;
using testing::findings_of;
using testing::resolved;
using K = DiagnosticKind;

// Prefix of each expected path below. Being a std::string, it lets kPath + ".time" concatenate,
// which two string literals could not do.
const std::string kPath = testing::kCallPath;

// Builds an expected read list from (path, name) pairs. The order of the pairs counts, because
// vectors compare element by element, so a test that uses this pins the order of reads as well as
// their content.
std::vector<OperandRead> reads(std::initializer_list<std::pair<std::string, std::string>> list) {
  std::vector<OperandRead> result;
  for (const auto& [path, name] : list) result.push_back(OperandRead{path, 0, name});
  return result;
}

// Table of refused impute calls. Each case lists its complete findings in order, so an extra,
// missing or reordered diagnostic fails the case.
TEST(ImputeCallTest, RefusalsInCheckOrder) {
  struct Case {
    const char* name;
    // std::function gives the differently typed lambdas one common type, so they can sit in the
    // same array.
    std::function<void(CallOptions&)> options;
    std::vector<Finding> findings;
  };
  // Cases that leave o.type alone are checked as dates: "date with time" never sets a type, yet
  // its diagnostic says "date".
  const Case cases[] = {
      {"datetime without time",
       [](CallOptions& o) { o.type = TemporalType::DateTime; },
       {{K::TemporalFieldRequired, kPath + ".time", R"({"field":"time","type":"datetime"})"}}},
      {"date with time",
       [](CallOptions& o) { o.time = TimeRule::First; },
       {{K::TemporalFieldNotPermitted, kPath + ".time",
         R"({"field":"time","identifier":"time","type":"date"})"}}},
      {"month 13",
       [](CallOptions& o) {
         // Month and day are passed as text. The day is set here because a month without one is
         // refused by itself (see "month without day"), which would hide what this case checks.
         o.month = "13";
         o.day = {ImputeDay::Form::Word, "first"};
       },
       {{K::ImputationMonthRange, kPath + ".month", R"({"month":13})"}}},
      {"day 32 at the call's path",
       [](CallOptions& o) {
         // A number out of range is reported at the call's own path, with the field named in the
         // details. An unknown day word is reported at the ".day" path instead.
         o.day = {ImputeDay::Form::Number, "32"};
       },
       {{K::ImputationDayRange, kPath, R"({"field":"day","permitted":"1 to 31","value":32})"}}},
      {"day middle",
       [](CallOptions& o) {
         // The Word form is judged against the list of permitted words, so the diagnostic carries
         // a quoted string where the Number form carries an integer.
         o.day = {ImputeDay::Form::Word, "middle"};
       },
       {{K::ImputationDayRule, kPath + ".day",
         R"({"permitted":["first","last"],"value":"middle"})"}}},
      {"month without day",
       [](CallOptions& o) { o.month = "2"; },
       {{K::ImputeMonthWithoutDay, kPath, R"({"field":"day"})"}}},
      {"month and day both out of range",
       [](CallOptions& o) {
         // The type and its time agree here, so only the month and the day are left to be
         // reported.
         o.type = TemporalType::DateTime;
         o.time = TimeRule::Last;
         // "0" and "-3" are well-formed integers that lie outside their ranges, so both appear as
         // numbers in the diagnostics. The month finding does not stop the day check, and it comes
         // first.
         o.month = "0";
         o.day = {ImputeDay::Form::Number, "-3"};
       },
       {{K::ImputationMonthRange, kPath + ".month", R"({"month":0})"},
        {K::ImputationDayRange, kPath, R"({"field":"day","permitted":"1 to 31","value":-3})"}}},
  };
  for (const Case& c : cases) {
    // Adds the case name to the message of an expectation that fails inside this iteration;
    // otherwise the failing row could not be told from the others.
    SCOPED_TRACE(c.name);
    CallFixture f;
    const AstNodeId id = f.call(CallOperation::Impute, c.options);
    // Diagnostics are compared as kind, path and JSON details, so the exact key order and spelling
    // of the details are part of what is pinned.
    EXPECT_EQ(findings_of(failed_with(check_builtin_call(f.tree(), id))), c.findings);
  }
}

// A month with a leading zero is not treated as 7, nor as out of range: the call fails with an
// empty diagnostic list. An empty list therefore does not mean success; the kind of result has to
// be looked at first.
TEST(ImputeCallTest, NonCanonicalMonthFailsWithoutFinding) {
  CallFixture f;
  const AstNodeId id = f.call(CallOperation::Impute, [](CallOptions& o) {
    o.month = "07";
    o.day = {ImputeDay::Form::Word, "first"};
  });
  EXPECT_TRUE(failed_with(check_builtin_call(f.tree(), id)).empty());
}

// The arguments are passed as fallback (role 7), source, not_before (role 5), but the reads come
// back as source, not_before, fallback. The order follows the roles, not the order of the
// arguments.
TEST(ImputeCallTest, ResolvesWithBoundReadsInRoleOrder) {
  CallFixture f;
  const AstNodeId id =
      f.call(CallOperation::Impute,
             {f.name("FB", 7, "fallback"), f.name("X"), f.name("LO", 5, "not_before")},
             [&](CallOptions& o) {
               o.type = TemporalType::DateTime;
               o.time = TimeRule::First;
               o.month = "6";
               o.day = {ImputeDay::Form::Word, "last"};
               // A null slot is a valid literal for `invalid`. It ends up as an owned Missing
               // cell, as the last expectation of this test shows.
               o.invalid = f.slot(testing::TreeBuilder::null_slot(), "invalid");
             });
  const CallResolution resolution = check_builtin_call(f.tree(), id);
  const ResolvedCall call = resolved(resolution);
  EXPECT_EQ(call.reads, reads({{kPath + ".source", "X"},
                               {kPath + ".not_before", "LO"},
                               {kPath + ".fallback", "FB"}}));
  // std::get throws when the variant holds another alternative, which fails the test, so this line
  // also checks which form the call resolved to. The same holds for the other std::get calls in
  // these tests.
  const auto temporal = std::get<TemporalCall>(call.form);
  EXPECT_EQ(temporal.options.operation, TemporalOperation::ImputeDateTime);
  // The text "6" has become an integer by now, and the word "last" has become a DayKind, so a user
  // of the resolved call parses neither again.
  EXPECT_EQ(temporal.options.month, 6);
  EXPECT_EQ(temporal.options.day_kind, DayKind::Last);
  EXPECT_EQ(temporal.invalid, OwnedCell{Missing{}});
}

// The list of date forms must be non-empty, must not hold both slash orders, and must not repeat a
// form. The first two are reported at the list, a repeat at its own element.
TEST(DateTextCallTest, FormListRefusals) {
  using F = DateForm;
  struct Case {
    const char* name;
    std::vector<DateForm> forms;
    std::vector<Finding> findings;
  };
  const std::string forms = kPath + ".forms";
  // In the last case two forms come back: DdMonYyyy stands at 1 and again at 5, Iso at 0 and again
  // at 6. Each later occurrence gets its own finding with its index, while the first occurrence is
  // not reported. A single slash form is no conflict.
  const Case cases[] = {
      {"empty",
       {},
       {{K::DateFormsList, forms,
         R"({"expected":"at least one date form","operation":"date_text"})"}}},
      {"both slash forms",
       {F::MdySlash, F::DmySlash},
       {{K::DateFormsList, forms,
         R"({"expected":"mdy_slash or dmy_slash, not both","operation":"date_text"})"}}},
      {"seven forms repeat one",
       {F::Iso, F::DdMonYyyy, F::MdySlash, F::YyyyMmDd, F::MonYyyy, F::DdMonYyyy, F::Iso},
       {{K::DateFormsList, forms + "[5]",
         R"({"expected":"each date form once","operation":"date_text","value":"ddmonyyyy"})"},
        {K::DateFormsList, forms + "[6]",
         R"({"expected":"each date form once","operation":"date_text","value":"iso"})"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallFixture f;
    const AstNodeId id =
        f.call(CallOperation::DateText, [&](CallOptions& o) { o.forms = c.forms; });
    EXPECT_EQ(findings_of(failed_with(check_builtin_call(f.tree(), id))), c.findings);
  }
  CallFixture f;
  const AstNodeId id = f.call(CallOperation::DateText, [](CallOptions& o) {
    // Deliberately not in enum order, so that the expectation below can tell declared order from
    // sorted order.
    o.forms = {DateForm::YyyyMmDd, DateForm::Iso};
  });
  const auto call = std::get<TemporalCall>(resolved(check_builtin_call(f.tree(), id)).form);
  // The forms are stored as codes in declared order: YyyyMmDd gives 4 and Iso gives 0. The four
  // slots left over are filled with 6, since 0 is already the code of a real form and could not
  // mark an empty slot.
  EXPECT_EQ(call.options.date_forms, (std::array<std::uint8_t, 6>{4, 0, 6, 6, 6, 6}));
}

// A lower bound that impute accepts makes to_date fail, with no diagnostic to explain it. The flag
// call then shows its own options arriving unchanged in the resolved form.
TEST(TemporalFamilyTest, OtherOperationsTakeNoBounds) {
  CallFixture f;
  const AstNodeId to_date =
      f.call(CallOperation::ToDate, {f.name("X"), f.name("LO", 5, "not_before")});
  EXPECT_TRUE(failed_with(check_builtin_call(f.tree(), to_date)).empty());
  const AstNodeId flag = f.call(CallOperation::ImputationFlag, [](CallOptions& o) {
    o.part = ImputationPart::Time;
    o.seconds_collected = true;
  });
  const auto call = std::get<TemporalCall>(resolved(check_builtin_call(f.tree(), flag)).form);
  EXPECT_EQ(call.options.part, ImputationPart::Time);
  EXPECT_TRUE(call.options.seconds_collected);
}

// Three requirements are checked independently and reported in a fixed order: label count, finite
// breaks, ascending breaks. One call can therefore yield up to three findings, all at the call's
// own path.
TEST(CutCallTest, RequirementsInOrder) {
  const double kInf = std::numeric_limits<double>::infinity();
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  // The requirements differ only in the "expected" text, so the kind, path and operation are
  // written once here.
  auto finding = [](const char* expected) {
    return Finding{K::CutDeclaration, kPath,
                   std::string(R"({"expected":")") + expected + R"(","operation":"cut"})"};
  };
  struct Case {
    const char* name;
    std::vector<double> breaks;
    std::size_t labels;
    std::vector<Finding> findings;
  };
  // n breaks need n + 1 labels: the last case has 2 breaks and 2 labels where 3 are needed,
  // infinity is not finite, and 0 after infinity descends. {1, infinity} does ascend, so only
  // finiteness is reported. Comparisons with NaN are false, so a NaN is not counted as out of
  // order either. Equal breaks are refused because the order must be strict.
  const Case cases[] = {
      {"three breaks, three labels", {1, 2, 3}, 3, {finding("one label more than breaks")}},
      {"equal breaks", {1, 1}, 3, {finding("ascending breaks")}},
      {"an infinite break", {1, kInf}, 3, {finding("finite numeric breaks")}},
      {"a NaN never breaks the order", {1, kNan}, 3, {finding("finite numeric breaks")}},
      {"all three",
       {kInf, 0},
       2,
       {finding("one label more than breaks"), finding("finite numeric breaks"),
        finding("ascending breaks")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallFixture f;
    const AstNodeId id = f.call(CallOperation::Cut, [&](CallOptions& o) {
      o.breaks = c.breaks;
      // Fills the list with that many copies of one label. Repeated labels add no finding, so only
      // their number matters to these cases.
      o.labels.assign(c.labels, "L");
    });
    EXPECT_EQ(findings_of(failed_with(check_builtin_call(f.tree(), id))), c.findings);
  }
  CallFixture f;
  const AstNodeId id = f.call(CallOperation::Cut, [](CallOptions& o) {
    // Two breaks and three labels meet the count rule. Breaks and labels are constants of the
    // call, so the only read expected below is the source column.
    o.breaks = {18, 65};
    o.labels = {"child", "adult", "senior"};
    o.cut_closed_right = false;
  });
  const ResolvedCall call = resolved(check_builtin_call(f.tree(), id));
  EXPECT_FALSE(std::get<CutCall>(call.form).closed_right);
  EXPECT_EQ(call.reads, reads({{kPath + ".source", "X"}}));
}

// When case is ignored, two keys that fold to the same text make the dictionary ambiguous, and the
// call is refused.
TEST(MappingCallTest, AmbiguousCaseInsensitiveKeys) {
  auto mapping = [](CallFixture& f, std::vector<std::string> keys, bool case_sensitive) {
    return f.call(CallOperation::Mapping, [&](CallOptions& o) {
      for (const std::string& key : keys) {
        // Every entry maps to the same value "v", so keys that collide are refused even when both
        // would give the same result.
        o.entries.push_back(
            MappingOptionEntry{key, f.slot(testing::TreeBuilder::text_slot("v"), "dict")});
      }
      o.case_sensitive = case_sensitive;
    });
  };
  {
    CallFixture f;
    // "yes" and "Yes" both fold to "YES". The entries are listed as they were spelled, and "no" is
    // left out because it collides with nothing.
    const AstNodeId id = mapping(f, {"yes", "Yes", "no"}, false);
    EXPECT_EQ(findings_of(failed_with(check_builtin_call(f.tree(), id))),
              (std::vector<Finding>{{K::MappingAmbiguousDictionary, kPath + ".dict",
                                     R"({"entries":["yes","Yes"],"folded_key":"YES"})"}}));
  }
  {
    CallFixture f;
    // Two pairs collide, b/B and a/A, but only one finding is expected. It is the pair with the
    // lowest folded key, "A", and not the pair declared first, so the report does not depend on
    // which pair comes first in the dictionary.
    const AstNodeId id = mapping(f, {"b", "B", "a", "A"}, false);
    EXPECT_EQ(findings_of(failed_with(check_builtin_call(f.tree(), id))),
              (std::vector<Finding>{{K::MappingAmbiguousDictionary, kPath + ".dict",
                                     R"({"entries":["a","A"],"folded_key":"A"})"}}));
  }
  // Two ways for such keys to stay distinct: case matters, so "yes" and "Yes" differ, or the
  // letters are not ASCII. The second pair is é and É in UTF-8, which folding leaves apart even
  // with case_sensitive off.
  for (auto [keys, case_sensitive] :
       {std::pair{std::vector<std::string>{"yes", "Yes"}, true},
        std::pair{std::vector<std::string>{"\xc3\xa9", "\xc3\x89"}, false}}) {
    CallFixture f;
    const AstNodeId id = mapping(f, keys, case_sensitive);
    const ResolvedCall call = resolved(check_builtin_call(f.tree(), id));
    // Both entries survive; neither is merged into or replaced by the other.
    EXPECT_EQ(std::get<MappingCall>(call.form).entries.size(), 2u);
  }
}

TEST(MappingCallTest, FilteredSourceResourceDictionaryAndLiterals) {
  CallFixture f;
  // Taken by reference, so the nodes built through b land in the same tree that f.call adds to and
  // f.tree() returns. Node ids mean nothing outside their own tree.
  auto& b = f.builder();
  const AstNodeId value = b.name("AESEV", f.field("source"));
  // Wraps the name in a source node. The check looks through the wrapper and records the read
  // under the inner name, AESEV.
  const AstNodeId filtered = b.source(value, f.field("source"));
  const AstNodeId with_source = f.call(CallOperation::Mapping, {TaggedNodeId{filtered, 1}});
  EXPECT_EQ(resolved(check_builtin_call(f.tree(), with_source)).reads,
            reads({{kPath + ".source", "AESEV"}}));

  const SpecPathId resource = f.field("dict");
  // A dictionary given as a resource is refused as an unsupported construct, a different
  // alternative of CallFailure from a list of diagnostics. It carries the construct's name and the
  // path of the field.
  const AstNodeId from_resource =
      f.call(CallOperation::Mapping, [&](CallOptions& o) { o.dictionary_resource = resource; });
  const CallResolution refused = check_builtin_call(f.tree(), from_resource);
  EXPECT_EQ(std::get<UnsupportedConstruct>(std::get<CallFailure>(refused)),
            (UnsupportedConstruct{"mapping_dictionary_resource", kPath + ".dict"}));

  const AstNodeId bad_unmapped = f.call(CallOperation::Mapping, [&](CallOptions& o) {
    // Twenty nines exceed 18446744073709551615, the largest unsigned 64-bit value, so the text
    // fits no 64-bit integer. The failure keeps the path and the literal's original text, so the
    // message can quote what was written.
    o.unmapped = f.slot(testing::TreeBuilder::integer_slot("99999999999999999999"), "unmapped");
  });
  const CallResolution literal = check_builtin_call(f.tree(), bad_unmapped);
  const auto failure = std::get<LiteralFailure>(std::get<CallFailure>(literal));
  EXPECT_EQ(failure.path, kPath + ".unmapped");
  EXPECT_EQ(failure.literal.text, "99999999999999999999");
}

// A width text has three outcomes. "3" gives an operation. "0" and "-2" are proper integers but
// not positive, so the call resolves and carries a pending diagnostic in place of the operation.
// "abc" and "03" are not canonical integers, so the call is not applicable.
TEST(StrPadCallTest, WidthTexts) {
  struct Case {
    const char* width;
    bool applicable;
    bool pending;
  };
  for (const Case& c : {Case{"3", true, false}, Case{"0", true, true}, Case{"-2", true, true},
                        Case{"abc", false, false}, Case{"03", false, false}}) {
    SCOPED_TRACE(c.width);
    CallFixture f;
    const AstNodeId id = f.call(CallOperation::StrPad, [&](CallOptions& o) { o.width = c.width; });
    const CallResolution resolution = check_builtin_call(f.tree(), id);
    // These calls have no resolved form to unpack, so the iteration must end before the std::get
    // below.
    if (!c.applicable) {
      EXPECT_TRUE(std::holds_alternative<CallNotApplicable>(resolution));
      continue;
    }
    const auto pad = std::get<PadCall>(resolved(resolution).form);
    // Exactly one of the two is set, so a user of PadCall has to look at which one before using
    // either.
    EXPECT_EQ(pad.pending.has_value(), c.pending);
    EXPECT_EQ(pad.operation.has_value(), !c.pending);
    if (c.pending) {
      // findings_of takes a list, hence the braces around the single pending diagnostic.
      EXPECT_EQ(findings_of({*pad.pending}),
                (std::vector<Finding>{{K::StrPadWidth, kPath + ".width",
                                       R"({"expected":"a positive integer width"})"}}));
    }
  }
}

// A start that is an integer but not a valid position does not fail the call. The call resolves
// with a Diagnostic in the place of its operation, and its reads are still recorded.
TEST(SubstringCallTest, DeclarationsAndSources) {
  CallFixture f;
  auto& b = f.builder();
  const AstNodeId start_zero = f.call(CallOperation::StrSubstr, [](CallOptions& o) {
    o.start = "0";
    o.length = "2";
  });
  const ResolvedCall call = resolved(check_builtin_call(f.tree(), start_zero));
  const auto held = std::get<Diagnostic>(std::get<SubstringCall>(call.form).operation);
  EXPECT_EQ(held.code, K::StrSubstrPosition);
  EXPECT_EQ(held.spec_paths[0], kPath + ".start");
  EXPECT_EQ(call.reads, reads({{kPath + ".source", "X"}}));

  // "01" has a leading zero and so is not a canonical integer. Unlike "0", it leaves no diagnostic
  // behind: the call is just not applicable.
  const AstNodeId not_canonical =
      f.call(CallOperation::StrSubstr, [](CallOptions& o) { o.start = "01"; });
  EXPECT_TRUE(
      std::holds_alternative<CallNotApplicable>(check_builtin_call(f.tree(), not_canonical)));

  // The start is valid here, so the refusal comes from the source: an expression such as "A + 1"
  // is not accepted where a column name is.
  const AstNodeId expression = b.expression("A + 1", f.field("source"));
  const AstNodeId from_expression = f.call(CallOperation::StrSubstr, {TaggedNodeId{expression, 1}},
                                           [](CallOptions& o) { o.start = "1"; });
  EXPECT_TRUE(
      std::holds_alternative<CallNotApplicable>(check_builtin_call(f.tree(), from_expression)));

  const AstNodeId fine = f.call(CallOperation::StrSubstr, [](CallOptions& o) {
    o.start = "2";
    o.length = "3";
  });
  EXPECT_TRUE(std::holds_alternative<SubstringOperation>(
      std::get<SubstringCall>(resolved(check_builtin_call(f.tree(), fine)).form).operation));
  const AstNodeId length = f.call(CallOperation::StrLength);
  EXPECT_TRUE(std::holds_alternative<TextLengthOperation>(
      resolved(check_builtin_call(f.tree(), length)).form));
}

// A pattern that nests too deeply is reported as a limit overrun, which names the resource and the
// path, and not as a diagnostic about the pattern.
TEST(PatternCallTest, LimitsAndRefusals) {
  CallFixture f;
  // 200 balanced groups around one character: the brackets match, so it is the depth of the
  // nesting that is refused.
  const std::string deep = std::string(200, '(') + "a" + std::string(200, ')');
  const AstNodeId too_deep =
      f.call(CallOperation::StrExtract, [&](CallOptions& o) { o.pattern = deep; });
  const CallResolution resolution = check_builtin_call(f.tree(), too_deep);
  const auto limit = std::get<CallLimitOverrun>(std::get<CallFailure>(resolution));
  EXPECT_EQ(limit.resource, CallLimitResource::SemanticDepth);
  EXPECT_EQ(limit.path, kPath + ".pattern");

  // The pattern is fine by itself; the group must be an integer text, and "x" is not. The next
  // call uses the same pattern with group "1", its only capture group, and resolves.
  const AstNodeId bad_group = f.call(CallOperation::StrExtract, [](CallOptions& o) {
    o.pattern = "(a)";
    o.group = "x";
  });
  EXPECT_TRUE(std::holds_alternative<CallNotApplicable>(check_builtin_call(f.tree(), bad_group)));

  const AstNodeId extract = f.call(CallOperation::StrExtract, [](CallOptions& o) {
    o.pattern = "(a)";
    o.group = "1";
  });
  EXPECT_TRUE(std::holds_alternative<ExtractOperation>(
      resolved(check_builtin_call(f.tree(), extract)).form));
  const AstNodeId replace = f.call(CallOperation::StrReplace, [](CallOptions& o) {
    o.pattern = "a";
    o.replacement = "b";
  });
  const ResolvedCall call = resolved(check_builtin_call(f.tree(), replace));
  EXPECT_TRUE(std::holds_alternative<ReplaceOperation>(call.form));
  EXPECT_EQ(call.reads, reads({{kPath + ".source", "X"}}));
}

// Only CaseMode::Proper takes delimiters. For it the string must be non-empty ASCII with no
// character listed twice; with the upper and title modes any delimiters field is refused, whatever
// its content.
TEST(StrCaseCallTest, Delimiters) {
  struct Case {
    const char* name;
    CaseMode mode;
    // An unset optional means the field is absent, while an empty string means it was given.
    // "upper with empty delimiters" relies on this: the field is present, so it is still refused.
    std::optional<std::string> delimiters;
    std::vector<Finding> findings;
  };
  const Case cases[] = {
      {"upper with delimiters",
       CaseMode::Upper,
       "-",
       {{K::StrCaseDelimitersNotTaken, kPath + ".delimiters",
         R"({"field":"delimiters","identifier":"delimiters","to":"upper"})"}}},
      {"title with delimiters",
       CaseMode::Title,
       "-",
       {{K::StrCaseDelimitersNotTaken, kPath + ".delimiters",
         R"({"field":"delimiters","identifier":"delimiters","to":"title"})"}}},
      {"upper with empty delimiters",
       CaseMode::Upper,
       "",
       {{K::StrCaseDelimitersNotTaken, kPath + ".delimiters",
         R"({"field":"delimiters","identifier":"delimiters","to":"upper"})"}}},
      {"repeated delimiter",
       CaseMode::Proper,
       "--",
       {{K::StrCaseDelimiters, kPath + ".delimiters",
         R"({"expected":"a non-empty string of ASCII characters, each listed once"})"}}},
      {"empty delimiters",
       CaseMode::Proper,
       "",
       {{K::StrCaseDelimiters, kPath + ".delimiters",
         R"({"expected":"a non-empty string of ASCII characters, each listed once"})"}}},
      {"non-ASCII delimiter",
       CaseMode::Proper,
       "\xc3\xa9",
       {{K::StrCaseDelimiters, kPath + ".delimiters",
         R"({"expected":"a non-empty string of ASCII characters, each listed once"})"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallFixture f;
    const AstNodeId id = f.call(CallOperation::StrCase, [&](CallOptions& o) {
      o.case_mode = c.mode;
      o.delimiters = c.delimiters;
    });
    EXPECT_EQ(findings_of(failed_with(check_builtin_call(f.tree(), id))), c.findings);
  }
  CallFixture f;
  const AstNodeId proper =
      f.call(CallOperation::StrCase, [](CallOptions& o) { o.case_mode = CaseMode::Proper; });
  const auto call = std::get<StrCaseCall>(resolved(check_builtin_call(f.tree(), proper)).form);
  // With no delimiters given, proper case falls back to the default set. The tab, slash and comma
  // checks pin part of that set, so changing the defaults has to be done here as well.
  EXPECT_EQ(call.delimiters, default_case_delimiters());
  EXPECT_TRUE(call.delimiters.contains('\t'));
  EXPECT_TRUE(call.delimiters.contains('/'));
  EXPECT_FALSE(call.delimiters.contains(','));
  const AstNodeId listed = f.call(CallOperation::StrCase, [](CallOptions& o) {
    o.case_mode = CaseMode::Proper;
    // A listed set replaces the default one and does not extend it: a space that is not listed
    // does not separate words.
    o.delimiters = ",;";
  });
  const auto own = std::get<StrCaseCall>(resolved(check_builtin_call(f.tree(), listed)).form);
  EXPECT_TRUE(own.delimiters.contains(';'));
  EXPECT_FALSE(own.delimiters.contains(' '));
}

// Digits may be negative, so "-2" is a valid count, while a text that is no integer makes the call
// not applicable.
TEST(NumericCallTest, RoundingDigitsAndDecimalDeclarations) {
  CallFixture f;
  const AstNodeId digits =
      f.call(CallOperation::RoundHalfAwayFromZero, [](CallOptions& o) { o.digits = "-2"; });
  EXPECT_EQ(std::get<RoundingCall>(resolved(check_builtin_call(f.tree(), digits)).form).digits, -2);
  const AstNodeId no_digits =
      f.call(CallOperation::RoundHalfAwayFromZero, [](CallOptions& o) { o.digits = "two"; });
  EXPECT_TRUE(std::holds_alternative<CallNotApplicable>(check_builtin_call(f.tree(), no_digits)));

  // Both declarations are checked, decimals first. The decimals may be zero but the width may not.
  // The option named decimal_width is reported under ".width".
  const AstNodeId both_wrong = f.call(CallOperation::StrDecimal, [](CallOptions& o) {
    o.decimals = "-1";
    o.decimal_width = "0";
  });
  EXPECT_EQ(findings_of(failed_with(check_builtin_call(f.tree(), both_wrong))),
            (std::vector<Finding>{{K::StrDecimalDeclaration, kPath + ".decimals",
                                   R"({"actual":-1,"expected":"a non-negative integer"})"},
                                  {K::StrDecimalDeclaration, kPath + ".width",
                                   R"({"actual":0,"expected":"a positive integer"})"}}));
  const AstNodeId fine = f.call(CallOperation::StrDecimal, [](CallOptions& o) {
    o.decimals = "2";
    o.decimal_width = "8";
  });
  const auto call = std::get<StrDecimalCall>(resolved(check_builtin_call(f.tree(), fine)).form);
  EXPECT_EQ(call.decimals.value, 2u);
  // ASSERT, not EXPECT: the next line dereferences the optional, so the test must stop here if it
  // is empty.
  ASSERT_TRUE(call.padding.has_value());
  EXPECT_EQ(call.padding->width.value, 8u);
}

// Decimals and widths have no upper bound in documents: the call keeps the
// declared count (with its fit flag) and reserves nothing for it.
TEST(StrDecimalCallTest, AcceptedCountsAsDeclared) {
  struct Case {
    const char* decimals;
    std::optional<std::string> width;
    std::uint64_t decimal_count;
    // Unset when no width is declared. Otherwise it holds the count and a flag that says whether
    // the count fits in 64 bits.
    std::optional<DeclaredCount> width_count;
  };
  // 18446744073709551616 is 2^64, one more than a 64-bit count can hold, so it is kept as {0,
  // false}. The 0 has no meaning without the flag, and the call still resolves. A width of 1
  // beside 2 decimals is accepted too: the two are not checked against each other.
  const Case cases[] = {
      {"0", std::nullopt, 0, std::nullopt},
      {"2", "1", 2, DeclaredCount{1, true}},
      {"1000000000000", "1000000000000", 1000000000000u, DeclaredCount{1000000000000u, true}},
      {"3", "18446744073709551616", 3, DeclaredCount{0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decimals);
    CallFixture f;
    const AstNodeId id = f.call(CallOperation::StrDecimal, [&](CallOptions& o) {
      o.decimals = c.decimals;
      o.decimal_width = c.width;
    });
    const auto call = std::get<StrDecimalCall>(resolved(check_builtin_call(f.tree(), id)).form);
    EXPECT_EQ(call.decimals, (DeclaredCount{c.decimal_count, true}));
    EXPECT_EQ(call.width, c.width_count);
    // Padding depends only on whether a width was declared. The width that does not fit still gets
    // padding, with the flag false.
    EXPECT_EQ(call.padding.has_value(), c.width.has_value());
    if (call.padding) {
      EXPECT_EQ(call.padding->width, *c.width_count);
    }
  }
}

// The call is given no arguments; its reads come from the template text. "a" appears twice but is
// read once, in order of first appearance, and every read has the path of the template.
TEST(TemplateCallTest, ReadsAndMissingLiteral) {
  CallFixture f;
  const AstNodeId id = f.call(CallOperation::StrTemplate, {},
                              [](CallOptions& o) { o.template_text = "{a}-{b}-{a}"; });
  EXPECT_EQ(resolved(check_builtin_call(f.tree(), id)).reads,
            reads({{kPath + ".template", "a"}, {kPath + ".template", "b"}}));
  // The brace is never closed. The call still resolves, and the parsed template carries the
  // Invalid state, so a user must check the state before rendering.
  const AstNodeId invalid =
      f.call(CallOperation::StrTemplate, {}, [](CallOptions& o) { o.template_text = "{a"; });
  const auto parsed =
      std::get<TemplateCall>(resolved(check_builtin_call(f.tree(), invalid)).form).text_template;
  EXPECT_EQ(parsed.state(), TemplateState::Invalid);
  const AstNodeId bad_missing = f.call(CallOperation::StrTemplate, {}, [&](CallOptions& o) {
    o.template_text = "{a}";
    // February 2024 has 29 days, so this is not a calendar date. It fails as a literal at the
    // ".missing" path, though the template itself is valid.
    o.missing = f.slot(testing::TreeBuilder::date_slot("2024-02-30"), "missing");
  });
  const CallResolution failure = check_builtin_call(f.tree(), bad_missing);
  EXPECT_EQ(std::get<LiteralFailure>(std::get<CallFailure>(failure)).path, kPath + ".missing");
}

// Refusals of the date and time verbs: units that do not suit the type, bounds that do not suit
// it, fields that are required or not permitted, and gaps between date parts.
TEST(TemporalVerbCallTest, UnitBoundsFieldsAndGaps) {
  struct Case {
    const char* name;
    CallOperation operation;
    // Field name and role number of each argument. The role tells the check what the argument is;
    // the field gives it its path.
    std::vector<std::pair<const char*, std::uint8_t>> arguments;
    // Left empty by the cases that need no options; the loop replaces it before the call.
    std::function<void(CallOptions&)> options;
    std::vector<Finding> findings;
  };
  // Datetimes are counted in seconds to days and dates in days to years, so only day suits both.
  // In dtc each part missing above a given finer one is its own gap: year, month and minute leave
  // day and hour open, both reported against "minute". A date shift given an amount gets two
  // findings, the missing "days" first and then the unwanted "amount".
  const Case cases[] = {
      {"datetime difference in weeks",
       CallOperation::Diff,
       {{"start", 3}, {"end", 4}},
       [](CallOptions& o) {
         o.type = TemporalType::DateTime;
         o.unit = DurationUnit::Week;
       },
       {{K::TemporalUnit, kPath + ".unit",
         R"({"permitted":["second","minute","hour","day"],"value":"week"})"}}},
      {"date difference in hours",
       CallOperation::Diff,
       {{"start", 3}, {"end", 4}},
       [](CallOptions& o) { o.unit = DurationUnit::Hour; },
       {{K::TemporalUnit, kPath + ".unit",
         R"({"permitted":["day","week","month","year"],"value":"hour"})"}}},
      {"datetime difference closed neither",
       CallOperation::Diff,
       {{"start", 3}, {"end", 4}},
       [](CallOptions& o) {
         // The unit is one that datetimes permit, so the bounds are the only thing left to refuse.
         o.type = TemporalType::DateTime;
         o.unit = DurationUnit::Second;
         o.closed = ClosedSide::Neither;
       },
       {{K::TemporalBounds, kPath + ".closed", R"({"permitted":["right"],"value":"neither"})"}}},
      {"dtc with year and day",
       CallOperation::Dtc,
       {{"year", 9}, {"day", 11}},
       {},
       {{K::DateTextGap, kPath + ".month", R"({"field":"month","finer":"day"})"}}},
      {"dtc with year, month and minute",
       CallOperation::Dtc,
       {{"year", 9}, {"month", 10}, {"minute", 13}},
       {},
       {{K::DateTextGap, kPath + ".day", R"({"field":"day","finer":"minute"})"},
        {K::DateTextGap, kPath + ".hour", R"({"field":"hour","finer":"minute"})"}}},
      {"date shift by an amount",
       CallOperation::Shift,
       {{"source", 1}, {"amount", 16}},
       {},
       {{K::TemporalFieldRequired, kPath + ".days", R"({"field":"days","type":"date"})"},
        {K::TemporalFieldNotPermitted, kPath + ".amount",
         R"({"field":"amount","identifier":"amount","type":"date"})"}}},
      {"datetime shift without unit",
       CallOperation::Shift,
       {{"source", 1}, {"amount", 16}},
       [](CallOptions& o) { o.type = TemporalType::DateTime; },
       {{K::TemporalFieldRequired, kPath + ".unit", R"({"field":"unit","type":"datetime"})"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallFixture f;
    std::vector<TaggedNodeId> arguments;
    for (const auto& [field, role] : c.arguments) {
      arguments.push_back(f.name(std::string("V_") + field, role, field));
    }
    // Calling an empty std::function throws std::bad_function_call, so cases without options get a
    // lambda that does nothing.
    const AstNodeId id = f.call(
        c.operation, arguments, c.options ? c.options : [](CallOptions&) {});
    EXPECT_EQ(findings_of(failed_with(check_builtin_call(f.tree(), id))), c.findings);
  }
}

TEST(TemporalVerbCallTest, ResolvedVerbsAndTheirReads) {
  CallFixture f;
  const AstNodeId diff = f.call(
      CallOperation::Diff, {f.name("S", 3, "start"), f.name("E", 4, "end")}, [](CallOptions& o) {
        o.unit = DurationUnit::Day;
        o.closed = ClosedSide::Both;
      });
  const ResolvedCall call = resolved(check_builtin_call(f.tree(), diff));
  const auto verb = std::get<TemporalVerbCall>(call.form).verb;
  // One verb code stands for the combination of date operands, difference and closed bounds; the
  // unit is kept beside it.
  EXPECT_EQ(verb.code, TemporalVerbCode::DiffDatesClosedBoth);
  EXPECT_EQ(verb.calendar_unit(), CalendarUnit::Day);
  EXPECT_EQ(call.reads, reads({{kPath + ".start", "S"}, {kPath + ".end", "E"}}));

  // Both endpoints (or neither) count only in days.
  const AstNodeId monthly = f.call(
      CallOperation::Diff, {f.name("S", 3, "start"), f.name("E", 4, "end")}, [](CallOptions& o) {
        o.unit = DurationUnit::Month;
        o.closed = ClosedSide::Both;
      });
  EXPECT_EQ(findings_of(failed_with(check_builtin_call(f.tree(), monthly))),
            (std::vector<Finding>{{K::TemporalBounds, kPath + ".closed",
                                   R"({"permitted":["right"],"value":"both"})"}}));

  // The parts run from year to hour without a gap, and the precision follows from the finest one,
  // hour. The `invalid` text becomes a cell the call owns.
  const AstNodeId dtc = f.call(
      CallOperation::Dtc,
      {f.name("Y", 9, "year"), f.name("M", 10, "month"), f.name("D", 11, "day"),
       f.name("H", 12, "hour")},
      [&](CallOptions& o) { o.invalid = f.slot(testing::TreeBuilder::text_slot("?"), "invalid"); });
  const auto dtc_call =
      std::get<TemporalVerbCall>(resolved(check_builtin_call(f.tree(), dtc)).form);
  EXPECT_EQ(dtc_call.verb.dtc_precision(), DtcPrecision::Hour);
  EXPECT_EQ(dtc_call.invalid, OwnedCell{std::string("?")});

  // Only duration_value and dtc take an `invalid` literal.
  const AstNodeId study_day = f.call(
      CallOperation::StudyDay, {f.name("X"), f.name("R", 8, "reference")},
      [&](CallOptions& o) { o.invalid = f.slot(testing::TreeBuilder::text_slot("?"), "invalid"); });
  EXPECT_TRUE(std::holds_alternative<CallNotApplicable>(check_builtin_call(f.tree(), study_day)));

  // The number of days is a literal, not a column. It is stored in the second operand as 1.5,
  // without rounding to whole days.
  const AstNodeId shift =
      f.call(CallOperation::Shift,
             {f.name("X"), f.literal(testing::TreeBuilder::float_slot(1.5), 15, "days")});
  const auto shift_call =
      std::get<TemporalVerbCall>(resolved(check_builtin_call(f.tree(), shift)).form);
  EXPECT_EQ(shift_call.verb.code, TemporalVerbCode::ShiftDate);
  EXPECT_EQ(shift_call.operands[1].literal, OwnedCell{1.5});

  // A duration text without its unit is not applicable, whereas a datetime shift without its unit
  // gets a TemporalFieldRequired finding.
  const AstNodeId no_unit = f.call(CallOperation::DurationText);
  EXPECT_TRUE(std::holds_alternative<CallNotApplicable>(check_builtin_call(f.tree(), no_unit)));
  // An explicit empty list means no arguments at all. Leaving the list out gives the call the
  // fixture's default source, which is how other tests here get a read of X.
  const AstNodeId dtc_empty = f.call(CallOperation::Dtc, std::vector<TaggedNodeId>{});
  EXPECT_TRUE(std::holds_alternative<CallNotApplicable>(check_builtin_call(f.tree(), dtc_empty)));
}

// Nodes that are not calls and calls that lack their source both come back as not applicable, so
// the check can be asked about any of these nodes without testing its kind first.
TEST(BuiltinCallDispatchTest, NodesThatAreNoCalls) {
  CallFixture f;
  const AstNodeId name = f.builder().name("AGE", f.at());
  EXPECT_TRUE(std::holds_alternative<CallNotApplicable>(check_builtin_call(f.tree(), name)));
  const AstNodeId without_source = f.call(CallOperation::StrCase, std::vector<TaggedNodeId>{});
  EXPECT_TRUE(
      std::holds_alternative<CallNotApplicable>(check_builtin_call(f.tree(), without_source)));
  // builtin_call_failure returns an optional that is empty for a call that resolves. Not
  // applicable counts as a failure here, so it is not empty for a plain name.
  EXPECT_EQ(builtin_call_failure(f.tree(), name), CallCheckFailure{CallNotApplicable{}});
  const AstNodeId fine = f.call(CallOperation::StrLength);
  EXPECT_FALSE(builtin_call_failure(f.tree(), fine).has_value());
}

// The sources all share role 0, so they are told apart by their index in the path, and the reads
// keep the order of the arguments.
TEST(GreatestLeastCallTest, NamesAndReads) {
  CallFixture f;
  const AstNodeId id =
      f.call(CallOperation::Least, {f.name("A", 0, "sources"), f.name("B", 0, "sources")});
  const ResolvedCall call = resolved(check_builtin_call(f.tree(), id));
  EXPECT_FALSE(std::get<GreatestLeastCall>(call.form).greatest);
  EXPECT_EQ(call.reads, reads({{kPath + ".sources[0]", "A"}, {kPath + ".sources[1]", "B"}}));
  // A literal among the sources makes the whole call not applicable, even though the other source
  // is a name.
  const AstNodeId literal =
      f.builder().literal(testing::TreeBuilder::integer_slot("1"), f.field("sources"));
  const AstNodeId mixed =
      f.call(CallOperation::Greatest, {f.name("A", 0), TaggedNodeId{literal, 0}});
  EXPECT_TRUE(std::holds_alternative<CallNotApplicable>(check_builtin_call(f.tree(), mixed)));
}

}  // namespace
}  // namespace quelt
