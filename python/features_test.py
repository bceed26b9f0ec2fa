# Training positions against a plain replay: Pack.features of a pack made by
# the built sgfnum-tree, every plane, policy and value built again in NumPy
# from the boards of testing/packgames.py, under each symmetry; and its
# errors.
#   python3 features_test.py SGFNUM_TREE TESTING_DIR   (with the module on PYTHONPATH)
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import sgfnum

TREE, TESTING = sys.argv[1], sys.argv[2]
sys.path.insert(0, TESTING)
import packgames  # noqa: E402  the plain replay of the tests

RECORDS = {
    # Captures, a stone taken and its point played again, a pass; Black wins.
    'a.sgf': '(;SZ[9]RE[B+R]AB[dc][cd][de]AW[ec][dd][fd][ee];B[ed];W[aa];B[dd];W[ab];B[ba];W[ca];B[bb]'
             ';W[tt];B[ac])',
    # White first, White wins; moves enough to reach past the history.
    'b.sgf': '(;SZ[9]RE[W+3.5];W[ee];B[ce];W[gc];B[cg];W[gg];B[ec];W[eg];B[cc];W[ge];B[ca];W[];B[ab])',
    # A draw, then no result: value 0.
    'c.sgf': '(;SZ[9]RE[0];B[aa];W[ba];B[ab])',
    'd.sgf': '(;SZ[9];B[ii];W[ai];B[ia])',
    # Other sizes, for the size check; a setup stone and a pass at the start.
    'e.sgf': '(;SZ[13]AB[aa];W[tt];B[mm];W[am])',
    'f.sgf': '(;SZ[19]RE[B+0.5];B[pd];W[dp];B[sa])',
    # A long game, seven stones taken and two passes among 64 moves: most
    # positions replay many moves before their history.
    'g.sgf': '(;SZ[9]RE[W+R];B[id];W[ib];B[dd];W[bf];B[fi];W[fd];B[ba];W[ea];B[db];W[fb];B[hh];W[ie];B[he]'
             ';W[ce];B[bg];W[bh];B[da];W[ac];B[ch];W[ic];B[ad];W[af];B[ia];W[gh];B[be];W[dc];B[gi];W[hb]'
             ';B[di];W[df];B[];W[ig];B[bd];W[fg];B[eg];W[ae];B[eh];W[ge];B[cf];W[hg];B[dh];W[ai];B[ef];W[de]'
             ';B[ci];W[bi];B[ah];W[];B[fe];W[ii];B[hi];W[ha];B[ai];W[cc];B[dg];W[ia];B[hd];W[bc];B[ei];W[cd]'
             ';B[ga];W[aa];B[gg];W[ab])',
}


def mapped(plane, symmetry):
    # The point (r, c) goes to (c, r) for bit 2, then r to S-1-r, then c to S-1-c.
    if symmetry & 4:
        plane = plane.T
    if symmetry & 1:
        plane = plane[::-1, :]
    if symmetry & 2:
        plane = plane[:, ::-1]
    return plane


def expected(arrays, starts, position, history, symmetry):
    g = int(np.searchsorted(starts, position, side='right')) - 1
    k = position - int(starts[g])
    lines = {1: 9, 2: 13, 3: 19}[int(arrays['size'][g])]
    first = 1 if arrays['first'][g] == 0 else 2
    mine = first if k % 2 == 0 else 3 - first
    x = np.zeros((2 * history + 1, lines, lines), np.uint8)
    for h in range(history):
        if k - h >= 0:
            board = packgames.replayed(arrays, g, k - h)
            x[2 * h] = mapped(board == mine, symmetry)
            x[2 * h + 1] = mapped(board == 3 - mine, symmetry)
    x[2 * history] = 1 if mine == 1 else 0
    c, r = arrays['moves'][int(arrays['move_start'][g]) + k].tolist()
    if c == 255:
        policy = lines * lines
    else:
        target = np.zeros((lines, lines), np.int32)
        target[r - 65, c - 65] = 1
        policy = int(np.argmax(mapped(target, symmetry)))
    winner = int(arrays['winner'][g])
    value = 1 if winner == mine else -1 if winner == 3 - mine else 0
    return x, policy, value


class Features(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp()
        records = os.path.join(cls.scratch, 'c')
        os.mkdir(records)
        for name, text in RECORDS.items():
            with open(os.path.join(records, name), 'w') as f:
                f.write(text)
        cls.path = os.path.join(cls.scratch, 'p.npz')
        subprocess.run([TREE, '-qq', '--pack', cls.path, records], check=True)
        cls.pack = sgfnum.open(cls.path)
        cls.arrays = {name: cls.pack[name] for name in cls.pack.keys()}
        cls.starts = cls.pack.position_start
        # The positions of the 9×9 games, which a call may take together.
        nine = [g for g in range(len(cls.pack)) if cls.arrays['size'][g] == 1]
        cls.nine = np.concatenate([np.arange(cls.starts[g], cls.starts[g + 1]) for g in nine])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def check(self, positions, history, symmetries, jobs=1):
        x, policy, value = self.pack.features(positions, history=history, symmetry=symmetries, jobs=jobs)
        self.assertEqual((x.dtype, policy.dtype, value.dtype), (np.uint8, np.int16, np.int8))
        each = np.broadcast_to(symmetries, len(positions))
        for n, position in enumerate(positions.tolist()):
            want = expected(self.arrays, self.starts, position, history, int(each[n]))
            self.assertEqual(x[n].tolist(), want[0].tolist(), (position, history, int(each[n])))
            self.assertEqual((int(policy[n]), int(value[n])), want[1:], (position, history, int(each[n])))

    def test_every_position_under_every_symmetry_is_the_replay_mapped(self):
        self.assertGreater(len(self.nine), 25)
        for symmetry in range(8):
            for history in (1, 3, 8):
                with self.subTest(symmetry=symmetry, history=history):
                    self.check(self.nine, history, symmetry)

    def test_a_symmetry_a_position_and_threads_give_the_same(self):
        rng = np.random.default_rng(7)
        positions = rng.choice(self.nine, 200)
        symmetries = rng.integers(0, 8, len(positions))
        self.check(positions, 8, symmetries, jobs=5)
        one = self.pack.features(positions, 8, symmetries, 1)
        many = self.pack.features(positions, 8, symmetries, 16)
        for mine, theirs in zip(one, many):
            self.assertEqual(mine.tobytes(), theirs.tobytes())

    def test_other_sizes_and_no_positions(self):
        for g in range(len(self.pack)):
            lines = {1: 9, 2: 13, 3: 19}[int(self.arrays['size'][g])]
            positions = np.arange(self.starts[g], self.starts[g + 1])
            with self.subTest(game=g):
                x, _, _ = self.pack.features(positions, 2, 5)
                self.assertEqual(x.shape, (len(positions), 5, lines, lines))
                self.check(positions, 2, 5)
        x, policy, value = self.pack.features([])
        self.assertEqual((x.shape, policy.shape, value.shape), ((0, 17, 19, 19), (0,), (0,)))

    def test_wrong_asks_say_what_is_wrong(self):
        last = self.pack.positions
        other = int(self.starts[[g for g in range(len(self.pack)) if self.arrays['size'][g] == 2][0]])
        cases = [
            (IndexError, 'out of range', dict(index=[0, last])),
            (IndexError, 'out of range', dict(index=[-1])),
            (ValueError, 'index[2]: position %d is of a board of 13 lines, the first of 9' % other,
             dict(index=[0, 1, other])),
            (ValueError, 'history 0 outside 1 to 8', dict(index=[0], history=0)),
            (ValueError, 'history 9 outside 1 to 8', dict(index=[0], history=9)),
            (ValueError, 'symmetry 8 outside 0 to 7', dict(index=[0], symmetry=8)),
            (ValueError, 'symmetry -1 outside 0 to 7', dict(index=[0, 1], symmetry=np.array([0, -1]))),
            (ValueError, 'symmetry holds 1 items for 2 positions', dict(index=[0, 1], symmetry=[1])),
            (ValueError, 'jobs 0 below 1', dict(index=[0], jobs=0)),
            (TypeError, 'must be an array of integers', dict(index=[0.5])),
        ]
        for error, message, ask in cases:
            with self.subTest(message), self.assertRaises(error) as raised:
                self.pack.features(**ask)
            self.assertIn(message, str(raised.exception))
        # NumPy's integer scalars are symmetries too.
        self.assertEqual(self.pack.features([0], symmetry=np.int64(3))[1].tolist(),
                         self.pack.features([0], symmetry=3)[1].tolist())

    def test_a_damaged_pack_is_a_value_error_naming_it(self):
        # Game 0's first item of an array made a point off a board of 9 lines,
        # and the first position asked that meets it: its setup stones and
        # first move are met by all, its first capture, taken by move 0, from
        # ply 1 on. Asked from ply 1 with a history of 1, the first move and
        # capture come before the history.
        cases = [
            ('moves', 'move_start', 'index[0]: game 0: a legal move lies off the board'),
            ('black', 'black_start', 'index[0]: game 0: a setup stone lies off the board'),
            ('capture_points', 'capture_start', 'index[1]: game 0: a captured stone lies off the board'),
        ]
        self.assertEqual(int(self.arrays['capture_move'][int(self.arrays['capture_start'][0])]), 0)
        for name, starts, message in cases:
            with self.subTest(name):
                arrays = dict(self.arrays)
                items = arrays[name].copy()
                items[int(arrays[starts][0])] = (ord('Z'), ord('A'))
                arrays[name] = items
                damaged = os.path.join(self.scratch, 'damaged-%s.npz' % name)
                np.savez(damaged, **arrays)
                pack = sgfnum.open(damaged)
                with self.assertRaises(ValueError) as raised:
                    pack.features(np.arange(0, 5), jobs=3)
                self.assertIn(damaged + ': ' + message, str(raised.exception))
                with self.assertRaises(ValueError) as raised:
                    pack.features(np.arange(1, 5), history=1)
                self.assertIn(damaged + ': index[0]: ' + message.split(': ', 1)[1],
                              str(raised.exception))

    def test_the_readmes_training_loop_runs(self):
        with open(os.path.join(TESTING, '..', 'README.md')) as f:
            blocks = re.findall(r'```python\n(.*?)```', f.read(), re.S)
        loop = [block for block in blocks if 'import sgfnum' in block]
        self.assertEqual(len(loop), 1)
        here = os.getcwd()
        os.chdir(self.scratch)
        try:
            shutil.copy(self.path, 'games.npz')
            ran = {}
            exec(loop[0], ran)
            # Every position drawn is of a 19×19 game, and its drawing is a picture.
            games = np.searchsorted(self.starts, ran['index'], side='right') - 1
            self.assertTrue((self.arrays['size'][games] == 3).all())
            with open('position.svg') as f:
                self.assertIn('<svg', f.read())
        finally:
            os.chdir(here)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=1)
