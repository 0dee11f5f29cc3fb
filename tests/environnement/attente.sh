# Waits of the test scripts; sourced, never run. Each ends on the event it
# waits for; the ceiling (60 s, or JUSQUA_S seconds) only ends a wait for
# something that never comes, and leaves room for a busy machine.
#   jusqua CMD…              retries CMD until it succeeds; fails after the ceiling
#   port_ouvert PORT [HOST]  HOST (127.0.0.1) accepts a TCP connection on PORT
jusqua() {
  local fin=$((SECONDS + ${JUSQUA_S:-60}))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$fin" ] || return 1
    sleep 0.05
  done
}
port_ouvert() { (exec 3<>"/dev/tcp/${2:-127.0.0.1}/$1") 2>/dev/null; }
