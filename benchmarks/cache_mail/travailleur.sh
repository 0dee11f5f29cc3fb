#!/usr/bin/env bash
# The mail copy's worker beside mbsync against the test Dovecot, one INBOX of
# MESSAGES messages of about 3 KB (10,000 unless given), the copy keeping all
# mail: (a) a first copy beside mbsync filling an empty Maildir, (b) three
# rounds of a pass with nothing new beside a second mbsync run, each side a
# whole new process (Dovecot and the page cache warm from (a)), taken in turns,
# (c) three rounds of the same pass behind relais_imap.py with HIGHESTMODSEQ
# taken out of STATUS (the full flag read), beside mbsync behind the same
# relay (it never uses CONDSTORE, so it does the same work as in (b)), taken
# in turns. mbsync copies the folders that the copy keeps (all but Trash and
# Junk). Wall times, ratios to mbsync, the worker's pauses, both sides'
# processor times, and both clients' commands, round trips and the server's
# time from Dovecot's raw log. Two sizes side by side without the relay:
# travailleur_echelle.sh.
# Usage: bash tests/environnement/espace.sh bash benchmarks/cache_mail/travailleur.sh BUILD_DIR [MESSAGES]
source "$(dirname "$0")/../commun/debut_banc.sh" "$@"
R=$(mktemp -d "$VELTO_ESPACE/banc.XXXXXX")
BANC="$BUILD/benchmarks/cache_mail/velto_banc_travailleur"
N=${2:-10000}
source "$ENV/cas_dovecot.sh"
trap arreter EXIT

bash "$ENV/dovecot.sh" demarrer "$BUILD"
semer_dovecot "$D/dovecot.conf" alice@courriel.test INBOX "$N" 3000 >/dev/null

source "$SRC/benchmarks/cache_mail/travailleur_commun.sh"
passe() {  # NAME [MODE]: one pass of ours with nothing new, timed as a whole process
  chrono "$1" "$BANC" alice@courriel.test secret-alice "$R/copie" "${2:-inchangee}"
  sed -n "s/^MESURE [a-z]*/INTERNE $1/p" "$R/detail"
  trafic "$1"
}
mbsyncrc "$R/mbsyncrc" alice@courriel.test secret-alice "$R/maildir"

{
  rm -f "$D"/rawlog/*
  "$BANC" alice@courriel.test secret-alice "$R/copie" premiere
  trafic premiere
  chrono mbsync_premier mbsync -c "$R/mbsyncrc" -a
  trafic mbsync_premier
  "$BANC" alice@courriel.test secret-alice "$R/copie" ecarter
  for tour in 1 2 3; do
    passe "inchangee_$tour"
    chrono "mbsync_inchange_$tour" mbsync -c "$R/mbsyncrc" -a
    trafic "mbsync_inchange_$tour"
  done

  # The same Dovecot and mail, now in plain text behind the relay.
  doveadm -c "$D/dovecot.conf" stop
  sleep 0.5
  python3 - "$D/dovecot.conf" <<'PY'
import re, sys
t = open(sys.argv[1]).read()
t = re.sub(r"(inet_listener imap \{\s*port = )\d+", r"\g<1>10143", t)
t = re.sub(r"(inet_listener imaps \{\s*port = )\d+", r"\g<1>0", t)
open(sys.argv[1], "w").write(t + "ssl = yes\n")
PY
  dovecot -c "$D/dovecot.conf"
  lancer_relais '{"sans_modseq": true}'
  # mbsync never asks for modification sequences: behind the same relay it
  # does the same work as before, through the same relay as our pass.
  for tour in 1 2 3; do
    passe "sans_modseq_$tour"
    chrono "mbsync_relais_$tour" mbsync -c "$R/mbsyncrc" -a
    trafic "mbsync_relais_$tour"
  done
} > "$R/sortie"

grep -v '^MESURE\|^TRAFIC\|^INTERNE\|^CPU' "$R/sortie"
PYTHONPATH="$SRC/benchmarks/cache_mail" python3 - "$R/sortie" "$N" <<'PY'
import statistics, sys
from sortie_travailleur import lire
m, dedans, cpu, t = lire(sys.argv[1])
def ligne(nom, ms, ref=None):
    c, a, s, noms = t.get(nom, (0, 0, 0, ""))
    interne = f" (dont la passe : {dedans[nom]:.0f} ms)" if nom in dedans else ""
    interne += f", processeur {cpu[nom]:.0f} ms" if nom in cpu else ""
    # The server's time is that of the whole process's sessions.
    interne += f", serveur {s} ms" if nom in cpu else ""
    print(f"{nom:>18} : {ms:6.0f} ms{interne}, {c:6} commandes, {a:6} allers-retours" +
          (f" ; rapport à mbsync : {ms / ref:.2f}" if ref else ""))
    print(f"{'':>18}   {noms}")
print(f"INBOX de {sys.argv[2]} messages")
print("(a) première copie : nous, liste et en-têtes mesurés dans le processus (phase des corps à part, ci-dessus) ;")
print("    mbsync, le processus entier qui remplit le Maildir")
ligne("premiere", m["premiere"], m["mbsync_premier"])
ligne("mbsync_premier", m["mbsync_premier"])
print("(b) passe sans rien de nouveau, trois tours ; de chaque côté un processus neuf entier, du lancement à la")
print("    sortie : nous, ouverture de la copie et passe du travailleur (liste des dossiers, STATUS, état relu et")
print("    réécrit, recherche des corps manquants) ; mbsync, sa synchronisation des mêmes dossiers (Pull, SyncState)")
rapports = []
for tour in (1, 2, 3):
    nous, eux = m[f"inchangee_{tour}"], m[f"mbsync_inchange_{tour}"]
    rapports.append(nous / eux)
    ligne(f"inchangee_{tour}", nous, eux)
    ligne(f"mbsync_inchange_{tour}", eux)
nous = statistics.median(m[f"inchangee_{i}"] for i in (1, 2, 3))
eux = statistics.median(m[f"mbsync_inchange_{i}"] for i in (1, 2, 3))
print(f"    médianes : nous {nous:.0f} ms, mbsync {eux:.0f} ms ; rapport des médianes {nous / eux:.2f}, "
      f"médiane des rapports {statistics.median(rapports):.2f}")
cpu_nous = statistics.median(cpu[f"inchangee_{i}"] for i in (1, 2, 3))
cpu_eux = statistics.median(cpu[f"mbsync_inchange_{i}"] for i in (1, 2, 3))
print(f"    temps processeur (médianes) : nous {cpu_nous:.0f} ms, mbsync {cpu_eux:.0f} ms")
print("(c) derrière le relais, qui retire HIGHESTMODSEQ des réponses STATUS, trois tours pris à tour de rôle ;")
print("    de chaque côté un processus neuf entier : nous, la passe qui relit tous les drapeaux des messages")
print("    gardés (STATUS, recherche de la fenêtre, UID FETCH (UID FLAGS) par 1000, comparaison aux en-têtes")
print("    copiés) ; mbsync, la même synchronisation qu'en (b), qui lit tous les drapeaux (UID FETCH 1:*)")
print("    et n'utilise jamais CONDSTORE ; le relais (Python) est sur les deux chemins")
for tour in (1, 2, 3):
    ligne(f"sans_modseq_{tour}", m[f"sans_modseq_{tour}"], m[f"mbsync_relais_{tour}"])
    ligne(f"mbsync_relais_{tour}", m[f"mbsync_relais_{tour}"])
nous = statistics.median(m[f"sans_modseq_{i}"] for i in (1, 2, 3))
eux = statistics.median(m[f"mbsync_relais_{i}"] for i in (1, 2, 3))
print(f"    médianes : nous {nous:.0f} ms, mbsync {eux:.0f} ms ; rapport des médianes {nous / eux:.2f}")
PY
