/*
 * Turns SIGINT and SIGTERM into a number that OnInterrupt stores and Interrupted hands to whoever
 * polls it; a later signal overwrites an earlier one.
 */
#include "HostInterrupts.h"

#include <csignal>
#include <cstring>
#include <initializer_list>

namespace refhost {

namespace {

volatile std::sig_atomic_t gInterrupt = 0;

extern "C" void OnInterrupt(int Signal) { gInterrupt = Signal; }

}  // namespace

void CatchInterrupts()
{
    struct sigaction A;
    std::memset(&A, 0, sizeof A);
    A.sa_handler = OnInterrupt;
    sigemptyset(&A.sa_mask);
    for (int Signal : {SIGINT, SIGTERM}) {
        struct sigaction Old;
        // An inherited SIG_IGN stays in place, and ReleaseInterrupts leaves such a signal alone
        // too, because it resets a signal only while OnInterrupt is its handler.
        if (sigaction(Signal, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN) continue;
        sigaction(Signal, &A, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

void ReleaseInterrupts()
{
    for (int Signal : {SIGINT, SIGTERM}) {
        struct sigaction Old;
        if (sigaction(Signal, nullptr, &Old) == 0 && Old.sa_handler == OnInterrupt) std::signal(Signal, SIG_DFL);
    }
}

int Interrupted() { return gInterrupt; }

}  // namespace refhost
