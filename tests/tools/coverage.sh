#!/usr/bin/env bash
# Lines and branches of every program reached by the reference cases.
#
#   tests/tools/coverage.sh
#
# Builds the coverage preset (gcc -O0 --coverage), runs every case, and writes
# build/coverage/report/index.html (per program, with line and branch counts)
# and build/coverage/report/summary.txt. Every line left unreached must be
# explained in tests/coverage-notes.md, which is copied beside the report;
# the script fails on an unreached line that the notes do not name.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
report=$root/build/coverage/report

[[ -d build/coverage ]] && find build/coverage -name '*.gcda' -delete
cmake --workflow --preset coverage

filters=()
for family in file-echo file-inspect numeric-args arg-option interactive process env-fixed; do
  filters+=(--filter "$family/")
done
rm -rf "$report"
mkdir -p "$report"
gcovr --root "$root" "${filters[@]}" --exclude-unreachable-branches \
  --html-details "$report/index.html" --html-title "clicorpus: what the reference cases reach" \
  --txt "$report/summary.txt" --json "$report/coverage.json" build/coverage
cp tests/coverage-notes.md "$report/notes.md"
tail -n 3 "$report/summary.txt"

# Every unreached line must stand in the notes: a row `| file | line text | why |`.
python3 - "$report/coverage.json" tests/coverage-notes.md <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
noted = set()
for row in open(sys.argv[2]):
    cells = [c.strip() for c in row.strip().strip('|').split('|')]
    if len(cells) >= 3 and cells[0].startswith('`'):
        noted.add((cells[0].strip('`'), cells[1].strip('`')))
unexplained = []
for f in data['files']:
    source = open(f['file']).read().split('\n')
    for line in f['lines']:
        if line.get('gcovr/noncode') or line['count'] > 0:
            continue
        text = source[line['line_number'] - 1].strip()
        if (f['file'], text) not in noted:
            unexplained.append(f"{f['file']}:{line['line_number']}: {text}")
if unexplained:
    print("unreached lines that tests/coverage-notes.md does not explain:")
    print("\n".join(unexplained))
    sys.exit(1)
print("every unreached line is explained in tests/coverage-notes.md")
PY
echo "report: $report/index.html"
