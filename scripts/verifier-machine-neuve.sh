#!/usr/bin/env bash
# Runs the test command as a new user would: in a clean Debian 12 root made
# here with mmdebstrap, on a fresh clone of this repository's current commit,
# as root with a clean environment. Not run by CI: a check to make before
# adding a package or changing the test command.
# Usage: scripts/verifier-machine-neuve.sh [FOLDER]   (default: a new folder under /var/tmp)
# VELTO_GARDER_RACINE=1 keeps the root afterwards; its log is FOLDER.log.
set -euo pipefail
depot="$(cd "$(dirname "$0")/.." && pwd)"
[ "$(id -u)" = 0 ] || { echo "verifier-machine-neuve.sh : à lancer en root" >&2; exit 1; }
R="${1:-$(mktemp -d /var/tmp/velto-machine-neuve.XXXXXX)}"
journal="$R.log"
command -v mmdebstrap >/dev/null || { apt-get update -qq; DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap >/dev/null; }

montes=()
demonter() {
  local i
  for ((i = ${#montes[@]} - 1; i >= 0; i--)); do umount -l "${montes[$i]}" 2>/dev/null || true; done
  if [ "${VELTO_GARDER_RACINE:-}" != 1 ]; then rm -rf --one-file-system "$R"; fi
}
trap demonter EXIT
monter() { mount "$@"; montes+=("${!#}"); }

echo "== racine Debian 12 neuve dans $R"
rm -rf --one-file-system "$R"; mkdir -p "$R"
mmdebstrap --variant=apt --include=ca-certificates,git bookworm "$R" >"$journal" 2>&1 \
  || { tail -20 "$journal" >&2; exit 1; }
# A mount point of its own: the test namespace changes mount propagation.
monter --bind "$R" "$R"
monter -t proc proc "$R/proc"
monter --rbind /sys "$R/sys"
monter --rbind /dev "$R/dev"
monter -t tmpfs tmpfs "$R/tmp"
cp /etc/resolv.conf "$R/etc/resolv.conf"

echo "== clone de $(git -C "$depot" rev-parse --short HEAD)"
git clone -q "$depot" "$R/root/veltosuite"
git -C "$R/root/veltosuite" checkout -q "$(git -C "$depot" rev-parse HEAD)"

echo "== bash .ci/run (journal : $journal)"
debut=$SECONDS
rc=0
chroot "$R" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin CI=true LANG=C.UTF-8 \
  bash -c 'cd /root/veltosuite && bash .ci/run' >>"$journal" 2>&1 || rc=$?
echo "== fin : code $rc, $((SECONDS - debut)) s"
grep -E 'tests passed|tests failed|construction :|ccache :' "$journal" | tail -5 || true
exit $rc
