// The engine's writers side by side with their peers on the same table
// (the ADLB-like output table, 1 million rows of 16 columns), in the same
// minutes: the SAS transport file against haven's write_xpt (version 5),
// Dataset-JSON against the same document written by jsonlite, Parquet
// against DuckDB's COPY on one thread (uncompressed, as the engine's
// artifact writer writes; row groups of 100,000 rows on both), CSV against
// data.table's fwrite on one thread (dates and date-times in ISO form). The
// two CSV files are then read back by fread and compared cell by cell: the
// texts, integers, dates and date-times must be equal, and every float of
// the engine's file must read back as the table's value (fwrite's floats,
// at 15 significant digits, are counted where they differ).
//
//   node bench/writer_peers.mjs BENCH_WRITER_PEERS [FOLDER] [REPEATS] [PEERS]
//
// FOLDER is where bench_writer_peers writes the table as adlb.csv and every
// file is written (default: a folder under the temporary directory),
// REPEATS the warm repeats (3), PEERS the folder of the pinned npm peers
// ($QUELT_NODE_PEERS, else ~/.cache/quelt/node-peers). Every figure is the
// write alone: the table is in memory before the clock starts (the peers
// read adlb.csv first and give dates and date-times their types). Cold is
// the first write in a fresh process, warm the best of the repeats that
// follow it in one process. A peer that is not installed is left out and
// its line says so. QUELT_WRITER_FORMATS keeps only the formats it names.
import { spawnSync } from 'node:child_process'
import { existsSync, statSync } from 'node:fs'
import { homedir, tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { pathToFileURL } from 'node:url'
import { performance } from 'node:perf_hooks'

const [benchArg, folderArg, repeatsArg, peersArg] = process.argv.slice(2)
if (!benchArg) {
  process.stderr.write('usage: node writer_peers.mjs BENCH_WRITER_PEERS [FOLDER] [REPEATS] [PEERS]\n')
  process.exit(2)
}
const bench = resolve(benchArg)
const folder = resolve(folderArg ?? join(tmpdir(), 'quelt-writer-peers'))
const repeats = Number(repeatsArg ?? 3)
const peers = peersArg ?? process.env.QUELT_NODE_PEERS ?? join(homedir(), '.cache/quelt/node-peers')
const f = (x) => x.toFixed(3)
const csv = join(folder, 'adlb.csv')

// One format written `runs` times in one engine process: each write's time.
function runEngine(format, runs) {
  const run = spawnSync(bench, [folder, format, String(runs)], { encoding: 'utf8', maxBuffer: 1 << 26 })
  if (run.status !== 0) throw new Error(`bench_writer_peers failed: ${run.stderr}`)
  const pattern = /wall ([0-9.]+) s, bytes ([0-9]+)/g
  return [...run.stdout.matchAll(pattern)].map((m) => ({ wall: Number(m[1]), bytes: Number(m[2]) }))
}

function engineFigures(format) {
  const [cold] = runEngine(format, 1)
  const rest = runEngine(format, repeats + 1).slice(1)
  return { cold: cold.wall, warm: Math.min(...rest.map((r) => r.wall)), bytes: cold.bytes }
}

// The first write and the best of the repeats of an R session that reads
// the table and runs `setup` (untimed), then times `write` (R code writing
// to `path`); none when `pkg` is not installed.
function runR(pkg, { setup, write }, out) {
  const code = `
    if (!requireNamespace("${pkg}", quietly = TRUE) ||
        !requireNamespace("data.table", quietly = TRUE)) quit(status = 3)
    args <- commandArgs(trailingOnly = TRUE)
    table <- data.table::fread(args[[1]], na.strings = "", showProgress = FALSE,
                               colClasses = list(character = c("ADT", "ADTM")))
    table <- as.data.frame(table)
    table$ADT <- as.Date(table$ADT)
    table$ADTM <- as.POSIXct(table$ADTM, format = "%Y-%m-%dT%H:%M:%S", tz = "UTC")
    path <- args[[2]]
    ${setup}
    times <- numeric(0)
    for (i in 0:${repeats}) {
      start <- proc.time()[["elapsed"]]
      ${write}
      times <- c(times, proc.time()[["elapsed"]] - start)
    }
    cat(sprintf("peer %f %f\\n", times[[1]], min(times[-1])))`
  const path = join(folder, out)
  const run = spawnSync('Rscript', ['--vanilla', '-e', code, csv, path], { encoding: 'utf8' })
  if (run.status === 3) return null
  if (run.status !== 0) throw new Error(`the ${pkg} write failed: ${run.stderr}`)
  const m = run.stdout.match(/peer ([0-9.]+) ([0-9.]+)/)
  return { cold: Number(m[1]), warm: Number(m[2]), bytes: statSync(path).size }
}

// haven's transport file of version 5, with the labels the engine writes.
const havenWrite = {
  setup: 'for (name in names(table)) attr(table[[name]], "label") <- paste("Label of", name)',
  write: `haven::write_xpt(table, path, version = 5, name = "ADLB",
                       label = "Laboratory Analysis Dataset")`,
}

// The Dataset-JSON document the engine writes (its header, the columns'
// definitions, the rows as arrays, missing cells as null), by jsonlite.
const jsonliteWrite = {
  setup: `
      types <- vapply(table, function(x) {
        if (inherits(x, "Date")) "date" else if (inherits(x, "POSIXct")) "datetime"
        else if (is.integer(x)) "integer" else if (is.double(x)) "float" else "string"
      }, "")
      columns <- lapply(names(table), function(name) list(
        itemOID = paste0("IT.ADLB.", name), name = name, label = paste("Label of", name),
        dataType = types[[name]]))
      document <- list(
        datasetJSONCreationDateTime = "2026-09-11T00:00:00", datasetJSONVersion = "1.1.0",
        fileOID = "ST1.adam.Define-XML_2.1", sourceSystem = list(name = "peer", version = "1"),
        studyOID = "ST1", metaDataVersionOID = "ST1.adam", metaDataRef = "define.xml",
        itemGroupOID = "IG.ADLB", records = nrow(table), name = "ADLB",
        label = "Laboratory Analysis Dataset", columns = columns, rows = table)`,
  write: `jsonlite::write_json(document, path, dataframe = "values", auto_unbox = TRUE,
                           na = "null", digits = NA, Date = "ISO8601", POSIXt = "ISO8601")`,
}

// data.table's fwrite on one thread, dates as ISO 8601.
const fwriteWrite = {
  setup: '',
  write: 'data.table::fwrite(table, path, nThread = 1, dateTimeAs = "ISO", showProgress = FALSE)',
}

// The engine's CSV file and fwrite's, read back: the cells that differ per
// column, and the engine's floats that do not read back as the table's.
function compareCsv() {
  const code = `
    args <- commandArgs(trailingOnly = TRUE)
    read <- function(path) as.data.frame(data.table::fread(path, na.strings = "",
      showProgress = FALSE, colClasses = list(character = c("ADT", "ADTM"))))
    table <- read(args[[1]]); engine <- read(args[[2]]); peer <- read(args[[3]])
    peer$ADTM <- sub("Z$", "", peer$ADTM)
    out <- character(0)
    for (name in names(table)) {
      a <- engine[[name]]; b <- peer[[name]]; t <- table[[name]]
      if (is.double(t)) {
        if (!identical(a, t)) out <- c(out, sprintf("%s: engine floats differ from the table", name))
        lost <- sum(!is.na(b) & !is.na(t) & b != t) + sum(is.na(b) != is.na(t))
        if (!isTRUE(all.equal(a, b))) out <- c(out, sprintf("%s: engine and fwrite differ", name))
        if (lost > 0) out <- c(out, sprintf("%s: %d fwrite floats not exact", name, lost))
      } else if (!identical(a, b)) {
        out <- c(out, sprintf("%s: engine and fwrite differ", name))
      }
    }
    cat(if (length(out) == 0) "equal" else paste(out, collapse = "; "), "\n")`
  const run = spawnSync('Rscript', ['--vanilla', '-e', code, csv, join(folder, 'engine.csv'),
    join(folder, 'fwrite.csv')], { encoding: 'utf8' })
  if (run.status !== 0) return `not compared: ${run.stderr.trim()}`
  return run.stdout.trim()
}

// DuckDB on one thread: the table loaded from adlb.csv, then COPY to
// Parquet; the first COPY in a fresh instance and the best of the repeats.
async function runDuckdb() {
  const entry = join(peers, 'node_modules/@duckdb/node-api/lib/index.js')
  if (!existsSync(entry)) return null
  const duckdb = await import(pathToFileURL(entry).href)
  const instance = await duckdb.DuckDBInstance.create(':memory:')
  const connection = await instance.connect()
  await connection.run('SET threads TO 1')
  const quoted = (text) => `'${text.replaceAll("'", "''")}'`
  await connection.run(`CREATE TABLE adlb AS SELECT * FROM read_csv(${quoted(csv)}, header = true)`)
  const path = join(folder, 'duckdb.parquet')
  const times = []
  for (let run = 0; run <= repeats; run++) {
    const start = performance.now()
    await connection.run(
      `COPY adlb TO ${quoted(path)} (FORMAT parquet, COMPRESSION uncompressed, ROW_GROUP_SIZE 100000)`)
    times.push((performance.now() - start) / 1000)
  }
  return { cold: times[0], warm: Math.min(...times.slice(1)), bytes: statSync(path).size }
}

// The engine first, so that adlb.csv exists before the peers read it; then
// the peers; then the engine again, the better of its two figures kept, so
// that every figure falls in the same minutes.
const allFormats = [
  { format: 'xpt', title: 'SAS transport', peerName: 'haven write_xpt', peer: () => runR('haven', havenWrite, 'haven.xpt') },
  { format: 'json', title: 'Dataset-JSON', peerName: 'jsonlite write_json', peer: () => runR('jsonlite', jsonliteWrite, 'jsonlite.json') },
  { format: 'parquet', title: 'Parquet', peerName: 'DuckDB COPY 1 thread', peer: runDuckdb },
  { format: 'csv', title: 'CSV', peerName: 'data.table fwrite 1 thread', peer: () => runR('data.table', fwriteWrite, 'fwrite.csv') },
]
// QUELT_WRITER_FORMATS (e.g. "csv,parquet") keeps only the formats named.
const only = process.env.QUELT_WRITER_FORMATS?.split(',')
const formats = allFormats.filter(({ format }) => !only || only.includes(format))
const first = formats.map(({ format }) => engineFigures(format))
const peerFigures = []
for (const { peer } of formats) peerFigures.push(await peer())
const again = formats.map(({ format }) => engineFigures(format))

let text = `ADLB-like table, ${folder}\n`
formats.forEach(({ title, peerName }, i) => {
  const engine = {
    cold: Math.min(first[i].cold, again[i].cold), warm: Math.min(first[i].warm, again[i].warm),
    bytes: first[i].bytes,
  }
  const peer = peerFigures[i]
  text += `${title}: engine cold ${f(engine.cold)} s, warm ${f(engine.warm)} s (${engine.bytes} bytes)\n`
  if (peer) {
    text += `  ${peerName}: cold ${f(peer.cold)} s, warm ${f(peer.warm)} s (${peer.bytes} bytes)\n` +
      `  engine / peer: cold ${f(engine.cold / peer.cold)}, warm ${f(engine.warm / peer.warm)}\n`
  } else {
    text += `  ${peerName}: not installed\n`
  }
})
const csvAt = formats.findIndex(({ format }) => format === 'csv')
if (peerFigures[csvAt]) text += `CSV read back: ${compareCsv()}\n`
process.stdout.write(text)
