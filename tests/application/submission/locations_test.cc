/*
 * Checks the path, name and time rules a submission relies on by calling plain functions with
 * literal text, so the paths used here need not exist on disk. Two comparisons run through the
 * tests: collisions between targets ignore case, while the relative location of a dataset inside
 * the package is compared exactly. Refusals come back as diagnostics whose kind, spec path and
 * context are checked, and broken caller preconditions are expected to throw InternalError. The
 * creation time tests pass the clock in as a function, which lets them place it at the limits of
 * the calendar.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/submission/creation_time.h"
#include "application/submission/declared_locations.h"
#include "application/submission/path_text_compare.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// Renders the value as compact JSON, so a text is expected with its quotes, as in "\"domain\"",
// and a JSON null as null. A missing key gives <absent>, which keeps it apart from a key that is
// present with a null value.
std::string context_text(const PathDiagnostic& diagnostic, std::string_view key) {
  const JsonValue* value = diagnostic.context.find(key);
  return value == nullptr ? "<absent>" : to_compact_json(*value);
}

TEST(PathTextCompare, FoldsCaseOfEveryUnitAndRefusesInvalidUtf8) {
  struct Case {
    std::string left;
    std::string right;
    bool equal;
  } cases[] = {
      {"out/AE.CSV", "OUT/ae.csv", true},
      {"out/ae.csv", "out/ae.cs", false},
      {"", "", true},
      {"\xC3\x89tude/dm.xpt", "\xC3\xA9TUDE/DM.XPT", true},  // É and é
      {"\xCE\xA3", "\xCF\x83", true},                         // Σ and σ
      {"stra\xC3\x9F" "e", "STRASSE", false},                 // ß has no one-unit upper case
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", false},        // Deseret pair: surrogates stay
      {"a\xFF", "a\xFF", false},                              // not UTF-8: equal to nothing
      {"\xC3\xA9", "\xC3", false},
  };
  // The comparison runs in both directions because the result must not depend on which path is
  // given first. It is not reflexive: a text that is not UTF-8 does not even equal itself.
  for (const Case& c : cases) {
    EXPECT_EQ(path_text_equal_ignore_case(c.left, c.right), c.equal) << c.left << " | " << c.right;
    EXPECT_EQ(path_text_equal_ignore_case(c.right, c.left), c.equal) << c.right << " | " << c.left;
  }
  // Unlike the comparison above, this lowering changes only ASCII letters: the two bytes of É pass
  // through untouched.
  EXPECT_EQ(ascii_lowercase("ADSL_\xC3\x89"), "adsl_\xC3\x89");
}

TEST(DeclaredLocations, SiblingPathAndTransportNames) {
  // The name replaces what follows the last slash. A backslash is an ordinary character here, so
  // a\define.xml is one component and the sibling has no folder.
  EXPECT_EQ(sibling_path("submission/define.xml", "adsl.xpt"), "submission/adsl.xpt");
  EXPECT_EQ(sibling_path("define.xml", "adsl.xpt"), "adsl.xpt");
  EXPECT_EQ(sibling_path("a\\define.xml", "adsl.xpt"), "adsl.xpt");

  EXPECT_EQ(transport_file_name("adam.specs[0]", "ADSL", TransportFormat::Xpt).value(), "adsl.xpt");
  EXPECT_EQ(transport_file_name("adam.specs[0]", "AE", TransportFormat::Ndjson).value(),
            "ae.ndjson");
  // Only an identifier names a file: an empty or a path-like domain would
  // name a file outside the Define directory under the host's join.
  for (const std::string domain : {"", "../../x", "a/b", "AE.", "1AE"}) {
    // The rejected names include a trailing dot and a leading digit, so it is not enough to look
    // for separators. The spec path passed in comes back unchanged in the diagnostic.
    auto refused = transport_file_name("adam.specs[1]", domain, TransportFormat::Json);
    ASSERT_FALSE(refused.has_value()) << domain;
    EXPECT_EQ(refused.error().kind, DiagnosticKind::SubmissionMetadataMissing);
    EXPECT_EQ(refused.error().spec_path, "adam.specs[1]");
    EXPECT_EQ(context_text(refused.error(), "field"), "\"domain\"");
  }
}

TEST(DeclaredLocations, RelativeFileLocationComparesComponentsExactly) {
  struct Case {
    std::string file;
    std::string define;
    std::optional<std::string> relative;
  } cases[] = {
      {"/p/sub/data/adsl.csv", "/p/sub/define.xml", "data/adsl.csv"},
      {"/p/sub/adsl.csv", "/p/sub/define.xml", "adsl.csv"},
      {"/p/./sub//adsl.csv", "/p/sub/define.xml", "adsl.csv"},
      {"/p/other/adsl.csv", "/p/sub/define.xml", std::nullopt},
      // A directory spelled in another case is another directory here: the
      // reference must name a file that exists.
      {"/p/SUB/adsl.csv", "/p/sub/define.xml", std::nullopt},
      {"/p/sub/../x.csv", "/p/sub/define.xml", std::nullopt},
      {"/p/sub", "/p/sub/define.xml", std::nullopt},
      {"/p/sub/\xFF.csv", "/p/sub/define.xml", std::nullopt},
  };
  // Empty and "." components drop out, so /p/./sub//adsl.csv still lies in /p/sub. The Define
  // directory itself gives nothing, because no component is left to name a file.
  for (const Case& c : cases) {
    EXPECT_EQ(relative_file_location(c.file, c.define), c.relative) << c.file;
  }
  // A Define path without its directory is a caller's error, so it throws, whereas a dataset that
  // lies elsewhere is an ordinary nullopt.
  EXPECT_THROW(relative_file_location("/p/a.csv", "define.xml"), InternalError);
}

TEST(DeclaredLocations, MemberChecksReportTheirCodesAndContext) {
  // The resolved paths decide the result, and the declared spellings that follow them are what the
  // context shows: sub/define.xml, not /p/sub/define.xml.
  const auto outside = package_artifact_reference("sdtm.specs[0]", "/p/out/dm.csv",
                                                  "/p/sub/define.xml", "DM", "../out/dm.csv",
                                                  "sub/define.xml");
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().kind, DiagnosticKind::DefineArtifactOutsidePackage);
  EXPECT_EQ(context_text(outside.error(), "define"), "\"sub/define.xml\"");

  // Here a value means a problem was found, the reverse of the expected result above. The two
  // paths differ only in case, in the folder as well as in the name.
  const auto collision =
      output_define_collision("sdtm.specs[0]", "/p/out/AE.CSV", "/p/OUT/ae.csv", "out/AE.CSV");
  ASSERT_TRUE(collision.has_value());
  EXPECT_EQ(collision->kind, DiagnosticKind::DefineArtifactCollision);
  EXPECT_EQ(context_text(*collision, "detail"), "\"published dataset overlaps Define target\"");
  EXPECT_EQ(context_text(*collision, "path"), "\"out/AE.CSV\"");

  // The targets are the ones already taken. /p/AE.xpt meets /p/ae.xpt once case is ignored, and
  // the detail quotes both spellings; /p/dm.xpt matches neither target and is free.
  const std::vector<std::string> targets = {"/p/define.xml", "/p/ae.xpt"};
  const auto transport =
      transport_target_collision("sdtm.specs[1]", "/p/AE.xpt", targets, "AE.xpt");
  ASSERT_TRUE(transport.has_value());
  EXPECT_EQ(transport->kind, DiagnosticKind::DefineTransportCollision);
  EXPECT_EQ(context_text(*transport, "detail"),
            "\"/p/AE.xpt and /p/ae.xpt name one publication target\"");
  EXPECT_FALSE(transport_target_collision("s", "/p/dm.xpt", targets, "dm.xpt").has_value());

  const auto missing = missing_output_path_diagnostic("adam.specs[4]");
  EXPECT_EQ(missing.kind, DiagnosticKind::SubmissionMetadataMissing);
  EXPECT_EQ(context_text(missing, "field"), "\"output.path\"");
}

TEST(DeclaredLocations, OverlapsCheckPublishedDatasetsBeforeInputs) {
  const std::vector<std::string> targets = {"/p/define.xml", "/p/dm.xpt"};
  std::vector<MemberLocation> members(2);
  members[0].spec_path = "sdtm.specs[0]";
  members[0].published_path = "/p/data/dm.csv";
  members[0].inputs.push_back({"sdtm.specs[0].input.raw.path", "/p/DM.XPT", "DM.XPT"});
  members[1].spec_path = "sdtm.specs[1]";
  members[1].published_path = "/p/data/ae.csv";
  // Without targets nothing can overlap, even though the members carry paths.
  EXPECT_FALSE(check_define_target_overlaps("sdtm", {}, members).has_value());

  // No published dataset matches a target, so the check goes on to the inputs. The issue points at
  // the input's own declaration and shows the declared DM.XPT, not the resolved path.
  const auto input = check_define_target_overlaps("sdtm", targets, members);
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->kind, DiagnosticKind::DefineTransportCollision);
  EXPECT_EQ(input->spec_path, "sdtm.specs[0].input.raw.path");
  EXPECT_EQ(context_text(*input, "detail"),
            "\"declared input /p/DM.XPT is the written target /p/dm.xpt\"");
  EXPECT_EQ(context_text(*input, "path"), "\"DM.XPT\"");

  // The second member's published dataset is found before the first's input.
  members[1].published_path = "/p/Define.xml";
  members[1].declared_output = "Define.xml";
  // The input overlap of the first member is still there, yet the published dataset wins. This
  // issue is placed at the section, not at the member.
  const auto published = check_define_target_overlaps("sdtm", targets, members);
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->kind, DiagnosticKind::DefineArtifactCollision);
  EXPECT_EQ(published->spec_path, "sdtm");
  EXPECT_EQ(context_text(*published, "path"), "\"Define.xml\"");
}

TEST(DeclaredLocations, UnknownSectionSortsAndDeduplicatesNames) {
  const std::vector<std::string> names = {"sdtm", "adam", "sdtm"};
  const Diagnostic diagnostic = unknown_section_diagnostic("send", names);
  EXPECT_EQ(diagnostic.code, DiagnosticKind::ProjectUnknownSection);
  // The requested section is not in the project, so there is no declaration to point at.
  EXPECT_TRUE(diagnostic.spec_paths.empty());
  EXPECT_EQ(to_compact_json(JsonValue::object(diagnostic.context)),
            R"({"section":"send","sections":["adam","sdtm"]})");
}

TEST(DeclaredLocations, DefineFileName) {
  EXPECT_EQ(define_file_name("/p/sub/define.xml"), "define.xml");
  EXPECT_EQ(define_file_name("define.xml"), "define.xml");
  // A trailing slash leaves an empty last component, and the name after it is not UTF-8 in the
  // next call; both throw instead of returning an unusable name.
  EXPECT_THROW(define_file_name("/p/sub/"), InternalError);
  EXPECT_THROW(define_file_name("/p/\xFF"), InternalError);
}

// The count is in microseconds since the Unix epoch and is captured by value, so the clock can
// outlive the call.
UtcClock fixed_clock(std::int64_t micros) {
  return [micros] { return UtcClockReading(std::chrono::microseconds(micros)); };
}

TEST(SubmissionCreationTime, AdmitsGivenTextsUnchanged) {
  // The failure inside the clock covers the refused texts too: a malformed text, even an empty
  // one, must be reported and not replaced by the current time.
  const UtcClock unused = [] () -> UtcClockReading {
    ADD_FAILURE() << "the clock is read only without a text";
    return {};
  };
  // 2024 is a leap year, so 29 February is admitted here, while the same day in 2023 is refused
  // below.
  for (const std::string text : {"2026-09-11T00:00:00", "2024-02-29T23:59:59"}) {
    EXPECT_EQ(submission_creation_time(text, unused).value(), text);
  }
  for (const std::string text :
       {"2023-02-29T00:00:00", "2026-09-11T24:00:00", "2026-09-11T12:60:00",
        "2026-09-11 12:00:00", "2026-09-11T12:00:00Z", "2026-09-11T12:00:00.5", ""}) {
    auto refused = submission_creation_time(text, unused);
    ASSERT_FALSE(refused.has_value()) << text;
    ASSERT_EQ(refused.error().size(), 1u);
    const PathDiagnostic& diagnostic = refused.error().front();
    EXPECT_EQ(diagnostic.kind, DiagnosticKind::DefineCreatedInvalid);
    EXPECT_EQ(diagnostic.spec_path, "created");
    EXPECT_EQ(context_text(diagnostic, "detail"), "\"expected whole-second civil datetime\"");
    EXPECT_EQ(context_text(diagnostic, "value"), to_compact_json(JsonValue::string(text)));
  }
}

TEST(SubmissionCreationTime, ReadsTheClockAtItsEdges) {
  struct Case {
    std::int64_t micros;
    std::string text;
    std::string detail;
    std::string value;
  } cases[] = {
      {0, "1970-01-01T00:00:00", "", ""},
      {1'757'548'800'500'000, "2025-09-11T00:00:00", "", ""},  // half a second after
      {-1, "", "UTC clock before epoch", "null"},
      // 9999-12-31T23:59:59 is the last second written; the next is refused.
      {253'402'300'799'999'999, "9999-12-31T23:59:59", "", ""},
      {253'402'300'800'000'000, "", "UTC clock outside supported calendar", "253402300800"},
  };
  // An empty detail marks a case that must succeed. Fractions are cut off, not rounded:
  // 253402300799.999999 seconds still gives 23:59:59. One microsecond later the count reaches
  // 253402300800, which is refused and reported in seconds.
  for (const Case& c : cases) {
    auto created = submission_creation_time(std::nullopt, fixed_clock(c.micros));
    if (c.detail.empty()) {
      EXPECT_EQ(created.value(), c.text) << c.micros;
      continue;
    }
    ASSERT_FALSE(created.has_value()) << c.micros;
    EXPECT_EQ(context_text(created.error().front(), "detail"), "\"" + c.detail + "\"");
    EXPECT_EQ(context_text(created.error().front(), "value"), c.value);
  }
  // The real clock gives no predictable text, so only its acceptance is checked.
  EXPECT_TRUE(submission_creation_time(std::nullopt, read_system_utc_clock).has_value());
}

}  // namespace
}  // namespace quelt
