/*
 * Carries SIGTERM and SIGINT out of the handler, where Qt must not be called, into the event loop
 * through one process-wide socket pair, whose descriptors also tell whether a watcher is active.
 */
#include "app/terminationwatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalFds[2] = {-1, -1};

extern "C" void forwardSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls here; a full socket just drops the byte,
    // one pending byte is enough to close the window.
    [[maybe_unused]] ssize_t written = ::write(signalFds[0], &byte, 1);
}

void setHandler(int sig, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

} // namespace

terminationWatcher::terminationWatcher(QObject *parent) : QObject(parent)
{
    if (signalFds[0] != -1)
        return;
    // Non-blocking, so the handler's write cannot stall and the loop in readSignal() ends once the
    // socket is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalFds) != 0) {
        signalFds[0] = signalFds[1] = -1;
        return;
    }
    notifier = new QSocketNotifier(signalFds[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &terminationWatcher::readSignal);
    setHandler(SIGTERM, forwardSignal);
    setHandler(SIGINT, forwardSignal);
}

terminationWatcher::~terminationWatcher()
{
    // An inactive watcher must leave the active one's handlers and descriptors alone.
    if (!notifier)
        return;
    // Before the descriptors close, or a late signal would write to a closed or reused one.
    setHandler(SIGTERM, SIG_DFL);
    setHandler(SIGINT, SIG_DFL);
    delete notifier;
    ::close(signalFds[0]);
    ::close(signalFds[1]);
    signalFds[0] = signalFds[1] = -1;
}

void terminationWatcher::readSignal()
{
    char buffer[16];
    // Empties the socket, so signals that piled up give one emission.
    while (::read(signalFds[1], buffer, sizeof buffer) > 0) {
    }
    emit terminationRequested();
}
