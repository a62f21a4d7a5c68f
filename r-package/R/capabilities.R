# The R side of the engine's host port: the three capabilities the package
# passes to the routines that may run project functions written in R. Each
# answers list(code, value): 0 and a value, 1 and a condition, 3 and an
# interrupt; the condition capability answers list(classification, message)
# as UTF-8 bytes.

utf8_bytes <- function(text) charToRaw(enc2utf8(text))
utf8_text <- function(bytes) {
  text <- rawToChar(bytes)
  Encoding(text) <- "UTF-8"
  text
}

# Evaluates `expr` into the answer of the code protocol.
host_answer <- function(expr) {
  tryCatch(list(0L, expr),
           interrupt = function(condition) list(3L, condition),
           error = function(condition) list(1L, condition))
}

# The package of a callable "pkg::fn", or NA.
callable_package <- function(call) {
  parts <- strsplit(call, "::", fixed = TRUE)[[1]]
  if (length(parts) == 2 && all(nzchar(parts))) parts[[1]] else NA_character_
}

environment_finding <- function(package, kind, locked = NULL, installed = NULL) {
  list(utf8_bytes(package), utf8_bytes(kind),
       if (is.null(locked)) NULL else utf8_bytes(locked),
       if (is.null(installed)) NULL else utf8_bytes(installed))
}

# The lock check: every locked package against the installed one, and every
# callable's package against the lock.
lock_capability <- function(versions, calls) host_answer({
  findings <- list()
  add <- function(...) findings[[length(findings) + 1]] <<- environment_finding(...)
  for (package in names(versions)) {
    locked <- utf8_text(versions[[package]])
    if (is.na(package_version(locked, strict = FALSE))) {
      add(package, "invalid_locked_version", locked)
    } else if (!nzchar(system.file(package = package))) {
      add(package, "package_not_installed", locked)
    } else {
      installed <- as.character(utils::packageVersion(package))
      if (package_version(installed) != package_version(locked)) {
        add(package, "version_mismatch", locked, installed)
      }
    }
  }
  for (call in vapply(calls, utf8_text, "")) {
    package <- callable_package(call)
    if (is.na(package)) {
      add(call, "distribution_not_identified")
    } else if (!package %in% names(versions) && !package %in% c("base", "stats", "utils")) {
      add(package, "version_not_locked")
    }
  }
  unique(findings)
})

# Binds a callable "pkg::fn" by looking it up among the package's exports;
# the engine hands the callable over as data and it is never evaluated.
binding_capability <- function(call, parameters) host_answer({
  call <- utf8_text(call)
  package <- callable_package(call)
  if (is.na(package)) stop("not a callable of the form pkg::fn: ", call, call. = FALSE)
  implementation <- getExportedValue(package, sub("^.*::", "", call))
  if (!is.function(implementation)) stop(call, " is not a function", call. = FALSE)
  function(arguments) host_answer(do.call(implementation, arguments))
})

condition_capability <- function(condition) {
  list(utf8_bytes(class(condition)[[1]]), utf8_bytes(conditionMessage(condition)))
}

# The capabilities in the order the routines take them.
host_capabilities <- function() list(lock_capability, binding_capability, condition_capability)
