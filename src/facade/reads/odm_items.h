// `read_odm`: an ODM snapshot read into the shared clinical-item table,
// through the host's resource registry when the call has one, else from the
// file system; every refusal is a failure reading the source path.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "adapters/odm_xml/items/clinical_item_builder.h"
#include "adapters/odm_xml/source/odm_read_options.h"
#include "adapters/public_table/public_table.h"
#include "core/odm_source/odm_read_error.h"
#include "facade/texts/failures.h"
#include "facade/host/host_context.h"

namespace quelt {

std::expected<std::shared_ptr<const PublicTable>, Failure> read_odm(const CallHostContext& host,
                                                                    const std::string& path,
                                                                    const OdmReadOptions& options);

// The same read with the context columns as runs, for a reader that can
// take them; the failures are read_odm's.
std::expected<ClinicalItems, Failure> read_odm_items(const CallHostContext& host,
                                                     const std::string& path,
                                                     const OdmReadOptions& options);

// The reader's answer as the table or the failure of Read of `path`.
std::expected<std::shared_ptr<const PublicTable>, Failure> odm_table_or_failure(
    std::expected<PublicTable, OdmReadError> outcome, const std::string& path);

}  // namespace quelt
