/*
 * Finds the data file of one declared input by looking up its `path` field and resolving the value
 * against the base that came with it.
 */
#include "adapters/lint/input_path.h"

#include "adapters/file_resolver/file_resolver.h"
#include "adapters/specification_source/specification_source.h"
#include "core/resource/resource_path.h"

namespace quelt {

std::optional<ResolvedInputPath> resolve_input_path(const InputPathContext& context,
                                                    const InputDeclarationRef& input) {
  const auto field = context.source.locate_input_file_field(input.name, "path");
  if (!field) return std::nullopt;
  std::optional<std::string> path;
  // A resolver that rejects the path ends in no result; the plain join is not tried as a second
  // choice.
  if (context.resolver != nullptr) {
    auto resolved = context.resolver->resolve_declared_resource(field->base, field->value);
    if (resolved) path = std::move(*resolved);
  } else {
    path = join_resource_path(field->base, field->value);
  }
  if (!path) return std::nullopt;
  return ResolvedInputPath{input.name, input.carried, std::move(*path)};
}

}  // namespace quelt
