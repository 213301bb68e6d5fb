// Standard input, output and error as the program may rely on them, whatever
// state its starter left them in.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/process.h"

namespace platform {

namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A closed standard descriptor would be taken by the next descriptor the
// process opens (the signal pipe, the journal), and everything written to
// standard error would then go there.
void open_on_null(int fd) {
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0 || null_fd == fd)
    return;
  dup2(null_fd, fd);
  close(null_fd);
}

}  // namespace

void make_standard_streams_safe() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (!is_open(fd))
      open_on_null(fd);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
