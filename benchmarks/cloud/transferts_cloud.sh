#!/usr/bin/env bash
# Cloud transfers against Apache mod_dav over TLS on loopback, in one run,
# beside curl and rclone on the same files: 1 GiB down (cloud_telecharger) and
# up (16 chunks of 64 MiB by cloud_envoyer_morceau into one upload folder, then
# the MOVE of its ".file" that asks for their assembly, which Apache answers
# 404; curl sends the same 16 PUTs and the MOVE on one connection, rclone one
# PUT), 1,000 files of 4 KiB each way (curl on one connection). Reports MB/s
# or files/s, ours against curl, and our peak resident memory beside the
# program at rest. Every side is a fresh process that opens its connection
# (cold connection) and reads files that the page cache holds (warm data);
# ours is timed from inside the program, curl's single GET by its own
# time_total, the other baselines as their whole process.
# Each received small file is synced to the disk before it takes its name;
# curl syncs none, so that line also gives curl followed by the same syncs,
# and curl followed by our disk step alone (partial, write, sync, rename): what
# that required step costs beside curl's transfers, on the disk of the moment.
# Required: 1 GiB at no less than 80 % of curl's rate, memory flat while
# downloading, about one chunk during the upload, 1,000 uploads at no less
# than half of curl's rate.
# Usage: bash benchmarks/cloud/transferts_cloud.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../../tests/environnement/debut_script.sh" "$@"
# Several GiB of files: all of them go with the run's folder.
trap 'bash "$ENV/apache_dav.sh" arreter; rm -rf "$VELTO_ESPACE"' EXIT
source "$SRC/benchmarks/cloud/debut_apache.sh" cloud
BANC="$BUILD/benchmarks/cloud/velto_banc_transferts_cloud"
N=1000
head -c 1073741824 /dev/urandom > "$DONNEES/gros.bin"
mkdir -p "$T/petits"
for i in $(seq 0 $((N - 1))); do head -c 4096 /dev/urandom > "$T/petits/$(printf 'f%04d' "$i")"; done
chown -R nobody:nogroup "$DONNEES"
export RCLONE_CONFIG_DAV_TYPE=webdav RCLONE_CONFIG_DAV_VENDOR=other RCLONE_CONFIG_DAV_URL="$BASE/files/alice" \
  RCLONE_CONFIG_DAV_USER=alice RCLONE_CONFIG_DAV_PASS="$(rclone obscure secret-alice)"
cu() { curl -s --fail --cacert "$CA" -u alice:secret-alice "$@"; }
secondes() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$(date +%s.%N)"; }
# Ours: its seconds on stdout, its peak resident memory (KiB) in $T/pic.
nous() { /usr/bin/time -f %M -o "$T/pic" "$BANC" "$@"; }
chrono() { local d; d=$(date +%s.%N); "$@" >/dev/null; secondes "$d"; }
rcl() { rclone --ca-cert "$CA" --config /dev/null "$@"; }

nous repos > /dev/null; repos=$(cat "$T/pic")

v_bas=$(nous descendre "$BASE/files/alice/gros.bin" "$T/bas.bin"); pic_bas=$(cat "$T/pic")
c_bas=$(cu -o "$T/bas-curl.bin" -w '%{time_total}' "$BASE/files/alice/gros.bin")
r_bas=$(chrono rcl copyto dav:gros.bin "$T/bas-rclone.bin")
cmp -s "$T/bas.bin" "$DONNEES/gros.bin" || { echo "le fichier descendu diffère"; exit 1; }

cu -X MKCOL "$BASE/uploads/alice/banc" -o /dev/null
v_haut=$(nous monter "$T/bas.bin" "$BASE/uploads/alice/banc" "$BASE/files/alice/haut.bin"); pic_haut=$(cat "$T/pic")
# curl's chunks are files of their own, cut before its timing; its options
# are given again after each "next".
mkdir "$T/morceaux"
split -b 64M -d -a 5 --numeric-suffixes=1 "$T/bas.bin" "$T/morceaux/"
cat "$T/morceaux/"* > /dev/null
cu -X MKCOL "$BASE/uploads/alice/banc-curl" -o /dev/null
for m in "$T/morceaux/"*; do
  printf 'url = "%s"\nupload-file = "%s"\n' "$BASE/uploads/alice/banc-curl/${m##*/}" "$m"
done > "$T/curl-morceaux.conf"
printf 'next\nrequest = "MOVE"\nurl = "%s"\nheader = "Destination: %s"\nheader = "OC-Total-Length: %s"\n' \
  "$BASE/uploads/alice/banc-curl/.file" "$BASE/files/alice/haut-curl.bin" "$(stat -c %s "$T/bas.bin")" \
  >> "$T/curl-morceaux.conf"
printf 'silent\ncacert = "%s"\nuser = "alice:secret-alice"\nheader = "Expect:"\n' "$CA" > "$T/curl-options.conf"
{ cat "$T/curl-options.conf"; sed '/^next$/r '"$T/curl-options.conf" "$T/curl-morceaux.conf"; } > "$T/curl-haut.conf"
c_haut=$(chrono curl -K "$T/curl-haut.conf")
rm -r "$T/morceaux"
for d in banc banc-curl; do
  [ "$(ls "$VELTO_ESPACE/apache/envois/alice/$d" | wc -l)" = 16 ] || { echo "les 16 morceaux de $d ne sont pas tous arrivés"; exit 1; }
done
r_haut=$(chrono rcl copyto "$T/bas.bin" dav:haut-rclone.bin)

cu -X MKCOL "$BASE/files/alice/petits-velto" -o /dev/null
cu -X MKCOL "$BASE/files/alice/petits-curl" -o /dev/null
v_pm=$(nous petits-monter "$T/petits" "$BASE/files/alice/petits-velto" $N)
for i in $(seq 0 $((N - 1))); do
  f=$(printf 'f%04d' "$i"); printf 'upload-file = "%s"\nurl = "%s"\n' "$T/petits/$f" "$BASE/files/alice/petits-curl/$f"
done > "$T/curl-haut.conf"
c_pm=$(chrono cu -K "$T/curl-haut.conf" -o /dev/null)
r_pm=$(chrono rcl copy "$T/petits" dav:petits-rclone)
mkdir -p "$T/bas-petits" "$T/bas-petits-curl" "$T/bas-petits-rclone" "$T/pas-disque" "$T/pas-disque-espace"
v_pd=$(nous petits-descendre "$BASE/files/alice/petits-velto" "$T/bas-petits" $N)
for i in $(seq 0 $((N - 1))); do
  f=$(printf 'f%04d' "$i"); printf 'url = "%s"\noutput = "%s"\n' "$BASE/files/alice/petits-velto/$f" "$T/bas-petits-curl/$f"
done > "$T/curl-bas.conf"
c_pd=$(chrono cu -K "$T/curl-bas.conf")
# The syncs curl left out, on the files it wrote.
s_pd=$(chrono python3 -c 'import os, sys
for n in os.listdir(sys.argv[1]):
    f = os.open(os.path.join(sys.argv[1], n), os.O_RDONLY)
    os.fsync(f)
    os.close(f)' "$T/bas-petits-curl")
# Those syncs come after all the files exist, so each writes only its own file.
# Ours come one per file between two transfers, each after a new name in the
# folder: this is that disk step alone, no network, on curl's bytes held in
# memory (partial created, written, synced, closed, renamed), timed inside,
# once back to back and once spaced by curl's time per file as ours are by
# their transfers (after a pause the same sync can cost the disk more); the
# pauses are not timed.
pas_disque() { python3 -c 'import os, sys, time
source, dossier, pause = sys.argv[1], sys.argv[2], float(sys.argv[3])
noms = sorted(os.listdir(source))
octets = [open(os.path.join(source, n), "rb").read() for n in noms]
duree = 0.0
for n, b in zip(noms, octets):
    time.sleep(pause)
    debut = time.perf_counter()
    partiel = os.path.join(dossier, n + ".telechargement")
    f = os.open(partiel, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
    os.write(f, b)
    os.fsync(f)
    os.close(f)
    os.rename(partiel, os.path.join(dossier, n))
    duree += time.perf_counter() - debut
print(f"{duree:.3f}")' "$T/bas-petits-curl" "$1" "$2"; }
p_pd=$(pas_disque "$T/pas-disque" 0)
e_pd=$(pas_disque "$T/pas-disque-espace" "$(python3 -c "import sys; print(float(sys.argv[1]) / int(sys.argv[2]))" "$c_pd" $N)")
r_pd=$(chrono rcl copy dav:petits-velto "$T/bas-petits-rclone")

python3 - "$v_bas" "$c_bas" "$r_bas" "$v_haut" "$c_haut" "$r_haut" "$v_pm" "$c_pm" "$r_pm" "$v_pd" "$c_pd" "$r_pd" \
  "$repos" "$pic_bas" "$pic_haut" "$N" "$s_pd" "$p_pd" "$e_pd" <<'PY'
import sys
a = sys.argv[1:]
v = [float(x) for x in a[:12]]
repos, pic_bas, pic_haut, n = int(a[12]), int(a[13]), int(a[14]), int(a[15])
s_pd, p_pd, e_pd = float(a[16]), float(a[17]), float(a[18])
go = 1073741824 / 1e6
def tenu(b): return "tenu" if b else "NON TENU"
print("chaque côté : processus neuf, connexion TLS neuve, données dans le cache de pages ;"
      " durée de velto / durée de la référence après « secondes »")
for nom, (nous, curl, rclone), quoi in (
        ("1 Gio descendu", v[0:3], "un GET de chaque côté"),
        ("1 Gio monté", v[3:6], "16 PUT de 64 Mio et le MOVE, curl sur une connexion ; rclone : un PUT")):
    print(f"{nom:<16} velto {go / nous:7.1f} Mo/s   curl {go / curl:7.1f} Mo/s   rclone {go / rclone:7.1f} Mo/s"
          f"   velto/curl {curl / nous:.2f} ({tenu(curl / nous >= 0.8)} : 0.80 au moins)"
          f"   secondes {nous:.3f} / {curl:.3f} = {nous / curl:.2f}   ({quoi})")
for nom, (nous, curl, rclone), borne, quoi in (
        (f"{n} envois 4 Kio", v[6:9], 0.5, "un PUT par fichier"),
        (f"{n} reçus 4 Kio", v[9:12], None, "un GET par fichier ; velto écrit, synchronise et renomme chacun")):
    ligne = (f"{nom:<16} velto {n / nous:7.1f} fichiers/s   curl {n / curl:7.1f} fichiers/s"
             f"   rclone {n / rclone:7.1f} fichiers/s   velto/curl {curl / nous:.2f}")
    if borne: ligne += f" ({tenu(curl / nous >= borne)} : {borne:.2f} au moins)"
    ligne += f"   secondes {nous:.3f} / {curl:.3f} = {nous / curl:.2f}   ({quoi})"
    print(ligne)
curl_sync = v[10] + s_pd
print(f"{n} reçus, curl puis fsync de chacun : {n / curl_sync:.1f} fichiers/s"
      f"   secondes {v[9]:.3f} / {curl_sync:.3f} = {v[9] / curl_sync:.2f}")
curl_pas, curl_espace = v[10] + p_pd, v[10] + e_pd
print(f"{n} reçus, le pas disque de velto seul (partiel créé, écrit, fsync, fermé, renommé ; sans réseau) :"
      f" {p_pd:.3f} s à la suite, {e_pd:.3f} s espacé comme entre deux transferts"
      f" ; curl puis ce pas espacé : secondes {v[9]:.3f} / {curl_espace:.3f} = {v[9] / curl_espace:.2f}"
      f" ; curl avec ce même pas espacé : {curl_espace / v[10]:.2f} fois curl seul"
      f" ({curl_pas / v[10]:.2f} à la suite)")
print(f"mémoire : au repos {repos / 1024:.1f} Mio ; pic en descendant 1 Gio {pic_bas / 1024:.1f} Mio"
      f" (+{(pic_bas - repos) / 1024:.1f}) ; pic en montant par 64 Mio {pic_haut / 1024:.1f} Mio (+{(pic_haut - repos) / 1024:.1f})")
PY
