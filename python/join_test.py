# sgfnum.join against NumPy: the packs of two shards made by the built
# sgfnum-tree, joined, against numpy.load of the one pack of the same records;
# a game found in both shards marked a duplicate; and files that do not join.
#   python3 join_test.py SGFNUM_TREE   (with the module on PYTHONPATH)
import gc
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import sgfnum

TREE = sys.argv[1]


def shardof(path, shards):
    """The shard of a record's path below its PATH, as --shard finds it."""
    h = 14695981039346656037
    for byte in path.encode():
        h = ((h ^ byte) * 1099511628211) % (1 << 64)
    return h % shards


def named(folder, shard, count):
    """The first `count` names folder/gN.sgf that fall into shard of 2."""
    names = (f'{folder}/g{n}.sgf' for n in range(1000))
    return [name for name in names if shardof(name, 2) == shard][:count]


# Shard 0's records lie under a/ and shard 1's under b/, so that the one pack
# of them all, ordered by path, holds shard 0's games and then shard 1's.
FIRST = named('a', 0, 3)
SECOND = named('b', 1, 4)
RECORDS = {
    # Setup stones of both colours, a capture, root texts.
    FIRST[0]: '(;SZ[9]PB[Kuro]KM[6.5]RE[B+R]AB[ba]AW[aa];B[ab];W[ee])',
    # A game, one refused for its size, and the first again.
    FIRST[1]: '(;SZ[9];B[ee];W[ec])\n(;SZ[21];B[aa])\n(;SZ[9];B[ee];W[ec])',
    FIRST[2]: '(;SZ[13]PW[Shiro];W[dd];B[tt])',
    # The first record's game under other texts: the same game in two shards.
    SECOND[0]: '(;SZ[9]PW[Other]AB[ba]AW[aa];B[ab];W[ee])',
    SECOND[1]: '(;SZ[21];B[aa])',
    SECOND[2]: '(;SZ[9];B[ee];W[ec])',
    SECOND[3]: '(;SZ[9];W[ee];B[ec])',
}


class Joined(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp()
        for name, text in RECORDS.items():
            os.makedirs(os.path.join(cls.scratch, 'c', os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(cls.scratch, 'c', name), 'w') as f:
                f.write(text)
        cls.whole = os.path.join(cls.scratch, 'whole.npz')
        cls.shards = [os.path.join(cls.scratch, f'shard-{i}-of-2.npz') for i in range(2)]
        run = lambda *words: subprocess.run([TREE, '-qq', *words, 'c'], cwd=cls.scratch, check=True)
        run('--pack', cls.whole)
        for i, shard in enumerate(cls.shards):
            run('--shard', f'{i}/2', '--pack', shard)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def test_every_array_is_the_one_packs(self):
        joined = sgfnum.join(self.shards)
        with np.load(self.whole, allow_pickle=False) as loaded:
            self.assertEqual(joined.keys(), loaded.files)
            for name in loaded.files:
                mine, theirs = joined[name], loaded[name]
                self.assertEqual(mine.dtype, theirs.dtype, name)
                self.assertEqual(mine.shape, theirs.shape, name)
                self.assertEqual(mine.tobytes(), theirs.tobytes(), name)
                self.assertFalse(mine.flags.writeable, name)
                self.assertIn(name, joined)
        whole = sgfnum.open(self.whole)
        self.assertEqual(len(joined), len(whole))
        self.assertEqual(joined.positions, whole.positions)
        self.assertEqual(joined.position_start.tolist(), whole.position_start.tolist())
        for g in np.flatnonzero(whole['outcome'] == 0).tolist():
            for ply in range(int(whole['legal_moves'][g]) + 1):
                self.assertEqual(joined.board(g, ply).tolist(), whole.board(g, ply).tolist(), (g, ply))
        self.assertEqual(joined.paths, self.shards)
        self.assertEqual(joined.path, ', '.join(self.shards))
        self.assertEqual(whole.paths, [self.whole])

    def test_a_game_in_both_shards_is_a_duplicate_of_the_first(self):
        joined = sgfnum.join(self.shards)
        duplicate = joined['duplicate']
        path_start, record = joined['path_start'], joined['record']
        rows = {joined['path'][path_start[r]:path_start[r + 1]].tobytes().decode(): g
                for g, r in enumerate(record.tolist()) if joined['game'][g] == 0}
        self.assertEqual(duplicate[rows['c/' + SECOND[0]]], rows['c/' + FIRST[0]])
        self.assertEqual(duplicate[rows['c/' + SECOND[2]]], rows['c/' + FIRST[1]])
        # Each shard alone does not know it.
        second = sgfnum.open(self.shards[1])
        self.assertEqual(second['duplicate'].tolist().count(-1), len(second))

    def test_arrays_outlive_the_joined_pack(self):
        joined = sgfnum.join(self.shards)
        moves = joined['moves']
        copy = moves.copy()
        del joined
        gc.collect()
        self.assertEqual(moves.tobytes(), copy.tobytes())

    def test_files_that_do_not_join_say_which_and_why(self):
        with np.load(self.shards[1]) as loaded:
            arrays = {k: loaded[k] for k in loaded.files}
        textless = os.path.join(self.scratch, 'textless.npz')
        np.savez(textless, **{k: v for k, v in arrays.items() if k != 'pb'})
        future = os.path.join(self.scratch, 'future.npz')
        np.savez(future, **arrays, future=np.zeros(len(arrays['size']), np.int8))
        notapack = os.path.join(self.scratch, 'records.npz')
        with open(notapack, 'w') as f:
            f.write(RECORDS[FIRST[0]] * 10)
        missing = os.path.join(self.scratch, 'missing.npz')
        cases = [
            ('missing', [self.shards[0], missing], FileNotFoundError, missing),
            ('a folder', [self.scratch], IsADirectoryError, self.scratch),
            ('not a pack', [self.shards[0], notapack], ValueError, notapack + ': not a pack: '),
            ('an array missing', [self.shards[0], textless], ValueError,
             textless + ': does not join: no array pb'),
            ('an array of no pack', [future, self.shards[0]], ValueError,
             future + ': does not join: future is not an array of a pack'),
            ('none', [], ValueError, 'no packs to join'),
        ]
        for name, paths, error, said in cases:
            with self.subTest(name), self.assertRaises(error) as raised:
                sgfnum.join(paths)
            self.assertIn(said, str(raised.exception), name)
        # Each of those packs opens alone: only joining asks for every array.
        self.assertEqual(len(sgfnum.open(textless)), len(sgfnum.open(future)))


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=1)
