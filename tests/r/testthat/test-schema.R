file_types <- c("spec", "project", "codelists", "function")

# Compiles each schema file with ajv as a draft 2020-12 schema; the engine's
# two annotations are declared as keywords, everything else stays strict.
compile_with_ajv <- function(paths) {
  peers <- Sys.getenv("QUELT_NODE_PEERS", path.expand("~/.cache/quelt/node-peers"))
  ajv <- file.path(peers, "node_modules", "ajv", "dist", "2020.js")
  node <- Sys.which("node")
  if (!nzchar(node) || !file.exists(ajv)) {
    if (identical(Sys.getenv("CI"), "true")) stop("node and ajv are required under CI")
    skip("node or ajv is not installed")
  }
  script <- tempfile(fileext = ".js")
  writeLines(c(
    sprintf("const Ajv2020 = require(%s).default;", encodeString(ajv, quote = '"')),
    "const fs = require('fs');",
    "for (const path of process.argv.slice(2)) {",
    "  const ajv = new Ajv2020();",
    "  ajv.addKeyword('x-quelt-kind'); ajv.addKeyword('x-quelt-type');",
    "  ajv.compile(JSON.parse(fs.readFileSync(path, 'utf8')));",
    "}"), script)
  system2(node, c(script, paths), stdout = TRUE, stderr = TRUE)
}

test_that("schema answers the JSON Schema of each file type, which ajv compiles", {
  paths <- character()
  for (type in file_types) {
    text <- value_of(quelt:::schema(raw_text(type)))
    expect_type(text, "character")
    expect_length(text, 1)
    expect_identical(value_of(quelt:::schema(raw_text(type))), text)
    path <- tempfile(paste0(type, "-"), fileext = ".json")
    writeLines(text, path)
    paths <- c(paths, path)
  }
  output <- compile_with_ajv(paths)
  expect_null(attr(output, "status"), info = paste(output, collapse = "\n"))
})

test_that("schema refuses any other file type with its issue", {
  for (type in c("Spec", "specs", "", "codelist")) {
    answer <- quelt:::schema(raw_text(type))
    expect_true(startsWith(message_of(answer), paste0("cannot give the schema of ", type)))
    issues <- answer$error$issues
    expect_identical(issues$condition, "unexpected_file_type")
    expect_match(issues$context, '"expected":["spec","project","codelists","function"]',
                 fixed = TRUE)
  }
  expect_identical(message_of(quelt:::schema(as.raw(c(0xc3, 0x28)))),
                   "invalid path argument UTF-8")
})
