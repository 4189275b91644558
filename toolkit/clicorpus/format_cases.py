#!/usr/bin/env python3
"""Write case files in one layout, so that each reads like a table.

    toolkit/clicorpus/format_cases.py [--check] [FILE...]

Without FILE, every data/cases/*.json. With --check nothing is written: the
files not in the layout are named and the exit status is 1.

The layout:
  - the file's own keys ("comment", ...) one a line, then "cases": [ and one
    item a line, indented by two;
  - a case is compact JSON (", " and ": "), "name" first, the other keys in
    the order written, on one line when that line fits in 120 columns, else
    one key a line, the later keys under the first;
  - a table (an item with "rows") gives its shared keys on its opening line
    the same way ("name" first, when the rows share it), "rows" last, then
    one row a line, indented by four; a row is laid out as a case;
  - text is UTF-8 as written; control characters, DEL, C1 controls, line and
    paragraph separators and lone surrogates are escaped as \\uXXXX.
"""
import json
import pathlib
import re
import sys

WIDTH = 120
CASES = pathlib.Path(__file__).resolve().parent.parent.parent / "data" / "cases"
UNSAFE = re.compile("[\u007f-\u009f\u2028\u2029\ud800-\udfff]")


def dump(value):
    """Compact JSON of one value; the characters in UNSAFE only occur inside strings."""
    text = json.dumps(value, ensure_ascii=False, separators=(", ", ": "))
    return UNSAFE.sub(lambda m: "\\u%04x" % ord(m.group()), text)


def name_first(obj):
    if "name" not in obj:
        return dict(obj)
    return {"name": obj["name"], **{k: v for k, v in obj.items() if k != "name"}}


def members(obj, indent, first_line_start, end):
    """Lines of an object's members: all on the first line if it fits, else one a line.

    first_line_start goes before the first member (the object's "{" and what
    comes before it); end closes the last line."""
    pairs = [dump(k) + ": " + dump(v) for k, v in obj.items()]
    one = first_line_start + ", ".join(pairs) + end
    if len(one) <= WIDTH or len(pairs) <= 1:
        return [one]
    lines = [first_line_start + pairs[0] + ","]
    lines += [" " * indent + p + "," for p in pairs[1:-1]]
    lines.append(" " * indent + pairs[-1] + end)
    return lines


def item_lines(item, last):
    comma = "" if last else ","
    if not (isinstance(item, dict) and "rows" in item):
        obj = name_first(item) if isinstance(item, dict) else item
        if not isinstance(obj, dict) or not obj:
            return ["  " + dump(obj) + comma]
        return members(obj, 3, "  {", "}" + comma)
    shared = {k: v for k, v in item.items() if k != "rows"}
    rows = item["rows"]
    if not isinstance(rows, list) or not rows or not shared:
        return ["  " + dump(item) + comma]  # not a table the runner takes; left compact
    head = members(name_first(shared), 3, "  {", ', "rows": [')
    if len(head) > 1:  # shared keys one a line: "rows" on a line of its own
        head[-1] = head[-1][: -len(', "rows": [')] + ","
        head.append('   "rows": [')
    lines = head
    for i, row in enumerate(rows):
        end = "]}" + comma if i == len(rows) - 1 else ","
        if isinstance(row, dict) and row:
            lines += members(name_first(row), 5, "    {", "}" + end)
        else:
            lines.append("    " + dump(row) + end)
    return lines


def layout(data):
    if not isinstance(data, dict) or not isinstance(data.get("cases"), list):
        return dump(data) + "\n"
    top = [dump(k) + ": " + dump(v) for k, v in data.items() if k != "cases"]
    lines = ["{" + ",\n ".join(top + ['"cases": ['])]
    cases = data["cases"]
    for i, item in enumerate(cases):
        lines += item_lines(item, i == len(cases) - 1)
    # the file's other keys all come before "cases", which closes the file
    return "\n".join(lines) + "\n]}\n"


def main(argv):
    check = "--check" in argv
    paths = [pathlib.Path(a) for a in argv if a != "--check"] or sorted(CASES.glob("*.json"))
    wrong, invalid = [], False
    for path in paths:
        old = path.read_bytes()
        try:
            new = layout(json.loads(old.decode("utf-8"))).encode("utf-8")
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            print(f"{path}: not valid JSON: {e}", file=sys.stderr)
            invalid = True
            continue
        if new == old:
            continue
        wrong.append(path)
        if check:
            print(f"{path}: not in the layout; run {sys.argv[0]} {path}")
        else:
            path.write_bytes(new)
            print(f"{path}: rewritten")
    return 1 if invalid or (check and wrong) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
