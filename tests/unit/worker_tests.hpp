// Tests of worker threads run where the process has two cores or more: on one core the split run
// starts no workers (it is the loop of one thread, which the whole suite tests under
// `taskset -c 0`). The Windows i686 suite leaves out the tests of the suite PipelineWorkers: under
// wine where qemu emulates i386, threads of 32-bit programs crash or hang, and so does a skipped
// test (GoogleTest's OutputDebugString there); the 64-bit Windows build runs them.
#pragma once

#include <gtest/gtest.h>

#include "app/cores.hpp"

#define SKIP_ON_ONE_CORE()                                              \
  if (usable_cores() < 2) {                                             \
    GTEST_SKIP() << "one usable core: the split run starts no workers"; \
  }
