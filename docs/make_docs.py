#!/usr/bin/env python3
"""Makes the programs' --help texts and manual pages from docs/programs.txt and README.md.

  make_docs.py help VERSION PROGRAMS OUT.cpp         the --help texts as a C++ table
  make_docs.py man VERSION PROGRAMS README OUTDIR    NAME.1 for every program, pcsim.7
  make_docs.py check PROGRAMS README                 the README's table agrees with PROGRAMS
  make_docs.py commands README                       the README's commands, one a line

Section 1 pages take their synopsis, example and summary from PROGRAMS and their description
from the README section whose heading names the program; pcsim.7 is the README's section on
the simulated PC.
"""
import re
import sys

FIELDS = ("usage", "summary", "run", "stops", "file", "needs")
PCSIM_SECTIONS = ("The simulated PC", "Exit codes and output streams")
TITLE = "S/PDIF toolkit"


def fail(message):
    sys.exit("make_docs.py: " + message)


def read_programs(path):
    programs = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            m = re.fullmatch(r"\[([a-z0-9]+)\]", line)
            if m:
                programs.append({"name": m.group(1), "usage": []})
                continue
            key, sep, value = line.partition(":")
            if not sep or key not in FIELDS or not programs:
                fail(f"{path}:{number}: not a field: {line}")
            value = value.strip()
            if key == "usage":
                programs[-1]["usage"].append(value)
            elif key in programs[-1]:
                fail(f"{path}:{number}: {key} given twice")
            else:
                programs[-1][key] = value
    for p in programs:
        for key in ("summary", "run", "stops", "file"):
            if key not in p:
                fail(f"{path}: [{p['name']}] has no {key}")
    return programs


def shown_command(run):
    """The example as typed where the programs are installed."""
    return run.replace("build/bin/", "")


def help_text(p, version):
    name = p["name"]
    usage = [f"{name} {u}".rstrip() for u in p["usage"] or [""]]
    lines = ["Usage: " + usage[0]]
    lines += ["       " + u for u in usage[1:]]
    lines += [f"       {name} --help | --version", p["summary"], ""]
    lines.append("Stops:   " + p["stops"])
    lines.append("Example: " + shown_command(p["run"]))
    lines.append("File:    " + p["file"])
    if "needs" in p:
        lines.append("Needs:   " + p["needs"])
    lines += ["", f"The simulated PC is set with PCSIM_* environment variables: see pcsim(7) and {name}(1)."]
    return "\n".join(lines) + "\n"


def c_string(text):
    out = []
    for line in text.splitlines(keepends=True):
        escaped = line.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
        out.append('"' + escaped + '"')
    return "\n        ".join(out)


def write_help(version, programs_path, out_path):
    programs = read_programs(programs_path)
    rows = []
    for p in programs:
        rows.append(f'    {{"{p["name"].upper()}",\n        {c_string(help_text(p, version))}}},')
    source = (
        "// Made by docs/make_docs.py from docs/programs.txt: edit that file instead.\n"
        '#include "platform/program_help.h"\n\n'
        "namespace dos::detail {\n\n"
        "const ProgramHelpEntry ProgramHelpTable[] = {\n" + "\n".join(rows) + "\n};\n"
        f"const int ProgramHelpCount = {len(programs)};\n"
        f'const char* const ToolkitVersion = "{version}";\n\n'
        "} // namespace dos::detail\n")
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(source)


# ---------------------------------------------------------------- Markdown to man

def escape_plain(text):
    text = text.replace("\\", "\\e").replace("µ", "\\(mc")
    return re.sub(r"\*\*(.+?)\*\*", r"\\fB\1\\fR", text)


def escape_code(text):
    return text.replace("\\", "\\e").replace("-", "\\-").replace("µ", "\\(mc")


def inline(text):
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)  # a link's text only
    parts = text.split("`")
    if len(parts) % 2 == 0:
        fail("unbalanced ` in: " + text)
    out = []
    for i, part in enumerate(parts):
        # a code span may break after a comma, a colon or a slash, and is never hyphenated
        code = re.sub(r"([,:/|])(?=.)", r"\1\\:", escape_code(part))
        out.append(escape_plain(part) if i % 2 == 0 else "\\fB\\%" + code + "\\fR")
    return "".join(out)


def text_lines(text, prefix=""):
    """Filled text on one line, not starting with a control character."""
    lines = []
    for line in (prefix + inline(" ".join(text.split()))).split("\n"):
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return lines


def table_cells(line):
    """A table row's cells; \\| is a | inside a cell."""
    cells = re.split(r"(?<!\\)\|", line.strip().strip("|"))
    return [c.strip().replace("\\|", "|") for c in cells]


def markdown_to_man(lines, top_level):
    """Headings below top_level become .SS (or .SH for the next level down of a page)."""
    out = []
    i = 0
    n = len(lines)
    while i < n:
        line = lines[i]
        if not line.strip():
            i += 1
            continue
        m = re.match(r"(#+) (.*)", line)
        if m:
            level = len(m.group(1))
            macro = ".SH" if level == top_level + 1 and top_level == 1 else ".SS"
            title = inline(m.group(2))
            out.append(f"{macro} {title.upper() if macro == '.SH' else title}")
            i += 1
            continue
        if line.startswith("!["):
            i += 1
            continue
        if line.startswith("    "):
            block = []
            while i < n and (lines[i].startswith("    ") or not lines[i].strip()):
                block.append(lines[i][4:])
                i += 1
            while block and not block[-1].strip():
                block.pop()
            out += [".PP", ".RS 4", ".nf"]
            for b in block:
                b = escape_code(b)
                out.append("\\&" + b if b else "")
            out += [".fi", ".RE"]
            continue
        if line.startswith("|"):
            rows = []
            while i < n and lines[i].startswith("|"):
                rows.append(table_cells(lines[i]))
                i += 1
            header, body = rows[0], [r for r in rows[1:] if not re.fullmatch(r"[-: ]*", "".join(r))]
            for row in body:
                out.append(".TP")
                out += text_lines(row[0]) or ["\\&"]
                for j, cell in enumerate(row[1:], 1):
                    if j > 1:
                        out.append(".br")
                    label = header[j] if j < len(header) else ""
                    prefix = f"\\fI{escape_plain(label)}\\fR: " if label and len(row) > 2 else ""
                    out += text_lines(cell, prefix)
            continue
        if line.startswith("- "):
            item = [line[2:]]
            i += 1
            while i < n and lines[i].startswith("  ") and not lines[i].startswith("    -"):
                item.append(lines[i].strip())
                i += 1
            out += [".IP \\(bu 2"] + text_lines(" ".join(item))
            continue
        para = []
        while i < n and lines[i].strip() and not re.match(r"(#+ |- |\||    |!\[)", lines[i]):
            para.append(lines[i])
            i += 1
        out += [".PP"] + text_lines(" ".join(para))
    return out


def readme_section(readme, matches):
    """The lines under the first heading that matches, up to the next heading as high."""
    for i, line in enumerate(readme):
        m = re.match(r"(#+) (.*)", line)
        if m and matches(m.group(2)):
            level = len(m.group(1))
            end = i + 1
            while end < len(readme):
                h = re.match(r"(#+) ", readme[end])
                if h and len(h.group(1)) <= level:
                    break
                end += 1
            return level, readme[i + 1:end]
    return None


def th(name, section, version):
    return f'.TH {name.upper()} {section} "" "{TITLE} {version}" "{TITLE}"\n.nh'


def program_page(p, readme, version, names):
    name = p["name"]
    upper = name.upper()
    found = readme_section(readme, lambda title: upper in re.findall(r"[A-Z0-9]+", title))
    if not found:
        fail(f"README.md has no section for {upper}")
    level, body = found
    heading = next(l for l in readme if re.match(r"#+ ", l) and upper in re.findall(r"[A-Z0-9]+", l))
    title_names = [w for w in re.findall(r"[A-Z0-9]+", heading) if w.lower() in names]
    out = [th(name, 1, version), ".SH NAME", f"{name} \\- {escape_plain(p['summary'][0].lower() + p['summary'][1:].rstrip('.'))}",
           ".SH SYNOPSIS"]
    for u in p["usage"] or [""]:
        out += [".B " + name] + ([escape_plain(u)] if u else []) + [".br"]
    out += [".B " + name, "\\-\\-help | \\-\\-version", ".SH DESCRIPTION"]
    if title_names != [upper]:  # a section shared with other programs: this one first
        out += text_lines(p["summary"])
    out += markdown_to_man([re.sub(r"build/bin/", "", l) for l in body], level - 1)
    out += [".SH EXAMPLE", ".PP", ".nf", "\\&" + escape_code(shown_command(p["run"])), ".fi", ".PP"]
    out += text_lines("How it stops: " + p["stops"] + ". Its file: " + p["file"] + ".")
    if "needs" in p:
        out += text_lines("It needs " + p["needs"] + ".")
    out += [".SH OPTIONS", ".TP", ".B \\-\\-help", "The usage, the example above and how the program stops; exit code 0.",
            ".TP", ".B \\-\\-version", "The toolkit's version; exit code 0.", ".PP",
            "Either is taken only as the one argument; the machine is not started and nothing is made.",
            ".SH ENVIRONMENT",
            "The simulated PC behind the program is set with \\fBPCSIM_*\\fR variables, read once at start;",
            "see \\fBpcsim\\fR(7).", ".SH SEE ALSO", "\\fBpcsim\\fR(7)"]
    return "\n".join(out) + "\n"


def pcsim_page(programs, readme, version):
    out = [th("pcsim", 7, version), ".SH NAME", "pcsim \\- the simulated PC behind the S/PDIF toolkit's programs"]
    for title in PCSIM_SECTIONS:
        found = readme_section(readme, lambda t, title=title: t == title)
        if not found:
            fail(f"README.md has no section \"{title}\"")
        level, body = found
        out.append(".SH " + ("DESCRIPTION" if title == PCSIM_SECTIONS[0] else title.upper()))
        out += markdown_to_man(body, level)
    out += [".SH SEE ALSO", ", ".join(f"\\fB{p['name']}\\fR(1)" for p in programs)]
    return "\n".join(out) + "\n"


def write_man(version, programs_path, readme_path, outdir):
    programs = read_programs(programs_path)
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read().splitlines()
    names = {p["name"] for p in programs}
    pages = {p["name"] + ".1": program_page(p, readme, version, names) for p in programs}
    pages["pcsim.7"] = pcsim_page(programs, readme, version)
    for name, text in pages.items():
        with open(f"{outdir}/{name}", "w", encoding="utf-8") as f:
            f.write(text)


# ---------------------------------------------------------------- the README's table

def readme_table(readme):
    """Rows of the table whose header starts with | Program |."""
    rows = {}
    inside = False
    for line in readme:
        if line.startswith("| Program |"):
            inside = True
            continue
        if inside:
            if not line.startswith("|"):
                break
            cells = table_cells(line)
            if re.fullmatch(r"[-: ]*", "".join(cells)):
                continue
            rows[cells[0]] = cells
    return rows


def code(cell):
    m = re.fullmatch(r"`([^`]*)`", cell)
    return m.group(1) if m else None


def check(programs_path, readme_path):
    programs = read_programs(programs_path)
    with open(readme_path, encoding="utf-8") as f:
        rows = readme_table(f.read().splitlines())
    problems = []
    names = [p["name"].upper() for p in programs]
    if list(rows) != names:
        problems.append(f"the table's programs are {list(rows)}, not {names}")
    for p in programs:
        row = rows.get(p["name"].upper())
        if not row:
            continue
        if len(row) != 5:
            problems.append(f"{row[0]}: {len(row)} columns, not 5")
            continue
        expected = [p["summary"], p["run"], p["stops"], p["file"]]
        got = [row[1], code(row[2]), row[3], row[4]]
        for what, e, g in zip(("what it does", "command", "stops", "file"), expected, got):
            if e != g:
                problems.append(f"{row[0]} {what}: README has {g!r}, {programs_path} has {e!r}")
    for line in problems:
        print(line)
    return 1 if problems else 0


COMMAND = re.compile(r"(scripts/|build/bin/|bench/|PCSIM_[A-Z_]+=|mkdir |printf |mkfs\.fat |cmake |sudo |lsblk)")


def readme_commands(readme_path):
    """Every command in the README's code blocks and its table of programs, one a line."""
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read().splitlines()
    commands = []
    pending = ""
    for line in readme:
        if pending:
            pending += " " + line.strip()
        elif line.startswith("    "):
            text = line.strip()
            if text.startswith("$ "):
                text = text[2:]
            if not COMMAND.match(text):
                continue
            pending = text
        else:
            continue
        if pending.endswith("\\"):
            pending = pending[:-1].rstrip()
            continue
        commands.append(pending)
        pending = ""
    commands += [code(row[2]) for row in readme_table(readme).values() if len(row) == 5]
    return commands


def main(argv):
    if len(argv) == 5 and argv[1] == "help":
        write_help(argv[2], argv[3], argv[4])
        return 0
    if len(argv) == 6 and argv[1] == "man":
        write_man(argv[2], argv[3], argv[4], argv[5])
        return 0
    if len(argv) == 4 and argv[1] == "check":
        return check(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == "commands":
        for command in readme_commands(argv[2]):
            print(command)
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
