#!/bin/sh
# Builds the Debian package from the build tree as `cpack -G DEB` does and has lintian
# judge it: no error and no warning may be left. Informational tags are shown, not failed
# (a sanitizer build has no Fortify, for one).
# Then builds the package as a distributor would, twice, from two copies of the sources
# in different folders, at different times, under different umasks, locales and time
# zones: the two must be identical byte for byte, carry the changelog's date, and pass
# lintian --pedantic without a single tag and hardening-check on both programs.
# Usage: test_package.sh <build dir> <source dir> [rebuild|no-rebuild]
# The rebuilt packages do not depend on the build tree, so one build of the suite checks
# them (a sanitizer build passes no-rebuild).
set -u
build=$1
source_dir=$2
rebuild=${3:-rebuild}

for tool in lintian dpkg-deb dpkg-shlibdeps dpkg-source dpkg-parsechangelog hardening-check \
    ar cmake; do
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

# --- Rebuilt from the sources -------------------------------------------------------

if [ "$rebuild" = no-rebuild ]; then
    [ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
    echo "all checks of this build's package passed; the rebuilds are checked by the other build"
    exit 0
fi

# copy_sources <folder>: the sources as a fresh clone has them, build folders and version
# control left out; the files get the copy's time and the current umask.
copy_sources() {
    mkdir -p "$1"
    tar -C "$source_dir" --exclude-vcs --exclude-tag-all=CMakeCache.txt --exclude=./.cache \
        -cf - . | tar -C "$1" --no-same-owner --no-same-permissions --touch -xf -
}

# build_copy <folder> <build folder> <umask> <LC_ALL> <TZ>: a package from a fresh copy
# of the sources in <folder>/source, built in <build folder>, the editor and its helper
# alone; the package lands in <folder>/out.
build_copy() {
    (
        umask "$3"
        export LC_ALL="$4" TZ="$5"
        unset SOURCE_DATE_EPOCH
        copy_sources "$1/source" \
            && cmake -S "$1/source" -B "$2" -G Ninja -DPIXEL_EDITOR_TESTS=OFF \
                -DPIXEL_EDITOR_BENCHMARKS=OFF \
            && cmake --build "$2" -j "$(nproc)" --target marvek-pixel-editor pixel-editor-decoder \
            && cpack --config "$2/CPackConfig.cmake" -G DEB -B "$1/out"
    ) >"$1/build.log" 2>&1 || {
        tail -n 30 "$1/build.log"
        return 1
    }
}

# report_difference <deb> <deb>: each ar member that differs with its first differing
# byte, and inside a differing tar, the differing listing lines and the first file that
# differs.
report_difference() {
    rm -rf "$work/diff"
    mkdir -p "$work/diff/a" "$work/diff/b"
    (cd "$work/diff/a" && ar x "$1") && (cd "$work/diff/b" && ar x "$2") || return
    ar t "$1" >"$work/diff/a.members"
    ar t "$2" >"$work/diff/b.members"
    if ! cmp -s "$work/diff/a.members" "$work/diff/b.members"; then
        echo "  the members differ: $(paste -s -d ' ' "$work/diff/a.members")" \
            "against $(paste -s -d ' ' "$work/diff/b.members")"
        return
    fi
    while read -r member; do
        cmp -s "$work/diff/a/$member" "$work/diff/b/$member" && continue
        echo "  differing member: $member, $(cmp "$work/diff/a/$member" \
            "$work/diff/b/$member" 2>&1 | sed 's/.* differ: //')"
        case $member in *.tar*) ;; *) continue ;; esac
        for side in a b; do
            rm -rf "$work/diff/$side.tree"
            mkdir "$work/diff/$side.tree"
            tar -C "$work/diff/$side.tree" --no-same-owner -xf "$work/diff/$side/$member"
            TZ=UTC0 LC_ALL=C tar --full-time -tvf "$work/diff/$side/$member" >"$work/diff/$side.list"
        done
        if ! cmp -s "$work/diff/a.list" "$work/diff/b.list"; then
            echo "    its listings differ (mode, owner, size, time or name):"
            diff "$work/diff/a.list" "$work/diff/b.list" | grep '^[<>]' | head -n 4 | sed 's/^/    /'
        fi
        tar -tf "$work/diff/a/$member" | while read -r entry; do
            [ -f "$work/diff/a.tree/$entry" ] || continue
            if ! cmp -s "$work/diff/a.tree/$entry" "$work/diff/b.tree/$entry"; then
                echo "    first differing file in it: $entry, $(cmp "$work/diff/a.tree/$entry" \
                    "$work/diff/b.tree/$entry" 2>&1 | sed 's/.* differ: //')"
                break
            fi
        done
    done <"$work/diff/a.members"
}

# check_times <deb> <seconds since 1970> <what>: every ar member and every file in the
# package carries that time.
check_times() {
    want_ar=$(LC_ALL=C date -u -d "@$2" '+%b %e %H:%M %Y')
    want_tar=$(date -u -d "@$2" '+%Y-%m-%d %H:%M:%S')
    mkdir -p "$work/times"
    (cd "$work/times" && ar x "$1")
    others=$(
        TZ=UTC0 LC_ALL=C ar tv "$1" | grep -v -F " $want_ar "
        for tarball in "$work"/times/*.tar*; do
            TZ=UTC0 LC_ALL=C tar --full-time -tvf "$tarball" | grep -v -F " $want_tar "
        done
    )
    rm -rf "$work/times"
    if [ -z "$others" ]; then
        echo "ok: every time stamp in the package is $want_tar UTC, $3"
    else
        fail "time stamps other than $want_tar UTC ($3):"
        echo "$others" | head -n 5
    fi
}

one=$work/one
two=$work/the-second-copy
mkdir -p "$one" "$two"
# The second copy is built outside its sources, in a folder of another name.
if build_copy "$one" "$one/source/build" 002 C UTC0 \
    && build_copy "$two" "$two/obj-elsewhere" 077 C.UTF-8 XYZ-13; then
    deb_one=$(ls "$one"/out/*.deb)
    deb_two=$(ls "$two"/out/*.deb)
    echo "rebuilt: $(sha256sum "$deb_one" | cut -d ' ' -f 1) $(basename "$deb_one")"
    echo "rebuilt: $(sha256sum "$deb_two" | cut -d ' ' -f 1) $(basename "$deb_two")"
    if cmp -s "$deb_one" "$deb_two"; then
        echo "ok: the two packages are identical"
    else
        fail "the two packages differ"
        report_difference "$deb_one" "$deb_two"
    fi

    # The changelog's latest entry, read here with date(1) rather than as the build does.
    logged=$(sed -n 's/^ -- .*  \([A-Z][a-z][a-z], .*\)$/\1/p' "$source_dir/data/changelog" \
        | head -n 1)
    check_times "$deb_one" "$(date -d "$logged" +%s)" "the changelog's latest entry"
    # A time the builder gives wins over the changelog's.
    given=$(($(date -d "$logged" +%s) + 86400 + 61))
    if SOURCE_DATE_EPOCH=$given cpack --config "$one/source/build/CPackConfig.cmake" -G DEB \
        -B "$work/given" >"$work/given.log" 2>&1; then
        check_times "$(ls "$work"/given/*.deb)" "$given" "as SOURCE_DATE_EPOCH asks"
    else
        cat "$work/given.log"
        fail "cpack with SOURCE_DATE_EPOCH"
    fi

    lintian --display-info --pedantic --tag-display-limit 0 "$deb_one" \
        >"$work/pedantic.out" 2>"$work/pedantic.err"
    status=$?
    grep -v '^running with root privileges' "$work/pedantic.err" >>"$work/pedantic.out"
    if [ "$status" -eq 0 ] && [ ! -s "$work/pedantic.out" ]; then
        echo "ok: lintian --display-info --pedantic reports nothing"
    else
        cat "$work/pedantic.out"
        fail "lintian --display-info --pedantic reports the above (status $status)"
    fi

    # Debian 12's C start files carry no CET marks, so no program linked there can show
    # control flow protection: hardening-check is told not to ask for it.
    mkdir "$work/rebuilt"
    dpkg-deb -x "$deb_one" "$work/rebuilt"
    for program in usr/bin/marvek-pixel-editor usr/libexec/marvek-pixel-editor/decode-image; do
        if hardening-check --nocfprotection "$work/rebuilt/$program" >"$work/hardening.out" 2>&1
        then
            echo "ok: hardening-check passes on $program"
        else
            cat "$work/hardening.out"
            fail "hardening-check on $program"
        fi
    done
else
    fail "the package cannot be built from a copy of the sources"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all package checks passed"
