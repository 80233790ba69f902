#!/bin/sh
# Installs the build into a temporary prefix and uses it from there, as a
# user would: the example graphs found by name from any directory, the
# manual pages and the bash completion in their places.
# Usage: check_install.sh BUILD_DIR [CMAKE]
set -eu
build=$1
cmake=${2:-cmake}
root=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$root" "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# DESTDIR keeps even an absolute destination inside the temporary tree;
# the installed tree finds its parts relative to bin/, so it runs there.
DESTDIR=$root "$cmake" --install "$build" --prefix /opt/norvane >/dev/null
prefix=$root/opt/norvane
norvane=$prefix/bin/norvane
cd "$work"

"$norvane" examples >list.txt || fail "norvane examples exited $?"
grep -q '^denoise.json  *Wavelet denoising' list.txt || fail "norvane examples does not list denoise.json: $(cat list.txt)"
[ "$(wc -l <list.txt)" -eq "$(ls "$prefix/share/norvane/examples"/*.json | wc -l)" ] ||
    fail "norvane examples lists $(wc -l <list.txt) graphs, not one line per installed example"

"$norvane" demo -o demo -q
for name in denoise.json examples/denoise.json denoise; do
    "$norvane" render "$name" -i demo/noisy.wav -o out.wav -q || fail "render $name from an empty directory"
    [ -s out.wav ] || fail "render $name wrote nothing"
    rm out.wav
done
# A file in the working directory wins over the example of the same name.
cp "$prefix/share/norvane/examples/band_split.json" denoise.json
"$norvane" check denoise.json | grep -q '2 buffers' || fail "the installed denoise.json was used over ./denoise.json"
rm denoise.json
"$norvane" check nosuch.json >/dev/null 2>&1 && fail "check of a missing graph succeeded"

# The pages are written only where help2man is found.
if [ -d "$build/man" ]; then
    for command in "" -render -check -denoise -examples; do
        [ -s "$prefix/share/man/man1/norvane$command.1" ] || fail "no manual page norvane$command.1"
    done
    # norvane(1) points to the page of every command, a comma between two.
    sed -n '/^\.SH "SEE ALSO"/,$p' "$prefix/share/man/man1/norvane.1" | grep '^\.BR' >see_also.txt || true
    for page in "$prefix"/share/man/man1/norvane-*.1; do
        name=$(basename "$page" .1)
        grep -q "%$name (1)" see_also.txt || fail "norvane(1) does not point to $name(1): $(cat see_also.txt)"
    done
    case $(tail -n 1 see_also.txt) in *,) fail "norvane(1) ends its SEE ALSO with a comma" ;; esac
    [ "$(grep -c ',$' see_also.txt)" -eq "$(($(wc -l <see_also.txt) - 1))" ] ||
        fail "norvane(1) SEE ALSO lacks a comma between two pages: $(cat see_also.txt)"
    # Every page formats without a warning from groff.
    if command -v man >man_path.txt; then
        for page in "$prefix"/share/man/man1/*.1; do
            MANWIDTH=80 man --warnings -l "$page" >page.txt 2>page.err || fail "man -l $page exited $?"
            [ -s page.err ] && fail "man -l $(basename "$page"): $(cat page.err)"
            grep -q '^NAME' page.txt || fail "man -l $(basename "$page") shows no NAME section"
        done
    fi
fi
# The documentation with its pictures, every relative link in it leading
# to a file that was installed too.
docs=$prefix/share/doc/norvane
source_root=$(cd "$(dirname "$0")/.." && pwd)
for file in README.md CONTRIBUTING.md LICENSE $(cd "$source_root" && find docs -type f); do
    [ -s "$docs/$file" ] || fail "cmake --install did not put $file under share/doc/norvane"
done
/usr/bin/python3 - "$docs" >links.txt <<'PY' || fail "links in the installed documentation lead nowhere: $(cat links.txt)"
import os, re, sys
root = sys.argv[1]
broken = []
for folder, _, files in os.walk(root):
    for name in files:
        if not name.endswith(".md"):
            continue
        path = os.path.join(folder, name)
        for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", open(path).read()):
            if "://" not in target and not os.path.exists(os.path.join(folder, target)):
                broken.append("%s -> %s" % (os.path.relpath(path, root), target))
print("\n".join(broken))
sys.exit(1 if broken else 0)
PY
completion=$prefix/share/bash-completion/completions/norvane
[ -s "$completion" ] || fail "no bash completion installed"
# The installed completion works from there, asking the installed norvane
# (found on PATH, as a shell would) for the commands and example graphs.
if command -v bash >bash_path.txt; then
    PATH=$prefix/bin:$PATH bash -c '
        source "$1" || exit 1
        ask() { COMP_WORDS=(norvane "$@"); COMP_CWORD=$(($# )); COMPREPLY=(); _norvane; echo "${COMPREPLY[*]}"; }
        echo "commands: $(ask ren)"
        echo "graphs: $(ask check trans)"' sh "$completion" >completed.txt 2>&1 ||
        fail "sourcing the installed completion failed: $(cat completed.txt)"
    grep -qx 'commands: render' completed.txt || fail "installed completion of 'norvane ren': $(cat completed.txt)"
    grep -qx 'graphs: transient.json' completed.txt ||
        fail "installed completion of 'norvane check trans': $(cat completed.txt)"
fi
echo "installed tree works"
