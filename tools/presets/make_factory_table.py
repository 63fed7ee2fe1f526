#!/usr/bin/env python3
"""Turn the factory preset tables of the product description into the C++ table of the bank.

The product description (a Markdown file) gives the factory bank as two tables:

  * the texts:  "| # | Category | Name | Tags | Description |", rows 0 to 64;
  * the values: "| # | Name | `character` | `arMode` | ... | Other settings |", rows 1 to 64,
    where "Other settings" lists only what differs from the usual values named in the sentence
    "... differ from these usual values: `mix` 100, `stereoMode` 1, ...".

Around the tables it names the category order ("the six factory categories in this order:"),
the starter entries ("four entries in this order, each naming one factory preset:"), the order
of the value pairs ("in this fixed order:") and the knob law's ends ("for attack with lo 0.5
and hi 300", "for release with lo 0.05 and hi 10").

Usage:
  make_factory_table.py DESCRIPTION.md [-o processor/FactoryPresetTable.inc]
      writes the C++ table (default output: processor/FactoryPresetTable.inc of this tree).
  make_factory_table.py --check DESCRIPTION.md [-o TABLE] [--bank DUMP]
      compares the committed table with a fresh one; with --bank also compares a dump of the
      compiled bank (written by the factory bank test) with the description, preset by preset
      and value by value, both ways. Exit status 0 when everything matches, 1 otherwise.

Bank dump format (tab-separated lines):
  category <TAB> text
  starter  <TAB> text
  preset   <TAB> index <TAB> category <TAB> name <TAB> description <TAB> tags joined by spaces
  value    <TAB> index <TAB> parameter ID <TAB> value (%.9g of the 32-bit float)

Only the Python standard library is used. The script is run by hand; the build does not run it.
"""

import argparse
import math
import os
import re
import struct
import sys

TEXT_HEADER = re.compile(r"^\|\s*#\s*\|\s*Category\s*\|\s*Name\s*\|\s*Tags\s*\|\s*Description\s*\|\s*$")
VALUE_HEADER = re.compile(r"^\|\s*#\s*\|\s*Name\s*\|\s*`character`\s*\|")
PRESET_COUNT = 65

# The extras record of the C++ builder, in its field order, with the kind of each field.
EXTRAS_FIELDS = [
    ("mix", "float"), ("drive", "float"), ("stereoMode", "int"), ("linkAmt", "float"),
    ("scHpf", "float"), ("scTilt", "float"), ("scBand", "int"), ("headroom", "float"),
    ("dry", "float"), ("noise", "int"), ("inTrim", "float"), ("outTrim", "float"),
    ("autoGain", "bool"),
]

# Builder arguments that come from the value table's own columns.
MAIN_COLUMNS = ["character", "arMode", "threshold", "ratio", "attack knob", "release knob",
                "gain", "cell", "drive", "scHpf"]
INT_ARGUMENTS = {"character", "arMode", "attack knob", "release knob"}


class TableError(Exception):
    pass


def f32(value):
    """The 32-bit float nearest to value, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def plain_number(text):
    cleaned = text.strip().replace("\u2212", "-").replace("\u2013", "-")
    try:
        float(cleaned)
    except ValueError:
        raise TableError("not a number: %r" % text)
    return cleaned


def table_rows(lines, header):
    start = [i for i, line in enumerate(lines) if header.match(line)]
    if len(start) != 1:
        raise TableError("expected one table with header %s, found %d" % (header.pattern, len(start)))
    rows = []
    for line in lines[start[0] + 2:]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
    return lines[start[0]], rows


def quoted(cell):
    if len(cell) < 2 or not cell.startswith('"') or not cell.endswith('"'):
        raise TableError("expected a quoted text: %r" % cell)
    return cell[1:-1]


def sentence_after(text, marker):
    at = text.find(marker)
    if at < 0:
        raise TableError("sentence not found: %r" % marker)
    rest = text[at + len(marker):]
    end = re.search(r"\.(\s|$)", rest)
    return rest[:end.start()] if end else rest


def quoted_list_after(text, marker):
    """The quoted texts of the sentence after marker, up to a remark in brackets."""
    return re.findall(r'"([^"]*)"', sentence_after(text, marker).split("(")[0])


def read_description(path):
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    lines = text.splitlines()

    _, text_rows = table_rows(lines, TEXT_HEADER)
    if len(text_rows) != PRESET_COUNT:
        raise TableError("the text table has %d rows, expected %d" % (len(text_rows), PRESET_COUNT))
    presets = []
    for expected_index, cells in enumerate(text_rows):
        if len(cells) != 5:
            raise TableError("text row with %d cells: %r" % (len(cells), cells))
        if int(cells[0]) != expected_index:
            raise TableError("text row %s out of order" % cells[0])
        presets.append({
            "index": expected_index,
            "category": quoted(cells[1]),
            "name": quoted(cells[2]),
            "tags": quoted(cells[3]),
            "description": quoted(cells[4]),
        })

    header, value_rows = table_rows(lines, VALUE_HEADER)
    columns = [cell.strip().strip("`") for cell in header.strip().strip("|").split("|")]
    expected_columns = ["#", "Name"] + MAIN_COLUMNS + ["Other settings"]
    if columns != expected_columns:
        raise TableError("value table columns %r, expected %r" % (columns, expected_columns))
    if len(value_rows) != PRESET_COUNT - 1:
        raise TableError("the value table has %d rows, expected %d" % (len(value_rows), PRESET_COUNT - 1))

    usual = {}
    for name, number in re.findall(r"`(\w+)`\s+([\u2212\-]?[0-9.]+)",
                                   sentence_after(text, "differ from these usual values:")):
        usual[name] = plain_number(number)
    extras_names = [name for name, _ in EXTRAS_FIELDS]
    missing = [n for n in extras_names if n not in usual and n not in ("drive", "scHpf")]
    if missing:
        raise TableError("no usual value for %s" % ", ".join(missing))

    for cells in value_rows:
        if len(cells) != len(expected_columns):
            raise TableError("value row with %d cells: %r" % (len(cells), cells))
        index = int(cells[0])
        if not 1 <= index < PRESET_COUNT:
            raise TableError("value row index %d out of range" % index)
        preset = presets[index]
        if "row" in preset:
            raise TableError("value row %d appears twice" % index)
        if cells[1] != preset["name"]:
            raise TableError("value row %d names %r, the text table %r" % (index, cells[1], preset["name"]))
        row = {}
        for column, cell in zip(MAIN_COLUMNS, cells[2:2 + len(MAIN_COLUMNS)]):
            row[column] = plain_number(cell)
        extras = dict(usual)
        extras["drive"] = row.pop("drive")
        extras["scHpf"] = row.pop("scHpf")
        other = cells[-1].strip()
        if other not in ("-", "\u2013", ""):
            for item in other.split(";"):
                words = item.split()
                if len(words) != 2 or words[0].strip("`") not in extras_names:
                    raise TableError("row %d: unknown other setting %r" % (index, item))
                extras[words[0].strip("`")] = plain_number(words[1])
        for name, kind in EXTRAS_FIELDS:
            if kind in ("int", "bool") and not re.fullmatch(r"-?\d+", extras[name]):
                raise TableError("row %d: %s must be a whole number, not %s" % (index, name, extras[name]))
            if kind == "bool" and extras[name] not in ("0", "1"):
                raise TableError("row %d: %s must be 0 or 1" % (index, name))
        for name in INT_ARGUMENTS:
            if not re.fullmatch(r"-?\d+", row[name]):
                raise TableError("row %d: %s must be a whole number, not %s" % (index, name, row[name]))
        preset["row"] = row
        preset["extras"] = extras

    for preset in presets[1:]:
        if "row" not in preset:
            raise TableError("preset %d has no value row" % preset["index"])

    categories = quoted_list_after(text, "the six factory categories in this order:")
    starters = quoted_list_after(text, "each naming one factory preset:")
    pair_order = re.findall(r"`(\w+)`", sentence_after(text, "in this fixed order:"))
    law = {}
    for which in ("attack", "release"):
        found = re.search(r"for %s with lo ([0-9.]+) and hi ([0-9.]+)" % which, text)
        if not found:
            raise TableError("knob law ends of %s not found" % which)
        law[which] = (float(found.group(1)), float(found.group(2)))
    if len(categories) != 6 or not starters or len(pair_order) != 22:
        raise TableError("category list, starter list or pair order not understood")
    names = [p["name"] for p in presets]
    for starter in starters:
        if starter not in names:
            raise TableError("starter %r is no factory preset" % starter)

    return {"presets": presets, "categories": categories, "starters": starters,
            "pair_order": pair_order, "law": law}


# ---------------------------------------------------------------------------------------------
# Writing the C++ table

def cpp_text(text):
    out = []
    for byte in text.encode("utf-8"):
        char = chr(byte)
        if char in '"\\':
            out.append("\\" + char)
        elif 32 <= byte < 127:
            out.append(char)
        else:
            out.append("\\x%02x\"\"" % byte)
    return '"' + "".join(out) + '"'


def cpp_float(number):
    text = number if ("." in number or "e" in number.lower()) else number + ".0"
    return text + "f"


def cpp_value(number, kind):
    if kind == "float":
        return cpp_float(number)
    if kind == "bool":
        return "true" if number == "1" else "false"
    return str(int(number))


def render_table(description):
    presets = description["presets"]
    out = []
    out.append("// Generated by tools/presets/make_factory_table.py from the factory preset tables of the")
    out.append("// product description. Do not edit by hand: change the tables and run the script again.")
    out.append("// Included once, by processor/FactoryPresets.cpp.")
    out.append("")
    out.append("// The six factory categories, in list order.")
    out.append("static const char* const factoryCategoryTexts[] {")
    out.append("    " + ", ".join(cpp_text(c) for c in description["categories"]))
    out.append("};")
    out.append("")
    out.append("// The quick-start entries, in order.")
    out.append("static const char* const factoryStarterTexts[] {")
    out.append("    " + ", ".join(cpp_text(s) for s in description["starters"]))
    out.append("};")
    out.append("")
    first = presets[0]
    out.append("// Preset 0 carries no values: every preset parameter stays at its default.")
    out.append("static const FactoryTextRow factoryDefaultRow {")
    out.append("    %s, %s," % (cpp_text(first["category"]), cpp_text(first["name"])))
    out.append("    %s," % cpp_text(first["description"]))
    out.append("    %s" % cpp_text(first["tags"]))
    out.append("};")
    out.append("")
    out.append("// Presets 1 to %d: category, name, character, arMode, threshold, ratio, attack knob," % (len(presets) - 1))
    out.append("// release knob, gain, cell, { mix, drive, stereoMode, linkAmt, scHpf, scTilt, scBand,")
    out.append("// headroom, dry, noise, inTrim, outTrim, autoGain }, description, tags.")
    out.append("static const FactoryValueRow factoryValueRows[] {")
    for preset in presets[1:]:
        row = preset["row"]
        extras = preset["extras"]
        main = ", ".join([
            str(int(row["character"])), str(int(row["arMode"])),
            cpp_float(row["threshold"]), cpp_float(row["ratio"]),
            str(int(row["attack knob"])), str(int(row["release knob"])),
            cpp_float(row["gain"]), cpp_float(row["cell"])])
        extra = ", ".join(cpp_value(extras[name], kind) for name, kind in EXTRAS_FIELDS)
        out.append("    // %d" % preset["index"])
        out.append("    { %s, %s," % (cpp_text(preset["category"]), cpp_text(preset["name"])))
        out.append("      %s," % main)
        out.append("      { %s }," % extra)
        out.append("      %s," % cpp_text(preset["description"]))
        out.append("      %s }," % cpp_text(preset["tags"]))
    out.append("};")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------------------------
# Checking a dump of the compiled bank

def knob_value(law, knob):
    lo, hi = f32(law[0]), f32(law[1])
    kc = min(max(int(knob), 0), 10)
    return f32(lo * math.pow(hi / lo, kc / 10.0))


def expected_values(description, preset):
    if preset["index"] == 0:
        return []
    row, extras, law = preset["row"], preset["extras"], description["law"]
    source = dict(extras)
    for column in ("character", "arMode", "threshold", "ratio", "gain", "cell"):
        source[column] = row[column]
    values = []
    for name in description["pair_order"]:
        if name == "attack":
            value = knob_value(law["attack"], row["attack knob"])
        elif name == "release":
            value = knob_value(law["release"], row["release knob"])
        elif name == "arStep":
            value = 1.0
        elif name in source:
            value = f32(float(source[name]))
        else:
            raise TableError("no value for %s in preset %d" % (name, preset["index"]))
        values.append((name, value))
    return values


def read_dump(path):
    bank = {"categories": [], "starters": [], "presets": {}, "values": {}}
    with open(path, encoding="utf-8") as handle:
        for number, line in enumerate(handle, 1):
            fields = line.rstrip("\n").split("\t")
            kind = fields[0]
            if kind == "category" and len(fields) == 2:
                bank["categories"].append(fields[1])
            elif kind == "starter" and len(fields) == 2:
                bank["starters"].append(fields[1])
            elif kind == "preset" and len(fields) == 6:
                index = int(fields[1])
                if index in bank["presets"]:
                    raise TableError("dump line %d: preset %d twice" % (number, index))
                bank["presets"][index] = {"category": fields[2], "name": fields[3],
                                          "description": fields[4], "tags": fields[5]}
                bank["values"][index] = []
            elif kind == "value" and len(fields) == 4:
                bank["values"].setdefault(int(fields[1]), []).append((fields[2], f32(float(fields[3]))))
            else:
                raise TableError("dump line %d not understood: %r" % (number, line))
    return bank


def check_bank(description, dump_path):
    bank = read_dump(dump_path)
    problems = []
    if bank["categories"] != description["categories"]:
        problems.append("categories %r, expected %r" % (bank["categories"], description["categories"]))
    if bank["starters"] != description["starters"]:
        problems.append("starters %r, expected %r" % (bank["starters"], description["starters"]))

    described = {p["index"]: p for p in description["presets"]}
    for index in sorted(set(described) | set(bank["presets"])):
        if index not in bank["presets"]:
            problems.append("preset %d (%s) is missing from the bank" % (index, described[index]["name"]))
            continue
        if index not in described:
            problems.append("the bank has preset %d (%s), the tables do not" % (index, bank["presets"][index]["name"]))
            continue
        want, have = described[index], bank["presets"][index]
        for field in ("category", "name", "description"):
            if want[field] != have[field]:
                problems.append("preset %d %s: bank %r, tables %r" % (index, field, have[field], want[field]))
        want_tags = " ".join(t for t in want["tags"].lower().split(" ") if t)
        if want_tags != have["tags"]:
            problems.append("preset %d tags: bank %r, tables %r" % (index, have["tags"], want_tags))
        want_values = expected_values(description, want)
        have_values = bank["values"].get(index, [])
        if [n for n, _ in want_values] != [n for n, _ in have_values]:
            problems.append("preset %d (%s) value order: bank %r, tables %r"
                            % (index, want["name"], [n for n, _ in have_values], [n for n, _ in want_values]))
            continue
        for (name, expected), (_, actual) in zip(want_values, have_values):
            if struct.pack("<f", expected) != struct.pack("<f", actual):
                problems.append("preset %d (%s) %s: bank %.9g, tables %.9g"
                                % (index, want["name"], name, actual, expected))
    return problems


def default_table_path():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, "..", "..", "processor", "FactoryPresetTable.inc"))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("description", help="the product description (Markdown) holding the preset tables")
    parser.add_argument("-o", "--output", default=default_table_path(), help="the C++ table file")
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    parser.add_argument("--bank", help="with --check: a dump of the compiled bank to compare")
    args = parser.parse_args(argv)

    try:
        description = read_description(args.description)
        fresh = render_table(description)
        if not args.check:
            with open(args.output, "w", encoding="utf-8", newline="\n") as handle:
                handle.write(fresh)
            print("wrote %s (%d presets)" % (args.output, len(description["presets"])))
            return 0

        problems = []
        try:
            with open(args.output, encoding="utf-8") as handle:
                committed = handle.read()
        except OSError as error:
            committed = None
            problems.append("cannot read %s: %s" % (args.output, error))
        if committed is not None and committed != fresh:
            problems.append("%s differs from the table the preset tables give; run the script again"
                            % args.output)
        if args.bank:
            problems.extend(check_bank(description, args.bank))
        for problem in problems:
            print("MISMATCH: " + problem)
        if problems:
            return 1
        print("factory bank matches the preset tables (%d presets%s)"
              % (len(description["presets"]), ", compiled values compared" if args.bank else ""))
        return 0
    except (TableError, ValueError) as error:
        print("ERROR: %s" % error)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
