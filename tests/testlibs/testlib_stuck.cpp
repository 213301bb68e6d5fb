#include "tests/testlibs/testlib_stuck.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "tests/testlibs/testlib_emit.h"

namespace {

// A program that cannot reach the control exports (the console itself, run
// by a test) names them in TESTLIB_STUCK, separated by commas.
void add_from_environment(std::set<std::string> &names) {
  const char *list = std::getenv("TESTLIB_STUCK");
  std::string text = list ? list : "";
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) names.insert(text.substr(start, end - start));
    start = end + 1;
  }
}

struct StuckExports {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> names;
  int calls_stuck = 0;

  StuckExports() { add_from_environment(names); }

  // Like many a real library, this one waits at unloading (or at the end of
  // the process) for the calls still inside it: a process that ends
  // normally while one of them hangs never ends.
  ~StuckExports() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return calls_stuck == 0; });
  }
};

// Built on first use, whatever the order of the library's initialisers.
StuckExports &stuck() {
  static StuckExports state;
  return state;
}

}  // namespace

void TestLib_SetStuck(const char *export_name) {
  std::lock_guard lock(stuck().mutex);
  stuck().names.insert(export_name);
}

void TestLib_ClearStuck() {
  std::lock_guard lock(stuck().mutex);
  stuck().names.clear();
  stuck().changed.notify_all();
}

void TestLib_StickIfAsked(const char *export_name) {
  StuckExports &s = stuck();
  std::unique_lock lock(s.mutex);
  if (s.names.count(export_name) == 0) return;
  TestLib_Emit("%s stuck", export_name);
  ++s.calls_stuck;
  s.changed.wait(lock, [&] { return s.names.count(export_name) == 0; });
  --s.calls_stuck;
  s.changed.notify_all();
}

