# Support for tests: compares packs of sgfnum-tree --pack, read through NumPy.
#
#   python3 packgames.py WHOLE PART...
#     Lists every game of each pack (its record's path, its number, its codes,
#     root facts and points), checks that each pack's games are ordered by
#     path and number, that WHOLE holds no game twice and that the PARTs
#     together hold exactly the games of WHOLE; prints the number of games
#     of each pack on one line.
# As a module: rows(arrays) lists the games of a pack's arrays, in its order;
# replayed(arrays, g, k) gives the board before move k of game g by a plain
# replay of its own (every group found afresh by a flood fill).
import sys

import numpy as np


def rows(a):
    listed = []
    for g in range(len(a['size'])):
        r = a['record'][g]
        row = [a['path'][a['path_start'][r]:a['path_start'][r + 1]].tobytes(), int(a['game'][g])]
        row += [int(a[k][g]) for k in ('size', 'first', 'outcome', 'handicap', 'winner', 'win_by')]
        row += [a[k][g:g + 1].view(np.uint32).item() for k in ('komi', 'margin')]
        for points, start in (('moves', 'move_start'), ('black', 'black_start'),
                              ('white', 'white_start')):
            s = a[start]
            row.append(a[points][s[g]:s[g + 1]].tobytes())
        row += [int(a['legal_moves'][g]), int(a['illegal'][g]), int(a['hash'][g])]
        s = a['capture_start']
        row += [a['capture_points'][s[g]:s[g + 1]].tobytes(),
                a['capture_move'][s[g]:s[g + 1]].tobytes()]
        for t in ('pb', 'pw', 'br', 'wr', 'dt', 'ev', 'ro', 'ru', 're', 'ca'):
            s = a[t + '_start']
            row.append(a[t][s[g]:s[g + 1]].tobytes())
        listed.append(tuple(row))
    return listed


def replayed(a, g, k):
    lines = {1: 9, 2: 13, 3: 19}[int(a['size'][g])]
    board = np.zeros((lines, lines), np.int8)
    for name, colour in (('black', 1), ('white', 2)):
        s = a[name + '_start']
        for c, r in a[name][s[g]:s[g + 1]].tolist():
            board[r - 65, c - 65] = colour

    def group(r, c):
        stones, liberties, todo = {(r, c)}, 0, [(r, c)]
        seen = set()
        while todo:
            y, x = todo.pop()
            for ny, nx in ((y + 1, x), (y - 1, x), (y, x + 1), (y, x - 1)):
                if 0 <= ny < lines and 0 <= nx < lines and (ny, nx) not in seen:
                    seen.add((ny, nx))
                    if board[ny, nx] == 0:
                        liberties += 1
                    elif board[ny, nx] == board[y, x] and (ny, nx) not in stones:
                        stones.add((ny, nx))
                        todo.append((ny, nx))
        return stones, liberties

    colour = 1 if a['first'][g] == 0 else 2
    s = a['move_start']
    for c, r in a['moves'][s[g]:s[g] + k].tolist():
        if c != 255:
            board[r - 65, c - 65] = colour
            for y, x in ((r - 64, c - 65), (r - 66, c - 65), (r - 65, c - 64), (r - 65, c - 66)):
                if 0 <= y < lines and 0 <= x < lines and board[y, x] == 3 - colour:
                    stones, liberties = group(y, x)
                    if liberties == 0:
                        for p in stones:
                            board[p] = 0
        colour = 3 - colour
    return board


def games(name):
    with np.load(name, allow_pickle=False) as pack:
        listed = rows(pack)
    assert [row[:2] for row in listed] == sorted(row[:2] for row in listed), name + ': not in order'
    return listed


if __name__ == '__main__':
    whole = games(sys.argv[1])
    parts = [games(name) for name in sys.argv[2:]]
    assert len(set(whole)) == len(whole), 'a game twice in ' + sys.argv[1]
    assert sorted(whole) == sorted(row for part in parts for row in part), 'the parts differ'
    print(len(whole), *[len(part) for part in parts])
