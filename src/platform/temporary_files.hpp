// The files a run writes beside their names, known to the platform so that an ending that cannot
// wait for the run (a second interruption, or an interruption of a program that stops at once)
// removes them before the process ends: a half-written file is never left beside its name.
#pragma once

#include <filesystem>
#include <mutex>

// Held while a file is made, moved or removed and its name kept or forgotten, so that an ending at
// once finds every such file either not yet made or known.
using TemporariesLock = std::unique_lock<std::mutex>;
[[nodiscard]] TemporariesLock lock_temporaries();

// Keeps the name of a file just made under the lock; false when there is no memory to keep it (the
// caller then removes the file itself).
[[nodiscard]] bool keep_temporary(const TemporariesLock& held, const std::filesystem::path& name);

// Forgets the name of a file moved or removed under the lock.
void forget_temporary(const TemporariesLock& held, const std::filesystem::path& name);

// Removes every file whose name is kept and holds the lock until the process ends, so that no
// thread makes or moves another meanwhile. For the process's last moments only.
void remove_temporaries_for_good();
