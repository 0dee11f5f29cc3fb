# The start of an end-to-end script, sourced with its arguments BUILD_DIR and
# SOURCE_DIR: strict mode; outside the test namespace it runs the script again
# inside espace.sh (and, when the script set MONTAGES_PROPRES=1, once more in a
# mount namespace of its own, so that what it mounts is seen by no test beside
# it); then it leaves BUILD and SRC (absolute), ENV (this folder) and TESTS
# (the program of the peer cases) set. Sourced, never run.
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(realpath "$2")
if [ "${VELTO_DANS_ESPACE:-}" != 1 ]; then
  exec bash "$SRC/tests/environnement/espace.sh" bash "$0" "$BUILD" "$SRC"
fi
if [ "${MONTAGES_PROPRES:-}" = 1 ] && [ "${VELTO_MONTAGES_PROPRES:-}" != 1 ]; then
  exec env VELTO_MONTAGES_PROPRES=1 unshare --mount --propagation private bash "$0" "$BUILD" "$SRC"
fi
ENV="$SRC/tests/environnement"
TESTS="$BUILD/tests/velto_tests_pairs"
