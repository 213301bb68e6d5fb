/* A tiny library for the loader tests; each build says where it was put.
   Typed like FARPROC so the test calls it without a cast. */
#include <stdint.h>

intptr_t probe_origin(void) { return PROBE_ORIGIN; }
