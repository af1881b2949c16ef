/*
 * Plays the device's side of HTTP on text alone: request bytes go in, reply bytes and a connection
 * action come out. HandleWebInput cuts one request at a time off the input, AnswerWebRequest
 * checks its request line and splits the query at question marks, and Answer matches the fields to
 * a page or a command. Mangle then spoils the finished reply if the device has such a web fault
 * set. Sessions, counters and the measurement state live in the CSimDevice, so a login in one
 * request is seen by the next, even when that arrives in a later call.
 */
#include "sim/web_interface.h"

#include <vector>

#include "sim/device_config.h"
#include "sim/sim_device.h"

namespace sim {

namespace {

// Compared only while no empty line has been found, so it bounds an unfinished request and not a
// complete one of greater length.
constexpr size_t kMaxRequest = 8192;
constexpr char kPathPrefix[] = "/QUINTOR/XMLResponse.aspx?";
constexpr char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Apostrophes pass through, since the attribute values built here stand in double quotes.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Item(const char* group, const char* name, const std::string& value) {
  return std::string("<Item group=\"") + group + "\" name=\"" + name + "\" value=\"" +
         XmlEscape(value) + "\"/>\r\n";
}

std::string Result(bool success) {
  return std::string(kXmlHead) + "<QNResponse><Result success=\"" + (success ? "true" : "false") +
         "\"/></QNResponse>\r\n";
}

// A refusal with its reason in the error element; the blank after the
// opening tag is the devices' habit.
std::string Error(const std::string& text) {
  return std::string(kXmlHead) + "<QNResponse><Result success=\"false\"><QNError> " +
         XmlEscape(text) + "</QNError></Result></QNResponse>\r\n";
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Compares t from index from onwards; a null pattern entry accepts whatever stands there. It does
// no bounds check, so callers test t.size() first, and from plus the pattern's length must not
// exceed it.
bool Is(const std::vector<std::string>& t, std::initializer_list<const char*> fixed, size_t from) {
  size_t i = from;
  for (const char* f : fixed) {
    if (f && t[i] != f) return false;
    ++i;
  }
  return true;
}

std::string SessionPage(CSimDevice* device) {
  return std::string(kXmlHead) + "<QNResponse><Session SessionID=\"" + device->OpenSession() +
         "\" Timeout=\"600\"/></QNResponse>\r\n";
}

std::string ConfigPage(const CSimDevice& device) {
  return std::string(kXmlHead) + "<QNResponse><Config>\r\n" +
         Item("1;1", "HostName", device.setup.hostName) +
         Item("1;2", "SerialNumber", device.setup.serialNumber) +
         Item("1;3", "FirmwareRelease", device.firmwareRelease) +
         Item("1;4", "HardwareRelease", device.setup.hardwareRelease) +
         "</Config></QNResponse>\r\n";
}

// The measurement control offers the opposite of the current state.
std::string DataSetPage(const CSimDevice& device) {
  return std::string(kXmlHead) + "<QNResponse><DataSet>\r\n" +
         Item("2;1", "HostName", device.setup.hostName) +
         Item("2;2", "FirmwareRelease", device.firmwareRelease) +
         Item("2;11", "Measurement", device.measurementRunning ? "Stop" : "Start") +
         "</DataSet></QNResponse>\r\n";
}

std::string Answer(CSimDevice* device, const std::vector<std::string>& t) {
  if (t.size() == 4 && Is(t, {"393216", "0", "221", "XMLRurovizConfig.html"}, 0))
    return SessionPage(device);
  // The session page above needs no session. From here on the first field is the session ID, so
  // the patterns start at index 1.
  WebSession* session = device->FindSession(t[0]);
  if (t.size() == 4 && Is(t, {"0", "225", "XMLRurovizConfig.html"}, 1))
    return session ? ConfigPage(*device) : Error("Invalid session");
  if (t.size() == 4 && Is(t, {"0", "193", "XMLResponseDataSet.html"}, 1))
    return session ? DataSetPage(*device) : Error("Invalid session");
  // The null entry lines up with t[5], the escaped password; with 7 fields, set.html is t[6].
  if (t.size() == 7 && Is(t, {"0", "196", "255", "0", nullptr, "set.html"}, 1)) {
    std::string password;
    if (!session) return Error("Invalid session");
    if (device->setup.wrongPassword || !UnescapeValue(t[5], &password) ||
        password != device->setup.adminPassword) {
      ++device->counters.refusedLogins;
      return Error("Wrong password!");
    }
    session->admin = true;
    ++device->counters.logins;
    return Result(true);
  }
  if (t.size() == 7 && Is(t, {"0", "193", "255", "2", "", "set.html"}, 1)) {
    if (!session) return Error("Invalid session");
    if (!session->admin) return Error("Access denied");
    ++device->counters.toggles;
    // With refusedStop a running measurement stays on, yet the request is counted and answered
    // with success, so the reply alone doesn't tell a client that nothing changed.
    if (!(device->setup.refusedStop && device->measurementRunning))
      device->measurementRunning = !device->measurementRunning;
    return Result(true);
  }
  if (t.size() == 7 && Is(t, {"0", "196", "255", "1", "", "set.html"}, 1)) {
    if (!session) return Error("Invalid session");
    device->DropSession(t[0]);
    ++device->counters.logouts;
    return Result(true);
  }
  return std::string();
}

std::string Filler(size_t size) {
  static const char kLine[] = "<p>Maintenance information of this device.</p>\r\n";
  std::string out;
  while (out.size() < size) out += kLine;
  out.resize(size);
  return out;
}

// Applies the reply faults; Silent and Reset are handled by the caller.
std::string Mangle(WebFault fault, const std::string& reply, WebAction* action) {
  size_t bodyAt = reply.find("\r\n\r\n") + 4;
  std::string body = reply.substr(bodyAt);
  switch (fault) {
    case WebFault::HugeText:
      return HttpReply("200 OK", Filler(10 * 1024));
    case WebFault::GarbageAfterHeader: {
      std::string garbage(256, '\0');
      // A fixed non-zero start gives the same bytes on each run; a xorshift that starts at zero
      // stays at zero.
      uint32_t x = 0x2545F491;
      for (char& c : garbage) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x & 0xFF);
        if (c == '"') c = '\0';  // no quote, so no marker can end
      }
      std::string out = HttpReply("200 OK", body);
      // The header still gives the length of the body it was made for, not of the 256 bytes that
      // follow.
      return out.substr(0, out.size() - body.size()) + garbage;
    }
    case WebFault::Truncated: {
      *action = WebAction::Close;
      // Content-Length still names the full body, and Close ends the connection after half of it.
      return reply.substr(0, bodyAt + body.size() / 2);
    }
    case WebFault::Oversized:
      return HttpReply("200 OK", Filler(1024 * 1024) + body);
    default:
      return reply;
  }
}

}  // namespace

std::string HttpReply(const char* status, const std::string& body) {
  return std::string("HTTP/1.1 ") + status +
         "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
}

std::string AnswerWebRequest(CSimDevice* device, const std::string& request) {
  size_t lineEnd = request.find("\r\n");
  std::string line = request.substr(0, lineEnd);
  const std::string get = "GET ";
  const std::string version = " HTTP/1.1";
  // The length check keeps the two parts from sharing a blank: "GET HTTP/1.1" has 12 characters
  // and passes both comparisons, and the subtraction for the target would then wrap below zero.
  if (line.compare(0, get.size(), get) != 0 || line.size() < get.size() + version.size() ||
      line.compare(line.size() - version.size(), version.size(), version) != 0)
    return HttpReply("400 Bad Request", Error("Bad request"));
  std::string target = line.substr(get.size(), line.size() - get.size() - version.size());
  const std::string prefix = kPathPrefix;
  if (target.compare(0, prefix.size(), prefix) != 0)
    return HttpReply("404 Not Found", Error("Not found"));
  std::string body = Answer(device, Split(target.substr(prefix.size()), '?'));
  if (body.empty()) return HttpReply("404 Not Found", Error("Unknown request"));
  return HttpReply("200 OK", body);
}

WebAction HandleWebInput(CSimDevice* device, std::string* input, std::string* output) {
  WebAction action = WebAction::Continue;
  while (action == WebAction::Continue) {
    size_t end = input->find("\r\n\r\n");
    if (end == std::string::npos) {
      if (input->size() <= kMaxRequest) break;
      output->append(HttpReply("400 Bad Request", Error("Request too long")));
      input->clear();
      return WebAction::Close;
    }
    std::string request = input->substr(0, end + 4);
    input->erase(0, end + 4);
    ++device->counters.webRequests;
    WebFault fault = device->setup.webFault;
    // The request is already removed and counted, so the counter is what shows that it came.
    if (fault == WebFault::Silent) continue;
    if (fault == WebFault::Reset) return WebAction::Reset;
    // Mangle may set action to Close, which ends the loop with later requests still in input.
    output->append(Mangle(fault, AnswerWebRequest(device, request), &action));
  }
  return action;
}

}  // namespace sim
