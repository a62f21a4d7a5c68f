# Times how long a break takes to end a run from R: for each delay, a shell
# sends the R process SIGINT that many seconds into `spec_run` and notes the
# moment; the figure is the time from that moment to the routine's answer
# (the interrupt condition). The run's inputs are generated beforehand, for
# example by `bench_adlb_inputs <folder> <lab rows>` beside adlb/adlb.yaml.
#
#   Rscript --vanilla bench/r_break_latency.R <folder>/adlb.yaml 1,3,6,10
#
# The R package must be installed from the build being measured (R_LIBS may
# name its library). The times include starting `date` from R.
args <- commandArgs(trailingOnly = TRUE)
spec <- args[[1]]
delays <- as.numeric(strsplit(args[[2]], ",")[[1]])
suppressMessages(library(quelt))
idle <- function(...) list(code = 0L, value = NULL)
run <- function() quelt:::spec_run(charToRaw(enc2utf8(spec)), NULL, charToRaw("4.2.0"),
                                   list(idle, idle, idle), NULL, FALSE, NULL)
now <- function() as.numeric(system("date +%s.%N", intern = TRUE))
start <- now(); full <- run(); total <- now() - start
cat(sprintf("full run: %.2f s, %s\n", total,
            if (is.null(full$error)) "succeeded" else full$error$message))
sent_file <- tempfile()
worst <- 0
for (delay in delays) {
  unlink(sent_file)
  system(sprintf("{ sleep %.3f; date +%%s.%%N > %s; kill -INT %d; }", delay, sent_file, Sys.getpid()),
         wait = FALSE)
  answer <- run()
  ended <- now()
  Sys.sleep(0.2)
  if (!file.exists(sent_file)) { cat(sprintf("delay %.2f s: ran out before the break\n", delay)); next }
  sent <- as.numeric(readLines(sent_file))
  interrupted <- !is.null(answer$error) && inherits(answer$error$condition, "interrupt")
  latency <- ended - sent
  if (interrupted) worst <- max(worst, latency)
  cat(sprintf("delay %.2f s: %s after %.0f ms\n", delay,
              if (interrupted) "interrupted" else "not interrupted", 1000 * latency))
}
cat(sprintf("worst time from break to answer: %.0f ms\n", 1000 * worst))
