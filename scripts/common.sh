# Shared by the scripts: the project root and the installation of Debian packages.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The packages every build needs.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libsndfile1-dev libasound2-dev)
# The fuzz build: clang with libFuzzer and the sanitizers' run-time libraries.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The Windows build: the mingw-w64 cross compiler, GoogleTest's sources to build with it, and
# Wine to run the result.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 googletest wine wine64)
# What the sound-server tests start: a private PulseAudio, its tools (parec, pactl) and ALSA's
# plugin that sends "default" to it.
SOUND_SERVER_PACKAGES=(pulseaudio pulseaudio-utils libasound2-plugins)
# What the tests read the program's files back with: sox, an independent WAV and FLAC reader.
TEST_PACKAGES=(sox)

# ensure_packages PKG...: installs the packages that are missing. As root with apt-get (after
# apt-get update); otherwise prints the one command to run and fails.
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get -o DPkg::Lock::Timeout=900 update -qq >&2
        apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >&2
    else
        echo "Missing packages. Run as root:" >&2
        echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
        return 1
    fi
}

# build DIR TYPE [CMAKE-ARGS...]: configures (once) and builds the project in ROOT/DIR.
build() {
    local dir=$1 type=$2
    shift 2
    cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
    cmake --build "$ROOT/$dir" -j "$(nproc)"
}
