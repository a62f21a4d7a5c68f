// The chunked shape side by side with its peers on the same lab file: the
// engine's chunked run and whole run (bench_chunked_run), data.table's fread
// with 1 thread and DuckDB's read_csv with 1 thread, in the same minutes.
//
//   node bench/chunked_peers.mjs BENCH_CHUNKED_RUN [FOLDER] [REPEATS] [PEERS]
//
// FOLDER is where bench_chunked_run writes lb.csv and its specifications
// (default: a folder under the temporary directory), REPEATS the warm
// repeats (3), PEERS the folder of the pinned npm peers
// (~/.cache/quelt/node-peers). Every figure is timed cold (a fresh process,
// or for DuckDB its first query in a fresh instance) and warm (the best of
// the repeats in one process); the peers only read the file into memory,
// the engine also derives and holds its output. fread needs R's data.table
// (Debian's r-cran-data.table); without it that line is left out.
// QUELT_BENCH_ROWS and QUELT_BENCH_PARTITION_ROWS reach bench_chunked_run:
// more rows than a partition holds (624,640 unless set) make the chunked
// run's input span several partitions.
import { spawnSync } from 'node:child_process'
import { homedir, tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { pathToFileURL } from 'node:url'
import { performance } from 'node:perf_hooks'

const [benchArg, folderArg, repeatsArg, peersArg] = process.argv.slice(2)
if (!benchArg) {
  process.stderr.write('usage: node chunked_peers.mjs BENCH_CHUNKED_RUN [FOLDER] [REPEATS] [PEERS]\n')
  process.exit(2)
}
const bench = resolve(benchArg)
const folder = resolve(folderArg ?? join(tmpdir(), 'quelt-chunked-run'))
const repeats = Number(repeatsArg ?? 3)
const peers = peersArg ?? join(homedir(), '.cache/quelt/node-peers')
const f = (x) => x.toFixed(3)
const partitionRows = Number(process.env.QUELT_BENCH_PARTITION_ROWS) > 0
  ? Number(process.env.QUELT_BENCH_PARTITION_ROWS) : 624640

// One shape of the engine run `runs` times in one process: each run's wall
// time and the process's peak RSS.
function runEngine(shape, runs) {
  const run = spawnSync(bench, [folder, shape, String(runs)], { encoding: 'utf8', maxBuffer: 1 << 26 })
  if (run.status !== 0) throw new Error(`bench_chunked_run failed: ${run.stderr}`)
  const pattern = /wall ([0-9.]+) s, input ([0-9.]+) s, rows ([0-9]+), peak RSS ([0-9.]+) MiB/g
  return [...run.stdout.matchAll(pattern)].map((m) => ({
    wall: Number(m[1]), input: Number(m[2]), rows: Number(m[3]), peak: Number(m[4]),
  }))
}

function engineFigures(shape) {
  const [cold] = runEngine(shape, 1)
  const warmRuns = runEngine(shape, repeats + 1)
  const rest = warmRuns.slice(1)
  return {
    cold: cold.wall, warm: Math.min(...rest.map((r) => r.wall)),
    coldInput: cold.input, warmInput: Math.min(...rest.map((r) => r.input)),
    peak: cold.peak, rows: cold.rows,
  }
}

// fread with 1 thread in a fresh R session: the first read (cold) and the
// best of the repeats; none when data.table is not installed.
function runFread() {
  const code = `
    if (!requireNamespace("data.table", quietly = TRUE)) quit(status = 3)
    data.table::setDTthreads(1L)
    path <- commandArgs(trailingOnly = TRUE)[[1]]
    times <- numeric(0)
    for (i in 0:${repeats}) {
      start <- proc.time()[["elapsed"]]
      table <- data.table::fread(path, nThread = 1L, showProgress = FALSE)
      times <- c(times, proc.time()[["elapsed"]] - start)
    }
    cat(sprintf("fread %f %f %d\\n", times[[1]], min(times[-1]), nrow(table)))`
  const run = spawnSync('Rscript', ['--vanilla', '-e', code, join(folder, 'lb.csv')], { encoding: 'utf8' })
  if (run.status === 3) return null
  if (run.status !== 0) throw new Error(`fread failed: ${run.stderr}`)
  const m = run.stdout.match(/fread ([0-9.]+) ([0-9.]+) ([0-9]+)/)
  return { cold: Number(m[1]), warm: Number(m[2]), rows: Number(m[3]) }
}

// DuckDB reading the file into a table with 1 thread: the first query in a
// fresh instance, then the best of the repeats.
async function runDuckdb() {
  const duckdb = await import(pathToFileURL(join(peers, 'node_modules/@duckdb/node-api/lib/index.js')).href)
  const instance = await duckdb.DuckDBInstance.create(':memory:')
  const connection = await instance.connect()
  await connection.run('SET threads TO 1')
  const path = join(folder, 'lb.csv').replaceAll("'", "''")
  const times = []
  for (let run = 0; run <= repeats; run++) {
    const start = performance.now()
    await connection.run(`CREATE OR REPLACE TABLE lb AS SELECT * FROM read_csv('${path}', header = true)`)
    times.push((performance.now() - start) / 1000)
  }
  return { cold: times[0], warm: Math.min(...times.slice(1)) }
}

// The engine's shapes first, so that the file is written before the peers
// read it; then each again after the peers, and the better of the two kept,
// so that every figure falls in the same minutes.
const chunkedFirst = engineFigures('chunked')
const wholeFirst = engineFigures('whole')
const fread = runFread()
const duck = await runDuckdb()
const chunkedAgain = engineFigures('chunked')
const wholeAgain = engineFigures('whole')
const better = (a, b) => ({
  cold: Math.min(a.cold, b.cold), warm: Math.min(a.warm, b.warm),
  coldInput: Math.min(a.coldInput, b.coldInput), warmInput: Math.min(a.warmInput, b.warmInput),
  peak: Math.max(a.peak, b.peak), rows: a.rows,
})
const chunked = better(chunkedFirst, chunkedAgain)
const whole = better(wholeFirst, wholeAgain)

let text =
  `lab rows ${chunked.rows} (${folder}/lb.csv), partitions of ${partitionRows} rows (${Math.ceil(chunked.rows / partitionRows)})\n` +
  `engine chunked: cold ${f(chunked.cold)} s (read ${f(chunked.coldInput)} s), warm ${f(chunked.warm)} s (read ${f(chunked.warmInput)} s), peak RSS ${chunked.peak.toFixed(1)} MiB\n` +
  `engine whole:   cold ${f(whole.cold)} s (read ${f(whole.coldInput)} s), warm ${f(whole.warm)} s (read ${f(whole.warmInput)} s), peak RSS ${whole.peak.toFixed(1)} MiB\n` +
  `chunked / whole: cold ${f(chunked.cold / whole.cold)}, warm ${f(chunked.warm / whole.warm)} (goal <= 1.10)\n`
if (fread) {
  text += `fread 1 thread:  cold ${f(fread.cold)} s, warm ${f(fread.warm)} s\n` +
    `chunked read / fread: cold ${f(chunked.coldInput / fread.cold)}, warm ${f(chunked.warmInput / fread.warm)}; ` +
    `chunked run / fread: cold ${f(chunked.cold / fread.cold)}, warm ${f(chunked.warm / fread.warm)}\n`
} else {
  text += 'fread: data.table is not installed\n'
}
text += `DuckDB 1 thread: cold ${f(duck.cold)} s, warm ${f(duck.warm)} s\n` +
  `chunked read / DuckDB: cold ${f(chunked.coldInput / duck.cold)}, warm ${f(chunked.warmInput / duck.warm)}; ` +
  `chunked run / DuckDB: cold ${f(chunked.cold / duck.cold)}, warm ${f(chunked.warm / duck.warm)}\n`
process.stdout.write(text)
