# The module against NumPy: every array of a pack made by the built
# sgfnum-tree, opened by sgfnum.open and by numpy.load; the positions; and
# every way a file can fail to be a pack.
#   python3 module_test.py SGFNUM_TREE EXAMPLES_DIR SGFNUM   (with the module on PYTHONPATH)
import gc
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

import numpy as np

import sgfnum

TREE, EXAMPLES, SGFNUM = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(EXAMPLES, '..', 'testing'))
import packgames  # noqa: E402  the plain replay of the tests


class Opened(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp()
        records = os.path.join(cls.scratch, 'c')
        shutil.copytree(EXAMPLES, records, ignore=shutil.ignore_patterns('expected', '*.csv', '*.sh'))
        with open(os.path.join(records, 'many.sgfs'), 'w') as f:
            f.write('(;SZ[9];B[ee];W[ec];B[dd])(;SZ[21];B[aa])(;SZ[9]AB[ba][ab];W[aa])(;SZ[9];B[ee];W[ec];B[dd])'
                    # A stone taken, then its point played again; a group taken at the edge.
                    '(;SZ[9]AB[dc][cd][de]AW[ec][dd][fd][ee];B[ed];W[aa];B[dd];W[ab];B[ba];W[ca];B[bb])'
                    '(;SZ[13]AW[ba][ca]AB[da][bb][cb];W[tt];B[aa])')
        cls.path = os.path.join(cls.scratch, 'p.npz')
        subprocess.run([TREE, '-qq', '--pack', cls.path, records], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def test_every_array_is_what_numpy_loads(self):
        pack = sgfnum.open(self.path)
        with np.load(self.path, allow_pickle=False) as loaded:
            self.assertEqual(pack.keys(), loaded.files)
            for name in loaded.files:
                mine, theirs = pack[name], loaded[name]
                self.assertEqual(mine.dtype, theirs.dtype, name)
                self.assertEqual(mine.shape, theirs.shape, name)
                self.assertEqual(mine.tobytes(), theirs.tobytes(), name)
                self.assertIn(name, pack)
        self.assertEqual(len(pack), len(pack['size']))
        self.assertNotIn('nothing', pack)
        with self.assertRaises(KeyError):
            pack['nothing']

    def test_arrays_are_read_only_views_that_outlive_the_pack(self):
        pack = sgfnum.open(self.path)
        moves = pack['moves']
        self.assertFalse(moves.flags.writeable)
        with self.assertRaises(ValueError):
            moves[0, 0] = 1
        copy = moves.copy()
        del pack
        gc.collect()
        self.assertEqual(moves.tobytes(), copy.tobytes())

    def test_positions_are_the_legal_moves_of_converted_games(self):
        pack = sgfnum.open(self.path)
        legal = np.where(pack['outcome'] == 0, pack['legal_moves'], 0)
        starts = pack.position_start
        self.assertEqual(starts.dtype, np.int64)
        self.assertEqual(starts.tolist(), [0] + np.cumsum(legal).tolist())
        self.assertEqual(pack.positions, int(legal.sum()))
        self.assertGreater(pack.positions, 0)


    def test_boards_are_what_a_plain_replay_gives(self):
        pack = sgfnum.open(self.path)
        arrays = {name: pack[name] for name in pack.keys()}
        boards = 0
        for g in np.flatnonzero(arrays['outcome'] == 0).tolist():
            for ply in range(int(arrays['legal_moves'][g]) + 1):
                board = pack.board(g, ply)
                self.assertEqual(board.dtype, np.int8)
                self.assertEqual(board.tolist(), packgames.replayed(arrays, g, ply).tolist(), (g, ply))
                boards += 1
        self.assertGreater(boards, 20)
        self.assertGreaterEqual(len(arrays['capture_move']), 3)

    def test_a_board_past_the_games_or_their_moves_is_an_index_error(self):
        pack = sgfnum.open(self.path)
        legal = pack['legal_moves']
        converted = int(np.flatnonzero(pack['outcome'] == 0)[0])
        refused = int(np.flatnonzero(pack['outcome'] != 0)[0])
        for game, ply in ((len(pack), 0), (-1, 0), (converted, int(legal[converted]) + 1), (converted, -1)):
            with self.subTest(game=game, ply=ply), self.assertRaises(IndexError):
                pack.board(game, ply)
        with self.assertRaises(ValueError):
            pack.board(refused, 0)


class Convert(unittest.TestCase):
    def test_the_csv_is_what_sgfnum_writes(self):
        records = {name: open(os.path.join(EXAMPLES, name), 'rb').read()
                   for name in sorted(os.listdir(EXAMPLES)) if name.endswith('.sgf')}
        # Loading stops at the first 0xFF, and upper-cases what comes before.
        records['cut.sgf'] = b'(;sz[9];b[aa];w[bb]\xff;b[cc])'
        records['crlf.sgf'] = b'(;SZ[13]\r\nAB[aa][bb]\r\n;W[cc];B[])'
        with tempfile.TemporaryDirectory() as scratch:
            for name, data in records.items():
                with self.subTest(name):
                    path = os.path.join(scratch, name)
                    with open(path, 'wb') as f:
                        f.write(data)
                    subprocess.run([SGFNUM, name], cwd=scratch, capture_output=True)
                    with open(path[:-4] + '.csv', 'rb') as f:
                        self.assertEqual(sgfnum.convert(data), f.read())

    def test_a_refusal_says_its_word_and_sgfnums_message(self):
        cases = [
            (b'(;SZ[21];B[aa])', 'boardsize', 'boardsize not supported'),
            (b'(;SZ[19]AB[dd])', 'firstmove', 'could not determine who makes the first move'),
            (b'(;SZ[9];B[aa];B[bb])', 'movelist', 'error while parsing the file'),
        ]
        for data, word, message in cases:
            with self.subTest(word), self.assertRaises(sgfnum.Refused) as raised:
                sgfnum.convert(data)
            self.assertEqual(raised.exception.outcome, word)
            self.assertEqual(str(raised.exception), message)
            self.assertIsInstance(raised.exception, ValueError)


class NotAPack(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp()
        self.records = os.path.join(self.scratch, 'c')
        os.mkdir(self.records)
        with open(os.path.join(self.records, 'g.sgf'), 'w') as f:
            f.write('(;SZ[9];B[ee];W[ec])')
        self.good = os.path.join(self.scratch, 'good.npz')
        subprocess.run([TREE, '-q', '--pack', self.good, self.records], check=True)
        with open(self.good, 'rb') as f:
            self.bytes = f.read()

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def write(self, name, data):
        path = os.path.join(self.scratch, name)
        with open(path, 'wb') as f:
            f.write(data)
        return path

    def assertNotAPack(self, path, why):
        with self.assertRaises(ValueError) as raised:
            sgfnum.open(path)
        self.assertIn(path, str(raised.exception))
        self.assertIn(why, str(raised.exception))

    def test_what_cannot_be_read_is_an_os_error(self):
        with self.assertRaises(FileNotFoundError):
            sgfnum.open(os.path.join(self.scratch, 'missing.npz'))
        with self.assertRaises(IsADirectoryError):
            sgfnum.open(self.records)

    def test_files_that_are_no_pack_say_why(self):
        cases = [
            ('empty', b'', 'too short'),
            ('text', b'(;SZ[9];B[ee])' * 10, 'no end of central directory'),
            ('cut', self.bytes[:len(self.bytes) // 2], 'no end of central directory'),
        ]
        # The end of the central directory kept, everything before it gone.
        end = self.bytes.rfind(b'PK\x05\x06')
        cases.append(('headless', self.bytes[end:], 'central directory out of the file'))
        # A .npy header's magic broken where it lies.
        magic = self.bytes.find(b'\x93NUMPY')
        cases.append(('magic', self.bytes[:magic] + b'X' + self.bytes[magic + 1:], 'not a .npy array'))
        for name, data, why in cases:
            with self.subTest(name):
                self.assertNotAPack(self.write(name + '.npz', data), why)

    def test_compressed_members_and_missing_arrays_are_refused(self):
        with np.load(self.good) as loaded:
            arrays = {k: loaded[k] for k in loaded.files}
        squeezed = os.path.join(self.scratch, 'squeezed.npz')
        np.savez_compressed(squeezed, **arrays)
        self.assertNotAPack(squeezed, 'compressed')
        partial = os.path.join(self.scratch, 'partial.npz')
        np.savez(partial, **{k: v for k, v in arrays.items() if k != 'legal_moves'})
        self.assertNotAPack(partial, 'no array legal_moves')
        wrong = os.path.join(self.scratch, 'wrong.npz')
        np.savez(wrong, **dict(arrays, hash=arrays['hash'].astype(np.int64)))
        self.assertNotAPack(wrong, 'hash is <i8')
        # NumPy's own .npz of the same arrays, stored, is a pack too.
        same = os.path.join(self.scratch, 'same.npz')
        np.savez(same, **arrays)
        self.assertEqual(sgfnum.open(same)['moves'].tobytes(), arrays['moves'].tobytes())


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=1)
