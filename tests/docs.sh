#!/usr/bin/env bash
# The README and the man page quote the help text; they must say what the program says.
set -euo pipefail
bin=$1
root=$2
want=$("$bin" -h 2>&1 >/dev/null || true)
readme=$(sed -n '/<!-- help:begin -->/,/<!-- help:end -->/p' "$root/README.md" | sed '1,2d;$d' |
  sed '$d')
man=$(sed -n '/^\.\\" help:begin/,/^\.\\" help:end/p' "$root/man/quillsplit.1" | sed '1d;$d' |
  sed 's/\\-/-/g; s/^\\&//; s/\\\\/\\/g')
status=0
[[ "$readme" == "$want" ]] || { echo "README help text differs from quillsplit -h"; status=1; }
[[ "$man" == "$want" ]] || { echo "man page help text differs from quillsplit -h"; status=1; }
[[ $status -eq 0 ]] && echo "help text in README and man page matches"
exit $status
