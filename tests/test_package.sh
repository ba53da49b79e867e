#!/bin/sh
# Builds the Debian package from the build tree as `cpack -G DEB` does and has lintian
# judge it: no error and no warning may be left. Informational tags are shown, not failed.
# Usage: test_package.sh <build dir>
set -u
build=$1

for tool in lintian dpkg-deb dpkg-shlibdeps dpkg-source; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (./build.sh test installs it), the package is not checked"
        exit 77
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Many desktops give users a umask of 002: the package must not take its folders' modes
# from whoever builds it.
umask 002
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
fi
set -- "$work"/out/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    ls -l "$work/out"
    echo "FAIL: cpack did not make exactly one .deb"
    exit 1
fi
deb=$1
echo "package: $(basename "$deb")"

# Exit status 2 is a tag of a failing severity, 1 lintian's own failure.
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" \
    >"$work/lintian.out" 2>"$work/lintian.err"
status=$?
cat "$work/lintian.out"
grep -v '^running with root privileges' "$work/lintian.err"
if [ "$status" -eq 0 ]; then
    echo "ok: lintian reports no error and no warning"
else
    fail "lintian ended with status $status"
fi

# Installed-Size is what apt shows before installing. dpkg counts a file in whole KiB
# and a folder as one; cpack counts folders as more, so allow it some room, but a size
# taken before stripping would be many times too large.
mkdir "$work/tree"
dpkg-deb -x "$deb" "$work/tree"
expected=$(find "$work/tree" -mindepth 1 \( -type d -printf 'folder\n' \) -o -printf '%s\n' \
    | awk '{ total += $1 == "folder" ? 1 : int(($1 + 1023) / 1024) } END { print total }')
declared=$(dpkg-deb -f "$deb" Installed-Size)
if [ "$declared" -ge "$expected" ] && [ "$declared" -le $((expected * 2)) ]; then
    echo "ok: Installed-Size $declared KiB for $expected KiB of files and folders"
else
    fail "Installed-Size is $declared KiB, the files and folders take $expected KiB"
fi

# lintian reads the fields of a machine-readable copyright file only in a source
# package: wrap the packaged file and changelog in a minimal one and run the copyright
# checks on that.
name=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
source="$work/source/$name-$version"
mkdir -p "$source/debian/source"
cp "$work/tree/usr/share/doc/$name/copyright" "$source/debian/copyright"
gzip -dc "$work/tree/usr/share/doc/$name/changelog.gz" >"$source/debian/changelog"
echo "3.0 (native)" >"$source/debian/source/format"
printf 'Source: %s\nMaintainer: %s\n\nPackage: %s\nArchitecture: any\nDescription: %s\n' \
    "$name" "$(dpkg-deb -f "$deb" Maintainer)" "$name" "$(dpkg-deb -f "$deb" Description)" \
    >"$source/debian/control"
# A new version needs its own changelog entry.
logged=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version 2>&1)
[ "$logged" = "$version" ] \
    || fail "the changelog's latest entry is for '$logged', the package is $version"
if ! (cd "$work/source" && dpkg-source -b "$name-$version") >"$work/source.log" 2>&1; then
    cat "$work/source.log"
    fail "dpkg-source cannot read the packaged copyright file and changelog"
elif lintian -C debian/copyright,debian/copyright/dep5 --fail-on error,warning \
    "$work"/source/*.dsc 2>/dev/null; then
    echo "ok: the copyright file is machine-readable"
else
    fail "lintian rejects the packaged copyright file"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all package checks passed"
