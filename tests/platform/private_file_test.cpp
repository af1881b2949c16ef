/*
 * Checks the atomic replacement of a file and the switching off of core dumps against the real
 * file system and a real process. The fixture gives each file test a fresh temporary folder; a
 * test prepares what is at the target path, calls WriteFileAtomically and then looks at content,
 * mode and folder listing, so a leftover temporary file shows up. The refused writes reuse that
 * fixture with a table of paths and folder modes. The core dump check runs in a forked child and
 * reports through its exit code.
 */
#include "platform/private_file.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process_guard.h"

namespace {

class FileWriteTest : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/qmt-write-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    path = folder + "/report.json";
  }
  void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }
  // A file that cannot be opened reads as an empty string.
  static std::string Read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, and the listings are compared element by element.
    std::sort(names.begin(), names.end());
    return names;
  }
  // lstat describes a link itself instead of its target. The result includes the file type bits,
  // so callers mask with 07777 to get the permissions; 0 means the path is missing.
  static mode_t Mode(const std::string& file) {
    struct stat info {};
    return lstat(file.c_str(), &info) == 0 ? info.st_mode : 0;
  }
  std::string folder;
  std::string path;
};

TEST_F(FileWriteTest, ReplacesTheFileWholeAndPrivate) {
  // Longer than the new text, so overwriting in place without truncation would leave a visible
  // tail.
  std::ofstream(path) << "old and longer content";
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  mode_t saved = umask(0);  // the mode must not depend on the umask
  std::string error;
  bool written = platform::WriteFileAtomically(path, "new", false, error);
  // Put back before the first assertion, since the umask belongs to the whole process and a failed
  // ASSERT leaves the function.
  umask(saved);
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(Mode(path) & 07777, 0600u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"report.json"}) << "no temporary file is left";
}

TEST_F(FileWriteTest, ALinkAtThePathIsReplacedNotFollowed) {
  std::string victim = folder + "/victim";
  std::ofstream(victim) << "victim";
  ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  std::string error;
  ASSERT_TRUE(platform::WriteFileAtomically(path, "report", false, error)) << error;
  // Content and mode of the target both stay, so neither the write nor a chmod went through the
  // link.
  EXPECT_EQ(Read(victim), "victim");
  EXPECT_EQ(Mode(victim) & 07777, 0644u);
  EXPECT_TRUE(S_ISREG(Mode(path)));
  EXPECT_EQ(Read(path), "report");
}

// One write that must fail; reason is a fragment that the error text has to contain.
struct RefusedCase {
  const char* name;
  const char* relativePath;  // below the test folder
  bool privateFolder;
  mode_t folderMode;
  const char* reason;
};

class RefusedWrite : public FileWriteTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedWrite, LeavesNothingBehind) {
  const RefusedCase& c = GetParam();
  ASSERT_EQ(mkdir((folder + "/taken").c_str(), 0700), 0);
  // chmod sets the mode exactly, while a mode passed to mkdir would be reduced by the umask.
  ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
  // Taken after the setup, so "taken" is in both listings and only additions or losses by the call
  // differ.
  std::vector<std::string> before = Entries();
  std::string error;
  EXPECT_FALSE(
      platform::WriteFileAtomically(folder + "/" + c.relativePath, "x", c.privateFolder, error));
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  EXPECT_EQ(Entries(), before);
}

// The 0770 row shows that group write access alone is enough for a refusal when a private folder
// is asked for.
INSTANTIATE_TEST_SUITE_P(
    Paths, RefusedWrite,
    testing::Values(RefusedCase{"FolderAtThePath", "taken", false, 0700, "cannot replace"},
                    RefusedCase{"MissingFolder", "none/report.json", false, 0700, "none"},
                    RefusedCase{"NoName", "taken/", false, 0700, "names no file"},
                    RefusedCase{"SharedFolderWhenPrivateAsked", "report.json", true, 0777,
                                "writable by group or others"},
                    RefusedCase{"GroupFolderWhenPrivateAsked", "report.json", true, 0770,
                                "writable by group or others"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(CoreDumps, AreSwitchedOff) {
  // In a child: the test process itself keeps its settings.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, so it never returns into the test runner or
  // flushes output buffers copied from the parent.
  if (child == 0) {
    if (!platform::DisableCoreDumps()) _exit(1);
    rlimit limit{};
    // Both limits must be 0: with the hard limit left higher, the process could raise the soft one
    // again.
    if (getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0 || limit.rlim_max != 0) _exit(2);
    _exit(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: call failed, 2: core limit kept, 3: still dumpable";
}

}  // namespace
