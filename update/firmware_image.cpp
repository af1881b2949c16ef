#include "update/firmware_image.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "update/fw_update_csock.h"

namespace {

std::string Reason(const char* what, const char* path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// The descriptor of path, open for reading, when it is a non-empty regular
// file the transfer can carry; -1 with the reason otherwise.
int OpenChecked(const char* path, struct stat& info, std::string& refusal) {
  // O_NONBLOCK: a FIFO or a device must not hold the open.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    refusal = Reason("cannot read", path, errno);
    return -1;
  }
  if (fstat(fd, &info) != 0) {
    refusal = Reason("cannot examine", path, errno);
    close(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    refusal = std::string(path) + (S_ISDIR(info.st_mode) ? " is a folder" : " is no regular file");
  } else if (info.st_size == 0) {
    // An empty image would be applied as one.
    refusal = std::string(path) + " is empty";
  } else if (static_cast<uint64_t>(info.st_size) > CFwUpdateCSock::kMaxFileLength) {
    refusal = std::string(path) + " is larger than the " +
              std::to_string(CFwUpdateCSock::kMaxFileLength) + " bytes a transfer can carry";
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

// Up to length bytes; fewer only at the end of the file. -1 on an error.
ssize_t ReadFully(int fd, uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got = read(fd, data + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

std::string Sha256Hex(const uint8_t* data, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(data, length, digest, &digestLength, EVP_sha256(), nullptr) != 1) return {};
  std::string hex(2 * digestLength, '0');
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < digestLength; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return hex;
}

FirmwareImage::FirmwareImage(std::vector<uint8_t> bytes)
    : bytes_(std::move(bytes)), sha256_(Sha256Hex(bytes_.data(), bytes_.size())) {}

std::shared_ptr<const FirmwareImage> FirmwareImage::FromBytes(std::vector<uint8_t> bytes) {
  return std::make_shared<const FirmwareImage>(std::move(bytes));
}

bool FirmwareImage::CheckFile(const char* path, std::string& refusal) {
  struct stat info {};
  const int fd = OpenChecked(path, info, refusal);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::shared_ptr<const FirmwareImage> FirmwareImage::Load(const char* path, std::string& refusal) {
  refusal.clear();
  struct stat before {};
  const int fd = OpenChecked(path, before, refusal);
  if (fd < 0) return nullptr;
  const size_t length = static_cast<size_t>(before.st_size);
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(length);
  } catch (const std::bad_alloc&) {
    refusal = std::string("not enough memory to read ") + path;
    close(fd);
    return nullptr;
  }
  const ssize_t got = ReadFully(fd, bytes.data(), length);
  const int readError = errno;
  // A file still being written (a copy under way) must not be taken as it
  // happens to stand: its length, its time and its end must stay put.
  uint8_t beyond = 0;
  const ssize_t more = got == static_cast<ssize_t>(length) ? ReadFully(fd, &beyond, 1) : 0;
  struct stat after {};
  const bool examined = fstat(fd, &after) == 0;
  close(fd);
  if (got < 0) {
    refusal = Reason("cannot read", path, readError);
    return nullptr;
  }
  if (got != static_cast<ssize_t>(length) || more != 0 || !examined || !SameFile(before, after)) {
    refusal = std::string(path) + " changed while it was read";
    return nullptr;
  }
  return FromBytes(std::move(bytes));
}
