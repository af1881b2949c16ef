// Replies of a device's firmware transfer, through the client's whole upload
// on loopback: file name, data blocks, apply, status polling.
//
// Input: byte 0 picks the length of the firmware image (empty, one block or
// a few with a short last one); the rest are the replies, one per request in
// order, split at fuzz::kReplySeparator. An empty or missing reply closes the
// connection.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "fuzz_targets.h"
#include "platform/time_scale.h"
#include "update/firmware_image.h"
#include "update/fw_update_csock.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr int kPeerWaitMs = 2000;
constexpr size_t kRequestHeaderSize = 36;
constexpr size_t kPayloadLengthOffset = 32;
constexpr int kMaxStatusPolls = 8;
constexpr size_t kImageLengths[] = {0, CFwUpdateCSock::kBlockSize,
                                    3 * CFwUpdateCSock::kBlockSize + 7};

using LoopbackTransfer = fuzz::LoopbackClient<CFwUpdateCSock>;

class BoundedHost : public CxTransferHost {
 public:
  bool IsCancelRequested() override { return false; }
  // A device that never finishes is left after a few polls.
  bool WaitCancelled(uint32_t /*nominalMs*/) override { return ++polls > kMaxStatusPolls; }
  void PostTransferStatus(const char* text) override {
    FUZZ_CHECK(text != nullptr, "null status text");
    FUZZ_CHECK(strnlen(text, CFwUpdateCSock::kStatusTextSize) < CFwUpdateCSock::kStatusTextSize,
               "a status text longer than its window cell");
  }
  int polls = 0;
};

// One reply per request; the request is read whole first, so the replies
// keep their order.
void ServeReplies(int fd, fuzz::StreamPeer& peer) {
  for (;;) {
    std::string header;
    if (!fuzz::ReadExact(fd, kRequestHeaderSize, kPeerWaitMs, &header)) return;
    const auto* at = reinterpret_cast<const uint8_t*>(header.data()) + kPayloadLengthOffset;
    const size_t payload =
        (size_t{at[0]} << 24) | (size_t{at[1]} << 16) | (size_t{at[2]} << 8) | at[3];
    FUZZ_CHECK(kRequestHeaderSize + payload <= kSocketBufferSize, "request longer than a buffer");
    std::string body;
    if (!fuzz::ReadExact(fd, payload, kPeerWaitMs, &body)) return;
    std::string reply;
    if (!peer.NextReply(&reply) || reply.empty()) break;
    if (!fuzz::WriteAll(fd, reply)) return;
  }
  fuzz::FinishConnection(fd, kPeerWaitMs);
}

struct TransferFixture {
  TransferFixture() : peer(ServeReplies), transfer(peer.Port()) {
    platform::SetTimeScale(0.0);
    FUZZ_CHECK(peer.Listening(), "loopback listener");
  }

  fuzz::StreamPeer peer;
  LoopbackTransfer transfer;
};

TransferFixture& Fixture() {
  static TransferFixture fixture;
  return fixture;
}

}  // namespace

int FuzzTransferReply(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TransferFixture& fixture = Fixture();
  const size_t imageLength = kImageLengths[data[0] % std::size(kImageLengths)];
  FUZZ_CHECK(
      fixture.transfer.SetFirmwareImage(
          FirmwareImage::FromBytes(std::vector<uint8_t>(imageLength, 0x5A)), "firmware1_2_3_4.qn"),
      "firmware image");

  BoundedHost host;
  fixture.peer.Run(fuzz::SplitReplies(data + 1, size - 1),
                   [&] { (void)fixture.transfer.UploadFirmware(kLoopback, host); });
  FUZZ_CHECK(fixture.transfer.BytesSent() <= static_cast<uint64_t>(imageLength),
             "more bytes sent than the image holds");
  return 0;
}

QMT_FUZZ_ENTRY_POINT(FuzzTransferReply)
