#pragma once

// The debugger output stream of the system: one line on standard error per
// call. A trailing newline in the text is not doubled.
void DebugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

// On by default. A front end that shows the same texts itself (the command
// line prints every Status text) switches the copy on standard error off.
void SetDebugOutputEnabled(bool enabled);
