#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed system
# in a temporary system root: every program in one folder, the unit naming
# that folder, and the installed service installed and controlled through
# the installed service control manager.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
# A prefix with a space in its path, as "/opt/Arvix Audio" would be, and with
# characters that the unit and the desktop entry give a meaning of their own.
work=$(mktemp -d "${TMPDIR:-/tmp}/arvix install 100%\$HOME.XXXXXX")
root="$work/root"
prefix="$work/prefix"
mkdir -p "$root"
export ARVIX_SYSTEM_ROOT="$root" XDG_CONFIG_HOME="$work/config" ARVIX_VAD_FREE_RUN=1
dir="$prefix/lib/arvix"
cleanup() {
  [ -x "$dir/arvix-scm" ] && timeout 40 "$dir/arvix-scm" stop || true
  [ -x "$dir/arvix-vad" ] && timeout 20 "$dir/arvix-vad" stop || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

timeout 120 cmake --install "$build" --prefix "$prefix" >/dev/null
# systemd cannot start a program from a folder whose name holds a quote: the
# installation says so instead of leaving a unit that fails at boot.
if refused=$(timeout 120 cmake --install "$build" --prefix "$work/it's" 2>&1); then
  fail "installing to a folder with a quote succeeded"
fi
grep -q "holds a quote, a backslash or a control character" <<<"$refused" || fail "installing to a folder with a quote: $refused"
for f in arvix-service arvix-manager arvix-scm arvix-vad arvix-reg norvex.arvix.so VirtualAudioArvix.inf; do
  [ -e "$dir/$f" ] || fail "$dir/$f is missing"
done
# The manager is listed in the desktop's application menu and starts the
# installed program.
entry="$prefix/share/applications/arvix-manager.desktop"
[ -f "$entry" ] || fail "$entry is missing"
entry_dir=$(sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g' <<<"$dir")
grep -qxF "Exec=\"$entry_dir/arvix-manager\"" "$entry" || fail "the desktop entry does not start $dir/arvix-manager: $(cat "$entry")"
grep -qx "Icon=arvix-manager" "$entry" || fail "the desktop entry names no icon: $(cat "$entry")"
if command -v desktop-file-validate >/dev/null; then
  verify=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $verify"
fi
unit="$prefix/lib/systemd/system/arvix-scm.service"
unit_dir=$(sed -e 's/[\\"]/\\&/g' -e 's/%/%%/g' <<<"$dir")
grep -qxF "ExecStart=\"$unit_dir/arvix-scm\" run" "$unit" || fail "the unit does not start $dir/arvix-scm: $(cat "$unit")"
# systemd reads the unit as the boot will: the program must be found whole.
if command -v systemd-analyze >/dev/null; then
  verify=$(timeout 30 systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify: $verify"
fi

cd "$dir"
timeout 60 ./arvix-service -D >/dev/null || fail "driver installation failed"
timeout 60 ./arvix-service -a >/dev/null || fail "adding a device failed"
out=$(timeout 90 ./arvix-service -I -v) || fail "install failed: $out"
[ "$out" = "Service Operation Successful" ] || fail "install printed: $out"
record=$(timeout 20 ./arvix-reg query 'HKLM\SYSTEM\CurrentControlSet\Services\NORVEX Arvix drv')
grep -q "ImagePath    REG_EXPAND_SZ    \"$dir/arvix-service\" --service" <<<"$record" || fail "record: $record"
grep -q "Parameters    REG_SZ    -v " <<<"$record" || fail "record: $record"
# Stopping the manager stops the service; the next call brings both back,
# as a boot would (automatic start).
timeout 40 ./arvix-scm stop || fail "arvix-scm stop failed"
out=$(timeout 90 ./arvix-service -R) || fail "restart failed: $out"
timeout 90 ./arvix-service -U >/dev/null || fail "uninstall failed"
if timeout 20 ./arvix-reg query 'HKLM\SYSTEM\CurrentControlSet\Services\NORVEX Arvix drv' >/dev/null 2>&1; then
  fail "the record is still there after -U"
fi
echo "install_test: ok"
