#!/usr/bin/python3
"""Checks the manual pages against the program: norvane(1) names every
command, every command has its page norvane-COMMAND(1), and every option
that `norvane COMMAND --help` lists appears in that page. Checks each page
as man-db and a reader meet it: lexgrog finds its NAME line, it has the
sections a Debian user looks for, its options carry no CLI11 type names
("FLOAT:FLOAT in [0 - 100]=1"), and its examples are set line by line, not
filled and justified.

Usage: check_man_pages.py NORVANE MAN_DIR
"""
import os
import re
import shutil
import subprocess
import sys

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "DIAGNOSTICS", "ENVIRONMENT",
            "FILES", "BUGS", "EXAMPLES", "SEE ALSO"]
# What CLI11 writes after an option's value name: a type, a range, a list
# of choices, a default.
TYPE_NOISE = re.compile(r"[A-Z]:(?:INT|UINT|FLOAT|TEXT|NONNEGATIVE|POSITIVE)\b|:\{[^}]*\}| in \[[-0-9.]+ - |REQUIRED|Excludes:")


def help_text(norvane, *command):
    return subprocess.run([norvane, *command, "--help"], capture_output=True, text=True, check=True).stdout


def commands(main_help):
    section = main_help.split("Subcommands:\n", 1)[1].split("\n\n", 1)[0]
    names = [m.group(1) for m in re.finditer(r"^  ([a-z][a-z0-9-]*)\b", section, re.M)]
    return [n for n in names if n != "help"]


def options(command_help):
    """Every option name in an "Options:" listing: "  -i,--input IN ..."."""
    names = []
    for m in re.finditer(r"^  (-[^\s]+)", command_help, re.M):
        names += [n for n in m.group(1).split(",") if n.startswith("-")]
    return names


def page_text(path):
    """The page as text: roff's font changes and escapes removed."""
    with open(path) as f:
        text = f.read()
    text = re.sub(r"\\f(\[[A-Z]*\]|[BIRP])", "", text)
    return text.replace("\\-", "-").replace("\\%", "").replace("\\(aq", "'")


def sections(roff):
    """The page's sections by name, each the roff source of its body."""
    parts = re.split(r'^\.SH +"?([^"\n]*)"?\n', roff, flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


def page_faults(path):
    name = os.path.basename(path)
    with open(path) as f:
        roff = f.read()
    faults = []
    found = sections(roff)
    for section in SECTIONS:
        if section not in found:
            faults.append("%s has no %s section" % (name, section))
    for match in TYPE_NOISE.finditer(page_text(path)):
        faults.append("%s shows CLI11's type noise %r" % (name, match.group(0)))
    # Every command line of the examples lies between .nf and .fi.
    filled = True
    for line in found.get("EXAMPLES", "").splitlines():
        if line.startswith(".nf"):
            filled = False
        elif line.startswith(".fi"):
            filled = True
        elif filled and re.match(r"(\\fB)?norvane ", line):
            faults.append("%s fills and justifies the example %r" % (name, line))
    if shutil.which("lexgrog"):
        lexgrog = subprocess.run(["lexgrog", path], capture_output=True, text=True)
        if lexgrog.returncode != 0 or " - " not in lexgrog.stdout:
            faults.append("lexgrog finds no NAME line in %s: %s%s" % (name, lexgrog.stdout, lexgrog.stderr))
    if shutil.which("man"):
        shown = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, text=True,
                               env=dict(os.environ, MANWIDTH="80"))
        if shown.returncode != 0 or shown.stderr:
            faults.append("man --warnings -l %s: %s" % (name, shown.stderr.strip()))
    return faults


def main():
    norvane, man_dir = sys.argv[1], sys.argv[2]
    faults = []
    main_help = help_text(norvane)
    names = commands(main_help)
    if not names:
        faults.append("`norvane --help` lists no commands")
    main_page = page_text(os.path.join(man_dir, "norvane.1"))
    for variable in ["NORVANE_MODULE", "TMPDIR"]:
        if variable not in sections(main_page).get("ENVIRONMENT", ""):
            faults.append("norvane.1 does not explain %s under ENVIRONMENT" % variable)
    for page in sorted(os.listdir(man_dir)):
        if page.endswith(".1"):
            faults += page_faults(os.path.join(man_dir, page))
    for option in options(main_help):
        if option not in main_page:
            faults.append("norvane.1 lacks %s" % option)
    for name in names:
        if not re.search(r"\b%s\b" % re.escape(name), main_page):
            faults.append("norvane.1 does not name the command %s" % name)
        path = os.path.join(man_dir, "norvane-%s.1" % name)
        if not os.path.exists(path):
            faults.append("no page norvane-%s.1" % name)
            continue
        page = page_text(path)
        for option in options(help_text(norvane, name)):
            if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(option), page):
                faults.append("norvane-%s.1 lacks %s" % (name, option))
    for fault in faults:
        print(fault)
    print("%d commands, %d faults" % (len(names), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
