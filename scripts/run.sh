#!/usr/bin/env bash
# Sets up the machine, builds, and starts VanteloVideo (or the program named:
#   scripts/run.sh VanteloTools).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:-VanteloVideo}"
bash "$here/scripts/setup.sh"
exec "$here/build/bin/$program" "${@:2}"
