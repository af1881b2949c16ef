/*
 * Runs CSettings against real files in a fresh temporary folder per test and checks what it loads,
 * saves and refuses. Most tests bring a file, link or folder into a known state, Load or Save
 * through one object, and then read the result from disk, often through a second object that
 * shares no memory with the first. The parameterised suites run one test body over a table of
 * broken password entries, folder states, links or unusable files. Cases that hand files to
 * another user or drop to one need root and are skipped without it.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // Gives each test its own folder. The name pattern is a writable array because mkdtemp replaces
  // its X characters in place. The "sub" folder in path is not made here, so a test that saves
  // without calling MakeSub or WriteFile first also relies on Save to create it.
  void SetUp() override {
    char pattern[] = "/tmp/qmt-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    path = folder + "/sub/settings.ini";
  }
  void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }
  std::string Content() { return Read(path); }
  // Returns an empty string when the file cannot be opened, so a missing file and an empty one
  // look the same to the caller.
  static std::string Read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The result of mkdir is ignored because the folder may exist already. The chmod then sets the
  // exact mode in both cases, which mkdir alone would not do: the process's umask takes bits away
  // from its mode.
  void MakeSub(mode_t mode) {
    mkdir((folder + "/sub").c_str(), 0700);
    ASSERT_EQ(chmod((folder + "/sub").c_str(), mode), 0);
  }
  // Removes the old file first, so the text goes into a new file whatever the mode of the last one
  // was, and a link at path is replaced rather than followed. The unnamed stream is flushed and
  // closed at the end of its statement, before chmod sets the mode.
  void WriteFile(const std::string& text, mode_t mode) {
    mkdir((folder + "/sub").c_str(), 0700);
    unlink(path.c_str());
    std::ofstream(path) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  // Lists names without following links, so a link counts as an entry of its own. They are sorted
  // because a directory iterator gives them in no fixed order.
  static std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string folder;
  std::string path;
};

TEST_F(SettingsTest, DefaultsWithoutAFile) {
  CSettings settings(path);
  // A missing file is a successful Load, not an error. This is the state in which the built-in
  // update password applies: nothing is stored, and nothing is broken either.
  ASSERT_TRUE(settings.Load());
  EXPECT_FALSE(settings.HasStoredUpdatePassword());
  EXPECT_TRUE(settings.CheckUpdatePassword("KRW60718"));
  EXPECT_EQ(settings.DeviceAdminPassword(), "31608+2049517");
}

TEST_F(SettingsTest, UpdatePasswordIsExactAndCaseSensitive) {
  CSettings settings(path);
  // Near misses of the built-in password: other case, one character short, one too many, empty,
  // and a leading space, which must not be trimmed away. No Load is called, so the comparison has
  // to hold on a fresh object too.
  const char* refused[] = {"krw60718", "KRW6071", "KRW607180", "", " KRW60718"};
  for (const char* text : refused) EXPECT_FALSE(settings.CheckUpdatePassword(text)) << text;
}

TEST_F(SettingsTest, StoredPasswordIsOnlyADigestInAPrivateFile) {
  CSettings settings(path);
  ASSERT_TRUE(settings.SetUpdatePassword("n3w-Secret"));
  settings.SetDeviceAdminPassword("adm+1");
  ASSERT_TRUE(settings.Save());

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits. The private
  // mode matters beyond the digest, since the device password has to be read back as text below.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string content = Content();
  EXPECT_EQ(content.find("n3w-Secret"), std::string::npos);
  EXPECT_NE(content.find("pbkdf2-sha256$"), std::string::npos);

  // A second object proves that the password came from disk. Storing one replaces the built-in
  // password rather than adding to it.
  CSettings reread(path);
  ASSERT_TRUE(reread.Load());
  EXPECT_TRUE(reread.CheckUpdatePassword("n3w-Secret"));
  EXPECT_FALSE(reread.CheckUpdatePassword("KRW60718")) << "the default no longer applies";
  EXPECT_FALSE(reread.CheckUpdatePassword("N3W-SECRET"));
  EXPECT_EQ(reread.DeviceAdminPassword(), "adm+1");
}

TEST_F(SettingsTest, SaltDiffersPerStore) {
  CSettings a(path), b(path);
  ASSERT_TRUE(a.SetUpdatePassword("same"));
  ASSERT_TRUE(a.Save());
  // The first content must be copied before the second Save overwrites the same file. Both objects
  // store the same password and set nothing else, so equal contents would mean a repeated salt.
  std::string first = Content();
  ASSERT_TRUE(b.SetUpdatePassword("same"));
  ASSERT_TRUE(b.Save());
  EXPECT_NE(first, Content());
}

// A setting that cannot be used must not bring the default password back.
struct BrokenCase {
  // Becomes the last part of the test's name, so it must be unique in its table and hold just
  // letters, digits and underscores.
  const char* name;
  // Must end with a line end, because the test appends a further section straight after it.
  std::string content;
};

class BrokenUpdatePassword : public SettingsTest, public testing::WithParamInterface<BrokenCase> {};

// Load succeeds in spite of the bad entry, and the damage shows as the state Broken. Keeping that
// apart from "nothing stored" is what keeps the built-in password out. The second half then
// repairs the file through SetUpdatePassword and Save and reads it back as Stored.
TEST_P(BrokenUpdatePassword, AcceptsNothingUntilReset) {
  // The added section is unknown to the settings and serves as a marker: it must still be there
  // after the repair.
  WriteFile(GetParam().content + "[Other]\nKeep=1\n", 0600);
  CSettings settings(path);
  ASSERT_TRUE(settings.Load()) << settings.Error();
  EXPECT_EQ(settings.UpdatePasswordState(), UpdatePasswordSetting::Broken);
  EXPECT_FALSE(settings.CheckUpdatePassword("KRW60718"));
  EXPECT_FALSE(settings.CheckUpdatePassword("plain"));
  std::string problem = settings.UpdatePasswordProblem();
  EXPECT_NE(problem.find("--set-update-password"), std::string::npos) << problem;
  EXPECT_NE(problem.find(path), std::string::npos) << problem;

  // The reset the text names repairs it and keeps the other entries.
  ASSERT_TRUE(settings.SetUpdatePassword("fresh"));
  ASSERT_TRUE(settings.Save()) << settings.Error();
  // The equals sign is part of the search text, so the newly written UpdatePasswordDigest key does
  // not match: there "Digest" follows the word, not "=".
  EXPECT_EQ(Content().find("UpdatePassword="), std::string::npos) << Content();
  EXPECT_NE(Content().find("Keep=1"), std::string::npos) << "unknown entries are kept";
  CSettings reread(path);
  ASSERT_TRUE(reread.Load());
  EXPECT_EQ(reread.UpdatePasswordState(), UpdatePasswordSetting::Stored);
  EXPECT_TRUE(reread.CheckUpdatePassword("fresh"));
  EXPECT_EQ(reread.UpdatePasswordProblem(), "");
}

// Filler of valid hex digits. 64 digits are the 32 bytes of a SHA-256 result, and 32 digits make a
// salt of 16 bytes. kUsable is joined from both at start-up, so they must stay defined above it.
const std::string kSalt(32, 'a');
const std::string kDigest(64, 'b');
// Parses as a digest (of no known password), with its line end.
const std::string kUsable = "pbkdf2-sha256$100000$" + kSalt + "$" + kDigest + "\n";

// An entry has four fields split by "$": scheme, iteration count, salt and digest. Several cases
// spoil one field and keep the others valid, so the refusal can be pinned on it: a count of 1 or
// 999999999 where kUsable has 100000, or a salt of two digits. The cases built on kUsable keep the
// value whole and change the section, the spelling of a name or the number of entries.
INSTANTIATE_TEST_SUITE_P(
    Settings, BrokenUpdatePassword,
    testing::Values(
        BrokenCase{"Unparsable", "[Update]\nUpdatePasswordDigest=pbkdf2-sha256$x$zz$00\n"},
        BrokenCase{"Empty", "[Update]\nUpdatePasswordDigest=\n"},
        BrokenCase{"OtherScheme", "[Update]\nUpdatePasswordDigest=md5$100000$aa$bb\n"},
        BrokenCase{"OneIteration", "[Update]\nUpdatePasswordDigest=pbkdf2-sha256$1$" + kSalt + "$" +
                                       kDigest + "\n"},
        BrokenCase{"BillionIterations", "[Update]\nUpdatePasswordDigest=pbkdf2-sha256$999999999$" +
                                            kSalt + "$" + kDigest + "\n"},
        BrokenCase{"ShortSalt",
                   "[Update]\nUpdatePasswordDigest=pbkdf2-sha256$100000$00$" + kDigest + "\n"},
        BrokenCase{"PlainPassword", "[Update]\nUpdatePassword = plain\n"},
        BrokenCase{"PlainPasswordOutsideASection", "UpdatePassword=plain\n"},
        BrokenCase{"PlainPasswordInOtherCase", "[Update]\nupdatepassword=plain\n"},
        // A usable digest away from its place was meant to protect the
        // updates: read as missing, it would let the default password in.
        BrokenCase{"DigestUnderAnotherSection", "[Security]\nUpdatePasswordDigest=" + kUsable},
        BrokenCase{"DigestOutsideASection", "UpdatePasswordDigest=" + kUsable},
        BrokenCase{"DigestUnderTheSectionInOtherCase", "[update]\nUpdatePasswordDigest=" + kUsable},
        BrokenCase{"DigestKeyInOtherCase", "[Update]\nupdatePasswordDigest=" + kUsable},
        BrokenCase{"SecondDigestInOtherCase", "[Update]\nUpdatePasswordDigest=" + kUsable +
                                                  "UPDATEPASSWORDDIGEST=" + kUsable}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, AWorkingDigestWithAPlainLineIsBrokenToo) {
  CSettings settings(path);
  ASSERT_TRUE(settings.SetUpdatePassword("n3w"));
  ASSERT_TRUE(settings.Save());
  // Content() is evaluated before WriteFile removes the file. The result has a second [Update]
  // section, and its plain line must count although the digest stands in the first. The password
  // tried next matches both entries and is still refused.
  WriteFile(Content() + "[Update]\nUpdatePassword=n3w\n", 0600);
  ASSERT_TRUE(settings.Load());
  EXPECT_FALSE(settings.CheckUpdatePassword("n3w"));
  EXPECT_NE(settings.UpdatePasswordProblem().find("in clear"), std::string::npos);
}

// What Save must refuse: the folder that holds the file is not private.
struct FolderCase {
  const char* name;
  // Each mode in the table leaves the owner full access, so a refused Save comes from its own
  // check and not from a failing system call.
  mode_t mode;
  // Any other value is given to the folder with chown, which needs root. Zero is taken as "leave
  // it", so root itself cannot be named as an owner here.
  uid_t owner;  // 0: this user
};

class UnsafeFolder : public SettingsTest, public testing::WithParamInterface<FolderCase> {};

// Builds the scene while the folder is still private, and changes its mode and owner last. Save
// must then fail, name the folder, and leave both the folder's entries and the linked file as they
// were.
TEST_P(UnsafeFolder, SaveRefusesAndWritesNothing) {
  const FolderCase& c = GetParam();
  MakeSub(0700);
  // Left by another user in the old fixed temporary name: must stay untouched.
  std::string victim = folder + "/victim";
  std::ofstream(victim) << "victim";
  chmod(victim.c_str(), 0644);
  // The link sits at the settings path plus ".tmp" and leads to a file outside the folder. A Save
  // that opened this name for writing would change that file through the link.
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_EQ(chmod((folder + "/sub").c_str(), c.mode), 0);
  if (c.owner != 0) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
    ASSERT_EQ(chown((folder + "/sub").c_str(), c.owner, c.owner), 0);
  }
  CSettings settings(path);
  // Setting the password works in memory and succeeds; the folder is not judged until Save.
  ASSERT_TRUE(settings.SetUpdatePassword("secret"));
  EXPECT_FALSE(settings.Save());
  EXPECT_NE(settings.Error().find(folder + "/sub"), std::string::npos) << settings.Error();
  // The planted link is the one entry left, so neither a settings file nor a temporary file was
  // created.
  EXPECT_EQ(Entries(folder + "/sub"), std::vector<std::string>{"settings.ini.tmp"});
  struct stat info {};
  ASSERT_EQ(stat(victim.c_str(), &info), 0);
  // A mode still at 0644 shows that the private mode of a settings file was not applied through
  // the link either.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(Read(victim), "victim");
}

// The sticky bit does not make a shared folder acceptable, and write access for the group is
// enough to refuse. The last case has a private mode, so the owner is the sole reason there.
INSTANTIATE_TEST_SUITE_P(Settings, UnsafeFolder,
                         testing::Values(FolderCase{"WorldWritable", 0777, 0},
                                         FolderCase{"StickyWorldWritable", 01777, 0},
                                         FolderCase{"GroupWritable", 0770, 0},
                                         FolderCase{"OtherUsers", 0700, 65534}),
                         [](const testing::TestParamInfo<FolderCase>& info) {
                           return std::string(info.param.name);
                         });

// The same planted link as in UnsafeFolder, but in a private folder, where Save must succeed. It
// has to get along with the taken name: the settings file appears beside the link, and the linked
// file keeps its text.
TEST_F(SettingsTest, SaveNeverFollowsALinkBesideTheFile) {
  MakeSub(0700);
  std::string victim = folder + "/victim";
  std::ofstream(victim) << "victim";
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  CSettings settings(path);
  ASSERT_TRUE(settings.SetUpdatePassword("secret"));
  ASSERT_TRUE(settings.Save()) << settings.Error();
  EXPECT_EQ(Read(victim), "victim");
  EXPECT_EQ(Entries(folder + "/sub"),
            (std::vector<std::string>{"settings.ini", "settings.ini.tmp"}))
      << "no temporary file is left";
}

TEST_F(SettingsTest, ALinkedFileKeepsItsLinkAndTheTargetIsWritten) {
  MakeSub(0700);
  std::string dotfiles = folder + "/dotfiles";
  ASSERT_EQ(mkdir(dotfiles.c_str(), 0700), 0);
  std::string target = dotfiles + "/qmt.ini";
  std::ofstream(target) << "[Other]\nKeep=1\n";
  // A relative link, as dot-file managers make them.
  ASSERT_EQ(symlink("../dotfiles/qmt.ini", path.c_str()), 0);
  CSettings settings(path);
  ASSERT_TRUE(settings.Load());
  settings.SetDeviceAdminPassword("adm");
  ASSERT_TRUE(settings.Save()) << settings.Error();
  struct stat info {};
  // lstat looks at the link itself, while the stat below follows it to the target. Together they
  // show that Save wrote through to the target instead of putting a regular file in the link's
  // place.
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link is kept";
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(Read(target).find("DeviceAdminPassword=adm"), std::string::npos);
  EXPECT_NE(Read(target).find("Keep=1"), std::string::npos);

  // The target's folder gets the same checks.
  ASSERT_EQ(chmod(dotfiles.c_str(), 0777), 0);
  // The folder holding the link is still private, so this refusal depends on the target's folder
  // alone, and the error must name that one.
  settings.SetDeviceAdminPassword("other");
  EXPECT_FALSE(settings.Save());
  EXPECT_NE(settings.Error().find(dotfiles), std::string::npos) << settings.Error();
  // The search is case-sensitive, so the "[Other]" section already in the file does not count as a
  // match.
  EXPECT_EQ(Read(target).find("other"), std::string::npos);
}

// A linked settings file is read and written only when nobody else can
// steer the link: another user's link, or one in a folder others may write,
// could point the passwords at a file of theirs, or have one of this user's
// files overwritten.
struct LinkCase {
  // Used as the last part of the test's name, as in BrokenCase.
  const char* name;
  // Spoils the setup: path links to dotfiles/qmt.ini.
  bool (*spoil)(const std::string& folder, const std::string& path);
  // A part of the error text that both Load and Save must give, so a refusal for some other reason
  // fails the test.
  const char* reason;
};

class UntrustedLink : public SettingsTest, public testing::WithParamInterface<LinkCase> {};

// Sets up a link that loads, spoils one thing about it, and expects Load and Save to refuse with
// the same reason while link and target stay as they were.
TEST_P(UntrustedLink, LoadAndSaveRefuseAndTheTargetStays) {
  const LinkCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "giving a link away needs root";
  MakeSub(0700);
  const std::string dotfiles = folder + "/dotfiles";
  ASSERT_EQ(mkdir(dotfiles.c_str(), 0700), 0);
  const std::string target = dotfiles + "/qmt.ini";
  std::ofstream(target) << "[Other]\nKeep=1\n";
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink("../dotfiles/qmt.ini", path.c_str()), 0);
  {
    // The control run: since Load works before spoil is called, the later refusal must come from
    // what spoil changed.
    CSettings trusted(path);
    ASSERT_TRUE(trusted.Load()) << "the setup itself is sound: " << trusted.Error();
  }
  ASSERT_TRUE(c.spoil(folder, path));

  CSettings settings(path);
  EXPECT_FALSE(settings.Load());
  EXPECT_NE(settings.Error().find(c.reason), std::string::npos) << settings.Error();
  // Save has to make the check itself, even after a failed Load. Otherwise it could replace the
  // target with the new entry alone and lose what the file held.
  settings.SetDeviceAdminPassword("adm");
  EXPECT_FALSE(settings.Save());
  EXPECT_NE(settings.Error().find(c.reason), std::string::npos) << settings.Error();
  EXPECT_EQ(Read(target), "[Other]\nKeep=1\n");
  struct stat info {};
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, UntrustedLink,
    testing::Values(LinkCase{"LinkOfAnotherUser",
                             [](const std::string&, const std::string& p) {
                               // lchown changes the owner of the link itself; chown would follow
                               // it and give the target away instead.
                               return lchown(p.c_str(), 65534, 65534) == 0;
                             },
                             "belongs to another user"},
                    LinkCase{"LinkInAFolderOthersMayWrite",
                             [](const std::string& f, const std::string&) {
                               return chmod((f + "/sub").c_str(), 01777) == 0;
                             },
                             "/sub is writable by group or others"},
                    LinkCase{"TargetInAFolderOthersMayWrite",
                             [](const std::string& f, const std::string&) {
                               return chmod((f + "/dotfiles").c_str(), 0777) == 0;
                             },
                             "/dotfiles is writable by group or others"},
                    LinkCase{"TargetInAFolderOfAnotherUser",
                             [](const std::string& f, const std::string&) {
                               return chown((f + "/dotfiles").c_str(), 65534, 65534) == 0;
                             },
                             "/dotfiles belongs to another user"},
                    // The chain's second link sits in a shared folder.
                    LinkCase{"LinkOnTheWayInASharedFolder",
                             [](const std::string& f, const std::string& p) {
                               // Builds the chain path, then shared/qmt.ini, then
                               // dotfiles/qmt.ini. Each relative link is resolved from the folder
                               // it lies in. The first and last folders stay private, so a check
                               // of just the two ends would miss the shared one between them. The
                               // old link is removed first because symlink fails on an existing
                               // name.
                               const std::string shared = f + "/shared";
                               return mkdir(shared.c_str(), 0700) == 0 &&
                                      chmod(shared.c_str(), 01777) == 0 &&
                                      symlink("../dotfiles/qmt.ini",
                                              (shared + "/qmt.ini").c_str()) == 0 &&
                                      unlink(p.c_str()) == 0 &&
                                      symlink("../shared/qmt.ini", p.c_str()) == 0;
                             },
                             "/shared is writable by group or others"}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// Files Load must refuse, with the reason, and without blocking.
struct UnusableCase {
  const char* name;
  // Creates whatever shall stand at the settings path. It runs in the parent, before any change of
  // user.
  void (*make)(const std::string& path);
  // Makes the child give up root before it loads, since root is not stopped by a file's mode.
  bool asOtherUser;
  const char* reason;
};

class UnusableFile : public SettingsTest, public testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableFile, LoadRefusesWithTheReason) {
  const UnusableCase& c = GetParam();
  // Both folders are opened to everyone for reading and passing through. With the private mode
  // from mkdtemp, the other user would be stopped at the folder, and "Permission denied" would say
  // nothing about the file.
  MakeSub(0755);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  c.make(path);
  if (c.asOtherUser && geteuid() != 0) GTEST_SKIP() << "root reads every file";
  // In a child, so a blocking open fails the test instead of hanging it.
  int pipeFds[2];
  // The child has its own copy of memory after fork, so the error text comes back through this
  // pipe and the verdict through the exit status.
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    // The group goes first: once the user is no longer root, setgid would be refused. Status 3
    // keeps a failed switch apart from the two results of Load.
    if (c.asOtherUser && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    CSettings settings(path);
    bool loaded = settings.Load();
    std::string text = settings.Error();
    (void)!write(pipeFds[1], text.data(), text.size());
    // Zero means that Load refused, which is the wanted result. _exit ends the child at once, so
    // it neither runs the fixture's TearDown on the shared folder nor carries on with the parent's
    // tests.
    _exit(loaded ? 1 : 0);
  }
  // The parent must drop its own write end, or the read loop below would wait for an end of file
  // that cannot come.
  close(pipeFds[1]);
  int status = 0;
  bool ended = false;
  // WNOHANG makes waitpid return at once while the child still runs. 1000 rounds of 10 ms give it
  // about ten seconds.
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended) usleep(10000);
  }
  if (!ended) {
    // Killing the child also closes its write end, so the read loop can finish. The second waitpid
    // collects it and leaves no zombie.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  std::string error;
  char buffer[512];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof(buffer))) > 0;) error.append(buffer, n);
  close(pipeFds[0]);
  // Asserted after the pipe is read and closed, so leaving the test here leaks no descriptor.
  ASSERT_TRUE(ended) << "Load blocked";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Load accepted the file";
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

// Opening a FIFO for reading normally blocks until a writer comes, which is why the test loads in
// a child. A folder can be opened for reading without an error, so its type has to be checked. The
// huge file holds 100000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Settings, UnusableFile,
    testing::Values(UnusableCase{"Fifo", [](const std::string& p) { mkfifo(p.c_str(), 0600); },
                                 false, "not a regular file"},
                    UnusableCase{"Folder", [](const std::string& p) { mkdir(p.c_str(), 0700); },
                                 false, "not a regular file"},
                    UnusableCase{"Unreadable",
                                 [](const std::string& p) {
                                   // Root creates this file with mode 0600, so the child running
                                   // as user 65534 may not open it.
                                   std::ofstream(p) << "[Device]\nDeviceAdminPassword=x\n";
                                   chmod(p.c_str(), 0600);
                                 },
                                 true, "Permission denied"},
                    UnusableCase{
                        "Huge",
                        [](const std::string& p) { std::ofstream(p) << std::string(100000, '#'); },
                        false, "larger than"}),
    [](const testing::TestParamInfo<UnusableCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, TellsWhenOthersMayReadTheFile) {
  MakeSub(0700);
  const mode_t modes[] = {0600, 0640, 0604, 0400};
  for (mode_t mode : modes) {
    WriteFile("[Device]\nDeviceAdminPassword=x\n", mode);
    CSettings settings(path);
    ASSERT_TRUE(settings.Load()) << settings.Error();
    // 044 holds the read bits of group and others: 0640 & 044 is 040 and 0604 & 044 is 04, both
    // true, while 0600 and 0400 give 0.
    EXPECT_EQ(settings.ReadableByOthers(), (mode & 044) != 0) << std::oct << mode;
  }
  // A file that does not exist loads without error and counts as not readable by others.
  CSettings missing(folder + "/none.ini");
  ASSERT_TRUE(missing.Load());
  EXPECT_FALSE(missing.ReadableByOthers());
}

TEST_F(SettingsTest, ColumnWidthsSurviveASaveAndRefuseDamagedEntries) {
  CSettings settings(path);
  ASSERT_TRUE(settings.Load());
  EXPECT_TRUE(settings.ColumnWidths().empty());
  settings.SetColumnWidths({150, 100, 90, 80, 55, 55, 80, 240});
  ASSERT_TRUE(settings.Save());
  CSettings reread(path);
  ASSERT_TRUE(reread.Load());
  EXPECT_EQ(reread.ColumnWidths(), (std::vector<int>{150, 100, 90, 80, 55, 55, 80, 240}));

  // A hand-edited or damaged entry gives no widths rather than odd ones.
  const char* damaged[] = {"150,,90", "150,abc", "150,-4", "150,0", "150,99999999999", "1 50"};
  // One bad item discards the whole list, including the valid 150 before it. The cases are an
  // empty item, letters, a negative width, zero, a number too large for an int, and a space inside
  // a number.
  for (const char* entry : damaged) {
    std::ofstream(path) << "[Window]\nColumnWidths=" << entry << "\n";
    // The same object is loaded again and held eight widths from the first Load, so Load must also
    // clear what an earlier one left.
    ASSERT_TRUE(reread.Load());
    EXPECT_TRUE(reread.ColumnWidths().empty()) << entry;
  }
}

TEST(SettingsPath, FollowsXdgConfigHome) {
  // The text is copied because a later setenv may invalidate the pointer from getenv. Afterwards
  // the pointer just tells whether the variable was set, so that an unset variable is not restored
  // as an empty one.
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  std::string keep = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(CSettings::DefaultPath(), "/cfg/quintor-maintenance-tool/settings.ini");
  // A relative value is ignored, and the path falls back to .config under HOME.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(CSettings::DefaultPath(), "/home/u/.config/quintor-maintenance-tool/settings.ini");
  if (saved)
    setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace

// A stored count outside 1 to 256, or no number, falls back to one device at
// a time; a set count survives a save.
TEST_F(SettingsTest, DevicesAtOnceReadsOnlyCountsInRange) {
  // Both ends of the range are covered: 256 is taken, while 257 gives 1 and is not cut down to
  // 256. Spaces around a number are dropped, but "4x" is not read as 4.
  const std::vector<std::pair<std::string, int>> cases = {{"", 1},
                                                          {"DevicesAtOnce=4\n", 4},
                                                          {"DevicesAtOnce= 32 \n", 32},
                                                          {"DevicesAtOnce=256\n", 256},
                                                          {"DevicesAtOnce=0\n", 1},
                                                          {"DevicesAtOnce=257\n", 1},
                                                          {"DevicesAtOnce=4x\n", 1},
                                                          {"DevicesAtOnce=-2\n", 1}};
  for (const auto& [line, expected] : cases) {
    WriteFile("[Update]\n" + line, 0600);
    CSettings settings(path);
    ASSERT_TRUE(settings.Load()) << settings.Error();
    EXPECT_EQ(settings.DevicesAtOnce(), expected) << line;
  }
  // The file still holds the last case's count of -2, so the save below must also replace an
  // unusable entry. The setter reports a count outside the range with false instead of adjusting
  // it.
  CSettings settings(path);
  ASSERT_TRUE(settings.Load());
  EXPECT_FALSE(settings.SetDevicesAtOnce(0));
  EXPECT_FALSE(settings.SetDevicesAtOnce(257));
  ASSERT_TRUE(settings.SetDevicesAtOnce(8));
  ASSERT_TRUE(settings.Save()) << settings.Error();
  CSettings reread(path);
  ASSERT_TRUE(reread.Load());
  EXPECT_EQ(reread.DevicesAtOnce(), 8);
}

// The dialogs' last folders: only an absolute path on one line is taken,
// from the file or from the window.
TEST_F(SettingsTest, LastFoldersAreAbsolutePathsOnOneLine) {
  // Spaces around the path are dropped and those inside it kept, so " /srv/a b " gives "/srv/a b".
  // The last case has an escape character in the path, which makes the whole value unusable.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"LastImportFolder=/home/e/plants\n", "/home/e/plants"},
      {"LastImportFolder= /srv/a b \n", "/srv/a b"},
      {"LastImportFolder=plants\n", ""},
      {"LastImportFolder=/a\x1b[2Jb\n", ""}};
  for (const auto& [line, expected] : cases) {
    WriteFile("[Window]\n" + line, 0600);
    CSettings settings(path);
    ASSERT_TRUE(settings.Load()) << settings.Error();
    EXPECT_EQ(settings.LastImportFolder(), expected) << line;
  }
  CSettings settings(path);
  ASSERT_TRUE(settings.Load());
  settings.SetLastFirmwareFolder("/opt/fw");
  settings.SetLastImportFolder("/x\ny");  // refused: the file's line would break
  ASSERT_TRUE(settings.Save()) << settings.Error();
  // The refused folder did not stop Save or the other folder, and the entry reads back as empty.
  CSettings reread(path);
  ASSERT_TRUE(reread.Load());
  EXPECT_EQ(reread.LastFirmwareFolder(), "/opt/fw");
  EXPECT_EQ(reread.LastImportFolder(), "");
}

// Only the words for "off" switch the signature rule off; a value in other
// words keeps it on rather than letting unsigned firmware through.
TEST_F(SettingsTest, RequireSignatureIsOffOnlyWhenSaidSo) {
  // Without an entry the rule is off, and so it is when the key stands under another section. The
  // words for "off" are matched in any case and with spaces around the equals sign, while an
  // unknown word such as "always" switches the rule on.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"[Firmware]\nRequireSignature=0\n", false},
      {"[Firmware]\nRequireSignature = No\n", false},
      {"[Firmware]\nRequireSignature=false\n", false},
      {"[Firmware]\nRequireSignature=1\n", true},
      {"[Firmware]\nRequireSignature=yes\n", true},
      {"[Firmware]\nRequireSignature=always\n", true},
      {"[Update]\nRequireSignature=1\n", false},
  };
  for (const auto& [text, expected] : cases) {
    WriteFile(text, 0600);
    CSettings settings(path);
    ASSERT_TRUE(settings.Load()) << settings.Error();
    EXPECT_EQ(settings.RequireSignature(), expected) << text;
  }
}

TEST_F(SettingsTest, HistoryRequiredIsOffOnlyWhenSaidSo) {
  // As with RequireSignature, a missing entry or one in another section means that the history is
  // not required.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"[History]\nRequired=0\n", false},
      {"[History]\nRequired = no\n", false},
      {"[History]\nRequired=1\n", true},
      {"[History]\nRequired=yes\n", true},
      {"[Update]\nRequired=1\n", false},
  };
  for (const auto& [text, expected] : cases) {
    WriteFile(text, 0600);
    CSettings settings(path);
    ASSERT_TRUE(settings.Load()) << settings.Error();
    EXPECT_EQ(settings.HistoryRequired(), expected) << text;
  }
}

// A rate that cannot be read is an error, never "no cap"; the pace between
// starts falls back to none.
TEST_F(SettingsTest, MaxRateAndStartIntervalReadBackOrSayWhatIsWrong) {
  struct Case {
    const char* lines;
    // The expected return value of MaxRate. The rate is compared just when this is true; otherwise
    // the error text must name the key.
    bool readable;
    uint64_t rate;
    int intervalMs;
  };
  // The suffix M is decimal, so 2M is 2000000 and not 2097152. A rate of 0 is readable and differs
  // from text that cannot be read. The interval is taken up to 600000 ms; 600001 falls back to 0
  // and is not cut down to the limit.
  const Case cases[] = {
      {"", true, 0, 0},
      {"MaxRate = 2M\nStartIntervalMs = 250\n", true, 2000000, 250},
      {"MaxRate=0\nStartIntervalMs=600000\n", true, 0, 600000},
      {"MaxRate=2 MB\nStartIntervalMs=600001\n", false, 0, 0},
      {"MaxRate=fast\nStartIntervalMs=-5\n", false, 0, 0},
  };
  for (const Case& c : cases) {
    WriteFile(std::string("[Update]\n") + c.lines, 0600);
    CSettings settings(path);
    // Load accepts the file even when the rate is unreadable; the error comes out when MaxRate is
    // asked.
    ASSERT_TRUE(settings.Load()) << settings.Error();
    // 99 is no expected rate in the table, so a call that returned true without setting the rate
    // would be noticed.
    uint64_t rate = 99;
    std::string error;
    EXPECT_EQ(settings.MaxRate(rate, error), c.readable) << c.lines;
    if (c.readable) {
      EXPECT_EQ(rate, c.rate) << c.lines;
    } else {
      EXPECT_NE(error.find("MaxRate"), std::string::npos) << error;
    }
    EXPECT_EQ(settings.StartIntervalMs(), c.intervalMs) << c.lines;
  }
  CSettings settings(path);
  ASSERT_TRUE(settings.Load());
  // The file still holds the unreadable values of the last case, so these setters must replace
  // them for the second object to read a rate. The refused -1 comes first and must not get in the
  // way of the valid 125.
  settings.SetMaxRate(1500000);
  EXPECT_FALSE(settings.SetStartIntervalMs(-1));
  ASSERT_TRUE(settings.SetStartIntervalMs(125));
  ASSERT_TRUE(settings.Save()) << settings.Error();
  CSettings reread(path);
  ASSERT_TRUE(reread.Load());
  uint64_t rate = 0;
  std::string error;
  ASSERT_TRUE(reread.MaxRate(rate, error)) << error;
  EXPECT_EQ(rate, 1500000u);
  EXPECT_EQ(reread.StartIntervalMs(), 125);
}
