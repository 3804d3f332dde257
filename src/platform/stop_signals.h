// Signals that ask the program to stop (SIGINT, SIGTERM, SIGHUP) are only
// recorded when they come: input reads then fail, the conversion ends as a
// failed run with its output left in a known state, and the program ends by
// the same signal afterwards. A closed console or a file size limit make
// writes fail instead of ending the process (SIGPIPE and SIGXFSZ ignored).
#pragma once

namespace kx {

// Installs the handlers. A stop signal that is ignored when the program
// starts (as under nohup) stays ignored.
void install_stop_handlers();

// The stop signal received, or 0.
int stop_signal();

// A descriptor that becomes readable when a stop signal comes, for waits that
// must end then; -1 before install_stop_handlers.
int stop_wake_fd();

// Keeps the stop signals off the calling thread, for helper threads: they
// then reach the main thread, whose waits (on a pipe, on the console) they
// must end.
void keep_stop_signals_off_this_thread();

// Ends the process by signal_number, with its default action.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace kx
