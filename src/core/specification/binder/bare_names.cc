#include "core/specification/binder/bare_names.h"

#include <array>
#include <type_traits>
#include <variant>
#include <span>
#include <vector>

#include "core/expression/typing_scope.h"
#include "core/internal_error.h"
#include "core/reference_binding/reference_resolution.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/value/owned_cell.h"

namespace quelt::binder {
namespace {

namespace rr = reference_binding::reference_resolution;

CatalogErrorKind catalog_refusal(reference_binding::ReferenceRefusal reason) {
  switch (reason) {
    case reference_binding::ReferenceRefusal::InvalidVisibleBinding:
      return CatalogErrorKind::InvalidAvailableOutput;
    case reference_binding::ReferenceRefusal::InvalidScopePosition:
      return CatalogErrorKind::InvalidCandidateDataset;
    case reference_binding::ReferenceRefusal::QualifiedName:
      return CatalogErrorKind::QualifiedOutputQuery;
  }
  internal_error("a reference refusal has a catalog failure");
}

ColumnType known_type(ColumnTypeIndex kind) {
  QUELT_CHECK_LT(kind, kUnresolvedColumnType, "a kind mismatch names two known kinds");
  return static_cast<ColumnType>(kind);
}

}  // namespace

std::expected<std::optional<OutputReferenceFinding>, CatalogErrorKind> resolve_bare_name(
    const DerivationBindingContext& context, std::string_view name, BareNameQuery query) {
  const TypingScope& typing = context.typing_scope();
  std::optional<std::span<const std::uint64_t>> visible;
  if (query.available_only && context.available_names) visible = *context.available_names;
  static constexpr std::array<std::uint64_t, 1> kOwnDataset{0};
  std::span<const std::uint64_t> positions = context.reader_positions;
  if (query.positions == BareNamePositions::OwnDataset) {
    positions = typing.dataset_positions.empty() ? std::span<const std::uint64_t>()
                                                 : std::span<const std::uint64_t>(kOwnDataset);
  }
  const reference_binding::ReferenceResolution resolution = reference_binding::resolve_reference_name(
      typing, name, kUnresolvedColumnType, visible, positions);
  using Answer = std::expected<std::optional<OutputReferenceFinding>, CatalogErrorKind>;
  return std::visit(
      [](const auto& outcome) -> Answer {
        using O = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<O, rr::Bound>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<O, rr::Unbound>) {
          return output_reference_finding::UnknownField{};
        } else if constexpr (std::is_same_v<O, rr::DeclaredAt>) {
          return output_reference_finding::UnresolvableName{outcome.position};
        } else if constexpr (std::is_same_v<O, rr::NotVisible>) {
          return output_reference_finding::PhaseBoundary{outcome.binding};
        } else if constexpr (std::is_same_v<O, rr::KindMismatch>) {
          return output_reference_finding::IncompatibleInputType{known_type(outcome.expected),
                                                                 known_type(outcome.actual)};
        } else {
          return std::unexpected(catalog_refusal(outcome.reason));
        }
      },
      resolution);
}

bool refuses_output_column(const OutputReferenceFinding& finding) {
  return std::holds_alternative<output_reference_finding::PhaseBoundary>(finding) ||
         std::holds_alternative<output_reference_finding::IncompatibleInputType>(finding);
}

}  // namespace quelt::binder
