#include <cstdio>
#include <new>

#include "app/run.h"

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
    try {
        return runTickplay(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "\ntickplay: out of memory\n");
        return 1;
    }
}
