#pragma once

// One connection of the firmware transfer, device side: file name, blocks in
// order from 1, apply, status queries until the finished state. Knows no
// sockets; the plant feeds it bytes and carries out what it asks for.

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

class CSimDevice;

enum class TransferAction : uint8_t {
  Continue,         // send the output, keep going
  Close,            // send the output, then close
  Reset,            // drop the output, reset the connection
  RestartAfterSend  // send the output, close, restart the device
};

class CTransferSession {
 public:
  explicit CTransferSession(CSimDevice* device) : device_(device) {}

  // Consumes the complete requests at the start of input (removing them) and
  // appends the replies to output.
  TransferAction Feed(std::string* input, std::string* output);

 private:
  enum class Phase : uint8_t { WaitName, Blocks, Applied, Failed, Stalled };

  TransferAction Handle(uint32_t command, uint32_t commandLength, const uint8_t* payload,
                        uint32_t payloadLength, std::string* output);
  TransferAction HandleFileName(uint32_t commandLength, const uint8_t* payload,
                                uint32_t payloadLength, std::string* output);
  TransferAction HandleBlock(uint32_t block, uint32_t commandLength, const uint8_t* payload,
                             uint32_t payloadLength, std::string* output);
  TransferAction HandleApply(std::string* output);
  TransferAction HandleStatus(std::string* output);
  TransferAction Fail(uint32_t status, const std::string& text, std::string* output);

  CSimDevice* device_;
  Phase phase_ = Phase::WaitName;
  uint32_t nextBlock_ = 1;
  bool lastBlockSeen_ = false;  // a short block ends the image
  uint32_t statusQueries_ = 0;
};

// Version of a file named "firmware<version>" plus a three-character
// extension, underscores read as dots; false for other names.
bool VersionFromFileName(const std::string& name, std::string* version);

}  // namespace sim
