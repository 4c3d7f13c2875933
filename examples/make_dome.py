#!/usr/bin/env python3
"""Writes dome.ini: a settings file whose relief is a dome beside a ridge.

Run once from this directory (python3 make_dome.py); the .ini is what a
user opens, this script only records how it was made.

The relief is described in height items 0..255, item v standing for the
height (2v - 255) / 255.  Height line y holds the items of x = 0..255, and
sample k lies at (k - 127) / 128 in x and in y, the mapping the contact
pass uses.
"""

import math

FLOOR = 0.3          # height of the plain around the features
DOME_PEAK = 0.85     # top of the dome
DOME_CENTRE = (-0.3, 0.25)
DOME_RADIUS = 0.55
RIDGE_TOP = 0.6      # crest of the ridge
RIDGE_FROM = (0.2, -0.85)
RIDGE_TO = (0.65, 0.8)
RIDGE_HALF_WIDTH = 0.12


def coord(k):
    return (k - 127) / 128.0


def ridge_distance(x, y):
    (ax, ay), (bx, by) = RIDGE_FROM, RIDGE_TO
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def height(x, y):
    h = FLOOR
    r = math.hypot(x - DOME_CENTRE[0], y - DOME_CENTRE[1]) / DOME_RADIUS
    if r < 1.0:
        h = max(h, FLOOR + (DOME_PEAK - FLOOR) * 0.5 * (1.0 + math.cos(math.pi * r)))
    d = ridge_distance(x, y) / RIDGE_HALF_WIDTH
    if d < 1.0:
        h = max(h, FLOOR + (RIDGE_TOP - FLOOR) * 0.5 * (1.0 + math.cos(math.pi * d)))
    return h


def item(h):
    return max(0, min(255, round((h + 1.0) * 255.0 / 2.0)))


HEADER = """\
; Tessora settings: a cloth sheet falling onto a dome beside a ridge.
; Try it from the source directory with the reference host, which the
; build puts next to libtessora.so (here a build directory named build):
;   build/tessora-host --settings examples/dome.ini --obj sheet.obj --relief-obj relief.obj
; and open both OBJ files in a 3D viewer.
;
; Comments stand on lines of their own: a ";" after a value would make the
; value unreadable, and the setting would silently keep its default.
; Real values are written with the decimal separator of the user's region
; (LC_ALL, LC_NUMERIC or LANG); the values below that are not whole numbers
; equal the library's defaults, so the file means the same under any region.

[Setup]

; Spring stiffness while a spring is stretched (default 0.15).
ClothK0=0.15

; Spring stiffness while a spring is compressed or at rest (default 0.25).
ClothK1=0.25

; Velocity damping (default 5).  Low damping lets the sheet fall within a
; few hundred steps; the default makes it sink slowly.
ClothC=1

; Kept by the library but used in no calculation (default 2000).
ClothT0=2000

; Integration method: 0 semi-implicit Euler (default), 1 two-stage Heun,
; 2 four-stage Runge-Kutta.
ClothMethod=0

; Sheet grid: 0 gives 33 x 33 vertices (default), 1 gives 65 x 17,
; 2 gives 17 x 65.
SheetType=0

; Half-size of the sheet along x and y before the factor 127/128, and the
; centre of the sheet (defaults 1, 1, 0, 0).
SheetScaleW=1
SheetScaleH=1
SheetOffsetX=0
SheetOffsetY=0

; 1: a particle that touches the relief stays there (default);
; 0: touching the relief stops the particle but leaves it free.
SheetTouchLock=1

; The relief: line HeightY holds the 256 items of x = 0..255 at that y.
; Item v is the height (2v - 255) / 255, so 0 is -1 and 255 is +1.
; Sample k lies at (k - 127) / 128 along x and along y.
; Plain at %.2f (item %d), dome peak %.2f (item %d), ridge crest %.2f (item %d).
"""


def main():
    lines = [HEADER % (FLOOR, item(FLOOR), DOME_PEAK, item(DOME_PEAK), RIDGE_TOP, item(RIDGE_TOP))]
    for y in range(256):
        items = [str(item(height(coord(x), coord(y)))) for x in range(256)]
        lines.append("Height%d=%s\n" % (y, ",".join(items)))
    with open("dome.ini", "w", newline="\n") as f:
        f.write("".join(lines))


if __name__ == "__main__":
    main()
