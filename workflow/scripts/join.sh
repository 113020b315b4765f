#!/usr/bin/env bash
# Joins the parts of one output file, in the order given, into DEST: gzip members one after the
# other are one valid gzip file. A single part is linked, not copied, when it can be.
#   join.sh DEST PART...
set -euo pipefail
dest=$1
shift
rm -f "$dest"
if [[ $# -eq 1 ]] && ln "$1" "$dest" 2>/dev/null; then
  exit 0
fi
cat -- "$@" >"$dest.joining"
mv "$dest.joining" "$dest"
