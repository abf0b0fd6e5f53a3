#!/usr/bin/env bash
# The Debian package: cpack -G DEB from the build folder, then the package taken
# apart into a scratch root (dpkg-deb -x) as dpkg would install it. Checks its
# dependencies (Debian 12 package names), its file list (FHS places, nothing
# outside /usr, no maintainer script that could leave anything behind on removal),
# the man page and the installed tessaly-cli --version against the build's; as
# root also a real dpkg install and purge in a scratch root, which must leave nothing.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$(ls "$work"/out/*.deb)
[ "$(echo "$deb" | wc -l)" = 1 ] || fail "one .deb expected: $deb"

version=$("$build/tessaly-cli" --version | sed 's/^tessaly-cli //')
[ "$(dpkg-deb -f "$deb" Package)" = tessaly ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version) != $version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libavcodec59 libavformat59 libavutil57 libc6 libstdc++6; do
    [[ ", $depends" == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
done

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
grep -v -E '^/usr(/|$)' "$work/files" && fail "files outside /usr"
for f in /usr/bin/tessaly-cli /usr/share/man/man1/tessaly-cli.1.gz /usr/share/doc/tessaly/README.md; do
    grep -qx "$f" "$work/files" || fail "$f is not in the package"
done
# The frame-serving library: its shared object, header and pkg-config file.
for f in '/usr/lib/(.*/)?libtessaly-serve\.so\.1' '/usr/include/tessaly_serve\.h' '/usr/lib/(.*/)?pkgconfig/tessaly-serve\.pc'; do
    grep -qxE "$f" "$work/files" || fail "$f is not in the package"
done
if [ -x "$build/tessaly" ]; then
    for f in /usr/bin/tessaly /usr/share/applications/tessaly.desktop /usr/share/icons/hicolor/48x48/apps/tessaly.png; do
        grep -qx "$f" "$work/files" || fail "$f is not in the package"
    done
fi
# Removal takes away exactly the listed files: no scripts that make others.
dpkg-deb -e "$deb" "$work/control"
for s in preinst postinst prerm postrm; do
    [ -e "$work/control/$s" ] && ! grep -q ldconfig "$work/control/$s" && fail "maintainer script $s"
done

dpkg-deb -x "$deb" "$work/root"
[ "$("$work/root/usr/bin/tessaly-cli" --version)" = "tessaly-cli $version" ] || fail "installed tessaly-cli --version"
if command -v man >/dev/null; then
    MANPAGER=cat man -l "$work/root/usr/share/man/man1/tessaly-cli.1.gz" 2>/dev/null | grep -q -- '--container' ||
        fail "man page does not render"
fi
# Installed and removed for real, in a scratch root with its own dpkg database
# (root only: dpkg changes owners), the dependencies not being in it.
if [ "$(id -u)" = 0 ]; then
    root="$work/dpkg-root"
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    : >"$root/var/lib/dpkg/status"
    dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log" >&2; fail "dpkg -i into a scratch root"; }
    [ "$("$root/usr/bin/tessaly-cli" --version)" = "tessaly-cli $version" ] || fail "dpkg-installed tessaly-cli --version"
    dpkg --root="$root" --force-script-chrootless -P tessaly >>"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log" >&2; fail "dpkg -P in the scratch root"; }
    left=$(cd "$root" && find . -mindepth 1 ! -path './var/lib/dpkg*' ! -type d)
    [ -z "$left" ] || fail "left behind after removal: $left"
fi
echo "package: $(basename "$deb"), $(wc -l <"$work/files") entries, Depends: $depends"
