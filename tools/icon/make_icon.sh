#!/usr/bin/env bash
# Rebuilds assets/tavrin.ico from assets/tavrin.svg (run after editing the SVG; both are committed).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046  # pkg-config prints several flags on purpose
g++ -std=c++20 -O2 -fPIC "$root/tools/icon/make_icon.cpp" -o "$work/make_icon" $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
QT_QPA_PLATFORM=offscreen "$work/make_icon" "$root/assets/tavrin.svg" "$root/assets/tavrin.ico"
echo "wrote $root/assets/tavrin.ico"
