#!/bin/sh
# Makes Thunderbird (as Debian installs it) count the mails of each folder of its Local Folders at
# start when KORVANE_TB_COUNTS names an output file: for the read-back of the kill harness
# (tests/mbox-kill-harness.py --thunderbird). Run as root; remove the two files to undo.
set -e
here=$(dirname "$0")
app=${1:-/usr/lib/thunderbird}
install -m 644 "$here/korvane-readback.js" "$app/defaults/pref/korvane-readback.js"
install -m 644 "$here/korvane-readback.cfg" "$app/korvane-readback.cfg"
