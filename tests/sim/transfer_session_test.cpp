/*
 * Drives the firmware transfer protocol from raw request bytes to replies and device state. A
 * session is fed a growing input string, takes complete frames from it, appends replies to an
 * output string and returns what the connection should do next. The accepted order is file name,
 * numbered blocks from 1, apply, then status queries until the device restarts. The session works
 * on a device it is given by pointer, so the tests set faults on that device and read the stored
 * image, version and counters from it.
 */
#include "sim/transfer_session.h"

#include <gtest/gtest.h>

#include "sim/sim_device.h"
#include "sim/transfer_message.h"
#include "tests/sim/golden_bytes.h"

namespace {

using simtest::Bytes;
using testsupport::Hex;
using testsupport::ToBytes;
using testsupport::ToString;
using testsupport::WireBytes;

// The command length counts 12 fixed bytes besides the data, so 10 data bytes give 22.
// BlockLengthMismatch depends on this sum when it sends 23.
Bytes Block(uint32_t number, const Bytes& data) {
  return simtest::TransferRequest(number, data, uint32_t(data.size() + 12));
}
Bytes Apply() {
  return simtest::TransferRequest(0xFFFE, {}, 12);
}
Bytes Status() {
  return simtest::TransferRequest(0xFFFF, {}, 12);
}

// With a name of L characters the payload is the name and L + 2 zeros, 2L + 2 bytes in all, while
// the command length is only L + 13. The two lengths differ by design of the protocol, so neither
// can be derived from the other by a constant.
Bytes FileName(const std::string& name) {
  Bytes payload = ToBytes(name).Zeros(name.size() + 2);
  return simtest::TransferRequest(0xFFFD, payload, uint32_t(name.size() + 13));
}

struct Reply {
  uint32_t status;
  uint32_t state;
  std::string text;
};

// Walks the output reply by reply: a 36-byte header with status at 16, state at 24 and text length
// at 32, then the text. "Receiving" has text length 10, so the next reply starts 46 bytes later.
// The text is cut at its NUL to compare with plain literals, and leftover or missing bytes fail
// the final position check.
std::vector<Reply> Replies(const std::string& output) {
  std::vector<Reply> replies;
  size_t pos = 0;
  auto be32 = [&](size_t at) {
    return testsupport::ReadBe32(reinterpret_cast<const uint8_t*>(output.data()) + at);
  };
  while (pos + 36 <= output.size()) {
    uint32_t payload = be32(pos + 32);
    std::string text = output.substr(pos + 36, payload);
    replies.push_back({be32(pos + 16), be32(pos + 24), text.substr(0, text.find('\0'))});
    pos += 36 + payload;
  }
  EXPECT_EQ(pos, output.size()) << "reply stream does not end on a message boundary";
  return replies;
}

class TransferSessionTest : public ::testing::Test {
 protected:
  TransferSessionTest() : device_(DeviceUnderTest()), session_(&device_) {}
  static sim::DeviceConfig DeviceUnderTest() {
    sim::DeviceConfig setup;
    setup.address = sim::MakeAddress(10, 201, 1, 1);
    return setup;
  }
  // Feeds the bytes and returns the replies they caused.
  std::vector<Reply> Send(const Bytes& bytes) {
    // input_ outlives the call, so a frame left unfinished by one Send is completed by the bytes
    // of the next.
    input_ += ToString(bytes);
    std::string output;
    action_ = session_.Feed(&input_, &output);
    return Replies(output);
  }
  Reply SendOne(const Bytes& bytes) {
    auto replies = Send(bytes);
    EXPECT_EQ(replies.size(), 1u);
    // Without a reply the caller gets 99, which is neither a success status nor a state the tests
    // expect, instead of an access to an empty vector.
    return replies.empty() ? Reply{99, 99, ""} : replies[0];
  }
  void Upload(const std::string& name, const Bytes& image) {
    ASSERT_EQ(SendOne(FileName(name)).status, 0u);
    size_t at = 0;
    uint32_t number = 1;
    // The body runs at least once, so an empty image still sends one empty block. A 2400-byte
    // image sends exactly two blocks, with no empty third one to mark the end.
    do {
      size_t n = std::min<size_t>(1200, image.size() - at);
      ASSERT_EQ(
          SendOne(Block(number++, Bytes(image.begin() + long(at), image.begin() + long(at + n))))
              .status,
          0u);
      at += n;
    } while (at < image.size());
  }

  // Must stay declared before session_, which is constructed with its address and has to be
  // destroyed first.
  sim::CSimDevice device_;
  sim::CTransferSession session_;
  std::string input_;
  sim::TransferAction action_ = sim::TransferAction::Continue;
};

TEST(TransferMessage, ReplyMatchesTheWireLayout) {
  Bytes expected = Hex("21 42 00 01 80 12 21 18")
                       .Hex("00 00 00 16")  // command length: 12 + text and NUL
                       .Hex("00 00 00 00")
                       .Hex("00 00 00 00")  // reserved, status 0
                       .Hex("00 00 00 00")
                       .Hex("00 00 00 02")  // reserved, state 2
                       .Hex("00 00 00 00")
                       .Hex("00 00 00 0A")  // reserved, text length
                       .Text("Receiving")
                       .Hex("00");
  EXPECT_EQ(ToBytes(sim::BuildTransferReply(0, 2, "Receiving")), expected);
}

TEST(TransferMessage, HandWrittenFileNameMessageIsAccepted) {
  // 18 characters: command length 31, payload length 38, 74 bytes in all.
  Bytes message = Hex("21 42 00 01 80 12 21 18 00 00 00 1F")
                      .Zeros(12)
                      .Hex("00 00 FF FD 00 00 00 00 00 00 00 26")
                      .Text("firmware1_3_0_1.qn")
                      .Zeros(20);
  ASSERT_EQ(message.size(), 74u);
  EXPECT_EQ(message, FileName("firmware1_3_0_1.qn"));
  sim::TransferRequest request;
  size_t size = 0;
  ASSERT_EQ(sim::ParseTransferFrame(message.data(), message.size(), &request, &size),
            sim::FrameResult::Complete);
  EXPECT_EQ(size, 74u);
  EXPECT_EQ(request.command, 0xFFFDu);
  EXPECT_EQ(request.commandLength, 31u);
  EXPECT_EQ(request.payloadLength, 38u);
  // One byte short of the full 74, the parser has to ask for more and not report a frame, which is
  // what lets a session wait for the rest.
  EXPECT_EQ(sim::ParseTransferFrame(message.data(), 73, &request, &size),
            sim::FrameResult::NeedMore);
}

TEST_F(TransferSessionTest, UploadApplyAndPollToFinished) {
  EXPECT_EQ(SendOne(FileName("firmware1_3_0_1.qn")).state, 1u);
  Reply block = SendOne(Block(1, ToBytes("abc")));
  EXPECT_EQ(block.status, 0u);
  EXPECT_EQ(block.text, "Receiving");
  Reply apply = SendOne(Apply());
  EXPECT_EQ(apply.status, 0u);
  EXPECT_LT(apply.state, 7u);
  std::vector<uint32_t> states;
  // The limit of 10 queries keeps a device that never finishes from hanging the test; the
  // assertion after the loop then reports it.
  for (int i = 0; i < 10 && action_ == sim::TransferAction::Continue; ++i) {
    Reply r = SendOne(Status());
    EXPECT_EQ(r.status, 0u);
    EXPECT_FALSE(r.text.empty());
    states.push_back(r.state);
  }
  ASSERT_EQ(action_, sim::TransferAction::RestartAfterSend);
  EXPECT_EQ(states.back(), 7u);
  EXPECT_GE(states.size(), 2u) << "a few progress states before the end";
  EXPECT_EQ(device_.firmwareRelease, "1.3.0.1");
  EXPECT_EQ(device_.image.fileName, "firmware1_3_0_1.qn");
  EXPECT_EQ(device_.image.bytes, 3u);
  EXPECT_EQ(device_.image.sha.Hex(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(device_.updatesApplied, 1u);
}

TEST_F(TransferSessionTest, BlocksSplitAcrossReadsAreReassembled) {
  // 2401 bytes split into 1200, 1200 and 1, so the last block is as short as a non-empty one can
  // be. The byte pattern makes blocks stored in the wrong order change the hash.
  Bytes image(2401);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
  Bytes stream = WireBytes(FileName("firmware2.0.1.7.qn"))
                     .Append(Block(1, Bytes(image.begin(), image.begin() + 1200)))
                     .Append(Block(2, Bytes(image.begin() + 1200, image.begin() + 2400)))
                     .Append(Block(3, Bytes(image.begin() + 2400, image.end())));
  size_t replies = 0;
  // Reads of 97 bytes match no frame boundary. The first one holds the whole 74-byte name message
  // and 23 bytes of the next header, so both a frame ending inside a read and a split header
  // occur.
  for (size_t at = 0; at < stream.size(); at += 97)
    replies += Send(Bytes(stream.begin() + long(at),
                          stream.begin() + long(std::min(at + 97, stream.size()))))
                   .size();
  EXPECT_EQ(replies, 4u);
  EXPECT_EQ(device_.image.bytes, 2401u);
  EXPECT_EQ(device_.image.blocks, 3u);
  sim::CSha256 whole;
  whole.Update(image.data(), image.size());
  EXPECT_EQ(device_.image.sha.Hex(), whole.Hex());
}

TEST_F(TransferSessionTest, FullLastBlockThenApplyIsAnImage) {
  // 2400 is a multiple of 1200, so no short block signals the end of the image; Apply alone has to
  // end it.
  Upload("firmware1.0.0.1.qn", Bytes(2400, 0x55));
  EXPECT_EQ(device_.image.blocks, 2u);
  EXPECT_EQ(SendOne(Apply()).status, 0u);
}

TEST_F(TransferSessionTest, EmptyImageIsOneEmptyBlock) {
  ASSERT_EQ(SendOne(FileName("firmware1.0.0.1.qn")).status, 0u);
  EXPECT_EQ(SendOne(Block(1, {})).status, 0u);
  EXPECT_EQ(SendOne(Apply()).status, 0u);
  EXPECT_EQ(device_.image.bytes, 0u);
}

struct SequenceCase {
  const char* name;
  std::vector<Bytes> before;  // accepted first
  Bytes request;              // answered with an error status
};

class TransferSequenceTest : public TransferSessionTest,
                             public ::testing::WithParamInterface<SequenceCase> {};

// A wrong step is answered with state 8 but keeps the connection open, unlike a bad header, which
// closes it.
TEST_P(TransferSequenceTest, ErrorReply) {
  for (const Bytes& b : GetParam().before) ASSERT_EQ(SendOne(b).status, 0u);
  Reply r = SendOne(GetParam().request);
  EXPECT_NE(r.status, 0u);
  EXPECT_EQ(r.state, 8u);
  EXPECT_FALSE(r.text.empty());
  EXPECT_EQ(action_, sim::TransferAction::Continue);
}

const Bytes kName = FileName("firmware1.0.0.1.qn");
// Ten bytes are fewer than 1200, so this block ends the image and a block 2 after it is refused.
// After kFull a block 2 would be accepted.
const Bytes kShort = Block(1, Bytes(10, 1));
const Bytes kFull = Block(1, Bytes(1200, 1));

// Each row breaks one rule and keeps the rest of its request consistent, so the error has a single
// cause. The 1201-byte block carries its matching command length, and the status query with one
// payload byte says 13. NamePayloadOnlyLPlusOne has the correct command length 18 + 13 = 31, but
// 19 payload bytes where 38 are needed.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferSequenceTest,
    ::testing::Values(
        SequenceCase{"BlockBeforeFileName", {}, kFull},
        SequenceCase{"FirstBlockNotOne", {kName}, Block(2, Bytes(10, 1))},
        SequenceCase{"BlockRepeated", {kName, kFull}, kFull},
        SequenceCase{"BlockAfterShortBlock", {kName, kShort}, Block(2, Bytes(10, 1))},
        SequenceCase{"BlockOver1200Bytes", {kName}, Block(1, Bytes(1201, 1))},
        SequenceCase{"BlockLengthMismatch", {kName}, simtest::TransferRequest(1, Bytes(10, 1), 23)},
        SequenceCase{"BlockNumberZero", {kName}, Block(0, Bytes(10, 1))},
        SequenceCase{"ApplyWithoutBlocks", {kName}, Apply()},
        SequenceCase{"ApplyWithoutFileName", {}, Apply()},
        SequenceCase{"FileNameTwice", {kName}, kName},
        SequenceCase{"NameNotFirmware", {}, FileName("image1.0.0.1.qn")},
        SequenceCase{"NamePayloadOnlyLPlusOne",
                     {},
                     simtest::TransferRequest(0xFFFD, ToBytes("firmware1.0.0.1.qn").Hex("00"), 31)},
        SequenceCase{"StatusWithPayload", {}, simtest::TransferRequest(0xFFFF, Hex("00"), 13)}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

TEST_F(TransferSessionTest, BadHeaderIsAnsweredAndClosed) {
  Bytes bad = kName;
  // Swaps the first two header bytes from 21 42 to 42 21. The peer still gets an error reply
  // before the connection is closed.
  bad[0] = 0x42;
  bad[1] = 0x21;
  Reply r = SendOne(bad);
  EXPECT_NE(r.status, 0u);
  EXPECT_EQ(action_, sim::TransferAction::Close);
}

TEST_F(TransferSessionTest, FaultAtBlock) {
  // The three faults differ in what the peer sees: an error reply on an open connection, a reset
  // without reply, or silence on an open connection. Where no reply is expected, the status column
  // is not checked.
  struct Case {
    const char* name;
    void (*set)(sim::DeviceConfig&);
    size_t repliesToBlock2;
    sim::TransferAction action;
    uint32_t status;
  } cases[] = {
      {"error", [](sim::DeviceConfig& s) { s.errorAtBlock = 2; }, 1, sim::TransferAction::Continue,
       1},
      {"reset", [](sim::DeviceConfig& s) { s.closeAtBlock = 2; }, 0, sim::TransferAction::Reset, 0},
      {"stall", [](sim::DeviceConfig& s) { s.stallAtBlock = 2; }, 0, sim::TransferAction::Continue,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each fault gets its own device and session, because a session that has hit its fault cannot
    // be used for the next row.
    sim::CSimDevice device(DeviceUnderTest());
    c.set(device.setup);
    sim::CTransferSession session(&device);
    std::string input = ToString(WireBytes(kName).Append(kFull));
    std::string output;
    // The name and block 1 pass before the fault, which shows that it waits for its block number.
    ASSERT_EQ(session.Feed(&input, &output), sim::TransferAction::Continue);
    ASSERT_EQ(Replies(output).size(), 2u);
    output.clear();
    input = ToString(Block(2, Bytes(1200, 2)));
    EXPECT_EQ(session.Feed(&input, &output), c.action);
    auto replies = Replies(output);
    ASSERT_EQ(replies.size(), c.repliesToBlock2);
    if (!replies.empty()) {
      EXPECT_EQ(replies[0].status, c.status);
      EXPECT_EQ(replies[0].text, "Flash write error");
    }
    EXPECT_EQ(device.image.blocks, 1u) << "the faulty block is not taken";
  }
}

TEST_F(TransferSessionTest, StalledDeviceStaysSilent) {
  device_.setup.stallAtBlock = 1;
  ASSERT_EQ(SendOne(kName).status, 0u);
  EXPECT_TRUE(Send(kFull).empty());
  // A stall covers the whole session, not just the block that triggered it: even a status query
  // stays unanswered.
  EXPECT_TRUE(Send(Status()).empty());
}

TEST_F(TransferSessionTest, ApplyFailsWithItsTextOrWithout) {
  device_.setup.applyFault = sim::ApplyFault::Fails;
  // An empty error text must arrive as empty and not be replaced by a default message; only status
  // and state then report the failure.
  device_.setup.transferErrorText = "";
  Upload("firmware1.0.0.1.qn", Bytes(10, 1));
  Reply r = SendOne(Apply());
  EXPECT_NE(r.status, 0u);
  EXPECT_EQ(r.state, 8u);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(device_.updatesApplied, 0u);
}

TEST_F(TransferSessionTest, FailureDuringStatusPolling) {
  device_.setup.applyFault = sim::ApplyFault::FailsInStatus;
  Upload("firmware1.0.0.1.qn", Bytes(10, 1));
  ASSERT_EQ(SendOne(Apply()).status, 0u);
  // Apply and the first query succeed, and the failure appears only in the second. A client that
  // stops looking after Apply would miss it.
  EXPECT_EQ(SendOne(Status()).status, 0u);
  Reply r = SendOne(Status());
  EXPECT_EQ(r.state, 8u);
  EXPECT_EQ(r.text, "Flash write error");
  EXPECT_EQ(action_, sim::TransferAction::Continue);
  EXPECT_EQ(device_.firmwareRelease, "1.0.0.0");
}

// The image is never applied: the device keeps writing as long as it is asked.
TEST_F(TransferSessionTest, WritingForeverNeverFinishes) {
  device_.setup.applyFault = sim::ApplyFault::WritingForever;
  Upload("firmware1.0.0.1.qn", Bytes(10, 1));
  ASSERT_EQ(SendOne(Apply()).status, 0u);
  // The first query reports state 4; from then on the device stays in state 5 and never reaches 7,
  // the finished state.
  EXPECT_EQ(SendOne(Status()).state, 4u);
  for (int query = 0; query < 50; ++query) {
    Reply r = SendOne(Status());
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.state, 5u);
    ASSERT_EQ(r.text, "Writing flash");
  }
  EXPECT_EQ(action_, sim::TransferAction::Continue);
  EXPECT_EQ(device_.updatesApplied, 0u);
  EXPECT_EQ(device_.firmwareRelease, "1.0.0.0");
}

TEST_F(TransferSessionTest, RefusesWhileMeasuringWhenAsked) {
  device_.setup.refuseWhileRunning = true;
  device_.measurementRunning = true;
  EXPECT_NE(SendOne(kName).status, 0u);
  device_.measurementRunning = false;
  // A new session on the same device starts without the refused name, so only the changed
  // measurement state can explain the success.
  sim::CTransferSession fresh(&device_);
  std::string input = ToString(kName), output;
  fresh.Feed(&input, &output);
  EXPECT_EQ(Replies(output).at(0).status, 0u);
}

TEST(TransferVersion, FromFileName) {
  // Underscores in the version become dots, the prefix is case-sensitive, and a name without a
  // version fails. The version is compared only on success.
  struct Case {
    const char* name;
    bool ok;
    const char* version;
  } cases[] = {
      {"firmware1_3_0_12.qn", true, "1.3.0.12"},
      {"firmware2.0.1.7.qn", true, "2.0.1.7"},
      {"Firmware1.0.0.0.qn", false, ""},
      {"firmware.qn", false, ""},
  };
  for (const Case& c : cases) {
    std::string version;
    EXPECT_EQ(sim::VersionFromFileName(c.name, &version), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(version, c.version) << c.name;
    }
  }
}

}  // namespace
