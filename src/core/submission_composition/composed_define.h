// The composed content of one Define-XML document: the study, the section
// it describes, its standards and codelists, and every dataset with its
// variables, origins and value-level entries. Composition owns every text
// in these records (copies, never references into documents); the Define,
// XPT and Dataset-JSON writers only read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/codelist_source/codelist_source.h"
#include "core/front_end/sections/study_sections.h"
#include "core/specification_submission_document/submission_document.h"
#include "core/submission_composition/value_inheritance.h"
#include "core/submission_origin/submission_vocabulary.h"
#include "core/value/value_enums.h"

namespace quelt {

// One declared origin as the Define document states it.
struct ComposedOrigin {
  // The declaration copied.
  SubmissionOrigin origin;
  // The declared references in order, plus the annotated CRF reference that
  // an Other-context Collected origin from a person without references gets.
  std::vector<SubmissionDocumentReference> documents;
  // What the Define document writes: Sponsor for every origin but a
  // Predecessor under ADaM, otherwise the declared source, if any.
  std::optional<OriginSource> effective_source;
};

struct ComposedValueEntry;

struct ComposedColumn {
  // The column entry copied whole: name, type, label and the submission
  // metadata (for a value-level entry: the entry's, with its column's as
  // fallback, and the entry's label) that role, significant digits,
  // codelist, method and comment are read from. Always holds a submission
  // section.
  SubmissionColumnEntry entry;
  // 1-based position among the dataset's keys; none for a non-key column.
  std::optional<std::uint64_t> key_sequence;
  // The widest value of a character column in its transport file, in bytes;
  // set once the transport's artifacts are measured.
  std::optional<std::uint64_t> measured_length;
  std::vector<ComposedOrigin> origins;
  std::vector<ComposedValueEntry> value_level;
  // Decimal digits.
  std::optional<std::string> length;
  // DATE9. and DATETIME20. for ADaM dates and date-times, else as declared.
  std::optional<std::string> display_format;
  bool mandatory = false;
  DefineDataType data_type = DefineDataType::Text;
};

// The column's name, and its submission metadata (a composed column always
// has one).
const std::string& composed_column_name(const ComposedColumn& column);
const SubmissionColumn& composed_submission(const ComposedColumn& column);

struct ComposedValueEntry {
  // The entry composed as a column of its own.
  ComposedColumn column;
  std::string id;
  // Column positions index the dataset's composed columns.
  std::vector<CompiledWhereCondition> where;
  // Where the entry's findings are anchored.
  std::string spec_path;
};

struct ComposedDataset {
  // The root submission section copied: label, class, subclass, structure,
  // repeating, reference data, has_no_data and comment are read from it.
  SubmissionDataset submission;
  // The specification's domain text; empty when it declares none.
  std::string name;
  // The declared submission domain, else the name.
  std::string domain;
  // The name of the section standard that binds the dataset, which is also
  // its ComposedStandard's identifier.
  std::string standard;
  // One per composed output column, in output order.
  std::vector<ComposedColumn> columns;
  // The artifact path text, as compared with a run report and as reported.
  std::string artifact;
  // The dataset's reference from the Define document; its last "/" segment
  // titles the leaf.
  std::optional<std::string> transport_location;
};

struct ComposedStandard {
  // An implementation guide's name, or "CT_" + publishing set.
  std::string identifier;
  std::string name;
  std::string version;
  std::optional<std::string> publishing_set;
  // "IG" or "CT".
  std::string type;
  std::string status;
};

struct ComposedCodelist {
  Codelist codelist;
  // The identifier of the source's terminology standard; none for a
  // sponsor-defined codelist.
  std::optional<std::string> standard;
};

struct ComposedDefine {
  StudyDeclaration study;
  // The section copied: model, documents, xml_lang, originator, stylesheet,
  // context and transport are read from it.
  SubmissionSection section;
  std::string file_oid;
  std::string metadata_version_id;
  std::string metadata_version_name;
  std::optional<std::string> metadata_version_description;
  std::string source_system_version;
  std::string host_version;
  // YYYY-MM-DDTHH:MM:SS.
  std::string creation_date_time;
  std::vector<ComposedStandard> standards;
  std::vector<ComposedDataset> datasets;
  std::vector<ComposedCodelist> codelists;
  std::set<std::string, std::less<>> declared_domains;
};

}  // namespace quelt
