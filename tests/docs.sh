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

# Every man page of the project renders without a warning, and shows every line of its source:
# troff takes a line that starts with '.' or "'" for a request, and drops a text line that does,
# often without a warning ("'_', an index ..." loses its sentence). So a page may start a line
# with a control character only for a comment or a request of the man macros, and every text
# line, and every argument of a font macro, must be found in the rendered page.
command -v groff >/dev/null || { echo "groff is needed to check the man pages"; exit 1; }
pages=()
while IFS= read -r -d '' page; do
  grep -q '^\.TH ' "$page" && pages+=("$page")
done < <(find "$root" \( -name .git -o -name 'build*' \) -prune -o -type f -name '*.[1-9]' -print0)
[[ ${#pages[@]} -gt 0 ]] || { echo "no man page found under $root"; exit 1; }
for page in "${pages[@]}"; do
  warnings=$(groff -ww -man -z "$page" 2>&1) || warnings+=" (groff failed)"
  [[ -z $warnings ]] || { echo "$page renders with warnings: $warnings"; status=1; }
done
python3 - "${pages[@]}" <<'CHECK' || status=1
import re
import subprocess
import sys

# the man macros and the few requests a page may use
KNOWN = set("TH SH SS PP LP P TP IP HP RS RE B I BR BI IR IB RB RI SM SB nf fi br sp in ti ad na "
            "ne EX EE UR UE MT ME SY YS OP ft ce hy nh".split())
FONT_MACROS = {"B": " ", "I": " ", "SM": " ", "SB": " ", "BR": "", "BI": "", "IR": "", "IB": "",
               "RB": "", "RI": ""}  # with what their arguments are joined
# escapes as -Tascii shows them; a line with any other is not compared
SHOWN = {"-": "-", "&": "", "e": "\\", "\\": "\\", "fB": "", "fI": "", "fR": "", "fP": "",
         "(aq": "'", "(mu": "x"}


def words(text):
    # a line may break after a hyphen: "new-" at a line's end, "style" on the next
    return re.sub(r"(?<=\S-)\s+", "", " ".join(text.split()))


def shown_text(text):
    """text as the page shows it, or None when it holds an escape not in SHOWN"""
    unknown = []
    shown = re.sub(r"\\(\(..|f.|.)",
                   lambda m: SHOWN[m[1]] if m[1] in SHOWN else unknown.append(m[1]) or "",
                   re.sub(r'\\".*', "", text))
    return None if unknown else shown


def faults_of(page):
    faults = []
    rendered = words(subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rHY=0", page],
                                    capture_output=True, text=True, check=True).stdout)
    with open(page) as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            text = line
            if line[:1] in (".", "'"):
                request = line[1:].lstrip()
                if request == "" or request.startswith('\\"'):
                    continue  # a comment
                name = request.split()[0]
                if line[0] == "'" or name not in KNOWN:
                    faults.append(f"{page}:{number}: text taken for a request (start it with "
                                  f"\\&): {line}")
                    continue
                if name not in FONT_MACROS:
                    continue
                arguments = re.findall(r'"((?:[^"]|"")*)"|(\S+)', request[len(name):])
                text = FONT_MACROS[name].join(quoted.replace('""', '"') or plain
                                              for quoted, plain in arguments)
            shown = shown_text(text)
            if shown is not None and words(shown) not in rendered:
                faults.append(f"{page}:{number}: not in the rendered page: {line}")
    return faults


faults = [fault for page in sys.argv[1:] for fault in faults_of(page)]
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
CHECK
[[ $status -eq 0 ]] && echo "${#pages[@]} man pages render every line of their source"
exit $status
