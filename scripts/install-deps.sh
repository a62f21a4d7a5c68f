#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: when
# everything is present it prints nothing and touches nothing.
set -euo pipefail

packages=(
  g++ cmake ninja-build make pkg-config git python3 python3-yaml
  lld clang-16 python3-clang-16
  # The sanitizer and libFuzzer runtimes the fuzz build links with clang-16.
  libclang-rt-16-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev
  libyaml-dev
  libgmp-dev
  libre2-dev
  libtomlplusplus-dev
  libsimdjson-dev
  libxxhash-dev
  libreadstat-dev
  libexpat1-dev zlib1g-dev
  # The page codecs of the Parquet reader.
  libsnappy-dev libzstd-dev liblz4-dev libbrotli-dev
  # Case folding of path texts compared without regard to letter case.
  libicu-dev
  libxml2-utils
  libflatbuffers-dev flatbuffers-compiler
  r-base-dev r-cran-testthat r-cran-jsonlite
  # R's haven reads the SAS transport files the writer's tests write.
  r-cran-haven
  # data.table's fread: the chunked run's peer in bench/chunked_peers.mjs.
  r-cran-data.table
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The independent Parquet reader the writer's tests read their files back
# with: an npm package, pinned, installed outside the source tree. The tests
# look for it in $QUELT_NODE_PEERS (default ~/.cache/quelt/node-peers).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm
fi
# The Parquet reader's tests and benchmark also write and read files with two
# independent implementations: DuckDB's node package and parquet-wasm. The R
# suites compile the JSON Schemas that `schema` answers with ajv, as draft
# 2020-12 schemas. The Dataset-JSON writer's tests validate its files with
# ajv-cli and ajv-formats. All are installed in one command, since npm removes
# from the folder what a command does not name.
node_peers="${QUELT_NODE_PEERS:-$HOME/.cache/quelt/node-peers}"
hyparquet_version=1.31.5
duckdb_version=1.4.3-r.1
parquet_wasm_version=0.7.1
ajv_version=8.17.1
ajv_cli_version=5.0.0
ajv_formats_version=3.0.1
if ! grep -qs "\"version\": \"$hyparquet_version\"" "$node_peers/node_modules/hyparquet/package.json" ||
  ! grep -qs "\"version\": \"$duckdb_version\"" "$node_peers/node_modules/@duckdb/node-api/package.json" ||
  ! grep -qs "\"version\": \"$parquet_wasm_version\"" "$node_peers/node_modules/parquet-wasm/package.json" ||
  ! grep -qs "\"version\": \"$ajv_version\"" "$node_peers/node_modules/ajv/package.json" ||
  ! grep -qs "\"version\": \"$ajv_cli_version\"" "$node_peers/node_modules/ajv-cli/package.json" ||
  ! grep -qs "\"version\": \"$ajv_formats_version\"" "$node_peers/node_modules/ajv-formats/package.json"; then
  mkdir -p "$node_peers"
  npm install --silent --no-audit --no-fund --no-save --prefix "$node_peers" \
    "hyparquet@$hyparquet_version" "@duckdb/node-api@$duckdb_version" \
    "parquet-wasm@$parquet_wasm_version" "ajv@$ajv_version" "ajv-cli@$ajv_cli_version" \
    "ajv-formats@$ajv_formats_version" >/dev/null
fi
