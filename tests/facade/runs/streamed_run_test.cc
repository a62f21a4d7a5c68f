// Streamed runs over the in-memory registry: batches read through the Arrow
// C stream cell by cell against the built run's table, and the record's
// states under every reader and accessor.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/arrow_bridge/arrow_c_abi.h"
#include "adapters/output_table/output_table.h"
#include "application/file_entry/report/entry_report.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "facade/runs/checks.h"
#include "facade/runs/run_graph.h"
#include "facade/observers/progress.h"
#include "facade/runs/specification_runs.h"
#include "facade/runs/streamed_run.h"
#include "registry_world.h"
#include "support/arrow_consumer.h"

namespace quelt {
namespace {

using testing::dm_spec;
using testing::raw_rows_csv;
using testing::World;

// Records every event; may act on one.
class BatchRecordingSink final : public ProgressSink {
 public:
  // Refused events are kept here too, because deliver appends before it asks on_event.
  std::vector<ProgressEvent> events;
  // Returning false makes deliver answer with a refusal; an empty function accepts every event.
  // Scenarios set it through the sink after the run has been created.
  std::function<bool(const ProgressEvent&)> on_event;
  std::expected<void, ProgressRefusal> deliver(const ProgressEvent& event) override {
    events.push_back(event);
    if (on_event && !on_event(event)) return std::unexpected(ProgressRefusal{"progress_boundary"});
    return {};
  }
  std::vector<std::uint64_t> batch_rows() const {
    std::vector<std::uint64_t> rows;
    for (const ProgressEvent& event : events) {
      // The rows field is dereferenced only for Batch events, so the other kinds may leave it
      // empty.
      if (event.kind == ProgressKind::Batch) rows.push_back(*event.rows);
    }
    return rows;
  }
};

struct Cells {
  testing::Texts subjects;
  testing::Ints ages;
  std::vector<std::int64_t> batch_lengths;
};

// Reads a whole C stream: every batch's two columns appended; the error
// text when a read fails.
std::string drain(ArrowArrayStream& stream, Cells& cells) {
  for (;;) {
    // A zeroed array on each pass keeps the end test honest: a successful get_next that leaves
    // release null means the stream is over.
    ArrowArray array{};
    // The error text belongs to the stream, so it is copied into the returned string while the
    // stream is still alive.
    if (stream.get_next(&stream, &array) != 0) return stream.get_last_error(&stream);
    if (array.release == nullptr) return "";
    cells.batch_lengths.push_back(array.length);
    // EXPECT rather than ASSERT, since the fatal form returns void and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(array.n_children, 2);
    for (auto& text : testing::read_texts(*array.children[0])) cells.subjects.push_back(text);
    for (auto& age : testing::read_values<std::int64_t>(*array.children[1])) cells.ages.push_back(age);
    // The consumer owns each array it receives. It is released only after both columns have been
    // copied into cells; the stream itself stays open for the caller to release.
    array.release(&array);
  }
}

// Owns one C stream and releases it on destruction. Scenarios rely on this: destroying a Stream is
// how they drop a run's output before its end.
struct Stream {
  ArrowArrayStream stream{};
  ~Stream() {
    if (stream.release != nullptr) stream.release(&stream);
  }
  // Takes a single step and names what happened: "batch", "end" or the stream's error text. Only
  // the batch length is recorded, so subjects and ages stay empty in the scenarios that use it.
  std::string next(Cells& cells) {
    ArrowArray array{};
    if (stream.get_next(&stream, &array) != 0) return stream.get_last_error(&stream);
    if (array.release == nullptr) return "end";
    cells.batch_lengths.push_back(array.length);
    array.release(&array);
    return "batch";
  }
};

// Gives "none" for a batch that never arrived, so a scenario with too few batches fails on a
// readable text instead of indexing past the end.
std::string length_at(const Cells& cells, std::size_t batch) {
  return batch < cells.batch_lengths.size() ? std::to_string(cells.batch_lengths[batch]) : "none";
}

// The heap object keeps the ArrowArrayStream at one address for its whole life and lets a scenario
// release it early with reset().
std::unique_ptr<Stream> output_of(const std::shared_ptr<StreamedRun>& run) {
  auto stream = std::make_unique<Stream>();
  auto answered = stream_run_output(run, &stream->stream);
  // Expects a stream to be handed out, even when the run's output is already taken: that refusal
  // shows up later, as the error of the first read.
  EXPECT_TRUE(answered.has_value() && *answered);
  return stream;
}

// Folds both results into one comparable text: the refusal's message when the run cannot be
// settled, otherwise the status word of the ended run. On an unread run this call also carries the
// run out.
std::string settle_text(const std::shared_ptr<StreamedRun>& run) {
  auto settled = settle_run_for_reading(run);
  if (!settled) return settled.error().message;
  return std::string(run_status_word(run_status(ended_run_of_guard(*settled))));
}

TEST(StreamedRun, BatchesOf65536RowsReadBackAsTheBuiltRunsTable) {
  World world;
  world.add("spec.yaml", dm_spec());
  // Two full batches and a remainder: 140,000 - 2 * 65,536 = 8,928 rows in the third.
  world.add("raw.csv", raw_rows_csv(140'000));
  auto built = run_specification(world.request());
  ASSERT_TRUE(built.has_value());
  ASSERT_NE(built->output_table, nullptr);
  Cells expected;
  ArrowArrayStream table_stream{};
  // The built run's table goes through the same Arrow reader as the streamed run, so the two sets
  // of cells can be compared directly.
  export_public_table_stream(*built->output_table, &table_stream);
  ASSERT_EQ(drain(table_stream, expected), "");
  table_stream.release(&table_stream);

  auto sink = std::make_shared<BatchRecordingSink>();
  CallHostContext settings = world.settings();
  settings.progress_sink = sink;
  SpecificationRequest request = world.request();
  request.host = build_host_context(std::move(settings));
  auto run = stream_specification(request);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ((*run)->name, "DM");
  // Creating the run reads nothing yet; the status is still Unread until the first batch is
  // requested.
  EXPECT_EQ(stream_status(**run), StreamStatus::Unread);
  auto stream = output_of(*run);
  ArrowSchema schema{};
  ASSERT_EQ(stream->stream.get_schema(&stream->stream, &schema), 0);
  EXPECT_EQ(testing::read_schema(schema).children,
            (std::vector<testing::SchemaNode>{testing::field("USUBJID", "u"),
                                              testing::field("AGE", "l")}));
  // The schema has its own release callback, separate from the stream's, so it is released here
  // while the stream goes on.
  schema.release(&schema);
  Cells streamed;
  ASSERT_EQ(drain(stream->stream, streamed), "");
  EXPECT_EQ(streamed.batch_lengths, (std::vector<std::int64_t>{65'536, 65'536, 8'928}));
  EXPECT_EQ(streamed.subjects, expected.subjects);
  EXPECT_EQ(streamed.ages, expected.ages);
  // Progress must report the same row counts as the batches delivered, one Batch event for each,
  // numbered from 1.
  EXPECT_EQ(sink->batch_rows(), (std::vector<std::uint64_t>{65'536, 65'536, 8'928}));
  std::vector<std::uint64_t> numbers;
  for (const ProgressEvent& event : sink->events) {
    if (event.kind == ProgressKind::Batch) numbers.push_back(*event.number);
  }
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2, 3}));
  // The output went out through the stream; the outcome stays readable.
  EXPECT_EQ(settle_text(*run), "succeeded");
  // Opening a second stream after a full read still works; only reading from it fails. Settling in
  // between does not make the streamed output readable again.
  auto again = output_of(*run);
  Cells none;
  EXPECT_EQ(again->next(none),
            "cannot read DM: the run's output stream has already been read [stream_taken]");
}

// One row per scenario: what is done to a run of five rows read two rows
// per batch, what the last answer is, and where the run ends.
TEST(StreamedRun, StatesUnderReadersAndAccessors) {
  struct Case {
    const char* name;
    std::uint64_t rows;
    std::function<std::string(const std::shared_ptr<StreamedRun>&, BatchRecordingSink&,
                              const CancelToken&)>
        script;
    const char* answer;
    StreamStatus status;
  };
  // The cases keep plain pointers into this string through c_str(), so it has to outlive the table
  // below.
  const std::string cancelled = "cannot read DM: operation cancelled";
  const Case cases[] = {
      {"an accessor carries the run out; run_output then streams the stored table twice", 5,
       [](const auto& run, BatchRecordingSink&, const CancelToken&) {
         // Settling first means no batches are produced for a reader, and the output is served
         // from the stored table. That is why all 5 rows later arrive as one batch although the
         // batch size is two.
         std::string answers = settle_text(run);
         Cells cells;
         auto first = output_of(run);
         auto second = output_of(run);
         // The reads are interleaved to show that each stream keeps its own position: the second
         // still gets its batch after the first has taken one.
         answers += " " + first->next(cells);
         answers += " " + second->next(cells);
         answers += " " + first->next(cells);
         return answers + " " + length_at(cells, 0);
       },
       "succeeded batch batch end 5", StreamStatus::Settled},
      {"batches of two, then the end", 5,
       [](const auto& run, BatchRecordingSink&, const CancelToken&) {
         Cells cells;
         auto stream = output_of(run);
         std::string answers;
         // Five rows in twos give lengths 2, 2 and 1, so the fourth read is the end and index 2
         // holds 1.
         for (int read = 0; read < 4; ++read) answers += stream->next(cells) + " ";
         return answers + length_at(cells, 2);
       },
       "batch batch batch end 1", StreamStatus::Settled},
      {"zero rows give one empty batch", 0,
       [](const auto& run, BatchRecordingSink&, const CancelToken&) {
         Cells cells;
         auto stream = output_of(run);
         std::string answers = stream->next(cells);
         answers += " " + stream->next(cells);
         return answers + " " + length_at(cells, 0);
       },
       "batch end 0", StreamStatus::Settled},
      {"an accessor while the stream is open", 5,
       [](const auto& run, BatchRecordingSink&, const CancelToken&) {
         Cells cells;
         auto stream = output_of(run);
         stream->next(cells);
         // The refusal leaves the run open. It becomes Cancelled when the local stream is
         // destroyed on return, with three of the five rows unread.
         return settle_text(run);
       },
       "cannot read DM: the run's output stream has not been read to its end [stream_open]",
       StreamStatus::Cancelled},
      {"a second stream while the first is open", 5,
       [](const auto& run, BatchRecordingSink&, const CancelToken&) {
         Cells cells;
         auto first = output_of(run);
         first->next(cells);
         auto second = output_of(run);
         const std::string refused = second->next(cells);
         // The first stream is read again after the refusal to show that the second one did not
         // disturb it.
         return refused + " / " + first->next(cells);
       },
       "cannot read DM: the run's output stream has already been read [stream_taken] / batch",
       StreamStatus::Cancelled},
      {"dropped mid-way: cancelled", 5,
       [](const auto& run, BatchRecordingSink&, const CancelToken&) {
         Cells cells;
         auto stream = output_of(run);
         stream->next(cells);
         stream.reset();
         return settle_text(run);
       },
       cancelled.c_str(), StreamStatus::Cancelled},
      {"dropped after the last batch: the outcome stays", 4,
       [](const auto& run, BatchRecordingSink&, const CancelToken&) {
         Cells cells;
         auto stream = output_of(run);
         stream->next(cells);
         // Four rows are exhausted by two batches. The end is never read, yet the run already
         // counts as finished, so the release that follows does not cancel it.
         stream->next(cells);
         stream.reset();
         return settle_text(run);
       },
       "succeeded", StreamStatus::Settled},
      {"dropped before the first read: still unread", 5,
       [](const auto& run, BatchRecordingSink&, const CancelToken&) {
         // The temporary stream is released without a get_next call, which leaves the run
         // available for a later reader.
         output_of(run).reset();
         return std::string(stream_status(*run) == StreamStatus::Unread ? "unread" : "read");
       },
       "unread", StreamStatus::Unread},
      {"an interrupt between batches", 5,
       [](const auto& run, BatchRecordingSink&, const CancelToken& cancel) {
         Cells cells;
         auto stream = output_of(run);
         stream->next(cells);
         // The token is set between two reads, so the first batch succeeds and the second read is
         // the one that notices it.
         cancel.cancelled->store(true);
         return stream->next(cells);
       },
       cancelled.c_str(), StreamStatus::Cancelled},
      {"a refused progress event fails the next read", 5,
       [](const auto& run, BatchRecordingSink& sink, const CancelToken&) {
         // Only Batch events are refused; events of other kinds still pass, so the run gets as far
         // as producing batches.
         sink.on_event = [](const ProgressEvent& event) {
           return event.kind != ProgressKind::Batch;
         };
         Cells cells;
         auto stream = output_of(run);
         stream->next(cells);
         return stream->next(cells);
       },
       "cannot read DM: the engine refused the operation in its build step: "
       "host_progress_failure [engine_rejected]",
       StreamStatus::Settled},
      {"a progress callback that re-enters the run is told busy", 5,
       [](const auto& run, BatchRecordingSink& sink, const CancelToken&) {
         auto answer = std::make_shared<std::string>();
         sink.on_event = [run, answer](const ProgressEvent&) {
           // Settles the run from inside its own progress delivery. Only the first answer is kept,
           // since later events find the string filled.
           if (answer->empty()) *answer = settle_text(run);
           return true;
         };
         Cells cells;
         // The temporary stream lives until the end of this statement, so it is released after one
         // read and the run ends as Cancelled.
         output_of(run)->next(cells);
         // Drops the callback's shared hold on the run; the local answer pointer keeps the text
         // alive for the return.
         sink.on_event = nullptr;
         return *answer;
       },
       "cannot read DM: the streamed run is in use [busy]", StreamStatus::Cancelled},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case gets its own world, sink and token, so a cancelled token or a refusing callback
    // cannot leak into the next one.
    World world;
    world.add("spec.yaml", dm_spec());
    world.add("raw.csv", raw_rows_csv(test.rows));
    auto sink = std::make_shared<BatchRecordingSink>();
    CallHostContext settings = world.settings();
    settings.progress_sink = sink;
    settings.batch_rows = 2;
    SpecificationRequest request = world.request();
    request.host = build_host_context(std::move(settings));
    request.cancel = new_cancellation_token();
    auto run = stream_specification(request);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(test.script(*run, *sink, *request.cancel), test.answer);
    // Checked after the script has returned, when its local streams have been released. The
    // expected status therefore includes the effect of dropping them.
    EXPECT_EQ(stream_status(**run), test.status);
  }
}

TEST(StreamedRun, AFailedRunAnswersItsIssuesAndStaysReadable) {
  World world;
  world.add("spec.yaml", dm_spec());  // raw.csv is missing
  auto run = stream_specification(world.request());
  // A missing input file does not fail the creation of the run; it surfaces as the error of the
  // first read.
  ASSERT_TRUE(run.has_value());
  auto stream = output_of(*run);
  Cells cells;
  const std::string failure = stream->next(cells);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(failure.rfind("cannot read DM: ", 0), 0u) << failure;
  EXPECT_EQ(settle_text(*run), "failed");

  // A refused plan is carried out at once and never streams.
  auto refused = stream_specification(world.request("/p/missing.yaml"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(stream_status(**refused), StreamStatus::Settled);
  ArrowArrayStream none{};
  auto answered = stream_run_output(*refused, &none);
  ASSERT_TRUE(answered.has_value());
  EXPECT_FALSE(*answered);
}

// Texts whose ranges claim the given byte lengths; the check reads only the
// ranges, never the bytes.
ColumnBuffer text_lengths(const std::vector<std::uint64_t>& lengths) {
  column_storage::Text text;
  std::uint64_t end = 0;
  for (const std::uint64_t length : lengths) {
    // Ranges follow one another without gaps: lengths 3, 0, 2 give 0-3, 3-3 and 3-5.
    text.offsets.push_back(column_storage::TextRange{end, end + length});
    text.validity.push(true);
    end += length;
  }
  return ColumnBuffer(std::move(text));
}

// A kept frame of text columns named C0, C1, ... over the buffers given.
KeptOutputFrame frame_of(std::vector<ColumnBuffer> columns, std::uint64_t rows,
                         std::uint64_t row_cap = 0) {
  KeptOutputFrame frame;
  auto table = std::make_shared<OutputTable>();
  for (std::size_t column = 0; column < columns.size(); ++column) {
    frame.columns.push_back({"C" + std::to_string(column), ColumnType::Str});
    table->columns.push_back(OutputColumn{frame.columns.back().name, ColumnType::Str});
  }
  table->buffers = std::move(columns);
  table->rows = rows;
  frame.table = std::move(table);
  frame.row_cap = row_cap;
  return frame;
}

std::vector<ColumnBuffer> missing_columns(std::size_t count, std::uint64_t rows) {
  // Each column is built from a row count alone, so frames of hundreds of millions of cells can be
  // checked without allocating them.
  return std::vector<ColumnBuffer>(count, ColumnBuffer(column_storage::AllMissing{rows}));
}

// A run's row cap bounds the rows the geometry counts, never the rows the
// batches hand out.
TEST(StreamedRun, BatchesHandOutEveryRowOfAFrameWithARowCap) {
  auto run = std::make_shared<StreamedRun>();
  run->name = "DM";
  auto frame = std::make_shared<const KeptOutputFrame>(frame_of(missing_columns(1, 5), 5, 2));
  // The run is put straight into its open state over a hand-made frame, with two rows per batch,
  // so no specification has to be carried out.
  run->state = stream_state::Open{RunOutcome{}, BatchProducer{frame, 2, 0, false}};
  BatchReader reader(run);
  // The reader's phase has to agree with the open state set above, since this reader did not open
  // the run itself.
  reader.phase = ReaderPhase::Streaming;
  std::vector<std::int64_t> lengths;
  for (;;) {
    auto batch = next_stream_batch(reader);
    ASSERT_TRUE(batch.has_value()) << batch.error().message;
    // Three outcomes are told apart: an error, an empty value at the end, and a batch.
    if (!*batch) break;
    lengths.push_back((*batch)->length);
  }
  EXPECT_EQ(lengths, (std::vector<std::int64_t>{2, 2, 1}));
  EXPECT_EQ(stream_status(*run), StreamStatus::Settled);
}

TEST(StreamedOutputRefusal, GeometryAndTextBytesPerBlock) {
  // 1,024 * 625,000 is exactly 640,000,000 cells, so the limit itself is still accepted.
  EXPECT_FALSE(streamed_output_refusal(frame_of(missing_columns(1'024, 625'000), 625'000)));
  EXPECT_FALSE(
      streamed_output_refusal(frame_of(missing_columns(1'024, 625'001), 625'001, 625'000)));
  // One row more without a cap gives 1,024 * 625,001 = 640,001,024 cells and is refused; the frame
  // before it had the same rows but counted only its cap of 625,000.
  const auto cells = streamed_output_refusal(frame_of(missing_columns(1'024, 625'001), 625'001));
  ASSERT_TRUE(cells);
  EXPECT_EQ(to_compact_json(JsonValue::object(cells->context)),
            R"({"actual":640001024,"code":"table_limit","limit":640000000,)"
            R"("resource":"table_cells","step":"output"})");

  constexpr std::uint64_t kLimit = 2'147'483'647;
  // One row more than a block of 65,536, so the last index, 65,536, falls in the second block.
  std::vector<std::uint64_t> lengths(65'537, 0);
  // The first row alone uses up the whole byte limit of its block, so any further byte there must
  // tip it over.
  lengths[0] = kLimit;
  std::vector<ColumnBuffer> fits;
  fits.push_back(text_lengths(lengths));
  EXPECT_FALSE(streamed_output_refusal(frame_of(std::move(fits), lengths.size())));
  lengths[65'535] = 1;  // one byte more in the first block
  std::vector<ColumnBuffer> over;
  over.push_back(text_lengths(lengths));
  EXPECT_TRUE(streamed_output_refusal(frame_of(std::move(over), lengths.size())));
  lengths[65'535] = 0;
  // The column's total is still one byte above the limit, but no single block is, which shows that
  // the bytes are counted per block.
  lengths[65'536] = 1;  // the same byte in the next block
  std::vector<ColumnBuffer> spread;
  spread.push_back(text_lengths(lengths));
  EXPECT_FALSE(streamed_output_refusal(frame_of(std::move(spread), lengths.size())));
}

}  // namespace
}  // namespace quelt
