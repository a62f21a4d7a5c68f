/*
 * Fills a contract by hand and checks which diagnostics specification_diagnostics returns and in
 * which order: row findings first, then refused column verifications, refused root verifications
 * and last the output columns. Nothing is built from text, so each field set here accounts for a
 * result or for the absence of one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/producer_contract/contract_queries.h"
#include "core/producer_contract/producer_contract.h"
#include "support/document_reading.h"

namespace quelt {
namespace {

VerificationRecord record_with_id(std::string id) {
  VerificationRecord record;
  record.id = std::move(id);
  return record;
}

TEST(ContractQueries, DiagnosticsInOrder) {
  ProducerContract contract;
  contract.output_path = "out.csv";
  EXPECT_TRUE(specification_diagnostics(contract).empty());

  contract.columns = {"A", "B"};
  // C is not among the columns A and B, which gives the last diagnostic.
  contract.output_columns = {"A", "C"};
  contract.key_positions = {0};
  // One verification entry per column, in column order, so index 1 belongs to B.
  contract.column_verifications.resize(2);
  // The id "shared" occurs in two columns and gives no diagnostic.
  append_verification(contract.column_verifications[0], record_with_id("shared"));
  append_verification(contract.column_verifications[1], record_with_id("shared"));
  append_verification(contract.column_verifications[1], record_with_id("own"));
  append_refusal(contract.column_verifications[1],
                 verification_declaration_failure("columns.B.verifications[1]",
                                                  DiagnosticKind::VerificationBounds, "a reason"));
  append_refusal(contract.root_verifications,
                 verification_declaration_failure("verifications[0]",
                                                  DiagnosticKind::VerificationBounds, "another"));
  contract.row_diagnostics = {new_diagnostic_at_path(DiagnosticKind::PreflightEmptyKeys, "rows")};
  // Must not show up in the result; with it there would be five entries instead of four.
  contract.open_type_row_diagnostics = {
      new_diagnostic_at_path(DiagnosticKind::PreflightEmptyKeys, "second")};

  std::vector<std::string> kinds;
  for (const Diagnostic& diagnostic : specification_diagnostics(contract)) {
    kinds.push_back(std::string(diagnostic_kind_name(diagnostic.code)) + " " +
                    diagnostic.spec_paths.front());
  }
  ASSERT_EQ(kinds.size(), 4u);
  EXPECT_EQ(kinds[0], "PreflightEmptyKeys rows");
  // The part from the space on is the path, so these checks pin the place of a refusal and leave
  // its kind open.
  EXPECT_EQ(kinds[1].substr(kinds[1].find(' ')), " columns.B.verifications[1]");
  EXPECT_EQ(kinds[2].substr(kinds[2].find(' ')), " verifications[0]");
  EXPECT_EQ(kinds[3].substr(0, kinds[3].find(' ')), "OutputUndeclaredColumn");
}

}  // namespace
}  // namespace quelt
