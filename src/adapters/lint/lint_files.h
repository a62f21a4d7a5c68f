// The lint file driver: which files to lint (files named directly, and the
// specification-family YAML files found under named directories), reading
// them under the document budget, which of them are fragments another
// linted document includes, the fixed text written back in place when
// asked, and one report per file. The first problem ends the call.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/file_publication/publication_error.h"
#include "adapters/lint/lint_finding.h"
#include "adapters/lint/lint_source.h"
#include "core/diagnostic/diagnostic.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {

struct LintTarget {
  std::filesystem::path path;
  // The absolute path as text, with every backslash written as "/".
  std::string display;
  // The folder the file was named under (the folder a walk started from, or
  // the parent of a file named directly) and the names leading from it to
  // the file: a fixed text is written back along these names, following no
  // link below the folder.
  std::filesystem::path folder;
  std::vector<std::string> names;
};

struct LintFileReport {
  std::string display;
  // Lines and columns are 1-based.
  std::vector<LintFinding> findings;
  bool fixed = false;
};

namespace lint_error {
struct FileAccess {
  std::string display;
  FileResolveError error;
};
struct Source {
  std::string display;
  LintReadFailure failure;
};
struct RetiredHeader {
  std::string display;
};
struct Write {
  std::string display;
  PublicationError error;
};
}  // namespace lint_error

struct LintError {
  std::variant<lint_error::FileAccess, lint_error::Source, lint_error::RetiredHeader,
               lint_error::Write>
      reason;
  // Files this call rewrote before it failed: their new text stays.
  std::vector<std::string> rewritten;
};

std::expected<std::vector<LintFileReport>, LintError> lint_files(
    std::span<const std::string> paths, bool fix);

// The findings of one document text, 1-based.
std::expected<std::vector<LintFinding>, LintReadFailure> lint_document(std::string_view text,
                                                                       std::string_view path,
                                                                       bool is_fragment);

LintTarget absolute_lint_path(const std::filesystem::path& path);

// The diagnostics of a failed call: one, or one per invalid text.
std::vector<Diagnostic> lint_failure_condition(const LintError& error);

}  // namespace quelt
