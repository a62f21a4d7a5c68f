/*
 * Puts a column together by recording, for each row, which piece and which position in it supplies
 * the cell, and copying cells only at the end. Pieces are added in any number, a later claim
 * replacing an earlier one, and finishing consumes the assembly. Finishing picks the cheapest of
 * three ways: hand back a single piece that already is the result, copy values and bits when the
 * pieces share one typed variant, or push cell by cell. The builders at the end fill a buffer from
 * listed rows or from one repeated cell.
 */
#include "core/dataset/columnar/buffers/column_assembly.h"

#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/column_buffer_internal.h"
#include "core/internal_error.h"
#include "core/memory_advice.h"

namespace quelt {
namespace {

// The typed variant every piece shares (AllMissing pieces aside), or none
// when a piece is Owned or two pieces differ.
std::optional<BufferVariant> shared_piece_variant(const std::vector<ColumnBuffer>& pieces) {
  // Stays empty when there are no pieces or all are AllMissing, so those assemblies also take the
  // cell-by-cell path.
  std::optional<BufferVariant> shared;
  for (const ColumnBuffer& piece : pieces) {
    const BufferVariant variant = piece.variant();
    if (variant == BufferVariant::AllMissing) continue;
    if (variant == BufferVariant::Owned) return std::nullopt;
    if (shared && *shared != variant) return std::nullopt;
    shared = variant;
  }
  return shared;
}

// Assembles pieces of one typed variant by copying values and validity bits
// (a Text's bytes sized once, then copied per row); false when no claimed
// cell is present (the result is then AllMissing).
template <class S>
bool assemble_typed(const ColumnAssembly& assembly, S& out) {
  const std::uint64_t rows = assembly.entries.size();
  // Each piece as the variant, none for an AllMissing piece.
  std::vector<const S*> typed(assembly.pieces.size(), nullptr);
  for (std::size_t piece = 0; piece < typed.size(); ++piece) {
    typed[piece] = assembly.pieces[piece].get_if<S>();
  }
  // Null for an unclaimed row and for a row claimed by an AllMissing piece; both end up missing.
  const auto claimed = [&](std::uint64_t row) -> const S* {
    const ColumnAssemblyEntry entry = assembly.entries[row];
    return entry.piece == kNoColumnPiece ? nullptr : typed[entry.piece];
  };
  out.validity = new_bit_list(rows, false);
  // This pointer is held through both branches below, so validity must not be resized after this
  // point.
  std::uint64_t* bits = out.validity.mutable_words().data();
  bool any = false;
  if constexpr (std::is_same_v<S, column_storage::Text>) {
    // Sums the lengths of present texts only, so bytes that no present row refers to are left
    // behind.
    std::uint64_t total = 0;
    for (std::uint64_t row = 0; row < rows; ++row) {
      const S* piece = claimed(row);
      const std::uint64_t position = assembly.entries[row].position;
      if (piece == nullptr || !word_bit(piece->validity.words().data(), position)) continue;
      const column_storage::TextRange range = piece->offsets[position];
      total += range.end - range.start;
    }
    out.bytes.resize(total);
    char* target = out.bytes.data();
    std::uint64_t end = 0;
    // The callback carries `end` from row to row and so relies on being called in ascending row
    // order. Texts of 3 and 2 bytes with a missing row between them give the ranges {0, 3}, {3, 3}
    // and {3, 5}, with total 5.
    out.offsets.append_ranges(rows, total, [&](std::uint64_t row) {
      const std::uint64_t start = end;
      const S* piece = claimed(row);
      const std::uint64_t position = assembly.entries[row].position;
      if (piece != nullptr && word_bit(piece->validity.words().data(), position)) {
        const column_storage::TextRange range = piece->offsets[position];
        std::memcpy(target + start, piece->bytes.data() + range.start, range.end - range.start);
        end += range.end - range.start;
        bits[row / 64] |= std::uint64_t{1} << (row % 64);
        any = true;
      }
      return column_storage::TextRange{start, end};
    });
  } else {
    out.values.resize(rows);
    for (std::uint64_t row = 0; row < rows; ++row) {
      const S* piece = claimed(row);
      if (piece == nullptr) continue;
      const std::uint64_t position = assembly.entries[row].position;
      // Copied before the validity test, so a missing cell brings its placeholder value along; the
      // bit alone decides whether the row is present.
      out.values[row] = piece->values[position];
      if (word_bit(piece->validity.words().data(), position)) {
        bits[row / 64] |= std::uint64_t{1} << (row % 64);
        any = true;
      }
    }
  }
  return any;
}

}  // namespace

// Each entry is default-constructed with kNoColumnPiece, so every row starts unclaimed.
ColumnAssembly new_column_assembly(std::uint64_t rows) {
  ColumnAssembly assembly;
  reserve_offered(assembly.entries, rows);
  assembly.entries.resize(rows);
  return assembly;
}

void add_column_piece(ColumnAssembly& assembly, std::span<const std::uint64_t> rows,
                      ColumnBuffer piece) {
  // The index the piece will have once it is pushed below. It must stay under kNoColumnPiece,
  // which marks an unclaimed row.
  const std::uint64_t number = assembly.pieces.size();
  QUELT_CHECK_LT(number, kNoColumnPiece, "a column piece number fits 32 bits");
  QUELT_CHECK_LE(rows.size(), std::numeric_limits<std::uint32_t>::max(),
                 "a column piece position fits 32 bits");
  for (std::uint64_t i = 0; i < rows.size(); ++i) {
    QUELT_CHECK_LT(rows[i], assembly.entries.size(), "a piece row within the assembly");
    // As the first piece, rows {4, 1} set entry 4 to {0, 0} and entry 1 to {0, 1}. A row listed
    // twice keeps the later position.
    assembly.entries[rows[i]] = {static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(i)};
  }
  assembly.pieces.push_back(std::move(piece));
}

ColumnBuffer finish_column_assembly(ColumnAssembly assembly) {
  const std::uint64_t rows = assembly.entries.size();
  // Positions are checked here rather than when a piece is added; assemble_typed then indexes the
  // pieces' values and ranges without checks of its own.
  for (const ColumnAssemblyEntry& entry : assembly.entries) {
    if (entry.piece == kNoColumnPiece) continue;
    QUELT_CHECK_LT(entry.piece, assembly.pieces.size(), "one part");
    QUELT_CHECK_LT(entry.position, assembly.pieces[entry.piece].rows(),
                   "a piece position within its piece");
  }
  if (assembly.pieces.size() == 1) {
    bool whole = true;
    for (std::uint64_t row = 0; row < rows && whole; ++row) {
      whole = assembly.entries[row].piece == 0 && assembly.entries[row].position == row;
    }
    // The row counts must match too: a piece with more cells than the assembly has rows can still
    // pass the loop above.
    if (whole && assembly.pieces[0].rows() == rows) return std::move(assembly.pieces[0]);
  }
  const std::optional<BufferVariant> shared = shared_piece_variant(assembly.pieces);
  if (!shared) {
    // Owned or mixed pieces: the pushes decide the variant cell by cell.
    ColumnBuffer out;
    bool reserved = false;
    for (std::uint64_t row = 0; row < rows; ++row) {
      const ColumnAssemblyEntry& entry = assembly.entries[row];
      if (entry.piece == kNoColumnPiece) {
        push_missing_cell(out);
      } else {
        push_column_cell(out, read_column_cell(assembly.pieces[entry.piece], entry.position));
      }
      // The count is of the rows still to come: if the first present cell is at row 10 of 100,
      // room for 89 more is asked for.
      reserve_rest_once_typed(out, reserved, rows - row - 1);
    }
    return out;
  }
  // Starts with zero rows because assemble_typed sizes the validity and the values or ranges
  // itself.
  ColumnBuffer out(column_internal::missing_storage(*shared, 0));
  const bool any = std::visit(
      [&assembly](auto& data) -> bool {
        using S = std::decay_t<decltype(data)>;
        // shared_piece_variant returns neither of these variants; the branch exists because the
        // visitor must compile for each alternative.
        if constexpr (std::is_same_v<S, column_storage::AllMissing> ||
                      std::is_same_v<S, column_storage::Owned>) {
          return false;
        } else {
          return assemble_typed(assembly, data);
        }
      },
      out.storage());
  // A typed buffer without a present cell is replaced by the plain row count, as pushing only
  // missing cells would leave it.
  if (!any) return ColumnBuffer(column_storage::AllMissing{rows});
  return out;
}

ColumnBuffer gather_column_rows(const ColumnBuffer& buffer, std::span<const std::uint64_t> rows) {
  ColumnBuffer out;
  append_gathered_rows(out, buffer, rows);
  return out;
}

ColumnBuffer repeat_cell(const CellRef& cell, std::uint64_t n) {
  if (n == 0 || std::holds_alternative<Missing>(cell)) {
    return ColumnBuffer(column_storage::AllMissing{n});
  }
  // For fixed-size values this already writes the cell's value into all n rows with their bits
  // clear, so setting the bits below completes them. Only a text still needs its bytes and ranges.
  ColumnBuffer out = new_missing_buffer(cell, n);
  std::visit(
      [&cell, n](auto& data) {
        using S = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<S, column_storage::Text>) {
          // Every row keeps bytes of its own.
          const std::string_view text = std::get<std::string_view>(cell);
          data.bytes.reserve(text.size() * n);
          // The text "ab" repeated 3 times gives the bytes "ababab" and the ranges {0, 2}, {2, 4}
          // and {4, 6}.
          for (std::uint64_t row = 0; row < n; ++row) {
            const std::uint64_t start = data.bytes.size();
            data.bytes.append(text);
            data.offsets[row] = {start, data.bytes.size()};
          }
          data.validity = new_bit_list(n, true);
        } else if constexpr (!std::is_same_v<S, column_storage::AllMissing> &&
                             !std::is_same_v<S, column_storage::Owned>) {
          data.validity = new_bit_list(n, true);
        }
      },
      out.storage());
  return out;
}

}  // namespace quelt
