#include "update/fw_update_csock.h"

#include <arpa/inet.h>

#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "update/firmware_image.h"

namespace {

constexpr uint16_t kMagic = 0x2142;
constexpr uint16_t kVersion = 1;
constexpr uint32_t kOperation = 0x80122118;
constexpr uint32_t kStateFinished = 7;
constexpr uint32_t kReplyTimeoutMs = 5000;
constexpr uint32_t kPollIntervalMs = 2000;

#pragma pack(push, 1)
// Every request starts so; multi-byte fields big-endian.
struct TransferRequestHeader {
  uint16_t magic;
  uint16_t version;
  uint32_t operation;
  uint32_t commandLength;  // the command part from offset 24: 12 plus the payload
  uint8_t reserved[12];
  uint32_t command;  // a command code or the block number
  uint32_t reserved2;
  uint32_t payloadLength;
};
// The fields of a reply that are looked at; its text follows at offset 36.
struct TransferReplyHeader {
  uint8_t head[16];
  uint32_t status;
  uint32_t reserved;
  uint32_t stateCode;
  uint8_t reserved2[8];
};
#pragma pack(pop)

static_assert(sizeof(TransferRequestHeader) == 36);
static_assert(offsetof(TransferRequestHeader, version) == 2);
static_assert(offsetof(TransferRequestHeader, operation) == 4);
static_assert(offsetof(TransferRequestHeader, commandLength) == 8);
static_assert(offsetof(TransferRequestHeader, command) == 24);
static_assert(offsetof(TransferRequestHeader, payloadLength) == 32);
static_assert(sizeof(TransferReplyHeader) == 36);
static_assert(offsetof(TransferReplyHeader, status) == 16);
static_assert(offsetof(TransferReplyHeader, stateCode) == 24);

constexpr int kHeaderSize = sizeof(TransferRequestHeader);
static_assert(kHeaderSize + CFwUpdateCSock::kBlockSize <= kSocketBufferSize);
// The file-name message holds 2 x L + 2 payload bytes.
static_assert(kHeaderSize + 2 * (CFwUpdateCSock::kFileNameSize - 1) + 2 <= kSocketBufferSize);

void WriteHeader(SocketBuffer& buffer, uint32_t command, uint32_t commandLength,
                 uint32_t payloadLength) {
  TransferRequestHeader header;
  memset(&header, 0, sizeof(header));
  header.magic = htons(kMagic);
  header.version = htons(kVersion);
  header.operation = htonl(kOperation);
  header.commandLength = htonl(commandLength);
  header.command = htonl(command);
  header.payloadLength = htonl(payloadLength);
  memcpy(buffer.data, &header, sizeof(header));
  buffer.length = kHeaderSize + static_cast<int32_t>(payloadLength);
}

struct Reply {
  uint32_t status = 0;
  uint32_t stateCode = 0;
  // The device's text, bounded by what was received and by a status line.
  char text[CFwUpdateCSock::kStatusTextSize] = {};

  bool IsError() const { return status != 0 || stateCode > kStateFinished; }
};

// Fields the device did not send read as 0: the buffer is zeroed before
// every receive.
Reply ParseReply(const SocketBuffer& buffer) {
  assert(buffer.length >= 1 && "parsed only after a receive that delivered data");
  Reply reply;
  TransferReplyHeader header;
  memcpy(&header, buffer.data, sizeof(header));
  reply.status = ntohl(header.status);
  reply.stateCode = ntohl(header.stateCode);
  if (buffer.length > kHeaderSize) {
    const char* text = buffer.data + kHeaderSize;
    const size_t available = static_cast<size_t>(buffer.length - kHeaderSize);
    size_t length = strnlen(text, available);
    if (length >= sizeof(reply.text)) length = sizeof(reply.text) - 1;
    memcpy(reply.text, text, length);
    reply.text[length] = '\0';
  }
  return reply;
}

// Posts the device's text, or the fallback with the state code when it sent none.
void PostErrorReply(CxTransferHost& host, const Reply& reply, const char* fallbackFormat) {
  if (reply.text[0] != '\0') {
    host.PostTransferStatus(reply.text);
    return;
  }
  char text[CFwUpdateCSock::kStatusTextSize];
  snprintf(text, sizeof(text), fallbackFormat, static_cast<int32_t>(reply.stateCode));
  host.PostTransferStatus(text);
}

}  // namespace

CFwUpdateCSock::CFwUpdateCSock() : CxDeviceStreamSocket(kTransferPort) {}

CFwUpdateCSock::~CFwUpdateCSock() = default;

bool CFwUpdateCSock::ConnectTransfer(uint32_t address) {
  return ConnectDefault(address, kTransferPort);
}

bool CFwUpdateCSock::SetFirmwareImage(std::shared_ptr<const FirmwareImage> image,
                                      const char* fileName) {
  if (image == nullptr || fileName == nullptr) return false;
  const size_t nameLength = strnlen(fileName, kFileNameSize);
  if (nameLength == 0 || nameLength >= kFileNameSize) return false;
  image_ = std::move(image);
  memcpy(fileName_, fileName, nameLength + 1);
  return true;
}

int32_t CFwUpdateCSock::ProgressPercent(uint64_t bytesSent, uint64_t fileLength) {
  if (fileLength == 0) return 0;
  return static_cast<int32_t>(bytesSent * 100 / fileLength);
}

bool CFwUpdateCSock::BuildCommand(SocketBuffer& buffer, uint32_t command) {
  memset(buffer.data, 0, sizeof(buffer.data));
  if (command != kCmdSetFileName) {
    WriteHeader(buffer, command, 12, 0);
    return true;
  }
  // The command length counts the name and one NUL, the payload 2 x L + 2
  // bytes: the name and L + 2 zero bytes.
  const uint32_t nameLength = static_cast<uint32_t>(strnlen(fileName_, kFileNameSize - 1));
  WriteHeader(buffer, command, nameLength + 13, 2 * nameLength + 2);
  memcpy(buffer.data + kHeaderSize, fileName_, nameLength);
  return true;
}

int32_t CFwUpdateCSock::BuildDataBlock(SocketBuffer& buffer, uint32_t blockNumber) {
  if (blockNumber == 1) {
    bytesSent_ = 0;
    fileLength_ = image_ ? image_->Size() : 0;
    if (image_ == nullptr) return -1;
    if (fileLength_ > kMaxFileLength) {
      fileTooLarge_ = true;
      return -1;
    }
  } else if (image_ == nullptr || blockNumber != nextBlock_) {
    return -1;
  }
  const uint64_t left = fileLength_ - bytesSent_;
  const size_t n = left < static_cast<uint64_t>(kBlockSize) ? static_cast<size_t>(left)
                                                            : static_cast<size_t>(kBlockSize);
  if (n > 0) memcpy(buffer.data + kHeaderSize, image_->Data() + bytesSent_, n);
  WriteHeader(buffer, blockNumber, static_cast<uint32_t>(n) + 12, static_cast<uint32_t>(n));
  bytesSent_ += n;
  // The last block ends there; it is full when the length is a multiple of it.
  if (n == static_cast<size_t>(kBlockSize) && bytesSent_ != fileLength_) {
    nextBlock_ = blockNumber + 1;
    return 0;
  }
  nextBlock_ = 0;
  return 1;
}

CFwUpdateCSock::ReplyKind CFwUpdateCSock::ReceiveReply(SocketBuffer& reply) {
  memset(&reply, 0, sizeof(reply));
  if (!Receive(reply, kReplyTimeoutMs) || reply.length < 1) return ReplyKind::None;
  // Status and state code lie inside the header: a shorter reply says
  // nothing, least of all that the request was accepted.
  return reply.length < kHeaderSize ? ReplyKind::Short : ReplyKind::Full;
}

bool CFwUpdateCSock::FinishUpload(bool result) {
  Close();
  return result;
}

bool CFwUpdateCSock::UploadFirmware(uint32_t address, CxTransferHost& host) {
  SetReceiveTimeout(kReceiveTimeoutMs);
  lastPercent_ = 0;
  fileLength_ = 0;
  bytesSent_ = 0;
  fileTooLarge_ = false;
  applyAccepted_ = false;
  connectionLost_ = false;

  // Refused before the device hears of it.
  if (image_ != nullptr && image_->Size() > kMaxFileLength) {
    fileTooLarge_ = true;
    return false;
  }
  if (!ConnectTransfer(address)) {
    host.PostTransferStatus("Connecting failed!");
    return false;
  }
  if (host.IsCancelRequested()) return FinishUpload(false);
  bool done = SendFileName(host) && SendBlocks(host);
  if (done) host.TransferApplying();
  done = done && ApplyUpdate(host) && PollStatus(host);
  return FinishUpload(done);
}

bool CFwUpdateCSock::SendFileName(CxTransferHost& host) {
  SocketBuffer send;
  SocketBuffer receive;
  BuildCommand(send, kCmdSetFileName);
  // A failed send of the name is not fatal: the blocks follow all the same.
  if (!SendBuffer(send)) return true;
  if (ReceiveReply(receive) == ReplyKind::Full && ParseReply(receive).status == 0) return true;
  host.PostTransferStatus("Set file name failed!");
  return false;
}

bool CFwUpdateCSock::SendBlocks(CxTransferHost& host) {
  SocketBuffer send;
  SocketBuffer receive;
  memset(&send, 0, sizeof(send));
  for (uint32_t block = 1;; ++block) {
    if (host.IsCancelRequested()) return false;
    const uint64_t before = bytesSent_;
    const int32_t built = BuildDataBlock(send, block);
    if (built < 0 || host.IsCancelRequested()) return false;
    if (!host.TakeSendBudget(static_cast<uint32_t>(bytesSent_ - before))) return false;
    // A block that did not go out is not delivered; going on would leave a
    // hole in the device's image.
    if (!SendBuffer(send) || ReceiveReply(receive) != ReplyKind::Full) {
      host.PostTransferStatus("Data transmision failed!");
      return false;
    }
    const Reply reply = ParseReply(receive);
    if (reply.IsError()) {
      PostErrorReply(host, reply, "Data transmission failed (%d)");
      return false;
    }
    ReportProgress(host, reply.text);
    if (built == 1) return true;
  }
}

void CFwUpdateCSock::ReportProgress(CxTransferHost& host, const char* deviceText) {
  if (fileLength_ == 0) return;
  const int32_t percent = ProgressPercent(bytesSent_, fileLength_);
  if (percent <= lastPercent_) return;
  lastPercent_ = percent;
  char text[kStatusTextSize];
  // A long device text is cut so the number stays visible.
  constexpr int kTextRoom = kStatusTextSize - 1 - static_cast<int>(sizeof(" -2147483648 %"));
  snprintf(text, sizeof(text), "%.*s %d %%", kTextRoom, deviceText, percent);
  host.PostTransferStatus(text);
}

bool CFwUpdateCSock::ApplyUpdate(CxTransferHost& host) {
  SocketBuffer send;
  SocketBuffer receive;
  BuildCommand(send, kCmdUpdate);
  // A failed send goes on to the status queries all the same.
  if (!SendBuffer(send)) return true;
  if (ReceiveReply(receive) != ReplyKind::Full) {
    host.PostTransferStatus("Updating failed");
    return false;
  }
  const Reply reply = ParseReply(receive);
  if (reply.IsError()) {
    PostErrorReply(host, reply, "Updating failed (%d)");
    return false;
  }
  applyAccepted_ = true;
  return true;
}

bool CFwUpdateCSock::PollStatus(CxTransferHost& host) {
  SocketBuffer send;
  SocketBuffer receive;
  BuildCommand(send, kCmdStatus);
  uint32_t failedSends = 0;
  for (uint32_t query = 0; query < kMaxStatusQueries; ++query) {
    if (!SendBuffer(send)) {
      // A connection that takes no more queries is gone; polling it on would
      // hold the job for the whole bound while the device restarts.
      if (++failedSends >= kMaxFailedStatusSends) {
        connectionLost_ = true;
        return false;
      }
    } else {
      failedSends = 0;
      const ReplyKind kind = ReceiveReply(receive);
      if (kind == ReplyKind::None) {
        // Gone after the device took the image: it is most likely restarting.
        connectionLost_ = applyAccepted_;
        return false;
      }
      const Reply reply = kind == ReplyKind::Full ? ParseReply(receive) : Reply{};
      if (kind == ReplyKind::Short || reply.IsError()) {
        // The device gave up on the image and keeps its old firmware.
        applyAccepted_ = false;
        if (kind == ReplyKind::Short) {
          host.PostTransferStatus("Updating failed");
        } else {
          PostErrorReply(host, reply, "Updating failed (%d)");
        }
        return false;
      }
      // The device is working on the image, whatever became of the apply's reply.
      applyAccepted_ = true;
      if (reply.stateCode == kStateFinished) {
        host.PostTransferStatus("Update finished successfully");
        return true;
      }
      host.PostTransferStatus(reply.text[0] != '\0' ? reply.text : "Updating... ");
    }
    if (host.WaitCancelled(kPollIntervalMs)) return false;
  }
  host.PostTransferStatus(kPollingGaveUpText);
  return false;
}
