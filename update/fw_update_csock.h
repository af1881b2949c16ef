#pragma once

#include <cstdint>
#include <memory>

#include "update/device_stream_socket.h"

class FirmwareImage;

// What an upload needs from the update engine: its cancel flag and event, and
// the status line of the device being updated.
class CxTransferHost {
 public:
  virtual ~CxTransferHost() = default;
  // The engine's cancel flag.
  virtual bool IsCancelRequested() = 0;
  // Waits up to nominalMs on the cancel event; true when it was signalled or
  // the wait failed.
  virtual bool WaitCancelled(uint32_t nominalMs) = 0;
  // A status text of the current device (the append flag false).
  virtual void PostTransferStatus(const char* text) = 0;
  // Called before a data block of that many payload bytes goes out; waits
  // while a shared cap asks. False on a stop: the block is not sent.
  virtual bool TakeSendBudget(uint32_t payloadBytes) {
    (void)payloadBytes;
    return true;
  }
  // Every block is delivered; the device is asked to apply the image next.
  virtual void TransferApplying() {}
};

// Connection and state of one firmware transfer to TCP port 1100 of a
// device: file name, numbered blocks of at most 1200 bytes, apply, then status
// polling until the device reports the update finished. One message is in
// flight at a time; the blocks are cut from the campaign's image, which the
// transfer shares and never copies whole.
class CFwUpdateCSock : public CxDeviceStreamSocket {
 public:
  CFwUpdateCSock();
  ~CFwUpdateCSock() override;

  bool ConnectTransfer(uint32_t address);

  // The image of the next uploads and the bare file name sent to the
  // device. False (and nothing kept) when the image is missing or the name
  // is empty or does not fit.
  bool SetFirmwareImage(std::shared_ptr<const FirmwareImage> image, const char* fileName);
  // Lets go of the image, so an idle connection holds none.
  void ReleaseFirmwareImage() { image_.reset(); }

  // Fills buffer with the file-name (kCmdSetFileName), apply (kCmdUpdate) or
  // status (kCmdStatus) message.
  bool BuildCommand(SocketBuffer& buffer, uint32_t command);
  // Block 1 starts at the image's first byte. -1: no image, or one longer
  // than kMaxFileLength, or a block number out of turn; 1: this was the last
  // block; 0: more follow.
  int32_t BuildDataBlock(SocketBuffer& buffer, uint32_t blockNumber);
  // Transfers the firmware to the device at address; true only when the
  // device reported the update finished. Progress and failures go to host.
  // Phases: connect, file name, blocks, apply, status polling.
  bool UploadFirmware(uint32_t address, CxTransferHost& host);
  // The last upload got as far as the device working on the image: the apply
  // command was accepted, or a status query answered, and no error reply
  // came after. The device may then apply the image whatever the upload's
  // result; after an error reply it keeps its old firmware.
  bool ApplyAccepted() const { return applyAccepted_; }
  // The last upload lost its connection during status polling, after the
  // device took the image or once queries could no longer be sent: the
  // device is presumably restarting, so the campaign waits for it instead
  // of polling on.
  bool ConnectionLost() const { return connectionLost_; }

  uint64_t BytesSent() const { return bytesSent_; }
  // The last upload refused the image as longer than kMaxFileLength.
  bool FileTooLarge() const { return fileTooLarge_; }

  // Share of the file sent, in whole percent; 64 bits wide so large files
  // do not overflow. 0 for an empty file.
  static int32_t ProgressPercent(uint64_t bytesSent, uint64_t fileLength);

  static constexpr uint32_t kCmdSetFileName = 0xFFFD;  // FW_CMD_SET_FILE_NAME
  static constexpr uint32_t kCmdUpdate = 0xFFFE;       // FW_CMD_UPDATE
  static constexpr uint32_t kCmdStatus = 0xFFFF;       // FW_CMD_STATUS
  static constexpr uint16_t kTransferPort = 1100;
  static constexpr int kBlockSize = 1200;
  static constexpr int kFileNameSize = 256;
  // A precaution, not a limit of the protocol: block numbers share their
  // field with the command codes, so a device that dispatches on that field
  // alone would read block 0xFFFD (65,533) as a file name. Files of more
  // than 65,532 blocks are refused before any block.
  static constexpr uint64_t kMaxFileLength = uint64_t{kCmdSetFileName - 1} * kBlockSize;
  // Status polling gives up after this many queries, 2 s apart (10 minutes):
  // a device that never reports the end must not hold a campaign forever.
  static constexpr uint32_t kMaxStatusQueries = 300;
  static constexpr const char* kPollingGaveUpText = "Update not finished after 300 status queries!";
  // Status queries that could not be sent, in a row, after which the
  // connection counts as lost.
  static constexpr uint32_t kMaxFailedStatusSends = 3;
  // Room of a device status text in the window, with its terminator.
  static constexpr int kStatusTextSize = 203;

 private:
  enum class ReplyKind { None, Short, Full };
  ReplyKind ReceiveReply(SocketBuffer& reply);
  bool FinishUpload(bool result);
  // The phases of an upload; false ends it.
  bool SendFileName(CxTransferHost& host);
  bool SendBlocks(CxTransferHost& host);
  bool ApplyUpdate(CxTransferHost& host);
  bool PollStatus(CxTransferHost& host);
  void ReportProgress(CxTransferHost& host, const char* deviceText);

  std::shared_ptr<const FirmwareImage> image_;
  uint64_t fileLength_ = 0;
  uint64_t bytesSent_ = 0;
  uint32_t nextBlock_ = 0;  // 0 once the last block was built
  int32_t lastPercent_ = 0;
  bool fileTooLarge_ = false;
  bool applyAccepted_ = false;
  bool connectionLost_ = false;
  char fileName_[kFileNameSize] = {};
};
