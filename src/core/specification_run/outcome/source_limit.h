// Where a source limit met while reading a run's inputs is reported: at the
// declared input it concerns.
#pragma once

#include <optional>
#include <span>

namespace quelt {

struct InputDeclaration;
struct LimitRecord;
namespace ingest_failure {
struct SourceLimit;
}

// A limit of "rows", "cells", "columns" or "sources": at "input.<name>" of
// the input it names, or, for "sources" of the whole run, at every input.
// None for another resource, or an input that is not declared.
std::optional<LimitRecord> locate_source_limit(const ingest_failure::SourceLimit& limit,
                                               std::span<const InputDeclaration> inputs);

}  // namespace quelt
