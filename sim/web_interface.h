#pragma once

// The device web interface on TCP port 80: the GET requests of the XML
// response page (session, configuration page, data set, login, measurement
// toggle, logout) and their replies, with the device's web faults applied.
// Knows no sockets.

#include <string>

namespace sim {

class CSimDevice;

enum class WebAction : uint8_t {
  Continue,  // send the output, keep the connection for more requests
  Close,     // send the output, then close
  Reset,     // drop the output, reset the connection
};

// Consumes the complete requests at the start of input and appends the
// replies to output.
WebAction HandleWebInput(CSimDevice* device, std::string* input, std::string* output);

// The reply to one request (the text up to and including its empty line),
// before any fault is applied.
std::string AnswerWebRequest(CSimDevice* device, const std::string& request);

// "HTTP/1.1 <status>" with the headers and the body.
std::string HttpReply(const char* status, const std::string& body);

}  // namespace sim
