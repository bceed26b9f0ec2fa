# The diagrams of a pack's positions as a real browser draws them: a pack
# made by the built sgfnum-tree from records written here, every position
# after a capture, after a pass, at the start and at the end rendered by
# headless Chromium, and the screenshot read pixel by pixel at every point
# against pack.board, the star points and the ring of the last move.
#   python3 diagram_test.py SGFNUM_TREE   (with the module on PYTHONPATH)
# Exits 77 (skipped) where /usr/bin/chromium is missing, unless CI is set.
import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

import numpy as np

import sgfnum

TREE = sys.argv[1]
CHROMIUM = '/usr/bin/chromium'
CELL, MARGIN = 24, 30  # the geometry of pack/packdiagram.h
STARS = {9: (2, 6), 13: (3, 9), 19: (3, 9, 15)}
CENTRES = {9: 4, 13: 6}
BOARD = (0xdc, 0xb3, 0x5c)

RECORDS = {
    # A White stone taken in the corner, a pass, setup stones on both sides.
    'nine.sgf': '(;SZ[9]AB[cc]AW[gg];B[ab];W[aa];B[ba];W[ee];B[dd];W[];B[ff])',
    # A stone on the centre star point played and taken, a Black one taken in
    # the top right corner.
    'nineteen.sgf': '(;SZ[19];B[ij];W[jj];B[kj];W[dd];B[ji];W[pp];B[jk];W[sb];B[sa];W[ra])',
    'thirteen.sgf': '(;SZ[13];B[dd];W[tt];B[jj];W[gg])',
    'refused.sgf': '(;SZ[21];B[aa])',
}


def makepack(scratch):
    """Takes a folder; gives the path of a pack of RECORDS made there."""
    records = os.path.join(scratch, 'c')
    os.mkdir(records)
    for name, text in RECORDS.items():
        with open(os.path.join(records, name), 'w') as f:
            f.write(text)
    path = os.path.join(scratch, 'p.npz')
    subprocess.run([TREE, '-qq', '--pack', path, records], check=True)
    return path


def readpng(data):
    """Takes a PNG's bytes (8-bit RGB or RGBA, not interlaced); gives its
    width, height and a function from (x, y) to the pixel's (r, g, b)."""
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG')
    at, header, compressed = 8, None, []
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if struct.unpack('>I', data[at + 8 + length:at + 12 + length])[0] != zlib.crc32(kind + body):
            raise ValueError('bad CRC in ' + kind.decode('latin-1'))
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            compressed.append(body)
        elif kind == b'IEND':
            break
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError('not 8-bit RGB or RGBA, or interlaced: %r' % (header,))
    step = 3 if colour == 2 else 4
    stride = width * step
    raw = zlib.decompress(b''.join(compressed))
    if len(raw) != height * (stride + 1):
        raise ValueError('image data of the wrong length')
    rows, above = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(step, stride):
                line[i] = (line[i] + line[i - step]) & 255
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + above[i]) & 255
        elif kind == 3:
            for i in range(stride):
                left = line[i - step] if i >= step else 0
                line[i] = (line[i] + (left + above[i]) // 2) & 255
        elif kind == 4:
            for i in range(stride):
                a = line[i - step] if i >= step else 0
                b, c = above[i], above[i - step] if i >= step else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        elif kind != 0:
            raise ValueError('filter type %d' % kind)
        rows.append(line)
        above = line
    return width, height, lambda x, y: tuple(rows[y][x * step:x * step + 3])


def kindof(pixel):
    """Takes a pixel; gives 'dark', 'light', 'board' or 'other'."""
    if max(pixel) < 80:
        return 'dark'
    if min(pixel) > 230:
        return 'light'
    if all(abs(p - q) <= 12 for p, q in zip(pixel, BOARD)):
        return 'board'
    return 'other'


def lastmove(pack, game, ply):
    """Takes a game and a ply; gives the (row, column) of move ply - 1, or
    None at the start or after a pass."""
    if ply == 0:
        return None
    column, row = pack['moves'][int(pack['move_start'][game]) + ply - 1].tolist()
    return None if (column, row) == (255, 255) else (row - 65, column - 65)


def chosenplies(pack, game):
    """Takes a game; gives the plies worth drawing: the start, the end and
    those right after a capture or a pass."""
    legal = int(pack['legal_moves'][game])
    start, end = int(pack['capture_start'][game]), int(pack['capture_start'][game + 1])
    after = {int(m) + 1 for m in pack['capture_move'][start:end]}
    moves = pack['moves'][int(pack['move_start'][game]):int(pack['move_start'][game]) + legal]
    after |= {int(k) + 1 for k in np.flatnonzero((moves == 255).all(axis=1))}
    return sorted({0, legal} | after)


class Scratch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp()
        cls.pack = sgfnum.open(makepack(cls.scratch))
        cls.converted = np.flatnonzero(cls.pack['outcome'] == 0).tolist()
        cls.refused = np.flatnonzero(cls.pack['outcome'] != 0).tolist()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)


class Calls(Scratch):
    def test_svg_and_diagram_give_the_same_document_every_time(self):
        for g in self.converted:
            for ply in (0, int(self.pack['legal_moves'][g])):
                svg = self.pack.svg(g, ply)
                diagram = self.pack.diagram(g, ply)
                self.assertIsInstance(diagram, sgfnum.Diagram)
                self.assertEqual(self.pack.svg(g, ply), svg)
                self.assertEqual(diagram.svg, svg)
                self.assertEqual(diagram._repr_svg_(), svg)
                self.assertEqual(str(diagram), svg)
                root = ElementTree.fromstring(svg)
                self.assertEqual(root.tag, '{http://www.w3.org/2000/svg}svg')

    def test_past_the_games_or_their_moves_or_a_refused_game_raises_as_board_does(self):
        g = self.converted[0]
        legal = int(self.pack['legal_moves'][g])
        for draw in (self.pack.svg, self.pack.diagram):
            for game, ply in ((len(self.pack), 0), (-1, 0), (g, legal + 1), (g, -1)):
                with self.subTest(draw.__name__, game=game, ply=ply), self.assertRaises(IndexError):
                    draw(game, ply)
            with self.assertRaises(ValueError):
                draw(self.refused[0], 0)


class Rendered(Scratch):
    @classmethod
    def setUpClass(cls):
        if not os.access(CHROMIUM, os.X_OK):
            raise AssertionError(CHROMIUM + ' is missing, and CI must have it')
        super().setUpClass()
        jobs = []
        for g in cls.converted:
            for ply in chosenplies(cls.pack, g):
                name = os.path.join(cls.scratch, '%d-%d' % (g, ply))
                with open(name + '.svg', 'w') as f:
                    f.write(cls.pack.svg(g, ply))
                jobs.append((g, ply, name))
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            cls.shots = list(pool.map(lambda job: cls.screenshot(*job), jobs))

    @classmethod
    def screenshot(cls, game, ply, name):
        side = MARGIN * 2 + (len(cls.pack.board(game, 0)) - 1) * CELL
        shown = subprocess.run(
            [CHROMIUM, '--headless', '--no-sandbox', '--disable-gpu', '--hide-scrollbars',
             '--force-device-scale-factor=1', '--user-data-dir=' + name + '.profile',
             '--window-size=%d,%d' % (side, side), '--screenshot=' + name + '.png',
             'file://' + name + '.svg'], capture_output=True, timeout=300)
        if shown.returncode != 0 or not os.path.exists(name + '.png'):
            raise AssertionError('chromium failed: ' + shown.stderr.decode(errors='replace')[-2000:])
        with open(name + '.png', 'rb') as f:
            return game, ply, side, readpng(f.read())

    def test_every_point_shows_its_stone_its_star_and_the_last_move(self):
        kinds = {0: 'board', 1: 'dark', 2: 'light'}
        seen = set()
        for game, ply, side, (width, height, pixel) in self.shots:
            board = self.pack.board(game, ply)
            lines = len(board)
            root = ElementTree.parse(os.path.join(self.scratch, '%d-%d.svg' % (game, ply))).getroot()
            self.assertEqual((root.get('width'), root.get('height')), (str(side), str(side)))
            self.assertEqual((width, height), (side, side))
            stars = {(r, c) for r in STARS[lines] for c in STARS[lines]}
            stars |= {(CENTRES[lines], CENTRES[lines])} if lines in CENTRES else set()
            last = lastmove(self.pack, game, ply)
            seen.add((lines, last is None))
            for r in range(lines):
                for c in range(lines):
                    x, y = MARGIN + c * CELL, MARGIN + r * CELL
                    stone = int(board[r, c])
                    where = 'game %d ply %d point (%d, %d)' % (game, ply, r, c)
                    # Off the lines, off the star and the ring, inside a stone.
                    for dx, dy in ((6, 6), (-6, 6), (6, -6), (-6, -6)):
                        self.assertEqual(kindof(pixel(x + dx, y + dy)), kinds[stone], where)
                    if stone == 0:
                        star = 'dark' if (r, c) in stars else 'board'
                        self.assertEqual(kindof(pixel(x + 1, y + 1)), star, where + ' star')
                        continue
                    self.assertEqual(kindof(pixel(x, y)), kinds[stone], where + ' centre')
                    ring = kinds[3 - stone] if (r, c) == last else kinds[stone]
                    self.assertEqual(kindof(pixel(x + 4, y)), ring, where + ' ring')
            if last is not None:
                self.assertNotEqual(int(board[last]), 0)
        # Every size, each with and without a last move to ring.
        self.assertEqual(seen, {(n, none) for n in (9, 13, 19) for none in (False, True)})
        self.assertGreaterEqual(len(self.pack['capture_move']), 3)


if __name__ == '__main__':
    if not os.access(CHROMIUM, os.X_OK) and not os.environ.get('CI'):
        calls = unittest.main(argv=[sys.argv[0], 'Calls'], exit=False)
        print('skipped: no ' + CHROMIUM + ' to draw the diagrams')
        sys.exit(77 if calls.result.wasSuccessful() else 1)
    unittest.main(argv=sys.argv[:1])
