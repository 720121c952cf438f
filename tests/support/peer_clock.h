// Clocks for the peer helpers and their tests.
//
// GCC 12's <chrono> does not compile with a GBK execution charset (the
// suffix it writes for microseconds is a character GBK lacks), and every
// test here compiles with one.  <thread> brings the clocks and durations
// without that part; the guard below then keeps a later <chrono> include
// (log_capture.h has one) from pulling it in.  Include this first.
#pragma once

#include <thread>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_CHRONO)
#  define _GLIBCXX_CHRONO 1
#endif
