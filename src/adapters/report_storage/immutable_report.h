// A run's report as it is kept: a JSON document whose bulky parts (each
// table's rows, each saved artifact's records and content) are held beside
// it as texts that are already JSON, or as renderers that make such texts
// when the report is written. The document reserves their places: every
// element of "tables" holds "rows": null, and an element of "artifacts"
// holding "records": null and the "name" of an artifact content takes that
// content's texts.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic_json.h"
#include "core/limit_exceeded.h"

namespace quelt {

struct ApplicationMeasurements;

// A renderer's or provider's refusal. A budget it exceeded is handed on to
// the report's reader; rows no longer found where they were read give
// their table "rows": null and the condition that says why; any other
// refusal is one the report's admission ruled out.
struct ReportTextRefusal {
  std::optional<LimitExceeded> limit;
  std::optional<std::string> lost;
};

class RowBlockRenderer {
 public:
  virtual ~RowBlockRenderer() = default;
  // One JSON value text: the table's rows.
  virtual std::expected<std::string, ReportTextRefusal> render_rows() const = 0;
};

using RowBlock =
    std::variant<std::shared_ptr<const std::string>, std::shared_ptr<const RowBlockRenderer>>;

// Two JSON value texts.
struct ArtifactTexts {
  std::string records;
  std::string content;
};

class ArtifactContentProvider {
 public:
  virtual ~ArtifactContentProvider() = default;
  virtual std::expected<ArtifactTexts, ReportTextRefusal> artifact_texts() const = 0;
};

struct ArtifactContent {
  std::string name;
  std::shared_ptr<const ArtifactContentProvider> provider;
};

// `json` holds the document (an object, keys in byte order) and the
// report's diagnostics, which the document mirrors.
struct ImmutableReport {
  std::vector<RowBlock> row_blocks;  // one per element of "tables"
  std::vector<ArtifactContent> artifact_contents;
  JsonReport json;
};

// The report as one compact JSON text with the held texts spliced in.
// With `omit_artifacts`, "artifacts" is an empty array whatever the
// document holds. A report larger than the output byte budget is refused;
// a renderer that refuses with a budget refuses the whole text. A document
// without its reserved places is a broken invariant.
std::expected<std::string, LimitExceeded> serialize_immutable_report(const ImmutableReport& report,
                                                                     bool omit_artifacts);

// A copy for a save to fill: the document's "artifacts" set to an empty
// array; the row blocks and content providers shared, not copied. Nothing
// when the document is not an object.
std::optional<ImmutableReport> copy_report_for_save(const ImmutableReport& report);

// The text a host is given for a run's report: none without a report; the
// saved report with its artifacts when there is one; otherwise the report
// with "artifacts" empty. A text longer than one host text can hold is
// refused.
std::expected<std::optional<std::string>, LimitExceeded> held_report_text(
    const ImmutableReport* report, const ImmutableReport* saved_report);

// The run's held observations document (protocol "held-observations/1")
// over held_report_text and the run's measurements, which are locked once
// for the whole document. Like the report, a document longer than one host
// text can hold is refused.
std::expected<std::string, LimitExceeded> held_observations_text(
    const ImmutableReport* report, const ImmutableReport* saved_report,
    ApplicationMeasurements& measurements);

}  // namespace quelt
