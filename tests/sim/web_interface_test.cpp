/*
 * Plays the tool's web client against the simulated device. Requests are built as complete HTTP
 * text, handed to HandleWebInput, and checked through the reply, the returned action and the
 * device's own counters and flags. A client first opens a session, puts the returned id at the
 * front of each later query, logs in, and may then toggle the measurement until it logs out.
 * Sessions and faults live in the device, so they carry over from one request to the next within a
 * test.
 */
#include "sim/web_interface.h"

#include <gtest/gtest.h>

#include "sim/sim_device.h"
#include "tests/sim/golden_bytes.h"

namespace {

using simtest::Quoted;

// The request text exactly as the tool's web client sends it.
std::string ToolRequest(const std::string& query, bool session = false) {
  std::string r = "GET /QUINTOR/XMLResponse.aspx?" + query +
                  " HTTP/1.1\r\n"
                  "Host: 10.201.1.1\r\n"
                  "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64; rv:48.0) Gecko/20100101 "
                  "Firefox/48.0\r\n"
                  "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                  "Accept-Language: de,en-US;q=0.7,en;q=0.3\r\n"
                  "Accept-Encoding: gzip, deflate\r\n"
                  "Connection: keep-alive\r\n"
                  "Upgrade-Insecure-Requests: 1\r\n";
  if (session) r += "Cache-Control: max-age=0\r\n";
  // The empty line ends the request; without it the handler would keep waiting for more input.
  return r + "\r\n";
}

std::string Encode(const std::string& password) {
  std::string out;
  char hex[4];
  // Encodes each byte, letters and digits included, so '+' goes out as %2B. The unsigned type
  // matters: a negative char would be widened and print more than two hex digits. Three characters
  // and the NUL just fit the buffer.
  for (unsigned char c : password) {
    std::snprintf(hex, sizeof(hex), "%%%02X", c);
    out += hex;
  }
  return out;
}

std::string Between(const std::string& reply, const std::string& open, const std::string& close) {
  size_t a = reply.find(open);
  if (a == std::string::npos) return "<none>";
  size_t b = reply.find(close, a);
  return reply.substr(a + open.size(), b - a - open.size());
}

class WebInterfaceTest : public ::testing::Test {
 protected:
  WebInterfaceTest() : device_(DeviceUnderTest()) {}
  static sim::DeviceConfig DeviceUnderTest() {
    sim::DeviceConfig setup;
    setup.address = sim::MakeAddress(10, 201, 1, 1);
    setup.adminPassword = "31608+2049517";
    return setup;
  }
  std::string Get(const std::string& query, bool session = false) {
    std::string input = ToolRequest(query, session), output;
    action_ = sim::HandleWebInput(&device_, &input, &output);
    // The handler must use up a complete request, otherwise its remains would be taken for the
    // start of the next one.
    EXPECT_TRUE(input.empty());
    return output;
  }
  std::string OpenSession() {
    return Quoted(Get("393216?0?221?XMLRurovizConfig.html", true), "SessionID");
  }
  std::string Login(const std::string& sid, const std::string& password) {
    return Get(sid + "?0?196?255?0?" + Encode(password) + "?set.html");
  }
  // Reads the label of the measurement button. It names what a toggle would do, not the current
  // state: "Stop" means running.
  std::string Control(const std::string& sid) {
    return Quoted(Between(Get(sid + "?0?193?XMLResponseDataSet.html"), "group=\"2;11\"", "/>"),
                  "value=");
  }
  // One request serves both directions, so a caller has to read Control first to know whether it
  // will stop or start.
  std::string Toggle(const std::string& sid) { return Get(sid + "?0?193?255?2??set.html"); }

  sim::CSimDevice device_;
  sim::WebAction action_ = sim::WebAction::Continue;
};

TEST_F(WebInterfaceTest, SessionLoginStopStartLogout) {
  std::string sid = OpenSession();
  ASSERT_EQ(sid.size(), 5u);
  EXPECT_NE(Get(sid + "?0?225?XMLRurovizConfig.html").find("200 OK"), std::string::npos);
  EXPECT_NE(Login(sid, "31608+2049517").find("success=\"true\""), std::string::npos);
  EXPECT_EQ(Control(sid), "Stop") << "running measurement offers Stop";
  EXPECT_NE(Toggle(sid).find("success=\"true\""), std::string::npos);
  EXPECT_FALSE(device_.measurementRunning);
  EXPECT_EQ(Control(sid), "Start");
  Toggle(sid);
  EXPECT_TRUE(device_.measurementRunning);
  EXPECT_NE(Get(sid + "?0?196?255?1??set.html").find("success=\"true\""), std::string::npos);
  EXPECT_EQ(device_.counters.logins, 1u);
  EXPECT_EQ(device_.counters.toggles, 2u);
  EXPECT_EQ(device_.counters.logouts, 1u);
  EXPECT_EQ(action_, sim::WebAction::Continue);
  // The session is gone after the logout.
  EXPECT_EQ(Between(Toggle(sid), "<QNError>", "</QNError>"), " Invalid session");
}

TEST_F(WebInterfaceTest, EachSessionHasANewId) {
  std::string first = OpenSession();
  std::string second = OpenSession();
  EXPECT_NE(first, second);
}

TEST_F(WebInterfaceTest, WholeReplyFitsOneReceiveOfTheTool) {
  std::string sid = OpenSession();
  Login(sid, "31608+2049517");
  for (const std::string& q :
       {sid + "?0?225?XMLRurovizConfig.html", sid + "?0?193?XMLResponseDataSet.html",
        sid + "?0?193?255?2??set.html"})
    EXPECT_LT(Get(q).size(), 1400u) << q;
}

TEST_F(WebInterfaceTest, RefusalsCarryTheirReason) {
  std::string sid = OpenSession();
  struct Case {
    const char* name;
    std::string reply;
    // The replies are produced while the table is filled, from top to bottom. The failed login
    // therefore comes before the toggle on the same session, which shows that it granted no
    // access. The unknown session sends the right password, so only its id can be at fault.
    const char* error;
  } cases[] = {
      {"wrong password", Login(sid, "admin"), " Wrong password!"},
      {"toggle without login", Toggle(sid), " Access denied"},
      {"unknown session", Login("99999x", "31608+2049517"), " Invalid session"},
      {"unknown request", Get(sid + "?0?999?nothing.html"), " Unknown request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reply.find("success=\"true\""), std::string::npos);
    EXPECT_EQ(Between(c.reply, "<QNError>", "</QNError>"), c.error);
  }
  // Only the wrong password counts as a refused login; the attempt with an unknown session id does
  // not.
  EXPECT_EQ(device_.counters.refusedLogins, 1u);
  EXPECT_TRUE(device_.measurementRunning);
}

TEST_F(WebInterfaceTest, PasswordMustMatchAfterDecoding) {
  std::string sid = OpenSession();
  // Only '+' is escaped here, whereas Encode escapes everything; both forms must decode to the
  // same password.
  EXPECT_NE(Get(sid + "?0?196?255?0?31608%2B2049517?set.html").find("success=\"true\""),
            std::string::npos);
  sid = OpenSession();
  // "%3" is an escape cut off after one digit. It must end in a refusal.
  EXPECT_EQ(Get(sid + "?0?196?255?0?%3?set.html").find("success=\"true\""), std::string::npos);
}

TEST_F(WebInterfaceTest, WrongPasswordFaultRefusesTheRightOne) {
  device_.setup.wrongPassword = true;
  std::string sid = OpenSession();
  EXPECT_EQ(Between(Login(sid, "31608+2049517"), "<QNError>", "</QNError>"), " Wrong password!");
}

TEST_F(WebInterfaceTest, RefusedStopAnswersSuccessButKeepsRunning) {
  device_.setup.refusedStop = true;
  std::string sid = OpenSession();
  Login(sid, "31608+2049517");
  // The reply claims success although nothing stopped, so a client can detect this fault only by
  // reading the control again.
  EXPECT_NE(Toggle(sid).find("success=\"true\""), std::string::npos);
  EXPECT_EQ(Control(sid), "Stop");
  // Stops the measurement directly, since a toggle cannot do it under this fault.
  device_.measurementRunning = false;
  Toggle(sid);
  EXPECT_TRUE(device_.measurementRunning) << "starting still works";
}

TEST_F(WebInterfaceTest, LongSessionId) {
  device_.setup.webFault = sim::WebFault::LongSessionId;
  EXPECT_EQ(OpenSession().size(), 50u);
}

TEST_F(WebInterfaceTest, ReplyFaults) {
  // Opening a session needs no earlier id or login, so the same request works for each fault
  // although the device is shared.
  const std::string session = "393216?0?221?XMLRurovizConfig.html";
  struct Case {
    sim::WebFault fault;
    const char* name;
  } cases[] = {{sim::WebFault::Silent, "silent"},
               {sim::WebFault::HugeText, "huge"},
               {sim::WebFault::GarbageAfterHeader, "garbage"},
               {sim::WebFault::Truncated, "truncated"},
               {sim::WebFault::Oversized, "oversized"},
               {sim::WebFault::Reset, "reset"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.setup.webFault = c.fault;
    std::string reply = Get(session, true);
    // Whatever the fault, the first 1464 bytes carry no usable session id.
    std::string first = reply.substr(0, 1464);
    // A normal id has five characters, as the session test asserts, so any other length counts as
    // unusable.
    bool usable = Quoted(first, "SessionID").size() == 5;
    EXPECT_FALSE(usable);
    switch (c.fault) {
      case sim::WebFault::Silent:
        EXPECT_TRUE(reply.empty());
        EXPECT_EQ(action_, sim::WebAction::Continue);
        break;
      case sim::WebFault::Reset:
        EXPECT_EQ(action_, sim::WebAction::Reset);
        break;
      case sim::WebFault::HugeText:
        EXPECT_GT(reply.size(), 10240u);
        EXPECT_EQ(reply.find("SessionID"), std::string::npos);
        break;
      case sim::WebFault::GarbageAfterHeader:
        EXPECT_EQ(reply.compare(0, 15, "HTTP/1.1 200 OK"), 0);
        EXPECT_EQ(reply.find("SessionID"), std::string::npos);
        break;
      case sim::WebFault::Truncated:
        EXPECT_EQ(action_, sim::WebAction::Close);
        break;
      case sim::WebFault::Oversized:
        EXPECT_GT(reply.size(), 1000000u);
        // The id does exist in this reply, but behind more than the 1464 bytes examined above; a
        // client that reads only the start misses it.
        EXPECT_NE(reply.find("SessionID"), std::string::npos) << "the real body comes last";
        break;
      default:
        break;
    }
  }
}

TEST_F(WebInterfaceTest, TwoRequestsInOneReadGetTwoReplies) {
  std::string input = ToolRequest("393216?0?221?XMLRurovizConfig.html", true) +
                      ToolRequest("393216?0?221?XMLRurovizConfig.html", true);
  std::string output;
  sim::HandleWebInput(&device_, &input, &output);
  // Two sessions prove that the handler went on to the second request in the same call and did not
  // leave it in the input.
  EXPECT_EQ(device_.sessions.size(), 2u);
}

TEST_F(WebInterfaceTest, PartialRequestWaitsAndOverlongIsRefused) {
  std::string input = "GET /QUINTOR/XMLResponse.aspx?393216", output;
  EXPECT_EQ(sim::HandleWebInput(&device_, &input, &output), sim::WebAction::Continue);
  EXPECT_TRUE(output.empty());
  // Replaces the unfinished request with 9000 bytes that contain no end of headers. Waiting must
  // stop at some length, so this is answered with 400 and closed instead of growing further.
  input = std::string(9000, 'x');
  EXPECT_EQ(sim::HandleWebInput(&device_, &input, &output), sim::WebAction::Close);
  EXPECT_NE(output.find("400"), std::string::npos);
}

}  // namespace
