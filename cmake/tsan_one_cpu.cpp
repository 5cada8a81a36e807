// Linked into the tests of ThreadSanitizer builds only. Before anything else
// runs, the process is kept to the first CPU it may use, so that QtGui's
// raster engine, which sizes its thread pool by the CPUs available, draws
// with one pool thread: the pool hands out jobs behind locks inside the
// uninstrumented Qt libraries that TSan cannot see.
#include <sched.h>

namespace {
struct oneCpu
{
    oneCpu()
    {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
            return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof one, &one);
                return;
            }
        }
    }
} const keepToOneCpu;
}
