# What the routines echo of a huge argument is cut, with its length said;
# a host function's error keeps its message; lint reads regular files only,
# below the folder it was given, and a fix whose edits undo each other
# leaves the file as it was.

negotiate()

huge_path <- paste0("/", strrep("a", 1e7))
nul_heavy <- as.raw(rep(0L, 1e6))

test_that("summaries, engine information and the self-test cut a huge argument", {
  # A path that names nothing still makes a check and a run, whose
  # summaries name it.
  check <- value_of(check_spec(huge_path))
  run <- value_of(run_spec(huge_path))
  lines <- list(check_summary = value_of(quelt:::check_summary(check)),
                run_summary = value_of(quelt:::run_summary(run)),
                spec_summary = value_of(quelt:::spec_summary(raw_text(huge_path))),
                project_summary = value_of(quelt:::project_summary(raw_text(huge_path))))
  for (name in names(lines)) {
    text <- paste(lines[[name]], collapse = "\n")
    expect_lt(nchar(text), 3000, label = name)
    expect_match(text, "... (10000001 bytes)", fixed = TRUE, info = name)
  }
  # A NUL is shown in four characters: the cut comes before that.
  echoed <- list(info = value_of(quelt:::info(nul_heavy))$host_version,
                 selftest_info = value_of(quelt:::selftest_info(
                   value_of(quelt:::selftest(nul_heavy))))$host_version)
  for (name in names(echoed)) {
    expect_lt(nchar(echoed[[name]]), 3000, label = name)
    expect_match(echoed[[name]], "^(\\\\x00)+\\.\\.\\. \\(1000000 bytes\\)$", info = name)
  }
  # Short texts are untouched.
  expect_identical(value_of(quelt:::info(raw_text("4.6.1")))$host_version, "4.6.1")
})

test_that("the handshake refuses a huge request without reading it whole", {
  for (huge in list(seq_len(1e7), rep("missing_feature", 1e5), strrep("a", 1e6))) {
    answer <- value_of(quelt:::interface_handshake(request(required = huge)))
    expect_false(answer$accepted)
    expect_identical(answer$reason, "malformed_request")
    expect_identical(answer$missing_features, character())
  }
  expect_false(value_of(quelt:::interface_handshake(request(version = seq_len(1e7))))$accepted)
  # A request of ordinary size still names what is missing.
  expect_identical(value_of(quelt:::interface_handshake(request(required = "no_such")))
                   $missing_features, "no_such")
})

test_that("a lock capability that raises an R error is reported with the error's message", {
  folder <- fixture_folder("r_function_project")
  caps <- list(function(versions, calls) stop("the lock is on another machine"), idle, idle)
  run <- value_of(quelt:::spec_run(raw_text(file.path(folder, "spec.yaml")),
                                   raw_text(file.path(folder, "project.yaml")), raw_text("4.2.0"),
                                   caps, NULL, FALSE, NULL))
  issues <- value_of(quelt:::run_issues(run))
  contexts <- lapply(issues$context, jsonlite::fromJSON)
  messages <- vapply(contexts, function(context) paste(context$host_message, collapse = ""), "")
  expect_true("the lock is on another machine" %in% messages)
})

lint_folder <- function() {
  folder <- tempfile("quelt-lint-")
  dir.create(folder)
  normalizePath(folder)
}
unordered_spec <- c("type: spec", "quelt: '1.0'")

test_that("lint reads regular files only, below the folder it was given", {
  base <- lint_folder()
  given <- file.path(base, "given")
  outside <- file.path(base, "outside")
  dir.create(file.path(given, "sub"), recursive = TRUE)
  dir.create(outside)
  writeLines(unordered_spec, file.path(given, "sub", "spec.yaml"))
  writeLines(unordered_spec, file.path(outside, "spec.yaml"))
  file.symlink(outside, file.path(given, "linked"))
  file.symlink(given, file.path(given, "sub", "loop"))
  expect_identical(system2("mkfifo", file.path(given, "pipe.yaml")), 0L)

  for (fix in c(FALSE, TRUE)) {
    table <- value_of(quelt:::lint(list(raw_text(given)), fix))
    expected <- if (fix) character() else file.path(given, "sub", "spec.yaml")
    expect_identical(table$file, expected, info = fix)
  }
  expect_identical(readLines(file.path(outside, "spec.yaml")), unordered_spec)
  expect_identical(readLines(file.path(given, "sub", "spec.yaml")),
                   c("quelt: '1.0'", "type: spec"))

  # A link to a folder named directly is refused, not walked.
  named <- quelt:::lint(list(raw_text(file.path(given, "linked"))), TRUE)
  expect_identical(named$error$issues$condition, "resource_path_symlink")
  expect_identical(readLines(file.path(outside, "spec.yaml")), unordered_spec)

  # So is a path holding a NUL, which the system would read only up to it.
  holding_nul <- quelt:::lint(list(c(raw_text(given), as.raw(0), raw_text("x"))), FALSE)
  expect_match(message_of(holding_nul), "^cannot lint ")
  expect_identical(holding_nul$error$issues$condition, "engine_rejected")
})

test_that("a fix after an empty block scalar key settles at once", {
  path <- file.path(lint_folder(), "spec.yaml")
  comments <- paste0("# ", seq_len(2000), "\n", collapse = "")
  header <- "quelt: '1.0'\ntype: spec\n"
  # The blank lines below an empty block scalar key separate it from the
  # next key; with lone carriage returns among them the fixer once added a
  # blank line on every pass, up to its limit, and gave the file back.
  cases <- list(
    list(before = paste0(header, "? |\n\nb: 1\n", comments),
         after = paste0(header, "\n? |\n\nb: 1\n", comments)),
    list(before = paste0(header, "\n? |\r\n\r\n\r\n\rb: 1\n", comments),
         after = paste0(header, "\n? |\r\n\r\nb: 1\n", comments)))
  for (case in cases) {
    writeBin(charToRaw(case$before), path)
    elapsed <- system.time(fixed <- value_of(quelt:::lint(list(raw_text(path)), TRUE)))[["elapsed"]]
    expect_identical(rawToChar(readBin(path, "raw", 1e6)), case$after)
    expect_identical(nrow(fixed), 0L)
    expect_lt(elapsed, 5)
    # Fixing again changes nothing.
    value_of(quelt:::lint(list(raw_text(path)), TRUE))
    expect_identical(rawToChar(readBin(path, "raw", 1e6)), case$after)
  }
})

test_that("a run's handle holds no folder open, nor does a save once it returns", {
  folder <- fixture_folder()
  spec <- file.path(folder, "lab.yaml")
  held <- function() {
    links <- Sys.readlink(list.files("/proc/self/fd", full.names = TRUE))
    # The listing's own descriptor is gone by the time it is read.
    sum(startsWith(links[!is.na(links)], folder))
  }
  run <- value_of(run_spec(spec))
  expect_identical(held(), 0L)
  expect_null(quelt:::run_save(run)$error)
  expect_identical(held(), 0L)
  expect_true(file.exists(file.path(folder, "adlb.csv")))
  # A save that fails (a folder stands where the output goes) lets go too.
  failing <- value_of(run_spec(spec))
  unlink(file.path(folder, "adlb.csv"))
  dir.create(file.path(folder, "adlb.csv"))
  expect_match(message_of(quelt:::run_save(failing)), "^cannot save ")
  expect_identical(held(), 0L)
  # The save opens the folder the run found, not another one put in its place.
  moved <- value_of(run_spec(spec))
  unlink(file.path(folder, "adlb.csv"), recursive = TRUE)
  file.rename(folder, paste0(folder, "-old"))
  dir.create(folder)
  expect_match(message_of(quelt:::run_save(moved)), "^cannot save ")
  expect_false(file.exists(file.path(folder, "adlb.csv")))
  expect_identical(held(), 0L)
})
