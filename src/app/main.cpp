/*
 * Runs the program and turns its outcome, running out of memory included, into the exit status.
 */
#include <cstdio>
#include <exception>
#include <new>

#include "app/program_exit.h"
#include "app/run.h"
#include "view/terminal.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "output/audio_device_win32.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes on every system: raw frames on standard output, lines ending in "\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::set_terminate([] { reportInternalError("tickplay", leaveTerminal); });
    int status;
    try {
        status = runTickplay(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "\ntickplay: out of memory\n");
        status = 1;
    }
    // Also reached after running out of memory; the status it returns replaces the earlier one, so
    // the device check below must come after it.
    status = closeStandardOutput("tickplay", status);
#ifdef _WIN32
    if (waveOutLeftOpen()) endProcessLeavingDevice(status);
#endif
    return status;
}
