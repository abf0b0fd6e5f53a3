#!/usr/bin/env bash
# The Debian packages: cpack -G DEB from the build folder makes tessaly (the
# programs), libtessaly-serve1 (the shared library), libtessaly-serve-dev
# (header, link name, static archive, .pc) and python3-tessaly (the Python
# module). Checks their names, versions and dependencies (Debian 12 package
# names; the -dev package brings the -dev packages its .pc requires), their file
# lists (FHS and multiarch places, nothing outside /usr), lintian (no error or
# warning that is not overridden with a reason), the desktop entry and MIME file;
# then installs them into a scratch root (dpkg-deb -x) and runs the installed
# tessaly-cli --version, builds a C program with pkg-config against the installed
# -dev package and runs it on the installed library, reads a frame through the
# installed Python module (which must load the installed library), and renders
# both man pages. As root also a real dpkg install and purge in a scratch root,
# which must leave nothing.
#   package_test.sh BUILD_DIR SOURCE_DIR [EXTRA_CFLAGS...]
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
shift 2
extra=("$@")  # the sanitizer flags of a sanitizer build
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
version=$("$build/tessaly-cli" --version | sed 's/^tessaly-cli //')
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
packages=(tessaly libtessaly-serve1 libtessaly-serve-dev python3-tessaly)
[ "$(ls "$work"/out/*.deb | wc -l)" = ${#packages[@]} ] || fail "${#packages[@]} packages expected: $(ls "$work"/out/*.deb)"
deb() { echo "$work/out/${1}_${version}_${arch}.deb"; }
for p in "${packages[@]}"; do
    [ -f "$(deb "$p")" ] || fail "no $(basename "$(deb "$p")")"
    [ "$(dpkg-deb -f "$(deb "$p")" Package)" = "$p" ] || fail "$p: package name"
    [ "$(dpkg-deb -f "$(deb "$p")" Version)" = "$version" ] || fail "$p: version"
done

has() {  # has PACKAGE DEPENDENCY: the package's Depends names it
    local depends
    depends=$(dpkg-deb -f "$(deb "$1")" Depends)
    [[ ", $depends," == *", $2 "* || ", $depends," == *", $2,"* ]] || fail "$1: Depends lacks $2: $depends"
}
for lib in libavcodec59 libavformat59 libavutil57 libc6 libstdc++6; do has tessaly $lib; done
for lib in libdvdread8 libc6 libstdc++6; do has libtessaly-serve1 $lib; done
# Serving never encodes: the library needs no codec library.
[[ "$(dpkg-deb -f "$(deb libtessaly-serve1)" Depends)" == *libav* ]] &&
    fail "libtessaly-serve1 depends on a codec library: $(dpkg-deb -f "$(deb libtessaly-serve1)" Depends)"
has libtessaly-serve-dev libtessaly-serve1
for p in libtessaly-serve-dev python3-tessaly; do
    [[ "$(dpkg-deb -f "$(deb $p)" Depends)" == *"libtessaly-serve1 (= $version)"* ]] ||
        fail "$p does not depend on this very libtessaly-serve1"
done
has python3-tessaly python3
has python3-tessaly python3-numpy
# Every module the .pc requires comes from a package the -dev package depends on.
for m in $(sed -n 's/^Requires\(\.private\)\?://p' "$src/serve/tessaly-serve.pc.in" | tr ',' ' '); do
    [[ $m =~ ^[a-z] ]] || continue
    pc=$(pkg-config --variable=pcfiledir "$m" 2>/dev/null)/$m.pc
    owner=$(dpkg -S "$(readlink -f "$pc")" 2>/dev/null | cut -d: -f1) || fail "no package holds $m.pc"
    has libtessaly-serve-dev "$owner"
done

for p in "${packages[@]}"; do
    dpkg-deb -c "$(deb "$p")" | awk '{print $6}' | sed 's|^\./|/|' >"$work/$p.files"
    grep -v -E '^/usr(/|$)' "$work/$p.files" && fail "$p: files outside /usr"
    for f in /usr/share/doc/$p/copyright /usr/share/doc/$p/changelog.gz; do
        grep -qx "$f" "$work/$p.files" || fail "$f is not in $p"
    done
done
expect() {  # expect PACKAGE FILE...
    local p=$1
    shift
    for f in "$@"; do grep -qx "$f" "$work/$p.files" || fail "$f is not in $p"; done
}
lib=/usr/lib/$multiarch
expect tessaly /usr/bin/tessaly-cli /usr/share/man/man1/tessaly-cli.1.gz /usr/share/doc/tessaly/README.md
# (The library file carries the interface's version, libtessaly-serve.so.1.MINOR.PATCH.)
expect libtessaly-serve1 $lib/libtessaly-serve.so.1 "$lib/$(basename "$(readlink -f "$build/libtessaly-serve.so")")"
expect libtessaly-serve-dev /usr/include/tessaly_serve.h /usr/include/tessaly_serve_version.h \
    $lib/libtessaly-serve.so $lib/libtessaly-serve.a \
    $lib/pkgconfig/tessaly-serve.pc
site=/usr/lib/python3/dist-packages
expect python3-tessaly $site/tessaly/__init__.py $site/tessaly/_library.py
grep -q 'libtessaly-serve\.so' "$work/tessaly.files" && fail "the library is in the programs' package"
cat "$work"/*.files | grep -E '__pycache__|\.py[co]$' && fail "byte code in a package"
if [ -x "$build/tessaly" ]; then
    expect tessaly /usr/bin/tessaly /usr/share/man/man1/tessaly.1.gz /usr/share/applications/tessaly.desktop \
        /usr/share/mime/packages/tessaly.xml /usr/share/icons/hicolor/48x48/apps/tessaly.png
fi
# The library's package: shlibs and the ldconfig trigger; no maintainer script does anything.
dpkg-deb -e "$(deb libtessaly-serve1)" "$work/control"
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "no ldconfig trigger"
grep -q "^libtessaly-serve 1 libtessaly-serve1 (>= $version)" "$work/control/shlibs" || fail "shlibs"
# The Python module's: only byte-compiling it after installing and removing its
# byte code before removal, on the running system.
for p in "${packages[@]}"; do
    rm -rf "$work/c"
    dpkg-deb -e "$(deb "$p")" "$work/c"
    for s in preinst postinst prerm postrm; do
        allowed='^(#.*|set -e|)$'
        [ "$p" = python3-tessaly ] && allowed='^(#.*|set -e|fi|if \[ .*DPKG_ROOT.* \] && command -v py3(compile|clean) .*; then|	py3(compile|clean) -p python3-tessaly|)$'
        [ -e "$work/c/$s" ] && grep -v -E "$allowed" "$work/c/$s" && fail "$p: maintainer script $s does something"
    done
done
grep -q 'py3compile -p python3-tessaly' "$work/c/postinst" && grep -q 'py3clean -p python3-tessaly' "$work/c/prerm" ||
    fail "python3-tessaly: no py3compile in postinst or py3clean in prerm"
if command -v lintian >/dev/null; then
    lintian --tag-display-limit 0 "$work"/out/*.deb >"$work/lintian.log" 2>&1 || true
    grep -E '^[EW]: ' "$work/lintian.log" && fail "lintian"
fi

root=$work/root
for p in "${packages[@]}"; do dpkg-deb -x "$(deb "$p")" "$root"; done
[ "$("$root/usr/bin/tessaly-cli" --version)" = "tessaly-cli $version" ] || fail "installed tessaly-cli --version"
if command -v desktop-file-validate >/dev/null && [ -f "$root/usr/share/applications/tessaly.desktop" ]; then
    desktop-file-validate "$root/usr/share/applications/tessaly.desktop" || fail "desktop-file-validate"
fi
if command -v xmllint >/dev/null && [ -f "$root/usr/share/mime/packages/tessaly.xml" ]; then
    xmllint --noout "$root/usr/share/mime/packages/tessaly.xml" || fail "xmllint"
fi
if command -v man >/dev/null; then
    for page in tessaly-cli tessaly; do
        f=$root/usr/share/man/man1/$page.1.gz
        [ -f "$f" ] || continue
        out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$f" 2>"$work/man.err")
        [ -s "$work/man.err" ] && { cat "$work/man.err" >&2; fail "$page.1 renders with warnings"; }
        grep -q "^NAME" <<<"$out" && grep -q -- "$page" <<<"$out" || fail "$page.1 does not render"
    done
fi
fx=$src/tests/fixtures
"$root/usr/bin/tessaly-cli" project --quiet -o "$work/a" "$fx/es_pulldown.m2v" >/dev/null
"$root/usr/bin/tessaly-cli" serve "$work/a.tpj" --rgb -o "$work/a.ref" >/dev/null
# A C program built with pkg-config against the installed -dev package alone (its
# .pc with the prefix moved from /usr into the scratch root; the modules it
# requires from the system, as the -dev package's dependencies bring them), run
# on the installed shared library: the frames of a project as the installed
# tessaly-cli serves them.
if command -v cc >/dev/null && command -v pkg-config >/dev/null; then
    grep -qx 'prefix=/usr' "$root$lib/pkgconfig/tessaly-serve.pc" || fail "the .pc's prefix is not /usr"
    mkdir -p "$work/pc"
    sed "s|^prefix=/usr\$|prefix=$root/usr|" "$root$lib/pkgconfig/tessaly-serve.pc" >"$work/pc/tessaly-serve.pc"
    export PKG_CONFIG_PATH=$work/pc
    flags=$(pkg-config --cflags --libs tessaly-serve) || fail "pkg-config --cflags --libs tessaly-serve"
    [[ $flags == *"-I$root/usr/include"* ]] || fail "pkg-config names another include folder: $flags"
    # shellcheck disable=SC2086
    cc -std=c99 -Wall -Werror "${extra[@]}" -o "$work/two" "$src/tests/serve/two_projects.c" $flags -lpthread ||
        fail "a C program does not build against the installed -dev package"
    LD_LIBRARY_PATH=$root$lib "$work/two" "$work/a.tpj" "$work/a.out" "$work/a.tpj" "$work/b.out" ||
        fail "the C program on the installed library"
    cmp -s "$work/a.out" "$work/a.ref" && cmp -s "$work/b.out" "$work/a.ref" ||
        fail "the installed library serves other frames than the installed tessaly-cli"
fi
# The installed Python module in Debian's python3 (where python3-numpy is), with
# nothing of the build on its paths and no library path: it must load the
# installed library beside it (not one of the build or of the system) and give
# the frames the installed tessaly-cli serves.
python=/usr/bin/python3
if [ -x $python ] && $python -c 'import numpy' 2>/dev/null; then
    pyenv=()
    if [[ " ${extra[*]} " == *" -fsanitize=address"* ]]; then
        # The library of a sanitizer build needs the runtime before the interpreter.
        pyenv=(LD_PRELOAD="$(cc -print-file-name=libasan.so) $(cc -print-file-name=libstdc++.so)" ASAN_OPTIONS=detect_leaks=0)
    elif [[ " ${extra[*]} " == *" -fsanitize=thread"* ]]; then
        pyenv=(LD_PRELOAD="$(cc -print-file-name=libtsan.so) $(cc -print-file-name=libstdc++.so)")
    fi
    code='
import os, sys, tessaly
root, lib, tpj, ref = sys.argv[1:5]
assert tessaly.__file__.startswith(root), tessaly.__file__
clip = tessaly.open(tpj, colour="rgb")
frame = clip[len(clip) - 1]
loaded = {l.split()[-1] for l in open("/proc/self/maps") if "libtessaly-serve" in l}
assert loaded == {os.path.realpath(root + lib + "/libtessaly-serve.so.1")}, loaded
size = clip.width * clip.height * 3
data = open(ref, "rb").read()
want = data[(len(clip) - 1) * size:len(clip) * size]
assert len(data) == len(clip) * size, (len(data), len(clip), size)
assert frame[::-1, :, ::-1].tobytes() == want, "the last frame differs"
print(len(clip), clip.width, clip.height, tessaly.version())
'
    out=$(cd "$work" && env -u PYTHONPATH -u LD_LIBRARY_PATH "${pyenv[@]}" PYTHONPATH="$root$site" PYTHONDONTWRITEBYTECODE=1 \
        $python -c "$code" "$root" "$lib" "$work/a.tpj" "$work/a.ref" 2>&1) || { echo "$out" >&2; fail "the installed Python module"; }
    echo "python3-tessaly: $out"
else
    echo "note: $python with numpy is missing: the installed Python module is not run"
fi
# Installed and removed for real, in a scratch root with its own dpkg database
# (root only: dpkg changes owners), the dependencies not being in it.
if [ "$(id -u)" = 0 ]; then
    droot="$work/dpkg-root"
    mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates"
    : >"$droot/var/lib/dpkg/status"
    debs=()
    for p in "${packages[@]}"; do debs+=("$(deb "$p")"); done
    dpkg --root="$droot" --force-depends --force-script-chrootless -i "${debs[@]}" >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log" >&2; fail "dpkg -i into a scratch root"; }
    [ "$("$droot/usr/bin/tessaly-cli" --version)" = "tessaly-cli $version" ] || fail "dpkg-installed tessaly-cli --version"
    dpkg --root="$droot" --force-depends --force-script-chrootless -P "${packages[@]}" >>"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log" >&2; fail "dpkg -P in the scratch root"; }
    left=$(cd "$droot" && find . -mindepth 1 ! -path './var/lib/dpkg*' ! -type d)
    [ -z "$left" ] || fail "left behind after removal: $left"
fi
for p in "${packages[@]}"; do echo "$p: $(wc -l <"$work/$p.files") entries, Depends: $(dpkg-deb -f "$(deb "$p")" Depends)"; done
