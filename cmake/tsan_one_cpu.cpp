// Linked into the tests of ThreadSanitizer builds only. Before anything else
// runs, the process is kept to one of the CPUs it may use, so that QtGui's
// raster engine, which sizes its thread pool by the CPUs available, draws
// with one pool thread: the pool hands out jobs behind locks inside the
// uninstrumented Qt libraries that TSan cannot see. The CPU is picked by the
// process id, so that tests run in parallel do not all share the first one;
// the programs a test starts inherit its CPU.
#include <sched.h>
#include <unistd.h>

namespace {
struct oneCpu
{
    oneCpu()
    {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
            return;
        int skip = int(::getpid() % CPU_COUNT(&allowed));
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed) && skip-- == 0) {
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
