#pragma once

// A private folder for firmware files of a test, removed with its content:
// /tmp/<prefix>-XXXXXX.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class FirmwareFolder {
 public:
  explicit FirmwareFolder(const std::string& prefix = "qmt-fw") {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    if (!folder_.empty()) chmod(folder_.c_str(), 0755);
  }
  ~FirmwareFolder() {
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  FirmwareFolder(const FirmwareFolder&) = delete;
  FirmwareFolder& operator=(const FirmwareFolder&) = delete;

  const std::string& Path() const { return folder_; }
  // Writes content to folder/name; the full path, empty when that failed.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = folder_ + "/" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return {};
    const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
    return std::fclose(out) == 0 && written ? path : std::string();
  }

 private:
  std::string folder_;
};
