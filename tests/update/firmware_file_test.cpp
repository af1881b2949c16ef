/*
 * Checks which firmware files the engine accepts, first by the name alone and then by what lies
 * behind it. The name cases go through CheckFirmwareName and need no file on disk. The content
 * cases build a file, link, folder or FIFO in a fresh folder and check it in a forked child, which
 * answers through its exit code and a pipe. The child also loads the file as an image, and both
 * ways must agree on the verdict and on the refusal text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "update/firmware_image.h"
#include "update/fw_update_csock.h"
#include "update/fw_updater.h"

namespace {

struct FileCase {
  const char* name;
  std::string path;
  bool accepted;
  const char* version;  // when accepted
};

class FirmwareFileCheck : public testing::TestWithParam<FileCase> {};

TEST_P(FirmwareFileCheck, AcceptsOnlyTheNamePattern) {
  const FileCase& c = GetParam();
  CFWUpdater engine;
  ASSERT_TRUE(engine.CheckFirmwareName("C:\\fw\\firmware9_9_9_9.qn"));  // withdrawn on refusal
  EXPECT_EQ(engine.CheckFirmwareName(c.path.c_str()), c.accepted);
  EXPECT_EQ(engine.HasFirmware(), c.accepted);
  // A refused name has no version, path or file name to compare.
  if (!c.accepted) return;
  EXPECT_STREQ(engine.FirmwareVersion(), c.version);
  EXPECT_STREQ(engine.FirmwarePath(), c.path.c_str());
  // Either kind of slash ends the folder part, as the table holds paths of both styles.
  std::string name = c.path.substr(c.path.find_last_of("\\/") + 1);
  EXPECT_EQ(engine.FirmwareFileName(), name);
}

// The limits come in pairs. A file name of 19 characters passes and one of 20 fails. The drive,
// 488 letters, a backslash and the 19-character name make 3 + 488 + 1 + 19 = 511 characters, which
// pass; one letter more fails. In QnOnlyInFolder the last three characters "xyz" are dropped as if
// they were the extension, which leaves 1.2.3.4.
const FileCase kFileCases[] = {
    {"Underscores", "C:\\fw\\firmware1_3_0_12.qn", true, "1.3.0.12"},
    {"Dots", "D:\\x\\firmware2.0.1.7.qn", true, "2.0.1.7"},
    {"SlashFolder", "/opt/quintor/firmware/firmware1_3_0_12.qn", true, "1.3.0.12"},
    {"CapitalPrefix", "C:\\fw\\Firmware1_3_0_12.qn", false, ""},
    {"TwoSeparators", "C:\\fw\\firmware1_3_0.qn", false, ""},
    {"LetterInVersion", "C:\\fw\\firmware1_3_0_12b.qn", false, ""},
    {"NoFolder", "firmware1_3_0_12.qn", false, ""},
    // The end of the name is cut unseen once ".qn" occurs anywhere.
    {"QnOnlyInFolder", "C:\\a.qn\\firmware1_2_3_4xyz", true, "1.2.3.4"},
    {"EmptyNumbers", "C:\\fw\\firmware___.qn", true, "..."},
    {"SixUnderscores", "C:\\fw\\firmware1_2_3_4_5_6.qn", false, ""},
    {"UpperCaseExtension", "C:\\fw\\firmware1_3_0_12.QN", false, ""},
    {"RestTooShort", "C:\\fw\\firmware.qn", false, ""},
    {"NineteenCharacters", "C:\\fw\\firmware1_3_0_12.qn", true, "1.3.0.12"},
    {"TwentyCharacters", "C:\\fw\\firmware1_3_00_12.qn", false, ""},
    {"LongName", "C:\\fw\\firmware100_300_000_120.qn", false, ""},
    {"PathOf511", "C:\\" + std::string(488, 'd') + "\\firmware1_3_0_12.qn", true, "1.3.0.12"},
    {"PathOf512", "C:\\" + std::string(489, 'd') + "\\firmware1_3_0_12.qn", false, ""},
    {"Empty", "", false, ""},
};

INSTANTIATE_TEST_SUITE_P(Names, FirmwareFileCheck, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase>& info) {
                           // This becomes part of the test's name, so it must be unique in the
                           // table and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// The file behind an accepted name: only a regular, readable file the
// transfer can carry is chosen, and the check never waits on the file.
struct ContentCase {
  const char* name;
  // Makes the file at path; false when the case cannot be set up here.
  bool (*make)(const std::string& path, const std::string& folder);
  bool asOtherUser;  // root reads every file
  bool accepted;
  // Left empty for accepted files, whose refusal must be empty as a whole.
  const char* reason;  // part of the refusal
};

bool MakeRegular(const std::string& path, uint64_t length) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  // Sparse: no disk space for the large cases.
  bool ok = ftruncate(fd, static_cast<off_t>(length)) == 0;
  // Closing comes first in the condition, so the descriptor is released even when setting the
  // length failed.
  return close(fd) == 0 && ok;
}

const ContentCase kContentCases[] = {
    {"Good", [](const std::string& p, const std::string&) { return MakeRegular(p, 30000); }, false,
     true, ""},
    // An empty image would be applied as one.
    {"Empty", [](const std::string& p, const std::string&) { return MakeRegular(p, 0); }, false,
     false, "is empty"},
    {"LinkToADevice",
     [](const std::string& p, const std::string&) { return symlink("/dev/zero", p.c_str()) == 0; },
     false, false, "no regular file"},
    {"AtTheBlockLimit",
     [](const std::string& p, const std::string&) {
       return MakeRegular(p, CFwUpdateCSock::kMaxFileLength);
     },
     false, true, ""},
    {"OneByteOverTheBlockLimit",
     [](const std::string& p, const std::string&) {
       // The refusal expected below spells out kMaxFileLength in digits, so a change of the
       // constant needs a change there too.
       return MakeRegular(p, CFwUpdateCSock::kMaxFileLength + 1);
     },
     false, false, "larger than the 78638400 bytes"},
    {"Folder", [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0755) == 0; },
     false, false, "is a folder"},
    {"Fifo", [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0644) == 0; },
     false, false, "no regular file"},
    {"Missing", [](const std::string&, const std::string&) { return true; }, false, false,
     "No such file"},
    {"Unreadable",
     [](const std::string& p, const std::string&) {
       // Mode 0600 shuts out everyone but the owner, which is root here, while the child has
       // become another user.
       return MakeRegular(p, 100) && chmod(p.c_str(), 0600) == 0;
     },
     true, false, "Permission denied"},
    {"LinkToAGoodFile",
     [](const std::string& p, const std::string& folder) {
       // A relative link target is resolved from the link's own folder, so "image" is found
       // whatever the working directory is.
       return MakeRegular(folder + "/image", 100) && symlink("image", p.c_str()) == 0;
     },
     false, true, ""},
    {"LinkToAFolder",
     [](const std::string& p, const std::string& folder) {
       return mkdir((folder + "/images").c_str(), 0755) == 0 && symlink("images", p.c_str()) == 0;
     },
     false, false, "is a folder"},
};

class FirmwareContentCheck : public testing::TestWithParam<ContentCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qmt-fw-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    // mkdtemp creates the folder for its owner alone. Without this the other user would already be
    // stopped at the folder, and the Unreadable case would say nothing about the file's own mode.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    // The name itself is acceptable, so the verdict depends on the content.
    path = folder + "/firmware2_0_0_0.qn";
  }
  void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }
  std::string folder;
  std::string path;
};

// The check in a child process, so a check that blocks fails instead of
// hanging the test. Exit 0: refused with the reason on the pipe; 1: accepted.
struct ChildOutcome {
  bool ended = false;
  int exitCode = -1;
  std::string refusal;
};

// Exit codes from 3 up mean that the check itself could not be judged: 3 the change of user
// failed, 4 the first choice was refused, 5 HasFirmware contradicts the verdict, 6 and 7 the image
// load differs in verdict or text.
ChildOutcome CheckInChild(const std::string& path, bool asOtherUser) {
  ChildOutcome outcome;
  int fds[2];
  if (pipe(fds) != 0) return outcome;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // The group changes first, because a process that has given up root may no longer change it.
    // The child leaves by _exit so that it does not run the parent's exit handlers or flush its
    // copied output buffers.
    if (asOtherUser && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    CFWUpdater engine;
    // An earlier choice is in place, so exit 5 also catches a refusal that leaves it standing.
    if (!engine.CheckFirmwareName("C:\\fw\\firmware9_9_9_9.qn")) _exit(4);
    bool accepted = engine.CheckFirmwareFile(path.c_str());
    if (accepted != engine.HasFirmware()) _exit(5);
    const std::string refusal = engine.FirmwareRefusal();
    // The read at the start of a campaign holds the file to the same rules.
    std::string loadRefusal;
    if ((FirmwareImage::Load(path.c_str(), loadRefusal) != nullptr) != accepted) _exit(6);
    if (loadRefusal != refusal) _exit(7);
    (void)!write(fds[1], refusal.data(), refusal.size());
    _exit(accepted ? 1 : 0);
  }
  // The parent's copy of the write end must go, or the read loop below would never see the end of
  // the pipe.
  close(fds[1]);
  int status = 0;
  // Polls up to 1000 times with 10 ms between, about ten seconds in all. The pipe is read only
  // afterwards, so the refusal has to fit into the pipe's buffer.
  for (int i = 0; i < 1000 && !outcome.ended; ++i) {
    outcome.ended = waitpid(child, &status, WNOHANG) == child;
    if (!outcome.ended) usleep(10000);
  }
  if (!outcome.ended) {
    // The second waitpid collects the killed child so that no zombie stays. The outcome keeps
    // ended false and exit code -1, since a killed process has not exited normally.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;)
    outcome.refusal.append(buffer, n);
  close(fds[0]);
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

TEST_P(FirmwareContentCheck, AcceptsOnlyAFileTheTransferCanSend) {
  const ContentCase& c = GetParam();
  // Only root may switch to another user, so the case is skipped before anything is created.
  if (c.asOtherUser && geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_TRUE(c.make(path, folder));
  ChildOutcome outcome = CheckInChild(path, c.asOtherUser);
  ASSERT_TRUE(outcome.ended) << "the check blocked";
  // Keeps a failed setup or a contradiction in the child apart from a wrong verdict.
  ASSERT_TRUE(outcome.exitCode == 0 || outcome.exitCode == 1) << "exit " << outcome.exitCode;
  EXPECT_EQ(outcome.exitCode == 1, c.accepted);
  if (c.accepted) {
    EXPECT_EQ(outcome.refusal, "");
    return;
  }
  EXPECT_NE(outcome.refusal.find(c.reason), std::string::npos) << outcome.refusal;
  EXPECT_NE(outcome.refusal.find(path), std::string::npos) << outcome.refusal;
}

INSTANTIATE_TEST_SUITE_P(Files, FirmwareContentCheck, testing::ValuesIn(kContentCases),
                         [](const testing::TestParamInfo<ContentCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(FirmwareFile, ARefusedNameGivesNoFileReason) {
  CFWUpdater engine;
  // The path does not exist either, so a check that went on to the file would leave "No such file"
  // as its reason.
  EXPECT_FALSE(engine.CheckFirmwareFile("/nonexistent/Firmware1_0_0_0.qn"));
  EXPECT_EQ(engine.FirmwareRefusal(), "");
}

TEST(FirmwareFile, NothingIsChosenAtStart) {
  CFWUpdater engine;
  EXPECT_FALSE(engine.HasFirmware());
  // The getters give an empty text and not null, which EXPECT_STREQ would tell apart.
  EXPECT_STREQ(engine.FirmwarePath(), "");
  EXPECT_STREQ(engine.FirmwareVersion(), "");
}

}  // namespace
