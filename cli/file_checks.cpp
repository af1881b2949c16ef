/*
 * Tests files named by path before they are used, and gives back false plus a text in error when
 * one will not do. Input files go through OpenRegularFile, which examines the descriptor it has
 * opened, so the test and any later read concern the same file. CheckRegularFile and ReadFirstLine
 * build on it and close the descriptor themselves. Output paths are only looked at, never opened
 * or created.
 */
#include "cli/file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/commands.h"

namespace {

// A longer first line is cut at 4096 bytes, not refused, so a file without a line feed cannot fill
// the memory.
constexpr size_t kLineLimit = 4096;

std::string Reason(const std::string& path, const char* what) {
  return "cannot read " + path + ": " + what;
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  if (S_ISSOCK(mode)) return "it is a socket";
  return "it is no regular file";
}

// "r.json" gives ".", "/r.json" gives "/" and "out/r.json" gives "out".
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool OpenRegularFile(const std::string& path, int& fd, mode_t& mode, std::string& error) {
  // O_NOCTTY keeps a terminal named as the path from becoming the controlling terminal before it
  // is refused.
  fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = Reason(path, std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = Reason(path, fstat(fd, &info) != 0 ? std::strerror(errno) : KindOf(info.st_mode));
    close(fd);
    // The closed number may be reused by a later open, so the caller must not be left holding it.
    fd = -1;
    return false;
  }
  mode = info.st_mode;
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

bool CheckRegularFile(const std::string& path, std::string& error) {
  int fd = -1;
  mode_t mode = 0;
  if (!OpenRegularFile(path, fd, mode, error)) return false;
  close(fd);
  return true;
}

bool ReadFirstLine(const std::string& path, std::string& line, mode_t& mode, std::string& error) {
  int fd = -1;
  if (!OpenRegularFile(path, fd, mode, error)) return false;
  line.clear();
  char c = 0;
  ssize_t n = 0;
  while (line.size() < kLineLimit && (n = read(fd, &c, 1)) == 1 && c != '\n') line += c;
  // Saved before close, which may set errno itself.
  const int readError = errno;
  close(fd);
  if (n < 0) {
    // The bytes read so far may be part of a password, so they are overwritten and not just
    // dropped.
    explicit_bzero(line.data(), line.size());
    line.clear();
    error = Reason(path, std::strerror(readError));
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool CheckOutputPath(const std::string& path, std::string& error) {
  struct stat info {};
  // A path stat cannot reach, such as a report not written yet, passes here; the folder test below
  // decides.
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    error = "cannot write " + path + ": " + KindOf(info.st_mode);
    return false;
  }
  const std::string folder = FolderOf(path);
  const char* cause = nullptr;
  if (stat(folder.c_str(), &info) != 0) {
    cause = std::strerror(errno);
  } else if (!S_ISDIR(info.st_mode)) {
    cause = std::strerror(ENOTDIR);
  } else if (access(folder.c_str(), W_OK | X_OK) != 0) {
    cause = std::strerror(errno);
  }
  if (cause == nullptr) return true;
  error = "cannot write into " + folder + ": " + cause;
  return false;
}

bool ReadableByOthers(mode_t mode) {
  return (mode & (S_IRGRP | S_IROTH)) != 0;
}

void WarnPasswordReadable(const CommandLine& line, const std::string& path) {
  PrintError(line, "warning: " + path + " holds a password and is readable by others");
}
