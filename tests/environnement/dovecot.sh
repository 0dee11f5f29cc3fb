#!/usr/bin/env bash
# Starts or stops a Dovecot on the real ports (IMAPS 993, ManageSieve 4190; LMTP
# on 24 and the SASL listener on 12345 for postfix.sh's Postfix) for
# the test names, inside the test environment (tests/environnement/espace.sh).
# Usage: dovecot.sh demarrer BUILD_DIR [EXTRA_CONF_FILE] | dovecot.sh arreter
# Users: alice@courriel.test / secret-alice, bob@courriel.test / secret-bob.
# Exports nothing; the folder is $VELTO_ESPACE/dovecot (conf in dovecot.conf).
# With VELTO_DOVECOT_RELAIS=PORT, IMAP is served in plain text on that local
# port instead of IMAPS on 993, for tests/environnement/relais_imap.py to sit
# in front of it.
set -euo pipefail
ici="$(cd "$(dirname "$0")" && pwd)"
source "$ici/attente.sh"
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
D="$VELTO_ESPACE/dovecot"
# Stops the running Dovecot, if any, and returns once its master is gone and
# the ports it may have held (993 or 4190, which its login processes share)
# are closed, so that a relay or a scripted server can take them at once.
arreter() {
  [ -f "$D/dovecot.conf" ] || return 0
  local ancien
  ancien=$(cat "$D/run/master.pid" 2>/dev/null || true)
  doveadm -c "$D/dovecot.conf" stop 2>/dev/null || true
  arrete() { { [ -z "$ancien" ] || ! kill -0 "$ancien" 2>/dev/null; } && ! port_ouvert 993 && ! port_ouvert 4190; }
  jusqua arrete || { echo "dovecot.sh : le Dovecot précédent ne s'arrête pas" >&2; exit 1; }
}
case "$1" in
demarrer)
  build="$2"; extra="${3:-}"
  port_clair=0; port_imaps=993
  if [ -n "${VELTO_DOVECOT_RELAIS:-}" ]; then port_clair=$VELTO_DOVECOT_RELAIS; port_imaps=0; fi
  arreter
  rm -rf "$D"; mkdir -p "$D/run" "$D/mail" "$D/rawlog"; chmod 0755 "$D"
  bash "$ici/certificat.sh" "$build" "$D/srv" mail.courriel.test imap.ancien.test mail.ancien.test
  chown -R nobody:nogroup "$D/mail" "$D/rawlog"
  {
    printf 'alice@courriel.test:{PLAIN}secret-alice:65534:65534::%s/mail/alice::\n' "$D"
    printf 'bob@courriel.test:{PLAIN}secret-bob:65534:65534::%s/mail/bob::\n' "$D"
  } > "$D/passwd"
  cat > "$D/dovecot.conf" <<CONF
base_dir = $D/run
state_dir = $D/run/state
log_path = $D/dovecot.log
protocols = imap sieve lmtp
listen = 127.0.0.1
ssl = required
ssl_cert = <$D/srv.pem
ssl_key = <$D/srv.key
auth_mechanisms = plain login
auth_failure_delay = 0
disable_plaintext_auth = no
passdb {
  driver = passwd-file
  args = $D/passwd
}
userdb {
  driver = passwd-file
  args = $D/passwd
}
mail_location = maildir:~/Maildir
default_internal_user = nobody
default_internal_group = nogroup
default_login_user = nobody
namespace inbox {
  inbox = yes
  separator = /
  mailbox Drafts {
    special_use = \\Drafts
    auto = subscribe
  }
  mailbox Sent {
    special_use = \\Sent
    auto = subscribe
  }
  mailbox Trash {
    special_use = \\Trash
    auto = subscribe
  }
  mailbox Junk {
    special_use = \\Junk
    auto = subscribe
  }
}
protocol imap {
  rawlog_dir = $D/rawlog
}
plugin {
  sieve = file:~/sieve;active=~/.dovecot.sieve
}
service imap-login {
  inet_listener imap {
    port = $port_clair
  }
  inet_listener imaps {
    port = $port_imaps
    ssl = yes
  }
}
service managesieve-login {
  inet_listener sieve {
    port = 4190
  }
}
service lmtp {
  inet_listener lmtp {
    port = 24
  }
}
service auth {
  inet_listener sasl-postfix {
    port = 12345
  }
}
CONF
  if [ -n "$extra" ]; then cat "$extra" >> "$D/dovecot.conf"; fi
  dovecot -c "$D/dovecot.conf"
  jusqua port_ouvert "${VELTO_DOVECOT_RELAIS:-993}" \
    || { echo "dovecot.sh : Dovecot n'écoute pas sur ${VELTO_DOVECOT_RELAIS:-993}" >&2; exit 1; }
  ;;
arreter)
  arreter
  ;;
esac
