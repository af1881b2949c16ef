/*
 * Reads small files whole and replaces files in one step, with each failure explained in error.
 * ReadPrivateFile examines the descriptor it opened, not the path, and fills a buffer that is
 * sized once. WriteFileAtomically splits the path, opens the folder, checks it with
 * IsPrivateFolder if asked, and passes its descriptor to WriteAndRename, which creates, renames
 * and removes the temporary file relative to it. Reason reads errno, so it has to run before
 * another system call can change it.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/secret.h"

namespace platform {

namespace {

constexpr int kNameTries = 8;

std::string Reason(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// ".<name>.<random>": hidden, and unguessable in a folder others can write.
bool TemporaryName(const std::string& name, std::string& out) {
  unsigned char random[6];
  if (getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) return false;
  // Six bytes make twelve hex digits, so 13 characters with the terminator. Each snprintf writes
  // two digits and a terminator that the next one overwrites.
  char suffix[2 * sizeof(random) + 1];
  for (size_t i = 0; i < sizeof(random); ++i)
    std::snprintf(suffix + 2 * i, 3, "%02x", static_cast<unsigned>(random[i]));
  out = "." + name + "." + suffix;
  return true;
}

// Only a name that is already taken leads to another try. Other errors return at once, with errno
// kept for the caller's message.
int CreateTemporary(int folderFd, const std::string& name, std::string& temp) {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    if (!TemporaryName(name, temp)) return -1;
    int fd =
        openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// write may take only part of the data: if 4 of 10 bytes go out, the next round continues with the
// remaining 6. Empty text succeeds without a write.
bool WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so one is supplied for Reason.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The temporary file's whole life; on false it is gone again.
bool WriteAndRename(int folderFd, const std::string& path, const std::string& name,
                    std::string_view text, std::string& error) {
  std::string temp;
  int fd = CreateTemporary(folderFd, name, temp);
  if (fd < 0) {
    error = Reason("cannot create a temporary file beside " + path);
    return false;
  }
  // The umask may have taken more than group and others; the owner keeps
  // read and write, nobody else anything.
  bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  if (!ok) error = Reason("cannot write " + path);
  // The file is closed in either case, but a failing close is reported only when nothing failed
  // before, so the first reason stands.
  if (close(fd) != 0 && ok) {
    ok = false;
    error = Reason("cannot write " + path);
  }
  if (ok && renameat(folderFd, temp.c_str(), folderFd, name.c_str()) != 0) {
    ok = false;
    error = Reason("cannot replace " + path);
  }
  if (!ok) unlinkat(folderFd, temp.c_str(), 0);
  return ok;
}

}  // namespace

bool ReadPrivateFile(const std::string& path, size_t maxBytes, std::string& text,
                     ReadFileInfo& info, std::string& error) {
  info = ReadFileInfo{};
  Wipe(text);
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, so the type check below
  // is reached.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    info.missing = errno == ENOENT;
    if (!info.missing) error = Reason("cannot open " + path);
    return info.missing;
  }
  const std::string tooLarge = path + " is larger than " + std::to_string(maxBytes) + " bytes";
  struct stat status {};
  bool ok = fstat(fd, &status) == 0;
  if (!ok) error = Reason("cannot examine " + path);
  if (ok && !S_ISREG(status.st_mode)) {
    ok = false;
    error = path + " is not a regular file";
  }
  if (ok && static_cast<uint64_t>(status.st_size) > maxBytes) {
    ok = false;
    error = tooLarge;
  }
  info.readableByOthers = ok && (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
  // Sized once, one byte more than allowed to see a file that grew.
  text.assign(ok ? maxBytes + 1 : 0, '\0');
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      error = Reason("cannot read " + path);
    }
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (ok && done > maxBytes) {
    ok = false;
    error = tooLarge;
  }
  if (!ok) done = 0;
  // Wiped before the resize, which only shortens the string and would leave the bytes in its
  // storage. After a failure done is 0, so the whole buffer is wiped.
  Wipe(text.data() + done, text.size() - done);
  text.resize(done);
  return ok;
}

// a/b gives a and b, /b gives / and b, and a/ gives a and an empty name, which WriteFileAtomically
// refuses. Both parts are built before either output changes, so path may be the same string as
// one of them.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.find_last_of('/');
  std::string head = slash == std::string::npos ? std::string(".")
                     : slash == 0               ? std::string("/")
                                                : path.substr(0, slash);
  std::string tail = slash == std::string::npos ? path : path.substr(slash + 1);
  folder.swap(head);
  name.swap(tail);
}

bool IsPrivateFolder(int folderFd, const std::string& folder, std::string& error) {
  struct stat info {};
  if (fstat(folderFd, &info) != 0) {
    error = Reason("cannot examine " + folder);
    return false;
  }
  if (info.st_uid != geteuid()) {
    error = folder + " belongs to another user";
    return false;
  }
  // Mode 0755 passes; 0775 fails because the group may write.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = folder + " is writable by group or others";
    return false;
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view text, bool privateFolder,
                         std::string& error) {
  std::string folder, name;
  SplitPath(path, folder, name);
  if (name.empty() || name == "." || name == "..") {
    error = path + " names no file";
    return false;
  }
  // Everything below works on this one folder, even if its path is changed
  // meanwhile.
  int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    error = Reason("cannot open the folder " + folder);
    return false;
  }
  // The folder check comes first, so a refused folder never receives a temporary file.
  bool ok = (!privateFolder || IsPrivateFolder(folderFd, folder, error)) &&
            WriteAndRename(folderFd, path, name, text, error);
  // The rename itself lasts only once the folder is on disk.
  if (ok && fsync(folderFd) != 0) {
    ok = false;
    error = Reason("cannot flush the folder " + folder);
  }
  close(folderFd);
  return ok;
}

}  // namespace platform
