#!/usr/bin/env bash
# The round trip of a bound call from the manager's page through the browser
# bridge (go_getDevicesCount, answered on the window thread) against a fetch
# of a small static file from the manager's own server, by the same page in
# Chromium (playwright-core), interleaved in the same run.
#
#   bench/run bound-call [CALLS]     default: 3000 of each
#
# The page is served by arvix-bridge-test-host: the manager's web server and
# bridge with a fixed device count in place of the device store (whose count
# is an in-memory read). Goal: p99(bound) at most 2 times p99(fetch).
# Chromium and playwright-core come from scripts/setup.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${ARVIX_BUILD_DIR:-$root/build}"

cd "$root"
if [ ! -f "$build/build.ninja" ]; then cmake --preset default >&2; fi
cmake --build "$build" --target arvix-bridge-test-host >&2
exec node "$root/bench/bound_call.mjs" "$build/bin/arvix-bridge-test-host" "$@"
