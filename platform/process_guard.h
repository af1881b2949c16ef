#pragma once

namespace platform {

// No core file and no ptrace or /proc access by other processes of the same
// user: the process holds passwords in clear (the device admin password, the
// SMTP password). Called first thing in main. False when a step failed.
bool DisableCoreDumps();

}  // namespace platform
