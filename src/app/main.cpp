#include <cstdio>
#include <exception>
#include <new>

#include "app/program_exit.h"
#include "app/run.h"
#ifndef _WIN32
#include "view/terminal.h"
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes on every system: raw frames on standard output, lines ending in "\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
#ifndef _WIN32
    std::set_terminate([] { reportInternalError("tickplay", leaveTerminal); });
#else
    std::set_terminate([] { reportInternalError("tickplay"); });
#endif
    int status;
    try {
        status = runTickplay(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "\ntickplay: out of memory\n");
        status = 1;
    }
    return closeStandardOutput("tickplay", status);
}
