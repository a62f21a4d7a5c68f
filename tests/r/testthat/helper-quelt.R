library(quelt)

hooks <- dyn.load(Sys.getenv("QUELT_TEST_HOOKS"))
module_path <- getLoadedDLLs()[["quelt"]][["path"]]

# Calls one of the module's unregistered test entries.
hook <- function(name, ...) {
  .Call(getNativeSymbolInfo("module_hook", hooks), module_path, name, list(...))
}
hook_routine <- function(name) getNativeSymbolInfo(name, hooks)

raw_text <- function(text) charToRaw(enc2utf8(text))

request <- function(version = 1L, required = character(), optional = character()) {
  list(version = version, required = required, optional = optional)
}
negotiate <- function() quelt:::interface_handshake(request())

not_negotiated <- paste0(
  "quelt's native module has not negotiated its interface: load it through the quelt ",
  "package, which negotiates first, or reinstall quelt")

issue_columns <- c("severity", "phase", "condition", "rule", "spec_paths", "file", "line",
                   "column", "message", "context", "source_span", "operand_route")
