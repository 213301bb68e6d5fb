// A libpcsclite.so.1 planted where the reader library must never load it
// from. Loading it leaves a mark: the file PLANTED_LIBRARY_MARK names.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void leave_mark() {
  const char *mark = getenv("PLANTED_LIBRARY_MARK");
  if (!mark) return;
  const int fd = open(mark, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}
