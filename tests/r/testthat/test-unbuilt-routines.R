# The routines whose work other parts of the engine provide answer the fixed
# refusal until that work lands.
test_that("routines whose work is not built answer the fixed refusal", {
  unavailable <- "this routine's work is not part of this build of quelt"
  project <- raw_text("project.yaml")
  version <- raw_text("4.2.0")
  answers <- list(
    quelt:::read_odm(raw_text("odm.xml"), NULL, 1, 1, 1),
    quelt:::selftest(version),
    quelt:::selftest_status(NULL),
    quelt:::project_spec(project, raw_text("ADLB"), version),
    quelt:::project_summary(project),
    quelt:::project_names(project, version),
    quelt:::project_check(project, version, NULL),
    quelt:::project_run(project, NULL, version, capabilities, NULL, NULL),
    quelt:::project_run_status(NULL),
    quelt:::project_submission(project, NULL, NULL, version, NULL),
    quelt:::submission_status(NULL))
  for (answer in answers) expect_identical(message_of(answer), unavailable)
})
