# Sourced by the worker's benchmarks beside mbsync; they set D (the Dovecot
# folder), R (a scratch folder), BUILD and SRC first.
#   trafic NAME          the finished sessions' traffic in the raw log
#                        (benchmarks/cache_mail/travailleur_trafic.py), which is emptied
#   chrono NAME CMD...   the whole process's wall time, "MESURE NAME ms", and
#                        its processor time, "CPU NAME ms"
#   mbsyncrc FILE USER PASSWORD MAILDIR
#                        an mbsync configuration that pulls the folders the copy
#                        keeps (all but Trash and Junk) into MAILDIR over IMAPS
trafic() {
  sleep 0.5  # a session's log is complete once Dovecot has seen it end
  python3 "$SRC/benchmarks/cache_mail/travailleur_trafic.py" "$D/rawlog" "$1"
}

TIMEFORMAT='%U %S'
chrono() {
  local n=$1 debut fin; shift
  debut=$(date +%s%N)
  { time "$@" >"$R/detail" 2>&1; } 2>"$R/temps" || { cat "$R/detail" >&2; return 1; }
  fin=$(date +%s%N)
  echo "MESURE $n $(( (fin - debut) / 1000000 ))"
  awk -v n="$n" '{printf "CPU %s %.0f\n", n, ($1 + $2) * 1000}' "$R/temps"
}

mbsyncrc() {
  mkdir -p "$4"
  cat > "$1" <<CONF
IMAPAccount banc
Host mail.courriel.test
Port 993
User $2
Pass $3
SSLType IMAPS
CertificateFile $BUILD/essais/ca.pem

IMAPStore distant
Account banc

MaildirStore local
Path $4/
Inbox $4/INBOX

Channel banc
Far :distant:
Near :local:
Patterns * !Trash !Junk
Create Near
Sync Pull
SyncState *
CONF
}
