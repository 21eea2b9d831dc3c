// Tests of worker threads run where the process has two cores or more. On one core the split run
// starts no workers (it is the loop of one thread, tested by the whole suite under `taskset -c 0`),
// and 32-bit programs under wine on an emulated i386, whose threads crash or hang, run their suite
// there on one core; a 64-bit Windows build tests the workers.
#pragma once

#include <gtest/gtest.h>

#include "app/cores.hpp"

#define SKIP_ON_ONE_CORE()                                              \
  if (usable_cores() < 2) {                                             \
    GTEST_SKIP() << "one usable core: the split run starts no workers"; \
  }
