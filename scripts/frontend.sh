#!/usr/bin/env bash
# Builds and tests the web front-end in frontend/.
#
#   scripts/frontend.sh build   install the locked packages when needed, type-check, write frontend/dist
#   scripts/frontend.sh test    build, then the unit tests and the browser tests
#
# The browser tests drive Debian's Chromium (/usr/bin/chromium) and need the preview service
# build/bin/vantle-preview (or VANTLE_PREVIEW_BIN), which the caller builds.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
frontend="$root/frontend"
cd "$frontend"

install_packages() {
  local stamp="node_modules/.vantle-lock.sha256"
  local wanted
  wanted="$(sha256sum package-lock.json | cut -d' ' -f1)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    return
  fi
  npm ci --no-audit --no-fund --loglevel=error
  echo "$wanted" > "$stamp"
}

# The desktop window's content security policy forbids evaluating strings as code.
check_no_eval() {
  if grep -lE 'new Function|(^|[^A-Za-z0-9_$.])eval\(' dist/assets/*.js; then
    echo "frontend: the bundle above evaluates strings as code" >&2
    exit 1
  fi
}

build() {
  install_packages
  npx tsc -p tsconfig.json
  npx vite build --logLevel warn
  check_no_eval
}

run_tests() {
  build
  npx vitest run
  local preview="${VANTLE_PREVIEW_BIN:-$root/build/bin/vantle-preview}"
  if [ ! -x "$preview" ]; then
    echo "frontend: $preview is missing; build the target vantle-preview first" >&2
    exit 1
  fi
  VANTLE_PREVIEW_BIN="$preview" node --test --test-concurrency=2 tests/browser/*.test.mjs
}

case "${1:-}" in
  build) build ;;
  test) run_tests ;;
  *)
    echo "usage: scripts/frontend.sh build|test" >&2
    exit 2
    ;;
esac
