#include "core/dataset/columnar/grouping/output_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <expected>
#include <memory>
#include <numeric>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/cell_order.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/group.h"
#include "core/dataset/columnar/grouping/aggregates.h"
#include "core/dataset/columnar/grouping/grouping_state.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"
#include "core/memory_advice.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
// Encodings that leave the top two bits free take the missing rank there.
constexpr std::uint64_t kSmallValueMask = (std::uint64_t{1} << 62) - 1;

std::uint64_t sortable_int(std::int64_t value) { return static_cast<std::uint64_t>(value) ^ kSignBit; }

std::uint64_t sortable_float(double value) {
  if (std::isnan(value)) internal_error("finite normalized values");
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value == 0.0 ? 0.0 : value);
  return (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;
}

std::uint64_t sortable_date(CalendarDate date) {
  return (std::uint64_t{date.year} << 9) | (std::uint64_t{date.month} << 5) | date.day;
}

std::uint64_t sortable_datetime(const DateTime& value) {
  return (sortable_date(value.date) << 17) |
         (std::uint64_t{value.hour} * 3600 + std::uint64_t{value.minute} * 60 + value.second);
}

// Bytes [skip, skip + 8) of a text, big-endian, zero-padded: texts that
// differ there order like their words.
std::uint64_t sortable_text(std::string_view text, std::uint64_t skip) {
  if constexpr (std::endian::native == std::endian::little) {
    if (skip + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + skip, 8);
      return std::byteswap(word);
    }
  }
  std::uint64_t word = 0;
  for (std::uint64_t i = 0; i < 8; ++i) {
    const std::uint64_t at = skip + i;
    const std::uint64_t byte = at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
    word |= byte << (56 - 8 * i);
  }
  return word;
}

// One order key encoded for every row: one word per row (the missing rank
// folded into the top bits where the values leave room, or no missing cells
// at all), or two (the rank, then the value).
struct EncodedKey {
  const ColumnBuffer* column = nullptr;
  bool descending = false;
  bool text = false;          // ties of the words are settled on the texts
  std::uint64_t skip = 0;     // bytes every text of the column begins with
  std::uint64_t width = 1;    // words per row
  std::uint64_t offset = 0;   // position of the first word in a row's record
};

// The rank of a missing and of a present cell.
struct MissingRanks {
  std::uint64_t missing = 0;
  std::uint64_t present = 1;
};
MissingRanks missing_ranks(bool missing_first) {
  return missing_first ? MissingRanks{0, 1} : MissingRanks{2, 1};
}

// The kind of the present cells of a column; none when no cell is present.
CellKind present_kind(const ColumnBuffer& column) {
  if (const auto* owned = column.get_if<column_storage::Owned>()) {
    CellKind kind = CellKind::Missing;
    for (const OwnedCell& cell : owned->cells) {
      const CellKind here = cell_kind(cell);
      if (here == CellKind::Missing) continue;
      if (kind != CellKind::Missing && here != kind) {
        internal_error("completed columns have one admitted logical type");
      }
      kind = here;
    }
    return kind;
  }
  return typed_variant_cell_kind(column.variant());
}

bool column_has_missing(const ColumnBuffer& column) {
  if (column.variant() == BufferVariant::AllMissing) return column.rows() > 0;
  if (const auto* owned = column.get_if<column_storage::Owned>()) {
    for (const OwnedCell& cell : owned->cells) {
      if (std::holds_alternative<Missing>(cell)) return true;
    }
    return false;
  }
  return std::visit(
      [](const auto& data) -> bool {
        using S = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<S, column_storage::AllMissing> ||
                      std::is_same_v<S, column_storage::Owned>) {
          return false;
        } else {
          return data.validity.count() != data.validity.size();
        }
      },
      column.storage());
}

// Calls `visit` with the present texts of rows row_at(0) .. row_at(count - 1)
// in turn until it answers false; a text column is read through its byte
// store.
template <class RowAt, class Visit>
void visit_present_texts(const ColumnBuffer& column, std::uint64_t count, const RowAt& row_at,
                         const Visit& visit) {
  if (const auto* data = column.get_if<column_storage::Text>()) {
    const std::span<const std::uint64_t> valid = data->validity.words();
    for (std::uint64_t index = 0; index < count; ++index) {
      const std::uint64_t row = row_at(index);
      if (!word_bit(valid, row)) continue;
      const column_storage::TextRange range = data->offsets[row];
      if (!visit(std::string_view(data->bytes.data() + range.start, range.end - range.start))) return;
    }
    return;
  }
  for (std::uint64_t index = 0; index < count; ++index) {
    const CellRef cell = read_column_cell(column, row_at(index));
    const auto* text = std::get_if<std::string_view>(&cell);
    if (text != nullptr && !visit(*text)) return;
  }
}

// How a text key is encoded: the bytes every present text begins with are
// skipped, and the word after them alone orders the texts when every text
// holds at most 8 bytes after them and no zero byte, so that equal words are
// equal texts and no tie needs the texts themselves.
struct TextKeyLayout {
  std::uint64_t skip = 0;
  bool words_decide = true;
};

// Whether the text begins with the prefix, compared eight bytes at a time:
// most texts of a key column share their prefix, and this runs for each.
bool text_begins_with(std::string_view text, std::string_view prefix) {
  const std::size_t size = prefix.size();
  if (text.size() < size) return false;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t left = 0;
    std::uint64_t right = 0;
    std::memcpy(&left, text.data() + at, 8);
    std::memcpy(&right, prefix.data() + at, 8);
    if (left != right) return false;
  }
  for (; at < size; ++at) {
    if (text[at] != prefix[at]) return false;
  }
  return true;
}

// One pass over the texts of the rows row_at(0) .. row_at(count - 1) for
// the shared prefix and the longest text. When the rows are many beside the
// column's, a zero byte is looked for in the whole byte store of a text
// column at once; one in a text no row reaches only costs the comparisons
// of ties.
template <class RowAt>
TextKeyLayout text_key_layout(const ColumnBuffer& column, std::uint64_t count, const RowAt& row_at) {
  const auto* data = column.get_if<column_storage::Text>();
  // A few rows of a large column look at their own texts only.
  const bool whole_store = data != nullptr && count * 4 >= data->offsets.size();
  bool first = true;
  bool zero = whole_store && std::string_view(data->bytes).find('\0') != std::string_view::npos;
  std::string_view prefix;
  std::uint64_t longest = 0;
  visit_present_texts(column, count, row_at, [&](std::string_view text) {
    longest = std::max<std::uint64_t>(longest, text.size());
    if (!whole_store && text.find('\0') != std::string_view::npos) zero = true;
    if (first) {
      prefix = text;
      first = false;
    } else if (!text_begins_with(text, prefix)) {
      const auto [mismatch, unused] = std::mismatch(prefix.begin(), prefix.end(), text.begin(), text.end());
      prefix = prefix.substr(0, static_cast<std::size_t>(mismatch - prefix.begin()));
    }
    // Nothing is left to learn once no prefix is shared and a text is too
    // long for its word.
    return !(prefix.empty() && longest > 8);
  });
  return TextKeyLayout{prefix.size(), !zero && longest <= prefix.size() + 8};
}

// Writes the key's words of records [begin, end) into the records;
// `record(index)` gives record index's first word and `row_at(index)` the
// row it stands for.
template <class RecordAt, class RowAt>
void encode_key(const EncodedKey& key, const OrderKey& order, std::uint64_t begin,
                std::uint64_t end, const RecordAt& record, const RowAt& row_at, CellKind kind) {
  const MissingRanks ranks = missing_ranks(order.missing_first != 0);
  const ColumnBuffer& column = *key.column;
  const bool folded = key.width == 1;
  const bool small = kind == CellKind::Missing || kind == CellKind::Bool ||
                     kind == CellKind::Date || kind == CellKind::DateTime;
  auto value_word = [&](const CellRef& cell) -> std::uint64_t {
    switch (kind) {
      case CellKind::Int:
        return sortable_int(std::get<std::int64_t>(cell));
      case CellKind::Float:
        return sortable_float(std::get<double>(cell));
      case CellKind::Bool:
        return std::get<bool>(cell) ? 1 : 0;
      case CellKind::Date:
        return sortable_date(std::get<CalendarDate>(cell));
      case CellKind::DateTime:
        return sortable_datetime(std::get<DateTime>(cell));
      case CellKind::Str:
        return sortable_text(std::get<std::string_view>(cell), key.skip);
      case CellKind::Missing:
        break;
    }
    return 0;
  };
  auto write = [&](std::uint64_t index, std::uint64_t value, bool missing) {
    std::uint64_t* at = record(index) + key.offset;
    if (folded && small) {
      std::uint64_t v = missing ? 0 : value & kSmallValueMask;
      if (key.descending && !missing) v = kSmallValueMask - v;
      at[0] = ((missing ? ranks.missing : ranks.present) << 62) | v;
    } else if (folded) {
      at[0] = key.descending ? ~value : value;
    } else {
      at[0] = missing ? ranks.missing : ranks.present;
      at[1] = missing ? 0 : (key.descending ? ~value : value);
    }
  };
  // Typed columns read their values directly; Owned columns through cells.
  std::visit(
      [&](const auto& data) {
        using S = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<S, column_storage::Text>) {
          const std::span<const std::uint64_t> valid = data.validity.words();
          for (std::uint64_t index = begin; index < end; ++index) {
            const std::uint64_t row = row_at(index);
            if (!word_bit(valid, row)) {
              write(index, 0, true);
              continue;
            }
            const column_storage::TextRange range = data.offsets[row];
            const std::string_view text(data.bytes.data() + range.start, range.end - range.start);
            write(index, sortable_text(text, key.skip), false);
          }
        } else if constexpr (std::is_same_v<S, column_storage::IntValues>) {
          const std::span<const std::uint64_t> valid = data.validity.words();
          for (std::uint64_t index = begin; index < end; ++index) {
            const std::uint64_t row = row_at(index);
            const bool present = word_bit(valid, row);
            write(index, present ? sortable_int(data.values[row]) : 0, !present);
          }
        } else if constexpr (std::is_same_v<S, column_storage::DateValues>) {
          const std::span<const std::uint64_t> valid = data.validity.words();
          for (std::uint64_t index = begin; index < end; ++index) {
            const std::uint64_t row = row_at(index);
            const bool present = word_bit(valid, row);
            write(index, present ? sortable_date(data.values[row]) : 0, !present);
          }
        } else {
          for (std::uint64_t index = begin; index < end; ++index) {
            const CellRef cell = read_column_cell(column, row_at(index));
            const bool missing = std::holds_alternative<Missing>(cell);
            write(index, missing ? 0 : value_word(cell), missing);
          }
        }
      },
      column.storage());
}

// Rows encoded at a time: every key of a block is written while the block's
// records stay in cache.
constexpr std::uint64_t kEncodeBlockRows = 4096;
static_assert(kStopPollRows % kEncodeBlockRows == 0);

// Writes every key's words of the records of rows row_at(0) .. row_at(count
// - 1), asking the stop poll once per kStopPollRows rows. False when it
// answered stop: the records of the rows not reached hold no words, and no
// sort may read them.
template <class RecordAt, class RowAt>
[[nodiscard]] bool encode_keys(std::span<const OrderKey> keys, std::span<const EncodedKey> encoded,
                               std::span<const CellKind> kinds, std::uint64_t count,
                               const RecordAt& record, const RowAt& row_at) {
  for (std::uint64_t begin = 0; begin < count; begin += kEncodeBlockRows) {
    if (begin != 0 && begin % kStopPollRows == 0 && stop_polled()) return false;
    const std::uint64_t end = std::min(count, begin + kEncodeBlockRows);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      encode_key(encoded[k], keys[k], begin, end, record, row_at, kinds[k]);
    }
  }
  return true;
}

// The answer of an order whose work the stop poll stopped: none of it is
// handed on.
std::unexpected<ExecutionError> stopped_order() {
  return std::unexpected(ExecutionError(execution_failure::Stopped{}));
}

LargeVector<std::uint64_t> identity_rows(std::uint64_t rows) {
  LargeVector<std::uint64_t> identity(rows);
  std::iota(identity.begin(), identity.end(), std::uint64_t{0});
  return identity;
}

// The rows themselves, in row order.
constexpr auto kEveryRow = [](std::uint64_t index) { return index; };

// Compares two rows' records key by key, then by row number.
struct RecordOrder {
  std::span<const EncodedKey> keys;

  // -1, 0 or 1 as row a's cell of key k sorts before, with or after row b's.
  template <class Words>
  int compare_key(std::size_t k, const Words& a, std::uint64_t row_a, const Words& b,
                  std::uint64_t row_b) const {
    const EncodedKey& key = keys[k];
    for (std::uint64_t w = key.offset; w < key.offset + key.width; ++w) {
      if (a[w] != b[w]) return a[w] < b[w] ? -1 : 1;
    }
    if (key.text) {
      const CellRef left = read_column_cell(*key.column, row_a);
      const CellRef right = read_column_cell(*key.column, row_b);
      const auto* l = std::get_if<std::string_view>(&left);
      const auto* r = std::get_if<std::string_view>(&right);
      if (l != nullptr && r != nullptr && *l != *r) {
        return (key.descending ? *r < *l : *l < *r) ? -1 : 1;
      }
    }
    return 0;
  }

  template <class Words>
  bool operator()(const Words& a, std::uint64_t row_a, const Words& b, std::uint64_t row_b) const {
    for (std::size_t k = first_key; k < keys.size(); ++k) {
      if (const int order = compare_key(k, a, row_a, b, row_b); order != 0) return order < 0;
    }
    return row_a < row_b;
  }

  // The first key operator() compares: rows sorted within runs that tie on
  // the keys before it need not compare those.
  std::size_t first_key = 0;
};

// Sorts like std::sort, asking the stop poll between blocks of entries: the
// blocks sorted alone and then merged give the order one sort gives, the
// orders here being total (ties go by row). False when the poll answered
// stop: the entries are then in no promised order.
template <class Iterator, class Less>
[[nodiscard]] bool sort_polling_stops(Iterator first, Iterator last, const Less& less) {
  constexpr std::ptrdiff_t kBlock = 65'536;
  const std::ptrdiff_t count = last - first;
  if (count <= kBlock) {
    std::sort(first, last, less);
    return true;
  }
  for (std::ptrdiff_t begin = 0; begin < count; begin += kBlock) {
    std::sort(first + begin, first + std::min(begin + kBlock, count), less);
    if (stop_polled()) return false;
  }
  for (std::ptrdiff_t width = kBlock; width < count; width *= 2) {
    for (std::ptrdiff_t begin = 0; begin + width < count; begin += 2 * width) {
      std::inplace_merge(first + begin, first + begin + width,
                         first + std::min(begin + 2 * width, count), less);
      if (stop_polled()) return false;
    }
  }
  return true;
}

// Sorts the entries, which stand at their rows' positions, by the keys and
// then by row. Rows are often read in an order that agrees with the first
// keys (a table kept sorted by subject): one scan finds the number of
// leading keys by which the rows already ascend and where each row first
// differs from the row before, and then only the runs of rows that tie on
// those keys are sorted, each alone, which gives the order a sort of all
// entries gives. `less_from(prefix)` compares entries that may tie on the
// first `prefix` keys only. False, the entries in no promised order, when
// the stop poll answered stop.
template <class Entry, class RecordAt, class LessFrom>
[[nodiscard]] bool sort_by_key_runs(std::span<Entry> entries, const RecordOrder& order, const RecordAt& record,
                      const LessFrom& less_from) {
  const std::uint64_t rows = entries.size();
  // The first differing key is noted in a byte: with more keys than a byte
  // counts, the rows are taken to ascend by at most that many.
  std::size_t prefix = std::min<std::size_t>(order.keys.size(), UINT8_MAX);
  const auto first_change = std::make_unique_for_overwrite<std::uint8_t[]>(rows);
  StopPollCountdown stop_poll;
  for (std::uint64_t row = 1; row < rows && prefix > 0; ++row) {
    if (stop_poll.tick()) return false;
    const auto& before = record(row - 1);
    const auto& here = record(row);
    std::size_t k = 0;
    for (; k < prefix; ++k) {
      const int compared = order.compare_key(k, before, row - 1, here, row);
      if (compared < 0) break;
      if (compared > 0) {
        prefix = k;
        break;
      }
    }
    first_change[row] = static_cast<std::uint8_t>(k);
  }
  if (prefix == order.keys.size()) return true;  // already in order, ties by row
  const auto less = less_from(prefix);
  if (prefix == 0) {
    // Rows often come as a few runs each in order (one template's rows after
    // another's): the runs are merged. The order is total (ties by row), so
    // the merge gives the sort's order.
    constexpr std::size_t kMergedRuns = 8;
    std::vector<std::uint64_t> run_starts{0};
    for (std::uint64_t row = 1; row < rows && run_starts.size() <= kMergedRuns; ++row) {
      if (stop_poll.tick()) return false;
      if (less(entries[row], entries[row - 1])) run_starts.push_back(row);
    }
    if (run_starts.size() > kMergedRuns) return sort_polling_stops(entries.begin(), entries.end(), less);
    for (std::size_t run = 1; run < run_starts.size(); ++run) {
      const std::uint64_t end = run + 1 < run_starts.size() ? run_starts[run + 1] : rows;
      std::inplace_merge(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(run_starts[run]),
                         entries.begin() + static_cast<std::ptrdiff_t>(end), less);
      if (stop_polled()) return false;
    }
    return true;
  }
  std::uint64_t start = 0;
  std::uint64_t unpolled = 0;
  for (std::uint64_t row = 1; row <= rows; ++row) {
    if (row < rows && first_change[row] >= prefix) continue;
    if (row - start > 1) {
      if (!sort_polling_stops(entries.begin() + static_cast<std::ptrdiff_t>(start),
                              entries.begin() + static_cast<std::ptrdiff_t>(row), less)) {
        return false;
      }
      unpolled += row - start;
      if (unpolled >= kStopPollRows) {
        unpolled = 0;
        if (stop_polled()) return false;
      }
    }
    start = row;
  }
  return true;
}

template <std::size_t W>
struct SortRecord {
  std::array<std::uint64_t, W> words;
  std::uint64_t row;
};

// Orders records by the keys from `prefix` on, then by row.
template <std::size_t W>
auto record_less(const RecordOrder& order, std::size_t prefix) {
  RecordOrder within = order;
  within.first_key = prefix;
  // Without texts to settle ties, the keys from the prefix on order like
  // their words taken in turn.
  const std::span<const EncodedKey> encoded = order.keys;
  const bool plain = std::none_of(encoded.begin() + static_cast<std::ptrdiff_t>(prefix),
                                  encoded.end(), [](const EncodedKey& key) { return key.text; });
  const std::size_t first_word = prefix < encoded.size() ? encoded[prefix].offset : W;
  return [within, plain, first_word](const SortRecord<W>& a, const SortRecord<W>& b) {
    if (plain) {
      for (std::size_t w = first_word; w < W; ++w) {
        if (a.words[w] != b.words[w]) return a.words[w] < b.words[w];
      }
      return a.row < b.row;
    }
    return within(a.words, a.row, b.words, b.row);
  };
}

// Sorts records that hold their words inline, so the sort moves and compares
// contiguous memory instead of chasing row indices.
template <std::size_t W>
std::expected<LargeVector<std::uint64_t>, ExecutionError> sort_fixed_records(
    std::span<const OrderKey> keys, std::span<const EncodedKey> encoded,
    std::span<const CellKind> kinds, std::uint64_t rows) {
  // Every word of a record is written by the encoding: none is cleared first.
  LargeScratch<SortRecord<W>> storage(rows);
  const std::span<SortRecord<W>> records(storage.data(), rows);
  for (std::uint64_t row = 0; row < rows; ++row) records[row].row = row;
  auto record = [&records](std::uint64_t row) { return records[row].words.data(); };
  if (!encode_keys(keys, encoded, kinds, rows, record, kEveryRow)) return stopped_order();
  const RecordOrder order{encoded};
  auto words_at = [&records](std::uint64_t row) -> const std::array<std::uint64_t, W>& {
    return records[row].words;
  };
  if (!sort_by_key_runs(records, order, words_at, [&order](std::size_t prefix) {
        return record_less<W>(order, prefix);
      })) {
    return stopped_order();
  }
  LargeVector<std::uint64_t> result;
  result.reserve(rows);
  for (const SortRecord<W>& entry : records) result.push_back(entry.row);
  return result;
}

// How each key is encoded and the words a record of all keys takes.
struct KeyEncoding {
  std::vector<EncodedKey> encoded;
  std::vector<CellKind> kinds;
  std::uint64_t stride = 0;
};

// The encoding of the keys for comparing rows row_at(0) .. row_at(count - 1)
// among themselves: a text key skips the prefix those rows' texts share.
template <class RowAt>
KeyEncoding plan_key_encoding(const Frame& frame, std::span<const OrderKey> keys,
                              std::uint64_t count, const RowAt& row_at) {
  KeyEncoding encoding;
  for (const OrderKey& key : keys) {
    QUELT_CHECK_LT(key.column, frame.columns.size(), "an order key column within the frame");
    EncodedKey entry;
    entry.column = &frame.columns[key.column];
    entry.descending = key.descending != 0;
    const CellKind kind = present_kind(*entry.column);
    const bool small = kind == CellKind::Missing || kind == CellKind::Bool ||
                       kind == CellKind::Date || kind == CellKind::DateTime;
    entry.width = small || !column_has_missing(*entry.column) ? 1 : 2;
    if (kind == CellKind::Str) {
      const TextKeyLayout layout = text_key_layout(*entry.column, count, row_at);
      entry.skip = layout.skip;
      entry.text = !layout.words_decide;
    }
    entry.offset = encoding.stride;
    encoding.stride += entry.width;
    encoding.encoded.push_back(entry);
    encoding.kinds.push_back(kind);
  }
  return encoding;
}

// Calls `sort` with the record width of the encoding as a constant; false
// when records that wide are not laid out inline.
template <class Sort>
bool with_record_width(std::uint64_t stride, const Sort& sort) {
  switch (stride) {
    case 0:
      sort(std::integral_constant<std::size_t, 0>{});
      return true;
    case 1:
      sort(std::integral_constant<std::size_t, 1>{});
      return true;
    case 2:
      sort(std::integral_constant<std::size_t, 2>{});
      return true;
    case 3:
      sort(std::integral_constant<std::size_t, 3>{});
      return true;
    case 4:
      sort(std::integral_constant<std::size_t, 4>{});
      return true;
    default:
      return false;
  }
}

// Encodes the listed rows into `records` and sorts them by the keys, then
// by row; false, the records in no promised order, when the stop poll
// answered stop.
template <std::size_t W>
[[nodiscard]] bool sort_listed_rows(std::span<const OrderKey> keys, const KeyEncoding& encoding,
                      std::span<const std::uint64_t> rows, std::vector<SortRecord<W>>& records) {
  records.resize(rows.size());
  for (std::size_t index = 0; index < rows.size(); ++index) records[index].row = rows[index];
  if (!encode_keys(
          keys, encoding.encoded, encoding.kinds, rows.size(),
          [&records](std::uint64_t index) { return records[index].words.data(); },
          [rows](std::uint64_t index) { return rows[index]; })) {
    return false;
  }
  const RecordOrder order{encoding.encoded};
  return sort_polling_stops(records.begin(), records.end(), record_less<W>(order, 0));
}

// Whether every row ties on the column with the first member of its group:
// equal cells (a missing cell with a missing one), or for cells of no one
// typed kind, cells that compare equivalent. Rows are read in row order.
bool rows_tie_with_group_firsts(const ColumnBuffer& column, const OrderKey& key,
                                std::span<const std::uint32_t> group_of,
                                std::span<const std::uint64_t> firsts) {
  const std::uint64_t rows = group_of.size();
  const auto every_row = [&](const auto& tie) {
    for (std::uint64_t row = 0; row < rows; ++row) {
      const std::uint64_t first = firsts[group_of[row]];
      if (first != row && !tie(first, row)) return false;
    }
    return true;
  };
  return std::visit(
      [&](const auto& data) -> bool {
        using S = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<S, column_storage::AllMissing>) {
          return true;
        } else if constexpr (std::is_same_v<S, column_storage::Text>) {
          const std::span<const std::uint64_t> valid = data.validity.words();
          const char* bytes = data.bytes.data();
          return every_row([&](std::uint64_t first, std::uint64_t row) {
            const bool present = word_bit(valid, first);
            if (word_bit(valid, row) != present) return false;
            if (!present) return true;
            const column_storage::TextRange a = data.offsets[first];
            const column_storage::TextRange b = data.offsets[row];
            return same_key_text(std::string_view(bytes + a.start, a.end - a.start),
                                 std::string_view(bytes + b.start, b.end - b.start));
          });
        } else if constexpr (std::is_same_v<S, column_storage::Owned>) {
          const CellOrder order{key.descending != 0, key.missing_first != 0};
          return every_row([&](std::uint64_t first, std::uint64_t row) {
            return compare_cells_for_order(read_column_cell(column, first),
                                           read_column_cell(column, row), order) == 0;
          });
        } else {
          const std::span<const std::uint64_t> valid = data.validity.words();
          return every_row([&](std::uint64_t first, std::uint64_t row) {
            const bool present = word_bit(valid, first);
            if (word_bit(valid, row) != present) return false;
            return !present || data.values[first] == data.values[row];
          });
        }
      },
      column.storage());
}

// The most rows of a group that are sorted by insertion.
constexpr std::uint64_t kInsertionSortRows = 48;

// Each row's group, when the groups are groups of all the frame's rows:
// offsets from 0 to the row count, no group empty, every row a member of
// exactly one group, each group listing its lowest row first and the
// groups numbered in the order of those rows. None otherwise.
std::optional<LargeVector<std::uint32_t>> groups_of_rows(const RowGroups& groups,
                                                         std::uint64_t rows) {
  const std::vector<std::uint64_t>& offsets = groups.offsets;
  if (offsets.size() < 2 || offsets.front() != 0 || offsets.back() != rows ||
      groups.members.size() != rows || offsets.size() - 1 >= UINT32_MAX) {
    return std::nullopt;
  }
  LargeVector<std::uint32_t> group_of(rows, UINT32_MAX);
  std::uint64_t previous_first = 0;
  for (std::uint64_t group = 0; group + 1 < offsets.size(); ++group) {
    if (offsets[group] >= offsets[group + 1]) return std::nullopt;
    const std::span<const std::uint64_t> members = row_group_members(groups, group);
    if (group > 0 && members.front() <= previous_first) return std::nullopt;
    previous_first = members.front();
    for (const std::uint64_t row : members) {
      if (row >= rows || group_of[row] != UINT32_MAX || row < members.front()) return std::nullopt;
      group_of[row] = static_cast<std::uint32_t>(group);
    }
  }
  return group_of;
}

}  // namespace

std::expected<LargeVector<std::uint64_t>, ExecutionError> order_frame_rows(
    const Frame& frame, std::span<const OrderKey> keys) {
  const std::uint64_t rows = frame.row_count();
  if (keys.empty() || rows < 2) return identity_rows(rows);

  const KeyEncoding encoding = plan_key_encoding(frame, keys, rows, kEveryRow);
  const std::span<const EncodedKey> encoded = encoding.encoded;
  const std::span<const CellKind> kinds = encoding.kinds;
  const std::uint64_t stride = encoding.stride;
  switch (stride) {
    case 1:
      return sort_fixed_records<1>(keys, encoded, kinds, rows);
    case 2:
      return sort_fixed_records<2>(keys, encoded, kinds, rows);
    case 3:
      return sort_fixed_records<3>(keys, encoded, kinds, rows);
    case 4:
      return sort_fixed_records<4>(keys, encoded, kinds, rows);
    default:
      break;
  }
  // Many keys: the words in one flat list, the rows sorted by reference.
  LargeVector<std::uint64_t> flat(rows * stride);
  auto record = [&flat, stride](std::uint64_t row) { return flat.data() + row * stride; };
  if (!encode_keys(keys, encoded, kinds, rows, record, kEveryRow)) return stopped_order();
  const RecordOrder order{encoded};
  LargeVector<std::uint64_t> sorted = identity_rows(rows);
  auto words_at = [&flat, stride](std::uint64_t row) { return flat.data() + row * stride; };
  if (!sort_by_key_runs(std::span<std::uint64_t>(sorted), order, words_at, [&](std::size_t prefix) {
        RecordOrder within = order;
        within.first_key = prefix;
        return [within, &flat, stride](std::uint64_t a, std::uint64_t b) {
          return within(flat.data() + a * stride, a, flat.data() + b * stride, b);
        };
      })) {
    return stopped_order();
  }
  return sorted;
}

std::expected<std::optional<LargeVector<std::uint64_t>>, ExecutionError>
order_frame_rows_by_groups(const Frame& frame, std::span<const OrderKey> keys, std::size_t prefix,
                           const RowGroups& groups) {
  const std::uint64_t rows = frame.row_count();
  if (prefix == 0 || prefix > keys.size()) return std::nullopt;
  // The stop poll is asked between the passes over every row.
  const auto stopped = [rows] { return rows >= kStopPollRows && stop_polled(); };
  std::optional<LargeVector<std::uint32_t>> group_of = groups_of_rows(groups, rows);
  if (!group_of) return std::nullopt;
  if (stopped()) return stopped_order();
  const std::uint64_t count = groups.offsets.size() - 1;
  LargeVector<std::uint64_t> firsts(count);
  for (std::uint64_t group = 0; group < count; ++group) {
    firsts[group] = groups.members[groups.offsets[group]];
  }
  const std::span<const OrderKey> group_keys = keys.first(prefix);
  for (const OrderKey& key : group_keys) {
    QUELT_CHECK_LT(key.column, frame.columns.size(), "an order key column within the frame");
    if (!rows_tie_with_group_firsts(frame.columns[key.column], key, *group_of, firsts)) {
      return std::nullopt;
    }
    if (stopped()) return stopped_order();
  }
  // Where each group's rows begin in the output: the groups in the order of
  // their first rows' keys, which no two groups may share.
  LargeVector<std::uint64_t> group_start(count);
  LargeVector<std::uint32_t> group_order;
  group_order.reserve(count);
  const KeyEncoding group_encoding = plan_key_encoding(
      frame, group_keys, count, [&firsts](std::uint64_t index) { return firsts[index]; });
  bool distinct = true;
  bool groups_sorted = true;
  const bool sorted_groups = with_record_width(group_encoding.stride, [&](auto width) {
    constexpr std::size_t W = decltype(width)::value;
    std::vector<SortRecord<W>> records;
    groups_sorted = sort_listed_rows<W>(group_keys, group_encoding, firsts, records);
    if (!groups_sorted) return;
    const RecordOrder order{group_encoding.encoded};
    std::uint64_t start = 0;
    for (std::size_t index = 0; index < records.size(); ++index) {
      const SortRecord<W>& here = records[index];
      if (index > 0) {
        const SortRecord<W>& before = records[index - 1];
        bool tie = true;
        for (std::size_t k = 0; k < group_keys.size() && tie; ++k) {
          tie = order.compare_key(k, before.words, before.row, here.words, here.row) == 0;
        }
        distinct = distinct && !tie;
      }
      const std::uint32_t group = (*group_of)[here.row];
      group_order.push_back(group);
      group_start[group] = start;
      start += groups.offsets[group + 1] - groups.offsets[group];
    }
  });
  if (sorted_groups && !groups_sorted) return stopped_order();
  if (!sorted_groups || !distinct) return std::nullopt;
  if (stopped()) return stopped_order();
  // The rows are written group by group to their output places in row
  // order, each with its words of the remaining keys; then each group's
  // rows are sorted by those words, and by row.
  const std::span<const OrderKey> rest = keys.subspan(prefix);
  const KeyEncoding rest_encoding = plan_key_encoding(frame, rest, rows, kEveryRow);
  LargeVector<std::uint64_t> result;
  bool rows_stopped = false;
  const bool laid_out = with_record_width(rest_encoding.stride, [&](auto width) {
    constexpr std::size_t W = decltype(width)::value;
    // Each row's output place, over its group number.
    LargeVector<std::uint32_t>& place = *group_of;
    const bool narrow = rows <= UINT32_MAX;
    LargeVector<std::uint64_t> wide_place;
    if (!narrow) wide_place.resize(rows);
    for (std::uint64_t row = 0; row < rows; ++row) {
      const std::uint64_t at = group_start[place[row]]++;
      if (narrow) {
        place[row] = static_cast<std::uint32_t>(at);
      } else {
        wide_place[row] = at;
      }
    }
    const auto place_of = [&](std::uint64_t row) { return narrow ? place[row] : wide_place[row]; };
    LargeScratch<SortRecord<W>> storage(rows);
    SortRecord<W>* const records = storage.data();
    offer_large_block(records, rows * sizeof(SortRecord<W>));
    rows_stopped = stopped();
    if (rows_stopped) return;
    for (std::uint64_t row = 0; row < rows; ++row) records[place_of(row)].row = row;
    rows_stopped = !encode_keys(
        rest, rest_encoding.encoded, rest_encoding.kinds, rows,
        [&](std::uint64_t row) { return records[place_of(row)].words.data(); }, kEveryRow);
    if (rows_stopped) return;
    if constexpr (W > 0) {
      const auto less = record_less<W>(RecordOrder{rest_encoding.encoded}, 0);
      // Each group's start has moved on to its end. Small groups, mostly
      // in order already, are sorted by insertion.
      std::uint64_t begin = 0;
      std::uint64_t unpolled = 0;
      SortRecord<W>* const slice = records;
      for (const std::uint32_t group : group_order) {
        const std::uint64_t end = group_start[group];
        unpolled += end - begin;
        if (unpolled >= kStopPollRows) {
          unpolled = 0;
          rows_stopped = stop_polled();
          if (rows_stopped) return;
        }
        if (end - begin > kInsertionSortRows) {
          rows_stopped = !sort_polling_stops(slice + begin, slice + end, less);
          if (rows_stopped) return;
        } else {
          for (std::uint64_t at = begin + 1; at < end; ++at) {
            if (!less(slice[at], slice[at - 1])) continue;
            const SortRecord<W> moved = slice[at];
            std::uint64_t to = at;
            do {
              slice[to] = slice[to - 1];
              --to;
            } while (to > begin && less(moved, slice[to - 1]));
            slice[to] = moved;
          }
        }
        begin = end;
      }
    }
    reserve_offered(result, rows);
    result.resize(rows);
    for (std::uint64_t at = 0; at < rows; ++at) result[at] = records[at].row;
  });
  if (!laid_out) return std::nullopt;
  if (rows_stopped) return stopped_order();
  return result;
}

std::optional<OrderGroups> kept_order_groups(const RunState& run, const Frame& frame) {
  const std::uint64_t rows = frame.row_count();
  if (rows < 2 || !run.grouping) return std::nullopt;
  const std::vector<OrderKey> keys = output_order_keys(*run.plan);
  std::vector<std::uint64_t> columns;
  for (const OrderKey& key : keys) columns.push_back(key.column);
  for (std::size_t prefix = keys.size(); prefix > 0; --prefix) {
    auto found = shared_groupings_by_columns(
        *run.grouping, std::span<const std::uint64_t>(columns).first(prefix), rows);
    if (!found.empty()) return OrderGroups{std::move(found.front()), prefix};
  }
  return std::nullopt;
}

std::vector<OrderKey> output_order_keys(const PlanView& plan) {
  const std::uint64_t count = plan.order_key_count();
  if (count == 0) return {};
  QUELT_CHECK(plan.template_count() > 0, "a plan with output order keys has a template");
  const PlanTemplateRange first = plan.template_range(0);
  const std::uint32_t base =
      first.end_column.value > first.first_column.value ? first.first_column.value : 0;
  std::vector<OrderKey> keys;
  keys.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const PlanOrderKey key = plan.order_key(i);
    QUELT_CHECK_LE(base, key.column.value, "an order key column within the first template");
    keys.push_back(OrderKey{key.column.value - base, key.descending, key.missing_first});
  }
  return keys;
}

std::expected<LargeVector<std::uint64_t>, ExecutionError> order_output_rows(const PlanView& plan,
                                                                            const Frame& frame) {
  const std::uint64_t rows = frame.row_count();
  if (plan.order_key_count() == 0 || rows < 2) return identity_rows(rows);
  return order_frame_rows(frame, output_order_keys(plan));
}

bool compare_rows_by_keys(std::span<const OrderKey> keys, const Frame& frame, std::uint64_t a,
                          std::uint64_t b) {
  for (const OrderKey& key : keys) {
    QUELT_CHECK_LT(key.column, frame.columns.size(), "an order key column within the frame");
    const ColumnBuffer& column = frame.columns[key.column];
    const std::weak_ordering result =
        compare_cells_for_order(read_column_cell(column, a), read_column_cell(column, b),
                                CellOrder{key.descending != 0, key.missing_first != 0});
    if (result != 0) return result < 0;
  }
  return a < b;
}

}  // namespace quelt
