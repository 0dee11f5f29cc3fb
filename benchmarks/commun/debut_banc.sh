# The start of a benchmark run inside the test space (bash
# tests/environnement/espace.sh bash benchmarks/ROOM/NAME.sh BUILD_DIR ...),
# sourced with its arguments: strict mode; BUILD and SRC (absolute), ENV
# (tests/environnement), D (the test Dovecot's folder) and CA (the test CA)
# set. Sourced, never run.
#   demarrer_dovecot   the test Dovecot, stopped on exit
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ENV="$SRC/tests/environnement"
D="$VELTO_ESPACE/dovecot"
CA="$BUILD/essais/ca.pem"

demarrer_dovecot() {
  bash "$ENV/dovecot.sh" demarrer "$BUILD"
  trap 'bash "$ENV/dovecot.sh" arreter || true' EXIT
}
