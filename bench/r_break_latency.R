# Times how long a break takes to end a run from R: for each delay, a shell
# sends the R process SIGINT that many seconds into `spec_run` and notes the
# moment; the figure is the time from that moment to the routine's answer
# (the interrupt condition). The run's inputs are generated beforehand, for
# example by `bench_adlb_inputs <folder> <lab rows>` beside adlb/adlb.yaml.
#
#   Rscript --vanilla bench/r_break_latency.R <folder>/adlb.yaml 1,3,6,10
#   Rscript --vanilla bench/r_break_latency.R <folder>/adlb.yaml spread:20
#
# The R package must be installed from the build being measured (R_LIBS may
# name its library). The times include starting `date` from R.
args <- commandArgs(trailingOnly = TRUE)
spec <- args[[1]]
# "spread:N" spreads N breaks evenly over the full run's time.
spread <- startsWith(args[[2]], "spread:")
if (!spread) delays <- as.numeric(strsplit(args[[2]], ",")[[1]])
suppressMessages(library(quelt))
idle <- function(...) list(code = 0L, value = NULL)
run <- function() quelt:::spec_run(charToRaw(enc2utf8(spec)), NULL, charToRaw("4.2.0"),
                                   list(idle, idle, idle), NULL, FALSE, NULL)
now <- function() as.numeric(system("date +%s.%N", intern = TRUE))
start <- now(); full <- run(); total <- now() - start
cat(sprintf("full run: %.2f s, %s\n", total,
            if (is.null(full$error)) "succeeded" else full$error$message))
if (spread) {
  count <- as.integer(sub("spread:", "", args[[2]], fixed = TRUE))
  delays <- total * (seq_len(count) - 0.5) / count
}
sent_file <- tempfile()
done_file <- tempfile()
worst <- 0
latencies <- numeric()
for (delay in delays) {
  unlink(c(sent_file, done_file))
  # The shell sends the break only while the run lasts: one that landed
  # after it would interrupt this script instead.
  system(sprintf("{ sleep %.3f; [ -e %s ] || { date +%%s.%%N > %s; kill -INT %d; }; }", delay,
                 done_file, sent_file, Sys.getpid()), wait = FALSE)
  began <- now()
  answer <- run()
  ended <- now()
  file.create(done_file)
  # The shell is done before the next run starts.
  Sys.sleep(max(0, delay - (ended - began)) + 0.2)
  if (!file.exists(sent_file)) {
    cat(sprintf("delay %.2f s: the run ended first, after %.2f s (%s)\n", delay, ended - began,
                if (is.null(answer$error)) "succeeded" else answer$error$message))
    next
  }
  sent <- as.numeric(readLines(sent_file))
  interrupted <- !is.null(answer$error) && inherits(answer$error$condition, "interrupt")
  latency <- ended - sent
  if (interrupted) { worst <- max(worst, latency); latencies <- c(latencies, latency) }
  cat(sprintf("delay %.2f s: %s after %.0f ms\n", delay,
              if (interrupted) "interrupted" else "not interrupted", 1000 * latency))
}
if (length(latencies) > 0) {
  cat(sprintf("breaks acted on: %d, median %.0f ms, within 100 ms: %d\n", length(latencies),
              1000 * stats::median(latencies), sum(latencies <= 0.1)))
}
cat(sprintf("worst time from break to answer: %.0f ms\n", 1000 * worst))
