#!/bin/bash
# A Maildir served by dovecot's IMAP while Korvane deletes from it: two pairs of copies in new/,
# named with their flags (...:2,S) as a client that filed them names them; Korvane scans; then a
# client selects INBOX through dovecot's own imap process (which moves the mails into cur/), or
# `mv` moves them (with "mv" as the first argument); then Korvane deletes all four. Every mail must
# be deleted into the store's Trash, none refused. Run it as an ordinary user.
#
#   tests/maildir-imap-delete.sh [imap|mv] [HARNESS]
set -euo pipefail
how=${1:-imap}
harness=${2:-$(dirname "$0")/../build/bench/korvane-mbox-harness}
U=$(mktemp -d)
trap 'rm -rf "$U"' EXIT
mkdir -p "$U"/Maildir/{new,cur,tmp}
for i in 1 2; do for who in A B; do
    printf 'From: %s@example.org\nTo: k@example.org\nSubject: pair %s\nMessage-ID: <%s@example.org>\nDate: Mon, 1 Jan 2024 00:00:00 +0000\n\nbody %s\n' \
        $who $who $who $who > "$U/Maildir/new/17000000$i$who.M1P$i$who.host:2,S"
done; done
imap() {
    printf '%ba LOGOUT\n' "$1" | HOME=$U /usr/lib/dovecot/imap -o mail_location=maildir:"$U/Maildir" \
        -o mail_privileged_group= 2>/dev/null | grep -E '^\* (STATUS|[0-9]+ EXISTS)' || true
}
coproc KORVANE { "$harness" maildir-delete "$U/Maildir"; }
pid=$KORVANE_PID
read -r line <&"${KORVANE[0]}"
echo "korvane: $line"
if [ "$how" = imap ]; then imap 'a SELECT INBOX\n'; else mv "$U"/Maildir/new/* "$U"/Maildir/cur/; fi
echo "in new/ $(ls "$U/Maildir/new" | wc -l), in cur/ $(ls "$U/Maildir/cur" | wc -l)"
echo go >&"${KORVANE[1]}"
while read -r line <&"${KORVANE[0]}"; do echo "korvane: $line"; done
status=0
wait "$pid" || status=$?
imap 'a SELECT INBOX\na STATUS Trash (MESSAGES)\n'
exit $status
