#!/usr/bin/env bash
# Builds everything, indexes the default Claude Code and Codex logs into the data directory and
# starts the preview service on 127.0.0.1, which prints its address. Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"

# ---- Front-end: the page the preview service serves ----
bash scripts/frontend.sh build

echo "Indexing the default log sources..." >&2
if ! build/bin/vantle-dispatch index; then
  echo "Indexing failed; the preview service shows the index's state." >&2
fi
exec build/bin/vantle-preview --frontend frontend/dist
