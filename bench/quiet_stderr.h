// Standard error sent to /dev/null for the length of a measurement: the
// headless mirror's writes stay part of the cost, but its text would drown
// the report.
#pragma once

#include <fcntl.h>
#include <unistd.h>

// Returns the saved descriptor for Restore_Stderr.
inline int Silence_Stderr() {
  int saved = dup(STDERR_FILENO);
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDERR_FILENO);
  close(null_fd);
  return saved;
}

inline void Restore_Stderr(int saved) {
  dup2(saved, STDERR_FILENO);
  close(saved);
}
