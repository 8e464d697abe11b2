#!/usr/bin/env python3
"""What a JPEG's scans can make intake do, against the slowest photo an
encoder writes. The yardstick: a 36 MP progressive JPEG made by cjpeg with
the deepest progression it takes (100 scans, every coefficient refined over
ten bits), 4:4:4, as 4500 x 8000 (9:16, read whole) and 7200 x 5000. Against
it, JPEGs made here by hand that do little but send the decoder over their
blocks, each with as many scans as the allowance of pipeline/jpeg/state.h
lets through (one more is refused, which this checks too). Prints the
median intake time of each over alternating runs, and its ratio to the
9:16 yardstick's.
    bench/scan_work.py [RUNS]      (after a build of the default preset)
"""
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PIPELINE = os.path.join(ROOT, 'build', 'bench', 'kadrova_pipeline')
PHOTOS = os.path.join(ROOT, 'build', 'bench-photos', 'scan-work')

state = open(os.path.join(ROOT, 'pipeline', 'jpeg', 'state.h')).read()
W = {name: int(value) for name, value in re.findall(r'(\w+_work) = (\d+)', state)}
ALLOWED = int(re.search(r'scan_work_allowed = (\d+)', state).group(1))


def segment(marker, body):
    return bytes([0xFF, marker]) + (len(body) + 2).to_bytes(2, 'big') + body


def entropy_coded(bits):
    """A list of (value, bit count) as entropy-coded bytes: 0xFF stuffed, 1 bits to the byte."""
    out, acc, n = bytearray(), 0, 0
    for value, count in bits:
        acc = acc << count | value
        n += count
        while n >= 8:
            n -= 8
            byte = acc >> n & 0xFF
            out.append(byte)
            if byte == 0xFF:
                out.append(0)
        acc &= (1 << n) - 1
    if n:
        byte = (acc << (8 - n) | ((1 << (8 - n)) - 1)) & 0xFF
        out.append(byte)
        if byte == 0xFF:
            out.append(0)
    return bytes(out)


def flood(width, height, components, scans, kind, start=1, end=63):
    """One DC scan of one bit a block, then `scans` scans of the kind:
    'refine' (AC refinement of end-of-band runs), 'first' (first AC scans of
    the same), 'dc' (first DC scans again, a bit a block), 'dc-refine' (a bit
    a block), 'sequential' (a sequential file, every block empty)."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    sequential = kind == 'sequential'
    f = bytearray(b'\xff\xd8')
    f += segment(0xDB, bytes([0]) + bytes([1] * 64))
    f += segment(0xC0 if sequential else 0xC2, bytes([8]) + height.to_bytes(2, 'big') + width.to_bytes(2, 'big') +
                 bytes([components]) + b''.join(bytes([k + 1, 0x11, 0]) for k in range(components)))
    f += segment(0xC4, bytes([0x00, 1] + [0] * 15 + [0]))
    f += segment(0xC4, bytes([0x10, 0, 0, 0, 15] + [0] * 12) + bytes(r << 4 for r in range(15)))
    dc_scan = lambda high: (segment(0xDA, bytes([components]) + b''.join(bytes([k + 1, 0]) for k in range(components)) +
                                    bytes([0, 0, high << 4])) + entropy_coded([(0, 1)] * (blocks * components)))
    if not sequential:
        f += dc_scan(0)
    for scan in range(scans):
        c = scan % components + 1
        if sequential:
            f += segment(0xDA, bytes([1, c, 0, 0, 63, 0])) + entropy_coded([(0, 5)] * blocks)
        elif kind in ('dc', 'dc-refine'):
            f += dc_scan(1 if kind == 'dc-refine' else 0)
        else:
            runs, left = [], blocks
            while left:
                r = min(14, left.bit_length() - 1)
                n = min(left, (2 << r) - 1)
                runs += [(r, 4), (n - (1 << r), r)]
                left -= n
            f += segment(0xDA, bytes([1, c, 0, start, end, 0x10 if kind == 'refine' else 0])) + entropy_coded(runs)
    return bytes(f + b'\xff\xd9')


def most_scans(width, height, components, kind, start=1, end=63):
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    if kind == 'sequential':
        return ALLOWED // (W['scan_work'] + blocks * W['sequential_block_work'])
    first = W['scan_work'] + components * blocks * W['dc_first_block_work']
    per_block = {'refine': W['ac_refinement_block_work'] + end - start + 1, 'first': W['ac_first_block_work'],
                 'dc': W['dc_first_block_work'], 'dc-refine': W['dc_refinement_block_work']}[kind]
    scanned = components if kind in ('dc', 'dc-refine') else 1
    return (ALLOWED - first) // (W['scan_work'] + scanned * blocks * per_block)


def deepest_script(components):
    every = ','.join(str(c) for c in range(components))
    lines = ['%s: 0 0 0 10;' % every] + ['%s: 0 0 %d %d;' % (every, bit + 1, bit) for bit in range(9, -1, -1)]
    firsts = 100 - 11 - 10 * components
    for c in range(components):
        bands = firsts // components + (c < firsts % components)
        lines += ['%d: %d %d 0 10;' % (c, 1 + 63 * b // bands, 63 * (b + 1) // bands) for b in range(bands)]
    lines += ['%d: 1 63 %d %d;' % (c, bit + 1, bit) for bit in range(9, -1, -1) for c in range(components)]
    return '\n'.join(lines) + '\n'


def make_photos():
    os.makedirs(PHOTOS, exist_ok=True)
    photos = []
    script = os.path.join(PHOTOS, 'deepest.txt')
    open(script, 'w').write(deepest_script(3))
    for width, height in ((4500, 8000), (7200, 5000)):
        name = os.path.join(PHOTOS, 'yardstick-%dx%d.jpg' % (width, height))
        if not os.path.exists(name):
            ppm = name + '.ppm'
            subprocess.run(['convert', '-size', '%dx%d' % (width, height), '-seed', '7', 'plasma:fractal', '-blur',
                            '0x1', '-depth', '8', ppm], check=True)
            with open(name, 'wb') as out:
                subprocess.run(['cjpeg', '-quality', '92', '-sample', '1x1', '-scans', script, ppm], stdout=out,
                               check=True)
            os.remove(ppm)
        photos.append((name, True))
    for kind, components, start, end in (('refine', 4, 1, 63), ('refine', 4, 5, 5), ('first', 4, 1, 63),
                                         ('dc', 4, 0, 0), ('dc-refine', 4, 0, 0), ('sequential', 4, 0, 63)):
        most = most_scans(4500, 8000, components, kind, start, end)
        for scans in (most, most + 1):
            name = os.path.join(PHOTOS, 'flood-%s-%d-%d-%d-scans.jpg' % (kind, start, end, scans))
            if not os.path.exists(name):
                open(name, 'wb').write(flood(4500, 8000, components, scans, kind, start, end))
            photos.append((name, scans == most))
    return photos


def intake_ms(photo):
    target = os.path.join(PHOTOS, 'out.jpg')
    if os.path.exists(target):
        os.remove(target)
    run = subprocess.run([PIPELINE, photo, target], capture_output=True, text=True)
    if run.returncode != 0:
        return None
    return float(re.search(r'intake and scale ([0-9.]+) ms', run.stdout).group(1))


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    photos = make_photos()
    times = {name: [] for name, _ in photos}
    for _ in range(runs):
        for name, read in photos:
            ms = intake_ms(name)
            if (ms is not None) != read:
                sys.exit('%s: %s' % (name, 'refused' if read else 'read, though past the allowance'))
            if ms is not None:
                times[name].append(ms)
    yardstick = statistics.median(times[photos[0][0]])
    print('%-48s %10s %9s' % ('photo', 'intake ms', '/ 9:16'))
    for name, read in photos:
        if read:
            ms = statistics.median(times[name])
            print('%-48s %10.0f %9.2f' % (os.path.basename(name), ms, ms / yardstick))
        else:
            print('%-48s %10s' % (os.path.basename(name), 'refused'))


main()
