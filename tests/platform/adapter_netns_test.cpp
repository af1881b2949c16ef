// Adapter list, name lookup, the factory's host steps and the outgoing
// multicast interface, inside the test network (two veth pairs: tool0 and
// tool1 on this side).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/factory.h"
#include "platform/nic_properties.h"
#include "platform/qn_socket.h"
#include "tests/support/test_network.h"

namespace {

// Host byte order with the first octet on top: 0x0A is 10, 0xC9 is 201. The adapter class takes
// and returns addresses in this form.
constexpr uint32_t kTool0 = 0x0AC90001;  // 10.201.0.1
constexpr uint32_t kTool1 = 0x0ACA0001;  // 10.202.0.1

// Runs ip in this (the tool) namespace; true on success.
bool Ip(const std::string& arguments) {
  // The shell splits the arguments, so callers quote text with spaces themselves. The result is 0
  // only if the shell ran and ip succeeded.
  return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// Owned copies of what GetAdapter writes into its buffers, so that an entry outlives the next
// call.
struct Adapter {
  std::string name;
  std::string description;
  std::string address;
  uint32_t interfaceIndex;
};

// Asks for positions 0, 1, 2 and so on until GetAdapter returns false, which marks the end of the
// list. The buffers are far larger than an interface name or a description of 131 characters, so a
// lack of space does not end it early.
std::vector<Adapter> AllAdapters(CNICProperties& nic) {
  std::vector<Adapter> adapters;
  char name[300];
  char description[300];
  // GetAdapter is given no size for this buffer; 16 bytes hold the longest dotted address, 15
  // characters and the null.
  char address[16];
  uint32_t interfaceIndex = 0;
  // The limit keeps the test from hanging should GetAdapter never report an end.
  for (uint32_t i = 0; i < 1000; ++i) {
    if (!nic.GetAdapter(i, sizeof(name), name, sizeof(description), description, address,
                        interfaceIndex))
      break;
    adapters.push_back({name, description, address, interfaceIndex});
  }
  return adapters;
}

// The pointer leads into the vector passed in, so it is valid only while that vector lives
// unchanged. Null means that no adapter has exactly this name.
const Adapter* Find(const std::vector<Adapter>& adapters, const std::string& name) {
  for (const Adapter& a : adapters)
    if (a.name == name) return &a;
  return nullptr;
}

// Removes every interface and address a test adds, also when it fails.
class AdapterNetwork : public ::testing::Test {
 protected:
  void SetUp() override { QMT_REQUIRE_TEST_NETWORK(); }
  void TearDown() override {
    // Failures are ignored here, so a link that was never made does no harm. Addresses on a
    // deleted link go with it; the second loop is for those put on tool0 and tool1, which stay.
    for (const std::string& link : links_) Ip("link del " + link);
    for (const std::string& address : addresses_) Ip("addr del " + address);
  }
  // A veth pair, both ends up and in this namespace.
  void AddVethPair(const std::string& a, const std::string& b) {
    ASSERT_TRUE(Ip("link add " + a + " type veth peer name " + b));
    // Noted before the ends are brought up, so that a failure in the next two steps still leaves
    // the pair to TearDown.
    links_.push_back(a);  // deleting one end removes both
    ASSERT_TRUE(Ip("link set " + a + " up"));
    ASSERT_TRUE(Ip("link set " + b + " up"));
  }
  void AddAddress(const std::string& cidr) {
    ASSERT_TRUE(Ip("addr add " + cidr));
    addresses_.push_back(cidr);
  }
  // A veth pair whose first end carries an IPv4 address (an adapter).
  void AddAdapterPair(const std::string& a, const std::string& b, const std::string& cidr) {
    // The address is not noted in addresses_, since it disappears when TearDown deletes the pair.
    AddVethPair(a, b);
    ASSERT_TRUE(Ip("addr add " + cidr + " dev " + a));
  }

  CNICPropertiesMaintenanceTool nic_;
  std::vector<std::string> links_;
  std::vector<std::string> addresses_;
};

TEST_F(AdapterNetwork, TwoVethsGivePositionsZeroAndOneAndLoopbackNever) {
  const std::vector<Adapter> adapters = AllAdapters(nic_);
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0].name, "tool0");
  EXPECT_EQ(adapters[0].address, "10.201.0.1");
  EXPECT_EQ(adapters[0].interfaceIndex, if_nametoindex("tool0"));
  EXPECT_EQ(adapters[1].name, "tool1");
  EXPECT_EQ(adapters[1].address, "10.202.0.1");
  EXPECT_EQ(adapters[1].interfaceIndex, if_nametoindex("tool1"));
  EXPECT_EQ(adapters[0].description, "tool0") << "a veth has no driver link nor alias";

  char name[64], description[64], address[16];
  uint32_t index = 0;
  // With two adapters at positions 0 and 1, position 2 is the first past the end.
  EXPECT_FALSE(
      nic_.GetAdapter(2, sizeof(name), name, sizeof(description), description, address, index));
  EXPECT_TRUE(nic_.HasAdapterNamed("tool1"));
  EXPECT_FALSE(nic_.HasAdapterNamed("lo"));
  // "tool" is the start of both names, so this fails if the lookup compares prefixes instead of
  // whole names.
  EXPECT_FALSE(nic_.HasAdapterNamed("tool"));
}

TEST_F(AdapterNetwork, TooSmallBuffersFailAndStayUntouched) {
  struct Case {
    uint32_t nameSize;
    uint32_t descriptionSize;
    bool fits;
  };
  // "tool0" needs 6 bytes for its name and its description.
  const Case cases[] = {{5, 64, false}, {64, 5, false}, {0, 0, false}, {6, 6, true}};
  for (const Case& c : cases) {
    char name[64], description[64], address[16];
    // A known filling shows whether a refused call wrote anything; 12345 does the same for the
    // index.
    memset(name, '#', sizeof(name));
    memset(description, '#', sizeof(description));
    memset(address, '#', sizeof(address));
    uint32_t index = 12345;
    EXPECT_EQ(nic_.GetAdapter(0, c.nameSize, name, c.descriptionSize, description, address, index),
              c.fits)
        << c.nameSize << "/" << c.descriptionSize;
    if (c.fits) {
      EXPECT_STREQ(name, "tool0");
      continue;
    }
    EXPECT_EQ(name[0], '#');
    EXPECT_EQ(description[0], '#');
    EXPECT_EQ(address[0], '#');
    EXPECT_EQ(index, 12345u);
  }
}

// What is no search adapter: an interface without an IPv4 address (a
// container's veth) and the members of a bridge or bond; the bridge or bond
// with its address is the adapter.
struct MemberCase {
  // Becomes the last part of the test's name, so it has to consist of letters, digits and
  // underscores.
  const char* test;
  const char* kind;  // "bridge" or "bond"
};

class AdapterMembers : public AdapterNetwork, public ::testing::WithParamInterface<MemberCase> {};

// In the child: qport0's sysfs folder replaced by one that holds what the
// kernel shows of a bond slave (its link type and a bonding_slave entry),
// then the adapter names, one a line, into the pipe.
[[noreturn]] void ListAdaptersWithBondSlave(int pipeOut) {
  // The entry under /sys/class/net is a link, so the folder it leads to is resolved first and
  // later covered by the mount. Failures end in _exit, which keeps the forked child from running
  // the test program's own exit handlers.
  char real[PATH_MAX];
  char fake[] = "/tmp/qmt-sysfs-XXXXXX";
  if (realpath("/sys/class/net/qport0", real) == nullptr || mkdtemp(fake) == nullptr) _exit(1);
  // The link type is copied while the real folder is still visible; after the mount this path
  // shows the replacement.
  FILE* in = std::fopen("/sys/class/net/qport0/type", "r");
  char line[32] = {};
  if (in == nullptr || std::fgets(line, sizeof(line), in) == nullptr) _exit(1);
  std::fclose(in);
  FILE* out = std::fopen((std::string(fake) + "/type").c_str(), "w");
  if (out == nullptr || std::fputs(line, out) < 0 || std::fclose(out) != 0) _exit(1);
  // The order matters: a mount namespace of its own first, then all mounts in it made private, and
  // only then the bind. Without the private step the bind could spread to the parent's namespace
  // and hide the real qport0 there.
  if (mkdir((std::string(fake) + "/bonding_slave").c_str(), 0755) != 0 ||
      unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(fake, real, nullptr, MS_BIND, nullptr) != 0)
    _exit(1);
  // Listed after the mount, so that the adapter class reads the replaced folder.
  CNICPropertiesMaintenanceTool nic;
  std::string names;
  for (const Adapter& adapter : AllAdapters(nic)) names += adapter.name + "\n";
  _exit(write(pipeOut, names.data(), names.size()) == static_cast<ssize_t>(names.size()) ? 0 : 1);
}

TEST_P(AdapterMembers, OnlyInterfacesWithAnIPv4AddressAndNoMasterCount) {
  const MemberCase& c = GetParam();
  // Creating the master is also the probe for kernel support. A missing bond leads to the
  // replacement below, while a missing bridge fails the test.
  if (!Ip(std::string("link add qmaster0 type ") + c.kind)) {
    // A kernel without bonding (a container's): the member is shown to the
    // adapter list the way such a kernel cannot, through its sysfs entry.
    ASSERT_STREQ(c.kind, "bond") << "no " << c.kind << " support in this kernel";
    AddVethPair("qnoip0", "qnoip1");
    AddVethPair("qport0", "qport1");
    ASSERT_TRUE(Ip("addr add 10.231.0.2/24 dev qport0"));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child ends inside ListAdaptersWithBondSlave, so it never goes on to the remaining tests.
    if (child == 0) {
      close(fds[0]);
      ListAdaptersWithBondSlave(fds[1]);
    }
    // As long as the parent held a write end itself, the read loop below would never see the end
    // of the pipe.
    close(fds[1]);
    std::string names;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) names.append(buffer, n);
    close(fds[0]);
    int status = 0;
    // Waited for after the pipe is drained, so a child with much to write cannot block while the
    // parent waits for it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "mount namespace failed";
    // qport0 has an address, so it is its bonding_slave entry that keeps it out; qnoip0, qnoip1
    // and qport1 have no IPv4 address.
    EXPECT_EQ(names, "tool0\ntool1\n");
    return;
  }
  // Noted once the link exists. It is deleted before the pairs, which releases qport0 first.
  links_.push_back("qmaster0");
  AddVethPair("qnoip0", "qnoip1");  // up, no address
  AddVethPair("qport0", "qport1");
  // A bond takes only members that are down; both come up with it.
  ASSERT_TRUE(Ip("link set qport0 down"));
  ASSERT_TRUE(Ip("link set qport0 master qmaster0"));
  ASSERT_TRUE(Ip("link set qport0 up"));
  // A member keeps a stray address it had before; it still does not count.
  ASSERT_TRUE(Ip("addr add 10.231.0.2/24 dev qport0"));
  ASSERT_TRUE(Ip("addr add 10.230.0.1/24 dev qmaster0"));
  ASSERT_TRUE(Ip("link set qmaster0 up"));

  const std::vector<Adapter> adapters = AllAdapters(nic_);
  std::vector<std::string> names;
  for (const Adapter& adapter : adapters) names.push_back(adapter.name);
  // The list is in index order, and qmaster0 was made after tool0 and tool1, so it comes last.
  const std::vector<std::string> expected = {"tool0", "tool1", "qmaster0"};
  EXPECT_EQ(names, expected);
  ASSERT_NE(Find(adapters, "qmaster0"), nullptr);
  EXPECT_EQ(Find(adapters, "qmaster0")->address, "10.230.0.1");
}

// The lambda names the instances after the field test, so a failure shows up as Bridge or Bond
// instead of a number.
INSTANTIATE_TEST_SUITE_P(Masters, AdapterMembers,
                         ::testing::Values(MemberCase{"Bridge", "bridge"},
                                           MemberCase{"Bond", "bond"}),
                         [](const auto& info) { return std::string(info.param.test); });

TEST_F(AdapterNetwork, FortyInterfacesAreAllListedInIndexOrder) {
  // One batch: forty ip runs would be slow on a small machine.
  char path[] = "/tmp/qmt-links-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string batch;
  // Each of the 20 pairs has an address on both ends, which gives 40 adapters, 42 with tool0 and
  // tool1. The loop number also goes into the third octet, so each end has a subnet of its own.
  for (int i = 0; i < 20; ++i) {
    char a[16], b[16];
    snprintf(a, sizeof(a), "qf%02da", i);
    snprintf(b, sizeof(b), "qf%02db", i);
    batch += std::string("link add ") + a + " type veth peer name " + b + "\n";
    batch += std::string("link set ") + a + " up\n";
    batch += std::string("link set ") + b + " up\n";
    batch += "addr add 10.210." + std::to_string(i) + ".1/24 dev " + a + "\n";
    batch += "addr add 10.211." + std::to_string(i) + ".1/24 dev " + b + "\n";
    // Noted before the batch runs, so a batch that stops halfway is cleaned up as well.
    links_.push_back(a);
  }
  ASSERT_EQ(write(fd, batch.data(), batch.size()), static_cast<ssize_t>(batch.size()));
  close(fd);
  // The result is kept until the batch file is removed; asserting at once would leave the file
  // behind on failure.
  const bool made = Ip(std::string("-batch ") + path);
  unlink(path);
  ASSERT_TRUE(made);

  const std::vector<Adapter> adapters = AllAdapters(nic_);
  EXPECT_EQ(adapters.size(), 42u);
  // Strictly rising indexes also rule out that an interface is listed twice.
  for (size_t i = 1; i < adapters.size(); ++i)
    EXPECT_LT(adapters[i - 1].interfaceIndex, adapters[i].interfaceIndex) << i;
  EXPECT_NE(Find(adapters, "qf19b"), nullptr);
}

TEST_F(AdapterNetwork, TunnelInterfaceIsNotCounted) {
  if (!Ip("tuntap add dev qtun0 mode tun")) GTEST_SKIP() << "no tun device here";
  // A device made by "ip tuntap add" persists after the command ends, so it has to be deleted like
  // a veth.
  links_.push_back("qtun0");
  ASSERT_TRUE(Ip("link set qtun0 up"));
  const std::vector<Adapter> adapters = AllAdapters(nic_);
  EXPECT_EQ(Find(adapters, "qtun0"), nullptr);
  EXPECT_EQ(adapters.size(), 2u);
}

// One veth pair for each case: name is the end that gets the address and the alias, peer is the
// other end.
struct DescriptionCase {
  const char* test;
  const char* name;
  const char* peer;
  const char* alias;  // null: none
  const char* description;
};

// 200 characters; a description keeps at most 131 of them.
const std::string kLongAliasText = std::string(131, 'd') + std::string(69, 'x');
// The pointer leads into the string above, which therefore has to be defined first and live as
// long as the tests. The text changes from d to x after 131 characters, so a cut one too late
// would show an x.
const char* const kLongAlias = kLongAliasText.c_str();
const std::string kLongAliasCutText(131, 'd');
const char* const kLongAliasCut = kLongAliasCutText.c_str();

class AdapterDescription : public AdapterNetwork,
                           public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(AdapterDescription, ComesFromAliasThenKnownNamesThenTheName) {
  const DescriptionCase& c = GetParam();
  // The cases can share one address, because TearDown removes the pair before the next case runs.
  AddAdapterPair(c.name, c.peer, "10.220.0.1/24");
  if (c.alias) {
    ASSERT_TRUE(Ip(std::string("link set dev ") + c.name + " alias '" + c.alias + "'"));
  }
  const std::vector<Adapter> adapters = AllAdapters(nic_);
  const Adapter* adapter = Find(adapters, c.name);
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->description, c.description);
}

// The rows follow the order of choice: an alias wins, then the text for a vmnet name, then the
// interface name itself. vmnet1 with the alias "Lab" therefore gives "Lab", while vmnet8 without
// one gives the fixed text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AdapterDescription,
    ::testing::Values(
        DescriptionCase{"Alias", "qal0", "qal1", "Plant side adapter", "Plant side adapter"},
        DescriptionCase{"VMwareHostAdapter", "vmnet8", "qvm8", nullptr,
                        "VMware Virtual Ethernet Adapter"},
        DescriptionCase{"AliasWinsOverVMware", "vmnet1", "qvm1", "Lab", "Lab"},
        DescriptionCase{"PlainName", "qpl0", "qpl1", nullptr, "qpl0"},
        DescriptionCase{"LongAliasIsCutAt131", "qlg0", "qlg1", kLongAlias, kLongAliasCut}),
    [](const auto& info) { return std::string(info.param.test); });

TEST_F(AdapterNetwork, OnlyTheFirstAddressOfAnAdapterIsLocal) {
  AddAddress("10.201.7.7/16 dev tool0");  // a secondary of the primary's subnet
  AddAddress("10.99.0.1/24 dev tool1");   // a second address in another subnet
  struct Case {
    uint32_t address;
    bool local;
  };
  const Case cases[] = {{kTool0, true},      {kTool1, true},      {0x0AC90707, false},
                        {0x0A630001, false}, {0x7F000001, false}, {0x0AC90002, false}};
  for (const Case& c : cases)
    EXPECT_EQ(nic_.IsLocalAddress(c.address), c.local) << std::hex << c.address;
  const std::vector<Adapter> adapters = AllAdapters(nic_);
  ASSERT_NE(Find(adapters, "tool0"), nullptr);
  EXPECT_EQ(Find(adapters, "tool0")->address, "10.201.0.1");
}

// The address is in host byte order; 0 stands for text that gives no address.
struct ResolveCase {
  const char* test;
  const char* text;
  uint32_t address;
};

class Resolve : public ::testing::TestWithParam<ResolveCase> {
 protected:
  void SetUp() override { QMT_REQUIRE_TEST_NETWORK(); }
};

TEST_P(Resolve, DottedTextDirectlyNamesByLookup) {
  CNICPropertiesMaintenanceTool nic;
  EXPECT_EQ(nic.ResolveAddress(GetParam().text), GetParam().address);
}

// Numbers are read as inet_aton does: a leading 0 makes a part octal, so 012 is 10, and a single
// hex number is the whole address. The broadcast address equals the error value of inet_addr, so
// it must not be taken for a failure. Names under .invalid are reserved and never resolve.
INSTANTIATE_TEST_SUITE_P(Texts, Resolve,
                         ::testing::Values(ResolveCase{"Dotted", "10.0.0.5", 0x0A000005},
                                           ResolveCase{"OctalPart", "012.0.0.5", 0x0A000005},
                                           ResolveCase{"HexNumber", "0x0A000005", 0x0A000005},
                                           ResolveCase{"Broadcast", "255.255.255.255", 0xFFFFFFFF},
                                           ResolveCase{"HostsFileName", "localhost", 0x7F000001},
                                           ResolveCase{"UnresolvableName",
                                                       "qmt-no-such-host.invalid", 0},
                                           ResolveCase{"Empty", "", 0}),
                         [](const auto& info) { return std::string(info.param.test); });

// The address notifications name, with the host name resolved through a
// hosts file of the test's choosing: a child process gets a mount and
// host-name namespace of its own, with that file bound over /etc/hosts.
struct OwnAddressCase {
  // The field hosts is the whole content of the hosts file the child sees.
  const char* test;
  const char* hosts;
  uint32_t address;
};

// The hosts texts in the cases below spell this name out, so a change here has to be made there
// too.
constexpr const char* kOwnHostName = "qmt-own-host";
constexpr uint32_t kElsewhere = 0xC0000207;  // 192.0.2.7, on none of the adapters

// The target has to exist already. The bind lasts as long as the mount namespace it is made in.
bool BindOver(const std::string& source, const char* target) {
  return mount(source.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

// In the child: the namespace, the files, then the lookup. Exits with 1 when
// the namespace cannot be set up.
[[noreturn]] void ReportOwnAddress(const std::string& hosts, const std::string& resolver,
                                   int pipeOut) {
  // The chain stops at the first step that fails. The private step keeps the binds out of the
  // parent's namespace, and the separate host-name namespace keeps sethostname from renaming the
  // machine. resolv.conf is covered only where it exists, since a bind needs a target.
  if (unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      !BindOver(hosts, "/etc/hosts") ||
      (access("/etc/resolv.conf", F_OK) == 0 && !BindOver(resolver, "/etc/resolv.conf")) ||
      sethostname(kOwnHostName, strlen(kOwnHostName)) != 0)
    _exit(1);
  CNICPropertiesMaintenanceTool nic;
  const uint32_t address = nic.GetOwnAddress();
  // The four bytes go over as they are, which is enough between two processes of one program.
  _exit(write(pipeOut, &address, sizeof(address)) == sizeof(address) ? 0 : 1);
}

class OwnAddress : public ::testing::TestWithParam<OwnAddressCase> {
 protected:
  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    // The files are made in the parent, before the fork, so that TearDown knows their paths and
    // can remove them.
    ASSERT_TRUE(WriteTemp(hosts_, GetParam().hosts));
    // No name server: a name the hosts file lacks fails at once.
    ASSERT_TRUE(WriteTemp(resolver_, "options attempts:1 timeout:1\n"));
  }
  void TearDown() override {
    // A path stays empty when SetUp ended before that file was made.
    if (!hosts_.empty()) unlink(hosts_.c_str());
    if (!resolver_.empty()) unlink(resolver_.c_str());
  }
  static bool WriteTemp(std::string& path, const std::string& text) {
    char name[] = "/tmp/qmt-own-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return false;
    // Set as soon as the file exists and before the write, so TearDown also removes a file that
    // could not be filled.
    path = name;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
  }

  std::string hosts_;
  std::string resolver_;
};

TEST_P(OwnAddress, FirstNonLoopbackOfTheHostNameElseTheFirstAdapter) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // A fork is needed because the namespaces would otherwise stay changed for the tests that
  // follow. The child does not return from ReportOwnAddress.
  if (child == 0) {
    close(fds[0]);
    ReportOwnAddress(hosts_, resolver_, fds[1]);
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // blocking.
  close(fds[1]);
  uint32_t address = 0;
  const ssize_t got = read(fds[0], &address, sizeof(address));
  close(fds[0]);
  int status = 0;
  // The exit status is judged before the value, so a namespace that could not be set up is not
  // reported as a wrong address.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "namespace or lookup failed";
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof(address)));
  EXPECT_EQ(address, GetParam().address) << std::hex << address;
}

INSTANTIATE_TEST_SUITE_P(
    HostsFiles, OwnAddress,
    ::testing::Values(OwnAddressCase{"DebianLoopbackThenReal",
                                     "127.0.1.1 qmt-own-host\n192.0.2.7 qmt-own-host\n",
                                     kElsewhere},
                      OwnAddressCase{"RealThenLoopback",
                                     "192.0.2.7 qmt-own-host\n127.0.1.1 qmt-own-host\n",
                                     kElsewhere},
                      OwnAddressCase{"OnlyDebianLoopback", "127.0.1.1 qmt-own-host\n", kTool0},
                      OwnAddressCase{"NameNotResolved", "127.0.0.1 localhost\n", kTool0}),
    [](const auto& info) { return std::string(info.param.test); });

TEST(ChooseOwnAddress, WithoutAnyUsableAddressIsZero) {
  struct Case {
    std::vector<uint32_t> resolved;
    uint32_t firstAdapter;
    uint32_t address;
  };
  const Case cases[] = {{{}, 0, 0},
                        {{0x7F000101, 0x7F000001}, 0, 0},
                        {{0, 0x7F000101}, kTool1, kTool1},
                        {{0x7F000101, 0, kElsewhere, kTool1}, kTool0, kElsewhere}};
  for (const Case& c : cases)
    EXPECT_EQ(CNICPropertiesMaintenanceTool::ChooseOwnAddress(c.resolved, c.firstAdapter),
              c.address);
}

// Outgoing multicast interface, by index or by address: seen by a receiver
// joined on that interface only (looped back locally, nothing leaves the
// test network).
struct MulticastCase {
  // Either interface or address selects the way out; the receiver expected to hear the datagram
  // follows from it.
  const char* test;
  const char* interface;  // whose index is used; null: use address
  uint32_t address;
  int expectedReceiver;  // 0 joined on tool0, 1 on tool1
};

class MulticastInterface : public ::testing::TestWithParam<MulticastCase> {
 protected:
  void SetUp() override { QMT_REQUIRE_TEST_NETWORK(); }
  // Returns a non-blocking socket that hears the group on the given interface, or -1 if the bind
  // or the join fails. The caller closes it.
  static int JoinedReceiver(const char* interface, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int on = 1, off = 0;
    // Both receivers bind the same port, which the second could not do without this option.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // By default Linux hands a socket bound to any address the datagrams of groups that other
    // sockets joined as well. Both receivers would then hear everything, and the test could not
    // tell the interfaces apart.
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof(off));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) return -1;
    ip_mreqn join{};
    join.imr_multiaddr.s_addr = htonl(kGroup);
    // The index chooses the interface of the join; with 0 the kernel would pick one by its routes.
    join.imr_ifindex = static_cast<int>(if_nametoindex(interface));
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)) != 0) return -1;
    return fd;
  }
  static constexpr uint32_t kGroup = 0xE0000580;  // 224.0.5.128
};

TEST_P(MulticastInterface, DatagramLeavesThroughTheNamedInterface) {
  const MulticastCase& c = GetParam();
  constexpr uint16_t kPort = 42364;
  // Both have joined before anything is sent, since a datagram sent earlier would be lost to them.
  const int receivers[2] = {JoinedReceiver("tool0", kPort), JoinedReceiver("tool1", kPort)};
  ASSERT_GE(receivers[0], 0);
  ASSERT_GE(receivers[1], 0);

  SocketSettings settings;
  settings.type = 0;
  settings.useDefaultTimeout = true;
  // One setting takes both forms: a small interface index or an IPv4 address in host byte order.
  settings.multicastInterface = c.interface ? if_nametoindex(c.interface) : c.address;
  CQNSocket sender(settings);
  ASSERT_GE(sender.MainSocket(), 0) << "the interface option was refused";
  ASSERT_TRUE(sender.Bind(0, 0));
  SocketBuffer buffer;
  // Six characters without the null, which is why 6 bytes are expected on arrival.
  memcpy(buffer.data, "state?", 6);
  buffer.length = 6;
  ASSERT_TRUE(sender.SendTo(kGroup, kPort, buffer));

  char got[16];
  for (int r = 0; r < 2; ++r) {
    // Stays negative until a datagram arrives. The expected receiver is polled up to 50 times, 10
    // ms apart, so about half a second; the other one is given up after ten pauses.
    ssize_t n = -1;
    for (int i = 0; i < 50 && n < 0; ++i) {
      n = recv(receivers[r], got, sizeof(got), 0);
      if (n < 0 && r != c.expectedReceiver && i >= 10) break;  // 100 ms of silence is enough
      if (n < 0) usleep(10000);
    }
    if (r == c.expectedReceiver)
      EXPECT_EQ(n, 6) << "receiver " << r;
    else
      EXPECT_LT(n, 0) << "receiver " << r;
    close(receivers[r]);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, MulticastInterface,
                         ::testing::Values(MulticastCase{"IndexOfTool1", "tool1", 0, 1},
                                           MulticastCase{"IndexOfTool0", "tool0", 0, 0},
                                           MulticastCase{"AddressOfTool1", nullptr, kTool1, 1}),
                         [](const auto& info) { return std::string(info.param.test); });

// E-mail client stand-in that records what the factory handed over.
struct MadeClient {
  // Host and product name are kept as strings of their own, so the record does not depend on the
  // buffers of the factory.
  EMailSettings settings;
  std::string hostName;
  uint32_t ownAddress;
  std::string productName;
  EMailClientServices services;
  // Set by the destructor of the fake client, so the record has to outlive the client.
  bool deleted = false;
};
MadeClient* g_lastMade = nullptr;
// Runs on through all tests and is not reset, so tests reach their record through g_lastMade and
// not through a fixed index.
int g_madeCount = 0;

class FakeEMailClient : public CEMailClient {
 public:
  FakeEMailClient(const EMailSettings& settings, const char* hostName, uint32_t ownAddress,
                  const char* productName, MadeClient* record)
      : CEMailClient(settings, hostName, ownAddress, productName), record_(record) {}
  // Writes to the record outside the object, which makes the deletion visible after the client's
  // memory is gone.
  ~FakeEMailClient() override { record_->deleted = true; }
  bool SendNotification(uint32_t) override { return false; }
  bool SetSettings(const uint8_t (&)[kEMailClientSettingsSize]) override { return false; }

 private:
  // Not owned; it leads to one of the slots in g_records.
  MadeClient* record_;
};

// Slots are reused in turn: the fifth client made gets the first slot again. A test may therefore
// rely on the records of its last four clients.
MadeClient g_records[4];

// The factory looks up the host's own name, so it runs here too.
class Factory : public ::testing::Test {
 protected:
  void SetUp() override { QMT_REQUIRE_TEST_NETWORK(); }
};

CEMailClient* MakeFake(const EMailSettings& settings, const char* hostName, uint32_t ownAddress,
                       const char* productName, const EMailClientServices& services) {
  // The old count picks the slot, so counts 0 to 3 give slots 0 to 3 and count 4 gives slot 0
  // again. The record is complete before the client is built.
  MadeClient* record = &g_records[g_madeCount++ % 4];
  *record = MadeClient{settings, hostName, ownAddress, productName, services, false};
  g_lastMade = record;
  return new FakeEMailClient(settings, hostName, ownAddress, productName, record);
}

TEST_F(Factory, WithoutMakerGivesNoClient) {
  CFactoryMaintenanceTool factory;
  EMailSettings settings{};
  EXPECT_EQ(factory.CreateEMailClient(&settings), nullptr);
  // Without a maker this has to leave the stored client null rather than fail.
  factory.CreateStoredEMailClient();
  EXPECT_EQ(factory.GetEMailClient(), nullptr);
}

TEST_F(Factory, CreateEMailClientHandsOverSettingsHostAndProduct) {
  CFactoryMaintenanceTool factory(MakeFake);
  EMailSettings settings{};
  snprintf(settings.server, sizeof(settings.server), "%s", "smtp.example");
  CEMailClient* client = factory.CreateEMailClient(&settings);
  ASSERT_NE(client, nullptr);
  EXPECT_STREQ(g_lastMade->settings.server, "smtp.example");
  EXPECT_EQ(g_lastMade->productName, "ORVANE");
  char host[32];
  factory.GetInformation()->GetHostName(host);
  // The expected values come from the same factory, so the test holds on any host name and
  // address.
  EXPECT_EQ(g_lastMade->hostName, host);
  EXPECT_EQ(g_lastMade->ownAddress, factory.GetNICProperties()->GetOwnAddress());
  // The client reads the configuration and resolves its server through the
  // factory that made it, not through a published global.
  EXPECT_EQ(g_lastMade->services.information, factory.GetInformation());
  EXPECT_EQ(g_lastMade->services.adapters, factory.GetNICProperties());
  EXPECT_EQ(factory.GetEMailClient(), nullptr) << "not stored";
  // A client from CreateEMailClient belongs to the caller. It goes while the factory, whose
  // information and adapters it was handed, still exists.
  delete client;
}

TEST_F(Factory, StoredClientUsesTheRecordAndIsDeletedWithTheFactory) {
  // Declared outside the block so that the record can be read after the factory has been
  // destroyed; it lies in g_records, not in the client.
  MadeClient* made = nullptr;
  {
    CFactoryMaintenanceTool factory(MakeFake);
    ConfigurationRecord record{};
    snprintf(record.eMail.server, sizeof(record.eMail.server), "%s", "mail.plant.example");
    // The configuration has to be set first, because CreateStoredEMailClient takes its settings
    // from it.
    factory.GetInformation()->SetConfiguration(record);
    factory.CreateStoredEMailClient();
    ASSERT_NE(factory.GetEMailClient(), nullptr);
    // Kept aside, since the second creation moves g_lastMade on to another record.
    MadeClient* first = g_lastMade;
    EXPECT_STREQ(first->settings.server, "mail.plant.example");

    // Storing a second client has to delete the first, as the factory owns the one it stores.
    factory.CreateStoredEMailClient();
    EXPECT_TRUE(first->deleted) << "a replaced client is not leaked";
    made = g_lastMade;
    EXPECT_FALSE(made->deleted);
  }
  EXPECT_TRUE(made->deleted);
}

}  // namespace
