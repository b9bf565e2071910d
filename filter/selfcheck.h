// Start-up self-check of the filter library file.
//
// After linking, the build writes a CRC-32 of the whole library file into a record inside the
// library (filter/stamp_selfcheck.py). At start the filter reads its own file back and compares:
// a file that was cut short, patched or damaged on disk no longer matches, and the filter then
// leaves every request untouched rather than run code it cannot trust. Code linked into another
// program (the tests) carries no stamp; the check then only reports that.
#pragma once

#include <cstdint>

// Runs the check once and records the result for SelfCheckPassed(). Returns 1 when the file
// matches its stamp or carries none, 0 when it is damaged or cannot be read; a failure is reported
// with its reason (ReportProblem: debug log, standard error, event log).
int RunSelfCheck();

// Checks the file at path against the stamp it carries. 1 when it matches (or carries no stamp);
// 0 with a debug line otherwise, and the reason in reason[reasonSize] when a buffer is given.
// *stamped is set to 1 when the file carries a stamp, *crc to the CRC-32 the stamp holds.
int CheckLibraryFile(const char* path, int* stamped, uint32_t* crc, char* reason = nullptr,
                     int reasonSize = 0);

// 1 unless the start-up self-check found the library file damaged; a damaged filter leaves
// every request untouched.
int SelfCheckPassed();
