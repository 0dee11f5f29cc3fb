#!/usr/bin/env bash
# Offline passes against the cloud double on cloud.nuage.test (chunked uploads,
# cuts, a cloud edit during an upload, sparse files on a 3584 MiB tmpfs,
# latency) and Apache mod_dav on 8443 (confirmed deletions, ETags read back).
# Usage: hors_connexion_passage.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
D=$(mktemp -d "$VELTO_ESPACE/passage.XXXXXX")
arreter() {
  local rc=$?
  [ "$rc" = 0 ] || tail -n 40 "$VELTO_ESPACE/apache/acces.log" >&2 || true
  mountpoint -q "$D/petit" && umount "$D/petit" || true
  bash "$ENV/faux_nuage.sh" arreter
  bash "$ENV/apache_dav.sh" arreter
}
trap arreter EXIT
bash "$ENV/apache_dav.sh" demarrer "$BUILD"
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"

A="$VELTO_ESPACE/apache/donnees/alice/Passage"
mkdir -p "$A/sous"
printf 'du cloud' > "$A/nuage.txt"
printf 'profond' > "$A/sous/profond.txt"
chown -R nobody:nogroup "$VELTO_ESPACE/apache/donnees"

mkdir -p "$D/petit" && mount -t tmpfs -o size=3584m tmpfs "$D/petit"
VELTO_CA="$BUILD/essais/ca.pem" VELTO_PASSAGE_PAIRS=1 VELTO_TMPFS_PASSAGE="$D/petit" \
  bash "$ENV/gtest_pairs.sh" "$TESTS" "PassageNuage.*:PassageApache.*"
echo "== ok"
