// The headless backend keeps its script and backend objects for the life of
// the process on purpose (workers may reach them after a run), so every
// in-process run leaves them behind; the leak checker is told so here.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:platform::headless::run\n";
}
