#pragma once

#include <sys/types.h>

#include <string>

struct CommandLine;

// The checks qmt makes on every file it is given before it starts any work,
// so a typo costs no search and no device. Every error is one line naming the
// path and the reason.

// An open descriptor of a regular file, in blocking mode again. A FIFO, a
// device or a folder is refused without blocking: the file is opened with
// O_NONBLOCK and looked at with fstat before anything is read.
bool OpenRegularFile(const std::string& path, int& fd, mode_t& mode, std::string& error);
// OpenRegularFile, closing the descriptor again.
bool CheckRegularFile(const std::string& path, std::string& error);
// The first line of a regular file (at most 4 KiB, without its line end),
// and the file's mode.
bool ReadFirstLine(const std::string& path, std::string& line, mode_t& mode, std::string& error);

// A path qmt is to write: not a folder nor any other non-regular file, and
// its folder exists and is writable.
bool CheckOutputPath(const std::string& path, std::string& error);

// Group or others may read a file of that mode.
bool ReadableByOthers(mode_t mode);
// "qmt COMMAND: warning: PATH holds a password and is readable by others".
void WarnPasswordReadable(const CommandLine& line, const std::string& path);
