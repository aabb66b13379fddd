#!/usr/bin/env bash
# Builds the vocabulary pack once per machine and builder version, keeps it in a cache outside the
# clone, and places it under assets/. A re-run, or a fresh clone on the same machine, only copies.
set -euo pipefail
cd "$(dirname "$0")/../.."

tool=tools/vocabulary
pack_files=(vocabulary.json semantic-neural.npy embeddings.npy semantic-map3d.npy)
cache_root="${TAVRIN_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrin}/vocabulary"
say() { echo "vocabulary: $*"; }

# The cache key covers the builder's sources, the pinned npm inputs (package-lock.json is one of
# the sources) and the Debian packages whose data or numerics shape the pack.
builder_sources=$(find "$tool" -maxdepth 1 -type f \( -name '*.py' -o -name '*.js' -o -name '*.json' -o -name '*.sha256' \) | LC_ALL=C sort)
debian_versions=$(dpkg-query -W -f='${Package} ${Version}\n' wordnet-base scowl python3-numpy python3-scipy \
  python3-sklearn libopenblas0-pthread nodejs)
key=$({ for file in $builder_sources; do echo "== $(basename "$file")"; cat "$file"; done; echo "$debian_versions"; } \
  | sha256sum | cut -c1-20)
cached="$cache_root/$key"

mkdir -p "$cache_root"
exec 9>"$cache_root/.lock"
flock 9   # one build at a time on this machine

if [ -f "$cached/complete" ]; then
  say "using the cached pack $key"
else
  say "building the pack $key (several minutes, once per machine and builder version)"
  work="$cache_root/$key.building"
  rm -rf "$work"
  mkdir -p "$work"
  cp "$tool/package.json" "$tool/package-lock.json" "$work/"
  say "step: installing the pinned npm inputs"
  (cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  say "step: building"
  OPENBLAS_NUM_THREADS=2 OMP_NUM_THREADS=2 /usr/bin/python3 "$tool/build_pack.py" "$work/node_modules" "$work/pack"
  mkdir -p "$work/done"
  for name in "${pack_files[@]}"; do mv "$work/pack/$name" "$work/done/$name"; done
  touch "$work/done/complete"
  rm -rf "$cached"
  mv "$work/done" "$cached"
  rm -rf "$work"
  # Older builds of the pack are of no further use.
  find "$cache_root" -mindepth 1 -maxdepth 1 -type d ! -name "$key" -exec rm -rf {} +
fi

mkdir -p assets
for name in "${pack_files[@]}"; do
  if ! cmp -s "$cached/$name" "assets/$name"; then
    cp "$cached/$name" "assets/.$name.partial"
    mv "assets/.$name.partial" "assets/$name"
  fi
done
say "pack in assets/ ($(du -sh "$cached" | cut -f1))"
