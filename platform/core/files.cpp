// Reading files through the Win32 file API. Opening never blocks (O_NONBLOCK
// only for the open itself): the caller learns what it opened from
// GetFileType before it reads anything.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/objects.h"
#include "platform/winapi.h"

namespace {

using platform::core::KernelObject;
using platform::core::ObjectKind;

// The descriptor is closed when CloseHandle drops the last reference.
struct FileObject : KernelObject {
  int fd = -1;
  ~FileObject() {
    if (fd >= 0)
      close(fd);
  }
};

int descriptor_of(HANDLE handle) {
  platform::core::ObjectRef object = platform::core::find_object(handle);
  if (!object || object->kind != ObjectKind::File)
    return -1;
  return static_cast<FileObject &>(*object).fd;
}

// Opened without blocking on a FIFO's missing writer or a device's carrier
// and without becoming anybody's controlling terminal.
int open_for_reading(const char *name) {
  int fd;
  do
    fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return -1;
  }
  // Reads block as ReadFile's do; only the open had to be spared.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0)
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD, HANDLE) {
  if (!name || access != GENERIC_READ || creation != OPEN_EXISTING)
    return INVALID_HANDLE_VALUE;
  int fd = open_for_reading(name);
  if (fd < 0)
    return INVALID_HANDLE_VALUE;
  auto file = std::make_shared<FileObject>();
  file->kind = ObjectKind::File;
  file->manual_reset = false;
  file->signalled = false;
  file->name = name;
  file->fd = fd;
  return platform::core::add_handle(std::move(file));
}

DWORD GetFileType(HANDLE file) {
  struct stat info;
  int fd = descriptor_of(file);
  if (fd < 0 || fstat(fd, &info) != 0)
    return FILE_TYPE_UNKNOWN;
  if (S_ISREG(info.st_mode))
    return FILE_TYPE_DISK;
  if (S_ISCHR(info.st_mode))
    return FILE_TYPE_CHAR;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
    return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  struct stat info;
  int fd = descriptor_of(file);
  if (!size || fd < 0 || fstat(fd, &info) != 0)
    return FALSE;
  size->QuadPart = info.st_size;
  return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read_count, LPOVERLAPPED overlapped) {
  int fd = descriptor_of(file);
  if (read_count)
    *read_count = 0;
  if (fd < 0 || overlapped || (!buffer && to_read > 0))
    return FALSE;
  ssize_t got;
  do
    got = read(fd, buffer, to_read);
  while (got < 0 && errno == EINTR);
  if (got < 0)
    return FALSE;
  if (read_count)
    *read_count = static_cast<DWORD>(got);
  return TRUE;
}
