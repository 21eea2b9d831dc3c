// How many cores this process may run on.
#pragma once

// The cores the process is allowed to use: its CPU affinity where the system tells it (so that
// `taskset -c 0` gives 1), else the cores the machine has; at least 1.
[[nodiscard]] unsigned usable_cores();
