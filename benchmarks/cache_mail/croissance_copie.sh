#!/usr/bin/env bash
# How the mail copy's costs grow from 1,000 to 10,000 messages against the test
# Dovecot. For each size, each in a process of its own: our first refresh of
# the folder into an empty copy (pauses skipped) beside a raw imaplib client
# fetching the same headers and previews without storing them, and our search
# of the cached headers with the server silent (cold: the first query of the
# process; warm: the queries after it) beside Dovecot's UID SEARCH TEXT on one
# connection (first and repeated). Dovecot's own caches are filled by an
# untimed client pass first, so the peer side is warm on the server. Three runs;
# medians of time and peak memory, our ratio to the peer, and the 10k/1k growth
# of each side.
# Usage: bash tests/environnement/espace.sh bash benchmarks/cache_mail/croissance_copie.sh BUILD_DIR
source "$(dirname "$0")/../commun/debut_banc.sh" "$@"
MOTS="projet budget"
TAILLES="1000 10000"
demarrer_dovecot
source "$SRC/benchmarks/commun/semis_mots.sh"
pair() {
  python3 "$SRC/benchmarks/cache_mail/croissance_copie_imaplib.py" mail.courriel.test "$BUILD/essais/ca.pem" \
    alice@courriel.test secret-alice "$1" "$MOTS"
}
for n in $TAILLES; do
  semer "Croissance$n" "$n"
  pair "Croissance$n" >/dev/null
done
R=$(mktemp "$VELTO_ESPACE/croissance.XXXXXX")
for essai in 1 2 3; do
  for n in $TAILLES; do
    echo "nous $n $("$BUILD/benchmarks/cache_mail/velto_banc_croissance" alice@courriel.test secret-alice "Croissance$n" "$MOTS")" >> "$R"
    echo "pair $n $(pair "Croissance$n")" >> "$R"
    rm -f "$D"/rawlog/*
  done
done
PYTHONPATH="$SRC/benchmarks/commun" python3 - "$R" $TAILLES <<'PY'
import sys
from medianes_croissance import medianes
chemin, petite, grande = sys.argv[1], sys.argv[2], sys.argv[3]
med = medianes(chemin)
# columns after the size: messages, fetch ms, fetch KiB, cold ms, warm ms, search KiB, matches
lignes = [("premier rafraîchissement (nous : copie vide ; pair : récupération sans stockage)", 1, 2),
          ("recherche à froid (nous : première requête ; pair : premier UID SEARCH TEXT)", 3, 5),
          ("recherche à chaud (nous : requêtes suivantes ; pair : UID SEARCH TEXT répété)", 4, 5)]
for titre, t, m in lignes:
    print(titre)
    for taille in (petite, grande):
        n, p = med[("nous", taille)], med[("pair", taille)]
        print(f"  {int(n[0]):>6} messages : nous {n[t]:9.2f} ms {n[m] / 1024:7.1f} Mio ; "
              f"pair {p[t]:9.2f} ms {p[m] / 1024:7.1f} Mio ; rapport {n[t] / p[t]:6.2f} ; "
              f"trouvés {int(n[6])} / {int(p[6])}")
    crois = lambda qui: med[(qui, grande)][t] / med[(qui, petite)][t]
    print(f"  croissance {petite} → {grande} : nous ×{crois('nous'):.1f} ; pair ×{crois('pair'):.1f}")
PY
