// The declared origins of a submitted variable composed into the origins a
// Define document states, with what the section's model and documents and
// the variable's derivations say against them.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/specification_submission_document/submission_references.h"
#include "core/submission_composition/composed_define.h"
#include "core/submission_composition/path_diagnostic.h"
#include "core/submission_origin/submission_vocabulary.h"

namespace quelt {

struct ColumnCompositionContext;
enum class SectionModel : std::uint8_t;

// The source written for an origin of the type declaring `declared` in a
// section of the model.
std::optional<OriginSource> effective_origin_source(SectionModel model, OriginType type,
                                                    std::optional<OriginSource> declared);

// One origin at `origin_path` of the variable N whose submission metadata
// sits at `submission_path`; findings are appended.
ComposedOrigin compose_submission_origin(const ColumnCompositionContext& context,
                                         const SubmissionOrigin& origin,
                                         std::string_view origin_path,
                                         std::string_view submission_path, std::string_view name,
                                         std::span<const AstNodeId> derivations, bool value_level,
                                         std::vector<PathDiagnostic>& diagnostics);

// Each origin in declaration order, at submission_path + ".origins[i]".
std::vector<ComposedOrigin> compose_variable_origins(
    const ColumnCompositionContext& context, std::span<const SubmissionOrigin> origins,
    std::string_view submission_path, std::string_view name, std::span<const AstNodeId> derivations,
    bool value_level, std::vector<PathDiagnostic>& diagnostics);

}  // namespace quelt
