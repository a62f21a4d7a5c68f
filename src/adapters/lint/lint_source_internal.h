// What the sources of the lint source view share beyond its public face:
// the building of a view writes its spec paths and reads its suppression
// comments once its tree is whole.
#pragma once

#include "adapters/lint/lint_source.h"

namespace quelt {

// Whether a key reads as text: a quoted or block scalar, or a plain one
// that types as text.
bool key_reads_as_text(const LintNode& node);

// The spec path of every node the root reaches, into `source.spec_paths`.
// The source has a root.
void write_spec_paths(LintSource& source);

// The suppression comments of `source`, whose tree, spec paths and
// pre-order are complete.
void read_suppressions(LintSource& source);

}  // namespace quelt
