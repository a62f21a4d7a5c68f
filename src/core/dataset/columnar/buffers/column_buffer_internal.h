// Helpers shared by the per-cell and the whole-column buffer operations.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/dataset/columnar/buffers/column_buffer.h"

namespace quelt::column_internal {

// The typed variant that holds present cells of the kind.
BufferVariant variant_for_kind(CellKind kind);
// n missing rows of the variant, with default placeholders.
ColumnBuffer::Storage missing_storage(BufferVariant variant, std::uint64_t n);
// The buffer as Owned cells, missing rows as Missing cells.
void convert_to_owned(ColumnBuffer& buffer);
// Appends to the byte store a text that may view the store itself.
void append_text_bytes(column_storage::Text& text, std::string_view value);

// Answers store(data) over the buffer's typed storage (values or texts with
// their validity); false for a buffer without one (all missing, or cells
// owned one by one).
template <class Store>
bool with_typed_storage(ColumnBuffer& buffer, Store&& store) {
  return std::visit(
      [&](auto& data) -> bool {
        using S = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<S, column_storage::AllMissing> ||
                      std::is_same_v<S, column_storage::Owned>) {
          return false;
        } else {
          return store(data);
        }
      },
      buffer.storage());
}

}  // namespace quelt::column_internal
