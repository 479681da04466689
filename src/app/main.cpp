#include <cstdio>
#include <new>

#include "app/run.h"

int main(int argc, char** argv) {
    try {
        return runTickplay(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "\ntickplay: out of memory\n");
        return 1;
    }
}
