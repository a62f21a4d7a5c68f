// The closed vocabularies of submission metadata: origin types and sources,
// standards, core designations, Define-XML data types, dataset classes,
// roles, methods, page references, supporting documents, transports and
// the keys of a project's submission sections. Each vocabulary is one table
// of exact texts in member order; texts are matched whole, byte for byte and
// case-sensitively, and every writer and finding takes a member's text from
// its table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quelt {

// Declared with the specification tree, which also has a "none" member for
// each; their texts live here.
enum class SubmissionModel : std::uint8_t;
enum class WhereComparator : std::uint8_t;

enum class OriginType : std::uint8_t {
  Assigned = 0,
  Collected = 1,
  Derived = 2,
  NotAvailable = 3,
  Other = 4,
  Predecessor = 5,
  Protocol = 6,
};
enum class OriginSource : std::uint8_t { Investigator = 0, Sponsor = 1, Subject = 2, Vendor = 3 };
enum class StandardName : std::uint8_t {
  AdamIg = 0,
  AdamIgMd = 1,
  Bimo = 2,
  CdiscNci = 3,
  SdtmIg = 4,
  SdtmIgAp = 5,
  SdtmIgMd = 6,
  SendIg = 7,
  SendIgAr = 8,
  SendIgDart = 9,
  SendIgGenetox = 10,
};
enum class StandardModel : std::uint8_t { Adam = 0, Cdash = 1, DefineXml = 2, Sdtm = 3, Send = 4 };
enum class CoreDesignation : std::uint8_t { Req = 0, Exp = 1, Perm = 2, Cond = 3 };
enum class DefineDataType : std::uint8_t {
  Text = 0,
  Integer = 1,
  Float = 2,
  Date = 3,
  Datetime = 4,
  Time = 5,
  PartialDate = 6,
  PartialTime = 7,
  PartialDatetime = 8,
  IncompleteDate = 9,
  IncompleteTime = 10,
  IncompleteDatetime = 11,
  DurationDatetime = 12,
  IntervalDatetime = 13,
  Uri = 14,
};

enum class ColumnType : std::uint8_t;

// The data type a column of the type is submitted as when it declares none:
// text, integer, float, date or datetime, in the column types' own order.
DefineDataType column_define_data_type(ColumnType type);

enum class DatasetClassName : std::uint8_t {
  AdamOther = 0,
  BasicDataStructure = 1,
  DeviceLevelAnalysisDataset = 2,
  Events = 3,
  Findings = 4,
  FindingsAbout = 5,
  Interventions = 6,
  MedicalDeviceBasicDataStructure = 7,
  MedicalDeviceOccurrenceDataStructure = 8,
  OccurrenceDataStructure = 9,
  ReferenceDataStructure = 10,
  Relationship = 11,
  SpecialPurpose = 12,
  StudyReference = 13,
  SubjectLevelAnalysisDataset = 14,
  TrialDesign = 15,
};
enum class DatasetSubclassName : std::uint8_t {
  AdverseEvent = 0,
  MedicalDeviceTimeToEvent = 1,
  NonCompartmentalAnalysis = 2,
  PopulationPharmacokineticAnalysis = 3,
  TimeToEvent = 4,
};
enum class ColumnRole : std::uint8_t {
  Identifier = 0,
  Topic = 1,
  Timing = 2,
  GroupingQualifier = 3,
  ResultQualifier = 4,
  SynonymQualifier = 5,
  RecordQualifier = 6,
  VariableQualifier = 7,
  Rule = 8,
};
enum class MethodType : std::uint8_t { Computation = 0, Imputation = 1 };
enum class PageReferenceType : std::uint8_t { PhysicalRef = 0, NamedDestination = 1 };
enum class DocumentKind : std::uint8_t { AnnotatedCrf = 0, Supplemental = 1, Other = 2 };
enum class TransportKind : std::uint8_t { DatasetJson = 0, DatasetNdjson = 1, Xpt = 2 };
enum class DefineContext : std::uint8_t { Submission = 0, Other = 1 };
enum class StandardStatus : std::uint8_t { Draft = 0, Final = 1, Provisional = 2 };

// The table of a vocabulary: its texts in member order, and the value of the
// first member (the two declared with the specification tree do not start
// at zero or end with their last text).
template <class Member>
struct VocabularyTable;

#define QUELT_VOCABULARY_TABLE(Member, first_value, ...)                                 \
  template <>                                                                            \
  struct VocabularyTable<Member> {                                                       \
    static constexpr std::uint8_t kFirst = first_value;                                  \
    static constexpr std::array kTexts = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

QUELT_VOCABULARY_TABLE(OriginType, 0, "Assigned", "Collected", "Derived", "Not Available", "Other",
                       "Predecessor", "Protocol");
QUELT_VOCABULARY_TABLE(OriginSource, 0, "Investigator", "Sponsor", "Subject", "Vendor");
QUELT_VOCABULARY_TABLE(StandardName, 0, "ADaMIG", "ADaMIG-MD", "BIMO", "CDISC/NCI", "SDTMIG",
                       "SDTMIG-AP", "SDTMIG-MD", "SENDIG", "SENDIG-AR", "SENDIG-DART",
                       "SENDIG-GENETOX");
QUELT_VOCABULARY_TABLE(StandardModel, 0, "ADaM", "CDASH", "DEFINE-XML", "SDTM", "SEND");
// No comparator (equality with one of the values) is the member before NE.
QUELT_VOCABULARY_TABLE(WhereComparator, 1, "NE", "NOTIN");
QUELT_VOCABULARY_TABLE(CoreDesignation, 0, "Req", "Exp", "Perm", "Cond");
QUELT_VOCABULARY_TABLE(SubmissionModel, 0, "SDTM", "SEND", "ADaM");
QUELT_VOCABULARY_TABLE(DefineDataType, 0, "text", "integer", "float", "date", "datetime", "time",
                       "partialDate", "partialTime", "partialDatetime", "incompleteDate",
                       "incompleteTime", "incompleteDatetime", "durationDatetime",
                       "intervalDatetime", "URI");
QUELT_VOCABULARY_TABLE(DatasetClassName, 0, "ADAM OTHER", "BASIC DATA STRUCTURE",
                       "DEVICE LEVEL ANALYSIS DATASET", "EVENTS", "FINDINGS", "FINDINGS ABOUT",
                       "INTERVENTIONS", "MEDICAL DEVICE BASIC DATA STRUCTURE",
                       "MEDICAL DEVICE OCCURRENCE DATA STRUCTURE", "OCCURRENCE DATA STRUCTURE",
                       "REFERENCE DATA STRUCTURE", "RELATIONSHIP", "SPECIAL PURPOSE",
                       "STUDY REFERENCE", "SUBJECT LEVEL ANALYSIS DATASET", "TRIAL DESIGN");
QUELT_VOCABULARY_TABLE(DatasetSubclassName, 0, "ADVERSE EVENT", "MEDICAL DEVICE TIME-TO-EVENT",
                       "NON-COMPARTMENTAL ANALYSIS", "POPULATION PHARMACOKINETIC ANALYSIS",
                       "TIME-TO-EVENT");
QUELT_VOCABULARY_TABLE(ColumnRole, 0, "Identifier", "Topic", "Timing", "Grouping Qualifier",
                       "Result Qualifier", "Synonym Qualifier", "Record Qualifier",
                       "Variable Qualifier", "Rule");
QUELT_VOCABULARY_TABLE(MethodType, 0, "Computation", "Imputation");
QUELT_VOCABULARY_TABLE(PageReferenceType, 0, "PhysicalRef", "NamedDestination");
QUELT_VOCABULARY_TABLE(DocumentKind, 0, "annotated_crf", "supplemental", "other");
QUELT_VOCABULARY_TABLE(TransportKind, 0, "dataset_json", "dataset_ndjson", "xpt");
QUELT_VOCABULARY_TABLE(DefineContext, 0, "Submission", "Other");
QUELT_VOCABULARY_TABLE(StandardStatus, 0, "Draft", "Final", "Provisional");

#undef QUELT_VOCABULARY_TABLE

template <class Member>
inline constexpr std::span<const std::string_view> vocabulary_texts =
    VocabularyTable<Member>::kTexts;

// The position of a text in a table, or none; the whole text is compared.
std::optional<std::size_t> vocabulary_position(std::span<const std::string_view> texts,
                                               std::string_view text);

// The member a text names, or none when it names no member.
template <class Member>
std::optional<Member> read_vocabulary(std::string_view text) {
  const auto position = vocabulary_position(VocabularyTable<Member>::kTexts, text);
  if (!position) return std::nullopt;
  return static_cast<Member>(*position + VocabularyTable<Member>::kFirst);
}

// The member's text; a value outside the table (the "none" members of the
// model and the comparator) is a broken invariant.
std::string_view vocabulary_text_at(std::span<const std::string_view> texts, std::size_t position,
                                    std::size_t first);
template <class Member>
std::string_view vocabulary_text(Member member) {
  return vocabulary_text_at(VocabularyTable<Member>::kTexts, static_cast<std::size_t>(member),
                            VocabularyTable<Member>::kFirst);
}

inline constexpr MethodType kDefaultMethodType = MethodType::Computation;
inline constexpr DefineContext kDefaultDefineContext = DefineContext::Submission;
// The language of generated translated text when a section names none.
inline constexpr std::string_view kDefaultXmlLang = "en";

// A project's submission section: its key, the model of its specifications
// and the prefix the name of each of its implementation guides begins with.
struct SubmissionSectionKey {
  std::string_view key;
  std::string_view model_text;
  std::string_view guide_prefix;
};
inline constexpr std::array<SubmissionSectionKey, 3> kSubmissionSectionKeys = {{
    {"sdtm", VocabularyTable<SubmissionModel>::kTexts[0], "SDTMIG"},
    {"adam", VocabularyTable<SubmissionModel>::kTexts[2], "ADaMIG"},
    {"send", VocabularyTable<SubmissionModel>::kTexts[1], "SENDIG"},
}};
// The section of a key, or none for a key that is no section's.
const SubmissionSectionKey* find_submission_section_key(std::string_view key);
// The model of a section.
SubmissionModel submission_section_model(const SubmissionSectionKey& section);

// The position of a data type among the fifteen, or none; the admission rule
// of a column type compares positions.
std::optional<std::size_t> define_data_type_position(std::string_view text);

}  // namespace quelt
