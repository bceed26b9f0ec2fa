# Two or more builds of the Python module against each other, on a machine
# whose pace moves from minute to minute: one long-lived process a build,
# each held to the same processor, asked in turn (the order reversed every
# round) for the floor and Pack.features of 65,536 positions, so that every
# round's times of the builds are taken within a second of each other.
#   python3 features_ab.py PACK CPU ROUNDS BUILD_DIR/python...
# PACK: a pack of 19x19 games (bench/featuresbench.sh makes one). Prints, a
# build a line, the medians of its features and floor, its ratio to the
# floor (median and quartiles) and the median, round by round, of its time
# over the first build's.
import os
import statistics
import subprocess
import sys
import time

from featuresdraw import COUNT, HISTORY, drawn


def work(pack_path):
    # A worker: each line read runs one floor and one features call.
    import numpy as np

    import sgfnum
    pack = sgfnum.open(pack_path)
    index, symmetry = drawn(pack)
    for _ in sys.stdin:
        start = time.perf_counter()
        made = np.ones((COUNT, 2 * HISTORY + 1, 19, 19), np.uint8)
        floor = time.perf_counter() - start
        del made
        start = time.perf_counter()
        made = pack.features(index, HISTORY, symmetry, 1)
        built = time.perf_counter() - start
        del made
        print('%.6f %.6f' % (floor, built), flush=True)


def main():
    if sys.argv[1] == '--work':
        return work(sys.argv[2])
    pack_path, cpu, rounds, builds = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    workers = [subprocess.Popen(['taskset', '-c', cpu, '/usr/bin/python3', __file__, '--work', pack_path],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                env=dict(os.environ, PYTHONPATH=build)) for build in builds]
    times = [[] for _ in builds]
    for r in range(rounds):
        order = range(len(builds)) if r % 2 == 0 else reversed(range(len(builds)))
        for k in order:
            workers[k].stdin.write('\n')
            workers[k].stdin.flush()
            times[k].append(tuple(map(float, workers[k].stdout.readline().split())))
    for worker in workers:
        worker.stdin.close()
        worker.wait()
    for build, each in zip(builds, times):
        ratios = [built / floor for floor, built in each]
        quartiles = statistics.quantiles(ratios, method='inclusive')
        over = statistics.median(built / first[1] for (_, built), first in zip(each, times[0]))
        print('%s: features %.1f ms, floor %.1f ms, ratio %.2f (%.2f-%.2f), over the first %.3f' % (
            build, 1e3 * statistics.median(b for _, b in each), 1e3 * statistics.median(f for f, _ in each),
            statistics.median(ratios), quartiles[0], quartiles[2], over))


main()
