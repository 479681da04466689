#include "app/program_exit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

int writeStandardOutput(const char* program, const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
        return 0;
    std::fprintf(stderr, "%s: standard output: %s\n", program, std::strerror(errno != 0 ? errno : EIO));
    return 1;
}

int closeStandardOutput(const char* program, int status) {
    // A write that failed earlier has set the error flag; its errno is gone by now.
    const bool failedBefore = std::ferror(stdout) != 0;
    errno = 0;
    bool failed = std::fflush(stdout) != 0;
    int reason = errno;
    // Closing a descriptor that was closed before the program started is no failure when
    // nothing was written to it.
    if (std::fclose(stdout) != 0 && !failed && (failedBefore || errno != EBADF)) {
        failed = true;
        reason = errno;
    }
    failed = failed || failedBefore;
    if (!failed) return status;
    if (status == 0)
        std::fprintf(stderr, "%s: standard output: %s\n", program,
                     std::strerror(reason != 0 ? reason : EIO));
    return status == 0 ? 1 : status;
}

void reportInternalError(const char* program, void (*before)()) {
    if (before) before();
    std::string what = "terminate called without an exception";
    if (std::exception_ptr exception = std::current_exception()) {
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
            what = "an exception of an unknown type";
        }
    }
    std::fprintf(stderr, "%s: internal error: %s\n", program, what.c_str());
    std::_Exit(1);
}
