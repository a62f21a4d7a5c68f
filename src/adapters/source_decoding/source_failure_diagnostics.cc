/*
 * Turns one decoding failure into the diagnostics reported against the input. The public function
 * tests the failure variant kind by kind and builds the diagnostic itself or hands nested errors
 * to the helpers above it, while the declaration supplies the input's name and path. An empty
 * result carries meaning: the failure is not a finding about the input's data. Parquet is the
 * exception to reckon with, since its budget, boundary and codec failures come back as Ingest
 * refusals and not as an empty list. No state is kept between calls.
 */
#include "adapters/source_decoding/source_failure_diagnostics.h"

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/odm_source/odm_coordinates.h"
#include "core/overloaded.h"
#include "core/odm_source/odm_read_diagnostic.h"
#include "core/source_declaration/source_declaration.h"
#include "core/source_declaration/source_diagnostic.h"

namespace quelt {
namespace {

namespace diag_fail = source_decode_failure;
namespace diag_record = source_decode_error;

std::vector<Diagnostic> one_read_error(SourceDecodeError error) {
  return {source_read_error_diagnostic(error)};
}

// Serves both the Types failure and the SAS reader, whose error can hold the same two
// alternatives, so a wrong type declaration reads alike whichever reader met it. An alternative
// other than these two gives an empty list.
std::vector<Diagnostic> declared_type_diagnostics(const SourceDeclaration& d,
                                                  const DeclaredTypesError& error) {
  if (const auto* unknown = std::get_if<declared_types_error::UnknownField>(&error)) {
    return one_read_error(diag_record::TypeUnknownField{d.name, unknown->field});
  }
  if (const auto* parse = std::get_if<declared_types_error::FieldParse>(&error)) {
    return one_read_error(
        diag_record::TypeFieldParse{d.name, parse->field, parse->type, parse->value});
  }
  return {};
}

// Shared by the Parquet reader's own limit and by the limits met while its table is built, so each
// reports the same code together with the resource, the bound and the amount reached.
std::vector<Diagnostic> limit_refusal(const LimitExceeded& limit) {
  return {new_limit_failure_diagnostic(FailureStep::Ingest, FailureCode::ParquetLimit,
                                       limit.resource, limit.limit, limit.actual, {})};
}

// Faults of the file are findings against it; budgets, the offset range and
// an unavailable codec are the engine's refusals to ingest it.
std::vector<Diagnostic> parquet_failure_diagnostics(const SourceDeclaration& d,
                                                    const ParquetReadError& error) {
  // The visitor has no catch-all case, so an alternative added to the Parquet error fails to
  // compile until it is given a diagnostic here.
  return std::visit(
      Overloaded{
          [&](const parquet_read_error::Invalid& invalid) {
            // The reader fills field_value only for some invalid files. When it is there the
            // finding names that particular problem; otherwise the plain Invalid cause stands in
            // for it.
            if (invalid.field_value) {
              return one_read_error(diag_record::Parquet{d.name, d.path, *invalid.field_value});
            }
            return one_read_error(diag_record::Parquet{d.name, d.path, parquet_error::Invalid{}});
          },
          [&](const parquet_read_error::Refused& refused) {
            return one_read_error(diag_record::Parquet{d.name, d.path, refused.kind});
          },
          [&](const parquet_read_error::OdmLayout& layout) {
            std::vector<Diagnostic> diagnostics;
            // Each unbound coordinate gets its own diagnostic, in the order of the faults: three
            // faults make three findings. A layout failure with no faults gives an empty list.
            for (const OdmCoordinateFault& fault : layout.faults) {
              diagnostics.push_back(
                  source_problem_diagnostic(odm_coordinate_fault_problem(fault, d.name)));
            }
            return diagnostics;
          },
          [](const parquet_read_error::OffsetOverflow&) {
            return std::vector<Diagnostic>{
                new_failure_diagnostic(FailureStep::Ingest, FailureCode::ParquetBoundary)};
          },
          [](const parquet_read_error::Limit& limit) { return limit_refusal(limit.limit); },
          [](const parquet_read_error::CodecUnavailable&) {
            return std::vector<Diagnostic>{
                new_failure_diagnostic(FailureStep::Ingest, FailureCode::ParquetCodecUnavailable)};
          },
          [](const parquet_read_error::TableLimit& table) {
            // A budget can arrive in two shapes: directly as LimitExceeded, or one level deeper
            // inside a ColumnTableError. Both are unwrapped to the same refusal. The direct shape
            // has to be ruled out first, because std::get below throws when the variant holds
            // something else.
            if (const auto* limit = std::get_if<LimitExceeded>(&table.failure)) {
              return limit_refusal(*limit);
            }
            const auto& built = std::get<ColumnTableError>(table.failure);
            if (const auto* limit = std::get_if<column_table_error::Limit>(&built)) {
              return limit_refusal(limit->limit);
            }
            // A table error that is not a budget is reported with the same boundary code as an
            // offset overflow.
            return std::vector<Diagnostic>{
                new_failure_diagnostic(FailureStep::Ingest, FailureCode::ParquetBoundary)};
          },
      },
      error);
}

}  // namespace

std::vector<Diagnostic> source_failure_diagnostics(const SourceDeclaration& declaration,
                                                   const SourceDecodeFailure& failure) {
  const SourceDeclaration& d = declaration;
  // Read holds either a CSV error or a table error, and only a CsvFault inside the CSV error
  // points at a place in the file. For a table error `csv` is null, which leaves `fault` null too,
  // and the result is empty.
  if (const auto* read = std::get_if<diag_fail::Read>(&failure)) {
    const auto* csv = std::get_if<CsvReadError>(&read->error);
    const CsvFault* fault = csv ? std::get_if<CsvFault>(csv) : nullptr;
    if (!fault) return {};
    return one_read_error(diag_record::Csv{fault->kind, fault->declared, d.name, d.path,
                                           fault->position.record, fault->position.field});
  }
  if (const auto* types = std::get_if<diag_fail::Types>(&failure)) {
    return declared_type_diagnostics(d, types->error);
  }
  // The SAS error lists the two declared-type alternatives beside its own, not nested in a
  // DeclaredTypesError. Each is wrapped again here so that the shared helper can word it.
  if (const auto* sas = std::get_if<diag_fail::Sas>(&failure)) {
    if (const auto* invalid = std::get_if<sas_read_error::Invalid>(&sas->error)) {
      return one_read_error(diag_record::Sas{d.name, d.path, invalid->cause});
    }
    if (const auto* unknown = std::get_if<declared_types_error::UnknownField>(&sas->error)) {
      return declared_type_diagnostics(d, DeclaredTypesError{*unknown});
    }
    if (const auto* parse = std::get_if<declared_types_error::FieldParse>(&sas->error)) {
      return declared_type_diagnostics(d, DeclaredTypesError{*parse});
    }
    return {};
  }
  if (const auto* json = std::get_if<diag_fail::DatasetJson>(&failure)) {
    if (const auto* invalid = std::get_if<dataset_json_error::Invalid>(&json->error)) {
      return one_read_error(diag_record::DatasetJson{d.name, d.path, invalid->cause});
    }
    // Not sent through declared_type_diagnostics: this failure also knows the record and the
    // declared form of the value, which the shared diagnostic has no room for. An unknown field
    // has no such extras and uses the common TypeUnknownField.
    if (const auto* parse = std::get_if<dataset_json_error::FieldParse>(&json->error)) {
      return one_read_error(diag_record::DatasetJsonField{
          d.name, parse->field, parse->type, parse->declared, parse->value, parse->record});
    }
    if (const auto* unknown = std::get_if<dataset_json_error::UnknownField>(&json->error)) {
      return one_read_error(diag_record::TypeUnknownField{d.name, unknown->field});
    }
    return {};
  }
  if (const auto* parquet = std::get_if<diag_fail::Parquet>(&failure)) {
    return parquet_failure_diagnostics(d, parquet->error);
  }
  if (const auto* ordinal = std::get_if<diag_fail::Ordinal>(&failure)) {
    // Only a clash with a source column is a finding about the data. An empty ordinal name, or a
    // repeated name in the extended list, arrives with collision false and gives an empty list.
    if (!ordinal->collision) return {};
    return one_read_error(diag_record::OrdinalCollision{d.name, ordinal->name});
  }
  if (const auto* layout = std::get_if<diag_fail::OdmLayout>(&failure)) {
    std::vector<Diagnostic> diagnostics;
    for (const OdmCoordinateFault& fault : layout->faults) {
      diagnostics.push_back(source_problem_diagnostic(odm_coordinate_fault_problem(fault, d.name)));
    }
    return diagnostics;
  }
  if (const auto* odm = std::get_if<diag_fail::Odm>(&failure)) {
    return {odm_read_error_diagnostic(OdmReadFailure{odm->error, d.path, d.name})};
  }
  // The diagnostic was already built when the columns were compared with the producer schema, so
  // it is passed on unchanged.
  if (const auto* mismatch = std::get_if<diag_fail::SchemaMismatch>(&failure)) {
    return {mismatch->diagnostic};
  }
  // InputLimit and SchemaLimit end here. Unlike the Parquet visitor, this chain of tests is not
  // checked for completeness, so a new failure alternative would silently give an empty list until
  // a branch is added.
  return {};
}

}  // namespace quelt
