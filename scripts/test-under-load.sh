#!/usr/bin/env bash
# Runs ./build.sh test from fresh clones of this repository's HEAD, one after the other, while
# the machine carries two busy loops per core, a process keeping a quarter of the memory
# dirty and a clean build of the project in a loop. Everything runs in this script's session,
# so the scheduler's per-session groups treat each load process as a peer of every test
# process. Stops at the first run that fails.
#   scripts/test-under-load.sh [runs] [work folder]   (3 runs in /tmp/test-under-load unless told)
# Each run's output is in <work folder>/run<N>.log; the summary is printed and kept in
# <work folder>/runs.txt.
set -uo pipefail
runs=${1:-3}
work=${2:-/tmp/test-under-load}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$work"
cd "$work" || exit 1
: >runs.txt
note() { echo "$*" | tee -a runs.txt; }

load=()
descendants() {
    local child
    for child in $(pgrep -P "$1"); do
        echo "$child"
        descendants "$child"
    done
}
# The build loop's compilers are its descendants, not its children: they are listed first.
cleanup() {
    local pid everything=()
    for pid in "${load[@]}"; do
        everything+=("$pid")
        mapfile -t -O "${#everything[@]}" everything < <(descendants "$pid")
    done
    [ ${#everything[@]} -eq 0 ] || kill "${everything[@]}" 2>/dev/null
}
trap cleanup EXIT

for _ in $(seq $((2 * $(nproc)))); do
    (while :; do :; done) &
    load+=($!)
done

# Touches every page of a quarter of the memory, over and over.
cc -O1 -x c -o hog - <<'EOF' || exit 1
#include <stdlib.h>
#include <unistd.h>
int main(void)
{
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    size_t bytes = (size_t)sysconf(_SC_PHYS_PAGES) / 4 * page;
    volatile unsigned char *memory = malloc(bytes);
    if (!memory)
        return 1;
    for (unsigned round = 0;; ++round)
        for (size_t i = 0; i < bytes; i += page)
            memory[i] = (unsigned char)(round + i);
}
EOF
./hog &
load+=($!)
hog=$!

rm -rf load-clone && git clone -q "$repo" load-clone || exit 1
(
    cd load-clone && cmake -S . -B build -G Ninja >/dev/null || exit 1
    while :; do
        cmake --build build --target clean >/dev/null 2>&1
        cmake --build build >build.log 2>&1
    done
) &
load+=($!)

# The hog's resident size in KiB once it has touched 95 % of its quarter.
quarter=$(($(getconf _PHYS_PAGES) * $(getconf PAGESIZE) * 95 / (4 * 1024 * 100)))
until [ "$(awk '/VmRSS/ { print $2 }' "/proc/$hog/status" 2>/dev/null || echo 0)" -ge "$quarter" ]
do
    sleep 2
done
note "load up at $(date +%T): ${#load[@]} processes"

for run in $(seq "$runs"); do
    rm -rf "clone$run" && git clone -q "$repo" "clone$run" || exit 1
    start=$(date +%s)
    (cd "clone$run" && ./build.sh test) >"run$run.log" 2>&1
    status=$?
    alive=0
    for pid in "${load[@]}"; do kill -0 "$pid" 2>/dev/null && alive=$((alive + 1)); done
    note "run $run at $(git -C "clone$run" rev-parse --short HEAD): exit $status," \
        "$(($(date +%s) - start)) s, load $(cut -d ' ' -f 1-3 /proc/loadavg)," \
        "$alive of ${#load[@]} load processes alive"
    [ "$status" -eq 0 ] || exit "$status"
done
