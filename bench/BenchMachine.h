#pragma once

// The machine a benchmark's figures were measured on, printed with them:
// the processor, the cores this process may run on (of those there are) and
// the load averages at that moment. A figure from a loaded machine is not
// one from a quiet one.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sched.h>

namespace bench {

inline void printMachine()
{
    char model[256] = "unknown processor";
    if (std::FILE *cpuinfo = std::fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, cpuinfo)) {
            if (std::strncmp(line, "model name", 10) == 0) {
                const char *value = std::strchr(line, ':');
                if (value) {
                    std::snprintf(model, sizeof model, "%s", value + 2);
                    model[std::strcspn(model, "\n")] = '\0';
                }
                break;
            }
        }
        std::fclose(cpuinfo);
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    double load[3] = {0, 0, 0};
    const bool hasLoad = getloadavg(load, 3) == 3;
    std::printf("machine: %s, %d of %u cores usable, load %s%.2f %.2f %.2f\n", model, usable,
                std::thread::hardware_concurrency(), hasLoad ? "" : "(unknown) ", load[0], load[1], load[2]);
}

} // namespace bench
