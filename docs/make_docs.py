#!/usr/bin/env python3
"""Makes the programs' --help texts and manual pages from docs/programs.txt and README.md.

  make_docs.py help VERSION PROGRAMS OUT.cpp              the --help texts as a C++ table
  make_docs.py man VERSION NEWS PROGRAMS README OUTDIR    pcsim-NAME.1, pcsim.1 and pcsim.7
  make_docs.py changelog VERSION NEWS PACKAGE MAINTAINER  the Debian changelog, from NEWS
  make_docs.py check PROGRAMS README                      the README's table agrees with PROGRAMS
  make_docs.py commands README                            the README's commands, one a line

Section 1 pages take their synopsis, example and summary from PROGRAMS and their description
from the README section whose heading names the program; pcsim.7 is the README's section on
the simulated PC. The examples are shown as run where the package is installed: through the
front command pcsim, with the example files in the package's documentation folder. The top
entry of NEWS must name VERSION; its date is the pages' date.
"""
import datetime
import re
import sys
import textwrap

FIELDS = ("usage", "summary", "run", "stops", "file", "needs", "option", "asks", "exit", "see")
REPEATED = ("usage", "option", "asks")
PACKAGE = "spdif-toolkit"
EXAMPLES = f"/usr/share/doc/{PACKAGE}/examples/"
WIDTH = 80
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
                programs.append({"name": m.group(1), **{k: [] for k in REPEATED}})
                continue
            key, sep, value = line.partition(":")
            if not sep or key not in FIELDS or not programs:
                fail(f"{path}:{number}: not a field: {line}")
            value = value.strip()
            if key in REPEATED:
                programs[-1][key].append(value)
            elif key in programs[-1]:
                fail(f"{path}:{number}: {key} given twice")
            else:
                programs[-1][key] = value
    for p in programs:
        for key in ("summary", "run", "stops", "file", "exit"):
            if key not in p:
                fail(f"{path}: [{p['name']}] has no {key}")
    names = {p["name"] for p in programs}
    for p in programs:
        for other in p.get("see", "").split():
            if other not in names or other == p["name"]:
                fail(f"{path}: [{p['name']}] sees {other}, no other program")
    return programs


def installed(text):
    """Commands and paths as typed where the package is installed."""
    text = re.sub(r"build/bin/([a-z0-9]+)", r"pcsim \1", text)
    return re.sub(r"\bdocs/examples(/|\b)", EXAMPLES.rstrip("/") + r"\1", text)


def shell_words(command):
    """The command's words, split at blanks outside quotes (the quotes kept)."""
    words, word, quote = [], "", None
    for c in command:
        if quote:
            word += c
            if c == quote:
                quote = None
        elif c in "'\"":
            word += c
            quote = c
        elif c == " ":
            if word:
                words.append(word)
            word = ""
        else:
            word += c
    if word:
        words.append(word)
    for i in range(len(words) - 2, -1, -1):  # "pcsim NAME" stays on one line
        if words[i] == "pcsim":
            words[i:i + 2] = [words[i] + " " + words[i + 1]]
    return words


def wrap_command(command, width, indent=""):
    """A shell command in lines of at most width columns that run as the one line does:
    broken after && and | first, then with a backslash; later lines indented 4 more."""
    if len(indent) + len(command) <= width:
        return [indent + command]
    segments = [[]]
    for word in shell_words(command):
        segments[-1].append(word)
        if word in ("&&", "|", "||"):
            segments.append([])
    lines = []
    for segment in filter(None, segments):
        line = indent + ("    " if lines else "")
        start = len(line)
        for word in segment:
            if len(line) > start and len(line) + 1 + len(word) + 2 > width and word not in ("&&", "|", "||"):
                lines.append(line + " \\")
                line = indent + "    " + word
            else:
                line = line + " " + word if len(line) > start else line + word
        lines.append(line)
    return lines


def wrap(text, first, rest=None):
    return textwrap.wrap(text, WIDTH, initial_indent=first,
                         subsequent_indent=" " * len(first) if rest is None else rest,
                         break_on_hyphens=False, break_long_words=False)


def help_text(p, version):
    name = p["name"]
    usage = [f"pcsim {name} {u}".rstrip() for u in p["usage"] or [""]]
    lines = ["Usage: " + usage[0]]
    lines += ["       " + u for u in usage[1:]]
    lines += [f"       pcsim {name} --help | --version"]
    lines += wrap(p["summary"], "")
    if p["option"]:
        lines += ["", "Options: one argument starting with -, of these letters in either case:"]
        for option in p["option"]:
            letter, _, what = option.partition(" ")
            lines += wrap(what, f"  {letter}  ")
    if p["asks"]:
        lines += ["", "It asks, one line of standard input each:"]
        for question in p["asks"]:
            lines += wrap(question, "  ", "      ")
    lines.append("")
    lines += wrap(p["stops"], "Stops:   ")
    lines.append("Example:")
    lines += wrap_command(installed(p["run"]), WIDTH, "  ")
    lines += wrap(installed(p["file"]), "File:    ")
    if "needs" in p:
        lines += wrap(p["needs"], "Needs:   ")
    lines += wrap(p["exit"] + "; 2 for a refused PCSIM_* setting.", "Exit:    ")
    lines.append("")
    lines += wrap(f"The simulated PC is set with PCSIM_* environment variables: see pcsim(7) and "
                  f"pcsim-{name}(1).", "")
    for line in lines:
        if len(line) > WIDTH:
            fail(f"{name}: a --help line of {len(line)} columns: {line}")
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
        rows.append(f'    {{"{p["name"].upper()}", {c_string(p["summary"])},\n'
                    f'        {c_string(help_text(p, version))}}},')
    source = (
        "// Made by docs/make_docs.py from docs/programs.txt: edit that file instead.\n"
        '#include "program_help.h"\n\n'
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
            for b in command_lines(block, CODE_WIDTH):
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


# A code block's lines stand 11 columns in on an 80-column page, an example's 7.
CODE_WIDTH = WIDTH - 11
EXAMPLE_WIDTH = WIDTH - 7


def command_lines(block, width):
    """A code block's lines, its long commands wrapped to width (a command continued with a
    backslash joined first); other lines (a screen, a listing) as they are."""
    out = []
    i = 0
    while i < len(block):
        line = block[i]
        text = line[2:] if line.startswith("$ ") else line
        if not COMMAND.match(text) or len(line) <= width and not line.endswith("\\"):
            out.append(line)
            i += 1
            continue
        while line.endswith("\\") and i + 1 < len(block):
            i += 1
            line = line[:-1].rstrip() + " " + block[i].strip()
        i += 1
        prompt = "$ " if line.startswith("$ ") else ""
        wrapped = wrap_command(line[len(prompt):], width - len(prompt))
        out += [prompt + wrapped[0]] + [" " * len(prompt) + w for w in wrapped[1:]]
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


def read_news(path):
    """NEWS's entries, newest first: (version, date, the entry's lines)."""
    entries = []
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            m = re.fullmatch(r"(\d+\.\d+\.\d+) \((\d{4}-\d\d-\d\d)\)", line)
            if m:
                datetime.date.fromisoformat(m.group(2))
                entries.append((m.group(1), m.group(2), []))
            elif entries:
                entries[-1][2].append(line)
    if not entries:
        fail(f"{path}: no entry such as '1.0.0 (2027-01-31)'")
    for version, date, lines in entries:
        while lines and not lines[-1].strip():
            lines.pop()
        while lines and not lines[0].strip():
            lines.pop(0)
        if not lines:
            fail(f"{path}: {version} says nothing")
    return entries


def release_date(version, news_path):
    top = read_news(news_path)[0]
    if top[0] != version:
        fail(f"{news_path}: the top entry is {top[0]}, the project's version is {version}")
    return top[1]


def th(name, section, version, date):
    return f'.TH {name.upper()} {section} "{date}" "{TITLE} {version}" "{TITLE}"\n.nh'


def page_name(program):
    return f"pcsim-{program}"


def see_also(names):
    return ", ".join(f"\\fB{escape_code(n)}\\fR({s})" for n, s in names)


def exit_status(readme, own):
    """The program's own codes, then the platform's table from the README."""
    found = readme_section(readme, lambda t: t == "Exit codes and output streams")
    if not found:
        fail('README.md has no section "Exit codes and output streams"')
    level, body = found
    table = []
    for line in body:
        if table and not line.startswith("|"):
            break
        if line.startswith("|"):
            table.append(line)
    if not table:
        fail('the README\'s "Exit codes and output streams" has no table')
    out = [".SH EXIT STATUS"] + text_lines(own)
    return out + [".PP", "Every program of the toolkit, from the simulated PC:"] + markdown_to_man(table, level)


def program_page(p, readme, version, date, names):
    name = p["name"]
    upper = name.upper()
    found = readme_section(readme, lambda title: upper in re.findall(r"[A-Z0-9]+", title))
    if not found:
        fail(f"README.md has no section for {upper}")
    level, body = found
    heading = next(l for l in readme if re.match(r"#+ ", l) and upper in re.findall(r"[A-Z0-9]+", l))
    title_names = [w for w in re.findall(r"[A-Z0-9]+", heading) if w.lower() in names]
    page = page_name(name)
    out = [th(page, 1, version, date), ".SH NAME",
           f"{escape_code(page)} \\- {escape_plain(p['summary'][0].lower() + p['summary'][1:].rstrip('.'))}",
           ".SH SYNOPSIS"]
    for u in p["usage"] or [""]:
        out += [f".B pcsim {name}"] + ([escape_plain(u)] if u else []) + [".br"]
    out += [f".B pcsim {name}", "\\-\\-help | \\-\\-version", ".SH DESCRIPTION"]
    if title_names != [upper]:  # a section shared with other programs: this one first
        out += text_lines(p["summary"])
    out += markdown_to_man([installed(l) for l in body], level - 1)
    out += [".SH EXAMPLE", ".PP", ".nf"]
    out += ["\\&" + escape_code(l) for l in wrap_command(installed(p["run"]), EXAMPLE_WIDTH)]
    out += [".fi", ".PP"]
    out += text_lines("How it stops: " + p["stops"] + ". Its file: " + installed(p["file"]) + ".")
    if "needs" in p:
        out += text_lines("It needs " + p["needs"] + ".")
    out += [".SH OPTIONS"]
    if p["option"]:
        out += [".PP", "Options are one argument that starts with \\fB\\-\\fR, made of these letters in either case:"]
        for option in p["option"]:
            letter, _, what = option.partition(" ")
            out += [".TP", ".B " + letter] + text_lines(what)
    if p["asks"]:
        out += [".PP", "It asks these questions, each answered by one line of standard input:"]
        for question in p["asks"]:
            prompt, _, what = question.partition(": ")
            out += [".TP", ".B " + escape_code(prompt)] + text_lines(what)
    out += [".TP", ".B \\-\\-help", "The usage, the example above and how the program stops; exit code 0.",
            ".TP", ".B \\-\\-version", "The toolkit's version; exit code 0.", ".PP",
            "Either is taken only as the one argument; the machine is not started and nothing is made."]
    out += exit_status(readme, upper + ": " + p["exit"] + ".")
    out += [".SH ENVIRONMENT",
            "The simulated PC behind the program is set with \\fBPCSIM_*\\fR variables, read once at start;",
            "see \\fBpcsim\\fR(7).", ".SH SEE ALSO"]
    siblings = [(page_name(o), 1) for o in p.get("see", "").split()]
    out.append(see_also(siblings + [("pcsim", 1), ("pcsim", 7)]))
    return "\n".join(out) + "\n"


def front_page(programs, version, date):
    out = [th("pcsim", 1, version, date), ".SH NAME",
           "pcsim \\- run a program of the S/PDIF toolkit on the simulated PC",
           ".SH SYNOPSIS", ".B pcsim", ".I name", "[\\fIargument\\fR ...]", ".br",
           ".B pcsim", ".I name", "\\-\\-help | \\-\\-version", ".br",
           ".B pcsim", "\\-\\-list | \\-\\-help | \\-\\-version",
           ".SH DESCRIPTION",
           "\\fBpcsim\\fR runs the toolkit's program \\fIname\\fR with the arguments that follow,",
           "in its own place: the program's exit status, signals, standard input and output and",
           "the terminal are the program's own. The programs are taken from the folder",
           f"\\fI../libexec/{PACKAGE}/\\fR beside \\fBpcsim\\fR's own (\\fI/usr/libexec/{PACKAGE}/\\fR",
           "where the package is installed) or, in a build tree without that folder, from",
           "\\fBpcsim\\fR's own folder; never through \\fBPATH\\fR. The name is one of those",
           "below, in lower or upper case.",
           ".SH PROGRAMS"]
    for p in programs:
        out += [".TP", f".B {p['name']}"] + text_lines(p["summary"])
        out.append(f"See \\fB{escape_code(page_name(p['name']))}\\fR(1).")
    out += [".SH OPTIONS", ".TP", ".B \\-\\-list", "Each program's name and what it does, one a line; exit code 0.",
            ".TP", ".B \\-\\-help", "The usage; exit code 0.",
            ".TP", ".B \\-\\-version", "The toolkit's version; exit code 0.",
            ".SH EXIT STATUS", ".PP", "The program's own exit status (see its page), or:",
            ".TP", ".B 1", "\\-\\-list, \\-\\-help or \\-\\-version could not be written.",
            ".TP", ".B 2", "No name, or a name that is no program of the toolkit.",
            ".TP", ".B 126", "The program is there but could not be run.",
            ".TP", ".B 127", "The program is not installed (TORMIXEL comes in its own package).",
            ".SH EXAMPLE", ".PP", ".nf"]
    out += ["\\&" + escape_code(l) for l in
            wrap_command("mkdir -p out && PCSIM_DRIVE_R=out PCSIM_KEYS=2:space,12:space "
                         "pcsim recmeas R:TONE.WAV", EXAMPLE_WIDTH)]
    out += [".fi", ".PP", "Records ten seconds of the simulated card's tone into \\fIout/TONE.WAV\\fR.",
            "\\fBman pcsim recmeas\\fR shows RECMEAS's page.",
            ".SH SEE ALSO", see_also([("pcsim", 7)] + [(page_name(p["name"]), 1) for p in programs])]
    return "\n".join(out) + "\n"


def pcsim_page(programs, readme, version, date):
    out = [th("pcsim", 7, version, date), ".SH NAME", "pcsim \\- the simulated PC behind the S/PDIF toolkit's programs"]
    for title in PCSIM_SECTIONS:
        found = readme_section(readme, lambda t, title=title: t == title)
        if not found:
            fail(f"README.md has no section \"{title}\"")
        level, body = found
        out.append(".SH " + ("DESCRIPTION" if title == PCSIM_SECTIONS[0] else "EXIT STATUS"))
        out += markdown_to_man([installed(l) for l in body], level)
    out += [".SH SEE ALSO", see_also([("pcsim", 1)] + [(page_name(p["name"]), 1) for p in programs])]
    return "\n".join(out) + "\n"


def write_man(version, news_path, programs_path, readme_path, outdir):
    date = release_date(version, news_path)
    programs = read_programs(programs_path)
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read().splitlines()
    names = {p["name"] for p in programs}
    pages = {page_name(p["name"]) + ".1": program_page(p, readme, version, date, names) for p in programs}
    pages["pcsim.1"] = front_page(programs, version, date)
    pages["pcsim.7"] = pcsim_page(programs, readme, version, date)
    for name, text in pages.items():
        with open(f"{outdir}/{name}", "w", encoding="utf-8") as f:
            f.write(text)


# ---------------------------------------------------------------- the Debian changelog

def changelog(version, news_path, package, maintainer):
    """Every NEWS entry as a changelog entry, the time of day noon UTC."""
    release_date(version, news_path)
    out = []
    for number, date, lines in read_news(news_path):
        when = datetime.datetime.fromisoformat(date + "T12:00:00+00:00")
        out += [f"{package} ({number}) unstable; urgency=medium", ""]
        out += [line.rstrip() for line in lines]
        out += ["", f" -- {maintainer}  {when.strftime('%a, %d %b %Y %H:%M:%S %z')}", ""]
    return "\n".join(out)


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
        if pending.endswith(("&&", "|")):  # the shell reads on
            continue
        commands.append(pending)
        pending = ""
    commands += [code(row[2]) for row in readme_table(readme).values() if len(row) == 5]
    return commands


def main(argv):
    if len(argv) == 5 and argv[1] == "help":
        write_help(argv[2], argv[3], argv[4])
        return 0
    if len(argv) == 7 and argv[1] == "man":
        write_man(*argv[2:])
        return 0
    if len(argv) == 6 and argv[1] == "changelog":
        sys.stdout.write(changelog(*argv[2:]))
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
