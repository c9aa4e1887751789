#!/usr/bin/env python3
"""Kills the mbox changes of the mail actions at random moments while another program delivers.

A folder of 30-50 MB (Inbox), a Trash and an Archive; a delivery process appends mails to the
Inbox all along under a dot-lock (Inbox.lock, removed when its process is gone, as lock-file
libraries do) and an fcntl lock. Each round moves every n-th mail of one folder into another
(a delete into the Trash, a move into the Archive or back) with korvane-mbox-harness and kills it
with SIGKILL at a random moment of its run. Then the folders are read as the next scan reads them
(which finishes a change cut short), and checked: every mail of the start and every delivered one
is in exactly one folder, byte for byte (the digest of its text), and no other mail is offered.
Nothing of ours may stay beside the folders.

    tests/mbox-kill-harness.py [--harness PATH] [--kills N] [--size-mb M] [--seed S] [--keep DIR]

Exits 0 when every round checked out. Needs only python3; neomutt, when installed, is run on each
folder at the end as a third reader (python's mailbox module is the second) and must show as many
mails in each folder.
"""
import argparse
import collections
import errno
import fcntl
import hashlib
import mailbox
import multiprocessing
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FROM = b"From harness@example.org Mon Jan  1 00:00:00 2024\n"


def mail_text(name, size, rng):
    head = b"Subject: " + name + b"\nMessage-ID: <" + name.replace(b" ", b".") + b"@harness>\n\n"
    body = bytearray()
    letter = rng.randrange(26)
    while len(body) < size:
        body += bytes([97 + (letter + len(body)) % 26]) * 71 + b"\n"
    return head + bytes(body)


def digest(text):
    return hashlib.sha256(text).hexdigest()


def entry(text):
    return FROM + text + b"\n"


def process_gone(pid):
    try:
        os.kill(pid, 0)
        return False
    except OSError as e:
        return e.errno == errno.ESRCH


def take_dot_lock(path):
    lock = path + ".lock"
    mine = "%s.%d.tmp" % (lock, os.getpid())
    with open(mine, "w") as f:
        f.write("%d\n" % os.getpid())
    try:
        while True:
            try:
                os.link(mine, lock)
                return lock
            except FileExistsError:
                try:
                    with open(lock) as f:
                        pid = int(f.read().strip() or "0")
                    if pid > 0 and process_gone(pid):
                        os.unlink(lock)
                        continue
                except (OSError, ValueError):
                    pass
                time.sleep(0.02)
    finally:
        os.unlink(mine)


def deliver(folder, gate, pending_log, done_log, stop, seed):
    rng = random.Random(seed)
    n = 0
    while not stop.is_set():
        n += 1
        text = mail_text(b"delivered %d" % n, rng.randrange(500, 60000), rng)
        with open(pending_log, "a") as f:
            f.write(digest(text) + "\n")
        with open(gate, "a") as g:
            fcntl.flock(g, fcntl.LOCK_EX)
            lock = take_dot_lock(folder)
            fd = os.open(folder, os.O_RDWR | os.O_APPEND | os.O_CREAT, 0o600)
            try:
                fcntl.lockf(fd, fcntl.LOCK_EX)
                size = os.fstat(fd).st_size
                lead = b""
                if size > 0:
                    os.lseek(fd, max(0, size - 2), os.SEEK_SET)
                    tail = os.read(fd, 2)
                    lead = b"" if tail == b"\n\n" else (b"\n" if tail.endswith(b"\n") else b"\n\n")
                os.write(fd, lead + entry(text))
                os.fsync(fd)
                fcntl.lockf(fd, fcntl.LOCK_UN)
            finally:
                os.close(fd)
                os.unlink(lock)
        with open(done_log, "a") as f:
            f.write(digest(text) + "\n")
        time.sleep(rng.uniform(0.01, 0.08))


def read_log(path):
    try:
        with open(path) as f:
            return set(line.strip() for line in f if line.strip())
    except FileNotFoundError:
        return set()


def scan(harness, folders, gate):
    """The mails the scan reads, the folders it refuses, and the files left beside the folders
    (while no delivery runs: no journal of ours, no lock file of a killed run)."""
    work = os.path.dirname(folders[0])
    with open(gate, "a") as g:
        fcntl.flock(g, fcntl.LOCK_EX)
        out = subprocess.run([harness, "scan"] + folders, capture_output=True, text=True)
        left = [n for n in os.listdir(work) if (n.startswith(".") and "korvane" in n) or n.endswith(".lock")]
    found, refused = [], []
    for line in out.stdout.splitlines():
        folder, rest = line.split("\t", 1)
        (refused if rest.startswith("refused") else found).append((folder, rest))
    return found, refused, left


def check(harness, folders, gate, initial, logs, round_name):
    # Delivered before the scan began: in the folder. Begun before it ended: maybe in it.
    delivered = read_log(logs[1])
    found, refused, left = scan(harness, folders, gate)
    pending = read_log(logs[0])
    problems = ["%s refused: %s" % r for r in refused]
    counts = collections.Counter(h for _, h in found)
    for h, c in counts.items():
        if c > 1:
            problems.append("mail %s offered %d times (%s)" % (h[:12], c, [f for f, x in found if x == h]))
        if h not in initial and h not in pending:
            problems.append("mail %s is none of ours: damaged (%s)" % (h[:12], [f for f, x in found if x == h]))
    for h in initial | delivered:
        if counts[h] == 0:
            problems.append("mail %s lost" % h[:12])
    if left:
        problems.append("left beside the folders: %s" % left)
    for p in problems:
        print("  %s: %s" % (round_name, p))
    return not problems, len(found)


def neomutt_counts(work, folders, base):
    """The number of mails neomutt shows in each folder (opened read-only on a pseudo-terminal)."""
    rc = os.path.join(base, "neomuttrc")
    with open(rc, "w") as f:
        f.write('set folder="%s"\nset quit=yes\nset status_format="STATUS msgs=%%m"\npush <quit>\n' % work)
    seen = {}
    for folder in folders:
        log = os.path.join(base, "neomutt.log")
        subprocess.run(["script", "-qc", "neomutt -n -F '%s' -R -f '%s'" % (rc, folder), log],
                       env=dict(os.environ, TERM="xterm"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        with open(log, "rb") as f:
            text = f.read()
        at = text.rfind(b"STATUS msgs=")
        digits = text[at + 12:at + 24].split(b"\x1b")[0].split()[0] if at >= 0 else b"-1"
        seen[os.path.basename(folder)] = int(digits.strip(b"\r\n") or b"-1")
    return seen


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", default=os.path.join(here, "..", "build", "bench", "korvane-mbox-harness"))
    parser.add_argument("--kills", type=int, default=60)
    parser.add_argument("--size-mb", type=int, default=40)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--keep", help="leave the folders in this directory")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    print("seed %d" % args.seed)

    base = tempfile.mkdtemp(prefix="mbox-harness-")
    work = args.keep or os.path.join(base, "Local Folders")
    os.makedirs(work, exist_ok=True)
    inbox, trash, archive = (os.path.join(work, n) for n in ("Inbox", "Trash", "Archive"))
    folders = [inbox, trash, archive]
    gate = os.path.join(base, "gate")
    logs = (os.path.join(base, "pending.log"), os.path.join(base, "delivered.log"))

    initial = set()
    with open(inbox, "wb") as f:
        written, n = 0, 0
        while written < args.size_mb * 1024 * 1024:
            size = rng.choice([rng.randrange(1000, 200000)] * 9 + [rng.randrange(1000000, 3000000)])
            text = mail_text(b"mail %d" % n, size, rng)
            f.write(entry(text))
            initial.add(digest(text))
            written += len(text)
            n += 1
    with open(trash, "wb") as f:
        for i in range(5):
            text = mail_text(b"old %d" % i, 3000, rng)
            f.write(entry(text))
            initial.add(digest(text))
    open(archive, "wb").close()
    print("Inbox %.1f MB, %d mails" % (os.path.getsize(inbox) / 1e6, n))

    stop = multiprocessing.Event()
    deliverer = multiprocessing.Process(target=deliver, args=(inbox, gate, logs[0], logs[1], stop, args.seed))
    deliverer.start()

    ops = [(inbox, trash), (inbox, archive), (archive, trash), (archive, inbox), (trash, inbox)]
    # How long one change runs, measured on a first one that is not killed.
    started = time.monotonic()
    subprocess.run([args.harness, "move", inbox, archive, "9", "3"], check=True, capture_output=True)
    estimate = max(time.monotonic() - started, 0.05)
    ok, total = check(args.harness, folders, gate, initial, logs, "unkilled")
    print("one change takes %.2f s" % estimate)

    kills = 0
    rounds = 0
    failed = 0 if ok else 1
    while kills < args.kills and rounds < 4 * args.kills:
        r = rounds
        rounds += 1
        source, target = rng.choice(ops)
        every = rng.randrange(2, 12)
        started = time.monotonic()
        child = subprocess.Popen([args.harness, "move", source, target, str(every), str(rng.randrange(every))],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(rng.uniform(0, estimate))
        if child.poll() is None:
            child.send_signal(signal.SIGKILL)
            kills += 1
        else:
            # Finished before the kill: aim at what such a run takes.
            estimate = max(0.05, 0.5 * estimate + 0.5 * (time.monotonic() - started))
        child.wait()
        name = "round %d (%s -> %s, every %d)" % (r, os.path.basename(source), os.path.basename(target), every)
        good, total = check(args.harness, folders, gate, initial, logs, name)
        failed += 0 if good else 1

    stop.set()
    deliverer.join()
    good, total = check(args.harness, folders, gate, initial, logs, "at the end")
    failed += 0 if good else 1
    delivered = read_log(logs[1])

    # Other readers agree on the number of mails in each folder.
    counts = {os.path.basename(f): len(mailbox.mbox(f, create=False)) for f in folders}
    ours = sum(1 for _ in scan(args.harness, folders, gate)[0])
    if sum(counts.values()) != ours:
        print("  python's mailbox reads %s, %d in all; korvane %d" % (counts, sum(counts.values()), ours))
        failed += 1
    if shutil.which("neomutt") and shutil.which("script"):
        seen = neomutt_counts(work, folders, base)
        if seen != counts:
            print("  neomutt reads %s, python's mailbox %s" % (seen, counts))
            failed += 1
        else:
            print("neomutt reads the same: %s" % seen)
    print("%d rounds, %d killed, %d deliveries, %d mails in %s: %s" %
          (rounds, kills, len(delivered), total, counts, "all checked out" if not failed else
           "%d rounds failed" % failed))
    if not args.keep:
        shutil.rmtree(base)
    return 0 if not failed else 1


if __name__ == "__main__":
    sys.exit(main())
