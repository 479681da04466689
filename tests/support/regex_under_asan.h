// Include first, before any standard header: with AddressSanitizer GCC 12 warns
// (-Wmaybe-uninitialized) inside the standard library's std::function as <regex> builds its
// automaton. It is a false report about the library's own code, and the warning is judged at
// the library's lines, so only a pragma that comes before every include of it silences it.
#pragma once

#if defined(__SANITIZE_ADDRESS__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <regex>
