#!/usr/bin/env bash
# libtessaly-serve as another program uses it: `cmake --install` into a scratch
# prefix, a C program built against the installed header and pkg-config file
# alone (shared, then static, then against the 1.0 header kept in abi-1.0/),
# reading two projects on two threads; their frames must equal `tessaly-cli serve
# --rgb` of each. One version in the header, the library's file name, the .pc
# and tessaly_serve_version(); every exported symbol versioned.
#
#   install_test.sh BUILD_DIR TESSALY_CLI SOURCE_DIR [EXTRA_CFLAGS...]
set -euo pipefail
build=$1 cli=$2 src=$3
shift 3
extra=("$@")  # the sanitizer flags of a sanitizer build
command -v cc >/dev/null || { echo "no C compiler: skipped"; exit 77; }
command -v pkg-config >/dev/null || { echo "no pkg-config: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name tessaly-serve.pc)
[ -n "$pc" ] || { echo "FAIL: no tessaly-serve.pc installed"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
[ -f "$prefix/include/tessaly_serve.h" ] || { echo "FAIL: no header installed"; exit 1; }
[ "$(pkg-config --variable=prefix tessaly-serve)" = "$prefix" ] || { echo "FAIL: the .pc names another prefix"; exit 1; }
version=$(pkg-config --modversion tessaly-serve)
header=$(awk '/define TESSALY_SERVE_VERSION_(MAJOR|MINOR|PATCH)/ { v = v (v == "" ? "" : ".") $3 } END { print v }' \
  "$prefix/include/tessaly_serve_version.h")
lib=$(pkg-config --variable=libdir tessaly-serve)
[ "$version" = "$header" ] && [ -f "$lib/libtessaly-serve.so.$version" ] &&
  pkg-config --atleast-version=1.0 tessaly-serve && pkg-config --atleast-version="$version" tessaly-serve ||
  { echo "FAIL: versions disagree: .pc $version, header $header, $(ls "$lib")"; exit 1; }
if command -v readelf >/dev/null; then
  # Defined dynamic symbols: the version nodes and the versioned calls, nothing else.
  others=$(readelf --dyn-syms -W "$lib/libtessaly-serve.so" | awk '$7 != "UND" && $8 != "" && NR > 3 { print $8 }' |
           grep -Ev '^TESSALY_SERVE_1\.[0-9]+$|^tessaly_serve_[a-z_0-9]+@@?TESSALY_SERVE_1\.[0-9]+$' || true)
  [ -z "$others" ] || { echo "FAIL: exported without a version: $others"; exit 1; }
fi

fx=$src/tests/fixtures
"$cli" project --quiet -o "$work/a" --set Field_Operation=2 "$fx/es_pulldown.m2v" >/dev/null
"$cli" project --quiet -o "$work/b" --set MPEG2_Transport_PID=100,101 --set Picture_Size=0,0,8,8,32,0 \
    "$fx/ts_mpeg2.ts" >/dev/null
"$cli" serve "$work/a.tpj" --rgb -o "$work/a.ref" >/dev/null
"$cli" serve "$work/b.tpj" --rgb -o "$work/b.ref" >/dev/null

# Only the installed header: nothing of the source tree on the include path.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "${extra[@]}" -o "$work/two_shared" "$src/tests/serve/two_projects.c" \
    $(pkg-config --cflags --libs tessaly-serve) -lpthread -Wl,-rpath,"$(pkg-config --variable=libdir tessaly-serve)"
# The static archive with the shared codec libraries (`pkg-config --static` would
# also ask for the static libraries behind libavcodec, which Debian leaves out).
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "${extra[@]}" -o "$work/two_static" "$src/tests/serve/two_projects.c" \
    $(pkg-config --cflags tessaly-serve) -L"$(pkg-config --variable=libdir tessaly-serve)" \
    -Wl,-Bstatic -ltessaly-serve -Wl,-Bdynamic $(pkg-config --libs libavformat libavcodec libavutil dvdread) -lstdc++ -lm -lpthread
if ldd "$work/two_static" | grep -q tessaly-serve; then echo "FAIL: the static build loads the shared library"; exit 1; fi
# A program of the 1.0 interface, run against this library unchanged.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "${extra[@]}" -o "$work/two_1.0" "$src/tests/serve/two_projects.c" -I"$src/tests/serve/abi-1.0" \
    -L"$lib" -ltessaly-serve -lpthread -Wl,-rpath,"$lib"

fail=0
for kind in shared static 1.0; do
  "$work/two_$kind" "$work/a.tpj" "$work/a.out" "$work/b.tpj" "$work/b.out" || { echo "FAIL $kind: the program failed"; fail=1; continue; }
  for p in a b; do
    cmp -s "$work/$p.ref" "$work/$p.out" || { echo "FAIL $kind: project $p's frames differ"; fail=1; }
  done
  [ $fail = 0 ] && echo "ok $kind"
done
exit $fail
