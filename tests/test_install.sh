#!/bin/sh
# Installs the build into a scratch prefix and checks what a user gets: the desktop
# entry, AppStream data, application icon, manual page, licence, changelog and printer
# rule are in place and valid, the installed program starts and finds its icons from
# there, and still does after the whole tree has been moved elsewhere.
# Usage: test_install.sh <build dir> <install_check program> <source dir>
set -u
build=$1
check=$2
source=$3

app_id=io.github.marvek.PixelEditor
name=marvek-pixel-editor
icons="grab.png brush.png eraser.png paint-bucket.png"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# check_program <prefix>: the program found under <prefix>/bin resolves its data
# folder inside <prefix>, reads every tool icon there, opens a picture through its
# decoding helper, and it starts.
check_program() {
    prefix=$(cd "$1" && pwd -P)
    if ! "$prefix/bin/install_check" >"$work/check.out" 2>"$work/check.err"; then
        fail "icons not readable from $prefix/bin:"
        cat "$work/check.out" "$work/check.err"
    fi
    found=$(head -n 1 "$work/check.out")
    if [ "$found" = "$prefix/share/$name" ]; then
        echo "ok: $prefix/bin finds its data in $found"
    else
        fail "$prefix/bin looks for its data in '$found', not in $prefix/share/$name"
    fi
    grep "brush.png" "$work/check.out"
    if grep -q "not confined" "$work/check.err"; then
        fail "$prefix/bin does not find its decoding helper:"
        cat "$work/check.err"
    fi

    # The New Canvas dialog keeps the program waiting; timeout's 124 means it was
    # still running after three seconds.
    timeout 3 "$prefix/bin/$name" >"$work/run.out" 2>&1
    status=$?
    if [ "$status" -eq 124 ]; then
        echo "ok: installed $name starts and keeps running"
    else
        fail "installed $name ended with status $status before the time-out:"
        cat "$work/run.out"
    fi
}

first="$work/first"
if ! cmake --install "$build" --prefix "$first" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install $build"
    exit 1
fi

for file in "bin/$name" "libexec/$name/decode-image" \
    "share/applications/$name.desktop" \
    "share/metainfo/$app_id.metainfo.xml" \
    "share/icons/hicolor/scalable/apps/$name.svg" \
    "share/icons/hicolor/256x256/apps/$name.png" \
    "share/man/man1/$name.1.gz" \
    "share/doc/$name/copyright" \
    "share/doc/$name/changelog.gz"; do
    [ -f "$first/$file" ] || fail "$file is not installed"
done
for icon in $icons; do
    [ -f "$first/share/$name/icons/$icon" ] || fail "share/$name/icons/$icon is not installed"
done
if [ -f "$source/data/60-$name-printer.rules" ]; then
    [ -f "$first/lib/udev/rules.d/60-$name-printer.rules" ] \
        || fail "the printer's udev rule is not installed in lib/udev/rules.d"
else
    echo "SKIP: no printer udev rule in the sources yet, its installation is not checked"
fi
stray=$(find "$first" -name 'install_check*' -o -name 'test_*' -o -name '*.a')
[ -z "$stray" ] || fail "test files are installed: $stray"

# The launcher entry must name an icon and a program that are in the tree, and the
# AppStream data must name the launcher entry.
desktop="$first/share/applications/$name.desktop"
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
ls "$first"/share/icons/hicolor/*/apps/"$icon_name".* >/dev/null 2>&1 \
    || fail "the desktop entry's icon '$icon_name' is not installed"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$first/bin/$exec_name" ] || fail "the desktop entry runs '$exec_name', which is not in bin/"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' \
    "$first/share/metainfo/$app_id.metainfo.xml")
[ -f "$first/share/applications/$launchable" ] \
    || fail "the metainfo launches '$launchable', which is not installed"

# The program takes no file argument, so nothing may offer it for opening files: no
# MIME types in the launcher entry, no field code for files in its command, no media
# types in the AppStream data.
! grep -q '^MimeType=' "$desktop" || fail "the desktop entry claims MIME types"
! grep -q '^Exec=.*%[fFuU]' "$desktop" || fail "the desktop entry passes files to the program"
! grep -q '<mediatype>' "$first/share/metainfo/$app_id.metainfo.xml" \
    || fail "the metainfo claims media types"

if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $name.desktop"
else
    echo "SKIP: desktop-file-validate is not installed, the desktop entry is not validated"
fi
if command -v appstreamcli >/dev/null 2>&1; then
    appstreamcli validate --no-net "$first/share/metainfo/$app_id.metainfo.xml" \
        || fail "appstreamcli rejects $app_id.metainfo.xml"
    # The tree check also looks for the launcher entry the metainfo names.
    appstreamcli validate-tree --no-net "$first" || fail "appstreamcli rejects the installed tree"
else
    echo "SKIP: appstreamcli is not installed, the metainfo is not validated"
fi

# The check program goes beside the installed one only for this test.
if ! cp "$check" "$first/bin/install_check"; then
    echo "FAIL: no check program at $check"
    exit 1
fi
check_program "$first"

# A relocated tree still finds its data.
mkdir -p "$work/elsewhere"
mv "$first" "$work/elsewhere/moved"
check_program "$work/elsewhere/moved"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all install checks passed"
