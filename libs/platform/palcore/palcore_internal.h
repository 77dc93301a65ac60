// Internal helpers shared by the libpalcore sources.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace palcore {

// Stops the process with the text of the violated condition. Always on,
// whatever the build type.
[[noreturn]] inline void assertFail(const char *expr, const char *file, int line,
                                    const char *func)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
    std::abort();
}

// One select() call with no descriptors.
int selectSleep(unsigned long usecs);

} // namespace palcore

#define PAL_ASSERT(expr) \
    ((expr) ? (void)0 : ::palcore::assertFail(#expr, __FILE__, __LINE__, __func__))
