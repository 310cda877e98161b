#!/usr/bin/env python3
"""The random player's resident-set check on made-up report series: the 8 MiB that portrait reports lose
against landscape ones once the GL driver has remade the display's buffers is no growth, nor is the content of
a level a session climbs to late or of a screen it first shows late, and a steady leak is caught with or without
them."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import random_player as rp  # noqa: E402

MIB = rp.MIB
REPORTS = range(2500, 100000, 2500)
WARMUP = 20000


def session(shape_at):
    """The script's rotation lines for a shape per report stretch: shape_at(frame) -> "portrait" or a landscape."""
    lines, shape = [], "portrait"
    for frame in REPORTS:
        want = shape_at(frame)
        if want != shape:
            lines.append(f"{frame - 700} rotate {want}")
            shape = want
    return "\n".join(lines) + "\n"


def one_level(frame):
    return 3


# Two long levels, then one every 7,500 refreshes: each level's content sits up to 1.2 MiB above the first's,
# the late ones highest, as a seed that climbs late reads them.
CLIMB = [(0, 1), (20000, 2)] + [(40000 + 7500 * i, 3 + i) for i in range(8)]
CONTENT = {1: 0.0, 2: 0.0, 3: 0.2, 4: 0.1, 5: 0.4, 6: 0.6, 7: 0.5, 8: 0.9, 9: 1.2, 10: 1.0}


def climbing(frame):
    return [lv for at, lv in CLIMB if at <= frame][-1]


def states(level_at):
    """The session's state reports, every 30 refreshes."""
    return [(f, level_at(f), 1) for f in range(30, 100000, 30)]


def series(shape_at, drop_from, leak_per_100k, level_at=one_level):
    out = []
    for frame in REPORTS:
        resident = 166 * MIB + leak_per_100k * MIB * frame / 100000 + CONTENT.get(level_at(frame), 0.0) * MIB
        if shape_at(frame) == "portrait" and frame >= drop_from:
            resident -= 8 * MIB
        out.append((frame, {"resident": int(resident)}))
    return out


def portrait_then_landscape(frame):
    return "portrait" if frame < 62500 else "landscape-left"


def alternating(frame):
    return "landscape-right" if (frame // 7500) % 2 else "portrait"


class ResidentGrowth(unittest.TestCase):
    def test_rates(self):
        # (what, shapes, frame the portrait drop starts, leak in MiB per 100,000, whether the 1 MiB bound is passed)
        # A level climb read as growth over one shape alone: its late levels sit a MiB above the early ones.
        portrait = lambda f: "portrait"  # noqa: E731
        cases = [
            ("late reports in landscape after the drop", portrait_then_landscape, 10000, 0.0, one_level, False),
            ("the drop inside the measured span", alternating, 45000, 0.0, one_level, False),
            ("no rotation, no drop", portrait, 0, 0.0, one_level, False),
            ("a steady leak", alternating, 10 ** 9, 2.0, one_level, True),
            ("a steady leak across the drop", alternating, 45000, 2.0, one_level, True),
            ("a steady leak, late reports in landscape", portrait_then_landscape, 10000, 1.5, one_level, True),
            ("a late climb of bounded level content", portrait, 0, 0.0, climbing, False),
            ("a late climb of bounded level content, rotations and the drop", alternating, 45000, 0.0, climbing, False),
            ("a steady leak over a late climb", portrait, 0, 1.5, climbing, True),
            ("a steady leak over a late climb, rotations and the drop", alternating, 45000, 2.0, climbing, True),
            # No two reports at one level: compared at one shape alone, as before levels counted.
            ("a steady leak, a level a report", alternating, 45000, 2.0, lambda f: f // 2500, True),
        ]
        for what, shape_at, drop_from, leak, level_at, over in cases:
            with self.subTest(what):
                rate = rp.resident_growth(series(shape_at, drop_from, leak, level_at), WARMUP, rp.rotations(session(shape_at)),
                                          states(level_at))
                self.assertEqual(rate > 1.0 * MIB, over, f"{rate / MIB:+.2f} MiB per 100,000")
                if leak:
                    self.assertAlmostEqual(rate / MIB, leak, delta=0.05)

    def test_a_measured_climb(self):
        # A long session that climbed from level 4 to 12 after its warm-up: (frame, level, shape, resident MiB).
        # Level 9 sat 0.8 MiB above the levels before and after it, and a report moves by half a MiB with the
        # moment it catches; the same reports with a steady leak of 1.5 MiB per 100,000 are over the bound.
        reports = [(20000, 4, "P", 165.11), (22500, 4, "P", 165.07), (25000, 4, "P", 165.71), (27500, 4, "L", 165.45),
                   (30000, 4, "L", 166.02), (32500, 4, "L", 165.37), (35000, 4, "P", 165.11), (37500, 5, "L", 165.34),
                   (40000, 5, "L", 165.54), (42500, 5, "L", 165.64), (45000, 5, "P", 165.31), (47500, 5, "P", 165.77),
                   (50000, 5, "P", 165.74), (52500, 6, "L", 165.04), (55000, 6, "P", 165.64), (57500, 6, "P", 165.7),
                   (60000, 8, "P", 165.64), (62500, 8, "P", 165.5), (65000, 8, "L", 165.85), (67500, 8, "L", 165.98),
                   (70000, 9, "L", 165.81), (72500, 9, "P", 166.74), (75000, 9, "P", 166.51), (77500, 9, "P", 166.52),
                   (80000, 9, "P", 166.58), (82500, 10, "P", 165.76), (85000, 10, "P", 166.0), (87500, 10, "P", 166.11),
                   (90000, 11, "P", 166.02), (92500, 11, "P", 166.23), (95000, 12, "P", 165.93), (97500, 12, "P", 165.8)]
        lines, shape = [], "P"
        for frame, _, at, _ in reports:
            if at != shape:
                lines.append(f"{frame - 700} rotate {'portrait' if at == 'P' else 'landscape-left'}")
                shape = at
        turns = rp.rotations("\n".join(lines))
        states = [(frame + d, level, 1) for frame, level, _, _ in reports for d in (-15, 15)]
        for leak, over in ((0.0, False), (1.5, True)):
            with self.subTest(leak=leak):
                made = [(frame, {"resident": int((mib + leak * frame / 100000) * MIB)}) for frame, _, _, mib in reports]
                rate = rp.resident_growth(made, WARMUP, turns, states)
                self.assertEqual(rate > 1.0 * MIB, over, f"{rate / MIB:+.2f} MiB per 100,000")

    def test_a_measured_session_at_one_level(self):
        # 110,000 refreshes of play held at one level (lost and replayed 23 times, no rotation), a report every
        # 2,500: the reports move by up to 1.5 MiB with the C heap's live blocks at the moment they catch, and the
        # batch-delete thread's 1 MiB ring, first written a page at a time, adds about 0.5 MiB per 100,000 until
        # it has wrapped. That passes; the same reports with a steady leak of 1.5 MiB per 100,000 do not.
        mib = [170.54, 170.88, 169.31, 169.65, 169.47, 169.18, 169.21, 171.91, 170.01, 170.93, 170.26, 169.37, 169.21,
               170.20, 170.73, 169.42, 170.25, 170.73, 170.30, 170.14, 170.23, 169.96, 169.59, 170.80, 170.21, 170.46,
               169.99, 170.39, 170.18, 170.57, 170.50, 169.91, 170.65, 170.96, 170.73, 170.46, 170.00, 170.57, 170.37,
               170.80, 172.31, 170.18, 170.28]
        frames = range(2500, 2500 * (len(mib) + 1), 2500)
        states = [(f, 80, 1) for f in range(30, frames[-1] + 30, 30)]
        for leak, over in ((0.0, False), (1.5, True)):
            with self.subTest(leak=leak):
                made = [(f, {"resident": int((m + leak * f / 100000) * MIB)}) for f, m in zip(frames, mib)]
                rate = rp.resident_growth(made, WARMUP, [], states)
                self.assertEqual(rate > 1.0 * MIB, over, f"{rate / MIB:+.2f} MiB per 100,000")

    def test_a_screen_first_shown_late(self):
        # At one level, panels first opened at 82,000 refreshes: 1.5 MiB at once and 1 MiB more over the next
        # 10,000, then flat; with a steady leak of 1.5 MiB per 100,000 the same reports are over the bound.
        def panels(frame):
            return 0.0 if frame < 82000 else 1.5 + min(frame - 82000, 10000) / 10000

        def shown(frame):
            return 6 if frame < 82000 else 18 if frame < 86000 else 19
        states = [(f, 3, shown(f)) for f in range(30, 100000, 30)]
        for leak, over in ((0.0, False), (1.5, True)):
            with self.subTest(leak=leak):
                made = [(f, {"resident": int((166 + panels(f) + leak * f / 100000) * MIB)}) for f in REPORTS]
                rate = rp.resident_growth(made, WARMUP, [], states)
                self.assertEqual(rate > 1.0 * MIB, over, f"{rate / MIB:+.2f} MiB per 100,000")

    def test_the_resident_figure_leaves_file_pages_out_where_reported(self):
        # The kernel dropped 70 MiB of the player's file pages between these reports; what it wrote held still.
        log = ("Memory report at frame 80000:\n  resident: 177000000 B\n  resident without file pages: 70000000 B\n"
               "  managed heap after a collection: 900000 B\n  [ ALLOC_DEFAULT ] used: 5000000B | peak: 9B | reserved: 9B\n"
               "Memory report at frame 82000:\n  resident: 104000000 B\n  resident without file pages: 70100000 B\n"
               "  managed heap after a collection: 900000 B\n"
               "Memory report at frame 84000:\n  resident: 104000000 B\n")
        self.assertEqual(rp.memory_series(log), [
            (80000, {"resident": 70000000, "managed heap": 900000, "ALLOC_DEFAULT": 5000000}),
            (82000, {"resident": 70100000, "managed heap": 900000}),
            (84000, {"resident": 104000000}),
        ])

    def test_a_rotation_in_the_reports_frame_counts_after_it(self):
        # A report served in the frame of a rotation reads the shape from before it.
        turns = rp.rotations("2500 rotate landscape-left\n5000 rotate portrait\n")
        reports = [(f, {"resident": (158 if f > 5000 or f <= 2500 else 166) * MIB}) for f in (2500, 5000, 7500, 10000)]
        self.assertEqual(rp.resident_growth(reports, 0, turns, states(one_level)), 0.0)


if __name__ == "__main__":
    unittest.main()
