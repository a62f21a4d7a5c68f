#include "adapters/csv_source/csv_source.h"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "adapters/csv_source/csv_record_grammar.h"
#include "adapters/csv_source/csv_record_scan.h"
#include "adapters/csv_source/csv_short_numbers.h"
#include "adapters/csv_source/csv_text_admission.h"
#include "adapters/file_resolver/large_pages.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"
#include "core/result.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

// Rows sampled before the text columns reserve their bytes for the whole
// source.
constexpr std::uint64_t kCsvSampleRows = 1'024;

// Where one column's cells go: the column with its declared type, and its
// storage when it is one the reader appends to in place. A column left out
// of the read has no text storage; a typed one still converts its cells
// into `column`, which then only ever holds the cell last converted.
struct CsvColumnSink {
  // How a plain record's field reaches the column: appended in place as a
  // text, a short integer, a short decimal or a date, dropped (a text
  // column left out), or handed to the general store.
  enum class Route : std::uint8_t { Text, Int, Float, Date, Dropped, General };

  ColumnType type = ColumnType::Str;
  TableColumn* column = nullptr;
  Text* text = nullptr;
  IntValues* ints = nullptr;
  FloatValues* floats = nullptr;
  DateEntries* dates = nullptr;
  // The validity of a column appended to in place, whose presence bits are
  // gathered in `presence` (the first `pending` bits) and appended a whole
  // word at a time.
  Validity* validity = nullptr;
  std::uint64_t presence = 0;
  std::uint32_t pending = 0;
  bool skipped = false;
  Route route = Route::General;
};

// The whole-table road: one pass over the record text cuts each record and
// stores its fields straight into their columns, converting the fields of
// typed columns on the way, so that no record is held as cells and no
// column exists twice. Records are cut by the grammar every road shares.
//
// The text is admitted as UTF-8 in slices just ahead of the records read,
// while they are still in cache, rather than in a pass of its own: no
// record is stored before its bytes are admitted, and a source with an
// invalid byte anywhere fails with that fault whatever else it holds, as
// it does when it is admitted whole first.
//
// The same pass serves the partitioned road: with a partition size and a
// sink, it records where every partition begins, as the checking scan does,
// and hands each partition's columns to the sink as soon as its last record
// is stored, then stores the next partition into new columns. And it reads
// a range of rows of a scanned source: the records of the covering
// partitions under the scan's header, those before the range only cut.
class CsvColumnsReader {
 public:
  // `text` is the record text of `source`.
  CsvColumnsReader(std::string_view source, std::string_view text,
                   std::span<const DeclaredColumn> declared, const std::vector<bool>* kept)
      : source_(source), text_(text), declared_(declared), kept_(kept) {
    state_.partition_rows = UINT64_MAX;
  }

  // Hands every partition of `partition_rows` rows (above 0) to `sink`; a
  // source without data rows has one empty partition. A header that is
  // refused, a record of another width or a cell that does not convert
  // ends the handing on; so does a sink answering false.
  void partition(std::uint64_t partition_rows, const CsvPartitionSink* sink) {
    state_.partition_rows = partition_rows;
    partition_sink_ = sink;
  }

  // Reads data rows [skip, skip + wanted) of a text that holds records only,
  // the first of them record `first_record`, under the names `header`.
  void read_range(const std::vector<std::string>& header, std::uint64_t first_record,
                  std::uint64_t skip, std::uint64_t wanted) {
    range_header_ = &header;
    first_record_ = first_record;
    skip_rows_ = skip;
    wanted_rows_ = wanted;
  }

  // A read the stop poll ends early answers the rows read so far, the rest
  // of the text unchecked.
  std::optional<CsvReadError> read() {
    std::optional<CsvReadError> failure = read_text();
    for (CsvColumnSink& sink : sinks_) flush_presence(sink);
    if (stopped_) return std::nullopt;
    if (auto encoding = admit_through(text_.size())) return encoding;
    if (!failure && partition_sink_ != nullptr) {
      // The last partition, shorter than the others or empty.
      if (state_.rows_counted == 0 || state_.rows_counted % state_.partition_rows != 0) {
        state_.offsets.push_back(text_.size());
        hand_partition();
      }
    }
    return failure;
  }

  CsvScanState& state() { return state_; }
  std::vector<TableColumn>& columns() { return columns_; }
  std::optional<CsvCellFailure>& conversion() { return conversion_; }

 private:
  std::optional<CsvReadError> read_text() {
    if (range_header_ != nullptr) return read_range_text();
    CsvRecordScanner scanner(text_, 1);
    std::vector<CsvFieldView> fields;
    if (auto failure = scanner.next_record(fields)) return failure;
    state_.header = csv_record_cells(text_, fields);
    if (kept_ != nullptr && kept_->size() != state_.header.size()) kept_ = nullptr;
    header_end_ = scanner.position();
    if (partition_sink_ != nullptr) {
      state_.offsets.push_back(header_end_);
      // A refused header is reported once the whole text is read; no
      // partition goes out under it.
      if (!header_admissible()) keep_ = false;
    }
    start_columns();
    return read_records(scanner.position(), 2);
  }

  std::optional<CsvReadError> read_range_text() {
    for (const std::string& name : *range_header_) state_.header.emplace_back(name);
    if (kept_ != nullptr && kept_->size() != state_.header.size()) kept_ = nullptr;
    std::size_t p = 0;
    std::uint64_t record = first_record_;
    const auto ignore = [](std::uint64_t, std::size_t, std::size_t, bool) {};
    for (std::uint64_t row = 0; row < skip_rows_ && p < text_.size(); ++row, ++record) {
      std::uint64_t fields = 0;
      if (auto failure = read_csv_record(text_.data(), text_.size(), p, record, fields, ignore)) {
        return failure;
      }
    }
    header_end_ = p;
    start_columns();
    return read_records(p, record);
  }

  bool header_admissible() const {
    for (std::size_t i = 0; i < state_.header.size(); ++i) {
      if (!state_.header[i]) return false;
      for (std::size_t j = 0; j < i; ++j) {
        if (*state_.header[j] == *state_.header[i]) return false;
      }
    }
    return true;
  }

  // The rows a column of the current partition or range is expected to hold.
  std::uint64_t rows_room() const {
    std::uint64_t room = std::min(expected_rows_, state_.partition_rows);
    if (range_header_ != nullptr) room = std::min(room, wanted_rows_);
    return room;
  }

  // Hands the partition just completed to the sink while the columns are
  // still kept, then starts the next partition's columns, sized after it.
  void hand_partition() {
    if (!keep_) return;
    for (CsvColumnSink& sink : sinks_) flush_presence(sink);
    const std::uint64_t rows = state_.rows_counted - partition_first_row_;
    CsvTypedColumns partition;
    partition.rows = rows;
    partition.names.reserve(state_.header.size());
    for (const CsvCell& name : state_.header) partition.names.push_back(*name);
    std::vector<std::uint64_t> text_bytes(columns_.size(), 0);
    for (std::size_t index = 0; index < columns_.size(); ++index) {
      if (columns_[index].kind() == ColumnKind::Str && !skipped_[index]) {
        text_bytes[index] = columns_[index].text().bytes.size();
      }
    }
    partition.columns = std::move(columns_);
    const std::uint64_t first_row = partition_first_row_;
    partition_first_row_ = state_.rows_counted;
    if (!(*partition_sink_)(std::move(partition), first_row)) {
      keep_ = false;
      return;
    }
    start_columns();
    // Text columns reserve what the partition before held, in proportion.
    const std::uint64_t room = rows_room();
    for (std::size_t index = 0; index < columns_.size(); ++index) {
      if (text_bytes[index] == 0 || rows == 0) continue;
      columns_[index].text().bytes.reserve(text_bytes[index] / rows * room + room / 8);
    }
  }

  // Admits the text up to `end` at least, a slice at a time; the fault of
  // the source's first invalid byte once a slice holds one.
  std::optional<CsvReadError> admit_through(std::size_t end) {
    while (admitted_ < end) {
      const std::size_t slice_end = csv_admission_slice_end(text_, admitted_);
      if (!simdjson::validate_utf8(text_.data() + admitted_, slice_end - admitted_)) {
        auto fault = admit_csv_utf8(source_);
        QUELT_CHECK(fault.has_value(), "a source with an invalid slice has an encoding fault");
        return fault;
      }
      admitted_ = slice_end;
    }
    return std::nullopt;
  }

  // One column per header field, typed by the first declaration of its name,
  // with room for the sampled rows; the whole read is sized once they are in.
  void start_columns() {
    if (state_.rows_counted < kCsvSampleRows) expected_rows_ = kCsvSampleRows;
    columns_.clear();
    skipped_.clear();
    sinks_.clear();
    columns_.reserve(state_.header.size());
    for (std::size_t index = 0; index < state_.header.size(); ++index) {
      const CsvCell& name = state_.header[index];
      const bool skipped = kept_ != nullptr && !(*kept_)[index];
      ColumnType type = ColumnType::Str;
      if (name) {
        for (const DeclaredColumn& column : declared_) {
          if (column.name == *name) {
            type = column.type;
            break;
          }
        }
      }
      columns_.push_back(new_table_column(static_cast<ColumnKind>(type)));
      skipped_.push_back(skipped);
      if (skipped) continue;
      reserve_rows(columns_.back());
    }
    // The sinks point into columns_, which no longer grows.
    sinks_.reserve(columns_.size());
    for (std::size_t index = 0; index < columns_.size(); ++index) {
      TableColumn& column = columns_[index];
      CsvColumnSink sink{static_cast<ColumnType>(column.kind()), &column};
      sink.skipped = skipped_[index];
      if (!sink.skipped && sink.type == ColumnType::Str) sink.text = &column.text();
      if (!sink.skipped && sink.type == ColumnType::Int) sink.ints = &column.ints();
      if (!sink.skipped && sink.type == ColumnType::Float) sink.floats = &column.floats();
      if (!sink.skipped && sink.type == ColumnType::Date) sink.dates = &column.dates();
      if (sink.text != nullptr) sink.validity = &sink.text->validity;
      if (sink.ints != nullptr) sink.validity = &sink.ints->validity;
      if (sink.floats != nullptr) sink.validity = &sink.floats->validity;
      if (sink.text != nullptr) sink.route = CsvColumnSink::Route::Text;
      if (sink.ints != nullptr) sink.route = CsvColumnSink::Route::Int;
      if (sink.floats != nullptr) sink.route = CsvColumnSink::Route::Float;
      if (sink.dates != nullptr) sink.route = CsvColumnSink::Route::Date;
      if (sink.skipped && sink.type == ColumnType::Str) sink.route = CsvColumnSink::Route::Dropped;
      sinks_.push_back(sink);
    }
  }

  // The cell of a column left out of the read: a text needs nothing, a
  // typed cell is converted and dropped.
  void check_skipped(const CsvColumnSink& sink, std::uint64_t column, std::string_view content) {
    if (sink.type == ColumnType::Str || content.empty()) return;
    std::int64_t integer = 0;
    double decimal = 0;
    if (sink.type == ColumnType::Int && csv_short_integer(content, integer)) return;
    if (sink.type == ColumnType::Float && csv_short_decimal(content, decimal)) return;
    *sink.column = new_table_column(static_cast<ColumnKind>(sink.type));
    if (!push_converted_csv_text(*sink.column, content, sink.type)) {
      conversion_ = CsvCellFailure{state_.rows_counted, column, std::string(content)};
      keep_ = false;
    }
  }

  void reserve_rows(TableColumn& column) const {
    const std::uint64_t room = rows_room();
    if (column.kind() == ColumnKind::Str) column.text().offsets.reserve(room + 1);
    if (column.kind() == ColumnKind::Int) column.ints().values.reserve(room);
    if (column.kind() == ColumnKind::Float) column.floats().values.reserve(room);
    if (column.kind() == ColumnKind::Date) column.dates().reserve(room);
  }

  // Once a sample of rows is in, ending at `p`, the rows of the whole text
  // are expected at the sample's rate of rows per byte, and a thirty-second
  // more for later records a little shorter than the sampled ones: each
  // column reserves its entries, and each text column its bytes at the
  // sample's rate, so that growing them does not copy them again and
  // again. Rows past the estimate grow the columns as appending does.
  void reserve_for_sampled_rows(std::size_t p) {
    const std::uint64_t sampled = state_.rows_counted;
    const std::uint64_t sampled_bytes = p - header_end_;
    const std::uint64_t record_bytes = text_.size() - header_end_;
    if (sampled == 0 || sampled_bytes == 0) return;
    const std::uint64_t at_rate = sampled * (record_bytes / sampled_bytes) +
                                  sampled * (record_bytes % sampled_bytes) / sampled_bytes + 1;
    expected_rows_ = std::min<std::uint64_t>(at_rate + at_rate / 32, kTableRowsLimit);
    for (std::size_t index = 0; index < columns_.size(); ++index) {
      if (!skipped_[index]) reserve_rows(columns_[index]);
    }
    reserve_text_bytes();
    for (std::size_t index = 0; index < columns_.size(); ++index) {
      if (!skipped_[index]) advise_column_pages(columns_[index]);
    }
  }

  // The reserved room of a column is filled by the rest of the read.
  static void advise_column_pages(TableColumn& column) {
    if (column.kind() == ColumnKind::Str) {
      Text& text = column.text();
      advise_large_pages(text.offsets.data(), text.offsets.capacity() * sizeof(std::uint64_t));
      advise_large_pages(text.bytes.data(), text.bytes.capacity());
    }
    if (column.kind() == ColumnKind::Int) {
      auto& values = column.ints().values;
      advise_large_pages(values.data(), values.capacity() * sizeof(std::int64_t));
    }
    if (column.kind() == ColumnKind::Float) {
      auto& values = column.floats().values;
      advise_large_pages(values.data(), values.capacity() * sizeof(double));
    }
    if (column.kind() == ColumnKind::Date) {
      auto& values = column.dates();
      advise_large_pages(values.data(), values.capacity() * sizeof(values[0]));
    }
  }

  void reserve_text_bytes() {
    const std::uint64_t sampled = state_.rows_counted;
    for (const CsvColumnSink& sink : sinks_) {
      if (sink.text == nullptr || sampled == 0) continue;
      const std::uint64_t per_row = sink.text->bytes.size() / sampled + 1;
      const std::uint64_t wanted =
          std::min<std::uint64_t>(per_row * rows_room() + rows_room() / 8, text_.size());
      sink.text->bytes.reserve(wanted);
    }
  }

  // A presence bit of a column appended to in place.
  static void push_presence(CsvColumnSink& sink, bool present) {
    sink.presence |= std::uint64_t{present} << sink.pending;
    if (++sink.pending == 64) flush_presence(sink);
  }

  // Appends the gathered presence bits, before anything else appends to the
  // column's validity and once the read ends.
  static void flush_presence(CsvColumnSink& sink) {
    if (sink.pending == 0) return;
    sink.validity->append_bits(std::span<const std::uint64_t>(&sink.presence, 1), 0, sink.pending);
    sink.presence = 0;
    sink.pending = 0;
  }

  [[gnu::noinline]] void store(std::uint64_t column, std::string_view content, bool escaped) {
    if (column >= sinks_.size()) return;  // the record's width is refused
    CsvColumnSink& sink = sinks_[column];
    if (sink.skipped) {
      if (sink.type == ColumnType::Str) return;
      if (escaped) content = unescaped(content);
      return check_skipped(sink, column, content);
    }
    if (content.empty()) {
      if (sink.validity == nullptr) {
        push_table_cell(*sink.column, CellRef{Missing{}});
        return;
      }
      push_presence(sink, false);
      if (sink.text != nullptr) sink.text->offsets.push_back(sink.text->bytes.size());
      if (sink.ints != nullptr) sink.ints->values.push_back(0);
      if (sink.floats != nullptr) sink.floats->values.push_back(0);
      return;
    }
    if (escaped) content = unescaped(content);
    if (sink.text != nullptr) {
      push_presence(sink, true);
      append_text_bytes(sink.text->bytes, content, !escaped);
      sink.text->offsets.push_back(sink.text->bytes.size());
      return;
    }
    if (sink.ints != nullptr) {
      std::int64_t value = 0;
      if (csv_short_integer(content, value)) {
        push_presence(sink, true);
        sink.ints->values.push_back(value);
        return;
      }
    } else if (sink.floats != nullptr) {
      double value = 0;
      if (csv_short_decimal(content, value)) {
        push_presence(sink, true);
        sink.floats->values.push_back(value);
        return;
      }
    } else if (sink.dates != nullptr) {
      CalendarDate date;
      if (csv_word_date(content, date)) {
        sink.dates->push_back(date);
        return;
      }
    }
    if (sink.validity != nullptr) flush_presence(sink);
    if (!push_converted_csv_text(*sink.column, content, sink.type)) {
      conversion_ = CsvCellFailure{state_.rows_counted, column, std::string(content)};
      keep_ = false;
    }
  }

  // Appends a field's content to a text column's bytes. Most fields are
  // short: one that is a view of the record text (`in_text`) beginning at
  // least sixteen bytes before its end, in a column with room for sixteen
  // more bytes, is copied as sixteen bytes of which the column keeps its own.
  void append_text_bytes(LargeBytes& bytes, std::string_view content, bool in_text) {
    constexpr std::size_t kShortField = 16;
    const std::size_t size = bytes.size();
    const std::size_t length = content.size();
    const char* const from = content.data();
    const bool readable =
        in_text && static_cast<std::size_t>(text_.data() + text_.size() - from) >= kShortField;
    if (length > kShortField || !readable || bytes.capacity() - size < kShortField) {
      bytes.append(content);
      return;
    }
    bytes.resize_and_overwrite(size + kShortField, [&](char* data, std::size_t) {
      std::memcpy(data + size, from, kShortField);
      return size + length;
    });
  }

  // The content of a quoted field with each doubled quote made single.
  std::string_view unescaped(std::string_view content) {
    scratch_.clear();
    for (std::size_t i = 0; i < content.size(); ++i) {
      scratch_.push_back(content[i]);
      if (content[i] == kCsvQuote) ++i;  // the second quote of a pair
    }
    return scratch_;
  }

  // Cuts the record at `p` when it is plain, as the grammar would: exactly
  // the header's width of bare fields, no quote or carriage return, and a
  // line feed ending it with at least one block of text left from where
  // its last block begins. Then `ends_` holds where each field ends (its
  // comma, or the record's line feed). False leaves the record to the
  // grammar, which also reports every fault.
  bool cut_plain_record(std::size_t p) {
#if defined(__SSE2__)
    constexpr std::size_t kBlock = 64;
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    const std::size_t width = ends_.size();
    std::size_t count = 0;
    for (std::size_t base = p; base + kBlock <= size; base += kBlock) {
      const CsvBlockMasks masks = csv_block_masks(data + base);
      std::uint64_t separators = masks.separators;
      std::uint64_t within = ~std::uint64_t{0};
      if (masks.line_feeds != 0) {
        // Bits up to and including the record's line feed.
        const std::uint64_t feed = masks.line_feeds & (0 - masks.line_feeds);
        within = feed | (feed - 1);
        separators &= within;
      }
      if ((masks.stops & within) != 0) return false;
      for (; separators != 0; separators &= separators - 1) {
        if (count == width) return false;
        ends_[count++] = base + static_cast<std::size_t>(std::countr_zero(separators));
      }
      if (masks.line_feeds != 0) return count == width;
    }
#else
    static_cast<void>(p);
#endif
    return false;
  }

  // Stores the fields of a record cut by cut_plain_record as store() does,
  // the present texts and short numbers in place and every other field
  // through store(); a failed conversion stops the storing.
  void store_plain_record(std::size_t p) {
    using Route = CsvColumnSink::Route;
    const char* const data = text_.data();
    const std::size_t* const ends = ends_.data();
    CsvColumnSink* const sinks = sinks_.data();
    const char* const text_end = data + text_.size();
    const std::size_t width = ends_.size();
    std::size_t start = p;
    for (std::size_t column = 0; column < width; ++column) {
      const std::size_t end = ends[column];
      const std::string_view content(data + start, end - start);
      start = end + 1;
      CsvColumnSink& sink = sinks[column];
      if (sink.route == Route::Dropped) continue;
      if (!content.empty()) [[likely]] {
        if (sink.route == Route::Text) {
          Text& text = *sink.text;
          push_presence(sink, true);
          append_text_bytes(text.bytes, content, true);
          text.offsets.push_back(text.bytes.size());
          continue;
        }
        const bool readable = static_cast<std::size_t>(text_end - content.data()) >= 9;
        if (sink.route == Route::Float) {
          double value = 0;
          if (csv_word_decimal(content, readable, value) || csv_short_decimal(content, value)) {
            push_presence(sink, true);
            sink.floats->values.push_back(value);
            continue;
          }
        } else if (sink.route == Route::Int) {
          std::int64_t value = 0;
          if (csv_word_integer(content, readable, value) || csv_short_integer(content, value)) {
            push_presence(sink, true);
            sink.ints->values.push_back(value);
            continue;
          }
        } else if (sink.route == Route::Date) {
          CalendarDate date;
          if (csv_word_date(content, date)) {
            sink.dates->push_back(date);
            continue;
          }
        }
      }
      store(column, content, false);
      if (!keep_) return;
    }
  }

  std::optional<CsvReadError> read_records(std::size_t p, std::uint64_t record) {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    const std::uint64_t width = state_.header.size();
    // A record cut by the grammar is stored once its bytes are admitted.
    const auto on_field = [this](std::uint64_t, std::size_t start, std::size_t end, bool escaped) {
      if (keep_) views_.push_back(CsvFieldView{start, end - start, escaped});
    };
    ends_.resize(width);
    StopPollCountdown stop_poll;
    const bool ranged = range_header_ != nullptr;
    while (p < size && !(ranged && state_.rows_counted == wanted_rows_)) {
      if (stop_poll.tick()) {
        stopped_ = true;
        return std::nullopt;
      }
      std::uint64_t fields = 0;
      if (keep_ && cut_plain_record(p)) {
        const std::size_t next = ends_[width - 1] + 1;
        if (auto encoding = admit_through(next)) return encoding;
        store_plain_record(p);
        p = next;
        fields = width;
      } else {
        views_.clear();
        if (auto failure = read_csv_record(data, size, p, record, fields, on_field)) {
          return failure;
        }
        if (auto encoding = admit_through(p)) return encoding;
        for (std::size_t index = 0; index < views_.size() && keep_; ++index) {
          const CsvFieldView& view = views_[index];
          store(index, std::string_view(data + view.start, view.length), view.escaped);
        }
      }
      // The row and cell budgets bind each partition.
      const std::uint64_t rows = state_.rows_counted % state_.partition_rows;
      if (rows >= kTableRowsLimit) return csv_limit(kTableRowsResource, kTableRowsLimit, rows + 1);
      if ((rows + 1) * width > kTableCellsLimit) {
        return csv_limit(kTableCellsResource, kTableCellsLimit, (rows + 1) * width);
      }
      ++state_.rows_counted;
      if (fields != width) {
        keep_ = false;
        if (!state_.deferred) {
          const std::uint64_t at = std::min<std::uint64_t>(width, fields) + 1;
          state_.deferred = CsvFault{CsvErrorKind::RecordWidth, false, CsvPosition{record, at}};
        }
      }
      if (state_.rows_counted == kCsvSampleRows && keep_) reserve_for_sampled_rows(p);
      if (partition_sink_ != nullptr && state_.rows_counted % state_.partition_rows == 0) {
        state_.offsets.push_back(p);
        hand_partition();
      }
      ++record;
    }
    return std::nullopt;
  }

  std::string_view source_;
  std::string_view text_;
  std::span<const DeclaredColumn> declared_;
  const std::vector<bool>* kept_;
  CsvScanState state_;
  std::vector<TableColumn> columns_;
  std::vector<bool> skipped_;
  std::vector<CsvColumnSink> sinks_;
  std::optional<CsvCellFailure> conversion_;
  std::string scratch_;
  std::vector<std::size_t> ends_;
  std::vector<CsvFieldView> views_;
  std::uint64_t expected_rows_ = 0;
  const CsvPartitionSink* partition_sink_ = nullptr;
  // The data row the partition being stored begins at.
  std::uint64_t partition_first_row_ = 0;
  const std::vector<std::string>* range_header_ = nullptr;
  std::uint64_t first_record_ = 2;
  std::uint64_t skip_rows_ = 0;
  std::uint64_t wanted_rows_ = 0;
  std::size_t header_end_ = 0;
  // The text before this offset is admitted as UTF-8.
  std::size_t admitted_ = 0;
  bool keep_ = true;
  bool stopped_ = false;
};

}  // namespace

std::expected<CsvTable, CsvReadError> read_csv_table(std::string_view source,
                                                     bool byte_order_mark) {
  QUELT_ASSIGN_OR_RETURN(const std::string_view text, decode_csv_text(source, byte_order_mark));
  CsvScanState state;
  state.partition_rows = UINT64_MAX;
  state.keep_rows = true;
  if (auto failure = scan_csv_records(state, text)) return std::unexpected(*failure);
  QUELT_ASSIGN_OR_RETURN(std::vector<std::string> names, admit_csv_header(state));
  if (auto limit = check_table_budgets(names.size(), state.rows.size())) {
    return std::unexpected(*limit);
  }
  return CsvTable{std::move(names), std::move(state.rows)};
}

std::expected<CsvTypedColumns, CsvReadError> read_csv_typed_columns(
    std::string_view source, bool byte_order_mark, std::span<const DeclaredColumn> declared,
    const std::vector<bool>* kept) {
  QUELT_ASSIGN_OR_RETURN(const std::string_view text,
                         decode_csv_text(source, byte_order_mark, false));
  CsvColumnsReader reader(source, text, declared, kept);
  if (auto failure = reader.read()) return std::unexpected(*failure);
  QUELT_ASSIGN_OR_RETURN(std::vector<std::string> names, admit_csv_header(reader.state()));
  const std::uint64_t rows = reader.state().rows_counted;
  if (auto limit = check_table_budgets(names.size(), rows)) return std::unexpected(*limit);
  return CsvTypedColumns{std::move(names), std::move(reader.columns()), rows,
                         std::move(reader.conversion())};
}

std::expected<CsvColumns, CsvReadError> read_csv_columns(std::string_view source,
                                                         bool byte_order_mark) {
  QUELT_ASSIGN_OR_RETURN(CsvTypedColumns typed,
                         read_csv_typed_columns(source, byte_order_mark, {}));
  CsvColumns out{std::move(typed.names), {}, typed.rows};
  out.columns.reserve(typed.columns.size());
  for (TableColumn& column : typed.columns) out.columns.push_back(std::move(column.text()));
  return out;
}

CsvColumns csv_columns_of_rows(CsvTable&& table) {
  CsvColumns out{std::move(table.names), {}, table.rows.size()};
  out.columns.resize(out.names.size());
  for (std::size_t c = 0; c < out.columns.size(); ++c) {
    Text& column = out.columns[c];
    column.offsets.reserve(table.rows.size() + 1);
    for (const std::vector<CsvCell>& row : table.rows) {
      const CsvCell* cell = c < row.size() ? &row[c] : nullptr;
      push_text_cell(column,
                     cell && *cell ? std::optional<std::string_view>(**cell) : std::nullopt);
    }
  }
  return out;
}

std::expected<CsvPartitionIndex, CsvReadError> scan_csv_partitions(std::string_view source,
                                                                   bool byte_order_mark,
                                                                   std::uint64_t partition_rows) {
  QUELT_CHECK(partition_rows > 0, "a partition holds at least one row");
  QUELT_ASSIGN_OR_RETURN(const std::string_view text, decode_csv_text(source, byte_order_mark));
  CsvScanState state;
  state.partition_rows = partition_rows;
  if (auto failure = scan_csv_records(state, text)) return std::unexpected(*failure);
  QUELT_ASSIGN_OR_RETURN(std::vector<std::string> names, admit_csv_header(state));
  if (state.rows_counted == 0 || state.rows_counted % partition_rows != 0) {
    state.offsets.push_back(text.size());
  }
  return CsvPartitionIndex{std::move(names), std::move(state.offsets), text, partition_rows,
                           state.rows_counted};
}

std::expected<CsvTypedScan, CsvReadError> scan_csv_typed_partitions(
    std::string_view source, bool byte_order_mark, std::span<const DeclaredColumn> declared,
    std::uint64_t partition_rows, const CsvPartitionSink& sink, const std::vector<bool>* kept) {
  QUELT_CHECK(partition_rows > 0, "a partition holds at least one row");
  QUELT_ASSIGN_OR_RETURN(const std::string_view text,
                         decode_csv_text(source, byte_order_mark, false));
  CsvColumnsReader reader(source, text, declared, kept);
  reader.partition(partition_rows, &sink);
  if (auto failure = reader.read()) return std::unexpected(*failure);
  CsvScanState& state = reader.state();
  QUELT_ASSIGN_OR_RETURN(std::vector<std::string> names, admit_csv_header(state));
  return CsvTypedScan{CsvPartitionIndex{std::move(names), std::move(state.offsets), text,
                                        partition_rows, state.rows_counted},
                      std::move(reader.conversion())};
}

std::expected<CsvTypedColumns, CsvReadError> read_csv_typed_rows(
    const CsvPartitionIndex& index, std::string_view source, bool byte_order_mark,
    std::span<const DeclaredColumn> declared, std::uint64_t first_row, std::uint64_t end_row,
    const std::vector<bool>* kept) {
  const std::uint64_t wanted = first_row < end_row ? end_row - first_row : 0;
  const auto [start, end] =
      csv_partition_byte_range(index, first_row, std::max(first_row, end_row));
  const std::uint64_t shift = byte_order_mark ? 3 : 0;
  QUELT_CHECK(end + shift <= source.size(), "a partition read lies within the source");
  const std::string_view slice = source.substr(start + shift, wanted == 0 ? 0 : end - start);
  const std::uint64_t skipped = first_row % index.partition_rows;
  CsvColumnsReader reader(slice, slice, declared, kept);
  reader.read_range(index.names, first_row - skipped + 2, skipped, wanted);
  if (auto failure = reader.read()) return std::unexpected(*failure);
  return CsvTypedColumns{index.names, std::move(reader.columns()), reader.state().rows_counted,
                         std::move(reader.conversion())};
}

std::pair<std::uint64_t, std::uint64_t> csv_partition_byte_range(const CsvPartitionIndex& index,
                                                                 std::uint64_t first_row,
                                                                 std::uint64_t end_row) {
  const std::uint64_t count = index.offsets.size();
  const std::uint64_t i0 = first_row / index.partition_rows;
  QUELT_CHECK_LT(i0, count, "a partition read lies within the scanned index");
  std::uint64_t i1 = end_row / index.partition_rows + (end_row % index.partition_rows != 0);
  i1 = std::clamp(i1, i0, count - 1);
  return {index.offsets[i0], index.offsets[i1]};
}

std::expected<CsvTable, CsvReadError> read_csv_rows(const CsvPartitionIndex& index,
                                                    std::string_view text, std::uint64_t base,
                                                    std::uint64_t first_row,
                                                    std::uint64_t end_row) {
  CsvTable table{index.names, {}};
  if (first_row >= end_row) return table;
  const auto [start, end] = csv_partition_byte_range(index, first_row, end_row);
  QUELT_CHECK(start >= base && end - base <= text.size(),
              "a partition read lies within the scanned text");
  const std::string_view range = text.substr(start - base, end - start);
  const std::uint64_t skipped = first_row % index.partition_rows;
  CsvRecordScanner scanner(range, first_row - skipped + 2);
  std::vector<CsvFieldView> fields;
  std::uint64_t seen = 0;
  const std::uint64_t wanted = end_row - first_row;
  table.rows.reserve(std::min<std::uint64_t>(wanted, kTableRowsLimit));
  while (!scanner.at_end()) {
    if (auto failure = scanner.next_record(fields)) return std::unexpected(*failure);
    if (seen >= skipped && seen - skipped < wanted) {
      table.rows.push_back(csv_record_cells(range, fields));
    }
    ++seen;
  }
  return table;
}

std::expected<CsvTable, CsvReadError> read_csv_partition(const CsvPartitionIndex& index,
                                                         std::string_view source,
                                                         bool byte_order_mark,
                                                         std::uint64_t first_row,
                                                         std::uint64_t end_row) {
  if (first_row >= end_row) return CsvTable{index.names, {}};
  const auto [start, end] = csv_partition_byte_range(index, first_row, end_row);
  const std::uint64_t shift = byte_order_mark ? 3 : 0;
  QUELT_CHECK(end + shift <= source.size(), "a partition read lies within the source");
  const std::string_view slice = source.substr(start + shift, end - start);
  if (auto fault = admit_csv_utf8(slice)) return std::unexpected(*fault);
  return read_csv_rows(index, slice, start, first_row, end_row);
}

}  // namespace quelt
