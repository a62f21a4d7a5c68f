/*
 * Turns one submission section into a ComposedDefine in two stages: check_define_declarations
 * bundles the required declarations, and compose_define_documents takes that bundle and does the
 * composing. The second stage appends all findings to one shared vector and tests it once near the
 * end, so a problem in one step does not hide those in later steps. Order matters in between: the
 * datasets are composed first because they fill the set of used codelists, and the section's own
 * standards are listed before the terminology standards so that identifier clashes between the two
 * are noticed.
 */
#include "core/submission_composition/define_composition.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/codelist_source/codelist_catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/ascii.h"
#include "core/internal_error.h"
#include "core/submission_composition/column_composition_context.h"

namespace quelt {
namespace {

PathDiagnostic required_declaration(std::string_view spec_path, std::string_view field) {
  return with_context_text(
      new_path_diagnostic(DiagnosticKind::DefineRequiredDeclaration, spec_path, field), "field",
      field);
}

// Each standard gets at most one finding, because a repeated name skips the model check. The path
// carries the position in the declared list, so a repeat in second place is reported at
// ".standards[1].name".
void check_standards(const SubmissionSection& section, std::string_view key,
                     std::vector<PathDiagnostic>& diagnostics) {
  // Holds views into the names of `section.standards`, which stays unchanged during the loop, so
  // no name is copied.
  std::set<std::string_view> seen;
  for (std::size_t index = 0; index < section.standards.size(); ++index) {
    const std::string& name = section.standards[index].name.text;
    const std::string path = std::string(key) + ".standards[" + std::to_string(index) + "].name";
    if (!seen.insert(name).second) {
      diagnostics.push_back(with_context_text(
          PathDiagnostic{path, DiagnosticKind::SectionStandardDuplicate, {}}, "identifier", name));
      continue;
    }
    // Both conditions must hold: a name of five bytes or fewer is reported even when it begins
    // with the model's guide prefix.
    if (name.size() >= 6 && name.starts_with(section_key_of(section.model).guide_prefix)) continue;
    PathDiagnostic finding{path, DiagnosticKind::SectionStandardModel, {}};
    finding = with_context_text(std::move(finding), "value", name);
    finding = with_context_text(std::move(finding), "model", section_model_name(section.model));
    diagnostics.push_back(with_context_text(std::move(finding), "section", key));
  }
}

// A wrong extension ends the check, so a target yields one finding at most. The file name itself
// is only restricted when the section declares a transport.
void check_define_target(const SubmissionSection& section, std::string_view target,
                         std::string_view key, std::vector<PathDiagnostic>& diagnostics) {
  const std::string path = std::string(key) + ".define";
  // Only the extension is compared without regard to case. "out/Define.XML" passes here, but with
  // a transport it still fails the exact comparison with "define.xml" below.
  const std::string lowered = ascii_lowercase(target);
  if (lowered.size() <= 3 || !lowered.ends_with(".xml")) {
    diagnostics.push_back(
        with_context_text(new_path_diagnostic(DiagnosticKind::SubmissionDefineExtension, path,
                                              "expected .xml extension"),
                          "value", target));
    return;
  }
  if (!section.transport) return;
  // Without a slash the whole target is the file name; "out/define.xml" has its slash at 3, so the
  // name starts at 4.
  const std::size_t slash = target.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? target : target.substr(slash + 1);
  if (last == "define.xml") return;
  diagnostics.push_back(with_context_text(
      new_path_diagnostic(DiagnosticKind::SubmissionDefineName, path,
                          "a transport requires the document file name define.xml"),
      "value", target));
}

// The terminology standards and codelists of the sources the datasets use.
void compose_codelists(const SubmissionSection& section, std::span<const CodelistSource> sources,
                       const std::set<std::string, std::less<>>& used_codelists,
                       ComposedDefine& define, std::vector<PathDiagnostic>& diagnostics) {
  // The index counts all sources, skipped ones included, so the finding's path points at the
  // source's place in the declared list.
  for (std::size_t index = 0; index < sources.size(); ++index) {
    const CodelistSource& source = sources[index];
    const bool used = std::ranges::any_of(source.codelists, [&](const Codelist& codelist) {
      return used_codelists.contains(codelist.id.text);
    });
    // A source with no used codelist adds neither a standard nor a codelist, and cannot raise an
    // identifier clash either.
    if (!used) continue;
    std::optional<std::string> standard_identifier;
    if (source.standard) {
      const TerminologyStandard& terminology = *source.standard;
      std::string identifier = "CT_" + terminology.publishing_set.text;
      // `define.standards` already holds the section's own standards, so the search can hit an
      // entry of another type as well as a terminology standard added by an earlier source.
      const auto existing = std::ranges::find_if(
          define.standards,
          [&](const ComposedStandard& standard) { return standard.identifier == identifier; });
      // Sources that agree on publishing set, name and version share one entry. For a publishing
      // set "X" the identifier is "CT_X"; a second source with the same set but another version
      // adds no entry and is reported as "STD.CT_X". The push_back may invalidate `existing`,
      // which is therefore read only in the other branch.
      if (existing == define.standards.end()) {
        define.standards.push_back(
            ComposedStandard{identifier, terminology.name.text, terminology.version.text,
                             terminology.publishing_set.text, "CT", "Final"});
      } else if (existing->type != "CT" || existing->name != terminology.name.text ||
                 existing->version != terminology.version.text) {
        const std::string oid = "STD." + identifier;
        diagnostics.push_back(with_context_text(
            new_path_diagnostic(DiagnosticKind::SubmissionDuplicateIdentifier,
                                "codelists[" + std::to_string(index) + "].standard.publishing_set",
                                oid),
            "identifier", oid));
      }
      // Moved only after the last use of `identifier`. For a source without a standard this stays
      // empty, and its codelists are composed without a reference to one.
      standard_identifier = std::move(identifier);
    }
    const bool cdisc = source.standard && source.standard->name.text == "CDISC/NCI";
    for (const Codelist& codelist : source.codelists) {
      if (!used_codelists.contains(codelist.id.text)) continue;
      // The codelist needs an alias of its own, and each item needs either an alias or the
      // extended mark. With items A (alias), B (extended) and C (neither), C alone fails the list.
      // One finding is raised per codelist, however many items lack an alias.
      if (section.context == DefineContext::Submission && cdisc && codelist.items) {
        const bool aliased =
            codelist.alias.has_value() &&
            std::ranges::all_of(codelist.items->items, [](const CodelistItem& item) {
              return item.extended || item.alias.has_value();
            });
        if (!aliased) {
          diagnostics.push_back(
              with_context_text(new_path_diagnostic(DiagnosticKind::SubmissionCdiscAliasMissing,
                                                    "codelists." + codelist.id.text, "alias"),
                                "field", "alias"));
        }
      }
      // Codelists come out in source order and then in order within the source, not in the order
      // the variables use them.
      define.codelists.push_back(ComposedCodelist{codelist, standard_identifier});
    }
  }
}

}  // namespace

// The result borrows: it keeps the study pointer, the section's address and a span over its
// standards, so both objects must outlive it. Only the define target is copied. A null study is
// valid input and is reported as a finding.
std::expected<DefineDeclarations, std::vector<PathDiagnostic>> check_define_declarations(
    const StudyDeclaration* study, const SubmissionSection& section) {
  const std::string key(section_key_text(section.model));
  std::vector<PathDiagnostic> findings;
  if (study == nullptr) findings.push_back(required_declaration("study", "study"));
  if (section.standards.empty()) {
    findings.push_back(required_declaration(key + ".standards", "standards"));
  }
  if (!section.define) findings.push_back(required_declaration(key + ".define", "define"));
  // Must come before the return below, which dereferences `section.define`.
  if (!findings.empty()) return std::unexpected(std::move(findings));
  return DefineDeclarations{study, &section, section.standards, section.define->text};
}

std::expected<ComposedDefine, std::vector<PathDiagnostic>> compose_define_documents(
    const DefineDeclarations& declarations, std::span<const CodelistSource> codelist_sources,
    std::span<const SpecificationEntry> captured, std::span<const Document* const> other_documents,
    std::string_view host_version, std::string_view creation_date_time) {
  // Callers are expected to pass the result of check_define_declarations, since both pointers are
  // dereferenced right after this.
  QUELT_CHECK(declarations.study != nullptr && declarations.section != nullptr,
              "checked Define declarations");
  const SubmissionSection& section = *declarations.section;
  const StudyDeclaration& study = *declarations.study;
  const std::string key(section_key_text(section.model));
  std::vector<PathDiagnostic> diagnostics;
  ComposedDefine define;

  std::vector<const Document*> documents;
  documents.reserve(captured.size() + other_documents.size());
  for (const SpecificationEntry& entry : captured) documents.push_back(entry.document);
  documents.insert(documents.end(), other_documents.begin(), other_documents.end());
  // Domains are gathered from the other sections' documents too, so `declared_domains` is wider
  // than this section's datasets. A document without a domain text adds nothing, but each document
  // pointer must be non-null.
  for (const Document* document : documents) {
    if (auto domain = specification_domain(*document)) {
      define.declared_domains.insert(*std::move(domain));
    }
  }

  // Only the counts are compared, not which entry belongs to which path. Composition goes on with
  // the entries at hand so that their findings are reported as well.
  if (captured.size() != section.specs.size()) {
    diagnostics.push_back(
        with_context_text(new_path_diagnostic(DiagnosticKind::SubmissionMetadataMissing,
                                              key + ".specs", "incomplete captured dataset set"),
                          "field", "specs"));
  }
  check_standards(section, key, diagnostics);
  check_define_target(section, declarations.define, key, diagnostics);

  // A version declared in the section wins over the host's. With "4.1" declared and host "2.0",
  // the document records "4.1" as source system version and "2.0" as host version. An empty host
  // version is a finding even when the section declares its own.
  const std::string_view effective_version =
      section.source_system_version ? std::string_view(section.source_system_version->text)
                                    : host_version;
  if (host_version.empty() || effective_version.empty()) {
    diagnostics.push_back(with_context_text(
        new_path_diagnostic(DiagnosticKind::SubmissionSourceVersion, key + ".source_system_version",
                            "empty generator version"),
        "section", key));
  }

  SectionCompositionInput input;
  input.section = &section;
  input.standards = declarations.standards;
  for (const SupportingDocument& document : section.documents) {
    // The first use of an id enters the set and each repeat is reported, so three documents with
    // one id give two findings. The set then goes to the dataset composition as the identifiers
    // already taken.
    if (input.define_identifiers.insert(document.id.text).second) continue;
    diagnostics.push_back(
        with_context_text(new_path_diagnostic(DiagnosticKind::SubmissionDuplicateIdentifier,
                                              key + ".documents", document.id.text),
                          "identifier", document.id.text));
  }
  // Unlike the set above, this list keeps repeated ids and the declared order. Origin checks rely
  // on there being exactly one entry.
  for (const SupportingDocument& document : section.documents) {
    if (document.kind == DocumentKind::AnnotatedCrf) {
      input.annotated_crf_ids.push_back(document.id.text);
    }
  }
  if (input.annotated_crf_ids.size() > 1) {
    diagnostics.push_back(
        with_context_value(new_path_diagnostic(DiagnosticKind::SubmissionAnnotatedCrfMultiplicity,
                                               key + ".documents", "multiple annotated CRFs"),
                           "value", json_text_list(input.annotated_crf_ids)));
  }

  // Holds pointers into `codelist_sources`, and `input` points at this local, so it has to stay
  // alive through the dataset composition.
  CodelistCatalogue catalogue;
  for (const CodelistSource& source : codelist_sources) catalogue.files.push_back(&source);
  input.codelists = &catalogue;
  input.documents = std::move(documents);
  std::set<std::string, std::less<>> used_codelists;
  // Fills `used_codelists`, which compose_codelists reads below; run the other way round, no
  // codelist would be emitted.
  define.datasets = compose_section_datasets(input, captured, diagnostics, used_codelists);

  for (const SectionStandard& standard : declarations.standards) {
    define.standards.push_back(ComposedStandard{standard.name.text, standard.name.text,
                                                standard.version.text, std::nullopt, "IG",
                                                std::string(vocabulary_text(standard.status))});
  }
  compose_codelists(section, codelist_sources, used_codelists, define, diagnostics);
  // The single gate for all findings above. Nothing after it may add one, as it would be lost.
  if (!diagnostics.empty()) return std::unexpected(std::move(diagnostics));

  define.study = study;
  define.section = section;
  // A study id "S1" and a section key "k" give "S1.k.Define-XML_2.1" when no OID is declared.
  define.file_oid =
      section.file_oid ? section.file_oid->text : study.id.text + "." + key + ".Define-XML_2.1";
  if (section.metadata_version) {
    define.metadata_version_id = section.metadata_version->id.text;
    define.metadata_version_name = section.metadata_version->name.text;
    if (section.metadata_version->description) {
      define.metadata_version_description = section.metadata_version->description->text;
    }
  } else {
    // The fallback sets id and name only, such as "S1.k" and "Trial k metadata" for a study named
    // "Trial"; the description is left unset.
    define.metadata_version_id = study.id.text + "." + key;
    define.metadata_version_name = study.name.text + " " + key + " metadata";
  }
  define.source_system_version = std::string(effective_version);
  define.host_version = std::string(host_version);
  define.creation_date_time = std::string(creation_date_time);
  return define;
}

// Case matters, and the bare prefix counts: "SUPP" and "SUPPAE" match, "suppae" does not.
bool is_supplemental_qualifier_name(std::string_view name) {
  return name.size() >= 4 && name.starts_with("SUPP");
}

std::optional<std::string> specification_domain(const Document& document) {
  return root_text_value(document, "domain");
}

}  // namespace quelt
