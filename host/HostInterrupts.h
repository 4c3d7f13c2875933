// The reference host's interrupts.  SIGINT and SIGTERM only raise a flag:
// the run looks at it at every step boundary and before it replaces any
// file, so that an interrupted run leaves every file as it was.  The
// handlers do not restart system calls, so a write or an open that blocks
// (a FIFO without a reader) returns EINTR at once.
#pragma once

namespace refhost {

// Installs the handlers, except for a signal that the caller ignores (a
// background job's SIGINT), and ignores SIGPIPE: a closed pipe on standard
// output or as a target is a write error, not a death that would leave a
// temporary file behind.
void CatchInterrupts();

// The default actions again, once there is nothing left to protect.
void ReleaseInterrupts();

// The signal that interrupted the run, or 0.
int Interrupted();

}  // namespace refhost
