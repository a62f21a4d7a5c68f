/*
 * Turns a public table into Arrow record batches and exports them through the C data and stream
 * interfaces. A row range of a column becomes an array that borrows the table's buffers where the
 * layout already matches and holds small buffers of its own where it does not. The whole table is
 * converted once under a once-only guard, and the result is kept inside the table, so its batches
 * carry no owner there. Batches that leave the table are copies given a share of its storage. Each
 * exported C struct owns a heap object through private_data, and its release callback deletes that
 * object.
 */
#include "adapters/arrow_bridge/arrow_bridge.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <span>
#include <utility>

#include "adapters/arrow_bridge/arrow_c_abi.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"

namespace quelt {

// The two types contain each other, so these comparisons are defined where both are complete.
// Equality walks the whole tree of child fields.
bool operator==(const ArrowDataType&, const ArrowDataType&) = default;
bool operator==(const ArrowField&, const ArrowField&) = default;

namespace {

// Some consumers refuse a null pointer even for an empty buffer, so empty
// data buffers point here instead.
alignas(64) constexpr std::uint8_t kEmptyArrowBuffer[64] = {};

constexpr char kUtf8Format[] = "u";
constexpr char kInt64Format[] = "l";
constexpr char kFloat64Format[] = "g";
constexpr char kDate32Format[] = "tdD";
constexpr char kTimestampSecondsFormat[] = "tss:";
constexpr char kListFormat[] = "+l";
constexpr char kStructFormat[] = "+s";
constexpr char kListItemName[] = "item";

// Entry 0 is bit 0 of word 0, and Arrow looks for it in bit 0 of byte 0. The two are the same
// place only when the low byte of a word comes first.
static_assert(std::endian::native == std::endian::little,
              "presence words are read as Arrow bitmaps byte by byte");

// Values [start, end) of a fixed-width column, borrowed.
template <typename T>
std::span<const std::uint8_t> arrow_value_buffer(const LargeVector<T>& values, std::uint64_t start,
                                                 std::uint64_t end) {
  // Only the end is checked here; column_to_arrow_array has already checked that start does not
  // pass it. An empty range gives a span without a pointer, which export_array_data replaces.
  QUELT_CHECK_LE(end, values.size(), "an Arrow range lies within its column");
  if (start == end) return {};
  return {reinterpret_cast<const std::uint8_t*>(values.data() + start), (end - start) * sizeof(T)};
}

// How many bits of [start, end) are set.
std::uint64_t set_bits_in_range(std::span<const std::uint64_t> words, std::uint64_t start,
                                std::uint64_t end) {
  // Counts single bits up to a word boundary, then whole words, then the remaining bits. For [60,
  // 200) that is bits 60 to 63, words 1 and 2, then bits 192 to 199.
  std::uint64_t count = 0;
  while (start < end && start % 64 != 0) {
    count += (words[start / 64] >> (start % 64)) & 1U;
    ++start;
  }
  // Here start is a multiple of 64 or has reached end; in the second case neither remaining loop
  // runs.
  for (; start + 64 <= end; start += 64) count += std::popcount(words[start / 64]);
  for (; start < end; ++start) count += (words[start / 64] >> (start % 64)) & 1U;
  return count;
}

// Bits [start, end) moved to bit 0 of `out`, (end - start + 7) / 8 bytes,
// the bits past `end - start` clear.
void copy_shifted_bits(std::span<const std::uint64_t> words, std::uint64_t start, std::uint64_t end,
                       std::uint8_t* out) {
  // Each output word joins the high part of one input word with the low part of the next. For [70,
  // 170), count is 100, shift 6 and first 1: the first output word is words[1] >> 6 with the low 6
  // bits of words[2] on top, and the second keeps 36 bits in 5 bytes, 13 bytes in all.
  const std::uint64_t count = end - start;
  const std::uint64_t shift = start % 64;
  const std::uint64_t first = start / 64;
  for (std::uint64_t word = 0; word * 64 < count; ++word) {
    std::uint64_t bits = words[first + word] >> shift;
    // With a shift of 0 the word is already complete, and shifting by 64 would be undefined. The
    // size test keeps the last word from reading past the end.
    if (shift != 0 && first + word + 1 < words.size()) {
      bits |= words[first + word + 1] << (64 - shift);
    }
    const std::uint64_t left = count - word * 64;
    // Clears the bits of entries after the range. The mask is made only for fewer than 64 bits,
    // since a shift by 64 would be undefined.
    if (left < 64) bits &= (std::uint64_t{1} << left) - 1;
    const std::uint64_t bytes = std::min<std::uint64_t>(8, (left + 7) / 8);
    // Copies only the bytes still needed, because out may end in the middle of a word.
    std::memcpy(out + word * 8, &bits, bytes);
  }
}

// Appends the null bitmap of [start, end) to `array`, with its null count:
// none when every entry is present; the presence words themselves when the
// range starts on a byte and its last byte holds no later entry's bit (it
// ends on a byte, or where the column ends and the bits are clear); else a
// shifted copy.
void append_null_bitmap(const Validity& validity, std::uint64_t start, std::uint64_t end,
                        ArrowArrayData& array) {
  // Each path out of this function appends exactly one buffer, empty when there are no nulls,
  // because the first slot of an array's buffers belongs to the bitmap.
  array.null_count = 0;
  const std::uint64_t count = end - start;
  if (!validity.has_words() || count == 0) {
    array.buffers.emplace_back();
    return;
  }
  const std::span<const std::uint64_t> words = validity.words();
  QUELT_CHECK_LE(end, validity.len(), "an Arrow range lies within its presence bits");
  const std::uint64_t present = set_bits_in_range(words, start, end);
  // The column may have missing entries elsewhere; a range without one still gets no bitmap.
  if (present == count) {
    array.buffers.emplace_back();
    return;
  }
  array.null_count = static_cast<std::int64_t>(count - present);
  const std::uint64_t bytes = (count + 7) / 8;
  // In a column of 100 entries, [8, 24) borrows two bytes from byte 1 on. [8, 20) is copied,
  // because bits 4 to 7 of its last byte belong to entries 20 to 23.
  if (start % 8 == 0 && (count % 8 == 0 || end == validity.len())) {
    array.buffers.emplace_back(reinterpret_cast<const std::uint8_t*>(words.data()) + start / 8,
                               bytes);
    return;
  }
  // The bytes start uninitialised, and copy_shifted_bits writes each of them. The pointer stays
  // good if `made` grows later, since only the owning pointers move, not the blocks.
  std::uint8_t* bitmap =
      array.made.emplace_back(std::make_unique_for_overwrite<std::uint8_t[]>(bytes)).get();
  copy_shifted_bits(words, start, end, bitmap);
  array.buffers.emplace_back(bitmap, bytes);
}

// Offsets [start, end] as signed 32-bit values counted from offsets[start],
// in a buffer of the array's own.
void append_rebased_offsets(std::span<const std::uint64_t> offsets, std::uint64_t start,
                            std::uint64_t end, ArrowArrayData& array) {
  // Entry i lies between offsets i and i + 1, so offsets[end] is read too and must exist.
  QUELT_CHECK_LT(end, offsets.size(), "an Arrow range lies within its offsets");
  // Offsets never decrease: the last one bounds them all.
  QUELT_CHECK(offsets[end] - offsets[start] <=
                  static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()),
              "a public table's batch fits Utf8 offsets");
  // One more offset than entries, so an empty range still yields a single 0. With offsets 0, 3, 3,
  // 10 and the range [1, 3), the result is 0, 0, 7.
  const std::uint64_t count = end - start + 1;
  // A fresh byte array provides storage for the offsets it is written with.
  auto made = std::make_unique_for_overwrite<std::uint8_t[]>(count * sizeof(std::int32_t));
  auto* rebased = reinterpret_cast<std::int32_t*>(made.get());
  const std::uint64_t base = offsets[start];
  const std::uint64_t* from = offsets.data() + start;
  for (std::uint64_t entry = 0; entry < count; ++entry) {
    rebased[entry] = static_cast<std::int32_t>(from[entry] - base);
  }
  // The span is taken before the move, after which made.get() would be null. The block itself does
  // not move.
  array.buffers.emplace_back(made.get(), count * sizeof(std::int32_t));
  array.made.push_back(std::move(made));
}

// What an exported array keeps alive until its consumer releases it.
struct ExportedArray {
  // Owns the buffers built for this array; the shared storage below covers the borrowed ones. Both
  // are needed, since `buffers` may point into either.
  SharedArrowArray data;
  std::shared_ptr<const void> keep_alive;
  // The exported struct points straight at the contents of this vector and of child_pointers, so
  // neither may grow once the export is done.
  std::vector<const void*> buffer_pointers;
  std::vector<std::unique_ptr<ArrowArray>> children;
  std::vector<ArrowArray*> child_pointers;

  ~ExportedArray() {
    // A consumer may have moved a child out, leaving its release NULL.
    for (const auto& child : children) {
      if (child->release != nullptr) child->release(child.get());
    }
  }
};

// Deleting the private object also releases the children still in place, through its destructor.
// The ArrowArray struct itself belongs to whoever supplied it and is not freed here. A null
// release marks it as released.
void release_exported_array(ArrowArray* array) {
  delete static_cast<ExportedArray*>(array->private_data);
  array->private_data = nullptr;
  array->release = nullptr;
}

// Builds the whole tree in `exported` before writing to `out`, so a failed allocation leaves `out`
// untouched and frees what was built. Each child gets its own share of keep_alive and of its data,
// and can therefore outlive its parent.
void export_array_data(SharedArrowArray data, const std::shared_ptr<const void>& keep_alive,
                       ArrowArray* out) {
  auto exported = std::make_unique<ExportedArray>();
  exported->data = std::move(data);
  exported->keep_alive = keep_alive;
  const ArrowArrayData& array = *exported->data;
  for (std::size_t index = 0; index < array.buffers.size(); ++index) {
    const std::span<const std::uint8_t> buffer = array.buffers[index];
    if (!buffer.empty()) {
      exported->buffer_pointers.push_back(buffer.data());
    } else {
      // No null bitmap is a null pointer; an empty data buffer is not.
      exported->buffer_pointers.push_back(index == 0 ? nullptr : kEmptyArrowBuffer);
    }
  }
  for (const SharedArrowArray& child : array.children) {
    auto exported_child = std::make_unique<ArrowArray>();
    // Null means not yet filled. If the recursive call below throws, the destructor of the parent
    // skips this child instead of calling a release that was never set.
    exported_child->release = nullptr;
    exported->children.push_back(std::move(exported_child));
    export_array_data(child, keep_alive, exported->children.back().get());
    exported->child_pointers.push_back(exported->children.back().get());
  }
  *out = ArrowArray{};
  out->length = array.length;
  out->null_count = array.null_count;
  // The range's start is already applied to the buffers, so consumers read from entry 0.
  out->offset = 0;
  out->n_buffers = static_cast<std::int64_t>(exported->buffer_pointers.size());
  out->n_children = static_cast<std::int64_t>(exported->child_pointers.size());
  out->buffers = exported->buffer_pointers.data();
  out->children = exported->child_pointers.empty() ? nullptr : exported->child_pointers.data();
  out->dictionary = nullptr;
  out->release = &release_exported_array;
  // Ownership passes to `out` as the last step. Only the pointer changes hands, so the addresses
  // stored above remain valid.
  out->private_data = exported.release();
}

// Holds the strings and child structs that an exported schema node points to, until that node is
// released.
struct ExportedSchema {
  std::string format;
  std::string name;
  std::vector<std::unique_ptr<ArrowSchema>> children;
  std::vector<ArrowSchema*> child_pointers;

  ~ExportedSchema() {
    for (const auto& child : children) {
      if (child->release != nullptr) child->release(child.get());
    }
  }
};

void release_exported_schema(ArrowSchema* schema) {
  delete static_cast<ExportedSchema*>(schema->private_data);
  schema->private_data = nullptr;
  schema->release = nullptr;
}

// Works like export_array_data: children first, `out` last. The flags come from the caller because
// nullability is stored in the field, not in its type.
void export_schema_node(std::string_view name, const ArrowDataType& type, std::int64_t flags,
                        ArrowSchema* out) {
  auto exported = std::make_unique<ExportedSchema>();
  exported->format = type.format;
  exported->name = std::string(name);
  for (const ArrowField& field : type.children) {
    auto child = std::make_unique<ArrowSchema>();
    child->release = nullptr;
    exported->children.push_back(std::move(child));
    export_schema_node(field.name, field.type, field.nullable ? ARROW_FLAG_NULLABLE : 0,
                       exported->children.back().get());
    exported->child_pointers.push_back(exported->children.back().get());
  }
  *out = ArrowSchema{};
  // These point into the strings inside `exported`. They stay valid because the object remains at
  // its heap address until release.
  out->format = exported->format.c_str();
  out->name = exported->name.c_str();
  out->metadata = nullptr;
  out->flags = flags;
  out->n_children = static_cast<std::int64_t>(exported->child_pointers.size());
  out->children = exported->child_pointers.empty() ? nullptr : exported->child_pointers.data();
  out->dictionary = nullptr;
  out->release = &release_exported_schema;
  out->private_data = exported.release();
}

// The C stream over a copy of a table's batches.
struct TableStream {
  // Shares the view's schema, while the batches carry their own hold on the table's storage, so
  // the stream can outlive the table it was made from.
  std::shared_ptr<const ArrowSchemaFields> schema;
  std::vector<ArrowRecordBatch> batches;
  // Index of the batch that get_next hands out next; equal to the number of batches once the
  // stream has ended.
  std::size_t next = 0;
  std::string last_error;
};

// No exception may cross into the consumer: a failure becomes an errno code
// with its text kept for get_last_error.
template <typename Body>
int run_stream_callback(ArrowArrayStream* stream, Body body) {
  auto* state = static_cast<TableStream*>(stream->private_data);
  try {
    // Cleared first, so that after a successful call get_last_error answers NULL.
    state->last_error.clear();
    body(*state);
    return 0;
  } catch (const std::bad_alloc&) {
    state->last_error = "out of memory";
    return ENOMEM;
  } catch (const std::exception& failure) {
    state->last_error = failure.what();
    return EIO;
  }
}

// Exports a fresh copy on each call, so a consumer may ask for the schema more than once and
// releases each one separately.
int table_stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
  return run_stream_callback(
      stream, [out](TableStream& state) { export_arrow_schema(*state.schema, out); });
}

int table_stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
  return run_stream_callback(stream, [out](TableStream& state) {
    // The end is a success with a null release, and asking again gives the same answer.
    if (state.next == state.batches.size()) {
      *out = ArrowArray{};
      out->release = nullptr;
      return;
    }
    export_arrow_record_batch(state.batches[state.next], out);
    // Advances only after the export succeeded, so a call that failed leaves the same batch next
    // in line.
    ++state.next;
  });
}

const char* table_stream_get_last_error(ArrowArrayStream* stream) {
  const auto* state = static_cast<const TableStream*>(stream->private_data);
  return state->last_error.empty() ? nullptr : state->last_error.c_str();
}

// Arrays already handed out stay usable, as each holds its own share of its data and storage.
void release_table_stream(ArrowArrayStream* stream) {
  delete static_cast<TableStream*>(stream->private_data);
  stream->private_data = nullptr;
  stream->release = nullptr;
}

ArrowDataType arrow_type_of_kind(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Str:
      return {kUtf8Format, {}};
    case ColumnKind::Int:
      return {kInt64Format, {}};
    case ColumnKind::Float:
      return {kFloat64Format, {}};
    case ColumnKind::Date:
      return {kDate32Format, {}};
    case ColumnKind::DateTime:
      return {kTimestampSecondsFormat, {}};
  }
  internal_error("a column kind is one of five");
}

}  // namespace

// A list recurses into its items: a list of integers becomes "+l" with one child named "item" of
// type "l".
ArrowDataType arrow_type_of_column(const PublicColumn& column) {
  switch (column.kind()) {
    case PublicColumn::Kind::Str:
      return arrow_type_of_kind(ColumnKind::Str);
    case PublicColumn::Kind::Int:
      return arrow_type_of_kind(ColumnKind::Int);
    case PublicColumn::Kind::Float:
      return arrow_type_of_kind(ColumnKind::Float);
    case PublicColumn::Kind::Date:
      return arrow_type_of_kind(ColumnKind::Date);
    case PublicColumn::Kind::DateTime:
      return arrow_type_of_kind(ColumnKind::DateTime);
    case PublicColumn::Kind::List:
      return {kListFormat,
              {ArrowField{kListItemName, arrow_type_of_column(column.list().items), true}}};
  }
  internal_error("a public column kind is one of six");
}

ArrowSchemaFields arrow_fields_of_table(const PublicTable& table) {
  ArrowSchemaFields fields;
  fields.reserve(table.columns().size());
  for (std::size_t column = 0; column < table.columns().size(); ++column) {
    fields.push_back(
        ArrowField{table.names()[column], arrow_type_of_column(table.columns()[column]), true});
  }
  return fields;
}

// Buffers are appended in the order Arrow gives them: null bitmap, then offsets if the type has
// them, then the data. export_array_data relies on the bitmap being at index 0.
SharedArrowArray column_to_arrow_array(const PublicColumn& column, std::uint64_t start,
                                       std::uint64_t end) {
  // Without this, end - start would wrap around in the helpers, which assume an ordered range.
  QUELT_CHECK_LE(start, end, "an Arrow range runs forward");
  auto array = std::make_shared<ArrowArrayData>();
  array->length = static_cast<std::int64_t>(end - start);
  switch (column.kind()) {
    case PublicColumn::Kind::Str: {
      const Text& text = column.text();
      QUELT_CHECK_LT(end, text.offsets.size(), "an Arrow range lies within its column");
      append_null_bitmap(text.validity, start, end, *array);
      append_rebased_offsets(text.offsets, start, end, *array);
      const std::uint64_t first = text.offsets[start];
      const std::uint64_t last = text.offsets[end];
      QUELT_CHECK_LE(last, text.bytes.size(), "a text offset lies within its bytes");
      // Starts at the first byte of the range, matching offsets that were rebased to 0.
      array->buffers.emplace_back(reinterpret_cast<const std::uint8_t*>(text.bytes.data()) + first,
                                  last - first);
      break;
    }
    case PublicColumn::Kind::Int:
    // Date-times are stored as 64-bit integers like Int columns; only the format string in the
    // schema tells them apart.
    case PublicColumn::Kind::DateTime: {
      const IntValues& values = column.int64_values();
      append_null_bitmap(values.validity, start, end, *array);
      array->buffers.push_back(arrow_value_buffer(values.values, start, end));
      break;
    }
    case PublicColumn::Kind::Float: {
      const FloatValues& values = column.float64_values();
      append_null_bitmap(values.validity, start, end, *array);
      array->buffers.push_back(arrow_value_buffer(values.values, start, end));
      break;
    }
    case PublicColumn::Kind::Date: {
      const DayValues& values = column.days();
      append_null_bitmap(values.validity, start, end, *array);
      array->buffers.push_back(arrow_value_buffer(values.values, start, end));
      break;
    }
    case PublicColumn::Kind::List: {
      const PublicList& list = column.list();
      QUELT_CHECK_LT(end, list.offsets.size(), "an Arrow range lies within its column");
      append_null_bitmap(list.validity, start, end, *array);
      append_rebased_offsets(list.offsets, start, end, *array);
      // The child covers just the items these lists use, matching the rebased offsets. With
      // offsets 0, 2, 5, the range [1, 2) gets the offsets 0, 3 and the items [2, 5).
      array->children.push_back(
          column_to_arrow_array(list.items, list.offsets[start], list.offsets[end]));
      break;
    }
  }
  return array;
}

std::vector<SharedArrowArray> batch_arrays(const PublicTable& table, std::uint64_t start,
                                           std::uint64_t end) {
  std::vector<SharedArrowArray> arrays;
  arrays.reserve(table.columns().size());
  for (const PublicColumn& column : table.columns()) {
    arrays.push_back(column_to_arrow_array(column, start, end));
  }
  return arrays;
}

// Chunk lengths are laid end to end: chunks of 3 and 2 rows give the ranges [0, 3) and [3, 5). A
// table without columns still yields one batch per chunk, with the length taken from the chunk.
std::vector<ArrowRecordBatch> public_table_batches(const PublicTable& table,
                                                   const ArrowSchemaFields& schema) {
  std::vector<ArrowRecordBatch> batches;
  batches.reserve(table.chunks().size());
  std::uint64_t start = 0;
  for (const std::uint64_t length : table.chunks()) {
    ArrowRecordBatch batch;
    batch.length = static_cast<std::int64_t>(length);
    batch.columns = batch_arrays(table, start, start + length);
    QUELT_CHECK(batch.columns.size() == schema.size(),
                "a public table's columns form each of its batches");
    for (const SharedArrowArray& array : batch.columns) {
      QUELT_CHECK(array->length == batch.length,
                  "a public table's columns form each of its batches");
    }
    batches.push_back(std::move(batch));
    start += length;
  }
  return batches;
}

// Concurrent first callers wait for one build and then share its result. If the build throws, the
// guard stays open and a later call tries again.
const ArrowView& init_arrow_view(const PublicTable& table) {
  const PublicTable::Inner& inner = table.inner();
  std::call_once(inner.arrow_once, [&] {
    auto view = std::make_shared<ArrowView>();
    view->schema = std::make_shared<const ArrowSchemaFields>(arrow_fields_of_table(table));
    view->batches = public_table_batches(table, *view->schema);
    // Stored only when complete, so a failed build leaves no partial view behind.
    inner.arrow = std::move(view);
  });
  return *inner.arrow;
}

const ArrowSchemaFields& arrow_view_schema(const PublicTable& table) {
  return *init_arrow_view(table).schema;
}

const std::vector<ArrowRecordBatch>& arrow_view_batches(const PublicTable& table) {
  return init_arrow_view(table).batches;
}

// Copies the batch records and their shared pointers, not the buffers.
std::vector<ArrowRecordBatch> held_arrow_view_batches(const PublicTable& table) {
  std::vector<ArrowRecordBatch> batches = arrow_view_batches(table);
  const std::shared_ptr<const void> storage = table.shared_storage();
  // Set on the copies only. In the view itself, which the table's storage owns, this pointer would
  // form a cycle and the storage would never be freed.
  for (ArrowRecordBatch& batch : batches) batch.keep_alive = storage;
  return batches;
}

// A name asked for twice gives two fields, and an empty list of names gives an empty schema rather
// than nothing.
std::optional<ArrowSchemaFields> arrow_schema_for_fields(std::span<const ColumnField> fields,
                                                         std::span<const std::string> names) {
  ArrowSchemaFields schema;
  schema.reserve(names.size());
  for (const std::string& name : names) {
    const ColumnField* found = nullptr;
    for (const ColumnField& field : fields) {
      if (field.name == name) {
        found = &field;
        break;
      }
    }
    if (found == nullptr) return std::nullopt;
    schema.push_back(ArrowField{found->name, arrow_type_of_kind(found->kind), true});
  }
  return schema;
}

// The C interface describes a record batch's schema as an unnamed struct with one child per
// column.
void export_arrow_schema(const ArrowSchemaFields& schema, ArrowSchema* out) {
  export_schema_node("", ArrowDataType{kStructFormat, schema}, 0, out);
}

// Wraps the columns in a new struct array that shares them. The length comes from the batch, so it
// is right even without columns to take it from.
void export_arrow_record_batch(const ArrowRecordBatch& batch, ArrowArray* out) {
  auto record = std::make_shared<ArrowArrayData>();
  record->length = batch.length;
  record->buffers.emplace_back();  // a struct array's null bitmap: none
  record->children = batch.columns;
  export_array_data(std::move(record), batch.keep_alive, out);
}

// Everything that can fail happens before `out` is written. The view is built here if this is its
// first use, and held_arrow_view_batches then reads the same one.
void export_public_table_stream(const PublicTable& table, ArrowArrayStream* out) {
  const ArrowView& view = init_arrow_view(table);
  auto stream = std::make_unique<TableStream>();
  stream->schema = view.schema;
  stream->batches = held_arrow_view_batches(table);
  *out = ArrowArrayStream{};
  out->get_schema = &table_stream_get_schema;
  out->get_next = &table_stream_get_next;
  out->get_last_error = &table_stream_get_last_error;
  out->release = &release_table_stream;
  out->private_data = stream.release();
}

}  // namespace quelt
