# Sourced by the refresh benchmarks, with D set to the test Dovecot's folder.
#   semer FOLDER N   N messages received one second apart up to a minute ago,
#                    written straight into the Maildir; subjects of two of eight
#                    words and the message's number ("projet" and "budget"
#                    together in 1 of 32, in that order in 1 of 64).
semer() {
  doveadm -c "$D/dovecot.conf" mailbox create -u alice@courriel.test "$1"
  python3 - "$D/mail/alice/Maildir/.$1" "$1" "$2" <<'PY'
import email.utils, os, sys, time
rep, dossier, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
for sous in ("cur", "new", "tmp"):
    os.makedirs(os.path.join(rep, sous), exist_ok=True)
mots = ["facture", "reunion", "projet", "budget", "voyage", "rapport", "equipe", "client"]
fin = int(time.time()) - 60
for i in range(1, n + 1):
    quand = fin - (n - i)
    sujet = f"{mots[i % 8]} {mots[(i // 8) % 8]} {i}"
    m = (f"From: Marie <marie@courriel.test>\r\nTo: alice@courriel.test\r\nSubject: {sujet}\r\n"
         f"Date: {email.utils.formatdate(quand)}\r\nMessage-ID: <{dossier}-{i}@banc>\r\nMIME-Version: 1.0\r\n"
         f"Content-Type: text/plain; charset=utf-8\r\n\r\nTexte du message {i}, {sujet}.\r\n").encode()
    chemin = os.path.join(rep, "cur", f"{quand}.M{i}P1.{dossier}:2,")
    open(chemin, "wb").write(m)
    os.utime(chemin, (quand, quand))
PY
  chown -R nobody:nogroup "$D/mail"
  doveadm -c "$D/dovecot.conf" mailbox status -u alice@courriel.test messages "$1" >/dev/null
}
