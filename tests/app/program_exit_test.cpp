// The last resort of both programs: an exception nothing caught is one line and status 1,
// never an abort (the tables of bad inputs check that none of their cases gets here).
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>

#include "app/program_exit.h"

namespace {

TEST(ProgramExit, AnUncaughtExceptionIsOneLineAndStatusOne) {
    EXPECT_EXIT(
        {
            std::set_terminate([] { reportInternalError("tickplay"); });
            try {
                throw std::runtime_error("a fault on purpose");
            } catch (...) {
                std::terminate();  // as an exception that leaves main does
            }
        },
        ::testing::ExitedWithCode(1), "^tickplay: internal error: a fault on purpose\n$");
    EXPECT_EXIT(
        {
            std::set_terminate([] { reportInternalError("tickplay-song"); });
            try {
                throw 7;
            } catch (...) {
                std::terminate();
            }
        },
        ::testing::ExitedWithCode(1), "^tickplay-song: internal error: an exception of an unknown type\n$");
}

}  // namespace
