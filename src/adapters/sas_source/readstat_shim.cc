/*
 * Runs ReadStat over a SAS file held in memory and forwards its metadata, variables and values to
 * the caller's handlers. `parse_sas_snapshot` fills a thread-local state, registers the in-memory
 * I/O functions and the forwarding callbacks, runs one of two parsers and translates the result
 * into a shim code. The callbacks build on each other: the metadata callback checks the dimensions
 * and stores the variable count, which the variable callback needs to recognise the last variable.
 * Each parse overwrites the state, so a handler must not start another parse on the same thread.
 */
#include "adapters/sas_source/readstat_shim.h"

#include <readstat.h>

#include <cstring>
#include <optional>
#include <vector>

#include "adapters/sas_source/sas7bdat_layout.h"
#include "adapters/sas_source/transport_file.h"

namespace quelt {
namespace {

// The bytes ReadStat reads through the I/O handlers.
struct SasSnapshot {
  // This view can be cut short during a transport parse, whereas the state's `source` keeps the
  // whole file for the exactness checks.
  std::string_view bytes;
  // Stays between 0 and the size of the view: seeks outside that range are refused and reads
  // advance by no more than what is left.
  std::int64_t position = 0;
};

// The state of the parse running on this thread.
struct SasShimState {
  SasLimits limits;
  std::optional<SasRecordedLimit> recorded;
  const SasHandlers* handlers = nullptr;
  const TransportLayout* layout = nullptr;
  std::string_view source;
  bool transport = false;
  const Sas7bdatLayout* sas7bdat = nullptr;
  // Rows arrive in order: the live rows among the delivered rows before
  // `rank_cursor`, counted on from the last row asked.
  std::uint64_t rank_cursor = 0;
  std::int64_t live_before_cursor = 0;
  // Set when the caller decodes a transport file's observations itself:
  // once the last variable is handed over, where the observations start.
  std::optional<std::uint64_t>* rows_start = nullptr;
  SasSnapshot* snapshot = nullptr;
  std::int64_t variables = 0;
};

// The live row of a delivered row, or -1 for a deleted one.
std::int64_t sas_live_row(SasShimState& state, std::uint64_t row) {
  // With the second of four rows deleted, rows 0, 1, 2 and 3 answer 0, -1, 1 and 2. Asking again
  // for the same row, as happens for each of its columns, moves nothing. The caller must have
  // checked that the row lies within `deleted`.
  const std::vector<bool>& deleted = state.sas7bdat->deleted;
  // The cursor only counts forwards, so a request for an earlier row starts again from the first
  // one.
  if (row < state.rank_cursor) {
    state.rank_cursor = 0;
    state.live_before_cursor = 0;
  }
  for (; state.rank_cursor < row; ++state.rank_cursor) {
    if (!deleted[state.rank_cursor]) ++state.live_before_cursor;
  }
  return deleted[row] ? -1 : state.live_before_cursor;
}

thread_local SasShimState sas_shim_state;

int sas_snapshot_open(const char*, void* io) {
  static_cast<SasSnapshot*>(io)->position = 0;
  return 0;
}
int sas_snapshot_close(void*) { return 0; }

readstat_off_t sas_snapshot_seek(readstat_off_t offset, readstat_io_flags_t whence, void* io) {
  auto* snapshot = static_cast<SasSnapshot*>(io);
  const auto size = static_cast<std::int64_t>(snapshot->bytes.size());
  std::int64_t base = 0;
  if (whence == READSTAT_SEEK_CUR) {
    base = snapshot->position;
  } else if (whence == READSTAT_SEEK_END) {
    base = size;
  } else if (whence != READSTAT_SEEK_SET) {
    return -1;
  }
  std::int64_t target = 0;
  // Seeking exactly to the end is allowed, anything past it is not. In a view of 100 bytes at
  // position 90, moving on by 10 gives 100 and by 11 gives -1, with the position left as it was.
  if (__builtin_add_overflow(base, static_cast<std::int64_t>(offset), &target) || target < 0 ||
      target > size) {
    return -1;
  }
  snapshot->position = target;
  return target;
}

ssize_t sas_snapshot_read(void* buffer, size_t count, void* io) {
  auto* snapshot = static_cast<SasSnapshot*>(io);
  const auto left = static_cast<std::uint64_t>(snapshot->bytes.size()) -
                    static_cast<std::uint64_t>(snapshot->position);
  // Reads near the end are shortened: with 10 bytes left, a request for 20 copies 10 and the next
  // one returns 0.
  const std::uint64_t n = std::min<std::uint64_t>(count, left);
  if (n > 0) std::memcpy(buffer, snapshot->bytes.data() + snapshot->position, n);
  snapshot->position += static_cast<std::int64_t>(n);
  return static_cast<ssize_t>(n);
}

readstat_error_t sas_snapshot_update(long, readstat_progress_handler, void*, void*) {
  return READSTAT_OK;
}

// The dimension check: rows, then columns, then cells; only the first
// recording of a parse is kept.
bool sas_dimensions_admitted(std::uint64_t rows, std::uint64_t columns) {
  SasShimState& state = sas_shim_state;
  if (state.recorded) return false;
  if (rows > state.limits.rows) {
    state.recorded = SasRecordedLimit{1, state.limits.rows, rows, true};
  } else if (columns > state.limits.columns) {
    state.recorded = SasRecordedLimit{2, state.limits.columns, columns, true};
  } else if (columns != 0 && state.limits.cells / columns < rows) {
    // The division in the condition finds an excess without multiplying first, which could
    // overflow. With 7 columns and a limit of 100 cells, 100 / 7 is 14, so 14 rows pass and 15 are
    // refused with a product of 105.
    std::uint64_t product = 0;
    const bool overflow = __builtin_mul_overflow(rows, columns, &product);
    // When even the product overflows, 0 is stored and the last flag is false, marking the amount
    // as not known.
    state.recorded = SasRecordedLimit{3, state.limits.cells, overflow ? 0 : product, !overflow};
  }
  return !state.recorded;
}

int sas_forward_metadata(readstat_metadata_t* metadata, void* context) {
  std::int64_t rows = readstat_get_row_count(metadata);
  if (const Sas7bdatLayout* layout = sas_shim_state.sas7bdat) {
    // ReadStat's count is replaced by the layout's live rows, so both the limits and the handler
    // work without deleted rows.
    rows = static_cast<std::int64_t>(layout->live_rows());
  }
  const std::int32_t variables = readstat_get_var_count(metadata);
  sas_shim_state.variables = variables;
  // A negative count is taken as 0 for the limit check only; the handler still receives the number
  // as it is.
  const std::uint64_t known_rows = rows > 0 ? static_cast<std::uint64_t>(rows) : 0;
  const std::uint64_t columns = variables > 0 ? static_cast<std::uint64_t>(variables) : 0;
  if (!sas_dimensions_admitted(known_rows, columns)) return READSTAT_HANDLER_ABORT;
  return sas_shim_state.handlers->metadata(rows, variables,
                                           readstat_get_file_format_version(metadata),
                                           readstat_get_file_encoding(metadata), context);
}

// The observations are left to the caller when the file lays them out as
// the layout says: right after the last variable's header records, each
// variable after the one before it. The parser then finds no bytes left.
void sas_leave_transport_rows(SasShimState& state) {
  const TransportLayout* layout = state.layout;
  const auto position = static_cast<std::uint64_t>(state.snapshot->position);
  if (!layout || !layout->contiguous ||
      layout->variables.size() != static_cast<std::uint64_t>(state.variables) ||
      layout->observations_start != position) {
    return;
  }
  *state.rows_start = position;
  // Cutting the view at the current position leaves nothing to read, so ReadStat delivers no
  // values and the caller decodes the rows from `rows_start`.
  state.snapshot->bytes = state.snapshot->bytes.substr(0, position);
}

int sas_forward_variable(int index, readstat_variable_t* variable, const char*, void* context) {
  SasShimState& state = sas_shim_state;
  const char* name = readstat_variable_get_name(variable);
  // An empty name is passed on as null, giving the handler one form for a variable without a name.
  if (name && name[0] == '\0') name = nullptr;
  const int answer = state.handlers->variable(
      index, name, readstat_variable_get_storage_width(variable),
      readstat_variable_get_type_class(variable) == READSTAT_TYPE_CLASS_STRING, context);
  // Applies only once the handler has accepted the last variable, for example index 4 of 5.
  // Cutting the view any earlier would take away header records still to be read.
  if (answer == 0 && state.rows_start && state.transport && index >= 0 &&
      static_cast<std::int64_t>(index) + 1 == state.variables) {
    sas_leave_transport_rows(state);
  }
  return answer;
}

int sas_forward_value(int row, readstat_variable_t* variable, readstat_value_t value,
                      void* context) {
  SasShimState& state = sas_shim_state;
  if (state.sas7bdat && !state.sas7bdat->deleted.empty() && row >= 0) {
    const auto delivered = static_cast<std::uint64_t>(row);
    // A row beyond the layout's deletion flags stops the parse, which also keeps `sas_live_row`
    // within its vector.
    if (delivered >= state.sas7bdat->deleted.size()) return READSTAT_HANDLER_ABORT;
    const std::int64_t live = sas_live_row(state, delivered);
    // Values of a deleted row are dropped but answered with OK, so the parse goes on to the rows
    // after it.
    if (live < 0) return READSTAT_HANDLER_OK;
    row = static_cast<int>(live);
  }
  const int index = readstat_variable_get_index(variable);
  // A value is missing when it is marked so, or when the variable's rules
  // call it missing; a variable without rules calls nothing missing, and its
  // double or text is read straight from the value.
  const bool marked = value.is_system_missing != 0 || value.is_tagged_missing != 0;
  const bool plain = !marked && variable->missingness.missing_ranges_count == 0;
  if (plain && value.type == READSTAT_TYPE_STRING) {
    const char* text = value.v.string_value;
    return state.handlers->value(row, index, text ? text : "", 0.0, false, true, context);
  }
  if (plain && value.type == READSTAT_TYPE_DOUBLE) {
    bool exact = true;
    if (state.transport && state.layout && row >= 0 && index >= 0) {
      exact = transport_value_exact(*state.layout, state.source, static_cast<std::uint64_t>(row),
                                    static_cast<std::uint64_t>(index));
    }
    return state.handlers->value(row, index, nullptr, value.v.double_value, false, exact, context);
  }
  // Reached by marked values, by variables with missing rules and by types other than string and
  // double; the accessor functions below then do the conversion.
  const bool missing = marked || readstat_value_is_defined_missing(value, variable) != 0;
  if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) {
    const char* text = readstat_string_value(value);
    return state.handlers->value(row, index, text ? text : "", 0.0, missing, true, context);
  }
  bool exact = true;
  // A missing number is not checked against the file and keeps `exact` true.
  if (state.transport && state.layout && !missing && row >= 0 && index >= 0) {
    exact = transport_value_exact(*state.layout, state.source, static_cast<std::uint64_t>(row),
                                  static_cast<std::uint64_t>(index));
  }
  return state.handlers->value(row, index, nullptr, readstat_double_value(value), missing, exact,
                               context);
}

}  // namespace

int parse_sas_snapshot(std::string_view source, bool transport, const SasLimits& limits,
                       const SasHandlers& handlers, const TransportLayout* layout,
                       const Sas7bdatLayout* sas7bdat, SasRecordedLimit& recorded,
                       std::optional<std::uint64_t>* rows_start) {
  SasShimState& state = sas_shim_state;
  SasSnapshot snapshot{source, 0};
  state = SasShimState{limits,   std::nullopt, &handlers, layout,     source, transport,
                       sas7bdat, 0,            0,         rows_start, &snapshot, 0};
  // Cleared before anything can fail, so a position from an earlier parse does not survive into
  // this one.
  if (rows_start) rows_start->reset();
  readstat_parser_t* parser = readstat_parser_init();
  if (!parser) return kSasShimAllocation;
  readstat_set_open_handler(parser, sas_snapshot_open);
  readstat_set_close_handler(parser, sas_snapshot_close);
  readstat_set_seek_handler(parser, sas_snapshot_seek);
  readstat_set_read_handler(parser, sas_snapshot_read);
  readstat_set_update_handler(parser, sas_snapshot_update);
  readstat_set_io_ctx(parser, &snapshot);
  // Texts reach the handlers as the file holds them: the reader decodes them
  // from the input's declared encoding.
  readstat_set_file_character_encoding(parser, "UTF-8");
  readstat_set_handler_character_encoding(parser, "UTF-8");
  readstat_set_metadata_handler(parser, sas_forward_metadata);
  readstat_set_variable_handler(parser, sas_forward_variable);
  readstat_set_value_handler(parser, sas_forward_value);
  const readstat_error_t result =
      transport ? readstat_parse_xport(parser, "snapshot", handlers.context)
                : readstat_parse_sas7bdat(parser, "snapshot", handlers.context);
  readstat_parser_free(parser);
  // Has to come before the switch: an exceeded limit also aborts the parser, and its result alone
  // would not say which limit was hit.
  if (state.recorded) {
    recorded = *state.recorded;
    return kSasShimRecordedLimit;
  }
  switch (result) {
    case READSTAT_OK:
      return kSasShimOk;
    case READSTAT_ERROR_MALLOC:
      return kSasShimAllocation;
    case READSTAT_ERROR_UNSUPPORTED_COMPRESSION:
      return kSasShimUnsupportedCompression;
    case READSTAT_ERROR_CONVERT_BAD_STRING:
      return kSasShimBadText;
    case READSTAT_ERROR_UNSUPPORTED_FILE_FORMAT_VERSION:
      return kSasShimUnsupportedVersion;
    default:
      // Remaining ReadStat errors are returned under their own numbers, including the abort that
      // follows when a caller's handler stops the parse.
      return static_cast<int>(result);
  }
}

}  // namespace quelt
