#!/usr/bin/env python3
"""Draws the map pages' icons (this project's own drawings) with ImageMagick.

  make_icons.py OUT_DIR      (OUT_DIR is src/map/pages/mapres/images)

car2/car0.png .. car63.png   24 x 24 vehicle arrows: n = base + heading, heading 0..15 in
                             steps of 22.5 degrees clockwise from north (the program uses the
                             even ones), base 0 dark green (moving), 16 light green (unused),
                             32 red (stopped), 48 yellow (alarm)
car2/alarm.gif               alarm icon of the 51 map and generic pages (red warning sign)
car2/poi.ico                 history points and annotations (a small blue pin)
car2/point01..07.png         coloured pins
car2/0,1,2/0..9.png, car2/4/0..9.gif   numbered markers in four styles
centerPoi.gif                centre cross
ruler_*.png                  measuring tool buttons
"""
import math
import os
import subprocess
import sys

BASES = {0: ('#1b6e20', '#0b3d0e'), 16: ('#62c462', '#2e7d32'), 32: ('#d32f2f', '#7f0000'),
         48: ('#fbc02d', '#8d6e00')}


def run(*args):
    subprocess.run(['convert', *args], check=True)


def rotated(points, degrees, cx=12.0, cy=12.0):
    a = math.radians(degrees)
    out = []
    for x, y in points:
        dx, dy = x - cx, y - cy
        out.append('%.2f,%.2f' % (cx + dx * math.cos(a) - dy * math.sin(a),
                                  cy + dx * math.sin(a) + dy * math.cos(a)))
    return ' '.join(out)


def main(out):
    car2 = os.path.join(out, 'car2')
    os.makedirs(car2, exist_ok=True)
    # An arrow pointing north with a notch at its tail, rotated to the heading.
    arrow = [(12, 1.5), (20, 21), (12, 16.5), (4, 21)]
    for base, (fill, stroke) in BASES.items():
        for heading in range(16):
            run('-size', '24x24', 'xc:none', '-fill', fill, '-stroke', stroke, '-strokewidth', '1.2',
                '-draw', 'polygon ' + rotated(arrow, heading * 22.5),
                '-fill', 'white', '-stroke', 'none', '-draw', 'circle 12,13 12,11.6',
                '-strip', 'PNG32:' + os.path.join(car2, 'car%d.png' % (base + heading)))
    run('-size', '24x24', 'xc:none', '-fill', '#e53935', '-stroke', '#7f0000', '-strokewidth', '1.2',
        '-draw', 'polygon 12,1.5 22.5,21.5 1.5,21.5', '-fill', 'white', '-stroke', 'none',
        '-draw', 'rectangle 11,8 13,15', '-draw', 'rectangle 11,17 13,19',
        '-strip', os.path.join(car2, 'alarm.gif'))
    pin = 'path "M 8,15 C 2,8 3,1 8,1 C 13,1 14,8 8,15 Z"'
    run('-size', '16x16', 'xc:none', '-fill', '#1e88e5', '-stroke', '#0d47a1', '-draw', pin,
        '-fill', 'white', '-stroke', 'none', '-draw', 'circle 8,6 8,4',
        '-strip', os.path.join(car2, 'poi.ico'))
    colours = ['#e53935', '#fb8c00', '#fdd835', '#43a047', '#1e88e5', '#3949ab', '#8e24aa']
    big_pin = 'path "M 12,23 C 3,12 4,1 12,1 C 20,1 21,12 12,23 Z"'
    for i, c in enumerate(colours, 1):
        run('-size', '24x24', 'xc:none', '-fill', c, '-stroke', '#333333', '-draw', big_pin,
            '-fill', 'white', '-stroke', 'none', '-draw', 'circle 12,8 12,5',
            '-strip', 'PNG32:' + os.path.join(car2, 'point%02d.png' % i))
    styles = {'0': ('#1e88e5', 'png'), '1': ('#e53935', 'png'), '2': ('#43a047', 'png'), '4': ('#fb8c00', 'gif')}
    for folder, (c, ext) in styles.items():
        d = os.path.join(car2, folder)
        os.makedirs(d, exist_ok=True)
        for n in range(10):
            target = os.path.join(d, '%d.%s' % (n, ext))
            run('-size', '20x20', 'xc:none', '-fill', c, '-stroke', 'white', '-draw', 'circle 10,10 10,1',
                '-fill', 'white', '-stroke', 'none', '-font', 'DejaVu-Sans-Bold', '-pointsize', '12',
                '-gravity', 'center', '-annotate', '+0+0', str(n), '-strip',
                ('PNG32:' + target) if ext == 'png' else target)
    run('-size', '21x21', 'xc:none', '-stroke', '#d32f2f', '-strokewidth', '2', '-draw', 'line 10,0 10,20',
        '-draw', 'line 0,10 20,10', '-fill', 'none', '-draw', 'circle 10,10 10,5', '-strip',
        os.path.join(out, 'centerPoi.gif'))
    for name, c in [('ruler_background', '#ffffff'), ('ruler_clear', '#e53935'),
                    ('ruler_disabled', '#9e9e9e'), ('ruler_enabled', '#1e88e5')]:
        run('-size', '24x24', 'xc:none', '-fill', c, '-stroke', '#555555', '-draw', 'roundrectangle 1,7 22,16 2,2',
            '-stroke', '#333333', '-draw', 'line 5,7 5,11', '-draw', 'line 9,7 9,10', '-draw', 'line 13,7 13,11',
            '-draw', 'line 17,7 17,10', '-strip', 'PNG32:' + os.path.join(out, name + '.png'))


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
