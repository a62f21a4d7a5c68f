// Diagnostics of declared inputs: findings about inputs read through the
// ODM item layout, and the read errors of source files.
//
// Every diagnostic made here has one spec path formed by concatenation
// ("input." + the dataset name as the record carries it, then ".path",
// ".types.<field>", ".ordinal" or a section word), no source span and no
// operand route.
#pragma once

#include "core/diagnostic/diagnostic.h"
#include "core/odm_source/source_problem.h"
#include "core/source_declaration/source_decode_error.h"

namespace quelt {

DiagnosticKind source_problem_kind(const SourceProblem& problem);
Diagnostic source_problem_diagnostic(const SourceProblem& problem);

// The kind source_read_error_diagnostic gives the same error.
DiagnosticKind source_read_error_kind(const SourceDecodeError& error);
Diagnostic source_read_error_diagnostic(const SourceDecodeError& error);

}  // namespace quelt
