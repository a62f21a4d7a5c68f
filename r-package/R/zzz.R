# The package negotiates the native module's interface before any routine
# runs: version 1, with structured records and Arrow C streams required and
# every other feature optional. A refusal stops the load with its reason.
.onLoad <- function(libname, pkgname) {
  answer <- interface_handshake(list(
    version = 1L,
    required = c("structured_records", "arrow_c_stream"),
    optional = c("plan_reuse", "format_yaml", "format_readstat", "format_odm")))
  if (!is.null(answer$error)) stop(answer$error$message, call. = FALSE)
  value <- answer$value
  if (!isTRUE(value$accepted)) {
    reason <- value$reason
    if (length(value$missing_features) > 0) {
      reason <- paste0(reason, ": ", paste(value$missing_features, collapse = ", "))
    }
    stop("quelt's native module refused the interface: ", reason, call. = FALSE)
  }
  invisible()
}
