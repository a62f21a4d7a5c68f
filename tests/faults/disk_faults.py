#!/usr/bin/env python3
"""Faults on the disk during run saves and submission saves.

Each save runs in an Rscript process of its own (save_once.R beside this
file) against the quelt package of R_LIBS. The campaign:

  kills       SIGKILL at a random moment of a save, over and over, in run
              saves and submission saves, and once more with every process
              in a fresh pid namespace (the same pid each time, as in a
              container); every few kills a save runs to its end
  full disk   a small tmpfs filled to a few bytes of free space
  read-only   the study's file system remounted read-only, and one output
              folder bound read-only
  links       the target, or its folder, a symbolic link, before the run
              or put in place between the run and the save
  two saves   two processes saving one target at the same moment
  open files  the open-file limit reached at each point of a save

After each: every output holds its old bytes or the new ones whole, no
staging is left while the process lives, the answer names the cause, and
the next save succeeds beside whatever a killed process left. The mounts
need root; they run in a private mount namespace and are skipped without
it.

Runs only when QUELT_FAULTS=1 (exit 77, skipped, otherwise).
"""

import argparse
import concurrent.futures
import fcntl
import hashlib
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CHILD = os.path.join(HERE, "save_once.R")
SOURCE = os.environ.get("QUELT_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))

RUN_OUTPUTS = ["out/adlb_report.csv", "out/adlb.csv"]
SUBMISSION_OUTPUTS = ["sdtm/dm.xpt", "sdtm/vs.xpt", "sdtm/define.xml", "adam/adsl.xpt",
                      "adam/define.xml"]
OUTPUT_FOLDERS = ["out", "sdtm", "adam"]
GATES = tempfile.gettempdir()

LAB_SPEC = """quelt: "1.0"
type: spec
model: ADaM
domain: ADLB
keys: [USUBJID, PARAMCD, LBSEQ]
input:
  LB: {{path: {input}, types: {{LBSEQ: int, AVAL: float}}}}
base: LB
columns:
  - {{name: USUBJID, type: str, derivation: LB.USUBJID}}
  - {{name: PARAMCD, type: str, derivation: LB.PARAMCD}}
  - {{name: LBSEQ, type: int, derivation: LB.LBSEQ}}
  - {{name: AVAL, type: float, derivation: LB.AVAL}}
  - {{name: DOUBLED, type: float, derivation: "AVAL * 2"}}
output:
  path: out/adlb.csv
  report: out/adlb_report.csv
  columns: [USUBJID, PARAMCD, LBSEQ, AVAL, DOUBLED]
"""


class Tally:
    """Checks passed and failed, and the figures of each scenario."""

    def __init__(self):
        self.passed = 0
        self.failed = []
        self.figures = {}

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed.append(what)
            print("FAILED: " + what, flush=True)
        return ok

    def count(self, scenario, key, by=1):
        counts = self.figures.setdefault(scenario, {})
        counts[key] = counts.get(key, 0) + by


# --- study folders -----------------------------------------------------------

def write_lab_input(path, rows, variant):
    scale = 4 if variant == "A" else 8
    with open(path, "w") as out:
        out.write("USUBJID,PARAMCD,LBSEQ,AVAL\n")
        for row in range(1, rows + 1):
            out.write("S%06d,HGB,1,%s\n" % (row, repr(row / scale)))


def write_vs_input(path, rows, variant):
    shift = 100 if variant == "A" else 60
    with open(path, "w") as out:
        out.write("USUBJID,VSSEQ,VSORRES\n")
        for subject in ("S1", "S2"):
            for row in range(1, rows + 1):
                out.write("%s,%d,%d\n" % (subject, row, shift + row % 50))


def make_study(folder, mode, rows):
    os.makedirs(folder)
    if mode == "run":
        os.mkdir(os.path.join(folder, "out"))
        with open(os.path.join(folder, "lab.yaml"), "w") as spec:
            spec.write(LAB_SPEC.format(input="lb.csv"))
        with open(os.path.join(folder, "other.yaml"), "w") as spec:
            spec.write(LAB_SPEC.format(input="other.csv"))
        write_lab_input(os.path.join(folder, "other.csv"), rows, "B")
    else:
        fixture = os.path.join(SOURCE, "tests", "fixtures", "r_study")
        for name in os.listdir(fixture):
            shutil.copy(os.path.join(fixture, name), folder)
        os.mkdir(os.path.join(folder, "sdtm"))
        os.mkdir(os.path.join(folder, "adam"))
    set_variant(folder, mode, rows, "A")


def set_variant(folder, mode, rows, variant):
    if mode == "run":
        write_lab_input(os.path.join(folder, "lb.csv"), rows, variant)
    else:
        write_vs_input(os.path.join(folder, "raw_vs.csv"), rows, variant)


def outputs_of(mode):
    return RUN_OUTPUTS if mode == "run" else SUBMISSION_OUTPUTS


def digests(folder, mode):
    found = {}
    for name in outputs_of(mode):
        path = os.path.join(folder, name)
        if os.path.lexists(path) and not os.path.islink(path):
            with open(path, "rb") as data:
                found[name] = hashlib.sha256(data.read()).hexdigest()
        else:
            found[name] = None
    return found


KNOWN = {"lab.yaml", "lb.csv", "other.yaml", "other.csv", "out", "adlb.csv", "adlb_report.csv",
         "project.yaml", "dm_spec.yaml", "vs_spec.yaml", "adsl_spec.yaml", "raw_dm.csv",
         "raw_vs.csv", "README.md", "sdtm", "adam", "dm.csv", "dm_report.csv", "vs.csv",
         "vs_report.csv", "adsl.csv", "adsl_report.csv", "dm.xpt", "vs.xpt", "adsl.xpt",
         "define.xml", "out-real"}


def leftovers(folder):
    """Entries of the study's folders that are neither inputs nor outputs."""
    left = set()
    for place in ["."] + OUTPUT_FOLDERS:
        path = os.path.normpath(os.path.join(folder, place))
        if os.path.isdir(path) and not os.path.islink(path):
            for name in os.listdir(path):
                if name not in KNOWN:
                    left.add(os.path.join(path, name))
    return left


def describe_staging(paths):
    """'empty' or 'candidate' for each staging folder a killed save left."""
    kinds = []
    for path in sorted(paths):
        inside = os.listdir(path) if os.path.isdir(path) else []
        kinds.append("candidate" if inside else "empty")
    return kinds


def folders_unlocked(folder):
    for place in OUTPUT_FOLDERS:
        path = os.path.join(folder, place)
        if not os.path.isdir(path):
            continue
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        finally:
            os.close(fd)
    return True


# --- the child save ----------------------------------------------------------

class Child:
    def __init__(self, mode, folder, options=(), pid_namespace=False):
        command = ["Rscript", "--vanilla", CHILD, mode, folder] + list(options)
        if pid_namespace:
            command = ["unshare", "--pid", "--fork", "--kill-child"] + command
        self.errors = tempfile.TemporaryFile()
        environment = dict(os.environ)
        if os.environ.get("QUELT_CHILD_PRELOAD"):
            environment["LD_PRELOAD"] = os.environ["QUELT_CHILD_PRELOAD"]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.errors,
                                        stdin=subprocess.DEVNULL, text=True,
                                        env=environment)
        self.pid_namespace = pid_namespace
        self.lines = []

    def read_until(self, word):
        """Reads lines until one starts with `word`; False at the end."""
        while True:
            line = self.process.stdout.readline()
            if not line:
                return False
            line = line.rstrip("\n")
            self.lines.append(line)
            if line.startswith(word):
                return True

    def saver_pid(self):
        if not self.pid_namespace:
            return self.process.pid
        # The R process is the only child of unshare.
        for _ in range(200):
            try:
                with open("/proc/%d/task/%d/children" % (self.process.pid, self.process.pid)) as f:
                    children = f.read().split()
                if children:
                    return int(children[0])
            except OSError:
                pass
            time.sleep(0.001)
        return self.process.pid

    def kill(self):
        try:
            os.kill(self.saver_pid(), signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.finish()

    def finish(self):
        rest = self.process.stdout.read()
        self.lines.extend(line for line in rest.splitlines())
        self.process.wait()
        self.process.stdout.close()
        self.errors.seek(0)
        self.stderr = self.errors.read().decode(errors="replace")
        self.errors.close()
        return self

    def answer(self):
        for line in self.lines:
            if line.startswith("saved") or line.startswith("refused"):
                return line
        return None

    def left(self):
        for line in self.lines:
            if line.startswith("left"):
                return set(line[5:].split())
        return None

    def broken(self):
        return [line for line in self.lines if line.startswith("broken")]


def save_to_end(mode, folder, options=(), **kwargs):
    child = Child(mode, folder, options, **kwargs)
    return child.finish()


# --- kill campaign -------------------------------------------------------------

def kill_worker(tally, scenario, mode, folder, rows, kills, seed, check_every, pid_namespace):
    rng = random.Random(seed)
    make_study(folder, mode, rows)
    reference = {}
    timings = []
    for variant in ("A", "B"):
        set_variant(folder, mode, rows, variant)
        child = Child(mode, folder, pid_namespace=pid_namespace)
        child.read_until("ready")
        started = time.monotonic()
        child.read_until("saved")
        timings.append(time.monotonic() - started)
        child.finish()
        if not tally.check(child.answer() and child.answer().startswith("saved"),
                           "%s: the first save of %s succeeds: %s %s" %
                           (scenario, variant, child.lines, child.stderr[-500:])):
            return
        reference[variant] = digests(folder, mode)
    window = max(timings)
    current = "B"
    stale = set()
    for kill in range(kills):
        new = "A" if current == "B" else "B"
        set_variant(folder, mode, rows, new)
        before = digests(folder, mode)
        child = Child(mode, folder, pid_namespace=pid_namespace)
        if not child.read_until("ready"):
            child.finish()
            tally.check(False, "%s: the child reaches its save: %s %s" %
                        (scenario, child.lines, child.stderr[-500:]))
            return
        time.sleep(rng.uniform(0, window))
        child.kill()
        after = digests(folder, mode)
        states = []
        for name in outputs_of(mode):
            if after[name] == before[name]:
                states.append("old")
            elif after[name] == reference[new][name]:
                states.append("new")
            else:
                states.append("torn")
        tally.check("torn" not in states,
                    "%s: kill %d leaves every output old or new whole: %s" %
                    (scenario, kill, dict(zip(outputs_of(mode), states))))
        tally.check(folders_unlocked(folder), "%s: kill %d leaves no folder locked" %
                    (scenario, kill))
        left = leftovers(folder)
        fresh = left - stale
        stale = left
        if child.answer():
            landed = "after the save"
        elif all(state == "old" for state in states):
            landed = "before publishing"
        elif all(state == "new" for state in states):
            landed = "after the last rename"
        else:
            landed = "between renames"
        tally.count(scenario, "killed " + landed)
        for kind in describe_staging(fresh):
            tally.count(scenario, "staging left: " + kind)
        if all(state == "new" for state in states):
            current = new
        elif "new" in states:
            # Part of the save was published: settle with a save to its end.
            settled = save_to_end(mode, folder, pid_namespace=pid_namespace)
            tally.check(settled.answer() is not None and settled.answer().startswith("saved"),
                        "%s: a save after kill %d succeeds: %s" % (scenario, kill, settled.lines))
            current = new
            stale = leftovers(folder)
        if (kill + 1) % check_every == 0 or kill + 1 == kills:
            new = "A" if current == "B" else "B"
            set_variant(folder, mode, rows, new)
            child = save_to_end(mode, folder, pid_namespace=pid_namespace)
            saved = child.answer() is not None and child.answer().startswith("saved")
            tally.check(saved, "%s: the save after kill %d succeeds beside %d stale stagings: %s" %
                        (scenario, kill, len(stale), child.lines))
            if saved:
                tally.check(digests(folder, mode) == reference[new],
                            "%s: the save after kill %d publishes the new outputs" %
                            (scenario, kill))
                tally.check(child.left() == stale,
                            "%s: the save after kill %d leaves no staging and removes none "
                            "(left %s, stale %d)" % (scenario, kill, child.left(), len(stale)))
                tally.count(scenario, "saves to the end beside stale staging")
                current = new
            else:
                set_variant(folder, mode, rows, current)
    tally.count(scenario, "stale stagings at the end", len(stale))
    tally.count(scenario, "kills", kills)
    tally.count(scenario, "save window ms", int(window * 1000))


def kill_campaign(tally, root, mode, kills, jobs, rows, seed, check_every, pid_namespace=False):
    scenario = "kill %s saves%s" % (mode, " (one pid namespace each)" if pid_namespace else "")
    share = [kills // jobs + (1 if job < kills % jobs else 0) for job in range(jobs)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(kill_worker, tally, scenario, mode,
                               os.path.join(root, "%s-%s-%d" % (mode, "ns" if pid_namespace else
                                                                "kill", job)),
                               rows, share[job], seed * 100 + job, check_every, pid_namespace)
                   for job in range(jobs) if share[job] > 0]
        for future in futures:
            future.result()


# --- one refused save ----------------------------------------------------------

def refused_save(tally, scenario, mode, folder, rows, cause, change=None, options=(), **kwargs):
    """Saves a changed input after `change` (called while the child waits);
    the save must be refused naming `cause`, every output keep its old bytes
    and no staging be left while the process lives."""
    set_variant(folder, mode, rows, "B")
    stale = leftovers(folder)
    # The gate lies outside the study's file system, which may turn read-only.
    gate = tempfile.mktemp(prefix="gate-", dir=GATES)
    child = Child(mode, folder, ["gate=" + gate] + list(options), **kwargs)
    child.read_until("waiting")
    if change:
        change()
    before = digests(folder, mode)
    open(gate, "w").close()
    child.finish()
    os.unlink(gate)
    answer = child.answer() or ""
    tally.check(answer.startswith("refused") and cause.lower() in answer.lower(),
                "%s: the answer names %r: %s %s" % (scenario, cause, child.lines,
                                                    child.stderr[-300:]))
    tally.check(digests(folder, mode) == before, "%s: the old outputs are intact" % scenario)
    tally.check(child.left() == stale, "%s: no staging left while the process lives: %s" %
                (scenario, child.left()))
    tally.count(scenario, "refused naming " + cause)
    return answer


def first_saves(tally, scenario, mode, folder, rows):
    make_study(folder, mode, rows)
    child = save_to_end(mode, folder)
    return tally.check(child.answer() and child.answer().startswith("saved"),
                       "%s: the first save succeeds: %s %s" %
                       (scenario, child.lines, child.stderr[-300:]))


def next_save(tally, scenario, mode, folder, rows, variant="B"):
    set_variant(folder, mode, rows, variant)
    child = save_to_end(mode, folder)
    tally.check(child.answer() and child.answer().startswith("saved"),
                "%s: the next save succeeds: %s" % (scenario, child.lines))
    tally.check(child.left() == leftovers(folder) == set(),
                "%s: the next save leaves nothing beside the outputs" % scenario)


def run_command(*command):
    subprocess.run(list(command), check=True)


def full_disk(tally, root, rows):
    for mode in ("run", "submission"):
        mount = os.path.join(root, "full-" + mode)
        os.mkdir(mount)
        run_command("mount", "-t", "tmpfs", "-o", "size=24m", "tmpfs", mount)
        try:
            folder = os.path.join(mount, "study")
            scenario = "full disk (%s save)" % mode
            if not first_saves(tally, scenario, mode, folder, rows):
                continue
            filler = os.path.join(mount, "filler")
            for free in (0, 512, 4096, 65536, 262144):
                def fill(free=free):
                    with open(filler, "wb") as out:
                        try:
                            while True:
                                out.write(b"\0" * 65536)
                                out.flush()
                        except OSError:
                            pass
                    size = os.path.getsize(filler)
                    os.truncate(filler, max(0, size - free))
                refused_save(tally, scenario, mode, folder, rows, "no space left on device", fill)
                os.unlink(filler)
                set_variant(folder, mode, rows, "A")
            next_save(tally, scenario, mode, folder, rows)
        finally:
            run_command("umount", mount)


def read_only(tally, root, rows):
    for mode in ("run", "submission"):
        mount = os.path.join(root, "ro-" + mode)
        os.mkdir(mount)
        run_command("mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", mount)
        try:
            folder = os.path.join(mount, "study")
            scenario = "read-only file system (%s save)" % mode
            if not first_saves(tally, scenario, mode, folder, rows):
                continue
            refused_save(tally, scenario, mode, folder, rows, "read-only file system",
                         lambda: run_command("mount", "-o", "remount,ro", mount))
            run_command("mount", "-o", "remount,rw", mount)
            set_variant(folder, mode, rows, "A")
            places = ["out"] if mode == "run" else ["sdtm", "adam"]
            for place in places:
                target = os.path.join(folder, place)
                scenario = "read-only target folder %s (%s save)" % (place, mode)

                def bind(target=target):
                    run_command("mount", "--bind", target, target)
                    run_command("mount", "-o", "remount,bind,ro", target)
                refused_save(tally, scenario, mode, folder, rows, "read-only file system", bind)
                run_command("umount", target)
                set_variant(folder, mode, rows, "A")
            next_save(tally, "read-only, then writable again (%s save)" % mode, mode, folder, rows)
        finally:
            run_command("umount", "-R", mount)


# --- links ---------------------------------------------------------------------------

def links(tally, root, rows):
    mode = "run"
    elsewhere = os.path.join(root, "elsewhere")
    os.mkdir(elsewhere)
    linked_file = os.path.join(elsewhere, "adlb.csv")

    def snapshot():
        found = {}
        for name in sorted(os.listdir(elsewhere)):
            with open(os.path.join(elsewhere, name), "rb") as data:
                found[name] = hashlib.sha256(data.read()).hexdigest()
        return found

    # The target is a link, to a file outside the folder, before the run or
    # put there between the run and the save.
    for when in ("before the run", "between the run and the save"):
        folder = os.path.join(root, "link-target-" + when.split()[0])
        scenario = "target is a symbolic link (%s)" % when
        if not first_saves(tally, scenario, mode, folder, rows):
            continue
        with open(linked_file, "w") as out:
            out.write("somebody else's file\n")
        target = os.path.join(folder, "out", "adlb.csv")

        def link(target=target):
            os.unlink(target)
            os.symlink(linked_file, target)
        if when == "before the run":
            link()
        kept = snapshot()
        refused_save(tally, scenario, mode, folder, rows, "symbolic link",
                     None if when == "before the run" else link)
        tally.check(os.path.islink(target) and os.readlink(target) == linked_file,
                    "%s: the link is left as it was" % scenario)
        tally.check(snapshot() == kept, "%s: nothing changes where the link points" % scenario)

    # The target's folder is a link: before the run, to another folder; or
    # between the run and the save, renamed away and replaced by a link to
    # it (the same folder object) or to another folder.
    for index, case in enumerate(("before the run", "to the same folder", "to another folder")):
        folder = os.path.join(root, "link-folder-%d" % index)
        scenario = "target folder is a symbolic link (%s)" % case
        if not first_saves(tally, scenario, mode, folder, rows):
            continue
        out = os.path.join(folder, "out")
        moved = os.path.join(folder, "out-real")
        other = os.path.join(root, "other-folder-%d" % index)

        def swap(case=case, out=out, moved=moved, other=other):
            os.rename(out, moved)
            if case == "to the same folder":
                os.symlink(moved, out)
            else:
                shutil.copytree(moved, other)
                os.symlink(other, out)
        if case == "before the run":
            swap()
        real = moved if case == "to the same folder" else other
        before = digests(folder, mode)
        answer = refused_save(tally, scenario, mode, folder, rows,
                              "symbolic link" if case == "before the run" else "",
                              None if case == "before the run" else swap)
        tally.count(scenario, "answer: " + answer[:200])
        if case != "before the run":
            kept = {}
            for name in RUN_OUTPUTS:
                with open(os.path.join(real, os.path.basename(name)), "rb") as data:
                    kept[name] = hashlib.sha256(data.read()).hexdigest()
            tally.check(kept == before,
                        "%s: the folder the link reaches keeps its old outputs" % scenario)
            tally.check(not [name for name in os.listdir(real) if name not in KNOWN],
                        "%s: nothing staged in the folder the link reaches" % scenario)


# --- two saves at once ---------------------------------------------------------------

def two_saves(tally, root, rows, rounds):
    mode = "run"
    folder = os.path.join(root, "two-saves")
    scenario = "two saves to one target at once"
    if not first_saves(tally, scenario, mode, folder, rows):
        return
    # lab.yaml and other.yaml read different inputs and write the same two
    # outputs: the bytes each publishes alone.
    alone = {}
    for spec in ("lab.yaml", "other.yaml"):
        save_to_end(mode, folder, ["spec=" + spec])
        alone[spec] = digests(folder, mode)
    for round_index in range(rounds):
        gate = os.path.join(root, "gate-two-%d" % round_index)
        children = [Child(mode, folder, ["spec=" + spec, "gate=" + gate])
                    for spec in ("lab.yaml", "other.yaml")]
        for child in children:
            child.read_until("waiting")
        open(gate, "w").close()
        for child in children:
            child.finish()
        answers = [child.answer() or "" for child in children]
        saved = [answer.startswith("saved") for answer in answers]
        tally.check(any(saved), "%s: one of the saves succeeds: %s" % (scenario, answers))
        for answer, ok in zip(answers, saved):
            if not ok:
                tally.check("publication directory is locked" in answer,
                            "%s: the refused save names the lock: %s" % (scenario, answer))
        # Both outputs come whole from one save, and from the one that
        # succeeded when the other was refused.
        after = digests(folder, mode)
        owners = [spec for spec, files in alone.items() if files == after]
        winners = [spec for spec, ok in zip(("lab.yaml", "other.yaml"), saved) if ok]
        tally.check(len(owners) == 1 and owners[0] in winners,
                    "%s: both outputs are those of one successful save: %s %s" %
                    (scenario, owners, answers))
        tally.check(all(child.left() == set() for child in children),
                    "%s: no staging left" % scenario)
        tally.count(scenario, "one refused with the lock" if not all(saved) else
                    "both saved, one after the other")


# --- open files ----------------------------------------------------------------------

def limit_open_files(pid, spare):
    """Lowers the open-file limit of `pid` so that it may open `spare` more."""
    taken = {int(fd) for fd in os.listdir("/proc/%d/fd" % pid)}
    limit = 0
    free = 0
    while free < spare or limit in taken:
        if limit not in taken:
            free += 1
        limit += 1
    hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)[1]
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (limit, hard))


def open_files(tally, root, rows):
    for mode in ("run", "submission"):
        for target in ("existing", "absent"):
            folder = os.path.join(root, "files-%s-%s" % (mode, target))
            scenario = "open-file limit (%s save, %s target)" % (mode, target)
            if not first_saves(tally, scenario, mode, folder, rows):
                continue
            for spare in range(0, 16):
                set_variant(folder, mode, rows, "B" if spare % 2 == 0 else "A")
                if target == "absent":
                    for name in outputs_of(mode):
                        path = os.path.join(folder, name)
                        if os.path.exists(path):
                            os.unlink(path)
                before = digests(folder, mode)
                gate = tempfile.mktemp(prefix="gate-", dir=GATES)
                hold = tempfile.mktemp(prefix="hold-", dir=GATES)
                child = Child(mode, folder, ["gate=" + gate, "hold=" + hold, "umask=077"])
                child.read_until("waiting")
                limits = resource.prlimit(child.process.pid, resource.RLIMIT_NOFILE)
                limit_open_files(child.process.pid, spare)
                open(gate, "w").close()
                child.read_until("answered")
                left = leftovers(folder)
                resource.prlimit(child.process.pid, resource.RLIMIT_NOFILE, limits)
                open(hold, "w").close()
                child.finish()
                answer = child.answer() or ""
                if not tally.check(answer.startswith("saved") or answer.startswith("refused"),
                                   "%s, %d spare: the save answers: %s %s" %
                                   (scenario, spare, child.lines, child.stderr[-300:])):
                    continue
                tally.check(left == set(),
                            "%s, %d spare: no staging left while the process lives: %s" %
                            (scenario, spare, left))
                if answer.startswith("refused"):
                    tally.check("too many open files" in answer.lower(),
                                "%s, %d spare: the answer names the limit: %s" %
                                (scenario, spare, answer))
                    tally.check(digests(folder, mode) == before,
                                "%s, %d spare: the old outputs are intact" % (scenario, spare))
                    tally.count(scenario, "refused naming too many open files")
                    continue
                tally.count(scenario, "saved")
                if target == "absent":
                    modes = {name: os.stat(os.path.join(folder, name)).st_mode & 0o777
                             for name in outputs_of(mode)}
                    tally.check(set(modes.values()) == {0o600},
                                "%s, %d spare: new files follow the umask 077: %s" %
                                (scenario, spare, {k: oct(v) for k, v in modes.items()}))


# --- main ------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kills", type=int, default=500,
                        help="kills in all, split between run and submission saves")
    parser.add_argument("--namespace-kills", type=int, default=100,
                        help="kills of run saves in a fresh pid namespace each")
    parser.add_argument("--jobs", type=int, default=4, help="study folders killed side by side")
    parser.add_argument("--rows", type=int, default=60000, help="rows of the changing input")
    parser.add_argument("--check-every", type=int, default=20,
                        help="kills between two saves that must run to their end")
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--root", default=None, help="where the study folders go")
    parser.add_argument("--only", default=None,
                        help="comma-separated scenarios: kills,namespace,full,readonly,links,"
                             "two,files")
    options = parser.parse_args()
    if os.environ.get("QUELT_FAULTS") != "1":
        print("the disk fault campaign runs only with QUELT_FAULTS=1")
        return 77
    root_user = os.geteuid() == 0
    if root_user and os.environ.get("QUELT_FAULTS_PRIVATE") != "1":
        # The mounts stay in a mount namespace of their own.
        environment = dict(os.environ, QUELT_FAULTS_PRIVATE="1")
        return subprocess.call(["unshare", "--mount", "--propagation", "private", sys.executable]
                               + sys.argv, env=environment)
    wanted = set((options.only or "kills,namespace,full,readonly,links,two,files").split(","))
    root = tempfile.mkdtemp(prefix="quelt-faults-", dir=options.root)
    global GATES
    GATES = root
    print("seed %d, study folders in %s" % (options.seed, root), flush=True)
    tally = Tally()
    started = time.monotonic()
    try:
        if "kills" in wanted:
            run_kills = options.kills // 2
            kill_campaign(tally, root, "run", run_kills, options.jobs, options.rows,
                          options.seed, options.check_every)
            kill_campaign(tally, root, "submission", options.kills - run_kills, options.jobs,
                          options.rows // 2, options.seed + 1, options.check_every)
        if "namespace" in wanted and options.namespace_kills > 0:
            if root_user:
                kill_campaign(tally, root, "run", options.namespace_kills, options.jobs,
                              options.rows, options.seed + 2, options.check_every,
                              pid_namespace=True)
            else:
                print("skipped: pid namespaces need root")
        if "full" in wanted:
            full_disk(tally, root, options.rows) if root_user else print(
                "skipped: full disk needs root")
        if "readonly" in wanted:
            read_only(tally, root, options.rows) if root_user else print(
                "skipped: read-only mounts need root")
        if "links" in wanted:
            links(tally, root, options.rows // 10)
        if "two" in wanted:
            two_saves(tally, root, options.rows * 2, 20)
        if "files" in wanted:
            open_files(tally, root, options.rows // 10)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("\nfigures (%.0f s):" % (time.monotonic() - started))
    for scenario, counts in tally.figures.items():
        print("  " + scenario)
        for key, value in sorted(counts.items()):
            print("    %-60s %d" % (key, value))
    print("faults: %d passed, %d failed" % (tally.passed, len(tally.failed)))
    return 0 if not tally.failed else 1


if __name__ == "__main__":
    sys.exit(main())
