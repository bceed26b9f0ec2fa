# The pace of sgfnum's training positions, in one process beside its floor:
#   python3 features_bench.py PACK LARGE [RUNS]   (with the module on PYTHONPATH)
# PACK: a pack of 19x19 games; LARGE: a pack of hundreds of megabytes.
# Prints the medians (lowest-highest) of RUNS runs (default 7), taken in
# turn, of:
# - numpy.ones((65536, 17, 19, 19), uint8), the floor of filling an array of
#   the features' shape;
# - Pack.features of 65,536 positions drawn uniformly from PACK's 19x19
#   games, history 8, under random symmetries, on one thread and on 8;
# - the floor and one thread again with the process held to one processor
#   (PIN, default the one it runs on when it gets there), where a migration between
#   processors cannot land in the middle of one and not the other;
# - sgfnum.open of LARGE, and how much it grows the process (its resident
#   set, read from /proc/self/statm, before and after).
import os
import sys
import time

import numpy as np

import sgfnum
from featuresdraw import COUNT, HISTORY, drawn

PACK, LARGE = sys.argv[1], sys.argv[2]
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 7


def timed(makers):
    times = [[] for _ in makers]
    for _ in range(RUNS):
        for k, make in enumerate(makers):
            start = time.perf_counter()
            made = make()
            times[k].append(time.perf_counter() - start)
            del made
    for each in times:
        each.sort()
    return [(each[len(each) // 2], each[0], each[-1]) for each in times]


def resident():
    with open('/proc/self/statm') as f:
        return int(f.read().split()[1]) * os.sysconf('SC_PAGE_SIZE')


pack = sgfnum.open(PACK)
index, symmetry = drawn(pack)

# The three in turn, run after run, so that each meets the machine as the
# others do (the cost of fresh pages varies from minute to minute here).
floor, one, eight = timed([lambda: np.ones((COUNT, 2 * HISTORY + 1, 19, 19), np.uint8),
                           lambda: pack.features(index, HISTORY, symmetry, 1),
                           lambda: pack.features(index, HISTORY, symmetry, 8)])

allowed = os.sched_getaffinity(0)
with open('/proc/self/stat') as f:
    # The processor last run on, the 39th field (the name, the 2nd, holds no spaces here).
    here = int(f.read().split()[38])
pin = int(os.environ.get('PIN', here))
os.sched_setaffinity(0, {pin})
pinnedfloor, pinnedone = timed([lambda: np.ones((COUNT, 2 * HISTORY + 1, 19, 19), np.uint8),
                                lambda: pack.features(index, HISTORY, symmetry, 1)])
os.sched_setaffinity(0, allowed)

opens, growths = [], []
for _ in range(RUNS):
    before = resident()
    start = time.perf_counter()
    large = sgfnum.open(LARGE)
    opens.append(time.perf_counter() - start)
    growths.append(resident() - before)
    del large
opens.sort()
growths.sort()
size = os.path.getsize(LARGE)

print(f'{len(pack)} games, {pack.positions} positions in {PACK}; {COUNT} positions drawn, history {HISTORY}; '
      f'median (lowest-highest) of {RUNS} runs; {os.cpu_count()} processors, load {os.getloadavg()[0]:.2f}')
print('np.ones((%d, 17, 19, 19))   %7.1f ms (%.1f-%.1f)' % ((COUNT,) + tuple(1e3 * t for t in floor)))
print('features, 1 thread          %7.1f ms (%.1f-%.1f): %.2f x the floor (target <= 2.5), %.0f positions a second'
      % (1e3 * one[0], 1e3 * one[1], 1e3 * one[2], one[0] / floor[0], COUNT / one[0]))
print('features, jobs=8            %7.1f ms (%.1f-%.1f): %.2f x one thread (target <= 0.4), %.0f positions a second'
      % (1e3 * eight[0], 1e3 * eight[1], 1e3 * eight[2], eight[0] / one[0], COUNT / eight[0]))
print('held to processor %d: np.ones %.1f ms (%.1f-%.1f), features %.1f ms (%.1f-%.1f): %.2f x the floor'
      % ((pin,) + tuple(1e3 * t for t in pinnedfloor) + tuple(1e3 * t for t in pinnedone) +
         (pinnedone[0] / pinnedfloor[0],)))
print('sgfnum.open of %d bytes %7.2f ms (%.2f-%.2f; target < 50), resident +%.1f MB (%.4f of the file; target < 0.25)'
      % (size, 1e3 * opens[len(opens) // 2], 1e3 * opens[0], 1e3 * opens[-1], growths[len(growths) // 2] / 2**20,
         growths[len(growths) // 2] / size))
