// The findings of a refused document, checked as a batch before they are
// shown as diagnostics.
//
// A document read through a project is reported in the project's terms: each
// finding's diagnostic carries the caller's own context entries (the member
// file, the project path) beside the finding's. Before any diagnostic is
// built, every context value of every finding must resolve against the
// document and the bundle, and no key may occur twice within one finding once
// the caller's entries are added; otherwise the batch cannot be shown and the
// caller reports that instead.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/schema/validation_finding.h"

namespace quelt {

class Document;
class SchemaBundle;

// A batch of findings that can be turned into diagnostics. It borrows
// everything it names and holds no resolved values.
struct FindingProjection {
  const SchemaBundle& bundle;
  const Document* document;
  std::span<const ValidationFinding> findings;
  std::span<const NamedText> extra;
};

// The projection when every finding's context resolves and no finding's keys
// repeat (among its own entries and the extra ones); nothing otherwise.
// No findings give a projection of nothing.
std::optional<FindingProjection> project_document_findings(
    const SchemaBundle& bundle, const Document* document,
    std::span<const ValidationFinding> findings, std::span<const NamedText> extra);

// One diagnostic per finding, in order, at the finding's path, with its
// resolved context and the extra entries.
std::vector<Diagnostic> projected_finding_diagnostics(const FindingProjection& projection);

}  // namespace quelt
