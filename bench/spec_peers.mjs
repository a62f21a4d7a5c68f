// Specification shapes side by side with DuckDB (2 threads) on the same
// files: the engine's run of each shape's specification (bench_spec_peers)
// and the same derivation written as SQL, in the same minutes.
//
//   node bench/spec_peers.mjs BENCH_SPEC_PEERS [SHAPES] [FOLDER] [REPEATS] [PEERS]
//
// SHAPES is a comma-separated list of
// - lookups: lab rows reading 11 columns from two keyed tables (7 from the
//   subjects, 4 from the parameters), a left join in SQL;
// - templates: vital-sign rows with a second row template whose filter
//   reads a `keep: last` and a `keep: first` lookup (the last and the first
//   visit of each subject and parameter), a UNION ALL over two grouped
//   selections in SQL; `templates_plain` is the same specification without
//   that template, whose time the template is measured against;
// - windows: lag, lead, row number and the last value carried forward over
//   the rows of each subject and parameter in date order, window functions
//   in SQL.
// Default: all of them. FOLDER receives the inputs (QUELT_BENCH_ROWS rows,
// 1,000,000 unless set; the templates' vital signs take 964,170 unless
// QUELT_BENCH_ROWS is set), the specifications and the outputs (default: a
// folder under the temporary directory); REPEATS the warm repeats within a
// process (3); PEERS the folder of the pinned npm peers
// (~/.cache/quelt/node-peers).
//
// Every figure is timed cold (the first run in a fresh process, or for
// DuckDB its first query in a fresh instance) and warm (the best of the
// repeats in that process), in QUELT_BENCH_PROCESSES rounds (5); each figure
// is the median of its rounds with the range beside it, and each ratio the
// median of the per-round ratios. QUELT_BENCH_CPUS (default 0,1) pins every
// process to those CPUs with taskset. QUELT_BENCH_BASELINE names a second
// bench_spec_peers (a build of another commit): each round then runs both,
// alternating which goes first. Before the rounds, each engine's output is
// compared with DuckDB's, cell by cell (numbers as numbers); a difference
// ends the script.
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { homedir, loadavg, tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { pathToFileURL } from 'node:url'

const [benchArg, shapesArg, folderArg, repeatsArg, peersArg] = process.argv.slice(2)
if (!benchArg) {
  process.stderr.write('usage: node spec_peers.mjs BENCH_SPEC_PEERS [SHAPES] [FOLDER] [REPEATS] [PEERS]\n')
  process.exit(2)
}
const bench = resolve(benchArg)
const shapes = (shapesArg && shapesArg !== 'all' ? shapesArg : 'lookups,templates,windows').split(',')
const folder = resolve(folderArg ?? join(tmpdir(), 'quelt-spec-peers'))
const repeats = Number(repeatsArg ?? 3)
const peers = peersArg ?? join(homedir(), '.cache/quelt/node-peers')
const processes = Math.max(1, Number(process.env.QUELT_BENCH_PROCESSES) || 5)
const baseline = process.env.QUELT_BENCH_BASELINE ? resolve(process.env.QUELT_BENCH_BASELINE) : null
const cpus = process.env.QUELT_BENCH_CPUS ?? '0,1'
const givenRows = Number(process.env.QUELT_BENCH_ROWS) > 0 ? Number(process.env.QUELT_BENCH_ROWS) : null
const f = (x) => x.toFixed(3)
mkdirSync(folder, { recursive: true })

// A seeded generator, so that every build and the peer read the same files.
function random(seed) {
  let state = BigInt(seed)
  return (n) => {
    state = (state * 6364136223846793005n + 1442695040888963407n) & 0xffffffffffffffffn
    return Number((state >> 33n) % BigInt(n))
  }
}
const isoDay = (day) => new Date(Date.UTC(2020, 0, 1) + day * 86400000).toISOString().slice(0, 10)
const subjectId = (s) => `S-${String(s).padStart(6, '0')}`

// Writes a file once per row count: a marker beside it keeps the count.
function writeOnce(name, rows, make) {
  const marker = join(folder, `${name}.rows`)
  if (existsSync(join(folder, name)) && existsSync(marker) && readFileSync(marker, 'utf8') === String(rows)) return
  writeFileSync(join(folder, name), make())
  writeFileSync(marker, String(rows))
}

const params = ['ALB', 'ALT', 'AST', 'BILI', 'CA', 'CHOL', 'CREAT', 'GLUC', 'HGB', 'K', 'NA', 'PLAT', 'PROT', 'WBC']

// Lab rows in subject and parameter order, 20 to a subject; one subject in
// twenty has no subject record.
function lookupInputs(rows) {
  writeOnce('lb.csv', rows, () => {
    const pick = random(11)
    const lines = ['USUBJID,PARAMCD,LBSEQ,AVAL']
    for (let row = 0; row < rows; row++) {
      const subject = Math.floor(row / 20)
      const param = params[Math.floor((row % 20) / 2) % params.length]
      lines.push(`${subjectId(subject)},${param},${row % 20 + 1},${(pick(100000) / 100).toFixed(2)}`)
    }
    return lines.join('\n') + '\n'
  })
  writeOnce('adsl.csv', rows, () => {
    const pick = random(12)
    const lines = ['USUBJID,TRT01A,TRT01P,SEX,RACE,AGE,TRTSDT,TRTEDT']
    const subjects = Math.ceil(rows / 20)
    const arms = ['Placebo', 'Low Dose', 'High Dose']
    const races = ['ASIAN', 'BLACK', 'WHITE', 'OTHER']
    for (let s = 0; s < subjects; s++) {
      if (s % 20 === 7) continue
      const start = pick(300)
      lines.push([subjectId(s), arms[s % 3], arms[(s + 1) % 3], s % 2 ? 'F' : 'M', races[pick(4)],
        18 + pick(60), isoDay(start), isoDay(start + 30 + pick(200))].join(','))
    }
    return lines.join('\n') + '\n'
  })
  writeOnce('params.csv', params.length, () => {
    const lines = ['PARAMCD,PARAM,PARAMN,PARCAT1,AVALU']
    params.forEach((p, i) => {
      if (p !== 'WBC') lines.push(`${p},${p} Test,${i + 1},${i % 2 ? 'CHEMISTRY' : 'HEMATOLOGY'},${i % 3 ? 'g/L' : 'mmol/L'}`)
    })
    return lines.join('\n') + '\n'
  })
}

// Vital signs in subject, parameter and visit order: 5 parameters of 9
// visits each per subject (the last subject may have fewer rows).
function vitalInputs(rows) {
  writeOnce('vs.csv', rows, () => {
    const pick = random(13)
    const lines = ['USUBJID,PARAMCD,VISITNUM,ADT,AVAL']
    const vitals = ['DIABP', 'HEIGHT', 'PULSE', 'SYSBP', 'WEIGHT']
    for (let row = 0; row < rows; row++) {
      const subject = Math.floor(row / 45)
      const visit = row % 9
      const aval = pick(20) === 0 ? '' : (40 + pick(16000) / 100).toFixed(2)
      lines.push(`${subjectId(subject)},${vitals[Math.floor((row % 45) / 9)]},${visit + 1},` +
        `${isoDay(subject % 300 + visit * 14 + pick(3))},${aval}`)
    }
    return lines.join('\n') + '\n'
  })
}

// Lab rows whose dates are shuffled within each subject and parameter, with
// one value in ten missing.
function windowInputs(rows) {
  writeOnce('wlb.csv', rows, () => {
    const pick = random(14)
    const lines = ['USUBJID,PARAMCD,LBSEQ,ADT,AVAL']
    for (let row = 0; row < rows; row++) {
      const subject = Math.floor(row / 50)
      const aval = pick(10) === 0 ? '' : (pick(100000) / 100).toFixed(2)
      lines.push(`${subjectId(subject)},${params[pick(5)]},${row % 50 + 1},${isoDay(pick(700))},${aval}`)
    }
    return lines.join('\n') + '\n'
  })
}

const sqlPath = (name) => `'${join(folder, name).replaceAll("'", "''")}'`

const lookupColumns = [
  ['TRT01A', 'str', 'ADSL'], ['TRT01P', 'str', 'ADSL'], ['SEX', 'str', 'ADSL'], ['RACE', 'str', 'ADSL'],
  ['AGE', 'int', 'ADSL'], ['TRTSDT', 'date', 'ADSL'], ['TRTEDT', 'date', 'ADSL'],
  ['PARAM', 'str', 'PARAMS'], ['PARAMN', 'int', 'PARAMS'], ['PARCAT1', 'str', 'PARAMS'], ['AVALU', 'str', 'PARAMS'],
]

const templateHead = (domain) => `quelt: "1.0"
type: spec
model: ADaM
domain: ${domain}
keys: [USUBJID, PARAMCD, AVISITN]
input:
  VS: {path: vs.csv, types: {VISITNUM: int, ADT: date, AVAL: float}}
base: VS
`
const templateColumns = `columns:
  - {name: USUBJID, type: str, derivation: VS.USUBJID}
  - {name: PARAMCD, type: str, derivation: VS.PARAMCD}
  - {name: AVISITN, type: int, derivation: VS.VISITNUM}
  - {name: AVISIT, type: str, derivation: "'VISIT'"}
  - {name: ADT, type: date, derivation: VS.ADT}
  - {name: AVAL, type: float, derivation: VS.AVAL}
output:
  path: advs.csv
  columns: [USUBJID, PARAMCD, AVISITN, AVISIT, ADT, AVAL]
  order_by: [USUBJID, PARAMCD, AVISITN]
`
const templatePlain = templateHead('ADVS') + `rows:
  - id: visits
    dataset: VS
    derivations: {AVISITN: VS.VISITNUM, AVISIT: "'VISIT'"}
` + templateColumns
// The end-of-treatment row: the last visit of each subject and parameter,
// kept when its value is present and its date is after the first visit's.
const templateEot = templateHead('ADVS') + `intermediates:
  - {id: LASTV, dataset: VS, key: [USUBJID, PARAMCD], order_by: [VS.VISITNUM], keep: last}
  - {id: FIRSTV, dataset: VS, key: [USUBJID, PARAMCD], order_by: [VS.VISITNUM], keep: first}
rows:
  - id: visits
    dataset: VS
    derivations: {AVISITN: VS.VISITNUM, AVISIT: "'VISIT'"}
  - id: eot
    dataset: VS
    filter: "VS.VISITNUM = LASTV.VISITNUM and VS.AVAL > 0 and VS.ADT > FIRSTV.ADT"
    derivations: {AVISITN: "99", AVISIT: "'END OF TREATMENT'"}
` + templateColumns

const windowSpec = `quelt: "1.0"
type: spec
model: ADaM
domain: ADLB
keys: [USUBJID, PARAMCD, LBSEQ]
input:
  LB: {path: wlb.csv, types: {LBSEQ: int, ADT: date, AVAL: float}}
base: LB
columns:
  - {name: USUBJID, type: str, derivation: LB.USUBJID}
  - {name: PARAMCD, type: str, derivation: LB.PARAMCD}
  - {name: LBSEQ, type: int, derivation: LB.LBSEQ}
  - {name: ADT, type: date, derivation: LB.ADT}
  - {name: AVAL, type: float, derivation: LB.AVAL}
  - name: PREV
    type: float
    derivation: {row_value: {source: AVAL, offset: -1, window: {group_by: [USUBJID, PARAMCD], order_by: [ADT, LBSEQ]}}}
  - name: NEXT
    type: float
    derivation: {row_value: {source: AVAL, offset: 1, window: {group_by: [USUBJID, PARAMCD], order_by: [ADT, LBSEQ]}}}
  - name: ASEQ
    type: int
    derivation: {row_number: {window: {group_by: [USUBJID, PARAMCD], order_by: [ADT, LBSEQ]}}}
  - name: LOCF
    type: float
    derivation: {locf: {source: AVAL, window: {group_by: [USUBJID, PARAMCD], order_by: [ADT, LBSEQ]}}}
output:
  path: wadlb.csv
  columns: [USUBJID, PARAMCD, LBSEQ, ADT, AVAL, PREV, NEXT, ASEQ, LOCF]
  order_by: [USUBJID, PARAMCD, LBSEQ]
`

const windowOver = 'OVER (PARTITION BY USUBJID, PARAMCD ORDER BY ADT, LBSEQ'
const shapeTable = {
  lookups: {
    rows: givenRows ?? 1000000,
    inputs: lookupInputs,
    spec: () => `quelt: "1.0"
type: spec
model: ADaM
domain: ADLB
keys: [USUBJID, PARAMCD, LBSEQ]
input:
  LB: {path: lb.csv, types: {LBSEQ: int, AVAL: float}}
  ADSL: {path: adsl.csv, key: [USUBJID], types: {AGE: int, TRTSDT: date, TRTEDT: date}}
  PARAMS: {path: params.csv, key: [PARAMCD], types: {PARAMN: int}}
base: LB
columns:
  - {name: USUBJID, type: str, derivation: LB.USUBJID}
  - {name: PARAMCD, type: str, derivation: LB.PARAMCD}
  - {name: LBSEQ, type: int, derivation: LB.LBSEQ}
  - {name: AVAL, type: float, derivation: LB.AVAL}
${lookupColumns.map(([n, t, s]) => `  - {name: ${n}, type: ${t}, derivation: ${s}.${n}}`).join('\n')}
output:
  path: adlb.csv
  columns: [USUBJID, PARAMCD, LBSEQ, AVAL, ${lookupColumns.map(([n]) => n).join(', ')}]
  order_by: [USUBJID, PARAMCD, LBSEQ]
`,
    sql: () => `SELECT lb.USUBJID, lb.PARAMCD, lb.LBSEQ, lb.AVAL, ` +
      `${lookupColumns.map(([n, , s]) => `${s === 'ADSL' ? 'a' : 'p'}.${n}`).join(', ')} ` +
      `FROM read_csv(${sqlPath('lb.csv')}, header = true, types = {'LBSEQ': 'BIGINT', 'AVAL': 'DOUBLE'}) lb ` +
      `LEFT JOIN read_csv(${sqlPath('adsl.csv')}, header = true, types = {'AGE': 'BIGINT', 'TRTSDT': 'DATE', 'TRTEDT': 'DATE'}) a ON a.USUBJID = lb.USUBJID ` +
      `LEFT JOIN read_csv(${sqlPath('params.csv')}, header = true, types = {'PARAMN': 'BIGINT'}) p ON p.PARAMCD = lb.PARAMCD ` +
      'ORDER BY lb.USUBJID, lb.PARAMCD, lb.LBSEQ',
  },
  templates: {
    rows: givenRows ?? 964170,
    inputs: vitalInputs,
    spec: () => templateEot,
    plain: () => templatePlain,
    sql: () => `WITH vs AS (SELECT * FROM read_csv(${sqlPath('vs.csv')}, header = true, ` +
      `types = {'VISITNUM': 'BIGINT', 'ADT': 'DATE', 'AVAL': 'DOUBLE'})), ` +
      'ranked AS (SELECT *, ' +
      'last_value(VISITNUM) OVER (PARTITION BY USUBJID, PARAMCD ORDER BY VISITNUM ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) AS LASTVIS, ' +
      'first_value(ADT) OVER (PARTITION BY USUBJID, PARAMCD ORDER BY VISITNUM ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) AS FIRSTADT FROM vs) ' +
      "SELECT USUBJID, PARAMCD, VISITNUM AS AVISITN, 'VISIT' AS AVISIT, ADT, AVAL FROM vs " +
      "UNION ALL SELECT USUBJID, PARAMCD, 99, 'END OF TREATMENT', ADT, AVAL FROM ranked " +
      'WHERE VISITNUM = LASTVIS AND AVAL > 0 AND ADT > FIRSTADT ORDER BY USUBJID, PARAMCD, AVISITN',
  },
  windows: {
    rows: givenRows ?? 1000000,
    inputs: windowInputs,
    spec: () => windowSpec,
    sql: () => `SELECT USUBJID, PARAMCD, LBSEQ, ADT, AVAL, lag(AVAL) ${windowOver}) AS PREV, ` +
      `lead(AVAL) ${windowOver}) AS NEXT, row_number() ${windowOver}) AS ASEQ, ` +
      `last_value(AVAL IGNORE NULLS) ${windowOver} ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS LOCF ` +
      `FROM read_csv(${sqlPath('wlb.csv')}, header = true, types = {'LBSEQ': 'BIGINT', 'ADT': 'DATE', 'AVAL': 'DOUBLE'}) ` +
      'ORDER BY USUBJID, PARAMCD, LBSEQ',
  },
}

// One specification of one build run `runs` times in one fresh process
// pinned to the CPUs: each run's wall time and the process's peak RSS.
function runEngine(binary, name, runs, dump) {
  const args = [binary, folder, name, String(runs)]
  if (dump) args.push(dump)
  const run = spawnSync('taskset', ['-c', cpus, ...args], { encoding: 'utf8', maxBuffer: 1 << 26 })
  if (run.status !== 0) throw new Error(`${binary} ${name} failed: ${run.stderr}`)
  const pattern = /wall ([0-9.]+) s, rows ([0-9]+), peak RSS ([0-9.]+) MiB/g
  const lines = [...run.stdout.matchAll(pattern)].map((m) => ({ wall: Number(m[1]), rows: Number(m[2]), peak: Number(m[3]) }))
  const [first, ...rest] = lines
  return { cold: first.wall, warm: rest.length ? Math.min(...rest.map((r) => r.wall)) : first.wall, peak: first.peak, rows: first.rows }
}

// DuckDB with 2 threads in a fresh process pinned to the same CPUs: the
// first query of a fresh instance (cold) and the best of the repeats (warm);
// with `dump`, the result is also written there as CSV.
function runDuckdb(sql, dump) {
  const code = `
    const duckdb = await import(${JSON.stringify(pathToFileURL(join(peers, 'node_modules/@duckdb/node-api/lib/index.js')).href)})
    const instance = await duckdb.DuckDBInstance.create(':memory:')
    const connection = await instance.connect()
    await connection.run('SET threads TO 2')
    const sql = ${JSON.stringify(sql)}
    const times = []
    let rows = 0
    for (let run = 0; run <= ${repeats}; run++) {
      const start = performance.now()
      await connection.run('CREATE OR REPLACE TABLE result AS ' + sql)
      times.push((performance.now() - start) / 1000)
    }
    const counted = await connection.runAndReadAll('SELECT count(*) FROM result')
    rows = Number(counted.getRows()[0][0])
    ${dump ? `await connection.run("COPY result TO '${dump.replaceAll("'", "''")}' (HEADER, DELIMITER ',')")` : ''}
    process.stdout.write(JSON.stringify({ cold: times[0], warm: Math.min(...times.slice(1)), rows }))`
  const run = spawnSync('taskset', ['-c', cpus, process.execPath, '--input-type=module', '-e', code],
    { encoding: 'utf8', maxBuffer: 1 << 26 })
  if (run.status !== 0) throw new Error(`DuckDB failed: ${run.stderr}`)
  return JSON.parse(run.stdout)
}

// Splits a CSV line of the simple fields both writers produce here (no
// quotes are needed: no field holds a comma).
const cells = (line) => line.split(',')
const sameCell = (a, b) => {
  if (a === b) return true
  const x = Number(a)
  const y = Number(b)
  return a !== '' && b !== '' && !Number.isNaN(x) && !Number.isNaN(y) && x === y
}
function compareOutputs(enginePath, peerPath, what) {
  const left = readFileSync(enginePath, 'utf8').trimEnd().split('\n')
  const right = readFileSync(peerPath, 'utf8').trimEnd().split('\n')
  if (left[0] !== right[0]) throw new Error(`${what}: columns differ: ${left[0]} / ${right[0]}`)
  if (left.length !== right.length) throw new Error(`${what}: ${left.length - 1} rows against DuckDB's ${right.length - 1}`)
  for (let row = 1; row < left.length; row++) {
    const a = cells(left[row])
    const b = cells(right[row])
    if (a.length !== b.length || a.some((cell, i) => !sameCell(cell, b[i]))) {
      throw new Error(`${what}: row ${row} differs:\n  engine ${left[row]}\n  DuckDB ${right[row]}`)
    }
  }
  return left.length - 1
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
}
const spread = (values) => `${f(median(values))} [${f(Math.min(...values))}-${f(Math.max(...values))}]`
const field = (rounds, name) => rounds.map((r) => r[name])
const ratios = (over, under, name) => over.map((r, i) => r[name] / under[i][name])

const builds = [{ name: 'this build', binary: bench }]
if (baseline) builds.push({ name: 'baseline', binary: baseline })
let text = ''
for (const shape of shapes) {
  const entry = shapeTable[shape]
  if (!entry) throw new Error(`unknown shape ${shape}`)
  entry.inputs(entry.rows)
  writeFileSync(join(folder, `${shape}.yaml`), entry.spec())
  if (entry.plain) writeFileSync(join(folder, `${shape}_plain.yaml`), entry.plain())
  const peerDump = join(folder, `${shape}.duckdb.csv`)
  const checked = runDuckdb(entry.sql(), peerDump)
  for (const build of builds) {
    const dump = join(folder, `${shape}.${build === builds[0] ? 'engine' : 'baseline'}.csv`)
    runEngine(build.binary, shape, 1, dump)
    compareOutputs(dump, peerDump, `${shape} (${build.name})`)
    build.rounds = { spec: [], plain: [] }
  }
  const ducks = []
  const loads = [loadavg()[0]]
  for (let round = 0; round < processes; round++) {
    const order = round % 2 === 0 ? builds : [...builds].reverse()
    for (const build of order) {
      build.rounds.spec.push(runEngine(build.binary, shape, repeats + 1))
      if (entry.plain) build.rounds.plain.push(runEngine(build.binary, `${shape}_plain`, repeats + 1))
    }
    ducks.push(runDuckdb(entry.sql()))
    loads.push(loadavg()[0])
  }
  text += `${shape}: ${entry.rows} input rows, output ${checked.rows} rows equal to DuckDB's; ` +
    `${processes} rounds on CPUs ${cpus}, medians [ranges]; load average ${loads.map((l) => l.toFixed(1)).join(' ')}\n`
  for (const build of builds) {
    const { spec, plain } = build.rounds
    text += `  ${build.name} (${build.binary}): cold ${spread(field(spec, 'cold'))} s, ` +
      `warm ${spread(field(spec, 'warm'))} s, peak RSS ${median(field(spec, 'peak')).toFixed(1)} MiB\n` +
      `    / DuckDB 2 threads: cold ${spread(ratios(spec, ducks, 'cold'))}, warm ${spread(ratios(spec, ducks, 'warm'))}\n`
    if (plain.length > 0) {
      text += `    without the template: cold ${spread(field(plain, 'cold'))} s, warm ${spread(field(plain, 'warm'))} s; ` +
        `with / without: cold ${spread(ratios(spec, plain, 'cold'))}, warm ${spread(ratios(spec, plain, 'warm'))} (goal <= 1.5)\n`
    }
  }
  if (baseline) {
    const [mine, base] = builds
    text += `  this build / baseline: cold ${spread(ratios(mine.rounds.spec, base.rounds.spec, 'cold'))}, ` +
      `warm ${spread(ratios(mine.rounds.spec, base.rounds.spec, 'warm'))}\n`
  }
  text += `  DuckDB 2 threads: cold ${spread(field(ducks, 'cold'))} s, warm ${spread(field(ducks, 'warm'))} s\n`
}
process.stdout.write(text)
