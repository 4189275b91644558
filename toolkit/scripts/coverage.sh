#!/usr/bin/env bash
# Lines and branches of every program reached by the reference cases.
#
#   toolkit/scripts/coverage.sh
#
# Builds the coverage preset (gcc -O0 --coverage), runs every case, and writes
# build/coverage/report/index.html (per program, with line and branch counts)
# and build/coverage/report/summary.txt. Every line left unreached must be
# explained in data/coverage-notes.md, which is copied beside the report;
# the script fails on an unreached line that the notes do not name.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
report=$root/build/coverage/report

[[ -d build/coverage ]] && find build/coverage -name '*.gcda' -delete
# The cases side by side, one per processor, unless CTEST_PARALLEL_LEVEL says.
CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)} cmake --workflow --preset coverage

rm -rf "$report"
mkdir -p "$report"
# Every program, whatever its family folder: all that is compiled but the
# runner and the fault library under toolkit/ (and the compiler checks CMake
# leaves in build/). The edges C++ adds for an
# exception out of each C library call are left out: no program can take them.
gcovr --root "$root" --exclude "$root/toolkit/" --exclude "$root/tests/" --exclude "$root/build/" --exclude-unreachable-branches --exclude-throw-branches \
  --html-details "$report/index.html" --html-title "clicorpus: what the reference cases reach" \
  --txt "$report/summary.txt" --json "$report/coverage.json" build/coverage
cp data/coverage-notes.md "$report/notes.md"
tail -n 3 "$report/summary.txt"

# The branches no case takes, program by program: a list to read, not a target.
python3 - "$report/coverage.json" "$report/branches.txt" <<'PY'
import json, sys
files = json.load(open(sys.argv[1]))['files']
branches = [b for f in files for l in f['lines'] for b in l.get('branches', [])]
taken = sum(b['count'] > 0 for b in branches)
print(f"branches: {taken} of {len(branches)} taken ({100 * taken / len(branches):.1f}%), exception edges left out")
sys.stdout = open(sys.argv[2], 'w')
for f in sorted(files, key=lambda f: f['file']):
    lines = [l for l in f['lines'] if any(b['count'] == 0 for b in l.get('branches', []))]
    if not lines:
        continue
    print(f['file'])
    for l in lines:
        taken = sum(b['count'] > 0 for b in l['branches'])
        print(f"  line {l['line_number']}: {taken} of {len(l['branches'])} branches taken")
PY
echo "branches no case takes: $report/branches.txt"

# Every unreached line must stand in the notes: a row `| file | line text | why |`.
python3 - "$report/coverage.json" data/coverage-notes.md <<'PY'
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
    print("unreached lines that data/coverage-notes.md does not explain:")
    print("\n".join(unexplained))
    sys.exit(1)
print("every unreached line is explained in data/coverage-notes.md")
PY
echo "report: $report/index.html"

# Every hazard an analyser may report (data/hazards.json) is on a line some
# case reaches, or the notes say why not; no dead line is reached.
python3 toolkit/clicorpus/hazards.py --reach "$report/coverage.json"
