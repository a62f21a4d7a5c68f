// The benchmark's independent Parquet implementation: DuckDB on one thread.
//   node parquet_peer.mjs PEERS write CSV OUT CODEC [plain]
//                                  writes the CSV table as Parquet with CODEC;
//                                  with "plain", every column plain-encoded
//                                  (no dictionary)
//   node parquet_peer.mjs PEERS time FILE REPEATS
//                                  prints the first read of FILE into a table
//                                  in this fresh instance and the fastest of
//                                  REPEATS reads, in seconds
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'
import { performance } from 'node:perf_hooks'

const [peers, mode, ...args] = process.argv.slice(2)
const duckdb = await import(pathToFileURL(join(peers, 'node_modules/@duckdb/node-api/lib/index.js')).href)
const instance = await duckdb.DuckDBInstance.create(':memory:')
const connection = await instance.connect()
await connection.run('SET threads TO 1')
const quoted = (text) => `'${text.replaceAll("'", "''")}'`

if (mode === 'write') {
  const [csv, out, codec, encoding] = args
  const plain = encoding === 'plain' ? ', DICTIONARY_SIZE_LIMIT 0' : ''
  await connection.run(
    `COPY (SELECT * FROM read_csv(${quoted(csv)}, header = true)) TO ${quoted(out)} ` +
      `(FORMAT parquet, COMPRESSION ${codec}${plain})`)
} else if (mode === 'time') {
  const [file, repeats] = args
  let best = Infinity
  let first = null
  for (let run = 0; run < Number(repeats); run++) {
    const start = performance.now()
    await connection.run(`CREATE OR REPLACE TABLE t AS SELECT * FROM read_parquet(${quoted(file)})`)
    const seconds = (performance.now() - start) / 1000
    first ??= seconds
    best = Math.min(best, seconds)
    await connection.run('DROP TABLE t')
  }
  process.stdout.write(`${first} ${best}\n`)
} else {
  throw new Error(`unknown mode ${mode}`)
}
