#!/usr/bin/env bash
# Builds everything, indexes the default Claude Code and Codex logs into the data directory and
# starts the desktop application. On a machine with no display it says so and starts the preview
# service on 127.0.0.1 instead, which prints its address. Ctrl-C stops either.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# ---- Front-end: the page the desktop window embeds and the preview service serves ----
# Built before the C++ build, which embeds frontend/dist into vantle.
bash scripts/frontend.sh build

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"

echo "Indexing the default log sources..." >&2
if ! build/bin/vantle-dispatch index; then
  echo "Indexing failed; Vantle shows the index's state." >&2
fi

# ---- Desktop application, or the preview without a display ----
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/vantle
fi
echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): starting the browser preview instead." >&2
exec build/bin/vantle-preview --frontend frontend/dist
