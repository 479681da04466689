# Shared by the scripts: the project root and the installation of Debian packages.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The packages every build needs (git: the version says where in the history it was built;
# libebur128: the loudness meter).
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libsndfile1-dev libasound2-dev git
                libebur128-dev libgstreamer1.0-dev)
# The fuzz build: clang with libFuzzer and the sanitizers' run-time libraries.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The Windows build: the mingw-w64 cross compiler, GoogleTest's sources to build with it, and
# Wine to run the result; nsis (makensis) for the installer.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 googletest wine wine64 nsis)
# The Debian package and its checks: dpkg-shlibdeps and dpkg-buildflags, lintian, and the
# manual pages' formatters.
PACKAGE_PACKAGES=(dpkg-dev lintian groff-base man-db bash-completion)
# The C library's checks: abidw and abidiff against the committed ABI baseline, and a C
# compiler with pkg-config for the host programs built against the installed header.
LIBRARY_PACKAGES=(abigail-tools gcc pkg-config)
# What the sound-server tests start: a private PulseAudio, its tools (parec, pactl) and ALSA's
# plugin that sends "default" to it; and tmux, the real terminal the player's tests run in.
SOUND_SERVER_PACKAGES=(pulseaudio pulseaudio-utils libasound2-plugins tmux)
# What the tests of `tickplay-song draw` use: an XML parser (xmllint), a headless browser to
# render the picture, and libpng to read the browser's screenshot.
DRAWING_PACKAGES=(libxml2-utils chromium libpng-dev)
# What the tests read the program's files back with: sox, an independent WAV and FLAC reader,
# python3-mido, an independent MIDI file reader, and nlohmann's JSON parser for --info --json.
TEST_PACKAGES=(sox python3-mido nlohmann-json3-dev)
# What the tests of the GStreamer plugin, the Python module and the desktop files use:
# GStreamer's tools (gst-launch-1.0, gst-inspect-1.0, gst-discoverer-1.0) and elements
# (filesrc, uridecodebin, appsink; wavenc for the manual's example), python3 with numpy, pytest
# and GStreamer's bindings, and the desktop's MIME database (update-mime-database, gio,
# xdg-mime) and desktop-file-validate.
INTEGRATION_PACKAGES=(gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps
                      gstreamer1.0-plugins-good python3 python3-numpy python3-pytest python3-gi
                      python3-gst-1.0 shared-mime-info libglib2.0-bin xdg-utils desktop-file-utils)
# scripts/coverage: the line report over the gcc build's counts (installed with the test
# packages, so that a machine that ran the tests can print the report too).
COVERAGE_PACKAGES=(gcovr)

# ensure_packages PKG...: makes sure that every package named is installed, in one step. A
# script calls it once, before any work, with everything it will need (scripts/test: see
# test_packages), so that it never stops half-way for a package. As root: first repairs an
# installation that an earlier run left half-done (dpkg --configure -a), then one apt-get
# update and one apt-get install of everything missing. Otherwise: prints the one command
# line that does it (with sudo) and fails.
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        [[ " ${missing[*]} " == *" $p "* ]] && continue
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    # dpkg stopped in the middle (killed, power lost): packages left unpacked or half
    # configured, or its journal not replayed. apt-get refuses to work until it is repaired.
    local repair=""
    if [ -n "$(ls -A "${DPKG_ADMINDIR:-/var/lib/dpkg}/updates" 2>/dev/null)" ] ||
        [ -n "$(dpkg --audit 2>/dev/null)" ]; then
        repair=1
    fi
    if [ "$(id -u)" -eq 0 ]; then
        export DEBIAN_FRONTEND=noninteractive
        if [ -n "$repair" ]; then
            echo "Repairing an interrupted package installation: dpkg --configure -a" >&2
            dpkg --configure -a >&2
        fi
        echo "Installing: ${missing[*]}" >&2
        apt-get -o DPkg::Lock::Timeout=900 update -qq >&2
        apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >&2
    else
        echo "Missing packages (${#missing[@]}). Install them with:" >&2
        echo "  ${repair:+sudo dpkg --configure -a && }sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
        return 1
    fi
}

# test_packages: every package scripts/test needs, for what it will run: the builds, the
# sound-server tests, the package checks, and unless left out (TICKPLAY_SKIP_WINE=1,
# TICKPLAY_SKIP_FUZZ=1) the Windows build under Wine and the fuzz build. A list that a test
# needs goes here too.
test_packages() {
    local packages=("${BUILD_PACKAGES[@]}" "${SOUND_SERVER_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
                    "${LIBRARY_PACKAGES[@]}" "${DRAWING_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
                    "${COVERAGE_PACKAGES[@]}" "${INTEGRATION_PACKAGES[@]}")
    [ "${TICKPLAY_SKIP_WINE:-0}" = 1 ] || packages+=("${WINDOWS_PACKAGES[@]}")
    [ "${TICKPLAY_SKIP_FUZZ:-0}" = 1 ] || packages+=("${FUZZ_PACKAGES[@]}")
    echo "${packages[@]}"
}

# build DIR TYPE [CMAKE-ARGS...] [-- TARGET...]: configures and builds the project in
# ROOT/DIR (every target, or only those named after --). With TICKPLAY_WERROR=1 in the
# environment (scripts/test) the project's own code is built with -Werror.
build() {
    local dir=$1 type=$2 args=() targets=()
    shift 2
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        args+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift && targets=(--target "$@")
    local werror=OFF
    [ "${TICKPLAY_WERROR:-0}" = 1 ] && werror=ON
    cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTICKPLAY_WERROR=$werror \
        "${args[@]}" >/dev/null &&
        cmake --build "$ROOT/$dir" -j "$(nproc)" "${targets[@]}"
}
