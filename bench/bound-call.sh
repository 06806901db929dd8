#!/usr/bin/env bash
# The round trip of a bound call from the manager's page (go_getDevicesCount,
# answered on the window thread) against a fetch of a small static file from
# the manager's own server, by the same page, interleaved in the same run:
# in Chromium (playwright-core) through the browser bridge, and in the
# manager's desktop window (WebKitGTK on a private X server) when it is
# built.
#
#   bench/run bound-call [CALLS]     default: 3000 of each
#
# The pages are served by arvix-bridge-test-host and arvix-bound-call-webkit:
# the manager's web server and window with a fixed device count in place of
# the device store (whose count is an in-memory read). Goal: p99(bound) at
# most 2 times p99(fetch) in each browser.
# Chromium and playwright-core come from scripts/setup.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${ARVIX_BUILD_DIR:-$root/build}"

cd "$root"
if [ ! -f "$build/build.ninja" ]; then cmake --preset default >&2; fi
cmake --build "$build" --target arvix-bridge-test-host >&2
calls=${1:-3000}
webkit=()
if grep -q 'arvix-bound-call-webkit' "$build/build.ninja" &&
   cmake --build "$build" --target arvix-bound-call-webkit >&2; then
  webkit=("$build/bin/arvix-bound-call-webkit" "$root/tests/desktop/run_on_desktop")
fi
exec node "$root/bench/bound_call.mjs" "$build/bin/arvix-bridge-test-host" "$calls" "${webkit[@]}"
