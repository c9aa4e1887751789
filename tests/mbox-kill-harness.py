#!/usr/bin/env python3
"""Kills the mbox changes of the mail actions at random moments while another program delivers.

A profile's "Local Folders" with a folder of 30-50 MB (Inbox), a Trash, an Archive and a Work
folder below the Inbox (Inbox.sbd/Work) that starts empty and is emptied again now and then; a
delivery process appends mails to the Inbox all along under a dot-lock (Inbox.lock, removed when its
process is gone, as lock-file libraries do) and an fcntl lock. Each round moves every n-th mail of
one folder into another (a delete into the Trash, a move into the Archive, into the Work folder,
which is often empty then, or back) with korvane-mbox-harness and kills it with SIGKILL at a random
moment of its run. Then the folders are read back, in turns, by
  - the program's next start (`start`: what the window runs at its start) and then by this script's
    own reading of the files as they are on disk, as any other mail program reads them;
  - the "Emails" mode's scan of the store (`scan-store`), of the Inbox alone or of every folder,
    and again this script's own reading of every folder afterwards;
  - the plain read of each folder (`scan`), which finishes a change cut short first.
and checked: every mail of the start and every delivered one is in exactly one folder, byte for byte
(the digest of its text), no other mail is offered, no folder is refused or holds anything but
mails, and nothing of ours stays beside the folders.

    tests/mbox-kill-harness.py [--harness PATH] [--kills N] [--size-mb M] [--seed S] [--keep DIR]
                               [--thunderbird]

Exits 0 when every round checked out. Needs only python3; neomutt, when installed, is run on each
folder at the end as a further reader (python's mailbox module is another) and must show as many
mails in each folder. With --thunderbird (and Thunderbird installed) Thunderbird itself reads the
profile at the end, headless, and must count as many mails in each folder.
"""
import argparse
import collections
import errno
import fcntl
import hashlib
import json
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


def own_read(path):
    """The mails of an mbox file as another mail program splits it, straight from the disk: the
    digest of each mail's text, and what makes the file no mail folder (None when it is one)."""
    with open(path, "rb") as f:
        data = f.read()
    if not data:
        return [], None
    if b"\0" in data:
        return [], "holds NUL bytes"
    if not data.startswith(b"From "):
        return [], "does not begin with a From line"
    if not data.endswith(b"\n\n"):
        return [], "does not end with a blank line"
    starts = [0]
    at = data.find(b"\n\nFrom ")
    while at >= 0:
        starts.append(at + 2)
        at = data.find(b"\n\nFrom ", at + 1)
    mails = []
    for k, begin in enumerate(starts):
        end = starts[k + 1] if k + 1 < len(starts) else len(data)
        text = data[data.index(b"\n", begin) + 1:end - 1]
        mails.append(digest(text))
    return mails, None


def leftovers(work):
    """Files of ours, or lock files, beside the folders at any level."""
    left = []
    for dirpath, _, names in os.walk(work):
        left += [os.path.relpath(os.path.join(dirpath, n), work) for n in names
                 if (n.startswith(".") and "korvane" in n) or n.endswith(".lock")]
    return left


def read_back(harness, how, folders, gate, env):
    """Reads the folders back after a kill, as `how` says (see the top), while no delivery runs.
    Returns the mails the program read (folder, digest), the folders it refused or what it told,
    the mails on the disk afterwards by folder, and the files left beside the folders."""
    work = os.path.dirname(folders[0])
    told = []
    with open(gate, "a") as g:
        fcntl.flock(g, fcntl.LOCK_EX)
        if how == "start":
            out = subprocess.run([harness, "start"], capture_output=True, text=True, env=env)
        elif how == "scan-inbox":
            out = subprocess.run([harness, "scan-store", "Inbox/"], capture_output=True, text=True, env=env)
        elif how == "scan-store":
            out = subprocess.run([harness, "scan-store"], capture_output=True, text=True, env=env)
        else:
            out = subprocess.run([harness, "scan"] + folders, capture_output=True, text=True)
        if out.returncode != 0:
            told.append("%s ended with %d: %s" % (how, out.returncode, out.stderr.strip()[-500:]))
        left = leftovers(work)
        disk = {f: own_read(f) for f in folders}
    found = []
    for line in out.stdout.splitlines():
        folder, rest = line.split("\t", 1)
        if folder == "told" or rest.startswith("refused"):
            told.append("%s %s" % (folder, rest))
        else:
            found.append((folder, rest))
    return found, told, disk, left


def check(harness, how, folders, gate, env, initial, logs, round_name):
    # Delivered before the read began: in the folder. Begun before it ended: maybe in it.
    delivered = read_log(logs[1])
    found, told, disk, left = read_back(harness, how, folders, gate, env)
    pending = read_log(logs[0])
    problems = list(told)
    on_disk = [(f, h) for f, (mails, _) in disk.items() for h in mails]
    problems += ["%s is no mail folder on the disk: %s" % (os.path.basename(f), why)
                 for f, (_, why) in disk.items() if why]
    # What the program read of a folder is what is in it.
    for folder in set(f for f, _ in found):
        ours = collections.Counter(h for f, h in found if f == folder)
        theirs = collections.Counter(disk.get(folder, ([], None))[0])
        if ours != theirs:
            problems.append("%s: the program read %d mails, the disk holds %d (%d differ)" %
                            (os.path.basename(folder), sum(ours.values()), sum(theirs.values()),
                             sum(((ours - theirs) + (theirs - ours)).values())))
    counts = collections.Counter(h for _, h in on_disk)
    for h, c in counts.items():
        if c > 1:
            problems.append("mail %s %d times (%s)" % (h[:12], c, [f for f, x in on_disk if x == h]))
        if h not in initial and h not in pending:
            problems.append("mail %s is none of ours: damaged (%s)" % (h[:12], [f for f, x in on_disk if x == h]))
    for h in initial | delivered:
        if counts[h] == 0:
            problems.append("mail %s lost" % h[:12])
    if left:
        problems.append("left beside the folders: %s" % left)
    for p in problems:
        print("  %s, read back by %s: %s" % (round_name, how, p))
    return not problems, len(on_disk)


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


def thunderbird_counts(home, profile, folders, base):
    """The number of mails Thunderbird counts in each folder: run headless on the profile with
    tests/thunderbird-readback installed, it rebuilds each folder's summary and counts it."""
    with open(os.path.join(profile, "user.js"), "w") as f:
        for key, value in [("mail.account.account1.server", "server1"),
                           ("mail.accountmanager.accounts", "account1"),
                           ("mail.accountmanager.localfoldersserver", "server1"),
                           ("mail.server.server1.directory-rel", "[ProfD]Mail/Local Folders"),
                           ("mail.server.server1.hostname", "Local Folders"),
                           ("mail.server.server1.name", "Local Folders"),
                           ("mail.server.server1.type", "none"),
                           ("mail.server.server1.userName", "nobody"),
                           ("mail.shell.checkDefaultClient", False),
                           ("app.update.enabled", False)]:
            f.write("user_pref(%s, %s);\n" % (json.dumps(key), json.dumps(value)))
    out = os.path.join(base, "thunderbird-counts")
    subprocess.run(["thunderbird", "--headless", "-profile", profile],
                   env=dict(os.environ, HOME=home, KORVANE_TB_COUNTS=out),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    counts = {}
    with open(out) as f:
        for line in f:
            path, n = line.rstrip("\n").split("\t")
            counts[path] = int(n) if n.lstrip("-").isdigit() else n
    return {os.path.basename(f): counts.get(f, "not listed") for f in folders}


def make_profile(base):
    """A home with one mail profile, as the program finds the default one: its "Local Folders"."""
    home = os.path.join(base, "home")
    profiles = os.path.join(home, ".thunderbird")
    profile = os.path.join(profiles, "harness.default")
    work = os.path.join(profile, "Mail", "Local Folders")
    os.makedirs(os.path.join(work, "Inbox.sbd"), exist_ok=True)
    with open(os.path.join(profiles, "profiles.ini"), "w") as f:
        f.write("[General]\nStartWithLastProfile=1\n\n"
                "[Profile0]\nName=default\nIsRelative=1\nPath=harness.default\nDefault=1\n")
    return home, profile, work


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", default=os.path.join(here, "..", "build", "bench", "korvane-mbox-harness"))
    parser.add_argument("--kills", type=int, default=60)
    parser.add_argument("--size-mb", type=int, default=40)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--keep", help="make the home with the profile in this directory and leave it")
    parser.add_argument("--thunderbird", action="store_true", help="Thunderbird reads the folders at the end")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    print("seed %d" % args.seed)

    base = args.keep or tempfile.mkdtemp(prefix="mbox-harness-")
    os.makedirs(base, exist_ok=True)
    home, profile, work = make_profile(base)
    env = dict(os.environ, HOME=home)
    inbox, trash, archive = (os.path.join(work, n) for n in ("Inbox", "Trash", "Archive"))
    folder_work = os.path.join(work, "Inbox.sbd", "Work")
    folders = [inbox, trash, archive, folder_work]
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
    open(folder_work, "wb").close()
    print("Inbox %.1f MB, %d mails" % (os.path.getsize(inbox) / 1e6, n))

    stop = multiprocessing.Event()
    deliverer = multiprocessing.Process(target=deliver, args=(inbox, gate, logs[0], logs[1], stop, args.seed))
    deliverer.start()

    ops = [(inbox, trash), (inbox, archive), (archive, trash), (archive, inbox), (trash, inbox),
           (inbox, folder_work), (folder_work, trash), (folder_work, archive)]
    into_empty = [(inbox, folder_work), (archive, folder_work), (inbox, archive), (trash, archive)]
    ways = ["start", "scan-inbox", "scan-store", "scan"]
    # How long one change runs, measured on a first one that is not killed.
    started = time.monotonic()
    subprocess.run([args.harness, "move", inbox, archive, "9", "3"], check=True, capture_output=True)
    estimate = max(time.monotonic() - started, 0.05)
    ok, total = check(args.harness, "scan-store", folders, gate, env, initial, logs, "unkilled")
    print("one change takes %.2f s" % estimate)

    kills = 0
    kills_into_empty = 0
    rounds = 0
    read_backs = collections.Counter()
    failed = 0 if ok else 1
    while kills < args.kills and rounds < 4 * args.kills:
        r = rounds
        rounds += 1
        empty = [t for s_, t in into_empty if os.path.getsize(t) == 0 and os.path.getsize(s_) > 0]
        if empty and rng.random() < 0.5:
            source, target = rng.choice([(s_, t) for s_, t in into_empty if t in empty])
        else:
            source, target = rng.choice(ops)
        # Now and then a folder is emptied whole: every mail of it moves.
        every = 1 if source in (archive, folder_work) and rng.random() < 0.3 else rng.randrange(2, 12)
        target_empty = os.path.getsize(target) == 0
        started = time.monotonic()
        child = subprocess.Popen([args.harness, "move", source, target, str(every), str(rng.randrange(every))],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(rng.uniform(0, estimate))
        if child.poll() is None:
            child.send_signal(signal.SIGKILL)
            kills += 1
            kills_into_empty += target_empty
        else:
            # Finished before the kill: aim at what such a run takes.
            estimate = max(0.05, 0.5 * estimate + 0.5 * (time.monotonic() - started))
        child.wait()
        how = ways[r % len(ways)]
        read_backs[how] += 1
        name = "round %d (%s -> %s%s, every %d)" % (r, os.path.basename(source), os.path.basename(target),
                                                    " (empty)" if target_empty else "", every)
        good, total = check(args.harness, how, folders, gate, env, initial, logs, name)
        failed += 0 if good else 1

    stop.set()
    deliverer.join()
    good, total = check(args.harness, "start", folders, gate, env, initial, logs, "at the end")
    failed += 0 if good else 1
    good, total = check(args.harness, "scan-store", folders, gate, env, initial, logs, "at the end")
    failed += 0 if good else 1
    delivered = read_log(logs[1])

    # Other readers agree on the number of mails in each folder.
    counts = {os.path.basename(f): len(mailbox.mbox(f, create=False)) for f in folders}
    ours = {os.path.basename(f): len(own_read(f)[0]) for f in folders}
    if counts != ours:
        print("  python's mailbox reads %s; the split here %s" % (counts, ours))
        failed += 1
    else:
        print("python's mailbox reads the same: %s" % counts)
    if shutil.which("neomutt") and shutil.which("script"):
        seen = neomutt_counts(work, folders, base)
        if seen != counts:
            print("  neomutt reads %s, python's mailbox %s" % (seen, counts))
            failed += 1
        else:
            print("neomutt reads the same: %s" % seen)
    if args.thunderbird:
        seen = thunderbird_counts(home, profile, folders, base)
        if seen != counts:
            print("  Thunderbird reads %s, python's mailbox %s" % (seen, counts))
            failed += 1
        else:
            print("Thunderbird reads the same: %s" % seen)
    print("%d rounds, %d killed (%d of them moving into an empty folder), %d deliveries, read back by %s, "
          "%d mails in %s: %s" %
          (rounds, kills, kills_into_empty, len(delivered), dict(read_backs), total, counts,
           "all checked out" if not failed else "%d rounds failed" % failed))
    if not args.keep:
        shutil.rmtree(base)
    return 0 if not failed else 1


if __name__ == "__main__":
    sys.exit(main())
