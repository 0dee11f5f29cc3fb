#!/usr/bin/env bash
# The offline folders' local cases that the plain unit run cannot reach: as the
# unprivileged user nobody (root reads and moves everything), and in a
# case-insensitive folder: one of an ext4 image made with casefold, loop-mounted
# in the test namespace, or where the kernel refuses that image, our own
# case-insensitive FUSE file system (tests/environnement/sans_casse.py).
# Usage: hors_connexion_local.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
BIN="$TESTS"
PAIRS="$SRC/tests/environnement/gtest_pairs.sh"
D=$(mktemp -d "$VELTO_ESPACE/hors-connexion-local.XXXXXX")
chmod 0755 "$D"
source "$SRC/tests/environnement/pilote.sh"
monte=
fuse=
fin() {
  [ -n "$monte" ] && umount "$D/sans-casse" 2>/dev/null || true
  [ -n "$fuse" ] && { kill "$fuse" 2>/dev/null; wait "$fuse" 2>/dev/null; } || true
  rm -rf "$D"
}
trap fin EXIT

echo "== sans les droits de root (nobody)"
mkdir "$D/nobody" && chown nobody:nogroup "$D/nobody"
# The build and source folders may sit where nobody cannot go (a clone under
# /root): nobody runs copies of the test program and of the runner.
mkdir "$D/outils"
cp "$BIN" "$PAIRS" "$D/outils/"
chmod -R a+rX "$D/outils"
setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env HOME="$D/nobody" TMPDIR="$D/nobody" VELTO_ESPACE="$D/nobody" \
  bash "$D/outils/gtest_pairs.sh" "$D/outils/velto_tests_pairs" "LocalSansDroits.*"

echo "== dossier insensible à la casse"
mkdir "$D/sans-casse"
truncate -s 32M "$D/image.ext4"
if mkfs.ext4 -q -F -O casefold "$D/image.ext4" && mount -o loop "$D/image.ext4" "$D/sans-casse" 2>"$D/mount.log"; then
  monte=1
  dossier="$D/sans-casse/dossier"
  mkdir "$dossier"
  chattr +F "$dossier"
else
  echo "ce noyau ne monte pas d’image ext4 casefold ($(tr '\n' ' ' < "$D/mount.log")) : FUSE sans_casse.py"
  mkdir "$D/dessous"
  # Debian's python3-pyfuse3 is seen only by the system interpreter.
  /usr/bin/python3 "$SRC/tests/environnement/sans_casse.py" "$D/dessous" "$D/sans-casse" &
  fuse=$!
  monte=1
  attendre "le système de fichiers sans_casse.py ne se monte pas sur $D/sans-casse" mountpoint -q "$D/sans-casse"
  dossier="$D/sans-casse"
fi
VELTO_DOSSIER_SANS_CASSE="$dossier" bash "$PAIRS" "$BIN" "LocalSansCasse.*"
umount "$D/sans-casse"
monte=
if [ -n "$fuse" ]; then
  wait "$fuse" || echec "sans_casse.py s’arrête en erreur"
  fuse=
fi
echo "== ok"
