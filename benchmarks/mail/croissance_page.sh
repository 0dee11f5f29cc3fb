#!/usr/bin/env bash
# How the cost of one page grows with its folder against the test Dovecot: the
# same 200-message page with previews at the top of a folder of 1,000 and of
# 10,000 messages. For each size, each side in a process of its own: our
# listing (SELECT, UID SEARCH, the header fetch, the preview fetches, on a new
# session each round) beside the raw replay of the same command lines read
# back from Dovecot's rawlog (a TLS client that only waits for each tagged
# completion, on a new connection each round). Both are warm: each process
# makes one untimed round first, and ours runs first, so Dovecot's caches are
# filled for both. Three runs of 15 rounds; medians of time, processor time
# and peak memory (whole process), our ratio to the replay, and the 10k/1k
# growth of each side.
# Usage: bash tests/environnement/espace.sh bash benchmarks/mail/croissance_page.sh BUILD_DIR
source "$(dirname "$0")/../commun/debut_banc.sh" "$@"
TAILLES="1000 10000"
TOURS=15
demarrer_dovecot
source "$SRC/benchmarks/commun/semis_mots.sh"
for n in $TAILLES; do semer "Page$n" "$n"; done
cote() {
  "$BUILD/benchmarks/mail/velto_banc_croissance_page" "$1" alice@courriel.test secret-alice "Page$2" "$D/rawlog" $TOURS
}
R=$(mktemp "$VELTO_ESPACE/croissance_page.XXXXXX")
for essai in 1 2 3; do
  for n in $TAILLES; do
    rm -f "$D"/rawlog/*
    echo "nous $n $(cote nous "$n")" >> "$R"
    echo "rejeu $n $(cote rejeu "$n")" >> "$R"
  done
done
PYTHONPATH="$SRC/benchmarks/commun" python3 - "$R" $TAILLES <<'PY'
import sys
from medianes_croissance import medianes
chemin, petite, grande = sys.argv[1], sys.argv[2], sys.argv[3]
med = medianes(chemin)
# columns after the size: messages of the page, ms, peak KiB, commands per page, processor ms
print("page de 200 avec extraits en tête de dossier (nous : notre liste ; rejeu : les mêmes commandes, client brut)")
for taille in (petite, grande):
    n, r = med[("nous", taille)], med[("rejeu", taille)]
    print(f"  {int(taille):>6} messages : nous {n[1]:8.2f} ms {n[2] / 1024:7.1f} Mio ; "
          f"rejeu {r[1]:8.2f} ms {r[2] / 1024:7.1f} Mio ; rapport {n[1] / r[1]:5.2f} ; "
          f"page de {int(n[0])}, {int(r[3])} commandes ; processeur nous {n[4]:.2f} ms, rejeu {r[4]:.2f} ms")
crois = lambda qui, c: med[(qui, grande)][c] / med[(qui, petite)][c]
print(f"  croissance {petite} → {grande} : temps nous ×{crois('nous', 1):.2f}, rejeu ×{crois('rejeu', 1):.2f} ; "
      f"mémoire nous ×{crois('nous', 2):.2f}, rejeu ×{crois('rejeu', 2):.2f}")
PY
