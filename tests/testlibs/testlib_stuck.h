// Exports a test makes hang, as a library that never returns from a call
// would. Each test library keeps its own list.
#pragma once

// From now on a call of the export blocks until the list is cleared.
void TestLib_SetStuck(const char *export_name);
// Releases every blocked call and empties the list.
void TestLib_ClearStuck();
// Called first thing by an export: blocks while its name is on the list.
void TestLib_StickIfAsked(const char *export_name);
