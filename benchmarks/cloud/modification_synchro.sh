#!/usr/bin/env bash
# Folder sync and edited working copies, in one run, against Apache mod_dav over
# TLS on loopback: the first synchro_prochains over 2,000 files across 24 levels
# and the next call (times and strace counts of lstat), 1,000 reports in a burst
# (writes of the state file), a watcher polling an unchanged copy for 20 s (stat
# and open calls on the copy), and a 1 GiB working-copy download beside
# `curl -o` of the same file (rate and peak memory). Required: the next call
# about one lstat per file taken; one write per 1.5 s of the burst; a poll at
# most 2 stat calls and no read; the download within a few MiB of the idle
# program at no less than 80 % of curl's rate.
# Usage: bash benchmarks/cloud/modification_synchro.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../../tests/environnement/debut_script.sh" "$@"
trap 'bash "$ENV/apache_dav.sh" arreter' EXIT
source "$SRC/benchmarks/cloud/debut_apache.sh" modification
BANC="$BUILD/benchmarks/cloud/velto_banc_modification_synchro"
export XDG_DATA_HOME="$T/donnees" XDG_CACHE_HOME="$T/cache"
BIN="$T/bin"; mkdir -p "$BIN"; printf '#!/bin/sh\nexit 0\n' > "$BIN/gio"; chmod +x "$BIN/gio"
export PATH="$BIN:$PATH"

# 2,000 files: about 83 in each of 24 nested levels.
python3 - "$T/arbre" <<'PY'
import os, sys
d = sys.argv[1]
for niveau in range(24):
    d = os.path.join(d, f"n{niveau + 1}")
    os.makedirs(d)
    for i in range(2000 * (niveau + 1) // 24 - 2000 * niveau // 24):
        open(os.path.join(d, f"f{i}"), "w").close()
PY
traces() { strace -f -qq -c -o "$T/strace" "$@" > "$T/sortie"; }
lstats() { awk '$NF ~ /^(lstat|newfstatat|statx)$/ {n += $4} END {print n + 0}' "$T/strace"; }
traces "$BANC" prochains "$T/arbre" 1; un=$(lstats); t1=$(grep -o 'en [0-9.]* ms' "$T/sortie" | head -1)
rm -rf "$XDG_DATA_HOME"
traces "$BANC" prochains "$T/arbre" 2; deux=$(lstats); t2=$(grep -o 'en [0-9.]* ms' "$T/sortie" | tail -1)
pris=$(sed -n 2p "$T/sortie" | awk '{print $4}')

rm -rf "$XDG_DATA_HOME"
strace -f -qq -e trace=rename,renameat,renameat2 -o "$T/renommages" "$BANC" rafale 1000 6 > "$T/sortie"
ecritures=$(grep -c 'synchro-dossiers.json"' "$T/renommages" || true)

head -c 4096 /dev/urandom > "$DONNEES/sonde.txt"; chown nobody:nogroup "$DONNEES/sonde.txt"
sleep 1.1  # not a weak tag
strace -f -qq -e trace=stat,newfstatat,statx,openat,read -o "$T/sonde" "$BANC" sonder "$BASE/files/alice/sonde.txt" 20 > /dev/null
copie=$(grep -o '"[^"]*/modifier/[0-9a-f]*/sonde.txt"' "$T/sonde" | head -1)
stats_sonde=$(grep -F "$copie" "$T/sonde" | grep -cE "(stat|statx|newfstatat)\\(" || true)
ouvertures=$(grep -F "$copie" "$T/sonde" | grep -c 'openat(' || true)

head -c 1073741824 /dev/urandom > "$DONNEES/gros.bin"; chown nobody:nogroup "$DONNEES/gros.bin"
/usr/bin/time -f %M -o "$T/pic-repos" "$BANC" repos
debut=$(date +%s.%N)
/usr/bin/time -f %M -o "$T/pic" "$BANC" telecharger "$BASE/files/alice/gros.bin" > /dev/null
v_bas=$(python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$debut" "$(date +%s.%N)")
c_bas=$(curl -s --fail --cacert "$CA" -u alice:secret-alice -o "$T/curl.bin" -w '%{time_total}' "$BASE/files/alice/gros.bin")
cmp -s "$XDG_CACHE_HOME"/fr.veltosuite.desktop/fichiers/modifier/*/gros.bin "$DONNEES/gros.bin" || { echo "la copie diffère"; exit 1; }
rm -f "$DONNEES/gros.bin" "$DONNEES/sonde.txt"

python3 - "$t1" "$t2" "$un" "$deux" "$pris" "$ecritures" "$stats_sonde" "$ouvertures" "$(cat "$T/pic-repos")" \
  "$(cat "$T/pic")" "$v_bas" "$c_bas" <<'PY'
import sys
a = sys.argv[1:]
t1, t2, un, deux, pris, ecritures, stats, ouvertures = a[0], a[1], int(a[2]), int(a[3]), int(a[4]), int(a[5]), int(a[6]), int(a[7])
repos, pic, v, c = int(a[8]), int(a[9]), float(a[10]), float(a[11])
def tenu(b): return "tenu" if b else "NON TENU"
suivant = deux - un
print(f"premier synchro_prochains (2000 fichiers, 24 niveaux) : {t1} ; {un} lstat")
print(f"appel suivant : {t2} ; {suivant} lstat pour {pris} fichiers pris ({suivant / max(pris, 1):.2f} par fichier, {tenu(suivant <= 1.5 * pris)})")
print(f"1000 rapports sur 6 s : {ecritures} écritures (attendu vers {6 / 1.5:.0f} à {6 / 1.5 + 1:.0f}, {tenu(ecritures <= 6 / 1.5 + 1)})")
sondes = 10
print(f"surveillance d’une copie inchangée, 20 s ({sondes} sondes) : {stats} stat, {ouvertures} ouverture(s) de la copie"
      f" ({(stats - 1) / sondes:.1f} stat par sonde, {tenu((stats - 1) / sondes <= 2 and ouvertures <= 1)} : l’ouverture est celle du téléchargement)")
go = 1073741824 / 1e6
print(f"copie de travail 1 Gio : velto {go / v:.1f} Mo/s, curl -o {go / c:.1f} Mo/s, velto/curl {c / v:.2f} ({tenu(c / v >= 0.8)} : 0.80 au moins)")
print(f"mémoire : au repos {repos / 1024:.1f} Mio, pic {pic / 1024:.1f} Mio (+{(pic - repos) / 1024:.1f}, {tenu(pic - repos <= 16 * 1024)})")
PY
