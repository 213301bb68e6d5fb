// CRITICAL_SECTION: a recursive mutex built in the caller's opaque storage,
// recursive because the same thread may enter a section it already holds.
#include "platform/winapi.h"

#include <mutex>
#include <new>

namespace {

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::opaque),
              "the lock must fit the storage the header reserves");
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION),
              "the lock must be aligned within the storage");

std::recursive_mutex &lock_of(CRITICAL_SECTION *section) {
  return *std::launder(reinterpret_cast<std::recursive_mutex *>(section->opaque));
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION *section) { new (section->opaque) std::recursive_mutex(); }

void EnterCriticalSection(CRITICAL_SECTION *section) { lock_of(section).lock(); }

void LeaveCriticalSection(CRITICAL_SECTION *section) { lock_of(section).unlock(); }

void DeleteCriticalSection(CRITICAL_SECTION *section) { lock_of(section).~recursive_mutex(); }
