/*
 * Checks that a loaded image holds its own copy of the file's bytes with a matching SHA-256
 * digest, and when the engine holds such an image. The first test loads a file, changes it on disk
 * and compares the image with the original content. The last one follows the engine from no choice
 * through choosing and loading to choosing again.
 */
#include "update/firmware_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/firmware_folder.h"
#include "update/fw_updater.h"

namespace {

// What was read stays what is sent: the file may be cut, grown or replaced
// by a FIFO afterwards.
TEST(FirmwareImage, KeepsTheBytesReadWhateverTheFileDoesAfterwards) {
  struct Case {
    const char* name;
    bool (*change)(const std::string& path);
  } cases[] = {
      {"truncated", [](const std::string& p) { return truncate(p.c_str(), 10) == 0; }},
      {"grown",
       [](const std::string& p) {
         FILE* out = std::fopen(p.c_str(), "ab");
         // fclose writes out the buffered text, so the file has really grown once this returns
         // true.
         return out != nullptr && std::fputs("more bytes", out) >= 0 && std::fclose(out) == 0;
       }},
      {"replaced by a FIFO",
       [](const std::string& p) { return unlink(p.c_str()) == 0 && mkfifo(p.c_str(), 0644) == 0; }},
  };
  const std::string content(5000, 'q');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, since the case before has spoiled its file.
    FirmwareFolder folder;
    const std::string path = folder.Write("firmware2_0_0_0.qn", content);
    std::string refusal;
    std::shared_ptr<const FirmwareImage> image = FirmwareImage::Load(path.c_str(), refusal);
    ASSERT_NE(image, nullptr) << refusal;
    // Taken before the change, so that the digest can be compared with itself afterwards as well
    // as with the content.
    const std::string digest = image->Sha256();
    EXPECT_EQ(digest, Sha256Hex(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    ASSERT_TRUE(c.change(path));
    ASSERT_EQ(image->Size(), content.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->Data()), image->Size()), content);
    EXPECT_EQ(image->Sha256(), digest);
  }
}

TEST(FirmwareImage, DigestOfKnownBytes) {
  // FIPS 180-2, appendix B.1 and the empty message.
  EXPECT_EQ(FirmwareImage::FromBytes({'a', 'b', 'c'})->Sha256(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // FromBytes takes an empty image, although loading an empty file is refused.
  EXPECT_EQ(FirmwareImage::FromBytes({})->Sha256(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The engine reads the file once per campaign and lets go of the image when
// the choice changes.
TEST(FirmwareImage, EngineLoadsTheChosenFile) {
  FirmwareFolder folder;
  const std::string path = folder.Write("firmware2_0_0_0.qn", "abc");
  CFWUpdater engine;
  EXPECT_FALSE(engine.LoadFirmwareImage()) << "nothing chosen";
  ASSERT_TRUE(engine.CheckFirmwareFile(path.c_str()));
  EXPECT_EQ(engine.LoadedFirmware(), nullptr) << "choosing reads nothing";
  ASSERT_TRUE(engine.LoadFirmwareImage()) << engine.FirmwareRefusal();
  ASSERT_NE(engine.LoadedFirmware(), nullptr);
  EXPECT_EQ(engine.FirmwareSha256(), engine.LoadedFirmware()->Sha256());
  EXPECT_EQ(engine.FirmwareSize(), 3u);
  // Choosing the same unchanged path again is enough to drop the image, so a new load is needed
  // before the engine has one.
  ASSERT_TRUE(engine.CheckFirmwareFile(path.c_str()));
  EXPECT_EQ(engine.LoadedFirmware(), nullptr);
}

}  // namespace
