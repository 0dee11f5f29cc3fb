#!/usr/bin/env bash
# Starts or stops a Postfix taking submissions on 587 for courriel.test, inside
# the test environment (tests/environnement/espace.sh), beside dovecot.sh's
# Dovecot: STARTTLS required, AUTH only over TLS through Dovecot's SASL
# listener, alice and bob delivered to Dovecot by LMTP, any other recipient
# refused with 550. Its configuration, queue and data live in $VELTO_ESPACE/postfix
# (configuration in postfix/conf through postfix -c), never in the machine's
# own; its log is postfix/maillog.
# Usage: postfix.sh demarrer BUILD_DIR | postfix.sh arreter
set -euo pipefail
ici="$(cd "$(dirname "$0")" && pwd)"
source "$ici/attente.sh"
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
P="$VELTO_ESPACE/postfix"
C="$P/conf"
case "$1" in
demarrer)
  build="$2"
  if [ -f "$C/main.cf" ]; then postfix -c "$C" stop >/dev/null 2>&1 || true; fi
  # The queue's own folders are made by Postfix itself, with their owners.
  rm -rf "$P"; mkdir -p "$C" "$P/queue" "$P/data"; chmod 0755 "$P"; chown postfix "$P/data"
  bash "$ici/certificat.sh" "$build" "$P/srv" mail.courriel.test
  printf 'alice@courriel.test alice/\nbob@courriel.test bob/\n' > "$P/boites"
  cat > "$C/main.cf" <<CONF
compatibility_level = 3.6
config_directory = $C
queue_directory = $P/queue
data_directory = $P/data
mail_owner = postfix
setgid_group = postdrop
myhostname = mail.courriel.test
mydomain = courriel.test
mydestination =
inet_interfaces = loopback-only
inet_protocols = ipv4
alias_maps =
alias_database =
local_recipient_maps =
virtual_mailbox_domains = courriel.test
virtual_mailbox_maps = texthash:$P/boites
virtual_transport = lmtp:inet:127.0.0.1:24
smtpd_tls_security_level = encrypt
smtpd_tls_auth_only = yes
smtpd_tls_chain_files = $P/srv.key, $P/srv.pem
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = inet:127.0.0.1:12345
smtpd_relay_restrictions = permit_sasl_authenticated, reject
smtpd_recipient_restrictions = reject_unlisted_recipient, permit_sasl_authenticated, reject
maillog_file = $P/maillog
maillog_file_prefixes = $P
biff = no
# The benchmark sends 64 MiB attached, base64 on the wire.
message_size_limit = 134217728
CONF
  cat > "$C/master.cf" <<'CONF'
127.0.0.1:587 inet n - n - - smtpd
pickup    unix  n - n 60 1 pickup
cleanup   unix  n - n -  0 cleanup
qmgr      unix  n - n 300 1 qmgr
tlsmgr    unix  - - n 1000? 1 tlsmgr
rewrite   unix  - - n -  - trivial-rewrite
bounce    unix  - - n -  0 bounce
defer     unix  - - n -  0 bounce
trace     unix  - - n -  0 bounce
verify    unix  - - n -  1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n -  - proxymap
smtp      unix  - - n -  - smtp
relay     unix  - - n -  - smtp
showq     unix  n - n -  - showq
error     unix  - - n -  - error
retry     unix  - - n -  - error
discard   unix  - - n -  - discard
local     unix  - n n -  - local
virtual   unix  - n n -  - virtual
lmtp      unix  - - n -  - lmtp
anvil     unix  - - n -  1 anvil
scache    unix  - - n -  1 scache
postlog   unix-dgram n - n - 1 postlogd
CONF
  if ! postfix -c "$C" start >/dev/null 2>&1; then
    echo "postfix.sh : Postfix ne démarre pas" >&2; tail -5 "$P/maillog" >&2 || true; exit 1
  fi
  jusqua port_ouvert 587 || true
  ;;
arreter)
  if [ -f "$C/main.cf" ]; then postfix -c "$C" stop >/dev/null 2>&1 || true; fi
  ;;
esac
