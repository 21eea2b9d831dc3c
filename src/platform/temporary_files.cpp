#include "platform/temporary_files.hpp"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

namespace {

using NativeName = std::filesystem::path::string_type;

std::mutex& temporaries_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Never destroyed: a thread may end the process while the others still run.
std::vector<NativeName>& kept_names() {
  static auto* names = new std::vector<NativeName>();
  return *names;
}

// The removal by the C library, which an ending thread can afford whatever else the process does.
void remove_name(const NativeName& name) {
#ifdef _WIN32
  (void)_wremove(name.c_str());
#else
  (void)std::remove(name.c_str());
#endif
}

}  // namespace

TemporariesLock lock_temporaries() {
  return TemporariesLock(temporaries_mutex());
}

bool keep_temporary(const TemporariesLock& /*held*/, const std::filesystem::path& name) {
  try {
    kept_names().push_back(name.native());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void forget_temporary(const TemporariesLock& /*held*/, const std::filesystem::path& name) {
  std::vector<NativeName>& names = kept_names();
  const auto kept = std::ranges::find(names, name.native());
  if (kept != names.end()) {
    names.erase(kept);
  }
}

void remove_temporaries_for_good() {
  temporaries_mutex().lock();
  for (const NativeName& name : kept_names()) {
    remove_name(name);
  }
}
