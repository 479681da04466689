/*
 * Collects the number after each "[": "[12 (1.5 seconds)]" gives 12.
 */
#include "support/status_lines.h"

std::vector<long> statusTicks(const std::string& err) {
    std::vector<long> ticks;
    for (size_t at = err.find('['); at != std::string::npos; at = err.find('[', at + 1))
        ticks.push_back(std::stol(err.substr(at + 1)));
    return ticks;
}
