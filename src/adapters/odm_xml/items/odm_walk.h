// The walk of one ODM 1.3 or 2.0 snapshot into the clinical-item table. It
// takes the XML reader's events inside the parser's callbacks, once, without
// look-ahead or a tree: a stack of frames for the open elements, the open
// clinical contexts, the names of the study's definitions seen so far, and
// the table builder.
//
// The walk admits the root (ODM in one of the two namespaces, a snapshot),
// follows Study and MetaDataVersion far enough to register the Names of
// StudyEventDef, FormDef, ItemGroupDef and ItemDef, passes over whole
// subtrees that carry no clinical values (Signature, AdminData, Annotation,
// AuditRecord, ReferenceData) and elements of other namespaces, and makes
// each ItemData inside a ClinicalData one row.
#pragma once

#include <expected>
#include <string_view>

#include "adapters/odm_xml/items/clinical_item_builder.h"
#include "adapters/odm_xml/xml/odm_xml_reader.h"
#include "adapters/public_table/public_table.h"
#include "core/odm_source/odm_read_error.h"

namespace quelt {

inline constexpr std::string_view kOdm13Namespace = "http://www.cdisc.org/ns/odm/v1.3";
inline constexpr std::string_view kOdm20Namespace = "http://www.cdisc.org/ns/odm/v2.0";

// The table of a whole document, or the first failure of the reader, the
// walk or the table.
std::expected<PublicTable, OdmReadError> read_odm_clinical_data(
    OdmXmlReader reader, const ClinicalItemLimits& limits = {});
// The same rows with the context columns as runs.
std::expected<ClinicalItems, OdmReadError> read_odm_clinical_item_runs(
    OdmXmlReader reader, const ClinicalItemLimits& limits = {});

}  // namespace quelt
