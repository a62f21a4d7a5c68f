// The chunked shape side by side with its peers on the same lab file: the
// engine's chunked run and whole run (bench_chunked_run), data.table's fread
// with 1 thread and DuckDB's read_csv with 1 thread, in the same minutes.
//
//   node bench/chunked_peers.mjs BENCH_CHUNKED_RUN [FOLDER] [REPEATS] [PEERS]
//
// FOLDER is where bench_chunked_run writes lb.csv and its specifications
// (default: a folder under the temporary directory), REPEATS the warm
// repeats within a process (3), PEERS the folder of the pinned npm peers
// (~/.cache/quelt/node-peers). Every figure is timed cold (the first run in
// a fresh process, or for DuckDB its first query in a fresh instance) and
// warm (the best of the repeats in that process), in QUELT_BENCH_PROCESSES
// rounds (5) of fresh processes; each figure is the median of its rounds,
// with the range beside it. QUELT_BENCH_BASELINE names a second
// bench_chunked_run (a build of another commit): each round then runs both
// builds' shapes, alternating which goes first, so that before and after
// fall in the same minutes. The peers only read the file into memory, the
// engine also derives and holds its output. fread needs R's data.table
// (Debian's r-cran-data.table); without it that line is left out.
// QUELT_BENCH_ROWS, QUELT_BENCH_PARTITION_ROWS and QUELT_BENCH_KEY_WIDTH
// reach bench_chunked_run: more rows than a partition holds (624,640 unless
// set) make the chunked run's input span several partitions, and a key
// width of 1 cuts chunks off the partitions' edges.
import { spawnSync } from 'node:child_process'
import { homedir, loadavg, tmpdir } from 'node:os'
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
const processes = Math.max(1, Number(process.env.QUELT_BENCH_PROCESSES) || 5)
const baseline = process.env.QUELT_BENCH_BASELINE ? resolve(process.env.QUELT_BENCH_BASELINE) : null
const f = (x) => x.toFixed(3)
const partitionRows = Number(process.env.QUELT_BENCH_PARTITION_ROWS) > 0
  ? Number(process.env.QUELT_BENCH_PARTITION_ROWS) : 624640

// One shape of one build run `runs` times in one process: each run's wall
// time, its input stage and the process's peak RSS.
function runEngine(binary, shape, runs) {
  const run = spawnSync(binary, [folder, shape, String(runs)], { encoding: 'utf8', maxBuffer: 1 << 26 })
  if (run.status !== 0) throw new Error(`${binary} failed: ${run.stderr}`)
  const pattern = /wall ([0-9.]+) s, input ([0-9.]+) s, rows ([0-9]+), peak RSS ([0-9.]+) MiB/g
  return [...run.stdout.matchAll(pattern)].map((m) => ({
    wall: Number(m[1]), input: Number(m[2]), rows: Number(m[3]), peak: Number(m[4]),
  }))
}

// One fresh process: its first run (cold) and the best of the repeats after
// it (warm).
function engineRound(binary, shape) {
  const runs = runEngine(binary, shape, repeats + 1)
  const [first, ...rest] = runs
  return {
    cold: first.wall, warm: Math.min(...rest.map((r) => r.wall)),
    coldInput: first.input, warmInput: Math.min(...rest.map((r) => r.input)),
    peak: first.peak, rows: first.rows,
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
  connection.closeSync?.()
  instance.closeSync?.()
  return { cold: times[0], warm: Math.min(...times.slice(1)) }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
}
const spread = (values) => `${f(median(values))} [${f(Math.min(...values))}-${f(Math.max(...values))}]`
const field = (rounds, name) => rounds.map((r) => r[name])

// The builds, in each round's order: the branch first in odd rounds, the
// baseline first in even ones.
const builds = [{ name: 'this build', binary: bench }]
if (baseline) builds.push({ name: 'baseline', binary: baseline })
for (const build of builds) build.rounds = { chunked: [], whole: [] }
// The folder's file is written before any peer reads it.
runEngine(bench, 'chunked', 1)
const freads = []
const ducks = []
const loads = [loadavg()[0]]
for (let round = 0; round < processes; round++) {
  const order = round % 2 === 0 ? builds : [...builds].reverse()
  for (const shape of ['chunked', 'whole']) {
    for (const build of order) build.rounds[shape].push(engineRound(build.binary, shape))
  }
  const fread = runFread()
  if (fread) freads.push(fread)
  ducks.push(await runDuckdb())
  loads.push(loadavg()[0])
}

const rows = builds[0].rounds.chunked[0].rows
let text =
  `lab rows ${rows} (${folder}/lb.csv), partitions of ${partitionRows} rows (${Math.ceil(rows / partitionRows)}), ` +
  `key width ${process.env.QUELT_BENCH_KEY_WIDTH || 2}; ${processes} rounds of fresh processes, medians [ranges]; ` +
  `load average ${loads.map((l) => l.toFixed(1)).join(' ')}\n`
for (const build of builds) {
  const { chunked, whole } = build.rounds
  const ratio = (name) => f(median(field(chunked, name)) / median(field(whole, name)))
  text +=
    `${build.name} (${build.binary})\n` +
    `  chunked: cold ${spread(field(chunked, 'cold'))} s (read ${spread(field(chunked, 'coldInput'))}), ` +
    `warm ${spread(field(chunked, 'warm'))} s (read ${spread(field(chunked, 'warmInput'))}), ` +
    `peak RSS ${median(field(chunked, 'peak')).toFixed(1)} MiB\n` +
    `  whole:   cold ${spread(field(whole, 'cold'))} s (read ${spread(field(whole, 'coldInput'))}), ` +
    `warm ${spread(field(whole, 'warm'))} s (read ${spread(field(whole, 'warmInput'))}), ` +
    `peak RSS ${median(field(whole, 'peak')).toFixed(1)} MiB\n` +
    `  chunked / whole: cold ${ratio('cold')}, warm ${ratio('warm')} (goal <= 1.10)\n`
  if (freads.length > 0) {
    text += `  chunked read / fread: cold ${f(median(field(chunked, 'coldInput')) / median(field(freads, 'cold')))}, ` +
      `warm ${f(median(field(chunked, 'warmInput')) / median(field(freads, 'warm')))}\n`
  }
  text += `  chunked read / DuckDB: cold ${f(median(field(chunked, 'coldInput')) / median(field(ducks, 'cold')))}, ` +
    `warm ${f(median(field(chunked, 'warmInput')) / median(field(ducks, 'warm')))}\n`
}
text += freads.length > 0
  ? `fread 1 thread:  cold ${spread(field(freads, 'cold'))} s, warm ${spread(field(freads, 'warm'))} s\n`
  : 'fread: data.table is not installed\n'
text += `DuckDB 1 thread: cold ${spread(field(ducks, 'cold'))} s, warm ${spread(field(ducks, 'warm'))} s\n`
process.stdout.write(text)
