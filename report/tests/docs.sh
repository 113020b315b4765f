#!/usr/bin/env bash
# The README and the man page quote quillsplit-report's help text; they must say what it says.
set -euo pipefail
bin=$1
root=$2
want=$("$bin" -h)
readme=$(sed -n '/<!-- report-help:begin -->/,/<!-- report-help:end -->/p' "$root/README.md" |
  sed '1,2d;$d' | sed '$d')
man=$(sed -n '/^\.\\" help:begin/,/^\.\\" help:end/p' "$root/man/quillsplit-report.1" |
  sed '1d;$d' | sed 's/\\-/-/g; s/^\\&//; s/\\\\/\\/g')
status=0
[[ "$readme" == "$want" ]] || { echo "README help text differs from quillsplit-report -h"; status=1; }
[[ "$man" == "$want" ]] || { echo "man page help text differs from quillsplit-report -h"; status=1; }
[[ $status -eq 0 ]] && echo "quillsplit-report help text in README and man page matches"
exit $status
