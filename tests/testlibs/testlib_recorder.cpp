/*
 * Keeps the process-wide event list that the test libraries append to through TestLib_Record, and
 * hands tests copies of it. Every access takes one mutex. Readers search a snapshot, so events
 * recorded during a search are not seen by it.
 */
#include "tests/testlibs/testlib_recorder.h"

#include <mutex>

namespace {

// Never destroyed: library destructors may record at process exit, after
// this executable's own static objects are gone.
std::mutex &record_mutex() {
  static auto *mutex = new std::mutex;
  return *mutex;
}

std::vector<std::string> &record() {
  static auto *events = new std::vector<std::string>;
  return *events;
}

}  // namespace

extern "C" __attribute__((visibility("default"), used)) void TestLib_Record(const char *event) {
  std::lock_guard lock(record_mutex());
  record().emplace_back(event);
}

std::vector<std::string> TestLib_Events() {
  std::lock_guard lock(record_mutex());
  return record();
}

void TestLib_ClearEvents() {
  std::lock_guard lock(record_mutex());
  record().clear();
}

std::vector<std::string> TestLib_EventsStartingWith(const std::string &prefix) {
  std::vector<std::string> matching;
  for (const std::string &event : TestLib_Events())
    if (event.starts_with(prefix)) matching.push_back(event);
  return matching;
}

// A from at or beyond the event count returns -1 without looking at any event.
int TestLib_FindEvent(const std::string &text, size_t from) {
  std::vector<std::string> events = TestLib_Events();
  for (size_t i = from; i < events.size(); ++i)
    if (events[i] == text) return static_cast<int>(i);
  return -1;
}
