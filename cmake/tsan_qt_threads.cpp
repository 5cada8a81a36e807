// Linked into the programs and tests of ThreadSanitizer builds only.
//
// Two helper threads of Qt's own run none of our code and hand their work
// over behind locks inside the uninstrumented Qt libraries, whose stacks
// carry no function names a suppression could match (Debian's Qt is stripped
// and built without frame pointers): QFileSystemModel's file-information
// gatherer and the pool threads among which QtGui splits large image
// conversions and scalings. Each Qt thread names itself with prctl() as it
// starts; this definition, which the executable exports in place of the C
// library's, passes the call on and tells TSan to ignore those two threads
// from then on. Every thread of ours, and every access our code makes on any
// thread, stays checked.
#include <dlfcn.h>
#include <sys/prctl.h>

#include <cstdarg>
#include <cstring>

extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

namespace {

bool isQtHelperThread(const char *name)
{
    return name && (std::strcmp(name, "QFileInfoGatherer") == 0 || std::strcmp(name, "Thread (pooled)") == 0);
}

// Ends the ignore as the thread exits (thread-local objects go before
// TSan's own end of the thread), which TSan requires of every ignore.
struct ignoredThread
{
    bool bIgnored = false;
    ~ignoredThread()
    {
        if (bIgnored)
            __tsan_ignore_thread_end();
    }
};
thread_local ignoredThread currentThread;

using prctlFunction = int (*)(int, unsigned long, unsigned long, unsigned long, unsigned long);

} // namespace

extern "C" int prctl(int option, ...) __THROW
{
    va_list arguments;
    va_start(arguments, option);
    const unsigned long second = va_arg(arguments, unsigned long);
    const unsigned long third = va_arg(arguments, unsigned long);
    const unsigned long fourth = va_arg(arguments, unsigned long);
    const unsigned long fifth = va_arg(arguments, unsigned long);
    va_end(arguments);

    static const auto next = reinterpret_cast<prctlFunction>(::dlsym(RTLD_NEXT, "prctl"));
    const int result = next ? next(option, second, third, fourth, fifth) : -1;
    if (option == PR_SET_NAME && !currentThread.bIgnored
        && isQtHelperThread(reinterpret_cast<const char *>(second))) {
        currentThread.bIgnored = true;
        __tsan_ignore_thread_begin();
    }
    return result;
}
