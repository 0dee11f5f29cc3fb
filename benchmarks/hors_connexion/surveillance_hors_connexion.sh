#!/usr/bin/env bash
# The offline folders' watcher beside Debian's `inotifywait -m -r`, in one run,
# on a tmpfs of its own: the watch of a tree of 5,000 folders (time until every
# watch is in place, watches held); idle CPU time from /proc over
# VELTO_BANC_REPOS real seconds (60 by default, scaled to ten minutes) with no
# account and with one quiet pair, and the keyring reads and journal file
# openings of ten minutes driven on the watcher's own clock; a copy of 10,000
# files in 100 folders into a pair: the pass requests it gives and the
# watches held afterwards. The keyring is one in memory that counts its reads.
# Usage: bash benchmarks/hors_connexion/surveillance_hors_connexion.sh BUILD_DIR
set -euo pipefail
BUILD=$(realpath "$1")
command -v inotifywait >/dev/null || { echo "surveillance_hors_connexion.sh : inotifywait manque (apt-get install inotify-tools)" >&2; exit 1; }
if [ "${VELTO_BANC_SURVEILLANCE:-}" != 1 ]; then
  exec unshare --mount env VELTO_BANC_SURVEILLANCE=1 bash "$0" "$@"
fi
REPOS=${VELTO_BANC_REPOS:-60}
mount --make-rprivate /
T=$(mktemp -d /tmp/velto-banc-surveillance.XXXXXX)
mount -t tmpfs -o size=2g tmpfs "$T"
IW_PID=
trap '[ -n "$IW_PID" ] && kill "$IW_PID" 2>/dev/null; umount "$T"; rmdir "$T"' EXIT
export HOME="$T"
BANC="$BUILD/benchmarks/hors_connexion/velto_banc_surveillance"

mkdir -p "$T"/arbre/h{00..49}/b{00..99} "$T"/calme "$T"/copie "$T"/copie-iw
for h in "$T"/arbre/h*; do touch "$h"/b{00..99}/f{00..19}.txt; done
python3 - "$T" <<'PY'
import os, sys
t = sys.argv[1]
for d in range(100):
    os.makedirs(f"{t}/source/d{d:02}")
    for f in range(100):
        with open(f"{t}/source/d{d:02}/f{f:03}.txt", "w") as s:
            s.write("x" * 100)
PY

# The watches an inotify instance of process $1 holds.
veilles_de() {
  local fd n=0
  for fd in /proc/"$1"/fd/*; do
    [ "$(readlink "$fd")" = anon_inode:inotify ] && n=$((n + $(grep -c '^inotify wd:' /proc/"$1"/fdinfo/"${fd##*/}")))
  done
  echo "$n"
}
# User and system CPU seconds of process $1.
cpu_de() { awk -v t="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.4f", ($12 + $13) / t }' /proc/"$1"/stat; }
# Starts inotifywait -m -r on $1 and waits for "Watches established.".
lancer_inotifywait() {
  rm -f "$T/iw.fifo" && mkfifo "$T/iw.fifo"
  inotifywait -m -r -e modify,attrib,create,delete,move "$1" 2>"$T/iw.fifo" >/dev/null &
  IW_PID=$!
  exec {IW_ERR}<"$T/iw.fifo"
  local ligne
  while read -r ligne <&"$IW_ERR"; do [[ $ligne == "Watches established." ]] && break; done
}
arreter_inotifywait() { kill "$IW_PID"; wait "$IW_PID" 2>/dev/null || true; exec {IW_ERR}<&-; IW_PID=; }
valeur() { awk -v c="$1" '$1 == c { print $2 }'; }
ligne() {  # what, ours, baseline, unit, limit
  awk -v q="$1" -v a="$2" -v b="$3" -v u="$4" -v l="$5" 'BEGIN {
    r = b > 0 ? sprintf("%5.2f", a / b) : "  -  "
    printf "%-46s %9s %-3s %9s %-3s ratio %s  (%s)\n", q, a, u, b, u, r, l }'
}

DOSSIERS=$(find "$T/arbre" -type d | wc -l)
echo "                                                     nous          inotifywait"
"$BANC" arbre "$T/arbre" >/dev/null
NOUS=$("$BANC" arbre "$T/arbre")
t0=$(date +%s%N); lancer_inotifywait "$T/arbre"; t1=$(date +%s%N)
IW_VEILLES=$(veilles_de "$IW_PID"); arreter_inotifywait
ligne "veille d'un arbre de $DOSSIERS dossiers" "$(valeur secondes <<<"$NOUS")" \
  "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')" s "temps jusqu'à la dernière veille"
ligne "  veilles posées" "$(valeur veilles <<<"$NOUS")" "$IW_VEILLES" "" "une par dossier"

for cas in "sans compte:" "une paire calme:$T/calme"; do
  nom=${cas%%:*} paire=${cas#*:}
  R=$(XDG_DATA_HOME="$T/donnees-${paire##*/}" "$BANC" repos "$REPOS" ${paire:+"$paire"})
  lancer_inotifywait "${paire:-$T/calme}"; c0=$(cpu_de "$IW_PID"); sleep "$REPOS"; c1=$(cpu_de "$IW_PID"); arreter_inotifywait
  ligne "repos, $nom : CPU pour 10 minutes" "$(valeur cpu_par_10_minutes <<<"$R")" \
    "$(awk -v a="$c0" -v b="$c1" -v s="$REPOS" 'BEGIN { printf "%.4f", (b - a) * 600 / s }')" s "mesuré sur $REPOS s réelles"
  ligne "  lectures du trousseau par minute" "$(valeur lectures_trousseau_par_minute <<<"$R")" - "" "au plus 4 ; 10 minutes sur l'horloge du veilleur, après la lecture du départ"
  ligne "  ouvertures du journal en 10 minutes" "$(valeur ouvertures_journal_10_minutes <<<"$R")" - "" "au plus 40"
done

lancer_inotifywait "$T/copie-iw"
cp -r "$T/source" "$T/copie-iw/"; sleep 1
IW_VEILLES=$(veilles_de "$IW_PID"); arreter_inotifywait
C=$(XDG_DATA_HOME="$T/donnees-copie" "$BANC" copie "$T/source" "$T/copie")
DOSSIERS=$(find "$T/copie" -type d | wc -l)
ligne "copie de 10 000 fichiers : demandes de passage" "$(valeur demandes <<<"$C")" - "" "exactement 1"
valeur demande_apres_la_copie <<<"$C" | while read -r s; do ligne "  demande après la fin de cp" "$s" - s "4 à 4,5 s après le dernier changement, un peu avant"; done
ligne "  veilles après la copie ($DOSSIERS dossiers)" "$(valeur veilles <<<"$C")" "$IW_VEILLES" "" "pas plus que de dossiers"
