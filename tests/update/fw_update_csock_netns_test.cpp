// The firmware upload against a scripted transfer peer on loopback, real port.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/time_scale.h"
#include "scripted_peer.h"
#include "tests/support/test_network.h"
#include "tests/support/wire_bytes.h"
#include "update/firmware_image.h"
#include "update/fw_update_csock.h"

namespace {

constexpr uint32_t kDevice = 0x7F000001;  // 127.0.0.1
// The fake device listens on kDevice alone, so a connect to this second loopback address meets no
// listener and the upload has to fail in its connect step.
constexpr uint32_t kNobody = 0x7F000002;  // nothing listens there
constexpr char kFileName[] = "firmware1_3_0_12.qn";

// Copies the four bytes with memcpy because an offset into a string need not be aligned for a
// uint32_t, then turns them from network into host order. The caller must hold at least offset + 4
// bytes, as Serve does once it has read the full 36-byte header.
uint32_t Be32(const std::string& bytes, size_t offset) {
  uint32_t v;
  memcpy(&v, bytes.data() + offset, 4);
  return ntohl(v);
}

struct Message {
  uint32_t command;
  uint32_t commandLength;
  std::string payload;
};

// The defaults describe an accepting reply: status 0, state 0 and an empty, terminated text. A
// test changes just the fields that should go wrong. The fields after action matter only for
// Reply, because Serve returns before it builds a reply for Silent and Reset.
struct Answer {
  enum Action { Reply, Silent, Reset } action = Reply;
  uint32_t status = 0;
  uint32_t state = 0;
  std::string text;
  bool terminated = true;
  size_t cut = 0;  // non-zero: only the first cut bytes of the reply go out
};

// Answers each request from a responder, given the message and how many
// messages with that command came before.
using Responder = std::function<Answer(const Message&, int)>;

// Plays a device on which nothing goes wrong. The first status query gets state 3 with a text and
// later ones get state 7 without, so a good upload posts "Writing flash" once and then finishes.
// Other messages get the accepting defaults.
Answer DefaultAnswer(const Message& m, int seen) {
  Answer a;
  if (m.command == CFwUpdateCSock::kCmdStatus) a.state = seen == 0 ? 3 : 7;
  if (m.command == CFwUpdateCSock::kCmdStatus && seen == 0) a.text = "Writing flash";
  return a;
}

// Serve runs on the peer's thread while the test thread drives the upload, and mutex_ guards
// messages_, which both use. The handler given to the peer captures this, so the object must stay
// where it is until the peer has stopped.
class FakeTransferDevice {
 public:
  explicit FakeTransferDevice(Responder responder) : responder_(std::move(responder)) {}
  // The serving thread writes the members below; it ends before they go.
  ~FakeTransferDevice() { peer_.Stop(); }
  bool Start() {
    return peer_.Start(kDevice, CFwUpdateCSock::kTransferPort, [this](int fd) { Serve(fd); });
  }
  // Returns a copy made under the lock, so a test can walk through it while the serving thread may
  // still append.
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::string Image() {
    std::string image;
    for (const Message& m : Messages()) {
      // Block numbers and command codes share one header field, and whatever lies below
      // kCmdSetFileName is a data block. Payloads are joined in order of arrival, not by block
      // number, so a block that is swapped, missing or sent twice makes the image differ from the
      // file.
      if (m.command < CFwUpdateCSock::kCmdSetFileName) image += m.payload;
    }
    return image;
  }

 private:
  void Serve(int fd) {
    // Local to the call, so the occurrence counts start again at 0 when Serve is called for
    // another connection.
    std::map<uint32_t, int> seen;
    for (;;) {
      std::string header;
      // A read that fails, for instance because the uploader has closed its end, finishes the
      // serving of this connection.
      if (!testpeer::ReadExact(fd, &header, 36, 2000)) return;
      // The header's numbers are in network order: the command stands at byte 24, the command
      // length at 8 and the payload length, used for the next read, at 32.
      Message m{Be32(header, 24), Be32(header, 8), {}};
      if (!testpeer::ReadExact(fd, &m.payload, Be32(header, 32), 2000)) return;
      // The post-increment hands over the count before this message, so the first message with a
      // command is seen as 0. The responder runs on the serving thread, outside the lock.
      const Answer a = responder_(m, seen[m.command]++);
      {
        // Recorded before any answer goes out, so a message the uploader has a reply to is already
        // in Messages(). Messages met with silence or a reset are recorded as well.
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(m);
      }
      // Holds the connection open without a reply, so that the uploader has to give up waiting by
      // itself instead of seeing the connection close.
      if (a.action == Answer::Silent) return testpeer::WaitForClose(fd, 2000);
      if (a.action == Answer::Reset) {
        // Linger switched on with a time of zero makes the close of the socket send a TCP reset
        // instead of an orderly end.
        const linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        return;
      }
      // The reply header: status at 16, state at 24, the rest zero.
      testsupport::WireBytes reply;
      // The fields add up to the 36-byte header: 16 + 4 + 4 + 4 + 8. The text follows directly at
      // byte 36, so even an empty terminated text makes the reply 37 bytes long.
      reply.Zeros(16).Be32(a.status).Zeros(4).Be32(a.state).Zeros(8).Text(a.text);
      if (a.terminated) reply.Byte(0);
      if (a.cut != 0) reply.Resize(a.cut);
      testpeer::WriteAll(fd, testsupport::ToString(reply));
    }
  }

  Responder responder_;
  testpeer::ScriptedPeer peer_;
  std::mutex mutex_;
  std::vector<Message> messages_;
};

class RecordingHost : public CxTransferHost {
 public:
  bool IsCancelRequested() override { return cancel; }
  // Waits on cancelEvent, which is independent of the cancel flag. A test can therefore cancel
  // either at the uploader's checks between steps or in the middle of a wait.
  bool WaitCancelled(uint32_t nominalMs) override {
    return cancelEvent.Wait(nominalMs) != WaitResult::TimedOut;
  }
  void PostTransferStatus(const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posts_.push_back(text);
    // Called with mutex_ held, after the text is stored. A callback must not call Posts(), which
    // would lock the same mutex again; setting cancel or cancelEvent is fine.
    if (onPost) onPost(text);
  }
  std::vector<std::string> Posts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
  }

  std::atomic<bool> cancel{false};
  CManualResetEvent cancelEvent;
  std::function<void(const std::string&)> onPost;

 private:
  std::mutex mutex_;
  std::vector<std::string> posts_;
};

std::shared_ptr<const FirmwareImage> MakeImage(size_t size) {
  std::vector<uint8_t> content(size);
  // The pattern repeats after 256 bytes, and a block of 1200 bytes is 4 * 256 + 176. Neighbouring
  // blocks thus begin at different points of the pattern, and swapping them changes the image.
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 13 + 1);
  return FirmwareImage::FromBytes(std::move(content));
}

class TransferLoopback : public testing::Test {
 protected:
  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    // Shrinks nominal waits to a hundredth, so the cases that run into a timeout stay short.
    // Setting it for each test also undoes the scale of 1.0 that the polling test leaves behind.
    platform::SetTimeScale(0.01);
    // The device is played on loopback, which the product never connects to.
    sock_.SetAddressRule(&CFwUpdateCSock::AnyAddress);
  }
  void UseFile(size_t size) {
    image_ = MakeImage(size);
    ASSERT_TRUE(sock_.SetFirmwareImage(image_, kFileName));
  }
  std::string Content() {
    return std::string(reinterpret_cast<const char*>(image_->Data()), image_->Size());
  }

  std::shared_ptr<const FirmwareImage> image_;
  CFwUpdateCSock sock_;
  RecordingHost host_;
};

TEST_F(TransferLoopback, WholeUploadReportsEachTenthOnce) {
  // 12000 bytes make ten blocks of 1200, each worth exactly 10 %. The expected texts begin with a
  // space because the device's text stands before it, and DefaultAnswer sends none for blocks.
  UseFile(12000);
  FakeTransferDevice device([](const Message& m, int seen) {
    Answer a = DefaultAnswer(m, seen);
    return a;
  });
  ASSERT_TRUE(device.Start());
  EXPECT_TRUE(sock_.UploadFirmware(kDevice, host_));

  const std::vector<std::string> expected = {
      " 10 %", " 20 %", " 30 %", " 40 %",  " 50 %",         " 60 %",
      " 70 %", " 80 %", " 90 %", " 100 %", "Writing flash", "Update finished successfully"};
  EXPECT_EQ(host_.Posts(), expected);
  const std::vector<Message> messages = device.Messages();
  ASSERT_GE(messages.size(), 13u);
  EXPECT_EQ(messages[0].command, CFwUpdateCSock::kCmdSetFileName);
  // The name has 19 characters and is padded with 21 zero bytes to a field of 40.
  EXPECT_EQ(messages[0].payload, std::string(kFileName) + std::string(21, '\0'));
  for (uint32_t block = 1; block <= 10; ++block) EXPECT_EQ(messages[block].command, block);
  EXPECT_EQ(messages[11].command, CFwUpdateCSock::kCmdUpdate);
  EXPECT_EQ(device.Image(), Content());
}

TEST_F(TransferLoopback, DeviceTextLeadsTheProgress) {
  // One byte more than two blocks, so the percentages show rounding down: 1200 of 2401 is 49.9 and
  // gives 49, 2400 of 2401 is 99.9 and gives 99. The third block carries the single last byte and
  // reaches 100.
  UseFile(2401);
  FakeTransferDevice device([](const Message& m, int seen) {
    Answer a = DefaultAnswer(m, seen);
    if (m.command < CFwUpdateCSock::kCmdSetFileName) a.text = "Block ok";
    return a;
  });
  ASSERT_TRUE(device.Start());
  EXPECT_TRUE(sock_.UploadFirmware(kDevice, host_));
  const std::vector<std::string> posts = host_.Posts();
  ASSERT_GE(posts.size(), 3u);
  EXPECT_EQ(posts[0], "Block ok 49 %");
  EXPECT_EQ(posts[1], "Block ok 99 %");
  EXPECT_EQ(posts[2], "Block ok 100 %");
  EXPECT_EQ(device.Image().size(), 2401u);
}

TEST_F(TransferLoopback, EmptyFileGoesOutAsOneEmptyBlockWithoutPercentage) {
  UseFile(0);
  FakeTransferDevice device(DefaultAnswer);
  ASSERT_TRUE(device.Start());
  EXPECT_TRUE(sock_.UploadFirmware(kDevice, host_));
  EXPECT_EQ(host_.Posts(),
            (std::vector<std::string>{"Writing flash", "Update finished successfully"}));
  const std::vector<Message> messages = device.Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[1].command, 1u);
  EXPECT_EQ(messages[1].commandLength, 12u);
  EXPECT_EQ(messages[1].payload, "");
  EXPECT_EQ(messages[2].command, CFwUpdateCSock::kCmdUpdate);
}

// Block numbers would reach the command codes: refused before the device
// hears a word, and the engine learns why.
TEST_F(TransferLoopback, FileTooLargeIsRefusedBeforeConnecting) {
  UseFile(CFwUpdateCSock::kMaxFileLength + 1);
  FakeTransferDevice device(DefaultAnswer);
  ASSERT_TRUE(device.Start());
  EXPECT_FALSE(sock_.UploadFirmware(kDevice, host_));
  EXPECT_TRUE(sock_.FileTooLarge());
  EXPECT_TRUE(host_.Posts().empty());
  EXPECT_TRUE(device.Messages().empty());

  // The same socket object then takes a small file, which shows that a refusal does not stick: the
  // upload works and FileTooLarge is cleared.
  UseFile(100);
  EXPECT_TRUE(sock_.UploadFirmware(kDevice, host_));
  EXPECT_FALSE(sock_.FileTooLarge());
}

// Loopback is no device address: with the product's rule the upload never
// connects, whoever named the address.
TEST_F(TransferLoopback, NeverConnectsToAnAddressThatCannotBeADevice) {
  UseFile(100);
  FakeTransferDevice device(DefaultAnswer);
  ASSERT_TRUE(device.Start());
  // Unlike sock_, this object keeps its own address rule. The device is listening, so the failure
  // comes from the rule and not from a missing listener.
  CFwUpdateCSock sock;
  ASSERT_TRUE(sock.SetFirmwareImage(image_, kFileName));
  EXPECT_FALSE(sock.UploadFirmware(kDevice, host_));
  EXPECT_EQ(host_.Posts(), std::vector<std::string>{"Connecting failed!"});
  EXPECT_TRUE(device.Messages().empty());
}

// Where a scripted answer differs from a well-behaved device.
struct FailureCase {
  const char* name;
  uint32_t command;  // block number or command code the answer applies to
  int occurrence;    // which message with that command (from 0)
  Answer answer;
  std::vector<std::string> posts;
  bool result;
  bool applied = false;  // the device is left working on the image
  bool lost = false;     // the connection went while it did
};

class TransferFailure : public TransferLoopback, public testing::WithParamInterface<FailureCase> {};

TEST_P(TransferFailure, PostsItsText) {
  const FailureCase& c = GetParam();
  // 3600 bytes make blocks 1 to 3, which post 33, 66 and 100 %. The cases name their block numbers
  // and texts for this size.
  UseFile(3600);
  FakeTransferDevice device([&c](const Message& m, int seen) {
    // Replaces the answer to one single message; the others are answered as by a well-behaved
    // device, so the posts before the failure are the usual ones.
    if (m.command == c.command && seen == c.occurrence) return c.answer;
    return DefaultAnswer(m, seen);
  });
  ASSERT_TRUE(device.Start());
  EXPECT_EQ(sock_.UploadFirmware(kDevice, host_), c.result);
  EXPECT_EQ(host_.Posts(), c.posts);
  EXPECT_EQ(sock_.ApplyAccepted(), c.applied);
  EXPECT_EQ(sock_.ConnectionLost(), c.lost);
}

Answer Reply(uint32_t status, uint32_t state, std::string text = "", bool terminated = true) {
  Answer a;
  a.status = status;
  a.state = state;
  a.text = std::move(text);
  a.terminated = terminated;
  return a;
}
Answer Action(Answer::Action action) {
  Answer a;
  a.action = action;
  return a;
}
// An accepting reply cut short of its 36-byte header.
Answer ShortReply() {
  Answer a;
  // The first 20 bytes still hold the whole status, and it is zero. What gives the reply away is
  // its length, not an error code.
  a.cut = 20;
  return a;
}

const std::vector<std::string> kBlocks = {" 33 %", " 66 %", " 100 %"};
std::vector<std::string> AfterBlocks(std::vector<std::string> more) {
  std::vector<std::string> posts = kBlocks;
  posts.insert(posts.end(), more.begin(), more.end());
  return posts;
}

// Commands 1 to 3 are blocks, 0xFFFD is the file name, 0xFFFE the apply and 0xFFFF a status query.
// State 0xFFFFFFFF is expected as -1 because the state is printed as a signed number. The 1400
// unterminated characters must come out as 202. Once the apply is accepted, silence or a reset
// posts no failure text but sets both flags, whereas an error or a short reply to a status query
// leaves both clear.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferFailure,
    testing::Values(
        FailureCase{"FileNameRefused", 0xFFFD, 0, Reply(1, 0), {"Set file name failed!"}, false},
        FailureCase{"FileNameUnanswered",
                    0xFFFD,
                    0,
                    Action(Answer::Silent),
                    {"Set file name failed!"},
                    false},
        FailureCase{"BlockUnanswered",
                    2,
                    0,
                    Action(Answer::Silent),
                    {" 33 %", "Data transmision failed!"},
                    false},
        FailureCase{"BlockConnectionReset",
                    2,
                    0,
                    Action(Answer::Reset),
                    {" 33 %", "Data transmision failed!"},
                    false},
        FailureCase{"BlockErrorWithText",
                    2,
                    0,
                    Reply(5, 0, "Checksum wrong"),
                    {" 33 %", "Checksum wrong"},
                    false},
        FailureCase{"BlockStateEight", 1, 0, Reply(0, 8), {"Data transmission failed (8)"}, false},
        FailureCase{"BlockStateAllBits",
                    1,
                    0,
                    Reply(0, 0xFFFFFFFF),
                    {"Data transmission failed (-1)"},
                    false},
        FailureCase{"UnterminatedTextCutToTheStatusLine",
                    1,
                    0,
                    Reply(1, 0, std::string(1400, 'x'), false),
                    {std::string(202, 'x')},
                    false},
        FailureCase{"ApplyUnanswered", 0xFFFE, 0, Action(Answer::Silent),
                    AfterBlocks({"Updating failed"}), false},
        FailureCase{"ApplyStateNine", 0xFFFE, 0, Reply(0, 9), AfterBlocks({"Updating failed (9)"}),
                    false},
        FailureCase{"ApplyShortReply", 0xFFFE, 0, ShortReply(), AfterBlocks({"Updating failed"}),
                    false},
        // An error after the device took the image: it keeps its old firmware.
        FailureCase{"StatusErrorWithText", 0xFFFF, 1, Reply(2, 0, "Flash error"),
                    AfterBlocks({"Writing flash", "Flash error"}), false},
        FailureCase{"StatusShortReply", 0xFFFF, 1, ShortReply(),
                    AfterBlocks({"Writing flash", "Updating failed"}), false},
        // Gone after the apply was taken: the device is presumably restarting.
        FailureCase{"StatusUnanswered", 0xFFFF, 0, Action(Answer::Silent), kBlocks, false, true,
                    true},
        FailureCase{"StatusConnectionReset", 0xFFFF, 1, Action(Answer::Reset),
                    AfterBlocks({"Writing flash"}), false, true, true},
        FailureCase{
            "FileNameShortReply", 0xFFFD, 0, ShortReply(), {"Set file name failed!"}, false},
        FailureCase{
            "BlockShortReply", 2, 0, ShortReply(), {" 33 %", "Data transmision failed!"}, false},
        FailureCase{"StatusWithoutText", 0xFFFF, 0, Reply(0, 2),
                    AfterBlocks({"Updating... ", "Update finished successfully"}), true, true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(TransferLoopback, NoListenerFailsToConnect) {
  UseFile(100);
  EXPECT_FALSE(sock_.UploadFirmware(kNobody, host_));
  EXPECT_EQ(host_.Posts(), std::vector<std::string>{"Connecting failed!"});
}

TEST_F(TransferLoopback, CancelBeforeTheFileNameSendsNothing) {
  UseFile(100);
  FakeTransferDevice device(DefaultAnswer);
  ASSERT_TRUE(device.Start());
  // Set before the upload starts, so neither the file name nor any text may go out.
  host_.cancel = true;
  EXPECT_FALSE(sock_.UploadFirmware(kDevice, host_));
  EXPECT_TRUE(host_.Posts().empty());
  EXPECT_TRUE(device.Messages().empty());
}

TEST_F(TransferLoopback, CancelBetweenBlocksStopsTheTransfer) {
  UseFile(3600);
  FakeTransferDevice device(DefaultAnswer);
  ASSERT_TRUE(device.Start());
  // Runs inside the post of the first percentage, after block 1 was answered and before block 2 is
  // sent. Hence one block of 1200 bytes arrives, and cancelling adds no text of its own.
  host_.onPost = [this](const std::string&) { host_.cancel = true; };
  EXPECT_FALSE(sock_.UploadFirmware(kDevice, host_));
  EXPECT_EQ(host_.Posts(), std::vector<std::string>{" 33 %"});
  EXPECT_EQ(device.Image().size(), 1200u);
}

TEST_F(TransferLoopback, CancelDuringPollingEndsWithinThePollInterval) {
  UseFile(100);
  FakeTransferDevice device([](const Message& m, int seen) {
    Answer a = DefaultAnswer(m, seen);
    // State 3 is repeated for each query, so the polling does not finish by itself and only the
    // cancel can end it early.
    if (m.command == CFwUpdateCSock::kCmdStatus) a = Reply(0, 3, "Busy");
    return a;
  });
  ASSERT_TRUE(device.Start());
  // Real time is needed here: with waits scaled to a hundredth, a wait that ignored the event
  // would also end within the limit below.
  platform::SetTimeScale(1.0);
  host_.onPost = [this](const std::string& text) {
    // Sets just the event and leaves the cancel flag false, so the upload must notice it through
    // WaitCancelled.
    if (text == "Busy") host_.cancelEvent.Set();
  };
  const uint64_t start = platform::MonotonicMs();
  EXPECT_FALSE(sock_.UploadFirmware(kDevice, host_));
  EXPECT_LT(platform::MonotonicMs() - start, 1500u) << "the wait ends when the event is set";
  EXPECT_EQ(host_.Posts(), (std::vector<std::string>{" 100 %", "Busy"}));
}

// Refuses the system send of one data block.
class FailingSendSock : public CFwUpdateCSock {
 public:
  // The number is compared with the command field, so a command code such as kCmdStatus selects a
  // message as well as a block number does. The address rule is set here because this object
  // replaces the fixture's sock_.
  explicit FailingSendSock(uint32_t block) : block_(block) { SetAddressRule(&AnyAddress); }
  // Reports failure for the chosen message without handing it to the base class, so the device
  // receives nothing of it while the connection itself stays up. Other messages go out as usual.
  bool Send(const char* data, int32_t length) override {
    uint32_t command;
    memcpy(&command, data + 24, 4);
    if (length >= 36 && ntohl(command) == block_) return false;
    return CFwUpdateCSock::Send(data, length);
  }

 private:
  uint32_t block_;
};

TEST_F(TransferLoopback, FailedSendOfABlockEndsTheUpload) {
  UseFile(3600);
  FailingSendSock sock(2);
  ASSERT_TRUE(sock.SetFirmwareImage(image_, kFileName));
  FakeTransferDevice device(DefaultAnswer);
  ASSERT_TRUE(device.Start());
  EXPECT_FALSE(sock.UploadFirmware(kDevice, host_));
  EXPECT_EQ(host_.Posts(), (std::vector<std::string>{" 33 %", "Data transmision failed!"}));
  // Block 3 must not go out in place of the missing block 2.
  EXPECT_EQ(device.Image().size(), 1200u);
}

// Status queries that no longer go out end the polling after a few tries,
// not after the ten minutes of its bound.
TEST_F(TransferLoopback, StatusQueriesThatCannotBeSentEndAsLostConnection) {
  UseFile(3600);
  // File name, blocks and apply still pass, and just the status queries fail. The result has to
  // match a connection lost after the apply: the block percentages, no failure text, and both
  // flags set.
  FailingSendSock sock(CFwUpdateCSock::kCmdStatus);
  ASSERT_TRUE(sock.SetFirmwareImage(image_, kFileName));
  FakeTransferDevice device(DefaultAnswer);
  ASSERT_TRUE(device.Start());
  EXPECT_FALSE(sock.UploadFirmware(kDevice, host_));
  EXPECT_EQ(host_.Posts(), kBlocks);
  EXPECT_TRUE(sock.ApplyAccepted());
  EXPECT_TRUE(sock.ConnectionLost());
}

}  // namespace
