#pragma once

#include <string>
#include <string_view>

namespace platform {

struct ReadFileInfo {
  bool missing = false;           // there is no file at the path
  bool readableByOthers = false;  // group or others may read it
};

// Reads a small file that may hold a password as a whole, without ever
// blocking: a FIFO, a folder or a device at the path is refused, as is a
// file larger than maxBytes. The bytes pass through no buffer but text, and
// what text held beyond them is wiped. A missing file is no error (text is
// empty and info.missing set). False with the reason in error otherwise.
bool ReadPrivateFile(const std::string& path, size_t maxBytes, std::string& text,
                     ReadFileInfo& info, std::string& error);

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
