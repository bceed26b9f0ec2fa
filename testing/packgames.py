# Support for tests: compares packs of sgfnum-tree --pack, read through NumPy.
#
#   python3 packgames.py WHOLE PART...
#     Lists every game of each pack (its record's path, its number, its codes,
#     root facts and points), checks that each pack's games are ordered by
#     path and number, that WHOLE holds no game twice and that the PARTs
#     together hold exactly the games of WHOLE; prints the number of games
#     of each pack on one line.
# As a module: rows(arrays) lists the games of a pack's arrays, in its order.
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
        listed.append(tuple(row))
    return listed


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
