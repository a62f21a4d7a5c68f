// Independent Parquet writers and a reader for the Parquet reader's tests:
// DuckDB (through its node package) and parquet-wasm.
//   duckdb-write OUT CODEC DICTIONARY ROW_GROUP ROWS
//       writes the test table (every admitted kind, with missing values) with
//       DuckDB: CODEC, dictionaries on or off ("on"/"off"), ROW_GROUP rows per
//       row group
//   duckdb-read FILE
//       prints DuckDB's reading of FILE, one "row" line per row with the cells
//       of parquet_read_back.mjs (null, s:HEX, i:INT, f:HEX, d:DAYS, t:MICROS)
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

if (mode === 'duckdb-write' || mode === 'duckdb-read') {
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
