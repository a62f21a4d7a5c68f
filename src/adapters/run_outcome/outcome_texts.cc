/*
 * Turns the tables and the output artifact of a run outcome into JSON text at the moment the
 * report asks for it. The factories at the end wrap shared tables, bytes or an input origin in
 * small provider and renderer objects, whose single override calls one of the free functions here
 * and narrows its error to a ReportTextRefusal. Passes over CSV bytes also ask the thread's stop
 * poll; a stop comes back as Refused, just as malformed bytes do, so the result alone does not
 * tell the two apart.
 */
#include "adapters/run_outcome/outcome_texts.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "adapters/parquet_artifact/record_lines.h"
#include "core/column_table/column_table.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/specification_run/input_rows_origin.h"
#include "core/stop_poll/stop_poll.h"
#include "core/text_escape/text_escape.h"
#include "core/value/utf8_code_point.h"

namespace quelt::json_wire {
namespace {

// Called after an append, so a text may already stand past the limit by the piece just added. A
// text of exactly the limit passes, and the refusal carries the size actually reached.
std::expected<void, TableRowsError> check_text_room(const std::string& text) {
  if (text.size() > kOutputBytesLimit) {
    return std::unexpected(LimitExceeded{kOutputBytesResource, kOutputBytesLimit, text.size()});
  }
  return {};
}

// A JSON array of strings, written element by element under the output
// byte budget.
class JsonStringArrayText {
 public:
  std::expected<void, TableRowsError> push(std::string_view text) {
    // Size 1 means only the opening bracket is there. An empty string still adds its two quotes,
    // so pushing "" and then "a" finds size 3 at the second call and places the comma correctly.
    if (out_.size() > 1) out_.push_back(',');
    append_quoted_text(out_, text, EscapeGrammar::JsonAscii);
    return check_text_room(out_);
  }
  // Callable only on an rvalue because it moves the text out, after which the object must not be
  // pushed to again. Without a single push the result is "[]".
  std::string finish() && {
    out_.push_back(']');
    return std::move(out_);
  }

 private:
  std::string out_ = "[";
};

// Only an exceeded budget survives the translation; any other reason for missing record lines
// becomes a plain Refused.
TableRowsError rows_error_of_record_lines(const RecordLinesError& error) {
  if (const auto* limit = std::get_if<LimitExceeded>(&error)) return *limit;
  return table_rows_error::Refused{};
}

// A report keeps no detail of a refusal but the budget it exceeded.
ReportTextRefusal report_refusal_of(const TableRowsError& error) {
  if (const auto* limit = std::get_if<LimitExceeded>(&error)) return ReportTextRefusal{*limit, std::nullopt};
  return ReportTextRefusal{std::nullopt, std::nullopt};
}

// Text bytes between two questions to the stop poll in a pass over a text.
constexpr std::size_t kStopPollTextBytes = std::size_t{4} << 20;

// Calls `visit(piece)` on the pieces of `text` in order, each of about
// kStopPollTextBytes and ending just after a line feed (the last at the
// text's end), asking the thread's stop poll between pieces. False as soon
// as `visit` answers false or the poll answers stop.
template <class Visit>
bool in_polled_line_pieces(std::string_view text, const Visit& visit) {
  for (std::size_t start = 0; start < text.size();) {
    // The first piece is visited without asking, so a text that fits in one piece never reaches
    // the poll here, and an empty text answers true without a visit.
    if (start > 0 && stop_polled()) return false;
    // The search begins at the last byte of a minimum-size piece, so a line feed at offset
    // 4,194,303 closes a piece of exactly 4 MiB. If the next feed is at 4,194,310, the piece runs
    // to 4,194,311 instead; a very long line therefore makes a longer piece rather than being
    // split.
    const std::size_t feed =
        text.size() - start <= kStopPollTextBytes
            ? std::string_view::npos
            : text.find('\n', start + kStopPollTextBytes - 1);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    if (!visit(text.substr(start, end - start))) return false;
    start = end;
  }
  return true;
}

// Shares the file's bytes and derives both texts anew on each call; nothing is cached between
// calls.
class CsvContentProvider final : public ArtifactContentProvider {
 public:
  explicit CsvContentProvider(SharedBytes bytes) : bytes_(std::move(bytes)) {}
  std::expected<ArtifactTexts, ReportTextRefusal> artifact_texts() const override {
    std::expected<ArtifactTexts, TableRowsError> texts = csv_artifact_texts(*bytes_);
    if (!texts) return std::unexpected(report_refusal_of(texts.error()));
    return std::move(*texts);
  }

 private:
  SharedBytes bytes_;
};

// Owns the column selection because parquet_artifact_texts takes it as a span, and the call may
// come long after the code that chose the columns has returned.
class ParquetContentProvider final : public ArtifactContentProvider {
 public:
  ParquetContentProvider(std::shared_ptr<const OutputTable> table,
                         std::vector<std::uint64_t> selection, std::uint64_t chunk_size)
      : table_(std::move(table)), selection_(std::move(selection)), chunk_size_(chunk_size) {}
  std::expected<ArtifactTexts, ReportTextRefusal> artifact_texts() const override {
    std::expected<ArtifactTexts, TableRowsError> texts =
        parquet_artifact_texts(*table_, selection_, chunk_size_);
    if (!texts) return std::unexpected(report_refusal_of(texts.error()));
    return std::move(*texts);
  }

 private:
  std::shared_ptr<const OutputTable> table_;
  std::vector<std::uint64_t> selection_;
  std::uint64_t chunk_size_;
};

// The text behind the pointer is shared and const, so it is copied into the string the report
// receives. A successful result must hold a non-null pointer, since it is dereferenced without a
// test.
std::expected<std::string, ReportTextRefusal> rendered_rows(
    std::expected<std::shared_ptr<const std::string>, TableRowsError> rows) {
  if (!rows) return std::unexpected(report_refusal_of(rows.error()));
  return **rows;
}

class OutputRowsRenderer final : public RowBlockRenderer {
 public:
  OutputRowsRenderer(std::shared_ptr<const OutputTable> table,
                     std::vector<std::uint64_t> chunk_lengths)
      : table_(std::move(table)), chunk_lengths_(std::move(chunk_lengths)) {}
  std::expected<std::string, ReportTextRefusal> render_rows() const override {
    return rendered_rows(output_rows_text(*table_, chunk_lengths_));
  }

 private:
  std::shared_ptr<const OutputTable> table_;
  std::vector<std::uint64_t> chunk_lengths_;
};

class HeldTableRowsRenderer final : public RowBlockRenderer {
 public:
  explicit HeldTableRowsRenderer(std::shared_ptr<const ColumnTable> table)
      : table_(std::move(table)) {}
  std::expected<std::string, ReportTextRefusal> render_rows() const override {
    return rendered_rows(held_table_rows_text(*table_));
  }

 private:
  std::shared_ptr<const ColumnTable> table_;
};

// Unlike the renderers over held tables, this one reads the input again, so it can fail because
// the input has gone or changed since the run.
class InputRowsRenderer final : public RowBlockRenderer {
 public:
  explicit InputRowsRenderer(std::shared_ptr<const InputRowsOrigin> origin)
      : origin_(std::move(origin)) {}
  std::expected<std::string, ReportTextRefusal> render_rows() const override {
    auto rows = input_rows_text(*origin_);
    if (rows) return **rows;
    // A lost input is the one refusal that carries words: the condition text of the matching
    // diagnostic kind, with no budget set.
    if (const auto* loss = std::get_if<InputRereadLoss>(&rows.error())) {
      const DiagnosticKind kind = *loss == InputRereadLoss::Gone
                                      ? DiagnosticKind::ResourceMissing
                                      : DiagnosticKind::ResourceContentChanged;
      return std::unexpected(ReportTextRefusal{
          std::nullopt, std::string(describe_diagnostic_kind(kind).condition)});
    }
    // The error variant has just two alternatives and the other was handled above, so this
    // std::get cannot throw.
    return std::unexpected(report_refusal_of(std::get<TableRowsError>(rows.error())));
  }

 private:
  std::shared_ptr<const InputRowsOrigin> origin_;
};

}  // namespace

bool polled_utf8_lines(std::string_view bytes) {
  // A line feed is no part of a longer character, so the pieces are checked
  // apart.
  return in_polled_line_pieces(
      bytes, [](std::string_view piece) { return !first_non_utf8_byte(piece).has_value(); });
}

std::expected<ArtifactTexts, TableRowsError> csv_artifact_texts(std::string_view bytes) {
  const auto refused = [] { return std::unexpected(table_rows_error::Refused{}); };
  // The empty test must come first, because back() on an empty view is undefined. Passing both
  // tests also makes the size minus one below valid.
  if (bytes.empty() || bytes.back() != '\n') return refused();
  if (!polled_utf8_lines(bytes)) return refused();
  // Without dropping the final feed, the split would add an empty last record. "a\nb\n" becomes
  // the body "a\nb" and the records "a" and "b"; a file of just "\n" leaves an empty body and
  // gives one empty record.
  const std::string_view body = bytes.substr(0, bytes.size() - 1);
  JsonStringArrayText records;
  StopPollCountdown stop_poll;
  for (std::size_t start = 0;;) {
    if (stop_poll.tick()) return refused();
    const std::size_t feed = body.find('\n', start);
    // On the last line feed is npos, and the huge count npos - start is clamped by substr to the
    // end of the body, so that line needs no separate case.
    QUELT_RETURN_IF_ERROR(records.push(body.substr(start, feed - start)));
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  ArtifactTexts texts;
  texts.records = std::move(records).finish();
  // The pieces, which split no character, escaped in turn between one pair
  // of quotes give the whole text's string.
  texts.content.push_back('"');
  // Content is escaped with the Json grammar, while the records use JsonAscii, so the same
  // character may be written differently in the two texts. False means either a stop or a failed
  // escape, and both are Refused.
  if (!in_polled_line_pieces(bytes, [&](std::string_view piece) {
        return append_escaped_text(texts.content, piece, EscapeGrammar::Json);
      })) {
    return refused();
  }
  texts.content.push_back('"');
  // The budget is tested once the whole content is built, and separately from the records: the two
  // sizes are not added together.
  QUELT_RETURN_IF_ERROR(check_text_room(texts.content));
  return texts;
}

std::expected<ArtifactTexts, TableRowsError> parquet_artifact_texts(
    const OutputTable& table, std::span<const std::uint64_t> selection, std::uint64_t chunk_size) {
  std::expected<std::vector<std::string>, RecordLinesError> lines =
      table_record_lines(table, selection, chunk_size);
  if (!lines) return std::unexpected(rows_error_of_record_lines(lines.error()));
  JsonStringArrayText records;
  for (const std::string& line : *lines) QUELT_RETURN_IF_ERROR(records.push(line));
  // The content is two quote characters, an empty JSON string, rather than an empty text, which
  // would not be valid JSON.
  return ArtifactTexts{std::move(records).finish(), "\"\""};
}

std::expected<std::shared_ptr<const std::string>, TableRowsError> output_rows_text(
    const OutputTable& table, std::span<const std::uint64_t> chunk_lengths) {
  return write_table_rows_json(table, chunk_lengths);
}

std::expected<std::shared_ptr<const std::string>, InputRowsTextError> input_rows_text(
    const InputRowsOrigin& origin) {
  RowsTextBuffer buffer;
  // Starts out as success, so an origin that hands over no piece still goes on to close the
  // untouched buffer.
  std::expected<void, TableRowsError> appended;
  const std::expected<bool, InputRereadLoss> found =
      origin.each_piece([&](const ColumnTable& piece) {
        // The outcome is kept outside the callback because the callback can only answer a bool;
        // false after a failed append tells the origin not to go on.
        appended = append_table_rows_json(buffer, piece);
        return appended.has_value();
      });
  // Losing the input takes precedence over an append error. The bool inside found is not read,
  // since appended already tells whether a piece was refused.
  if (!found) return std::unexpected(found.error());
  if (!appended) return std::unexpected(std::move(appended).error());
  auto closed = close_rows_text(std::move(buffer));
  if (!closed) return std::unexpected(std::move(closed).error());
  return std::move(*closed);
}

// Uses the same append and close steps as input_rows_text, so a table held whole gives the text
// that an origin yielding it as one piece would give.
std::expected<std::shared_ptr<const std::string>, TableRowsError> held_table_rows_text(
    const ColumnTable& table) {
  RowsTextBuffer buffer;
  QUELT_RETURN_IF_ERROR(append_table_rows_json(buffer, table));
  return close_rows_text(std::move(buffer));
}

std::shared_ptr<const ArtifactContentProvider> csv_content_provider(SharedBytes bytes) {
  return std::make_shared<const CsvContentProvider>(std::move(bytes));
}

std::shared_ptr<const ArtifactContentProvider> parquet_content_provider(
    std::shared_ptr<const OutputTable> table, std::vector<std::uint64_t> selection,
    std::uint64_t chunk_size) {
  return std::make_shared<const ParquetContentProvider>(std::move(table), std::move(selection),
                                                        chunk_size);
}

std::shared_ptr<const RowBlockRenderer> output_rows_renderer(
    std::shared_ptr<const OutputTable> table, std::vector<std::uint64_t> chunk_lengths) {
  return std::make_shared<const OutputRowsRenderer>(std::move(table), std::move(chunk_lengths));
}

std::shared_ptr<const RowBlockRenderer> held_table_rows_renderer(
    std::shared_ptr<const ColumnTable> table) {
  return std::make_shared<const HeldTableRowsRenderer>(std::move(table));
}

// Only stores the origin; the input is read again when render_rows is called, so a loss shows up
// while the report is being written, not here.
std::shared_ptr<const RowBlockRenderer> input_rows_renderer(
    std::shared_ptr<const InputRowsOrigin> origin) {
  return std::make_shared<const InputRowsRenderer>(std::move(origin));
}

}  // namespace quelt::json_wire
