#!/usr/bin/env bash
# Sets up the machine, builds, and starts VanteloVideo with the files named
# (playlists it opens), or the program named first:
#   scripts/run.sh [playlist.xpls ...]
#   scripts/run.sh VanteloTools [arguments...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program=VanteloVideo
# A program's name has neither a folder nor an extension; a file has one.
if [ $# -gt 0 ] && [[ "$1" != */* && "$1" != *.* && ! -e "$1" ]]; then
  program="$1"
  shift
fi
# Only the programs and their plug-ins: scripts/test.sh builds the rest.
bash "$here/scripts/setup.sh" --programs
exec "$here/build/bin/$program" "$@"
