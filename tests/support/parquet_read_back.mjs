// Reads a Parquet file with an independent reader and prints what it found,
// one fact per line, for the writer's tests to compare:
//   num_rows N
//   row_group ROWS
//   created_by TEXT
//   column NAME PHYSICAL CONVERTED LOGICAL
//   row CELL CELL ...   (null, s:HEX of UTF-8, i:INT, f:HEX of the IEEE bits,
//                        d:DAYS since 1970-01-01, t:MICROSECONDS since 1970)
// Usage: node parquet_read_back.mjs PEERS_DIR FILE
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'

const [peers, file] = process.argv.slice(2)
const hyparquet = await import(pathToFileURL(join(peers, 'node_modules/hyparquet/src/index.js')).href)
const bytes = readFileSync(file)
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength)

const metadata = hyparquet.parquetMetadata(buffer)
const lines = [`num_rows ${metadata.num_rows}`]
for (const group of metadata.row_groups) lines.push(`row_group ${group.num_rows}`)
lines.push(`created_by ${metadata.created_by}`)
for (const element of metadata.schema.slice(1)) {
  lines.push(`column ${element.name} ${element.type} ${element.converted_type ?? '-'} ${element.logical_type?.type ?? '-'}`)
}

const hex = (array) => Array.from(array, (b) => b.toString(16).padStart(2, '0')).join('')
const parsers = {
  timestampFromMicroseconds: (micros) => ({ tag: 't', value: BigInt(micros).toString() }),
  dateFromDays: (days) => ({ tag: 'd', value: String(days) }),
  stringFromBytes: (raw) => raw && { tag: 's', value: hex(raw) },
}
const cellText = (cell) => {
  if (cell === null || cell === undefined) return 'null'
  if (typeof cell === 'bigint') return `i:${cell}`
  if (typeof cell === 'number') {
    const view = new DataView(new ArrayBuffer(8))
    view.setFloat64(0, cell)
    return `f:${hex(new Uint8Array(view.buffer))}`
  }
  if (typeof cell === 'object' && cell.tag) return `${cell.tag}:${cell.value}`
  throw new Error(`unexpected cell ${String(cell)}`)
}
const rows = await new Promise((resolve, reject) => {
  hyparquet.parquetRead({ file: buffer, metadata, parsers, rowFormat: 'array', onComplete: resolve }).catch(reject)
})
for (const row of rows) lines.push(`row ${Array.from(row, cellText).join(' ')}`)
process.stdout.write(lines.join('\n') + '\n')
