#!/usr/bin/env python3
"""The man page of tessaly-cli against `tessaly-cli --help`: the same commands
and the same long options, so that one added to either and not to the other
fails; and the page renders without warnings.

  check_man_page.py CLI MAN_PAGE
"""
import re
import subprocess
import sys

cli, page = sys.argv[1:3]
helptext = subprocess.run([cli, "--help"], capture_output=True, text=True).stdout
roff = open(page, encoding="utf-8").read()
failures = []

# The roff source as text: escaped dashes, fonts and quoting undone.
text = roff.replace("\\-", "-").replace("\\&", "")
text = re.sub(r"\\f[BIRP]", "", text)

OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")


def commands_of_usage(t):
    found = set()
    for line in t.splitlines():
        m = re.search(r"tessaly-cli (--version|[a-z][a-z0-9-]*)", line)
        if m:
            found.add(m.group(1))
    return found


help_commands = commands_of_usage(helptext)
synopsis = text.split(".SH SYNOPSIS", 1)[1].split(".SH ", 1)[0]
man_commands = commands_of_usage(synopsis)
# Every command also has its paragraph under COMMANDS (".TP" then ".B name").
described = set(re.findall(r"^\.TP\n\.B ([a-z][a-z0-9-]*)\s*$", text.split(".SH COMMANDS", 1)[1].split(".SH ", 1)[0],
                           re.M))
for c in sorted(help_commands - man_commands):
    failures.append(f"command {c} is in --help but not in the man page's synopsis")
for c in sorted(man_commands - help_commands):
    failures.append(f"command {c} is in the man page but not in --help")
for c in sorted(help_commands - described - {"--version"}):
    failures.append(f"command {c} has no paragraph under COMMANDS")

help_options = set(OPTION.findall(helptext))
man_options = set(OPTION.findall(text))
for o in sorted(help_options - man_options):
    failures.append(f"option {o} is in --help but not in the man page")
for o in sorted(man_options - help_options):
    failures.append(f"option {o} is in the man page but not in --help")

r = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                   env={"MANWIDTH": "80", "MAN_KEEP_FORMATTING": "0", "PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"})
if r.returncode or r.stderr.strip():
    failures.append(f"man --warnings: {r.returncode} {r.stderr.strip()[:500]}")

for f in failures:
    print("FAIL:", f)
print(f"{len(help_commands)} commands, {len(help_options)} options" if not failures else f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
