#!/usr/bin/python3
"""Checks the manual pages against the program: norvane(1) names every
command, every command has its page norvane-COMMAND(1), and every option
that `norvane COMMAND --help` lists appears in that page.

Usage: check_man_pages.py NORVANE MAN_DIR
"""
import os
import re
import subprocess
import sys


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


def main():
    norvane, man_dir = sys.argv[1], sys.argv[2]
    faults = []
    main_help = help_text(norvane)
    names = commands(main_help)
    if not names:
        faults.append("`norvane --help` lists no commands")
    main_page = page_text(os.path.join(man_dir, "norvane.1"))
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
