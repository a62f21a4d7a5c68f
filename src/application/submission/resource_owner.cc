/*
 * Chooses how a submission's paths are resolved and turns resolution failures into diagnostics.
 * select_resource_owner runs first and stores either the host's registry or a newly opened file
 * resolver in the context; the resolve functions then take that owner and branch on which of the
 * two it holds. Both branches report errors as FileResolveError, so callers need not know which
 * owner is in use.
 */
#include "application/submission/resource_owner.h"

#include <utility>

#include "adapters/file_resolver/file_resolver.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/overloaded.h"
#include "core/resource/resource_diagnostic.h"
#include "core/resource/resource_path.h"

namespace quelt {
namespace {

Diagnostic prepare_refusal(FailureCode code) {
  return new_failure_diagnostic(FailureStep::Prepare, code);
}

// The declared-path verdict a resolution failure carries, as the problem
// it names; none for a verdict that names no spelling problem.
std::optional<ResourceProblem> verdict_problem(const std::optional<ResourceFailure>& port) {
  // The verdict is consulted only for a Resolution failure; an accepted verdict falls out of the
  // switch and gives none, which leaves the caller to use its general path refusal.
  if (!port || port->kind != ResourceFailureKind::Resolution) return std::nullopt;
  switch (port->verdict) {
    case ResourcePathVerdict::UriScheme: return ResourceProblem::UriScheme;
    case ResourcePathVerdict::Backslash: return ResourceProblem::Backslash;
    case ResourcePathVerdict::EmptySegment: return ResourceProblem::EmptySegment;
    case ResourcePathVerdict::Accepted: break;
  }
  return std::nullopt;
}

}  // namespace

// Failures take one of two forms: those with a matching ResourceProblem name the project path, the
// others carry just a prepare-step code. Resolution and Limit can take either, depending on
// whether the failure holds the detail. The switch has no default, so a value outside the
// enumerators reaches the host failure at the end.
Diagnostic owner_failure_diagnostic(const FileResolveError& failure, std::string_view project_path) {
  switch (failure.kind) {
    case FileResolveErrorKind::HostFailure: return prepare_refusal(FailureCode::HostResourceFailure);
    case FileResolveErrorKind::Missing:
      return resource_error_diagnostic(ResourceProblem::Missing, project_path);
    case FileResolveErrorKind::Unreadable: return prepare_refusal(FailureCode::ResourceUnreadable);
    case FileResolveErrorKind::NotRegular:
      return resource_error_diagnostic(ResourceProblem::NotRegularFile, project_path);
    case FileResolveErrorKind::Root: return prepare_refusal(FailureCode::ResourceRoot);
    case FileResolveErrorKind::Base: return prepare_refusal(FailureCode::ResourceBase);
    case FileResolveErrorKind::InvalidPath: return prepare_refusal(FailureCode::ResourcePath);
    case FileResolveErrorKind::Resolution:
      if (auto problem = verdict_problem(failure.port)) {
        return resource_error_diagnostic(*problem, project_path);
      }
      return prepare_refusal(FailureCode::ResourcePath);
    case FileResolveErrorKind::Limit:
      if (failure.limit) return resource_error_diagnostic(*failure.limit, project_path);
      return prepare_refusal(FailureCode::ResourceLimit);
    case FileResolveErrorKind::OutsideRoots:
      return prepare_refusal(FailureCode::ResourceOutsideRoots);
    case FileResolveErrorKind::Link:
      return resource_error_diagnostic(ResourceProblem::Symlink, project_path);
    case FileResolveErrorKind::Changed:
      return resource_error_diagnostic(ResourceProblem::ContentChanged, project_path);
  }
  return prepare_refusal(FailureCode::HostResourceFailure);
}

std::optional<Diagnostic> select_resource_owner(SubmissionContext& context,
                                                std::string_view project_path) {
  // Recorded before anything can fail, so the context names the requested project even when no
  // owner could be selected.
  context.project_path = std::string(project_path);
  // A host registry takes precedence and no file resolver is opened; this branch cannot fail, and
  // the path is kept exactly as given.
  if (context.host_resources) {
    context.owner = HostResourceOwner{context.host_resources, std::string(project_path)};
    return std::nullopt;
  }
  auto opened = open_parent_resolver(project_path);
  if (!opened) {
    // Clearing the owner keeps one from an earlier selection from being used with the new project
    // path; selected_resource_owner then raises an internal error if it is called.
    context.owner.reset();
    return owner_failure_diagnostic(opened.error(), project_path);
  }
  context.owner = FileResourceOwner{std::move(opened->opened.resolver),
                                    opened->opened.base + opened->file_name};
  return std::nullopt;
}

std::expected<std::string, FileResolveError> resolve_declared_location(const ResourceOwner& owner,
                                                                       std::string_view base,
                                                                       std::string_view declared) {
  return std::visit(
      Overloaded{
          [&](const FileResourceOwner& file) {
            return file.resolver->resolve_declared_resource(base, declared);
          },
          [&](const HostResourceOwner&) -> std::expected<std::string, FileResolveError> {
            // The host branch only joins texts and does not ask the provider whether the resource
            // exists. Whatever the reason a join fails, it is reported as InvalidPath. The return
            // type is spelled out because std::visit needs the same type from both branches.
            auto joined = join_resource_path(base, declared);
            if (!joined) return std::unexpected(FileResolveError::of(FileResolveErrorKind::InvalidPath));
            return std::move(*joined);
          },
      },
      owner);
}

std::expected<std::string, FileResolveError> resolve_declared_target(const ResourceOwner& owner,
                                                                     std::string_view base,
                                                                     std::string_view declared) {
  if (const auto* file = std::get_if<FileResourceOwner>(&owner)) {
    return file->resolver->resolve_declared_target(base, declared);
  }
  // The file resolver has its own target rule, so this check serves the host owner alone. It looks
  // at the declared text before the join, so "../define.xml" is refused whatever the base is. Past
  // this point resolve_declared_location can only take its host branch.
  if (has_dot_component(declared)) {
    return std::unexpected(FileResolveError::of(FileResolveErrorKind::InvalidPath));
  }
  return resolve_declared_location(owner, base, declared);
}

std::string owner_project_file(const ResourceOwner& owner) {
  // One lambda serves both owners because each has a `project_path` member; an alternative added
  // to ResourceOwner needs one too. The text is returned as a copy and does not depend on the
  // owner's lifetime.
  return std::visit([](const auto& held) { return held.project_path; }, owner);
}

}  // namespace quelt
