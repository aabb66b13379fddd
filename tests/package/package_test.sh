#!/usr/bin/env bash
# Packages the build folder given as $1 with CPack, checks the package with lintian (no error
# allowed), unpacks it with dpkg-deb -x and runs --smoke-test and --gui-smoke (under Xvfb) from
# the unpacked tree, so the programs find their resources relative to their own location.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$(ls "$work"/out/tavrin_*_amd64.deb)"
echo "package: $(basename "$deb"), $(du -h "$deb" | cut -f1)"
dpkg-deb --field "$deb" Package Version Architecture Depends

# Errors fail the test; warnings are listed for the reader.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
if grep -q '^E: ' "$work/lintian.txt"; then fail "lintian reports errors"; fi

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/tavrin usr/bin/tavrin-simulate usr/share/applications/tavrin.desktop \
    usr/share/icons/hicolor/scalable/apps/tavrin.svg usr/share/man/man1/tavrin.1.gz usr/share/tavrin/LICENSES.txt \
    usr/share/tavrin/protocols/field_word_search_v1.json usr/share/tavrin/assets/vocabulary.json; do
  [ -e "$root/$file" ] || fail "the package lacks /$file"
done

# Run from the unpacked tree, away from the source and build folders.
cd "$work"
"$root/usr/bin/tavrin" --data-dir "$work/data-smoke" --smoke-test "$work/smoke.json" || fail "--smoke-test failed: $(cat "$work/smoke.json")"
grep -q '"frozen": true' "$work/smoke.json" || fail "the unpacked program did not find its resources beside itself"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" \
  "$root/usr/bin/tavrin" --data-dir "$work/data-gui" --gui-smoke "$work/gui.json" || fail "--gui-smoke failed: $(cat "$work/gui.json")"
grep -q '"status": "passed"' "$work/gui.json" || fail "--gui-smoke did not pass"
echo "package test: lintian clean of errors; --smoke-test and --gui-smoke pass from the unpacked package"
