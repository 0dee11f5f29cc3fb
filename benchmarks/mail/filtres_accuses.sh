#!/usr/bin/env bash
# Filters and receipts benchmark against the test Dovecot, in one run:
# - a 64 KiB script stored, then listed and read back, N times, by our client and
#   by a raw python3 ssl ManageSieve exchange doing the same (two new connections
#   a round, each with STARTTLS and AUTHENTICATE);
# - the receipts of one message found in a 5,000-message INBOX holding 25, N
#   times, by our client and by python3 imaplib sending the same commands on one
#   connection, opened and logged in within the timed span: EXAMINE in the first
#   round and NOOP in the others (our reserve checks its kept session with NOOP,
#   and INBOX stays open read-only), then SEARCH and the two FETCHes.
# The server is warmed by one untimed round of each before either side is timed,
# so that neither pays for its cold caches. Our client also reads the password
# from the keyring on every call; the python3 side is given it.
# Reports each time, their ratio, whether ours stays within 1.2 times the raw
# script's, and the commands each side's search sent.
# Usage: bash tests/environnement/espace.sh bash benchmarks/mail/filtres_accuses.sh BUILD_DIR
source "$(dirname "$0")/../commun/debut_banc.sh" "$@"
source "$ENV/attente.sh"
N=20
T=$(mktemp -d "$VELTO_ESPACE/banc-filtres.XXXXXX")
source "$ENV/trousseau.sh"
demarrer_dovecot
jusqua port_ouvert 4190 || true

# INBOX: 4,975 plain messages and 25 receipts of <cible@courriel.test>.
python3 "$ENV/dossier_gros.py" "$D/mail/alice/Maildir" 4975
chown -R nobody:nogroup "$D/mail"
doveadm -c "$D/dovecot.conf" mailbox status -u alice@courriel.test messages INBOX >/dev/null
for i in $(seq 25); do
  printf 'From: bob@courriel.test\r\nTo: alice@courriel.test\r\nSubject: Lu : %s\r\nIn-Reply-To: <cible@courriel.test>\r\nDate: Tue, 15 Dec 2026 08:00:%02d +0000\r\nMIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=disposition-notification; boundary="r"\r\n\r\n--r\r\nContent-Type: text/plain\r\n\r\nLu.\r\n--r\r\nContent-Type: message/disposition-notification\r\n\r\nFinal-Recipient: rfc822;bob@courriel.test\r\nOriginal-Message-ID: <cible@courriel.test>\r\nDisposition: manual-action/MDN-sent-manually; displayed\r\n\r\n--r--\r\n' "$i" "$i" \
    | doveadm -c "$D/dovecot.conf" save -u alice@courriel.test -m INBOX
done
echo "INBOX : $(doveadm -c "$D/dovecot.conf" -f flow mailbox status -u alice@courriel.test messages INBOX)"

cat > "$T/sieve.py" <<'PY'
import base64, socket, ssl, sys, time
ca, n = sys.argv[1], int(sys.argv[2])
script = b"keep;\r\n" + b"#" * (65536 - 9) + b"\r\n"
ctx = ssl.create_default_context(cafile=ca)

def reponse(f):
    lignes = []
    while True:
        l = f.readline()
        if not l:
            raise SystemExit("fermé")
        t = l.rstrip(b"\r\n")
        if t.upper() == b"OK" or t.upper().startswith(b"OK "):
            return lignes
        if t.upper().startswith(b"NO") or t.upper().startswith(b"BYE"):
            raise SystemExit(t)
        if t.endswith(b"}") and b"{" in t:
            lignes.append(f.read(int(t[t.rindex(b"{") + 1:-1].rstrip(b"+"))))
        else:
            lignes.append(t)

def session():
    s = socket.create_connection(("mail.courriel.test", 4190))
    f = s.makefile("rb")
    reponse(f)
    s.sendall(b"STARTTLS\r\n")
    reponse(f)
    t = ctx.wrap_socket(s, server_hostname="mail.courriel.test")
    f = t.makefile("rb")
    reponse(f)
    plain = base64.b64encode(b"\0alice@courriel.test\0secret-alice")
    t.sendall(b'AUTHENTICATE "PLAIN" "' + plain + b'"\r\n')
    reponse(f)
    return t, f

debut = time.monotonic()
for _ in range(n):
    t, f = session()
    t.sendall(b'PUTSCRIPT "banc" {%d+}\r\n' % len(script) + script + b"\r\n")
    reponse(f)
    t.sendall(b"LOGOUT\r\n")
    t.close()
    t, f = session()
    t.sendall(b"LISTSCRIPTS\r\n")
    if not any(l.startswith(b'"banc"') for l in reponse(f)):
        raise SystemExit("non listé")
    t.sendall(b'GETSCRIPT "banc"\r\n')
    if reponse(f)[0] != script:
        raise SystemExit("relu différent")
    t.sendall(b"LOGOUT\r\n")
    t.close()
print(f"{time.monotonic() - debut:.3f}")
PY

cat > "$T/accuses.py" <<'PY'
import imaplib, ssl, sys, time
ca, n = sys.argv[1], int(sys.argv[2])
champs = ("FROM TO CC BCC REPLY-TO SUBJECT DATE MESSAGE-ID IN-REPLY-TO REFERENCES CONTENT-TYPE "
          "DISPOSITION-NOTIFICATION-TO RETURN-PATH LIST-ID LIST-UNSUBSCRIBE PRECEDENCE AUTO-SUBMITTED "
          "X-VELTO-ALERTE X-PRIORITY IMPORTANCE PRIORITY")
ctx = ssl.create_default_context(cafile=ca)
debut = time.monotonic()
m = imaplib.IMAP4_SSL("mail.courriel.test", 993, ssl_context=ctx)
m.login("alice@courriel.test", "secret-alice")
for i in range(n):
    if i == 0:
        m.select("INBOX", readonly=True)
    else:
        m.noop()
    typ, d = m.uid("SEARCH", 'HEADER Content-Type "disposition-notification" OR HEADER In-Reply-To '
                   '"cible@courriel.test" HEADER References "cible@courriel.test"')
    uids = sorted((int(u) for u in d[0].split()), reverse=True)[:20]
    ens = ",".join(map(str, uids))
    m.uid("FETCH", ens, f"(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS ({champs})])")
    typ, d = m.uid("FETCH", ens, "(UID BODY.PEEK[])")
    if sum(1 for x in d if isinstance(x, tuple)) != 20:
        raise SystemExit("pas 20 accusés")
m.logout()
print(f"{time.monotonic() - debut:.3f}")
PY

# The raw log is whole once its sessions have ended.
sans_session() { ! doveadm -c "$D/dovecot.conf" who -1 | grep -q @; }
# The search commands the raw log holds, by kind; then the log is emptied.
commandes() {
  jusqua sans_session || true
  local recu
  recu=$(cat "$D"/rawlog/*.in 2>/dev/null || true)
  printf 'EXAMINE %s, NOOP %s, SEARCH %s, FETCH des en-têtes %s, FETCH entier %s' \
    "$(grep -c ' EXAMINE ' <<<"$recu")" "$(grep -c ' NOOP' <<<"$recu")" "$(grep -c ' UID SEARCH ' <<<"$recu")" \
    "$(grep -c 'BODY.PEEK\[HEADER.FIELDS' <<<"$recu")" "$(grep -c '(UID BODY.PEEK\[\])' <<<"$recu")"
  rm -f "$D"/rawlog/*
}

python3 "$T/sieve.py" "$CA" 1 >/dev/null
python3 "$T/accuses.py" "$CA" 1 >/dev/null
commandes >/dev/null
velto_sieve=$("$BUILD/benchmarks/mail/velto_banc_filtres_accuses" sieve $N)
python_sieve=$(python3 "$T/sieve.py" "$CA" $N)
commandes >/dev/null
velto_accuses=$("$BUILD/benchmarks/mail/velto_banc_filtres_accuses" accuses cible@courriel.test $N)
commandes_velto=$(commandes)
python_accuses=$(python3 "$T/accuses.py" "$CA" $N)
commandes_python=$(commandes)
python3 - "$N" "$velto_sieve" "$python_sieve" "$velto_accuses" "$python_accuses" <<'PY'
import sys
n = int(sys.argv[1])
vs, ps, va, pa = map(float, sys.argv[2:6])
print(f"Serveur chaud (un tour non compté de chaque avant), {n} tours de chaque côté :")
print("  filtres : par tour, deux connexions neuves (TCP, STARTTLS, AUTHENTICATE), PUTSCRIPT puis LISTSCRIPTS"
      " et GETSCRIPT ; velto demande le compte et le mot de passe au trousseau à chaque commande, python3 le reçoit")
print("  accusés : une connexion, ouverte et identifiée dans le temps compté (à froid) puis gardée (à chaud) ;"
      " velto demande le compte et le mot de passe au trousseau à chaque appel, python3 le reçoit")
for nom, v, p in (("script de 64 Kio écrit puis relu", vs, ps), ("accusés dans 5 000 messages", va, pa)):
    r = v / p
    print(f"{nom:<34} velto {v:7.3f} s ({v / n * 1000:6.1f} ms/tour)  python3 {p:7.3f} s ({p / n * 1000:6.1f} ms/tour)"
          f"  rapport {r:.2f} ({'tenu' if r <= 1.2 else 'NON TENU'} : 1,2 au plus)")
PY
echo "Commandes de la recherche en $N tours (EXAMINE au premier, NOOP aux suivants, puis une de chaque) :"
echo "  velto   : $commandes_velto"
echo "  python3 : $commandes_python"
