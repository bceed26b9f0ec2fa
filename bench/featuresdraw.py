# The positions the features benches ask for: COUNT drawn uniformly from the
# positions of a pack's 19x19 games (a game by its positions, then a ply),
# each under a random symmetry, the same draw every run.
import numpy as np

COUNT, HISTORY = 65536, 8


def drawn(pack):
    starts = pack.position_start
    nineteen = np.flatnonzero((pack['size'] == 3) & (pack['outcome'] == 0))
    weights = (starts[nineteen + 1] - starts[nineteen]).astype(np.float64)
    rng = np.random.default_rng(2026)
    games = rng.choice(nineteen, COUNT, p=weights / weights.sum())
    index = starts[games] + (rng.random(COUNT) * (starts[games + 1] - starts[games])).astype(np.int64)
    return index, rng.integers(0, 8, COUNT)
