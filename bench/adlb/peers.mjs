// The ADLB run side by side with DuckDB on the same input files.
//
//   node bench/adlb/peers.mjs BENCH_ADLB FOLDER [REPEATS] [PEERS]
//
// BENCH_ADLB is the bench_adlb program, FOLDER holds lb.csv and adsl.csv
// (written by bench_adlb_inputs), REPEATS the warm repeats (3), PEERS the
// folder of the pinned npm peers (~/.cache/quelt/node-peers). The engine
// runs once in a fresh process (cold) and REPEATS times in one process
// (warm); DuckDB derives the same sixteen columns with 1 and 2 threads, its
// first query in a fresh instance counted as cold. The engine's output table
// and DuckDB's, both written with floats in hexadecimal, must be equal byte
// for byte; the script prints the times and the ratios and exits with 1 when
// the outputs differ.
import { spawnSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs'
import { homedir, tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { pathToFileURL } from 'node:url'
import { performance } from 'node:perf_hooks'

const [benchArg, folderArg, repeatsArg, peersArg] = process.argv.slice(2)
if (!benchArg || !folderArg) {
  process.stderr.write('usage: node peers.mjs BENCH_ADLB FOLDER [REPEATS] [PEERS]\n')
  process.exit(2)
}
const bench = resolve(benchArg)
const folder = resolve(folderArg)
const repeats = Number(repeatsArg ?? 3)
const peers = peersArg ?? join(homedir(), '.cache/quelt/node-peers')
const scratch = mkdtempSync(join(tmpdir(), 'quelt-adlb-peers-'))

// Runs bench_adlb over the folder; its "wall" lines, one per run.
function runEngine(repetitions, output) {
  const env = { ...process.env, QUELT_ADLB_INPUTS: folder }
  if (output) env.QUELT_ADLB_OUTPUT = output
  const args = ['--benchmark_filter=/2000/']
  if (repetitions > 1) args.push(`--benchmark_repetitions=${repetitions}`)
  const run = spawnSync(bench, args, { env, encoding: 'utf8', maxBuffer: 1 << 26 })
  if (run.status !== 0) throw new Error(`bench_adlb failed: ${run.stderr}`)
  const pattern = /wall ([0-9.]+) s, peak RSS ([0-9.]+) MiB, output table ([0-9.]+) MiB \(([0-9.]+)x\)/g
  return [...run.stdout.matchAll(pattern)].map((m) => ({
    wall: Number(m[1]), peak: Number(m[2]), output: Number(m[3]), ratio: Number(m[4]),
  }))
}

// A double as C's printf("%a") writes it.
function hexFloat(value) {
  const view = new DataView(new ArrayBuffer(8))
  view.setFloat64(0, value)
  const high = view.getUint32(0)
  const low = view.getUint32(4)
  const sign = high >>> 31 ? '-' : ''
  const exponent = (high >>> 20) & 0x7ff
  let mantissa = ((BigInt(high & 0xfffff) << 32n) | BigInt(low)).toString(16).padStart(13, '0')
  mantissa = mantissa.replace(/0+$/, '')
  if (exponent === 0x7ff) return mantissa ? 'nan' : `${sign}inf`
  const lead = exponent === 0 ? '0' : '1'
  const power = exponent === 0 ? (mantissa ? -1022 : 0) : exponent - 1023
  return `${sign}0x${lead}${mantissa ? '.' + mantissa : ''}p${power < 0 ? '-' : '+'}${Math.abs(power)}`
}

const quoted = (text) => `'${text.replaceAll("'", "''")}'`
const lbTypes = `{'LBSEQ': 'BIGINT', 'LBSTRESN': 'DOUBLE', 'LBSTNRLO': 'DOUBLE', 'LBSTNRHI': 'DOUBLE', 'VISITNUM': 'BIGINT'}`
// The columns of bench/adlb/adlb.yaml, in its output order.
const derivation = `
CREATE OR REPLACE TABLE adlb AS
WITH lb AS (
  SELECT * FROM read_csv(${quoted(join(folder, 'lb.csv'))}, header = true, all_varchar = true,
                         types = ${lbTypes})),
adsl AS (
  SELECT USUBJID, CAST(TRTSDT AS DATE) AS TRTSDT, TRT01A
  FROM read_csv(${quoted(join(folder, 'adsl.csv'))}, header = true, all_varchar = true)),
rows AS (
  SELECT lb.STUDYID, lb.USUBJID, lb.LBSEQ, lb.LBTESTCD AS PARAMCD, adsl.TRTSDT, adsl.TRT01A,
    CASE length(LBDTC)
      WHEN 10 THEN try_cast(LBDTC AS DATE)
      WHEN 7 THEN try_cast(LBDTC || '-01' AS DATE)
      WHEN 4 THEN try_cast(LBDTC || '-01-01' AS DATE) END AS ADT,
    CASE length(LBDTC) WHEN 7 THEN 'D' WHEN 4 THEN 'M' ELSE '' END AS ADTF,
    LBSTRESN AS AVAL, LBSTNRLO, LBSTNRHI
  FROM lb LEFT JOIN adsl ON lb.USUBJID = adsl.USUBJID),
flagged AS (
  SELECT *,
    CASE WHEN ADT - TRTSDT >= 0 THEN ADT - TRTSDT + 1 ELSE ADT - TRTSDT END AS ADY,
    CASE WHEN AVAL < LBSTNRLO THEN 'LOW' WHEN AVAL > LBSTNRHI THEN 'HIGH'
         WHEN AVAL >= LBSTNRLO THEN 'NORMAL' END AS ANRIND,
    CASE WHEN AVAL IS NOT NULL AND ADT <= TRTSDT AND
              row_number() OVER (PARTITION BY USUBJID, PARAMCD,
                                 AVAL IS NOT NULL AND ADT <= TRTSDT
                                 ORDER BY ADT DESC NULLS LAST, LBSEQ DESC) = 1
         THEN 'Y' END AS ABLFL
  FROM rows),
based AS (
  SELECT *,
    max(AVAL) FILTER (WHERE ABLFL = 'Y') OVER (PARTITION BY USUBJID, PARAMCD) AS BASE,
    max(AVAL) FILTER (WHERE ADT > TRTSDT) OVER (PARTITION BY USUBJID, PARAMCD) AS AVALMAXP
  FROM flagged)
SELECT STUDYID, USUBJID, LBSEQ, PARAMCD, TRTSDT, TRT01A, ADT, ADTF, AVAL, ADY, ANRIND, ABLFL,
  BASE, CASE WHEN ADT > TRTSDT THEN AVAL - BASE END AS CHG,
  100 * (CASE WHEN ADT > TRTSDT THEN AVAL - BASE END) / NULLIF(BASE, 0) AS PCHG, AVALMAXP
FROM based
ORDER BY USUBJID, PARAMCD, ADT NULLS FIRST, LBSEQ`

const duckdb = await import(
  pathToFileURL(join(peers, 'node_modules/@duckdb/node-api/lib/index.js')).href)

// The derivation timed with `threads` threads: the first query in a fresh
// instance, then the best of the repeats.
async function runDuckdb(threads) {
  const instance = await duckdb.DuckDBInstance.create(':memory:')
  const connection = await instance.connect()
  await connection.run(`SET threads TO ${threads}`)
  const times = []
  for (let run = 0; run <= repeats; run++) {
    const start = performance.now()
    await connection.run(derivation)
    times.push((performance.now() - start) / 1000)
  }
  return { connection, cold: times[0], warm: Math.min(...times.slice(1)) }
}

// DuckDB's table written as bench_adlb writes its output.
async function writeDuckdbTable(connection, path) {
  const reader = await connection.runAndReadAll(`
    SELECT STUDYID, USUBJID, CAST(LBSEQ AS VARCHAR), PARAMCD, strftime(TRTSDT, '%Y-%m-%d'), TRT01A,
      strftime(ADT, '%Y-%m-%d'), ADTF, AVAL, CAST(ADY AS VARCHAR), ANRIND, ABLFL, BASE, CHG, PCHG,
      AVALMAXP
    FROM adlb`)
  // Written in pieces: the whole table is longer than one string may be.
  const file = openSync(path, 'w')
  let piece = []
  for (const row of reader.getRows()) {
    piece.push(row.map((cell) => (cell === null ? '' : typeof cell === 'number' ? hexFloat(cell) : String(cell))).join('\t'))
    if (piece.length === 65536) {
      writeSync(file, piece.join('\n') + '\n')
      piece = []
    }
  }
  if (piece.length > 0) writeSync(file, piece.join('\n') + '\n')
  closeSync(file)
}

const digest = (path) => createHash('sha256').update(readFileSync(path)).digest('hex')
const f = (x) => x.toFixed(3)

try {
  const engineOutput = join(scratch, 'engine.tsv')
  const [cold] = runEngine(1, engineOutput)
  const warmRuns = runEngine(repeats + 1)
  const warm = Math.min(...warmRuns.slice(1).map((run) => run.wall))
  const one = await runDuckdb(1)
  const two = await runDuckdb(2)
  process.stdout.write(
    `engine (1 thread): cold ${f(cold.wall)} s, warm ${f(warm)} s, peak RSS ${cold.peak.toFixed(1)} MiB, ` +
    `output ${cold.output.toFixed(1)} MiB (${cold.ratio.toFixed(2)}x)\n` +
    `DuckDB 1 thread:   cold ${f(one.cold)} s, warm ${f(one.warm)} s\n` +
    `DuckDB 2 threads:  cold ${f(two.cold)} s, warm ${f(two.warm)} s\n` +
    `engine / DuckDB 1 thread: cold ${f(cold.wall / one.cold)}, warm ${f(warm / one.warm)}\n` +
    `engine / DuckDB 2 threads: cold ${f(cold.wall / two.cold)}, warm ${f(warm / two.warm)}\n`)
  const peerOutput = join(scratch, 'duckdb.tsv')
  await writeDuckdbTable(two.connection, peerOutput)
  const equal = digest(engineOutput) === digest(peerOutput)
  process.stdout.write(`outputs ${equal ? 'equal' : 'DIFFER'} (${engineOutput} against ${peerOutput})\n`)
  if (!equal) process.exitCode = 1
} finally {
  if (process.exitCode !== 1) rmSync(scratch, { recursive: true, force: true })
}
