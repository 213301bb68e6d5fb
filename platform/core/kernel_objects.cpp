// Events, threads and the waits on them, plus the UI thread's work queue.
// One lock and one condition cover all objects and the queue, so a wait on
// the UI thread wakes for whichever comes first: a signal or posted work.
#include "platform/core/objects.h"
#include "platform/process.h"
#include "platform/ui_thread.h"
#include "platform/winapi.h"

#include <limits.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

using platform::core::KernelObject;
using platform::core::ObjectKind;
using platform::core::ObjectRef;

namespace {

using Clock = std::chrono::steady_clock;

struct SharedState {
  std::mutex mutex;
  std::condition_variable changed;
  // Handles are numbers never reused, so a closed handle cannot silently
  // reach a newer object that happens to share its address.
  std::unordered_map<uintptr_t, ObjectRef> handle_table;
  uintptr_t next_handle = 4;
  std::deque<std::function<void()>> ui_queue;
  std::function<void()> ui_wakeup;
  int running_threads = 0;  // started by CreateThread and not yet returned
};

// Never destroyed: nothing joins the worker threads, so one may still signal
// its end while the process runs its exit handlers. Built on first use, so
// static initialisers elsewhere may already create events.
SharedState &shared() {
  static SharedState *state = new SharedState;
  return *state;
}

std::atomic<std::thread::id> ui_thread_id;
std::atomic<DWORD> next_thread_id{1};

void set_signalled(KernelObject &object, bool signalled) {
  std::lock_guard<std::mutex> lock(shared().mutex);
  object.signalled = signalled;
  if (signalled)
    shared().changed.notify_all();
}

// Index of the first signalled object, taking the signal of an auto-reset
// one so that exactly one waiter is released per set. Lock held.
std::optional<DWORD> take_signal(const std::vector<ObjectRef> &objects) {
  for (size_t i = 0; i < objects.size(); ++i) {
    KernelObject &object = *objects[i];
    if (!object.signalled)
      continue;
    if (!object.manual_reset)
      object.signalled = false;
    return static_cast<DWORD>(i);
  }
  return std::nullopt;
}

// Blocks until a signal, the deadline or, on the UI thread, posted work.
// Returns false when the deadline has passed. Lock held.
bool wait_for_change(std::unique_lock<std::mutex> &lock, std::optional<Clock::time_point> deadline) {
  if (!deadline) {
    shared().changed.wait(lock);
    return true;
  }
  if (Clock::now() >= *deadline)
    return false;
  shared().changed.wait_until(lock, *deadline);
  return true;
}

// The one wait behind WaitForSingleObject, WaitForMultipleObjects and Sleep.
// On the UI thread it runs posted work while it waits, since the worker it
// waits for may itself be waiting for that work (a control-text update).
DWORD wait_on(const std::vector<ObjectRef> &objects, DWORD milliseconds) {
  std::optional<Clock::time_point> deadline;
  if (milliseconds != INFINITE)
    deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  bool serve_ui = platform::ui_is_thread();
  std::unique_lock<std::mutex> lock(shared().mutex);
  for (;;) {
    if (std::optional<DWORD> index = take_signal(objects))
      return WAIT_OBJECT_0 + *index;
    if (serve_ui && !shared().ui_queue.empty()) {
      lock.unlock();
      platform::ui_run_pending();
      lock.lock();
      continue;
    }
    if (!wait_for_change(lock, deadline))
      return WAIT_TIMEOUT;
  }
}

struct ThreadStart {
  ObjectRef object;  // keeps the thread object alive until it is signalled
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
};

void count_running_thread(int delta) {
  std::lock_guard<std::mutex> lock(shared().mutex);
  shared().running_threads += delta;
  shared().changed.notify_all();
}

void *run_thread(void *raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(raw));
  start->start(start->parameter);
  set_signalled(*start->object, true);
  count_running_thread(-1);
  return nullptr;
}

bool start_detached_thread(std::unique_ptr<ThreadStart> start, size_t stack_size) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  size_t smallest = static_cast<size_t>(PTHREAD_STACK_MIN);
  if (stack_size != 0)
    pthread_attr_setstacksize(&attributes, stack_size < smallest ? smallest : stack_size);
  pthread_t thread;
  count_running_thread(+1);
  int failed = pthread_create(&thread, &attributes, run_thread, start.get());
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    count_running_thread(-1);
    return false;
  }
  start.release();  // now owned by run_thread
  return true;
}

ObjectRef find_event(HANDLE handle) {
  ObjectRef object = platform::core::find_object(handle);
  return object && object->kind == ObjectKind::Event ? object : nullptr;
}

}  // namespace

namespace platform::core {

HANDLE add_handle(ObjectRef object) {
  std::lock_guard<std::mutex> lock(shared().mutex);
  uintptr_t value = shared().next_handle;
  shared().next_handle += 4;
  shared().handle_table.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

ObjectRef find_named_event(const std::string &name) {
  std::lock_guard<std::mutex> lock(shared().mutex);
  for (const auto &[handle, object] : shared().handle_table)
    if (object->kind == ObjectKind::Event && object->name == name) return object;
  return nullptr;
}

ObjectRef find_object(HANDLE handle) {
  std::lock_guard<std::mutex> lock(shared().mutex);
  auto entry = shared().handle_table.find(reinterpret_cast<uintptr_t>(handle));
  return entry == shared().handle_table.end() ? nullptr : entry->second;
}

}  // namespace platform::core

using platform::core::add_handle;
using platform::core::find_object;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, size_t stack_size, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD, LPDWORD thread_id) {
  if (!start)
    return nullptr;
  auto object = std::make_shared<KernelObject>(KernelObject{ObjectKind::Thread, true, false, std::string()});
  HANDLE handle = add_handle(object);
  if (!start_detached_thread(std::make_unique<ThreadStart>(ThreadStart{object, start, parameter}), stack_size)) {
    CloseHandle(handle);
    return nullptr;
  }
  if (thread_id)
    *thread_id = next_thread_id++;
  return handle;
}

// As Windows does within a session: a name already held opens that event,
// its state and reset mode unchanged, and says so through GetLastError.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  const std::string text = name ? name : "";
  if (ObjectRef existing = text.empty() ? nullptr : platform::core::find_named_event(text)) {
    platform::core::set_last_error(ERROR_ALREADY_EXISTS);
    return add_handle(existing);
  }
  platform::core::set_last_error(0);
  return add_handle(
      std::make_shared<KernelObject>(KernelObject{ObjectKind::Event, manual_reset != FALSE, initial_state != FALSE, text}));
}

BOOL SetEvent(HANDLE event) {
  ObjectRef object = find_event(event);
  if (!object)
    return FALSE;
  set_signalled(*object, true);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  ObjectRef object = find_event(event);
  if (!object)
    return FALSE;
  set_signalled(*object, false);
  return TRUE;
}

// Files are never signalled here: waiting on one would never end.
static bool waitable(const ObjectRef &object) { return object && object->kind != ObjectKind::File; }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  ObjectRef object = find_object(handle);
  if (!waitable(object))
    return WAIT_FAILED;
  return wait_on({object}, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL wait_all, DWORD milliseconds) {
  if (count == 0 || !handles || wait_all != FALSE)
    return WAIT_FAILED;
  std::vector<ObjectRef> objects;
  for (DWORD i = 0; i < count; ++i) {
    objects.push_back(find_object(handles[i]));
    if (!waitable(objects.back()))
      return WAIT_FAILED;
  }
  return wait_on(objects, milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(shared().mutex);
  return shared().handle_table.erase(reinterpret_cast<uintptr_t>(handle)) != 0 ? TRUE : FALSE;
}

const char *GetEventName(HANDLE event) {
  ObjectRef object = find_event(event);
  // The name lives as long as the object; an open handle keeps the object.
  return object ? object->name.c_str() : "";
}

void Sleep(DWORD milliseconds) {
  if (platform::ui_is_thread())
    wait_on({}, milliseconds);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace platform {

void ui_set_thread() { ui_thread_id = std::this_thread::get_id(); }

bool ui_is_thread() { return ui_thread_id.load() == std::this_thread::get_id(); }

void ui_post(std::function<void()> work) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(shared().mutex);
    shared().ui_queue.push_back(std::move(work));
    wake = shared().ui_wakeup;
    shared().changed.notify_all();
  }
  // Outside the lock: the backend's wake-up may take locks of its own.
  if (wake)
    wake();
}

void ui_run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(shared().mutex);
    batch.swap(shared().ui_queue);
  }
  for (std::function<void()> &work : batch)
    work();
}

void ui_set_wakeup(std::function<void()> wake) {
  bool work_waiting;
  {
    std::lock_guard<std::mutex> lock(shared().mutex);
    shared().ui_wakeup = wake;
    work_waiting = !shared().ui_queue.empty();
  }
  // Work posted before the backend was there (a signal at start-up) would
  // otherwise wait for the next post.
  if (wake && work_waiting)
    wake();
}

bool threads_end_within(unsigned milliseconds) {
  std::unique_lock<std::mutex> lock(shared().mutex);
  return shared().changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   [] { return shared().running_threads == 0; });
}

}  // namespace platform
