// Independent Parquet writers and a reader for the Parquet reader's tests:
// DuckDB (through its node package) and parquet-wasm.
//   duckdb-write OUT CODEC DICTIONARY ROW_GROUP ROWS
//       writes the test table (every admitted kind, with missing values) with
//       DuckDB: CODEC, dictionaries on or off ("on"/"off"), ROW_GROUP rows per
//       row group
//   duckdb-read FILE
//       prints DuckDB's reading of FILE, one "row" line per row with the cells
//       of parquet_read_back.mjs (null, s:HEX, i:INT, f:HEX, d:DAYS, t:MICROS)
//   duckdb-schema FILE...
//       prints, for each FILE, a line "file FILE" and then either one line
//       "leaf" per leaf of DuckDB's parquet_schema(), with tab-separated
//       dotted path, physical type, converted type ("NONE" for none),
//       logical type in the reader's descriptive form ("-" for none),
//       precision and scale (-1 for none) and the maximum definition and
//       repetition levels, or a line "unread" when DuckDB cannot read the
//       footer
//   wasm-rewrite IN OUT CODEC VERSION [COLUMN=ENCODING ...]
//       rewrites IN with parquet-wasm: CODEC, data pages of VERSION (1 or 2),
//       dictionaries off and the encodings named per column
// Usage: node parquet_peers.mjs PEERS_DIR MODE ARGUMENTS...
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'

const [peers, mode, ...args] = process.argv.slice(2)
const load = (path) => import(pathToFileURL(join(peers, 'node_modules', path)).href)
const quoted = (text) => `'${text.replaceAll("'", "''")}'`

const table = (rows) => `SELECT
  CASE WHEN i % 7 = 3 THEN NULL ELSE 'v' || i::VARCHAR || repeat('é', (i % 3)::INTEGER) END AS s,
  CASE WHEN i % 5 = 1 THEN NULL ELSE i * 1000003 - 7 END::BIGINT AS i64,
  CASE WHEN i % 6 = 2 THEN NULL ELSE i * 37 - 2000 END::INTEGER AS i32,
  CASE WHEN i % 4 = 0 THEN NULL ELSE (i % 65536) - 32768 END::SMALLINT AS i16,
  ((i % 256) - 128)::TINYINT AS i8,
  CASE WHEN i % 9 = 4 THEN NULL ELSE i / 8 END::DOUBLE AS f,
  CASE WHEN i % 11 = 5 THEN NULL ELSE DATE '1900-01-01' + (i * 13 % 40000)::INTEGER END AS d,
  CASE WHEN i % 10 = 7 THEN NULL ELSE TIMESTAMP '1999-12-31 23:00:00' + to_seconds(i * 17) END AS t
FROM range(${Number(rows)}) tbl(i)`

const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
const cellText = (cell, type) => {
  if (cell === null || cell === undefined) return 'null'
  if (typeof cell === 'string') return `s:${hex(new TextEncoder().encode(cell))}`
  if (typeof cell === 'bigint') return `i:${cell}`
  if (typeof cell === 'number') {
    if (type !== 'DOUBLE' && type !== 'FLOAT') return `i:${cell}`
    const view = new DataView(new ArrayBuffer(8))
    view.setFloat64(0, cell)
    return `f:${hex(new Uint8Array(view.buffer))}`
  }
  if ('days' in cell) return `d:${cell.days}`
  if ('micros' in cell) return `t:${cell.micros}`
  throw new Error(`unexpected cell ${String(cell)}`)
}

// DuckDB prints a logical type as its Thrift struct, an 8-bit width as the
// byte itself; the reader's descriptive form of the same type.
const units = { MILLIS: 'MILLIS(MilliSeconds)', MICROS: 'MICROS(MicroSeconds)', NANOS: 'NANOS(NanoSeconds)' }
const bare = { StringType: 'String', MapType: 'Map', ListType: 'List', EnumType: 'Enum', DateType: 'Date',
  NullType: 'Unknown', JsonType: 'Json', BsonType: 'Bson', UUIDType: 'Uuid', Float16Type: 'Float16' }
const flag = (text) => (text === '1' ? 'true' : 'false')
const describedLogical = (text) => {
  if (text === null || text === undefined) return '-'
  let match = /^(\w+)\(\)$/.exec(text)
  if (match && match[1] in bare) return bare[match[1]]
  match = /^DecimalType\(scale=(-?\d+), precision=(-?\d+)\)$/.exec(text)
  if (match) return `Decimal { scale: ${match[1]}, precision: ${match[2]} }`
  match = /^IntType\(bitWidth=([\s\S]), isSigned=([01])\)$/.exec(text)
  if (match) {
    const bits = match[1].charCodeAt(0)
    return `Integer { bit_width: ${bits > 127 ? bits - 256 : bits}, is_signed: ${flag(match[2])} }`
  }
  match = /^(Time|Timestamp)Type\(isAdjustedToUTC=([01]), unit=TimeUnit\((.*)\)\)$/.exec(text)
  if (match) {
    const unit = Object.keys(units).find((name) => !match[3].includes(`${name}=<null>`))
    return `${match[1]} { is_adjusted_to_u_t_c: ${flag(match[2])}, unit: ${units[unit]} }`
  }
  return `unrecognised ${text}`
}
const orNone = (value, none) => (value === null || value === undefined ? none : String(value))

if (mode === 'duckdb-schema') {
  const duckdb = await load('@duckdb/node-api/lib/index.js')
  const instance = await duckdb.DuckDBInstance.create(':memory:')
  const connection = await instance.connect()
  const out = []
  for (const file of args) {
    out.push(`file ${file}`)
    let rows
    try {
      const reader = await connection.runAndReadAll(
        `SELECT name, type, repetition_type, num_children, converted_type, scale, precision, ` +
        `logical_type FROM parquet_schema(${quoted(file)})`)
      rows = reader.getRowObjects()
    } catch {
      out.push('unread')
      continue
    }
    // The first row is the root; each group row is followed by its children.
    const open = []
    for (const [index, row] of rows.entries()) {
      while (open.length && open[open.length - 1].left === 0) open.pop()
      if (open.length) open[open.length - 1].left -= 1
      const parents = open.slice(1)
      const children = Number(row.num_children ?? 0)
      if (index === 0 || row.num_children !== null) {
        open.push({ name: row.name, repetition: row.repetition_type, left: children })
        continue
      }
      const chain = [...parents, { name: row.name, repetition: row.repetition_type }]
      const definition = chain.filter((node) => node.repetition !== 'REQUIRED').length
      const repetition = chain.filter((node) => node.repetition === 'REPEATED').length
      out.push(['leaf', chain.map((node) => node.name).join('.'), row.type,
        orNone(row.converted_type, 'NONE'), describedLogical(row.logical_type),
        orNone(row.precision, '-1'), orNone(row.scale, '-1'), definition, repetition].join('\t'))
    }
  }
  process.stdout.write(out.join('\n') + '\n')
} else if (mode === 'duckdb-write' || mode === 'duckdb-read') {
  const duckdb = await load('@duckdb/node-api/lib/index.js')
  const instance = await duckdb.DuckDBInstance.create(':memory:')
  const connection = await instance.connect()
  if (mode === 'duckdb-write') {
    const [out, codec, dictionary, rowGroup, rows] = args
    const noDictionary = dictionary === 'off' ? ', DICTIONARY_SIZE_LIMIT 0' : ''
    await connection.run(`COPY (${table(rows)}) TO ${quoted(out)} (FORMAT parquet, ` +
      `COMPRESSION ${codec}, ROW_GROUP_SIZE ${Number(rowGroup)}${noDictionary})`)
  } else {
    const reader = await connection.runAndReadAll(`SELECT * FROM read_parquet(${quoted(args[0])})`)
    const types = reader.columnTypes().map((type) => type.toString())
    const lines = reader.getRows().map((row) => `row ${row.map((cell, i) => cellText(cell, types[i])).join(' ')}`)
    process.stdout.write(lines.join('\n') + (lines.length ? '\n' : ''))
  }
} else if (mode === 'wasm-rewrite') {
  const wasm = await load('parquet-wasm/esm/parquet_wasm.js')
  wasm.initSync({ module: readFileSync(join(peers, 'node_modules/parquet-wasm/esm/parquet_wasm_bg.wasm')) })
  const [input, out, codec, version, ...encodings] = args
  let builder = new wasm.WriterPropertiesBuilder()
    .setCompression(wasm.Compression[codec])
    .setWriterVersion(version === '2' ? wasm.WriterVersion.V2 : wasm.WriterVersion.V1)
    .setDictionaryEnabled(false)
    .setMaxRowGroupSize(700)
  for (const pair of encodings) {
    const [column, encoding] = pair.split('=')
    builder = builder.setColumnEncoding(column, wasm.Encoding[encoding])
  }
  const written = wasm.writeParquet(wasm.readParquet(readFileSync(input)), builder.build())
  writeFileSync(out, written)
} else {
  throw new Error(`unknown mode ${mode}`)
}
