/*
 * Maps each limit resource to its fixed lower-case name; the views point at string literals, so
 * they stay valid for the whole run.
 */
#include "core/dataset/columnar/buffers/execution_terms.h"

#include "core/internal_error.h"

namespace quelt {

std::string_view limit_resource_name(LimitResource resource) {
  switch (resource) {
    case LimitResource::Rows:
      return "rows";
    case LimitResource::Cells:
      return "cells";
    case LimitResource::Columns:
      return "columns";
    case LimitResource::Sources:
      return "sources";
    case LimitResource::OutputRows:
      return "output_rows";
    case LimitResource::OutputCells:
      return "output_cells";
    case LimitResource::OutputColumns:
      return "output_columns";
  }
  // Reached only when the value matches no enumerator, for instance one cast from an integer.
  internal_error("a limit resource code");
}

}  // namespace quelt
