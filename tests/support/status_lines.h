// Reading the status lines "[TICK (SECONDS seconds)]   \r" that a play writes on standard error.
#pragma once

#include <string>
#include <vector>

// The ticks of the status lines, in order (other messages may come between them).
std::vector<long> statusTicks(const std::string& err);
