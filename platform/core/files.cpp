// Files through the Win32 file API: reading, and appending. Opening never
// blocks (O_NONBLOCK only for the open itself): a reader learns what it
// opened from GetFileType before it reads anything, and a FIFO nobody reads
// is refused at once to a writer.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/core/objects.h"
#include "platform/open_file.h"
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

thread_local DWORD last_error = 0;

// Windows refuses to open a directory as a file (without
// FILE_FLAG_BACKUP_SEMANTICS).
int open_for_reading(const char *name) {
  int fd = platform::open_without_waiting(name, O_RDONLY);
  if (fd < 0)
    return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

// The two ways of opening the console asks for; -1 (EINVAL) for others.
int open_as_asked(const char *name, DWORD access, DWORD creation) {
  if (access == GENERIC_READ && creation == OPEN_EXISTING)
    return open_for_reading(name);
  if (access == FILE_APPEND_DATA && creation == OPEN_ALWAYS)
    return platform::open_without_waiting(name, O_WRONLY | O_APPEND | O_CREAT);
  errno = EINVAL;
  return -1;
}

}  // namespace

namespace platform {

int open_without_waiting(const char *path, int flags, unsigned mode) {
  int fd;
  do
    fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return -1;
  // Reads and writes wait as ReadFile's and WriteFile's do; only the open
  // had to be spared.
  int status = fcntl(fd, F_GETFL);
  if (status >= 0)
    fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

}  // namespace platform

DWORD GetLastError() { return last_error; }

void platform::core::set_last_error(DWORD error) { last_error = error; }

DWORD FormatMessageA(DWORD flags, const void *, DWORD message_id, DWORD, LPSTR buffer, DWORD size, void *) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer || size == 0)
    return 0;
  char text[256];
  const char *message = strerror_r(static_cast<int>(message_id), text, sizeof text);
  size_t length = strnlen(message, size - 1);
  memcpy(buffer, message, length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD, HANDLE) {
  int fd = name ? open_as_asked(name, access, creation) : (errno = EINVAL, -1);
  if (fd < 0) {
    last_error = static_cast<DWORD>(errno);
    return INVALID_HANDLE_VALUE;
  }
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

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written_count, LPOVERLAPPED overlapped) {
  int fd = descriptor_of(file);
  if (written_count)
    *written_count = 0;
  if (fd < 0 || overlapped || (!buffer && to_write > 0)) {
    last_error = EBADF;
    return FALSE;
  }
  // Windows writes the whole buffer to a file or fails; so does this.
  const char *at = static_cast<const char *>(buffer);
  DWORD done = 0;
  while (done < to_write) {
    ssize_t put = write(fd, at + done, to_write - done);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0) {
      last_error = put < 0 ? static_cast<DWORD>(errno) : EIO;
      break;
    }
    done += static_cast<DWORD>(put);
  }
  if (written_count)
    *written_count = done;
  return done == to_write;
}
