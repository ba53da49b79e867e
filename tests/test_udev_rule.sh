#!/bin/sh
# The printer's udev rule lets the user at the seat open the printer: one rule must match
# the printer's USB IDs and add the uaccess tag, and the file must sort before systemd's
# 73-seat-late.rules, which turns that tag into access for the user.
# Usage: test_udev_rule.sh <rules file>
set -u
rule=$1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

[ -f "$rule" ] || { echo "FAIL: no rule file at $rule"; exit 1; }
name=$(basename "$rule")
number=${name%%-*}
case $number in
'' | *[!0-9]*) fail "$name does not begin with a number" ;;
*) [ "$number" -lt 73 ] || fail "$name is numbered $number: udev reads it after 73-seat-late.rules" ;;
esac

# Each rule on a line of its own; its terms split at the commas between them.
found=0
while IFS= read -r line; do
    case $line in '' | '#'*) continue ;; esac
    terms=$(printf '%s\n' "$line" | sed 's/,[[:space:]]*/\n/g')
    has() { printf '%s\n' "$terms" | grep -qxF "$1"; }
    if has 'SUBSYSTEM=="usb"' && has 'ATTR{idVendor}=="0416"' && has 'ATTR{idProduct}=="5011"' \
        && has 'TAG+="uaccess"'; then
        found=1
    fi
done <"$rule"
[ "$found" -eq 1 ] || fail "no rule in $name matches USB 0416:5011 and adds TAG+=\"uaccess\""

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "ok: $name tags the printer 0416:5011 for uaccess, before 73-seat-late.rules"
