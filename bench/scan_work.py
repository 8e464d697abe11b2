#!/usr/bin/env python3
"""What a JPEG's scans can make intake do, against the slowest photo an
encoder writes. The yardstick: a 36 MP progressive JPEG made by cjpeg with
the deepest progression it takes (100 scans, every coefficient refined over
ten bits), 4:4:4, as 4500 x 8000 (9:16, read whole) and 7200 x 5000. Against
it, JPEGs made here by hand that do little but send the decoder over their
blocks, each with as many scans as the allowance of pipeline/jpeg/state.h
lets through (one more is refused, which this checks too).

Both ways intake reads a JPEG are measured: the walk handing the part's rows
on, and the walk leaving the file to stb_image whole, which 16 stray bytes
before the end marker bring about (the yardstick too, then). Prints the
median intake time of each over alternating runs, and its ratio to the 9:16
yardstick's read the same way.
    bench/scan_work.py [RUNS]        (after a build of the default preset)
    bench/scan_work.py calibrate     what a block of each kind of scan adds,
                                     in nanoseconds, each way: the costs
                                     state.h holds come from here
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
FIELDS = re.findall(r'uint32_t (\w+);', state[state.index('struct scan_costs'):state.index('};', state.index('struct scan_costs'))])
COSTS = {way: dict(zip(FIELDS, (int(v) for v in re.search(way + r'_costs = \{([^}]*)\}', state).group(1).split(','))))
         for way in ('walk', 'whole')}
ALLOWED = {way: int(re.search(way + r'_work_allowed = (\d+)', state).group(1)) for way in ('walk', 'whole')}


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


def most_scans(width, height, components, kind, start=1, end=63, way='walk'):
    """The most scans of the kind the walk lets through; left whole, the
    most within both allowances."""
    if way == 'whole':
        return min(most_within(width, height, components, kind, start, end, w) for w in ('walk', 'whole'))
    return most_within(width, height, components, kind, start, end, way)


def most_within(width, height, components, kind, start, end, way):
    w, allowed = COSTS[way], ALLOWED[way]
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    if kind == 'sequential':
        return allowed // (w['scan'] + blocks * w['sequential_block'])
    first = w['scan'] + components * blocks * w['dc_first_block']
    per_block = {'refine': w['ac_refinement_block'] + w['ac_refinement_coefficient'] * (end - start + 1),
                 'first': w['ac_first_block'], 'dc': w['dc_first_block'], 'dc-refine': w['dc_refinement_block']}[kind]
    scanned = components if kind in ('dc', 'dc-refine') else 1
    return (allowed - first) // (w['scan'] + scanned * blocks * per_block)


def with_junk(data):
    """Stray bytes before the end marker: the walk leaves the file to the whole-file decode."""
    return data[:-2] + bytes(16) + data[-2:]


def deepest_script(components):
    every = ','.join(str(c) for c in range(components))
    lines = ['%s: 0 0 0 10;' % every] + ['%s: 0 0 %d %d;' % (every, bit + 1, bit) for bit in range(9, -1, -1)]
    firsts = 100 - 11 - 10 * components
    for c in range(components):
        bands = firsts // components + (c < firsts % components)
        lines += ['%d: %d %d 0 10;' % (c, 1 + 63 * b // bands, 63 * (b + 1) // bands) for b in range(bands)]
    lines += ['%d: 1 63 %d %d;' % (c, bit + 1, bit) for bit in range(9, -1, -1) for c in range(components)]
    return '\n'.join(lines) + '\n'


KINDS = (('refine', 4, 1, 63), ('refine', 4, 5, 5), ('first', 4, 1, 63), ('dc', 4, 0, 0), ('dc-refine', 4, 0, 0),
         ('sequential', 4, 0, 63))


def write_once(name, make):
    if not os.path.exists(name):
        open(name, 'wb').write(make())
    return name


def make_photos():
    """(name, read, way) for each photo, yardsticks first."""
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
        photos.append((name, True, 'walk'))
        junk = write_once(name[:-4] + '-junk.jpg', lambda: with_junk(open(name, 'rb').read()))
        photos.append((junk, True, 'whole'))
    for way in ('walk', 'whole'):
        for kind, components, start, end in KINDS:
            most = most_scans(4500, 8000, components, kind, start, end, way)
            for scans in (most, most + 1):
                name = os.path.join(PHOTOS, 'flood-%s-%s-%d-%d-%d-scans.jpg' % (way, kind, start, end, scans))
                make = lambda: flood(4500, 8000, components, scans, kind, start, end)
                write_once(name, (lambda: with_junk(make())) if way == 'whole' else make)
                photos.append((name, scans == most, way))
    return photos


def intake_ms(photo):
    target = os.path.join(PHOTOS, 'out.jpg')
    if os.path.exists(target):
        os.remove(target)
    run = subprocess.run([PIPELINE, photo, target], capture_output=True, text=True)
    if run.returncode != 0:
        return None
    return float(re.search(r'intake and scale ([0-9.]+) ms', run.stdout).group(1))


def calibrate(runs=7):
    """The time a block of each kind of scan adds, each way: floods of the
    fewest scans and of all the scans the walk's allowance lets through, the
    difference of the fastest runs over the blocks in between."""
    os.makedirs(PHOTOS, exist_ok=True)
    name = os.path.join(PHOTOS, 'calibration.jpg')
    width, height = 4500, 8000
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    print('%-22s %12s %12s' % ('kind', 'walk ns', 'whole ns'))
    for kind, components, start, end in KINDS:
        most = most_scans(width, height, components, kind, start, end)
        counts = (components if kind == 'sequential' else 1, most)
        ns = []
        for way in ('walk', 'whole'):
            ms = []
            for scans in counts:
                data = flood(width, height, components, scans, kind, start, end)
                open(name, 'wb').write(with_junk(data) if way == 'whole' else data)
                ms.append(min(intake_ms(name) for _ in range(runs)))
            scanned = components if kind in ('dc', 'dc-refine') else 1
            ns.append((ms[1] - ms[0]) * 1e6 / ((counts[1] - counts[0]) * scanned * blocks))
        print('%-22s %12.2f %12.2f' % ('%s %d-%d' % (kind, start, end), ns[0], ns[1]))
    os.remove(name)


def main():
    if sys.argv[1:] == ['calibrate']:
        calibrate()
        return
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    photos = make_photos()
    times = {name: [] for name, _, _ in photos}
    for _ in range(runs):
        for name, read, _ in photos:
            ms = intake_ms(name)
            if (ms is not None) != read:
                sys.exit('%s: %s' % (name, 'refused' if read else 'read, though past the allowance'))
            if ms is not None:
                times[name].append(ms)
    yardstick = {way: statistics.median(times[name]) for name, _, way in photos[:2]}
    print('%-52s %10s %9s' % ('photo', 'intake ms', '/ 9:16'))
    for name, read, way in photos:
        if read:
            ms = statistics.median(times[name])
            print('%-52s %10.0f %9.2f' % (os.path.basename(name), ms, ms / yardstick[way]))
        else:
            print('%-52s %10s' % (os.path.basename(name), 'refused'))


main()
