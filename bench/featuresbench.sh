#!/usr/bin/env bash
# The pace of the Python module's training positions: 20,000 generated
# games of 250 legal moves on 19x19 (gencorpus legal) packed by sgfnum-tree,
# and a pack of some 350 MB of the same games joined 25 times over; then
# bench/features_bench.py measures, in one process, Pack.features of 65,536
# positions on 1 and 8 threads against numpy.ones of the same shape, and
# sgfnum.open of the large pack.
#   bench/featuresbench.sh [BUILD_DIR] [RUNS]   (RUNS defaults to 7)
# BUILD_DIR must hold sgfnum-tree, gencorpus (configure with
# -DSGFNUM_BENCH=ON) and python/, the module. The files go below BENCH_DIR
# (default /var/tmp).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-7}
base=${BENCH_DIR:-/var/tmp}
for tool in sgfnum-tree gencorpus; do
  [ -x "$build/$tool" ] || { echo "missing $build/$tool (configure with -DSGFNUM_BENCH=ON)" >&2; exit 2; }
done
ls "$build"/python/sgfnum*.so > /dev/null 2>&1 || { echo "missing the module in $build/python" >&2; exit 2; }
work=$(mktemp -d "$base/sgfnum-featuresbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/c"
for k in 1 2 3 4; do
  mkdir "$work/c/f$k"
  "$build/gencorpus" legal "$work/c/f$k" 5000
done
"$build/sgfnum-tree" -qq --pack "$work/p.npz" "$work/c"
# The large pack: the same games 25 times, by sgfnum.join.
PYTHONPATH="$build/python" /usr/bin/python3 - "$work/p.npz" "$work/large.npz" << 'PY'
import sys
import numpy as np
import sgfnum
joined = sgfnum.join([sys.argv[1]] * 25)
np.savez(sys.argv[2], **{name: joined[name] for name in joined.keys()})
PY
sync
echo "uptime: $(uptime)"
PYTHONPATH="$build/python" /usr/bin/python3 "$here/features_bench.py" "$work/p.npz" "$work/large.npz" "$runs"
echo "uptime: $(uptime)"
