#!/usr/bin/env bash
# The offline pass's local work beside the system's tools, in one run, on a
# tmpfs of its own: the scan of 100,000 files in 5,000 folders against
# find -printf '%s %T@\n'; a folder of 10,000 files holding 100 "~$" lock
# names against the same folder without them; the plan of 100,000 paths; the
# comparison of two 1 GiB files that differ in their last byte against cmp,
# and in their first byte. Each line gives our time, the baseline's and their ratio.
# Every side is a fresh process on files that the tmpfs holds and that were
# read once before (warm); the comparisons also give the seconds of our call
# alone, without the program's start.
# Usage: bash benchmarks/hors_connexion/local_hors_connexion.sh BUILD_DIR
set -euo pipefail
BUILD=$(realpath "$1")
if [ "${VELTO_BANC_LOCAL:-}" != 1 ]; then
  exec unshare --mount env VELTO_BANC_LOCAL=1 bash "$0" "$@"
fi
mount --make-rprivate /
T=$(mktemp -d /tmp/velto-banc-local.XXXXXX)
mount -t tmpfs -o size=4g tmpfs "$T"
trap 'umount "$T"; rmdir "$T"' EXIT
BANC="$BUILD/benchmarks/hors_connexion/velto_banc_local"

# Wall time of a command, in seconds.
duree() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null || true
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'
}
# Wall time of one of our runs; the seconds it reports for its call go to $T/appel.
duree_nous() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" > "$T/sortie" || true
  t1=$(date +%s%N)
  awk '/^secondes/ { print $2 }' "$T/sortie" > "$T/appel"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'
}
ligne() {  # what, ours, baseline, limit[, our call alone]
  awk -v q="$1" -v a="$2" -v b="$3" -v l="$4" -v c="${5:-}" 'BEGIN {
    printf "%-44s %8.4f s  %8.4f s  ratio %5.2f  (limite %s)", q, a, b, a / b, l
    if (c != "") printf "  appel seul %.4f s, ratio %.2f", c, c / b
    printf "\n" }'
}

python3 - "$T" <<'PY'
import os, sys
t = sys.argv[1]
for h in range(50):
    for b in range(100):
        d = f"{t}/arbre/h{h:02}/b{b:02}"
        os.makedirs(d)
        for f in range(20):
            open(f"{d}/f{f:02}.txt", "w").close()
for nom, verrous in (("avec", 100), ("sans", 0)):
    d = f"{t}/{nom}"
    os.makedirs(d)
    for i in range(10000 - verrous):
        open(f"{d}/document{i:05}.docx", "w").close()
    for i in range(verrous):  # locks of the first documents, every one of a fitting length
        open(f"{d}/~$" + f"document{i * 97:05}.docx"[2:], "w").close()
PY
head -c 1G /dev/zero > "$T/a"
cp "$T/a" "$T/fin" && printf 'x' | dd of="$T/fin" bs=1 seek=$(((1 << 30) - 1)) conv=notrunc status=none
cp "$T/a" "$T/debut" && printf 'x' | dd of="$T/debut" bs=1 seek=0 conv=notrunc status=none

echo "à chaud, chaque côté un processus neuf              nous      référence"
find "$T/arbre" -printf '%s %T@\n' >/dev/null
"$BANC" scan "$T/arbre" >/dev/null
ligne "scan 100 000 fichiers / 5 000 dossiers" "$(duree "$BANC" scan "$T/arbre")" \
  "$(duree find "$T/arbre" -printf '%s %T@\n')" "1,5 × find"
"$BANC" scan "$T/avec" | grep -q '^ouverts 100$' || { echo "les 100 verrous ne sont pas vus" >&2; exit 1; }
ligne "dossier de 10 000 fichiers dont 100 « ~\$ »" "$(duree "$BANC" scan "$T/avec")" \
  "$(duree "$BANC" scan "$T/sans")" "2 × sans verrous"
"$BANC" plan 100000 | awk '/^secondes/ { s = $2 } /^chemins_par_seconde/ { c = $2 }
  END { printf "%-44s %8.4f s  %s chemins par seconde\n", "plan de 100 000 chemins", s, c }'
for cas in fin debut; do
  mkdir "$T/e-$cas"
  ln "$T/a" "$T/e-$cas/f" && ln "$T/$cas" "$T/e-$cas/.f.t"
done
cat "$T/a" "$T/fin" "$T/debut" >/dev/null
nous=$(duree_nous "$BANC" ecriture "$T/e-fin" f .f.t)
ligne "1 Gio contre 1 Gio, dernier octet différent" "$nous" "$(duree cmp "$T/a" "$T/fin")" "1,2 × cmp" "$(cat "$T/appel")"
nous=$(duree_nous "$BANC" ecriture "$T/e-debut" f .f.t)
ligne "1 Gio contre 1 Gio, premier octet différent" "$nous" "$(duree cmp "$T/a" "$T/debut")" \
  "s'arrête tout de suite" "$(cat "$T/appel")"
