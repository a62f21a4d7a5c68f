/*
 * Runs the ODM reader and turns its answer into what the facade returns: the shared table, the
 * clinical items, or a failure. Both reads pick their source by whether the call has a resource
 * registry, and both send errors through odm_read_failure, so an equal error gives an equal
 * failure whichever form was asked for. Table errors keep a code of their own there, while the
 * others become located issues.
 */
#include "facade/reads/odm_items.h"

#include <utility>

#include "adapters/odm_xml/source/odm_read.h"
#include "application/issue_location/issue_location_index.h"
#include "core/diagnostic/diagnostic.h"
#include "core/odm_source/odm_read_diagnostic.h"
#include "facade/host/host_resource_provider.h"
#include "facade/texts/summary_text.h"

namespace quelt {
namespace {

// The fixed message of each table failure code; a representation failure
// keeps its own.
std::string odm_table_message(const odm_read_error::TableFailed& failure) {
  // Codes are compared as exact text. One that matches none of these gets the last message, and
  // the text the failure carried is dropped.
  if (failure.code == "limit") return "table geometry exceeds fixed limit";
  if (failure.code == "invalid_table") return "invalid table schema or value";
  if (failure.code == "representation") return failure.message;
  return "internal table codec failure";
}

Failure odm_read_failure(const OdmReadError& error, const std::string& path) {
  const RefusedOperation read{RefusalVerb::Read, path};
  if (const auto* table = std::get_if<odm_read_error::TableFailed>(&error)) {
    // The code is narrowed to the same three names that odm_table_message knows, so code and
    // message agree: an unlisted code "x" becomes "internal" with "internal table codec failure".
    return failure_from_kind(read, failure_kind::Table{TableError{
                                       table->code == "limit" || table->code == "representation" ||
                                               table->code == "invalid_table"
                                           ? table->code
                                           : "internal",
                                       odm_table_message(*table)}});
  }
  const std::vector<Diagnostic> diagnostics = odm_read_failure_diagnostics(error, path);
  // An empty index, so the issues take no location from it; the path reaches them through the
  // diagnostics and the refused operation.
  const IssueLocationIndex nowhere;
  return failure_with_issues(read, issues_from_diagnostics(diagnostics, nowhere));
}

}  // namespace

std::expected<std::shared_ptr<const PublicTable>, Failure> odm_table_or_failure(
    std::expected<PublicTable, OdmReadError> outcome, const std::string& path) {
  // The outcome is taken by value so that the table can be moved into shared ownership without
  // copying its columns.
  if (outcome) return std::make_shared<const PublicTable>(*std::move(outcome));
  return std::unexpected(odm_read_failure(outcome.error(), path));
}

std::expected<std::shared_ptr<const PublicTable>, Failure> read_odm(const CallHostContext& host,
                                                                    const std::string& path,
                                                                    const OdmReadOptions& options) {
  if (host.resource_registry) {
    return odm_table_or_failure(
        read_odm_via_host(host_resource_provider(host.resource_registry), path, options), path);
  }
  return odm_table_or_failure(read_odm_from_file(path, options), path);
}

std::expected<ClinicalItems, Failure> read_odm_items(const CallHostContext& host,
                                                     const std::string& path,
                                                     const OdmReadOptions& options) {
  auto items =
      host.resource_registry
          ? read_odm_items_via_host(host_resource_provider(host.resource_registry), path, options)
          : read_odm_items_from_file(path, options);
  if (!items) return std::unexpected(odm_read_failure(items.error(), path));
  // The explicit move is needed because `*items` is not a plain local variable, so returning it
  // bare would ask for a copy.
  return std::move(*items);
}

}  // namespace quelt
