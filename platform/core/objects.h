// The handle table behind HANDLE, shared by the kernel-object and file
// services of this folder. Internal to platform/core.
#pragma once

#include <memory>
#include <string>

#include "platform/winapi.h"

namespace platform::core {

enum class ObjectKind { Event, Thread, File };

struct KernelObject {
  ObjectKind kind;
  bool manual_reset;  // a thread stays signalled once ended
  bool signalled;     // guarded by the table's lock
  std::string name;   // fixed at creation
};

typedef std::shared_ptr<KernelObject> ObjectRef;

// Handles are numbers never reused, so a closed handle cannot silently reach
// a newer object; CloseHandle drops the table's reference.
HANDLE add_handle(ObjectRef object);
ObjectRef find_object(HANDLE handle);
// An event of the process with that name that a handle still holds, or null.
ObjectRef find_named_event(const std::string &name);
// What GetLastError reports for the calling thread.
void set_last_error(DWORD error);

}  // namespace platform::core
