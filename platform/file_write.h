#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes text to path as a whole: into a new temporary file beside it (made
// with O_EXCL and O_NOFOLLOW, mode 0600), flushed to disk and renamed over
// path, then the folder is flushed too. A symlink at path is replaced, never
// written through, and a reader sees the old file or the new one, never half
// of one. With privateFolder, a folder that is not this user's own or that
// group or others may write is refused. False, with the reason in error and
// nothing left behind, when any step fails.
bool WriteFileAtomically(const std::string& path, std::string_view text, bool privateFolder,
                         std::string& error);

// The folder open as folderFd belongs to this user and neither group nor
// others may write it; otherwise false with the reason (naming folder).
bool IsPrivateFolder(int folderFd, const std::string& folder, std::string& error);

// The folder part of path ("." when it has none) and its last component.
void SplitPath(const std::string& path, std::string& folder, std::string& name);

}  // namespace platform
