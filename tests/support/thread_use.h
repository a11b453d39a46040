// Test and bench support: how often each thread of this process woke (voluntary context
// switches) and how long it ran, from the kernel's own accounts.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace ironfury::testing {

struct ThreadUse {
  std::string name;
  long wakeUps = 0;
  long long cpuNs = 0;
};

inline long threadId() { return static_cast<long>(syscall(SYS_gettid)); }

// Every thread of this process, by id.
inline std::map<long, ThreadUse> threadUse() {
  std::map<long, ThreadUse> out;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return out;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + entry->d_name;
    ThreadUse use;
    std::ifstream(dir + "/comm") >> use.name;
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) use.wakeUps = std::atol(line.c_str() + 24);
    }
    std::ifstream(dir + "/schedstat") >> use.cpuNs;
    out[std::atol(entry->d_name)] = use;
  }
  closedir(tasks);
  return out;
}

// Wake-ups since `before` of the threads `counted` says are the program's.
template <typename Counted>
long wakeUpsSince(const std::map<long, ThreadUse>& before, Counted&& counted) {
  long total = 0;
  for (const auto& [id, use] : threadUse()) {
    if (!counted(id, use)) continue;
    const auto was = before.find(id);
    total += use.wakeUps - (was == before.end() ? 0 : was->second.wakeUps);
  }
  return total;
}

}  // namespace ironfury::testing
