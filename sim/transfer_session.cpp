/*
 * Plays the device end of a firmware upload: it cuts received bytes into requests and appends
 * replies to an output buffer, leaving the sending to the caller. A phase leads from the file name
 * through numbered blocks to the apply command, after which status queries step the progress to
 * its end. Failed and stalled are side exits that never lead back into the upload. Name, hash and
 * counts gather in the device's image record, and the device's setup can inject faults on the way.
 * The returned action tells the caller whether to go on, close, reset, or restart the device after
 * sending.
 */
#include "sim/transfer_session.h"

#include <cstring>

#include "sim/sim_device.h"
#include "sim/transfer_message.h"

namespace sim {

namespace {

// Device states reported to the tool; 7 ends the update.
constexpr uint32_t kStateReady = 0;
constexpr uint32_t kStateNameAccepted = 1;
constexpr uint32_t kStateReceiving = 2;
constexpr uint32_t kStateChecking = 3;
constexpr uint32_t kStateError = 8;

struct Progress {
  uint32_t state;
  const char* text;
};
// Replies to the status queries after the apply command.
constexpr Progress kProgress[] = {
    {4, "Erasing flash"},
    {5, "Writing flash"},
    {6, "Verifying flash"},
    {kTransferStateFinished, "Update finished"},
};

// Error statuses; any non-zero status is an error to the tool.
constexpr uint32_t kStatusFailed = 1;
constexpr uint32_t kStatusSequence = 2;
constexpr uint32_t kStatusMalformed = 3;
constexpr uint32_t kStatusRefused = 4;

}  // namespace

bool VersionFromFileName(const std::string& name, std::string* version) {
  static const char kPrefix[] = "firmware";
  const size_t prefix = sizeof(kPrefix) - 1;
  if (name.size() < prefix + 4 || name.compare(0, prefix, kPrefix) != 0) return false;
  std::string v = name.substr(prefix, name.size() - prefix - 3);
  for (char& c : v) {
    if (c == '_') c = '.';
  }
  *version = v;
  return true;
}

// Input may hold part of a request or several at once. Whole requests are handled in order until
// one returns something other than Continue; an incomplete tail stays in input for the next call.
TransferAction CTransferSession::Feed(std::string* input, std::string* output) {
  size_t used = 0;
  TransferAction action = TransferAction::Continue;
  while (action == TransferAction::Continue) {
    TransferRequest request;
    size_t size = 0;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(input->data()) + used;
    FrameResult frame = ParseTransferFrame(data, input->size() - used, &request, &size);
    if (frame == FrameResult::NeedMore) break;
    if (frame == FrameResult::Invalid) {
      // The stream cannot be followed past a bad header.
      output->append(BuildTransferReply(kStatusMalformed, kStateError, "Invalid message"));
      used = input->size();
      action = TransferAction::Close;
      break;
    }
    // Counted before handling, so the request that ends the loop is removed from input as well.
    used += size;
    action = Handle(request.command, request.commandLength, request.payload, request.payloadLength,
                    output);
  }
  // Erasing waits until the loop is over because each request's payload points into input.
  input->erase(0, used);
  return action;
}

TransferAction CTransferSession::Handle(uint32_t command, uint32_t commandLength,
                                        const uint8_t* payload, uint32_t payloadLength,
                                        std::string* output) {
  // A stalled session still consumes well-formed requests but gives no reply, so the peer sees an
  // open, silent connection.
  if (phase_ == Phase::Stalled) return TransferAction::Continue;
  if (command == kTransferSetFileName)
    return HandleFileName(commandLength, payload, payloadLength, output);
  if (command == kTransferUpdate || command == kTransferStatus) {
    // 12 is the command length of a message without payload.
    if (payloadLength != 0 || commandLength != 12)
      return Fail(kStatusMalformed, "Invalid command length", output);
    return command == kTransferUpdate ? HandleApply(output) : HandleStatus(output);
  }
  // Block numbers start at 1. Refusing 0 here also lets a setup value of 0 mean "no fault" in the
  // comparisons HandleBlock makes.
  if (command == 0) return Fail(kStatusMalformed, "Invalid block number", output);
  return HandleBlock(command, commandLength, payload, payloadLength, output);
}

TransferAction CTransferSession::HandleFileName(uint32_t commandLength, const uint8_t* payload,
                                                uint32_t payloadLength, std::string* output) {
  // A name is accepted once per session, which is why the block counters need no reset below.
  if (phase_ != Phase::WaitName) return Fail(kStatusSequence, "File name already set", output);
  // Command length counts the name and one NUL; the payload carries the
  // name and L + 2 zero bytes.
  if (commandLength < 13 || payloadLength != 2 * (commandLength - 13) + 2)
    return Fail(kStatusMalformed, "Invalid file name message", output);
  size_t length = commandLength - 13;
  std::string name(reinterpret_cast<const char*>(payload), length);
  if (name.find('\0') != std::string::npos)
    return Fail(kStatusMalformed, "Invalid file name message", output);
  for (size_t i = length; i < payloadLength; ++i) {
    if (payload[i] != 0) return Fail(kStatusMalformed, "Invalid file name message", output);
  }
  std::string version;
  if (!VersionFromFileName(name, &version))
    return Fail(kStatusRefused, "Invalid file name", output);
  if (device_->setup.refuseWhileRunning && device_->measurementRunning)
    return Fail(kStatusRefused, "Stop the measurement first", output);
  // The record is cleared only once a name is accepted, so a refused name leaves the previous
  // image's data alone. A transfer that breaks off later leaves its partial counts here.
  ImageRecord& image = device_->image;
  image.fileName = name;
  image.version = version;
  image.bytes = 0;
  image.blocks = 0;
  image.sha.Reset();
  phase_ = Phase::Blocks;
  output->append(BuildTransferReply(0, kStateNameAccepted, "File name accepted"));
  return TransferAction::Continue;
}

TransferAction CTransferSession::HandleBlock(uint32_t block, uint32_t commandLength,
                                             const uint8_t* payload, uint32_t payloadLength,
                                             std::string* output) {
  const DeviceConfig& setup = device_->setup;
  // The injected faults come before the phase and length checks, so they strike on the block
  // number alone, even for a block that is out of order. Reset leaves without a reply.
  if (setup.closeAtBlock == block) return TransferAction::Reset;
  // Uses >= so that a peer skipping past the chosen number stalls too; the zero test is needed
  // because every block would otherwise match.
  if (setup.stallAtBlock != 0 && block >= setup.stallAtBlock) {
    phase_ = Phase::Stalled;
    return TransferAction::Continue;
  }
  if (setup.errorAtBlock == block) return Fail(kStatusFailed, setup.transferErrorText, output);
  if (phase_ != Phase::Blocks) {
    return Fail(kStatusSequence, phase_ == Phase::WaitName ? "No file name" : "Unexpected block",
                output);
  }
  if (payloadLength > kTransferMaxBlock || commandLength != payloadLength + 12)
    return Fail(kStatusMalformed, "Invalid block length", output);
  // Blocks must arrive without gaps or repeats, since the hash is fed as they come. Nothing may
  // follow a short block.
  if (block != nextBlock_ || lastBlockSeen_)
    return Fail(kStatusSequence, "Unexpected block " + std::to_string(block), output);
  ImageRecord& image = device_->image;
  image.sha.Update(payload, payloadLength);
  image.bytes += payloadLength;
  ++image.blocks;
  ++nextBlock_;
  // A block under 1200 bytes ends the image: 3000 bytes arrive as 1200, 1200 and 600. An image of
  // 2400 bytes has no short block, so HandleApply does not insist on one.
  lastBlockSeen_ = payloadLength < kTransferMaxBlock;
  output->append(BuildTransferReply(0, kStateReceiving, "Receiving"));
  return TransferAction::Continue;
}

TransferAction CTransferSession::HandleApply(std::string* output) {
  // nextBlock_ is still 1 when no block has been taken. The phase test also turns down a second
  // apply command.
  if (phase_ != Phase::Blocks || nextBlock_ == 1)
    return Fail(kStatusSequence, "No image to apply", output);
  if (device_->setup.applyFault == ApplyFault::Fails)
    return Fail(kStatusFailed, device_->setup.transferErrorText, output);
  phase_ = Phase::Applied;
  output->append(BuildTransferReply(0, kStateChecking, "Checking image"));
  if (device_->setup.applyFault != ApplyFault::CloseAfterApply) return TransferAction::Continue;
  // With this fault the image takes effect straight away; otherwise that waits for the status
  // query that reports the finished state.
  device_->ApplyImage();
  return TransferAction::RestartAfterSend;
}

TransferAction CTransferSession::HandleStatus(std::string* output) {
  switch (phase_) {
    case Phase::WaitName:
      output->append(BuildTransferReply(0, kStateReady, "Ready"));
      return TransferAction::Continue;
    case Phase::Blocks:
      output->append(BuildTransferReply(0, kStateReceiving, "Receiving"));
      return TransferAction::Continue;
    case Phase::Failed:
      // Reports the general failure status, whatever status the original error carried.
      output->append(BuildTransferReply(kStatusFailed, kStateError, "Update aborted"));
      return TransferAction::Continue;
    case Phase::Stalled:
      return TransferAction::Continue;
    case Phase::Applied:
      break;
  }
  // Only queries after the apply command count, so earlier polling does not advance the progress.
  // The first query is answered normally, and the two faults below strike on the second.
  ++statusQueries_;
  if (device_->setup.applyFault == ApplyFault::FailsInStatus && statusQueries_ == 2)
    return Fail(kStatusFailed, device_->setup.transferErrorText, output);
  if (device_->setup.applyFault == ApplyFault::SilentInStatus && statusQueries_ == 2) {
    phase_ = Phase::Stalled;
    return TransferAction::Continue;
  }
  size_t step = statusQueries_ - 1;
  constexpr size_t kSteps = sizeof(kProgress) / sizeof(kProgress[0]);
  if (step >= kSteps) step = kSteps - 1;
  // The first query still reports state 4, then each later one reports 5. The finished state is
  // never reached, so the image is not applied.
  if (device_->setup.applyFault == ApplyFault::WritingForever && step >= 1) step = 1;
  output->append(BuildTransferReply(0, kProgress[step].state, kProgress[step].text));
  if (kProgress[step].state != kTransferStateFinished) return TransferAction::Continue;
  device_->ApplyImage();
  return TransferAction::RestartAfterSend;
}

TransferAction CTransferSession::Fail(uint32_t status, const std::string& text,
                                      std::string* output) {
  // The connection stays open after an error. Later status queries get "Update aborted", and a new
  // name, an apply command or a further block is refused because the phase no longer fits, unless
  // a configured block fault acts first.
  phase_ = Phase::Failed;
  output->append(BuildTransferReply(status, kStateError, text));
  return TransferAction::Continue;
}

}  // namespace sim
