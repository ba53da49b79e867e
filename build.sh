#!/usr/bin/env bash
# Installs what is missing, builds, and then starts the editor or runs every test.
#   ./build.sh run     build the editor alone and start it
#   ./build.sh test    build and run every test, also under AddressSanitizer and UBSan
#   ./build.sh package build the editor alone and its Debian package, in build-package/
#   ./build.sh bench   build in Release and run the benchmarks
#   ./build.sh tidy    build and run clang-tidy over the sources (.clang-tidy)
#   ./build.sh fuzz [seconds]  build the libFuzzer targets with clang and run each for the
#                      given time (60 s unless told); findings land in build-fuzz/findings/
# The package names are Debian 12's; on another system it says what is missing and stops.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libusb-1.0-0-dev
          umockdev libumockdev-dev libbenchmark-dev fonts-dejavu-core
          desktop-file-utils appstream dpkg-dev file libseccomp-dev qt6-image-formats-plugins
          libjpeg62-turbo-dev zlib1g-dev lintian man-db devscripts)

install_missing() {
    local missing=()
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    local system=unknown
    [ -r /etc/os-release ] && system=$(. /etc/os-release && echo "${ID:-unknown} ${VERSION_ID:-}")
    if [ "$system" != "debian 12" ]; then
        echo "Missing: ${missing[*]}" >&2
        echo "These are Debian 12's package names and this is not Debian 12 ($system):" >&2
        echo "install what your system calls them, then run this again." >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
}

build() { # build <dir> [cmake options...]
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$(nproc)"
}

run_tests() { # run_tests <dir>
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$1" --output-on-failure -j "$(nproc)"
}

# 1 when LeakSanitizer can run here: it needs ptrace, which some containers forbid.
leak_check_works() {
    if QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
        build-sanitize/bin/test_canvas_model initialState >/dev/null 2>&1; then
        echo 1
    else
        echo "LeakSanitizer cannot run on this machine; testing without leak checks" >&2
        echo 0
    fi
}

command=${1:-run}
case "$command" in
run)
    install_missing
    # Only the editor and what it installs beside itself: the tests and benchmarks wait
    # for ./build.sh test.
    cmake -S . -B build -G Ninja
    cmake --build build -j "$(nproc)" --target marvek-pixel-editor
    exec build/bin/marvek-pixel-editor
    ;;
test)
    install_missing
    build build
    run_tests build
    build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DPIXEL_EDITOR_SANITIZE=ON \
        -DPIXEL_EDITOR_BENCHMARKS=OFF
    ASAN_OPTIONS=detect_leaks=$(leak_check_works):verify_asan_link_order=0:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_tests build-sanitize
    ;;
package)
    install_missing
    # A tree of its own, so the tests' build keeps its options.
    cmake -S . -B build-package -G Ninja -DPIXEL_EDITOR_TESTS=OFF -DPIXEL_EDITOR_BENCHMARKS=OFF
    cmake --build build-package -j "$(nproc)" --target marvek-pixel-editor
    (cd build-package && cpack -G DEB)
    ;;
bench)
    install_missing
    build build-release -DCMAKE_BUILD_TYPE=Release -DPIXEL_EDITOR_TESTS=OFF
    for benchmark in build-release/bin/bench_*; do
        echo "== $(basename "$benchmark")"
        QT_QPA_PLATFORM=offscreen "$benchmark"
    done
    ;;
tidy)
    packages+=(clang-tidy)
    install_missing
    build build
    git ls-files '*.cpp' | xargs -P "$(nproc)" -n 4 clang-tidy -p build --quiet --warnings-as-errors='*'
    ;;
fuzz)
    seconds=${2:-60}
    packages+=(clang libclang-rt-14-dev)
    install_missing
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPIXEL_EDITOR_FUZZ=ON -DPIXEL_EDITOR_TESTS=OFF -DPIXEL_EDITOR_BENCHMARKS=OFF
    cmake --build build-fuzz -j "$(nproc)" --target fuzz_open_image fuzz_canvas_side \
        make_seed_corpus
    rm -rf build-fuzz/seeds
    build-fuzz/bin/make_seed_corpus build-fuzz/seeds/open_image build-fuzz/seeds/canvas_side
    for target in open_image canvas_side; do
        # Inputs found so far stay in corpus/ between runs; the seeds are made afresh.
        mkdir -p "build-fuzz/corpus/$target" "build-fuzz/findings/$target"
        echo "== fuzz_$target for $seconds s"
        QT_QPA_PLATFORM=offscreen "build-fuzz/bin/fuzz_$target" -max_total_time="$seconds" \
            -timeout=5 -rss_limit_mb=1024 -max_len=16384 -use_value_profile=1 \
            -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$target/" \
            "build-fuzz/corpus/$target" "build-fuzz/seeds/$target"
    done
    ;;
*)
    echo "usage: $0 [run|test|package|bench|tidy|fuzz [seconds]]" >&2
    exit 2
    ;;
esac
