/*
 * Runs lint over files and folders, and on request writes the fixed text back. Paths become
 * targets, with folders searched for YAML files that declare themselves documents of this
 * language; the targets are then loaded, the files they include are noted as fragments, and each
 * target is fixed if asked and linted. lint_document takes the linting step for a text already in
 * memory. Failures travel up as LintError values, which lint_failure_condition turns into
 * diagnostics.
 */
#include "adapters/lint/lint_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>

#include "adapters/file_publication/publication_target.h"
#include "adapters/file_publication/staged_file.h"
#include "adapters/file_resolver/file_resolver.h"
#include "adapters/file_resolver/posix_file.h"
#include "adapters/lint/document_rules.h"
#include "adapters/lint/finding_catalogue.h"
#include "adapters/lint/inheritance_rules.h"
#include "adapters/project_source/resource_reader.h"
#include "adapters/project_source/yaml_decode_diagnostics.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/document/language.h"
#include "core/expression/utf8.h"
#include "core/internal_error.h"
#include "core/limit_exceeded.h"
#include "core/odm_source/odm_read_diagnostic.h"
#include "core/overloaded.h"
#include "core/result.h"

namespace quelt {
namespace {

// Bytes that are not UTF-8, and NUL, which no host text holds, become
// U+FFFD.
std::string display_text(std::string_view text) {
  std::string display;
  display.reserve(text.size());
  for (std::uint64_t at = 0; at < text.size();) {
    const DecodedChar decoded = decode_utf8_char(text, at);
    if (decoded.code_point == malformed_utf8 || decoded.code_point == 0) {
      display += "\xEF\xBF\xBD";
    } else {
      display += text.substr(at, decoded.length);
    }
    at += decoded.length;
  }
  // A backslash is a legal character in a POSIX file name, so the result is for messages and
  // cannot be turned back into a path.
  std::replace(display.begin(), display.end(), '\\', '/');
  return display;
}

// ENOENT and ENOTDIR both mean that nothing lies at the path, the second because a parent is no
// folder; other codes, such as EACCES, are reported as unreadable.
LintError display_access_error(std::string_view display, int error_number) {
  const bool missing = error_number == ENOENT || error_number == ENOTDIR;
  return LintError{
      lint_error::FileAccess{std::string(display),
                             FileResolveError::of(missing ? FileResolveErrorKind::Missing
                                                          : FileResolveErrorKind::Unreadable)},
      {}};
}

LintError file_access_error(const std::filesystem::path& path, int error_number) {
  return display_access_error(absolute_lint_path(path).display, error_number);
}

using Components = std::vector<std::string>;

// Walks depth first and appends in the order the system lists, which is unspecified, so the caller
// sorts. An element of `found` holds the names below the starting folder: for
// `specs/adam/adsl.yaml` walked from `specs` it is `adam`, then `adsl.yaml`. A folder that cannot
// be listed stops the whole walk with an error, while unsuitable entries are skipped silently.
std::expected<void, LintError> collect_yaml_files(const std::filesystem::path& directory,
                                                  const Components& prefix,
                                                  std::vector<Components>& found,
                                                  std::size_t depth) {
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  if (error) return std::unexpected(file_access_error(directory, error.value()));
  for (const std::filesystem::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!is_utf8_text(name)) continue;
    const std::filesystem::file_status status = entry.symlink_status(error);
    if (error) return std::unexpected(file_access_error(directory, error.value()));
    // A link is never linted from a walk: the loader reads through a resolver
    // that follows none, and a fix would replace the link by a file.
    if (std::filesystem::is_symlink(status)) continue;
    Components components = prefix;
    components.push_back(name);
    if (std::filesystem::is_directory(status)) {
      // Hidden folders such as `.git` are skipped; a hidden file such as `.draft.yaml` goes
      // through the checks below and is listed.
      if (name.starts_with(".")) continue;
      // The walk's depth follows the file system, not a document; bound it
      // all the same so that a pathological tree cannot exhaust the stack.
      if (depth >= 256) continue;
      QUELT_RETURN_IF_ERROR(collect_yaml_files(entry.path(), components, found, depth + 1));
      continue;
    }
    // Only regular files are read: opening a FIFO or a device would wait
    // for a writer or read without end.
    if (!std::filesystem::is_regular_file(status)) continue;
    if (name.size() < 5 || !name.ends_with(".yaml")) continue;
    found.push_back(std::move(components));
  }
  return {};
}

// The whole file, or nothing when it is larger than the document budget;
// a file that cannot be read is an error.
std::expected<std::optional<std::string>, int> read_candidate(const std::filesystem::path& path) {
  // O_NONBLOCK keeps an entry replaced by a FIFO since the listing from
  // blocking the open; fstat below refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  const UniqueFd handle(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  // This is not an error: the inclusion test takes an empty result as a file to leave out.
  if (!S_ISREG(st.st_mode)) return std::optional<std::string>();
  if (static_cast<std::uint64_t>(st.st_size) > kSpecBytesLimit) return std::optional<std::string>();
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // The size from fstat is out of date if the file grows during reading, so the count is checked
    // again; the text held exceeds the limit by one buffer at most.
    if (bytes.size() > kSpecBytesLimit) return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(bytes));
}

// Dereferences `root` unchecked, so the caller must have made sure there is one.
std::optional<std::string_view> lint_root_text(const LintSource& source, std::string_view key) {
  const std::optional<std::size_t> value = lint_mapping_value(source, *source.root, key);
  if (!value) return std::nullopt;
  return scalar_text(source, *value);
}

// `spec` has to be listed although lint_class_layout takes an unknown type for a specification: a
// file found by a walk must declare its class.
bool is_document_class_type(std::string_view type) {
  return type == "spec" || type == "project" || type == "codelists" || type == "function";
}

// Decides whether a file found in a folder is a document of this language. False leaves it out
// silently, which covers unparsable text, an oversized file and YAML of another kind; an error
// means the file could not be opened or read, and it ends the run. Files named by the caller do
// not pass through here and are judged by load_target.
std::expected<bool, LintError> passes_inclusion_test(const std::filesystem::path& path) {
  auto read = read_candidate(path);
  if (!read) return std::unexpected(file_access_error(path, read.error()));
  if (!*read) return false;
  std::string& text = **read;
  if (!is_utf8_text(text)) return false;
  std::string ascii;
  ascii.reserve(text.size());
  // Builds an ASCII copy in which a code point from U+0080 up becomes one `x`, so a two-byte `é`
  // shrinks to one byte. The keys and types compared below are ASCII and survive this. Positions
  // in the copy may differ from those in the file, and its source is dropped on return.
  for (std::uint64_t at = 0; at < text.size();) {
    const DecodedChar decoded = decode_utf8_char(text, at);
    ascii += decoded.code_point < 0x80 ? static_cast<char>(decoded.code_point) : 'x';
    at += decoded.length;
  }
  auto source = read_lint_source(ascii);
  if (!source || !source->root) return false;
  const LintNode& root = node_at(*source, *source->root);
  if (root.kind != LintNodeKind::Mapping) return false;
  for (const auto& [key, value] : root.entries) {
    if (node_at(*source, key).kind != LintNodeKind::Scalar) return false;
  }
  if (!mapping_key_node(*source, *source->root, "quelt")) return false;
  // A walk passes over a file with this key; a file named directly is refused for it in
  // load_target.
  if (mapping_key_node(*source, *source->root, "schema_version")) return false;
  const std::optional<std::string_view> type = lint_root_text(*source, "type");
  return type && is_document_class_type(*type);
}

// Compares name by name and not as joined text: `a/z.yaml` comes before `a-b/c.yaml`, though `-`
// sorts before `/` in plain text.
bool components_precede(const Components& left, const Components& right) {
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

// Keeps the order of the arguments and sorts within a folder, so the same tree gives the same
// order of reports. A failure on one path drops the targets gathered so far.
std::expected<std::vector<LintTarget>, LintError> collect_targets(
    std::span<const std::string> paths) {
  std::vector<LintTarget> targets;
  for (const std::string& text : paths) {
    const std::filesystem::path path(text);
    // The system reads a path only up to a NUL byte: the walk would list
    // the folder before it under names that all read as that folder again.
    if (text.find('\0') != std::string::npos) {
      return std::unexpected(LintError{
          lint_error::FileAccess{absolute_lint_path(path).display,
                                 FileResolveError::of(FileResolveErrorKind::InvalidPath)},
          {}});
    }
    // A named link is not followed either: it becomes a target, which the
    // loader refuses as no regular file.
    std::error_code error;
    // `error` is not read: a path that does not exist is no folder, so it becomes a target and
    // fails when it is loaded.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
      LintTarget target = absolute_lint_path(path);
      target.folder = target.path.parent_path();
      target.names = {target.path.filename().string()};
      targets.push_back(std::move(target));
      continue;
    }
    const std::filesystem::path folder = absolute_lint_path(path).path;
    std::vector<Components> found;
    QUELT_RETURN_IF_ERROR(collect_yaml_files(path, {}, found, 0));
    std::sort(found.begin(), found.end(), components_precede);
    for (const Components& components : found) {
      std::filesystem::path file = path;
      for (const std::string& component : components) file /= component;
      QUELT_ASSIGN_OR_RETURN(const bool included, passes_inclusion_test(file));
      if (!included) continue;
      LintTarget target = absolute_lint_path(file);
      // `folder` and `names` are what write_fixed_text opens later: here the folder that was given
      // and the names below it, for a file named directly its parent folder and one name.
      target.folder = folder;
      target.names = components;
      targets.push_back(std::move(target));
    }
  }
  return targets;
}

struct LoadedTarget {
  LintTarget target;
  std::string text;
  LintSource source;
};

// Opens the parent folder first and reads the file by its name inside it. Access failures,
// unparsable text and a header with the retired key come back as separate reasons.
std::expected<LoadedTarget, LintError> load_target(const LintTarget& target) {
  const std::string path = target.path.string();
  const auto access = [&](FileResolveError error) {
    return std::unexpected(LintError{lint_error::FileAccess{target.display, std::move(error)}, {}});
  };
  if (!is_utf8_text(path)) return access(FileResolveError::of(FileResolveErrorKind::InvalidPath));
  auto parent = open_parent_resolver(path);
  if (!parent) return access(std::move(parent.error()));
  ResourceReader reader = new_file_resource_reader(parent->opened.resolver, parent->opened.base);
  auto read = read_document_bytes(reader, std::nullopt, parent->file_name);
  if (!read) return access(std::move(read.error()));
  std::string text(read->content ? std::string_view(*read->content) : std::string_view());
  auto source = load_lint_source(text);
  if (!source) {
    return std::unexpected(
        LintError{lint_error::Source{target.display, std::move(source.error())}, {}});
  }
  if (source->root && node_at(*source, *source->root).kind == LintNodeKind::Mapping &&
      mapping_key_node(*source, *source->root, "schema_version")) {
    return std::unexpected(LintError{lint_error::RetiredHeader{target.display}, {}});
  }
  return LoadedTarget{target, std::move(text), *std::move(source)};
}

std::optional<std::string> canonical_path_key(const std::filesystem::path& path) {
  auto canonical = canonical_path_text(path.string());
  if (!canonical) return std::nullopt;
  return *std::move(canonical);
}

// Collects the canonical paths of files that the loaded documents include, so a fragment reached
// by two spellings compares equal. `include: [parts/a.yaml]` in `/s/adsl.yaml` adds
// `/s/parts/a.yaml` when no link is on the way. It sees just the documents of this run: a fragment
// linted without a document that includes it is treated as an ordinary document.
std::set<std::string> fragment_set(const std::vector<LoadedTarget>& loaded) {
  std::set<std::string> fragments;
  for (const LoadedTarget& target : loaded) {
    if (!target.source.document ||
        !declares_language_without_schema_version(*target.source.document)) {
      continue;
    }
    const std::filesystem::path directory = target.target.path.parent_path();
    if (directory.empty()) continue;
    const Document& document = *target.source.document;
    const DocumentNode& root = document.root_node();
    // Takes the first `include` key of the root and stops there; a value that is no list adds
    // nothing, and items that are not text or have no canonical path are skipped.
    for (const MappingEntry& entry : root.entries()) {
      const DocumentNode& key = document.node(entry.key);
      if (key.kind() != DocumentNodeKind::Text || key.text_value() != "include") continue;
      const DocumentNode& value = document.node(entry.value);
      if (value.kind() != DocumentNodeKind::Sequence) break;
      for (const std::uint64_t item : value.items()) {
        const DocumentNode& item_node = document.node(item);
        if (item_node.kind() != DocumentNodeKind::Text) continue;
        if (auto canonical = canonical_path_key(directory / std::string(item_node.text_value()))) {
          fragments.insert(*std::move(canonical));
        }
      }
      break;
    }
  }
  return fragments;
}

std::expected<void, LintError> write_fixed_text(const LintTarget& target, std::string_view fixed) {
  const std::string path = target.path.string();
  const auto failed = [&](PublicationError error) {
    return std::unexpected(LintError{lint_error::Write{target.display, std::move(error)}, {}});
  };
  if (!is_utf8_text(path))
    return failed(PublicationError::of(PublicationErrorKind::InvalidExplicitTarget));
  auto opened = open_target_below(target.folder.string(), target.names, path);
  if (!opened) return failed(std::move(opened.error()));
  struct stat st {};
  // The mode has to be read before the write, since the publication puts another file under the
  // name. If the stat fails or finds no regular file, the permissions are not touched afterwards.
  // For a mode of 0100640 the mask 07777 passes on 0640.
  const bool have_mode = ::fstatat(opened->directory.get(), opened->name.c_str(), &st,
                                   AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(st.st_mode);
  auto written = write_fixed_file_windows(*opened, path, fixed);
  if (!written) return failed(std::move(written.error()));
  // The staged file keeps the permission bits; restoring them covers a
  // publication that could not. Owner and group do not survive a rename.
  if (have_mode) (void)::fchmodat(opened->directory.get(), opened->name.c_str(), st.st_mode & 07777, 0);
  return {};
}

// Turns zero-based positions into the one-based ones that are reported, so 0, 0 becomes 1, 1, and
// drops the fixes. It must run once for a list, as a second pass would shift the findings again.
void reported_positions(std::vector<LintFinding>& findings) {
  for (LintFinding& finding : findings) {
    finding.fix.reset();
    ++finding.line;
    ++finding.column;
  }
}

Diagnostic prepare_refusal(FailureCode code) {
  return new_failure_diagnostic(FailureStep::Prepare, code);
}

Diagnostic limit_refusal(FailureStep step, FailureCode code, const LimitExceeded& limit) {
  return new_limit_failure_diagnostic(step, code, limit.resource, limit.limit, limit.actual, {});
}

// The decoder's own diagnostics come first. If there are none, a limit failure keeps its numbers
// and other reasons become a general YAML refusal, so the list is never empty.
std::vector<Diagnostic> lint_read_failure_diagnostics(const lint_error::Source& failure) {
  std::vector<Diagnostic> diagnostics;
  for (DiagnosticDraft& draft : yaml_decode_diagnostics(failure.failure, failure.display)) {
    diagnostics.push_back(diagnostic_at_path(std::move(draft)));
  }
  if (!diagnostics.empty()) return diagnostics;
  if (const auto* limit = std::get_if<YamlDecodeFailure::Limit>(&failure.failure.reason)) {
    diagnostics.push_back(
        limit_refusal(FailureStep::Prepare, FailureCode::ResourceLimit, limit->limit));
  } else {
    diagnostics.push_back(prepare_refusal(FailureCode::YamlAdmission));
  }
  return diagnostics;
}

// The switch has no default, so a kind added to the enumeration reaches internal_error until it
// gets a case. The byte limit alone carries its numbers along.
Diagnostic write_failure_diagnostic(const PublicationError& error) {
  const auto refusal = [](FailureCode code) {
    return new_failure_diagnostic(FailureStep::Output, code);
  };
  switch (error.kind) {
    case PublicationErrorKind::HostFailed:
      return refusal(FailureCode::HostPublicationFailure);
    case PublicationErrorKind::InvalidExplicitTarget:
    case PublicationErrorKind::TargetUnreachable:
      return refusal(FailureCode::InvalidTarget);
    case PublicationErrorKind::PathMismatch:
      return refusal(FailureCode::PathMismatch);
    case PublicationErrorKind::OutputByteLimit:
      return limit_refusal(FailureStep::Output, FailureCode::PublicationLimit, error.limit);
    case PublicationErrorKind::TemporaryNamesExist:
      return refusal(FailureCode::StagingCollision);
    case PublicationErrorKind::TargetChanged:
      return refusal(FailureCode::TargetChanged);
    case PublicationErrorKind::ArtifactFailed:
      return refusal(FailureCode::OutputPublicationFailed);
    case PublicationErrorKind::CleanupFailed:
      return refusal(FailureCode::CleanupIncomplete);
  }
  internal_error("a publication failure has one of nine kinds");
}

}  // namespace

// An empty text or one with a NUL byte is kept as given, and so is a path the system cannot make
// absolute. Normalising works on the text alone: `/s/a/../b.yaml` becomes `/s/b.yaml` even if `a`
// is a link. `folder` and `names` stay empty for the caller to fill.
LintTarget absolute_lint_path(const std::filesystem::path& path) {
  std::filesystem::path absolute = path;
  const std::string text = path.string();
  if (!text.empty() && text.find('\0') == std::string::npos) {
    std::error_code error;
    std::filesystem::path made = std::filesystem::absolute(path, error);
    if (!error) absolute = made.lexically_normal();
  }
  return LintTarget{absolute, display_text(absolute.string()), {}, {}};
}

namespace {

// The findings of a text already read as `source`.
std::vector<LintFinding> lint_source_findings(LintSource source, std::string_view path,
                                              bool is_fragment) {
  // Has to be set before the rules run, since the document rules are given nothing but the source.
  source.fragment = is_fragment;
  std::vector<LintFinding> findings = lint_document_rules(source);
  std::vector<LintFinding> inherited = lint_inheritance_rules(source, path);
  findings.insert(findings.end(), std::make_move_iterator(inherited.begin()),
                  std::make_move_iterator(inherited.end()));
  // Suppression gets findings that are sorted and still zero-based, in line with `source`; the
  // shift to reported positions comes last.
  sort_findings(findings);
  findings = apply_suppressions(source, std::move(findings));
  reported_positions(findings);
  return findings;
}

}  // namespace

// A text that cannot be read gives a failure and no partial findings. `path` is used by the
// inheritance rule alone.
std::expected<std::vector<LintFinding>, LintReadFailure> lint_document(std::string_view text,
                                                                       std::string_view path,
                                                                       bool is_fragment) {
  QUELT_ASSIGN_OR_RETURN(LintSource source, load_lint_source(text));
  return lint_source_findings(std::move(source), path, is_fragment);
}

// All targets are loaded before the first one is written, so a file that cannot be read stops the
// run while the disk is untouched, and the fragment set is complete before a fix depends on it.
// Once a file has been rewritten, a later error carries its name, because the change is not
// undone.
std::expected<std::vector<LintFileReport>, LintError> lint_files(std::span<const std::string> paths,
                                                                 bool fix) {
  QUELT_ASSIGN_OR_RETURN(const std::vector<LintTarget> targets, collect_targets(paths));
  std::vector<LoadedTarget> loaded;
  loaded.reserve(targets.size());
  for (const LintTarget& target : targets) {
    QUELT_ASSIGN_OR_RETURN(LoadedTarget one, load_target(target));
    loaded.push_back(std::move(one));
  }
  const std::set<std::string> fragments = fragment_set(loaded);
  std::vector<LintFileReport> reports;
  std::vector<std::string> rewritten;
  const auto with_rewritten = [&](LintError error) {
    error.rewritten = rewritten;
    return std::unexpected(std::move(error));
  };
  for (LoadedTarget& target : loaded) {
    const std::optional<std::string> key = canonical_path_key(target.target.path);
    const bool is_fragment = key && fragments.contains(*key);
    std::string text = std::move(target.text);
    bool fixed = false;
    if (fix) {
      std::string candidate = fix_document_checked(text, is_fragment);
      // A text the fixer leaves as it was is not written, so the file keeps its time stamp and
      // owner.
      if (candidate != text) {
        auto written = write_fixed_text(target.target, candidate);
        if (!written) return with_rewritten(std::move(written.error()));
        rewritten.push_back(target.target.display);
        text = std::move(candidate);
        fixed = true;
      }
    }
    // A text left as it was is linted from the source its loading read.
    if (!fixed) {
      reports.push_back(LintFileReport{
          target.target.display,
          lint_source_findings(std::move(target.source), target.target.path.string(), is_fragment),
          false});
      continue;
    }
    // The rewritten text is parsed again, because the loaded source still has the positions of the
    // old one.
    auto findings = lint_document(text, target.target.path.string(), is_fragment);
    if (!findings) {
      return with_rewritten(
          LintError{lint_error::Source{target.target.display, std::move(findings.error())}, {}});
    }
    reports.push_back(LintFileReport{target.target.display, *std::move(findings), fixed});
  }
  return reports;
}

std::vector<Diagnostic> lint_failure_condition(const LintError& error) {
  std::vector<Diagnostic> diagnostics = std::visit(
      Overloaded{
          [](const lint_error::FileAccess& access) {
            return std::vector<Diagnostic>{
                odm_source_resource_diagnostic(access.error, access.display)};
          },
          [](const lint_error::Source& source) { return lint_read_failure_diagnostics(source); },
          [](const lint_error::RetiredHeader&) {
            return std::vector<Diagnostic>{schema_version_diagnostic(kLanguageMinorVersion)};
          },
          [](const lint_error::Write& write) {
            return std::vector<Diagnostic>{write_failure_diagnostic(write.error)};
          },
      },
      error.reason);
  // The list goes onto each diagnostic, so whichever one is shown tells which files were already
  // changed. A failure during loading has an empty list and adds nothing.
  if (!error.rewritten.empty()) {
    JsonArray rewritten;
    for (const std::string& display : error.rewritten)
      rewritten.push_back(JsonValue::string(display));
    for (Diagnostic& diagnostic : diagnostics) {
      diagnostic.with("rewritten", JsonValue::array(rewritten));
    }
  }
  return diagnostics;
}

}  // namespace quelt
