// Opening a file by name without waiting for anybody. Internal to the layer.
#pragma once

namespace platform {

// open(2) with flags, plus O_NONBLOCK for the open itself only: a FIFO
// without a reader (for writing: ENXIO) or without a writer (for reading)
// and a device waiting for its carrier never hold the caller. Nor does it
// make the file anybody's controlling terminal, or pass to programs run
// later. The descriptor, or -1 with errno set.
int open_without_waiting(const char *path, int flags, unsigned mode = 0666);

}  // namespace platform
