// The library a wrapping test library passes its calls on to, found beside
// the wrapper itself (never through a search that could reach the current
// directory).
#pragma once

// Null when there is no such file beside the wrapper or it does not load.
void *Inner_Open(const char *file_name);
void *Inner_Symbol(void *library, const char *name);
void Inner_Close(void *library);
