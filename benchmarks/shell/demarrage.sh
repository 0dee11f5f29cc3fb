#!/usr/bin/env bash
# Cold start to the visible window, beside WebKitGTK 4.1's MiniBrowser. Runs,
# alternating, N starts of each side, every one a new process with fresh empty
# XDG folders, no account, on the test environment's X server, window manager
# and session bus, with an unlocked gnome-keyring on it as in a desktop
# session; the libraries are in the page cache on both sides, and a first
# start of each, not counted, puts them there.
#   ours:     build/…/veltosuite, from exec to its window "VeltoSuite" on the
#             screen. The window is shown by the interface's script once the
#             page and its files are loaded, its listeners set and
#             ready_to_show answered: the page is there when it appears.
#   baseline: MiniBrowser on a local copy of the same page (same HTML, style
#             sheet, icon and picture, from file:), from exec to its window on
#             the screen titled "VeltoSuite", a title the page's script sets
#             once it runs (MiniBrowser's window takes the page's title). Its
#             window comes up before that, the page still loading: the time
#             to that first window is printed too.
#             It renders as ours does: WEBKIT_DISABLE_DMABUF_RENDERER=1, which
#             the program sets for itself at its entry.
# Prints each run, the medians, what each side does and the ratio of the two
# same points (page loaded, its script run, window on the screen).
# Usage: bash tests/environnement/espace.sh bash benchmarks/shell/demarrage.sh BUILD_DIR [N]
set -euo pipefail
BUILD=$(realpath "$1")
N=${2:-5}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
MINI=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
CHRONO="$BUILD/benchmarks/shell/velto_banc_demarrage"
[ -n "${DISPLAY:-}" ] && [ -n "${VELTO_ESPACE:-}" ] || {
  echo "demarrage.sh : à lancer dans bash tests/environnement/espace.sh" >&2; exit 1; }
# MiniBrowser comes with the WebKitGTK library the program itself runs on.
[ -x "$MINI" ] || { echo "demarrage.sh : $MINI manque (paquet libwebkit2gtk-4.1-0)" >&2; exit 1; }
R=$(mktemp -d "$VELTO_ESPACE/banc-demarrage.XXXXXX")
# The keyring keeps its own HOME; each start gets its own XDG folders.
source "$SRC/tests/environnement/trousseau.sh"

# The baseline's page: the interface's own files, its addresses made relative
# to the folder, and a script that retitles the page once it has run.
P="$R/page"
mkdir -p "$P"
cp -r "$SRC/interface/assets" "$SRC/interface/icones" "$SRC/interface/demo-photos" "$P/"
sed -e 's|<title>VeltoSuite</title>|<title>Chargement</title>|' -e 's|"/|"|g' \
  -e 's|type="module" src="assets/index-[A-Za-z0-9]*\.js"|defer src="assets/pret.js"|' "$SRC/interface/index.html" >"$P/index.html"
cat >"$P/assets/pret.js" <<'JS'
document.getElementById("etat").textContent = "Interface prête.";
document.title = "VeltoSuite";
JS

# demarrer SIDE: one start with fresh XDG folders; prints the milliseconds to
# its first window on the screen and to its window titled "VeltoSuite".
demarrer() {
  local h
  h=$(mktemp -d "$R/xdg.XXXXXX")
  local xdg=(XDG_DATA_HOME="$h/donnees" XDG_CONFIG_HOME="$h/config" XDG_CACHE_HOME="$h/cache" NO_AT_BRIDGE=1)
  case $1 in
    nous) env "${xdg[@]}" "$CHRONO" VeltoSuite "$BUILD/veltosuite" 2>>"$R/nous.err" ;;
    mini) env "${xdg[@]}" WEBKIT_DISABLE_DMABUF_RENDERER=1 "$CHRONO" VeltoSuite "$MINI" "file://$P/index.html" \
            2>>"$R/mini.err" ;;
  esac
  rm -rf "$h"
}

mediane() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

demarrer nous >/dev/null || { echo "demarrage.sh : premier démarrage en échec : $(tail -3 "$R/nous.err")" >&2; exit 1; }
demarrer mini >/dev/null || { echo "demarrage.sh : MiniBrowser en échec : $(tail -3 "$R/mini.err")" >&2; exit 1; }
nous=() mini=() mini_premiere=()
for i in $(seq "$N"); do
  a=$(demarrer nous) || { echo "demarrage.sh : démarrage $i en échec : $(tail -3 "$R/nous.err")" >&2; exit 1; }
  b=$(demarrer mini) || { echo "demarrage.sh : MiniBrowser $i en échec : $(tail -3 "$R/mini.err")" >&2; exit 1; }
  read -r _ a <<<"$a"
  read -r bp b <<<"$b"
  nous+=("$a") mini+=("$b") mini_premiere+=("$bp")
  printf 'run %d: ours %s ms; MiniBrowser %s ms (its first window %s ms)\n' "$i" "$a" "$b" "$bp"
done
mn=$(mediane "${nous[@]}")
mb=$(mediane "${mini[@]}")
mp=$(mediane "${mini_premiere[@]}")
echo "ours:     veltosuite, new process, fresh XDG folders, no account (keyring on the bus, empty):"
echo "          exec -> window \"VeltoSuite\" on the screen, shown by its page once loaded (listeners set, ready_to_show answered)"
echo "baseline: MiniBrowser, new process, fresh XDG folders, the same page from file:"
echo "          exec -> window on the screen with the title its page's script sets once it runs"
echo "both cold processes with warm libraries (one start of each not counted), same X server, window manager and session bus"
printf 'median of %d: ours %s ms, MiniBrowser %s ms (its first window: %s ms), ratio %s\n' "$N" "$mn" "$mb" "$mp" \
  "$(awk -v a="$mn" -v b="$mb" 'BEGIN { printf "%.2f", a / b }')"
rm -rf "$R"
