#pragma once

// The debugger output stream of the system: one line on standard error per
// call. A trailing newline in the text is not doubled.
void DebugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
