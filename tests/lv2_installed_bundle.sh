#!/bin/sh
# Installs the build into a temporary prefix and checks that LV2 hosts find
# the bundle under lib/lv2 of it and that every plug-in there instantiates
# and runs (lv2bench), the module loaded from inside the installed bundle.
#
#   lv2_installed_bundle.sh BUILD_DIRECTORY
set -eu
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/norvane-lv2-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT INT TERM

cmake --install "$build" --prefix "$prefix" >/dev/null
bundle=$prefix/lib/lv2/norvane.lv2
for file in manifest.ttl norvane_lv2.so norvane_wavelets.so denoise-mono.ttl denoise-stereo.ttl band.ttl \
            freeze.ttl transient.ttl cross.ttl graph.ttl; do
    [ -f "$bundle/$file" ] || { echo "missing $bundle/$file" >&2; exit 1; }
done

LV2_PATH=$prefix/lib/lv2
export LV2_PATH
count=$(lv2ls | grep -c '^http://norvane.org/plugins/')
[ "$count" -eq 7 ] || { echo "lv2ls lists $count plug-ins of the bundle, not 7" >&2; exit 1; }
for uri in $(lv2ls | grep '^http://norvane.org/plugins/'); do
    out=$(lv2bench -b 256 -n 8192 "$uri" 2>&1)
    echo "$out" | grep -q "$uri" || { echo "lv2bench did not run $uri:" >&2; echo "$out" >&2; exit 1; }
done
echo "installed bundle: 7 plug-ins run from $bundle"
