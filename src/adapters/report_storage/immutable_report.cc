/*
 * Writes a report as JSON text by walking its metadata document and splicing in the parts kept
 * outside it: row blocks matched to tables by index, and artifact texts matched by name.
 * ReportTextWriter collects everything in one string and returns LimitExceeded when that string
 * passes the output budget, while a document of the wrong shape is an internal error. The
 * functions after it choose which report to write and with or without artifacts, then hold the
 * finished text to the separate limit for a text value.
 */
#include "adapters/report_storage/immutable_report.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "adapters/json_wire/exact_json.h"
#include "adapters/json_wire/measurements_json.h"
#include "adapters/json_wire/report_json.h"
#include "core/application_measurements/application_measurements.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/value/text_capacity.h"

namespace quelt {
namespace {

// Does not return, so callers may use the value they just tested without another branch. It is
// meant for shapes an admitted report must not have, not for failures a caller can handle.
[[noreturn]] void report_serialization_fault(std::string_view violation) {
  internal_error("admitted immutable report serialization: " +
                 json_error_text(json_error_from_text(violation)));
}

// Writes the report's text, refusing it once it would pass the output
// budget.
class ReportTextWriter {
 public:
  ReportTextWriter(const ImmutableReport& report, bool omit_artifacts)
      : report_(report), omit_artifacts_(omit_artifacts) {
    out_.reserve(128);
  }

  // Callable only on an rvalue, because the finished text is moved out of the writer and a second
  // call would have nothing sound to start from.
  std::expected<std::string, LimitExceeded> write() && {
    const JsonValue& document = report_.json.document;
    if (!document.is_object()) report_serialization_fault("report metadata object");
    const JsonObject& object = document.as_object();
    if (object.empty()) report_serialization_fault("report tables array");
    const JsonValue* tables = object.find("tables");
    // write_tables pairs tables with row blocks by index, so the two counts must agree before
    // anything is written.
    if (tables == nullptr || !tables->is_array() ||
        tables->as_array().size() != report_.row_blocks.size()) {
      report_serialization_fault("report row block geometry");
    }
    out_.push_back('{');
    bool first = true;
    for (const JsonEntry& entry : object) {
      if (!first) out_.push_back(',');
      first = false;
      write_key(entry.key);
      if (entry.key == "tables") {
        QUELT_RETURN_IF_ERROR(write_tables(entry.value.as_array()));
      } else if (entry.key == "artifacts") {
        QUELT_RETURN_IF_ERROR(write_artifacts(entry.value));
      } else {
        QUELT_RETURN_IF_ERROR(append_value(entry.value));
      }
    }
    out_.push_back('}');
    // Braces, commas and keys are added without a check of their own. This last check counts those
    // that no later value has covered.
    QUELT_RETURN_IF_ERROR(check_room(0));
    return std::move(out_);
  }

 private:
  // A text of exactly the limit passes. The refusal reports the size that would have been reached,
  // not just the part being added.
  std::expected<void, LimitExceeded> check_room(std::uint64_t added) const {
    const std::uint64_t reached = out_.size() + added;
    if (reached > kOutputBytesLimit) {
      return std::unexpected(LimitExceeded{kOutputBytesResource, kOutputBytesLimit, reached});
    }
    return {};
  }

  // The length is known beforehand, so an oversized rows or artifact text is refused before it is
  // copied into the output.
  std::expected<void, LimitExceeded> append_text(std::string_view text) {
    QUELT_RETURN_IF_ERROR(check_room(text.size()));
    out_.append(text);
    return {};
  }

  // The document's own values and keys are written in the report form
  // (ASCII strings); row blocks and artifact texts come already written.
  std::expected<void, LimitExceeded> append_value(const JsonValue& value) {
    // The written length is known only afterwards, so the output can pass the budget by this one
    // value before the check refuses it.
    write_report_document_value(value, out_);
    return check_room(0);
  }

  void write_key(std::string_view key) {
    write_ascii_json_string(out_, key);
    out_.push_back(':');
  }

  // A block's rows text, or the condition of rows no longer found.
  using RowsOrLost = std::variant<std::shared_ptr<const std::string>, std::string>;

  // Held text is shared and not copied; a renderer makes its text now. A limit is passed on as an
  // error, whereas lost rows are a normal result that the table itself will explain. A refusal
  // with neither is an internal error.
  std::expected<RowsOrLost, LimitExceeded> render_row_block(const RowBlock& block) {
    if (const auto* held = std::get_if<std::shared_ptr<const std::string>>(&block)) {
      QUELT_CHECK(*held != nullptr, "report row block text");
      return RowsOrLost(*held);
    }
    const auto& renderer = std::get<std::shared_ptr<const RowBlockRenderer>>(block);
    QUELT_CHECK(renderer != nullptr, "report row block renderer");
    std::expected<std::string, ReportTextRefusal> rows = renderer->render_rows();
    if (!rows) {
      if (rows.error().limit) return std::unexpected(*rows.error().limit);
      if (rows.error().lost) return RowsOrLost(std::move(*rows.error().lost));
      report_serialization_fault("report rows");
    }
    return RowsOrLost(std::make_shared<const std::string>(std::move(*rows)));
  }

  std::expected<void, LimitExceeded> write_tables(const JsonArray& tables) {
    out_.push_back('[');
    for (std::size_t table_idx = 0; table_idx < tables.size(); ++table_idx) {
      if (table_idx > 0) out_.push_back(',');
      const JsonValue& table = tables[table_idx];
      if (!table.is_object()) report_serialization_fault("table metadata object");
      const JsonValue* rows = table.as_object().find("rows");
      // "rows" must be present and null: it marks the place where the block's text goes, and a
      // real value there would be dropped without notice.
      if (rows == nullptr || !rows->is_null()) {
        report_serialization_fault("reserved immutable rows field");
      }
      QUELT_ASSIGN_OR_RETURN(RowsOrLost block, render_row_block(report_.row_blocks[table_idx]));
      // Rows no longer found leave "rows" null and say why in "condition",
      // in its place among the keys.
      const std::string* lost = std::get_if<std::string>(&block);
      // With rows at hand there is no condition to add, so it counts as written from the start.
      bool condition_written = lost == nullptr;
      out_.push_back('{');
      bool first = true;
      for (const JsonEntry& entry : table.as_object()) {
        // Inserts the condition before the first key that sorts after it. For lost rows and the
        // keys "columns", "name", "rows", the output order is "columns", "condition", "name",
        // "rows", with "rows" as null.
        if (!condition_written && entry.key > std::string_view("condition")) {
          if (!first) out_.push_back(',');
          first = false;
          write_key("condition");
          write_ascii_json_string(out_, *lost);
          condition_written = true;
        }
        if (!first) out_.push_back(',');
        first = false;
        write_key(entry.key);
        if (entry.key != "rows") {
          QUELT_RETURN_IF_ERROR(append_value(entry.value));
        } else if (lost != nullptr) {
          QUELT_RETURN_IF_ERROR(append_text("null"));
        } else {
          QUELT_RETURN_IF_ERROR(
              append_text(*std::get<std::shared_ptr<const std::string>>(block)));
        }
      }
      // Holds because "rows" was found above and sorts after "condition", so the loop meets at
      // least one key that triggers the insertion.
      QUELT_CHECK(condition_written, "a table entry has keys after its condition's place");
      out_.push_back('}');
    }
    out_.push_back(']');
    return {};
  }

  // The first content named `name`, for an element holding "records": null.
  const ArtifactContent* matching_content(const JsonValue& element) const {
    if (!element.is_object()) return nullptr;
    const JsonValue* records = element.as_object().find("records");
    const JsonValue* name = element.as_object().find("name");
    // An element whose "records" already has a value, or which lacks a string name, is not a
    // placeholder and gets written as it stands.
    if (records == nullptr || !records->is_null() || name == nullptr || !name->is_string()) {
      return nullptr;
    }
    for (const ArtifactContent& content : report_.artifact_contents) {
      if (content.name == name->as_string()) return &content;
    }
    return nullptr;
  }

  std::expected<void, LimitExceeded> write_artifacts(const JsonValue& artifacts) {
    // Omission wins over everything else: no provider is asked, and the key remains with an empty
    // array.
    if (omit_artifacts_) return append_text("[]");
    // Without separate contents there is nothing to splice in, so the value is written whole and
    // need not be an array.
    if (report_.artifact_contents.empty()) return append_value(artifacts);
    if (!artifacts.is_array()) report_serialization_fault("report artifacts array");
    out_.push_back('[');
    bool first = true;
    for (const JsonValue& element : artifacts.as_array()) {
      if (!first) out_.push_back(',');
      first = false;
      const ArtifactContent* content = matching_content(element);
      if (content == nullptr) {
        QUELT_RETURN_IF_ERROR(append_value(element));
        continue;
      }
      QUELT_CHECK(content->provider != nullptr, "report artifact content provider");
      // Called once per matching element, and the result supplies both texts below. Unlike table
      // rows, a refusal other than a limit has no form in the output and ends as an internal
      // error.
      std::expected<ArtifactTexts, ReportTextRefusal> texts = content->provider->artifact_texts();
      if (!texts) {
        if (texts.error().limit) return std::unexpected(*texts.error().limit);
        report_serialization_fault("report artifact content");
      }
      out_.push_back('{');
      bool first_entry = true;
      // Keeps the element's own keys and their order, replacing just the two values. The
      // provider's content text is used only if the element has a "content" key.
      for (const JsonEntry& entry : element.as_object()) {
        if (!first_entry) out_.push_back(',');
        first_entry = false;
        write_key(entry.key);
        if (entry.key == "records") {
          QUELT_RETURN_IF_ERROR(append_text(texts->records));
        } else if (entry.key == "content") {
          QUELT_RETURN_IF_ERROR(append_text(texts->content));
        } else {
          QUELT_RETURN_IF_ERROR(append_value(entry.value));
        }
      }
      out_.push_back('}');
    }
    out_.push_back(']');
    return {};
  }

  // Borrowed, so the report must outlive the writer; serialize_immutable_report creates and uses
  // the writer within one expression.
  const ImmutableReport& report_;
  bool omit_artifacts_;
  std::string out_;
};

}  // namespace

std::expected<std::string, LimitExceeded> serialize_immutable_report(const ImmutableReport& report,
                                                                     bool omit_artifacts) {
  return ReportTextWriter(report, omit_artifacts).write();
}

// Gives no copy when stored_report_document yields no document. Row blocks are shared pointers, so
// the copy shares their texts and renderers with the original and renders nothing here.
std::optional<ImmutableReport> copy_report_for_save(const ImmutableReport& report) {
  std::optional<JsonValue> document = stored_report_document(report.json.document);
  if (!document) return std::nullopt;
  ImmutableReport copy;
  copy.row_blocks = report.row_blocks;
  copy.artifact_contents = report.artifact_contents;
  copy.json.diagnostics = report.json.diagnostics;
  copy.json.document = std::move(*document);
  return copy;
}

std::expected<std::optional<std::string>, LimitExceeded> held_report_text(
    const ImmutableReport* report, const ImmutableReport* saved_report) {
  // A null report means no text, which is a success and not an error, and it is decided before
  // saved_report is looked at.
  if (report == nullptr) return std::optional<std::string>();
  // The saved report, when given, is written with its artifacts; otherwise the current one is
  // written with an empty artifacts array.
  QUELT_ASSIGN_OR_RETURN(std::string text, saved_report != nullptr
                                               ? serialize_immutable_report(*saved_report, false)
                                               : serialize_immutable_report(*report, true));
  // The writer has enforced only the output budget. This second limit is reported under the same
  // resource name but with its own number.
  if (text.size() > kMaxTextValueBytes) {
    return std::unexpected(LimitExceeded{kOutputBytesResource, kMaxTextValueBytes, text.size()});
  }
  return std::optional<std::string>(std::move(text));
}

std::expected<std::string, LimitExceeded> held_observations_text(
    const ImmutableReport* report, const ImmutableReport* saved_report,
    ApplicationMeasurements& measurements) {
  // The report is rendered before the measurements are locked, so a refused report returns without
  // locking them and rendering does not extend the time they are locked.
  QUELT_ASSIGN_OR_RETURN(std::optional<std::string> report_text,
                         held_report_text(report, saved_report));
  const LockedMeasurements locked(measurements);
  std::string text = write_held_observations_report(report_text, locked);
  // The size is checked again because this text is built from the report text and the measurements
  // together, and the earlier check covered the report alone.
  if (text.size() > kMaxTextValueBytes) {
    return std::unexpected(LimitExceeded{kOutputBytesResource, kMaxTextValueBytes, text.size()});
  }
  return text;
}

}  // namespace quelt
