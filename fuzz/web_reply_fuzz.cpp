// Replies of a device's web interface, through the client's whole session on
// loopback: session, configuration page, login, data set, toggle, logout.
//
// Input: the replies, one per connection in the order the client opens them,
// split at fuzz::kReplySeparator; an empty or missing reply closes without
// an answer. The whole input is also read once as one reply with an error
// element.

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "fuzz_targets.h"
#include "platform/time_scale.h"
#include "update/web_client_simu.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr int kPeerWaitMs = 2000;

using LoopbackWebClient = fuzz::LoopbackClient<CWebClientSimu>;

// What a taken session identifier must never do to our own request line.
void CheckRequestLine(const std::string& request) {
  const std::string line = request.substr(0, request.find("\r\n"));
  size_t spaces = 0;
  for (const char c : line) spaces += c == ' ';
  FUZZ_CHECK(spaces == 2 && line.starts_with("GET /QUINTOR/XMLResponse.aspx?") &&
                 line.ends_with(" HTTP/1.1"),
             "a request line broken by device input");
}

void ServeOneReply(int fd, fuzz::StreamPeer& peer) {
  std::string request;
  if (!fuzz::ReadUntil(fd, "\r\n\r\n", kPeerWaitMs, &request)) return;
  CheckRequestLine(request);
  std::string reply;
  if (peer.NextReply(&reply) && !reply.empty()) (void)fuzz::WriteAll(fd, reply);
  fuzz::FinishConnection(fd, kPeerWaitMs);
}

struct WebFixture {
  WebFixture() : peer(ServeOneReply), client(peer.Port()) {
    platform::SetTimeScale(0.0);
    FUZZ_CHECK(peer.Listening(), "loopback listener for the web peer");
  }
  fuzz::StreamPeer peer;
  LoopbackWebClient client;
};

WebFixture& Fixture() {
  static WebFixture fixture;
  return fixture;
}

void CheckTexts(const CWebClientSimu& client) {
  const char* id = client.SessionId();
  const size_t idLength = strnlen(id, CWebClientSimu::kSessionIdSize);
  FUZZ_CHECK(idLength < CWebClientSimu::kSessionIdSize, "session identifier unterminated");
  for (size_t i = 0; i < idLength; ++i)
    FUZZ_CHECK(id[i] > ' ' && id[i] <= '~' && id[i] != '?', "session identifier unusable");

  char error[CWebClientSimu::kErrorTextSize + 1];
  memset(error, 0x7F, sizeof(error));
  const int32_t length = client.GetErrorText(error);
  FUZZ_CHECK(length >= 0 && length < CWebClientSimu::kErrorTextSize, "error text length");
  if (length > 0)
    FUZZ_CHECK(strnlen(error, sizeof(error)) == static_cast<size_t>(length),
               "error text not terminated at its length");
  FUZZ_CHECK(error[CWebClientSimu::kErrorTextSize] == 0x7F, "error text wrote past its field");
}

}  // namespace

int FuzzWebReply(const uint8_t* data, size_t size) {
  WebFixture& fixture = Fixture();
  LoopbackWebClient& client = fixture.client;

  SocketBuffer whole;
  memset(&whole, 0, sizeof(whole));
  whole.length = static_cast<int32_t>(std::min<size_t>(size, kSocketBufferSize));
  memcpy(whole.data, data, static_cast<size_t>(whole.length));
  client.ExtractError(whole);
  CheckTexts(client);

  fixture.peer.Run(fuzz::SplitReplies(data, size), [&client] {
    client.SetDevice(kLoopback);
    (void)client.Login();
    CheckTexts(client);
    (void)client.StopMeasurement();
    CheckTexts(client);
    // Whatever identifier the device handed out, every request still fits.
    using Request = CWebClientSimu::Request;
    for (const Request request :
         {Request::Session, Request::ConfigPage, Request::DataSet, Request::AdminLogin,
          Request::MeasurementToggle, Request::Logout}) {
      SocketBuffer built;
      FUZZ_CHECK(client.BuildRequest(request, built), "a request no longer fits its buffer");
    }
    (void)client.Logout();
  });
  return 0;
}

QMT_FUZZ_ENTRY_POINT(FuzzWebReply)
