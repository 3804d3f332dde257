// What the machine has free for a second thread, and the clocks that
// measure intervals.
#pragma once

namespace kx {

// Processors that this process may run on and that nothing else wants at
// this moment, besides the one running the caller: 0 on a busy machine. A
// snapshot from the kernel's count of runnable threads; any doubt counts as
// busy.
int spare_processors();

// Processor seconds used by the whole process so far (all its threads), and
// seconds of a clock that only goes forward (the read-ahead policy weighs
// its stretches with both; the console times its flushes with the second).
// 0 when the clock cannot be read.
double process_cpu_seconds();
double monotonic_seconds();

}  // namespace kx
