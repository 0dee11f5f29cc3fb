#!/usr/bin/env bash
# The offline folders' local cases that the plain unit run cannot reach: as the
# unprivileged user nobody (root reads and moves everything), and in a
# case-insensitive folder of an ext4 image made with casefold, loop-mounted in
# the test namespace. Where the kernel refuses that image, its cases are
# reported skipped here, by name.
# Usage: hors_connexion_local.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(realpath "$2")
if [ "${VELTO_DANS_ESPACE:-}" != 1 ]; then
  exec bash "$SRC/tests/environnement/espace.sh" bash "$0" "$BUILD" "$SRC"
fi
BIN="$BUILD/tests/velto_tests_unitaires"
PAIRS="$SRC/tests/environnement/gtest_pairs.sh"
D=$(mktemp -d "$VELTO_ESPACE/hors-connexion-local.XXXXXX")
chmod 0755 "$D"
monte=
fin() {
  [ -n "$monte" ] && umount "$D/sans-casse" 2>/dev/null || true
  rm -rf "$D"
}
trap fin EXIT

echo "== sans les droits de root (nobody)"
mkdir "$D/nobody" && chown nobody:nogroup "$D/nobody"
setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env HOME="$D/nobody" TMPDIR="$D/nobody" VELTO_ESPACE="$D/nobody" \
  bash "$PAIRS" "$BIN" "LocalSansDroits.*"

echo "== dossier insensible à la casse"
mkdir "$D/sans-casse"
truncate -s 32M "$D/image.ext4"
if mkfs.ext4 -q -F -O casefold "$D/image.ext4" && mount -o loop "$D/image.ext4" "$D/sans-casse" 2>"$D/mount.log"; then
  monte=1
  mkdir "$D/sans-casse/dossier"
  chattr +F "$D/sans-casse/dossier"
  VELTO_DOSSIER_SANS_CASSE="$D/sans-casse/dossier" bash "$PAIRS" "$BIN" "LocalSansCasse.*"
else
  cas=$("$BIN" --gtest_list_tests --gtest_filter='LocalSansCasse.*' | sed -n 's/^  //p' | tr '\n' ' ')
  echo "SAUTÉ : LocalSansCasse ($cas) : ce noyau ne monte pas d’image ext4 casefold ($(tr '\n' ' ' < "$D/mount.log"))"
fi
echo "== ok"
