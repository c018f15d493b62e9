#!/usr/bin/env python3
"""Turns the figures of one benchmark run into medians and ratios: prints the table and writes
docs/benchmarks.md. Reports goals as met or missed; never fails on speed."""
import statistics
import sys
from collections import defaultdict
from pathlib import Path

MB = 1024 * 1024


def read_results(path):
    times, extra, machine = defaultdict(list), defaultdict(list), {}
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        parts = line.split()
        if not parts:
            continue
        if parts[0].startswith("machine_"):
            machine[parts[0][8:]] = line.split(" ", 1)[1] if " " in line else ""
            continue
        try:
            values = [float(v) for v in parts[1:]]
        except ValueError:
            continue
        if values:
            times[parts[0]].append(values[0])
            extra[parts[0]].append(values[1:])
    return times, extra, machine


def patch_file_rows(row, med):
    """Row 8: ReadPatchFile on a .1337 of a million lines, natively, beside reading its bytes."""
    program, blocks, lines = med("patchfile_program"), med("patchfile_blocks"), med("patchfile_lines")
    row("8", "read a .1337 of 1,000,000 lines (25 MB), native: ReadPatchFile vs reading its bytes in the same "
        "64 KiB blocks", program, blocks)
    row("8", "  reading the blocks and finding every line end, vs the same floor", lines, blocks)
    row("8", "  ReadPatchFile vs reading the blocks and finding every line end", program, lines)


def search_rows(row, med, med_extra):
    """Row 10: the pattern search and the porter, natively, on 200 MB files made from real code."""
    patterns = med("search_patterns")
    if patterns:
        once, several, absent, anchors = (med_extra("search_patterns", i) for i in range(4))
        code = med("search_code_bytes")
        made = f"wined3d.dll's code ({code / MB:.1f} MB)" if code else "a DLL's code"

        def per(key):
            value = med(key)
            return None if value is None else value / patterns / 2

        row("10a", f"search {patterns:.0f} patterns of 20-40 bytes with wildcards ({once:.0f} found once, "
            f"{several:.0f} more often, {absent:.0f} absent; {anchors:.0f} distinct anchors) in 200 MB of {made} "
            "repeated, a quarter of each copy's bytes varied, native, ms per pattern per 100 MB: TPatternSearch "
            "(one pass, every pattern) vs the scan anchored on each pattern's first byte (std::find, then compare)",
            per("search_program"), per("search_firstbyte"), ("max", 1.0))
        row("10a", "  TPatternSearch vs memchr for each pattern's rarest byte over the same blocks (the floor)",
            per("search_program"), per("search_memchr"), ("max", 2.0))
        row("10a", "  the first-byte scan vs the same floor", per("search_firstbyte"), per("search_memchr"))
    growth, before = med("search_memory"), med("search_memory_before")
    if growth is not None and before is not None:
        row("10b", "peak working set (ru_maxrss) before the search and after it, growth in brackets", None, None,
            ("max", 1.0), program_text=f"{before / MB:.1f} MB → {(before + growth) / MB:.1f} MB "
            f"(+{growth / MB:.1f} MB)", limit_text="+64 MB", ratio=growth / (64 * MB))
    sites = med("port_sites")
    if sites:
        same, moved, other = (med_extra("port_sites", i) for i in range(3))
        program, floor = med("port_program"), med("port_floor")
        program_cpu, floor_cpu = med_extra("port_program", 0), med_extra("port_floor", 0)
        row("10c", f"port {sites:.0f} sites ({same:.0f} in the same place, {moved:.0f} moved, {other:.0f} not "
            "applicable) from a 200 MB original/modified pair of images onto a 200 MB new version (4 KiB "
            "inserted every 16 MiB), native, wall time until the site list (the process's CPU time in "
            "brackets): TPorter::Port vs reading each of the three files once in 1 MiB blocks",
            program, floor, ("max", 4.0),
            program_text=None if program is None or program_cpu is None else f"{program:.1f} ms ({program_cpu:.1f} ms)",
            limit_text=None if floor is None or floor_cpu is None else f"{floor:.1f} ms ({floor_cpu:.1f} ms)")
        if program_cpu and floor_cpu:
            row("10c", "  the same in the process's CPU time", program_cpu, floor_cpu)
        hashes = med("port_hashes")
        if hashes and floor:
            row("10c", "  then the SHA-256 of the three files (HashFiles, after the list shows), vs the same floor",
                hashes, floor)
    port_growth = med("port_memory")
    if port_growth is not None:
        row("10c", "peak working set growth during Port", None, None, ("max", 1.0),
            program_text=f"{port_growth / MB:.1f} MB", limit_text="64 MB", ratio=port_growth / (64 * MB))
    wine_sites = med("port_wine_sites")
    if wine_sites:
        program, floor = med("port_wine_program"), med("port_wine_floor")
        program_cpu, floor_cpu = med_extra("port_wine_program", 0), med_extra("port_wine_floor", 0)
        row("10d", f"the same port of {wine_sites:.0f} sites under Wine (bench-win, the real file system), wall "
            "time until the site list (the process's CPU time in brackets): TPorter::Port vs reading each of "
            "the three files once with ReadFile in 1 MiB blocks", program, floor, ("max", 1.5),
            program_text=None if program is None or program_cpu is None else f"{program:.1f} ms ({program_cpu:.1f} ms)",
            limit_text=None if floor is None or floor_cpu is None else f"{floor:.1f} ms ({floor_cpu:.1f} ms)")
        hashes = med("port_wine_hashes")
        if hashes and floor:
            row("10d", "  then the SHA-256 of the three files (HashFiles, after the list shows), vs the same floor",
                hashes, floor)
    wine_growth = med("port_wine_memory")
    if wine_growth is not None:
        row("10d", "peak working set growth over the idle process during Port under Wine", None, None, ("max", 1.0),
            program_text=f"{wine_growth / MB:.1f} MB", limit_text="64 MB", ratio=wine_growth / (64 * MB))


ACCURACY_HEADING = "## Port accuracy on real next releases"
METHODS = ("first", "exact", "singled")


def accuracy_section(path):
    """The port-accuracy table (bench/port-accuracy.sh): per pair, site by site summed, what each method
    carries (written at the right place, a call aimed at its right target) and places wrongly; then
    bench/accuracy.md, which says how the sites and the truth are made and what was found by hand."""
    if not Path(path).is_file():
        return []
    about, pairs, commit = {}, {}, "?"
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "port_commit":
            commit = " ".join(parts[1:])
        elif parts[0] == "portacc_about":
            about[parts[1]] = line.split(" ", 2)[2]
        elif parts[0] == "portacc_pair":
            pairs[parts[1]] = {"format": parts[2], "truth": parts[5], "sites": []}
        elif parts[0] == "portacc_site" and parts[1] in pairs:
            cells = [cell.split(":") for cell in parts[5:8]]
            pairs[parts[1]]["sites"].append((parts[2], parts[4], cells))
    if not pairs:
        return []
    header = ("pair (原版 → 新版本)", "sites", "first port carries", "exact search carries", "either carries",
              "new port carries", "特征不唯一 (first / new)", "wrongly placed (first / exact / new; own: in the site's own function as rebuilt)", "call aimed wrong (first / exact / new)", "said 已应用 wrongly (first / new)",
              "goal")
    table = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    kinds = {}
    for name, pair in pairs.items():
        carried = {m: 0 for m in METHODS}
        wrong = {m: 0 for m in METHODS}
        aimed = {m: 0 for m in METHODS}
        either = nowhere = elsewhere = 0
        not_unique = {m: 0 for m in METHODS}
        said_applied = {m: 0 for m in METHODS}
        own = {m: 0 for m in METHODS}
        for kind, truth, cells in pair["sites"]:
            kinds[kind] = kinds.get(kind, 0) + 1
            nowhere += truth == "none"
            elsewhere += truth == "values"
            ok = {}
            for method, cell in zip(METHODS, cells):
                placed = cell[1] if len(cell) > 1 else "-"
                not_unique[method] += cell[0] == "notunique"
                said_applied[method] += placed == "a"
                aim_wrong = len(cell) > 2 and cell[2] == "aimW"
                ok[method] = placed == "R" and not aim_wrong
                carried[method] += ok[method]
                wrong[method] += placed in ("W", "w")
                own[method] += placed == "w"
                aimed[method] += placed == "R" and aim_wrong
            either += ok["first"] or ok["exact"]
        met = (wrong["singled"] == 0 and aimed["singled"] == 0 and said_applied["singled"] == 0
               and carried["singled"] >= either)
        sites = f"{len(pair['sites'])}" + (f" ({nowhere} with no true place, {elsewhere} in a function changed "
                                           "only elsewhere)" if pair["truth"] == "maps" else "")
        table.append("| " + " | ".join((
            about.get(name, name), sites, str(carried["first"]), str(carried["exact"]), str(either),
            str(carried["singled"]), f"{not_unique['first']} / {not_unique['singled']}",
            " / ".join(str(wrong[m]) + (f" ({own[m]} own)" if own[m] else "") for m in METHODS),
            " / ".join(str(aimed[m]) for m in METHODS), f"{said_applied['first']} / {said_applied['singled']}",
            "met" if met else "**missed**")) + " |")
    notes = Path(__file__).with_name("accuracy.md").read_text(encoding="utf-8").rstrip()
    return [ACCURACY_HEADING, "",
            f"Measured by `bench/run.sh accuracy` (part of `make bench`) on the port of commit {commit.split()[0]} "
            f"(the port's sources last changed in {commit.split()[-1]}). Sites over all pairs: "
            + ", ".join(f"{kind} {count}" for kind, count in kinds.items())
            + " (50 of each kind per pair where 原版 has as many).", "",
            *table, "", notes, ""]


def write_accuracy_only(results, doc_path):
    """Replaces the accuracy section of an existing docs/benchmarks.md, the rest as the last full run left it."""
    section = accuracy_section(results)
    print("\n".join(section))
    lines = doc_path.read_text(encoding="utf-8").splitlines() if doc_path.is_file() else []
    if ACCURACY_HEADING in lines:
        start = lines.index(ACCURACY_HEADING)
        end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    else:
        start = end = next((i for i, line in enumerate(lines) if line.startswith("## Causes")), len(lines))
    doc_path.write_text("\n".join(lines[:start] + section + lines[end:]) + "\n", encoding="utf-8")
    print(f"\nwrote {doc_path}")


def main():
    if sys.argv[1] == "--accuracy":
        write_accuracy_only(sys.argv[2], Path(sys.argv[3]))
        return
    results, doc_path, runs = sys.argv[1], Path(sys.argv[2]), sys.argv[3]
    times, extra, machine = read_results(results)
    # Figures of a separate run (such as the long 50 MB start-up) merged in and named in the document.
    separate = []
    for path in sys.argv[4:]:
        more_times, more_extra, _ = read_results(path)
        for key in more_times:
            times[key] += more_times[key]
            extra[key] += more_extra[key]
            separate.append(key)

    def med(key):
        return statistics.median(times[key]) if times.get(key) else None

    def med_extra(key, index):
        values = [e[index] for e in extra.get(key, []) if len(e) > index]
        return statistics.median(values) if values else None

    def ms(value):
        if value is None:
            return "not measured"
        return f"{value:.1f} ms" if value >= 10 else f"{value:.3f} ms"

    rows, missed, medians = [], [], {}

    def row(number, what, program, limit, goal=None, program_text=None, limit_text=None, ratio=None):
        if ratio is None and program is not None and limit:
            ratio = program / limit
        verdict = "—"
        if goal is not None and ratio is not None:
            kind, bound = goal
            ok = ratio <= bound if kind == "max" else ratio >= bound
            verdict = "met" if ok else "**missed**"
            if not ok:
                missed.append(f"{number} {what}")
        goal_text = "—" if goal is None else ("≤ " if goal[0] == "max" else "≥ ") + f"{goal[1]:g}"
        rows.append((number, what, program_text or ms(program), limit_text or ms(limit),
                     "—" if ratio is None else f"{ratio:.2f}", goal_text, verdict))

    row("1a", "backup 200 MB: MakeBackup vs bare CopyFileA", med("backup_program"), med("backup_copyfile"),
        ("max", 1.05))
    row("1b", "for scale: bare CopyFileA (Wine) vs cp (Linux)", med("backup_copyfile"), med("backup_cp"))
    row("2", "restore 200 MB: RestoreBackup vs bare MoveFileEx(REPLACE_EXISTING)", med("restore_program"),
        med("restore_move"), ("max", 1.05))
    row("3a", "start-up, no notes: program vs one empty window", med("startup_program_0"), med("startup_empty_0"),
        ("max", 1.3))
    row("3a", "  empty window that first loads and initialises comctl32 vs the plain empty window",
        med("startup_comctl_0"), med("startup_empty_0"))
    row("3a", "  program vs the empty window with comctl32", med("startup_program_0"), med("startup_comctl_0"))
    row("3a", "  program vs a look-alike: its controls, fonts and texts, no pictures, hints or application window",
        med("startup_program_0"), med("startup_lookalike_0"), ("max", 1.05))
    row("3a", "  the look-alike vs the empty window", med("startup_lookalike_0"), med("startup_empty_0"))
    row("3b", "start-up, 10 MB notes: program vs empty window + bare EDIT (system font)", med("startup_program_10"),
        med("startup_empty_10"), ("max", 1.1))
    row("3b", "start-up, 10 MB notes: program vs empty window + bare EDIT with the box's font (the fair floor)",
        med("startup_program_10"), med("startup_boxfont_10"), ("max", 1.1))
    for variant, label in (("crlf", "CR LF lines"), ("lf", "LF lines")):
        speeds = {}
        for size in (10, 100):
            norm, copy, fresh = med(f"normalise_{variant}_{size}"), med(f"memcpy_{variant}_{size}"), \
                med(f"freshcopy_{variant}_{size}")
            if norm is None or copy is None or fresh is None:
                continue
            speeds[size] = size / (norm / 1000)
            row(f"4a", f"normalise {size} MB ({label}), native: throughput vs memcpy", None, None, ("min", 0.25),
                program_text=f"{speeds[size]:.0f} MB/s ({ms(norm)})",
                limit_text=f"{size / (copy / 1000):.0f} MB/s ({ms(copy)})", ratio=copy / norm)
            row(f"4a", f"  same against a copy into a new string", None, None, None,
                program_text=f"{speeds[size]:.0f} MB/s", limit_text=f"{size / (fresh / 1000):.0f} MB/s",
                ratio=fresh / norm)
        if 10 in speeds and 100 in speeds:
            row("4a", f"normalise linear in size ({label}): MB/s at 100 MB vs at 10 MB", None, None, ("min", 0.8),
                program_text=f"{speeds[100]:.0f} MB/s", limit_text=f"{speeds[10]:.0f} MB/s",
                ratio=speeds[100] / speeds[10])
    for size in (1, 10, 50):
        row("4b", f"{size} MB of notes into the box: program start vs empty window + bare EDIT (system font)",
            med(f"startup_program_{size}"), med(f"startup_empty_{size}"), ("max", 1.1))
        row("4b", f"{size} MB of notes into the box: program start vs empty window + bare EDIT with the box's font",
            med(f"startup_program_{size}"), med(f"startup_boxfont_{size}"), ("max", 1.1))
    row("4b", "  the fair floor vs the floor with the system font, at 10 MB", med("startup_boxfont_10"),
        med("startup_empty_10"))
    row("4b", "  1 MB into a bare EDIT, in-process: with the box's font vs the default font", med("edit_font"),
        med("edit_default"))
    for size in (1, 10, 50):
        row("4b", f"  reading {size} MB of notes under Wine: LoadNotes vs one ReadFile", med(f"load_program_{size}"),
            med(f"load_readfile_{size}"))
        row("4b", f"    of which reading through the file layer (sized from the file, 1 MiB reads)",
            med(f"load_readall_{size}"), med(f"load_readfile_{size}"))
        row("4b", f"    of which the normalisation under Wine", med(f"load_normalise_{size}"),
            med(f"load_readfile_{size}"))
    row("4c", "save 10 MB of notes: SaveNotes vs one WriteFile", med("save_program"), med("save_writefile"))
    row("4c", "  the same bytes through the file layer (1 MiB writes) vs one WriteFile", med("save_layer"),
        med("save_writefile"))
    row("4c", "  the file layer writing from a copy made just before, as the box's text is, vs from the long-lived text",
        med("save_layer_fresh"), med("save_layer"))
    row("5", "delete-all, 1,000 files of 1 MB: DeleteAllBackups vs rm -rf", med("deleteall_program"),
        med("deleteall_rm"))
    size32, size64 = med("size_exe32"), med("size_exe64")
    size_limit = 1.25 * MB
    if size32 and size64:
        row("6a", "size of Project1.exe, 32-bit product (64-bit build in brackets)", None, None, ("max", 1.0),
            program_text=f"{size32:,.0f} bytes, {size32 / MB:.2f} MB ({size64 / MB:.2f} MB)",
            limit_text=f"{size_limit:,.0f} bytes, 1.25 MB", ratio=size32 / size_limit)
    ws_program, ws_empty = med_extra("startup_program_0", 0), med_extra("startup_empty_0", 0)
    if ws_program and ws_empty:
        row("6b", "peak working set, no notes (empty window's in brackets)", None, None, ("max", 1.0),
            program_text=f"{ws_program / MB:.1f} MB ({ws_empty / MB:.1f} MB)", limit_text="16 MB",
            ratio=ws_program / (16 * MB))
        row("6b", "  program vs the empty window under the same Wine", None, None, None,
            program_text=f"{ws_program / MB:.1f} MB", limit_text=f"{ws_empty / MB:.1f} MB",
            ratio=ws_program / ws_empty)
    ws_comctl = med_extra("startup_comctl_0", 0)
    if ws_program and ws_comctl:
        row("6b", "  program vs the empty window that initialises comctl32", None, None, None,
            program_text=f"{ws_program / MB:.1f} MB", limit_text=f"{ws_comctl / MB:.1f} MB",
            ratio=ws_program / ws_comctl)
    ws10, ws10_empty = med_extra("startup_program_10", 0), med_extra("startup_empty_10", 0)
    if ws10 and ws10_empty:
        row("6c", "peak working set, 10 MB notes: program vs empty window + bare EDIT", None, None, None,
            program_text=f"{ws10 / MB:.1f} MB", limit_text=f"{ws10_empty / MB:.1f} MB", ratio=ws10 / ws10_empty)

    for pair, label in (("few", "a few changes"), ("all", "fully different")):
        changes = med(f"compare_changes_{pair}")
        counted = f" ({changes:,.0f} found)" if changes is not None else ""
        row("7a", f"compare two 200 MB files, {label}{counted}: Compare vs reading both and memcmp (1 MiB blocks)",
            med(f"compare_program_{pair}"), med(f"compare_floor_{pair}"), ("max", 1.2))
        row("7a", "  a pass through the file layer that finds no change, vs the same floor",
            med(f"compare_layer_{pair}"), med(f"compare_floor_{pair}"))
        row("7a", "  then the SHA-256 of both (HashFiles, after the list shows), vs the same floor",
            med(f"compare_hashes_{pair}"), med(f"compare_floor_{pair}"))
        growth = med(f"compare_memory_{pair}")
        if growth is not None:
            row("7b", f"peak working set growth over the idle process during Compare, {label}", None, None,
                ("max", 1.0), program_text=f"{growth / MB:.1f} MB", limit_text="64 MB", ratio=growth / (64 * MB))
    native_changes = med("compare_native_changes_few")
    native_counted = f" ({native_changes:,.0f} found)" if native_changes is not None else ""
    row("7c", f"compare the same 200 MB pair with a few changes{native_counted} natively (bench-native, thread CPU "
        "time): Compare vs reading both and memcmp (1 MiB blocks)",
        med("compare_native_program_few"), med("compare_native_floor_few"), ("max", 1.1))

    patch_file_rows(row, med)
    for kind, label in (("plain", "no PE image"), ("pe", "a PE image, its CheckSum recomputed")):
        row("9", f"apply 1,000 runs of 4 bytes to a 200 MB file ({label}): Apply vs CopyFileA + MoveFileEx",
            med(f"apply_program_{kind}"), med(f"apply_floor_{kind}"))
        if kind == "pe":
            row("9", "  of which one pass over the file through the file layer, summing its CheckSum, vs the same floor",
                med("apply_checksum_pe"), med("apply_floor_pe"))
        row("9", "  before it, the plan (the runs read, the file's SHA-256), vs the same floor",
            med(f"apply_plan_{kind}"), med(f"apply_floor_{kind}"))
    search_rows(row, med, med_extra)

    stages = []
    for size in (0, 1, 10, 50):
        for who in ("program", "empty", "boxfont", "comctl", "lookalike"):
            key = f"startup_{who}_{size}"
            if key in times:
                stages.append((f"{size} MB", who, ms(med_extra(key, 1)), ms(med_extra(key, 2)), ms(med(key))))

    for key, value in times.items():
        medians[key] = statistics.median(value)

    header = ("#", "measurement", "program", "limit", "ratio", "goal", "")
    table = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    table += ["| " + " | ".join(r) + " |" for r in rows]
    stage_table = ["| notes | started | window made | window shown | shown, notes in, painted |", "|---|---|---|---|---|"]
    stage_table += ["| " + " | ".join(s) + " |" for s in stages]

    print("\n".join(table))
    print()
    print("\n".join(stage_table))
    print("\nmissed goals: " + (", ".join(missed) if missed else "none"))

    analysis = Path(__file__).with_name("analysis.md").read_text(encoding="utf-8")
    doc = [
        "# Benchmarks",
        "",
        "Figures of one run of `make bench` (which runs `bench/run.sh`): every figure is the median of "
        f"{runs} runs ({4 * int(runs)} for the start-up without notes), measured beside its limit in the same run, "
        "with the ratio program / limit "
        "(for throughput, limit / program, so that 1 is the limit in every row). The machines are shared "
        "and noisy, so the ratios carry the meaning, not the absolute times. A benchmark prints figures and "
        "never fails on speed; `make test` does not run it.",
        "",
        "Reproduce: `make bench` from a clone (it installs what is missing, builds the presets `bench-win`, "
        "`bench-native` and `win-i686` in release mode, runs everything under Wine in its own prefix "
        "`build/wine/bench`, and rewrites this file). `BENCH_RUNS=9 make bench` takes more runs per median; "
        "`BENCH_LARGE_NOTES_MB=50 make bench` adds the 50 MB start-up (about a quarter of an hour more on this machine"
        + ("; the run shown includes it)." if "startup_program_50" in times else ")."),
        "",
        "## Machine",
        "",
        f"- CPU: {machine.get('cpu', '?')}, {machine.get('cores', '?')} cores, {machine.get('memory', '?')} memory",
        f"- {machine.get('kernel', '?')}; {machine.get('wine', '?')}; files on {machine.get('fs', '?')}",
        f"- run: {machine.get('date', '?')}",
        f"- the notes box's font (\"MS Sans Serif\", 11 pixels at 96 pixels per inch) is realised as: "
        f"{machine.get('boxfont', '?')}",
        "- The Wine figures are of the 64-bit build (preset `bench-win`, x86_64 mingw-w64, Release) under "
        "wine64, the same sources as the 32-bit product: where the kernel refuses 32-bit code, wine32 runs only "
        "emulated (qemu-i386), and emulated timings would measure the emulator. The size in row 6a is the "
        "32-bit product's (preset `win-i686`).",
        "- Wine figures are timed with QueryPerformanceCounter inside a Win32 driver (`bench/BenchWin.cpp`), so "
        "Wine's own start-up counts only in the start-up rows; the Linux rows (`cp`, `rm -rf`) are timed from "
        "bash and include one process start. Files are synced before each file-operation run. The native "
        "normalisation rows are thread CPU time (`bench/BenchNative.cpp`, Release, no sanitizers).",
        "",
        "## Figures",
        "",
        *table,
        "",
        "Start-up stages (medians, from CreateProcess):",
        "",
        *stage_table,
        "",
        *([f"Measured in a separate run right after, the same way: {', '.join(sorted(set(separate)))}.", ""]
          if separate else []),
        "Missed goals in this run: " + (", ".join(missed) if missed else "none") + ".",
        "",
        *accuracy_section(Path(results).with_name("bench-accuracy.txt")),
        analysis.rstrip(),
        "",
    ]
    doc_path.write_text("\n".join(doc), encoding="utf-8")
    print(f"\nwrote {doc_path}")


if __name__ == "__main__":
    main()
