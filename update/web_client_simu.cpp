/*
 * Reads and switches a device's measurement through its web pages by sending fixed GET requests
 * and searching the replies for marker strings. SetDevice comes first, since a zero address makes
 * sessions, switching and logout fail. Login runs OpenSession for the identifier that later
 * requests carry, and SetMeasurement logs in by itself when needed. Each exchange runs between a
 * connect and a Close, with pauses between connections. The address, session identifier, login
 * flag and error text are kept between calls, so the outcome of one call shapes the next.
 */
#include "update/web_client_simu.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr char kRequestPrefix[] = "GET /QUINTOR/XMLResponse.aspx?";
constexpr char kHeaderLines[] =
    "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64; rv:48.0) Gecko/20100101 Firefox/48.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language: de,en-US;q=0.7,en;q=0.3\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Connection: keep-alive\r\n"
    "Upgrade-Insecure-Requests: 1\r\n";
constexpr char kCacheControl[] = "Cache-Control: max-age=0\r\n";

constexpr std::string_view kSessionMarker = "SessionID";
constexpr std::string_view kSuccessMarker = "success=\"true\"";
constexpr std::string_view kErrorOpen = "<QNError>";
constexpr std::string_view kErrorClose = "</QNError>";
constexpr std::string_view kControlMarker = "group=\"2;11\"";
constexpr std::string_view kValueMarker = "value=\"";

// Limit for one receive, not for a whole operation: a state check that hears nothing can wait 5 x
// 5000 ms, and a toggle 4 x 5000 ms.
constexpr uint32_t kExchangeTimeoutMs = 5000;
constexpr int kStateReads = 5;
constexpr int kToggleReads = 4;
// Longest session identifier assumed when checking that a password fits.
constexpr char kLongestSessionId[] = "01234";
static_assert(sizeof(kLongestSessionId) == CWebClientSimu::kSessionIdSize);

// Formats one request; returns its length, or -1 when it does not fit out.
int FormatRequest(CWebClientSimu::Request request, const char* sessionId,
                  const char* encodedPassword, uint32_t address, char* out, size_t outSize) {
  using Request = CWebClientSimu::Request;
  // Every request but Session puts the identifier in front of its tail, so those tails start with
  // the '?' that separates it from the next field. An empty identifier still gives a complete
  // request line.
  const char* session = sessionId;
  const char* tail = "";
  const char* password = "";
  const char* tailEnd = "";
  switch (request) {
    case Request::Session:
      session = "";
      tail = "393216?0?221?XMLRurovizConfig.html HTTP/1.1\r\n";
      break;
    case Request::ConfigPage:
      tail = "?0?225?XMLRurovizConfig.html HTTP/1.1\r\n";
      break;
    case Request::DataSet:
      tail = "?0?193?XMLResponseDataSet.html HTTP/1.1\r\n";
      break;
    case Request::AdminLogin:
      tail = "?0?196?255?0?";
      password = encodedPassword;
      tailEnd = "?set.html HTTP/1.1\r\n";
      break;
    case Request::MeasurementToggle:
      tail = "?0?193?255?2??set.html HTTP/1.1\r\n";
      break;
    case Request::Logout:
      tail = "?0?196?255?1??set.html HTTP/1.1\r\n";
      break;
  }
  // The address is in host byte order with the first octet on top: 0xC0A80102 becomes Host:
  // 192.168.1.2. The last "\r\n" is the blank line that ends the headers.
  const int length = snprintf(
      out, outSize, "%s%s%s%s%sHost: %u.%u.%u.%u\r\n%s%s\r\n", kRequestPrefix, session, tail,
      password, tailEnd, (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
      address & 0xFF, kHeaderLines, request == Request::Session ? kCacheControl : "");
  // snprintf returns the length the full text would have had, so a result equal to outSize already
  // means that the last character was lost to the terminator.
  if (length < 0 || static_cast<size_t>(length) >= outSize) return -1;
  return length;
}

// The reply as text: what the one receive delivered, up to a NUL if any.
std::string_view ReplyText(const SocketBuffer& reply) {
  // The view points into the reply's own data, so the reply must outlive it and must not be
  // received into while the view is in use.
  if (reply.length < 1) return {};
  const size_t received = static_cast<size_t>(reply.length);
  return std::string_view(reply.data, strnlen(reply.data, received));
}

bool Contains(const SocketBuffer& reply, std::string_view marker) {
  return ReplyText(reply).find(marker) != std::string_view::npos;
}

// An identifier goes back into our request line, so it must not break it.
bool IsUsableSessionId(std::string_view id) {
  // Five characters pass and six do not, because the field also holds the terminator.
  if (id.size() >= static_cast<size_t>(CWebClientSimu::kSessionIdSize)) return false;
  for (const char c : id) {
    // A blank would end the request target, a line break the request line, and '?' would start a
    // new field.
    if (c <= ' ' || c > '~' || c == '?') return false;
  }
  return true;
}

void CopyBounded(std::string_view text, char* out, size_t outSize) {
  assert(outSize > 0 && "a text field has room for its terminator");
  const size_t length = text.size() < outSize ? text.size() : outSize - 1;
  memcpy(out, text.data(), length);
  out[length] = '\0';
}

}  // namespace

CWebClientSimu::CWebClientSimu() : CxDeviceStreamSocket(kWebPort) {
  SetAdminPassword(kDefaultAdminPassword);
}

CWebClientSimu::~CWebClientSimu() = default;

// The password is encoded into a local buffer and copied to the member only after both size
// checks, so a refusal leaves the earlier one untouched.
bool CWebClientSimu::SetAdminPassword(const char* password) {
  if (password == nullptr) return false;
  char encoded[sizeof(encodedPassword_)];
  size_t used = 0;
  for (const char* p = password; *p != '\0'; ++p) {
    // Each character takes three places plus the terminator after it: '+' becomes "%2B".
    if (used + 4 > sizeof(encoded)) return false;
    // Every character, letters and digits too: the devices expect it so.
    snprintf(encoded + used, 4, "%%%02X", static_cast<unsigned char>(*p));
    used += 3;
  }
  encoded[used] = '\0';
  char scratch[kSocketBufferSize + 1];
  if (FormatRequest(Request::AdminLogin, kLongestSessionId, encoded, 0xFFFFFFFFu, scratch,
                    sizeof(scratch)) < 0) {
    return false;
  }
  memcpy(encodedPassword_, encoded, used + 1);
  return true;
}

void CWebClientSimu::SetDevice(uint32_t address) {
  deviceAddress_ = address;
  loggedIn_ = false;
  toggleAccepted_ = false;
  errorText_[0] = '\0';
}

bool CWebClientSimu::ConnectDevice(uint32_t address) {
  return ConnectDefault(address, kWebPort);
}

// Only the connect is tested; no request is sent, so nothing is learned about the web pages.
bool CWebClientSimu::IsReachable(uint32_t address) {
  if (!ConnectDevice(address)) return false;
  Close();
  return true;
}

bool CWebClientSimu::BuildRequest(Request request, SocketBuffer& buffer) const {
  // One more byte than the buffer for the terminator that snprintf writes.
  char text[kSocketBufferSize + 1];
  const int length =
      FormatRequest(request, sessionId_, encodedPassword_, deviceAddress_, text, sizeof(text));
  if (length < 0) return false;
  memcpy(buffer.data, text, static_cast<size_t>(length));
  buffer.length = length;
  return true;
}

// Needs an open connection and leaves it open for the caller to close. A request that does not fit
// counts as SendFailed, which OpenSession tolerates for the configuration page, unlike NoReply.
CWebClientSimu::ExchangeResult CWebClientSimu::Exchange(Request request, SocketBuffer& reply) {
  SocketBuffer send;
  memset(&send, 0, sizeof(send));
  memset(&reply, 0, sizeof(reply));
  if (!BuildRequest(request, send) || !SendBuffer(send)) return ExchangeResult::SendFailed;
  if (!Receive(reply, kExchangeTimeoutMs) || reply.length < 1) return ExchangeResult::NoReply;
  return ExchangeResult::Reply;
}

void CWebClientSimu::TakeSessionId(const SocketBuffer& reply) {
  const std::string_view text = ReplyText(reply);
  const size_t marker = text.find(kSessionMarker);
  assert(marker != std::string_view::npos && "called only for a reply with the marker");
  // For SessionID="12345" the marker is at 0, the quotes are at 10 and 16, and the five characters
  // from 11 are taken. On each early return the identifier stays empty, as OpenSession cleared it.
  const size_t open = text.find('"', marker + kSessionMarker.size());
  if (open == std::string_view::npos || open + 1 >= text.size()) return;
  const size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return;
  const std::string_view id = text.substr(open + 1, close - open - 1);
  if (!IsUsableSessionId(id)) return;
  CopyBounded(id, sessionId_, sizeof(sessionId_));
}

void CWebClientSimu::SetErrorText(const char* text) {
  CopyBounded(text, errorText_, sizeof(errorText_));
}

bool CWebClientSimu::OpenSession() {
  memset(sessionId_, 0, sizeof(sessionId_));
  loggedIn_ = false;
  if (deviceAddress_ == 0) return false;
  if (!ConnectDevice(deviceAddress_)) {
    SetErrorText("cannot connected!");
    return false;
  }
  SocketBuffer reply;
  // A failed send or a silent device does not end the session here; a reply without the marker
  // does, and its error text is kept.
  if (Exchange(Request::Session, reply) == ExchangeResult::Reply) {
    if (!Contains(reply, kSessionMarker)) {
      ExtractError(reply);
      Close();
      return false;
    }
    TakeSessionId(reply);
  }
  // The result is held back so that the connection is closed even when the pause is cut.
  const bool paused = Pause(1000);
  Close();
  if (!paused || !Pause(1000)) return false;

  if (!ConnectDevice(deviceAddress_)) {
    SetErrorText("Cannot be connected!");
    return false;
  }
  // A failed send does not fail the session; only a missing answer does.
  if (Exchange(Request::ConfigPage, reply) == ExchangeResult::NoReply) {
    SetErrorText("No response!");
    Close();
    return false;
  }
  const bool settled = Pause(1000);
  Close();
  return settled;
}

// Only the success marker sets the login flag. The nominal pauses of a successful login add up to
// 5000 ms: three in OpenSession, one before the connect and one after the reply.
bool CWebClientSimu::Login() {
  memset(sessionId_, 0, sizeof(sessionId_));
  loggedIn_ = false;
  if (!OpenSession() || !Pause(1000)) return false;
  if (!ConnectDevice(deviceAddress_)) {
    SetErrorText("Cannot be connected!");
    return false;
  }
  SocketBuffer reply;
  if (Exchange(Request::AdminLogin, reply) == ExchangeResult::Reply) {
    if (Contains(reply, kSuccessMarker)) {
      // Cut short, the login still stands: the device took it.
      loggedIn_ = true;
      (void)Pause(1000);
    } else {
      ExtractError(reply);
    }
  }
  Close();
  return loggedIn_;
}

bool CWebClientSimu::WaitForMeasurementState(bool running) {
  // The control is labelled with the action it offers, so a running measurement shows "Stop".
  const std::string_view wanted = running ? "Stop" : "Start";
  if (!Pause(1000)) return false;
  if (!ConnectDevice(deviceAddress_)) return false;
  SocketBuffer send;
  memset(&send, 0, sizeof(send));
  if (!BuildRequest(Request::DataSet, send) || !SendBuffer(send)) {
    Close();
    return false;
  }
  SocketBuffer reply;
  memset(&reply, 0, sizeof(reply));
  // The reply may come in several chunks; the request is not repeated.
  for (int read = 0; read < kStateReads && !IsCut(); ++read) {
    // A time-out uses up one of the five reads, as does a chunk without the control, even in a
    // quick check. Control and value must arrive in the same chunk.
    if (!Receive(reply, kExchangeTimeoutMs) || reply.length < 1) continue;
    const std::string_view text = ReplyText(reply);
    const size_t control = text.find(kControlMarker);
    if (control == std::string_view::npos) continue;
    const size_t value = text.find(kValueMarker, control + kControlMarker.size());
    if (value == std::string_view::npos) continue;
    const size_t start = value + kValueMarker.size();
    const size_t end = text.find('"', start);
    // Without a closing quote the rest of the chunk is compared, so a value cut to "Sto" does not
    // match.
    const std::string_view shown =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (shown == wanted) {
      Close();
      return true;
    }
    if (quickStateCheck_ || !Pause(1000)) break;
  }
  Close();
  return false;
}

bool CWebClientSimu::SetMeasurement(bool running) {
  toggleAccepted_ = false;
  if (deviceAddress_ == 0) return false;
  if (!loggedIn_ && !Login()) return false;
  // The toggle request is the same for both directions, so the state is read first: a device
  // already in the wanted state is not switched, and ToggleAccepted stays false.
  if (WaitForMeasurementState(running)) return true;
  if (!Pause(1000)) return false;
  if (!ConnectDevice(deviceAddress_)) {
    SetErrorText("Cannot be connected!");
    return false;
  }
  // Stored before the pause and the second check, so that ToggleAccepted still tells the caller
  // about the switch when either of them fails.
  toggleAccepted_ = ToggleMeasurement();
  Close();
  if (!toggleAccepted_ || !Pause(5000)) return false;
  return WaitForMeasurementState(running);
}

// Sends the toggle on the open connection; true when the device accepted it.
bool CWebClientSimu::ToggleMeasurement() {
  SocketBuffer send;
  memset(&send, 0, sizeof(send));
  if (!BuildRequest(Request::MeasurementToggle, send) || !SendBuffer(send)) return false;
  // Cut short, one reply is still read: the toggle is on its way, and
  // whether the device took it decides whether it must be switched back.
  const int reads = Pause(1000) ? kToggleReads : 1;
  SocketBuffer reply;
  memset(&reply, 0, sizeof(reply));
  bool answered = false;
  // Stops at the first reply with content, and that one alone decides between accepted and
  // refused.
  for (int read = 0; read < reads && !answered; ++read) {
    answered = Receive(reply, kExchangeTimeoutMs) && reply.length >= 1;
  }
  if (!answered) return false;
  if (Contains(reply, kSuccessMarker)) return true;
  ExtractError(reply);
  return false;
}

// True means that some reply came; its content is not checked. The local state is cleared either
// way, and with the address at 0 a second call sends nothing until SetDevice is called again.
bool CWebClientSimu::Logout() {
  bool answered = false;
  if (sessionId_[0] != '\0' && deviceAddress_ != 0 && ConnectDevice(deviceAddress_)) {
    SocketBuffer reply;
    answered = Exchange(Request::Logout, reply) == ExchangeResult::Reply;
    Close();
  }
  deviceAddress_ = 0;
  loggedIn_ = false;
  errorText_[0] = '\0';
  return answered;
}

void CWebClientSimu::ExtractError(const SocketBuffer& reply) {
  // Cleared first, so that a reply without a complete element does not leave an older error
  // standing.
  errorText_[0] = '\0';
  const std::string_view text = ReplyText(reply);
  const size_t open = text.find(kErrorOpen);
  if (open == std::string_view::npos) return;
  size_t start = open + kErrorOpen.size();
  if (start >= text.size()) return;
  // One leading blank is dropped: "<QNError> Busy</QNError>" gives "Busy", taken from position 10
  // up to 14.
  if (text[start] == ' ') ++start;
  const size_t close = text.find(kErrorClose, start);
  if (close == std::string_view::npos) return;
  // Longer texts are cut to the field.
  CopyBounded(text.substr(start, close - start), errorText_, sizeof(errorText_));
}

int32_t CWebClientSimu::GetErrorText(char* out) const {
  if (errorText_[0] == '\0') return 0;
  const size_t length = strnlen(errorText_, sizeof(errorText_) - 1);
  // Copies the terminator too: at most 399 characters plus one, which fills kErrorTextSize
  // exactly.
  memcpy(out, errorText_, length + 1);
  return static_cast<int32_t>(length);
}
