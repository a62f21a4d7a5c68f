// The benchmark's independent Parquet implementation: DuckDB on one thread.
//   node parquet_peer.mjs PEERS write CSV OUT CODEC   writes the CSV table as
//                                                     Parquet with CODEC
//   node parquet_peer.mjs PEERS time FILE REPEATS     prints the fastest of
//                                                     REPEATS reads of FILE into
//                                                     a table, in seconds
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
  const [csv, out, codec] = args
  await connection.run(
    `COPY (SELECT * FROM read_csv(${quoted(csv)}, header = true)) TO ${quoted(out)} ` +
      `(FORMAT parquet, COMPRESSION ${codec})`)
} else if (mode === 'time') {
  const [file, repeats] = args
  let best = Infinity
  for (let run = 0; run < Number(repeats); run++) {
    const start = performance.now()
    await connection.run(`CREATE OR REPLACE TABLE t AS SELECT * FROM read_parquet(${quoted(file)})`)
    best = Math.min(best, (performance.now() - start) / 1000)
    await connection.run('DROP TABLE t')
  }
  process.stdout.write(`${best}\n`)
} else {
  throw new Error(`unknown mode ${mode}`)
}
