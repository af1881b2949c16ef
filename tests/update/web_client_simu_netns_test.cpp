// The web client against a scripted device on loopback, with the real port.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/time_scale.h"
#include "scripted_peer.h"
#include "tests/support/test_network.h"
#include "update/web_client_simu.h"

namespace {

// Host byte order, as ScriptedPeer::Start converts the address itself.
constexpr uint32_t kDevice = 0x7F000001;  // 127.0.0.1
constexpr uint32_t kNobody = 0x7F000002;  // nothing listens there

enum class Kind { Session, Config, DataSet, Login, Toggle, Logout, Unknown };

// Looks at the request line only, so header text cannot match. Login and Logout differ in the
// digit after 255, and DataSet and Toggle in what follows 193, so each pattern has to include that
// part.
Kind KindOf(const std::string& request) {
  const std::string line = request.substr(0, request.find("\r\n"));
  if (line.find("?393216?0?221?") != std::string::npos) return Kind::Session;
  if (line.find("?0?225?") != std::string::npos) return Kind::Config;
  if (line.find("?0?193?XMLResponseDataSet") != std::string::npos) return Kind::DataSet;
  if (line.find("?0?196?255?0?") != std::string::npos) return Kind::Login;
  if (line.find("?0?193?255?2??") != std::string::npos) return Kind::Toggle;
  if (line.find("?0?196?255?1??") != std::string::npos) return Kind::Logout;
  return Kind::Unknown;
}

// Reply chunks per request kind, each sent separately; no chunks: no answer.
using Chunks = std::vector<std::string>;

// The value names what the control would do next, not the present state: a running device shows
// "Stop", a stopped one "Start".
std::string Control(const char* value) {
  return std::string("<item group=\"2;11\" value=\"") + value + "\"/>";
}

// A web interface that answers from a table and records every request.
class FakeWebDevice {
 public:
  // DataSet has no entry here on purpose: while it is missing, Serve derives that reply from
  // running_.
  FakeWebDevice() {
    replies_[Kind::Session] = {"<r SessionID=\"ab12\"/>"};
    replies_[Kind::Config] = {"<config/>"};
    replies_[Kind::Login] = {"<r success=\"true\"/>"};
    replies_[Kind::Toggle] = {"<r success=\"true\"/>"};
    replies_[Kind::Logout] = {"<r/>"};
  }
  // The serving thread writes the members below; it ends before they go.
  ~FakeWebDevice() { peer_.Stop(); }

  bool Start() {
    return peer_.Start(kDevice, 80, [this](int fd) { Serve(fd); });
  }
  // Counts from the next request on. Once DataSet is set, its reply is fixed and no longer follows
  // running_.
  void Set(Kind kind, Chunks chunks) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[kind] = std::move(chunks);
  }
  void SetRunning(bool running) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = running;
  }
  // Returns a copy, so the test can go through it while the serving thread adds more.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int Count(Kind kind) {
    int n = 0;
    // Goes through Requests for the lock; taking mutex_ here as well would deadlock, as std::mutex
    // is not recursive.
    for (const std::string& r : Requests()) n += KindOf(r) == kind;
    return n;
  }
  int Connections() const { return peer_.Connections(); }
  // Chunks followed by the next before the client had read them.
  int Unread() const { return unread_; }

 private:
  // Runs on the peer's thread, once per connection, and handles one request. A connection that
  // closes without sending anything is not recorded, though Connections counts it.
  void Serve(int fd) {
    const std::string request = testpeer::ReadUntil(fd, "\r\n\r\n", 2000);
    if (request.empty()) return;
    Chunks chunks;
    {
      // Held only while the reply is chosen and copied. Sending and waiting can take seconds, and
      // the test must be able to call Set or Requests meanwhile.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      const Kind kind = KindOf(request);
      // Asks with count because operator[] would insert an empty entry, and later DataSet requests
      // would then get no answer. For an Unknown request the empty entry is what is wanted:
      // silence.
      if (kind == Kind::DataSet && replies_.count(Kind::DataSet) == 0) {
        chunks = {Control(running_ ? "Stop" : "Start")};
      } else {
        chunks = replies_[kind];
      }
      // Switched before the reply goes out, so a DataSet request that follows the toggle sees the
      // new state.
      if (kind == Kind::Toggle) running_ = !running_;
    }
    // Each chunk a receive of its own: the next goes out once the client has
    // read the one before.
    uint64_t written = 0;
    // With no chunks nothing is sent, and the connection stays open in WaitForClose until the
    // client gives up or 2 seconds pass.
    for (size_t i = 0; i < chunks.size(); ++i) {
      if (!testpeer::WriteAll(fd, chunks[i])) break;
      written += chunks[i].size();
      // Waits between chunks only, as nothing follows the last one. written is the running total
      // that WaitUntilRead compares with the kernel's count.
      if (i + 1 < chunks.size() && !testpeer::WaitUntilRead(fd, written, 2000)) ++unread_;
    }
    testpeer::WaitForClose(fd, 2000);
  }

  testpeer::ScriptedPeer peer_;
  std::mutex mutex_;
  std::map<Kind, Chunks> replies_;
  // The device starts out measuring, so a stop needs a toggle and a start needs SetRunning(false)
  // first.
  bool running_ = true;
  std::vector<std::string> requests_;
  // Atomic because the serving thread counts while the test thread reads without the mutex.
  std::atomic<int> unread_{0};
};

std::string ErrorText(const CWebClientSimu& client) {
  // Zeroed because GetErrorText leaves the field alone when there is no text.
  char text[CWebClientSimu::kErrorTextSize] = {};
  client.GetErrorText(text);
  return text;
}

class WebClientLoopback : public testing::Test {
 protected:
  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    platform::SetTimeScale(0.01);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // device when port 80 cannot be bound.
    ASSERT_TRUE(device_.Start());
    // The device is played on loopback, which the product never connects to.
    client_.SetAddressRule(&CWebClientSimu::AnyAddress);
    client_.SetDevice(kDevice);
  }
  void TearDown() override {
    // Two chunks that reach the client in one receive would make the tests that count receives
    // meaningless, so this is checked after every test of the fixture.
    EXPECT_EQ(device_.Unread(), 0) << "chunks of a reply went out without waiting for the client";
  }

  FakeWebDevice device_;
  CWebClientSimu client_;
};

// The part shared by all expected requests. The closing blank line is left out because the session
// request has a Cache-Control line before it.
const std::string kHeaders =
    "Host: 127.0.0.1\r\n"
    "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64; rv:48.0) Gecko/20100101 Firefox/48.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language: de,en-US;q=0.7,en;q=0.3\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Connection: keep-alive\r\n"
    "Upgrade-Insecure-Requests: 1\r\n";

// StopMeasurement is called without a login, so one call has to produce the whole chain: session,
// configuration page, login, state, toggle and state again. Logout adds the seventh request. The
// session request carries 393216 where the later ones carry the identifier ab12.
TEST_F(WebClientLoopback, RequestsGoOutByteExact) {
  ASSERT_TRUE(client_.SetAdminPassword("admin"));
  ASSERT_TRUE(client_.StopMeasurement());
  ASSERT_TRUE(client_.Logout());

  const std::vector<std::string> expected = {
      "GET /QUINTOR/XMLResponse.aspx?393216?0?221?XMLRurovizConfig.html HTTP/1.1\r\n" + kHeaders +
          "Cache-Control: max-age=0\r\n\r\n",
      "GET /QUINTOR/XMLResponse.aspx?ab12?0?225?XMLRurovizConfig.html HTTP/1.1\r\n" + kHeaders +
          "\r\n",
      "GET /QUINTOR/XMLResponse.aspx?ab12?0?196?255?0?%61%64%6D%69%6E?set.html HTTP/1.1\r\n" +
          kHeaders + "\r\n",
      "GET /QUINTOR/XMLResponse.aspx?ab12?0?193?XMLResponseDataSet.html HTTP/1.1\r\n" + kHeaders +
          "\r\n",
      "GET /QUINTOR/XMLResponse.aspx?ab12?0?193?255?2??set.html HTTP/1.1\r\n" + kHeaders + "\r\n",
      "GET /QUINTOR/XMLResponse.aspx?ab12?0?193?XMLResponseDataSet.html HTTP/1.1\r\n" + kHeaders +
          "\r\n",
      "GET /QUINTOR/XMLResponse.aspx?ab12?0?196?255?1??set.html HTTP/1.1\r\n" + kHeaders + "\r\n",
  };
  EXPECT_EQ(device_.Requests(), expected);
  // Logout also forgets the device, so SetDevice is needed before the client can be used again.
  EXPECT_EQ(client_.DeviceAddress(), 0u);
  EXPECT_FALSE(client_.IsLoggedIn());
}

struct SessionCase {
  const char* name;
  Chunks sessionReply;
  // Kept apart from sessionId because a session can count as opened while its identifier is empty.
  bool opened;
  std::string sessionId;
  std::string errorText;
};

// WithParamInterface adds the parameter to a fixture that already derives from testing::Test;
// TestWithParam would bring in a second Test base.
class SessionReply : public WebClientLoopback, public testing::WithParamInterface<SessionCase> {};

TEST_P(SessionReply, GivesTheIdentifier) {
  const SessionCase& c = GetParam();
  device_.Set(Kind::Session, c.sessionReply);
  EXPECT_EQ(client_.OpenSession(), c.opened);
  EXPECT_EQ(std::string(client_.SessionId()), c.sessionId);
  EXPECT_EQ(ErrorText(client_), c.errorText);
  EXPECT_FALSE(client_.IsLoggedIn());
  const std::vector<std::string> requests = device_.Requests();
  if (!c.opened) {
    EXPECT_EQ(requests.size(), 1u) << "a failed session goes no further";
    return;
  }
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(
      requests[1].substr(0, requests[1].find("\r\n")),
      "GET /QUINTOR/XMLResponse.aspx?" + c.sessionId + "?0?225?XMLRurovizConfig.html HTTP/1.1");
}

// What decides is the marker: a reply without it fails the session, while no reply at all, or a
// marker with an unusable value, opens one with an empty identifier. Five characters are accepted
// and six refused, not cut. In the last case neither receive holds the whole marker, so it is not
// found.
INSTANTIATE_TEST_SUITE_P(
    Replies, SessionReply,
    testing::Values(
        SessionCase{"Quoted", {"<r SessionID=\"ab12\" x=\"y\"/>"}, true, "ab12", ""},
        SessionCase{"FiveCharacters", {"SessionID=\"12345\""}, true, "12345", ""},
        SessionCase{"NoReply", {}, true, "", ""},
        SessionCase{"NoQuotes", {"SessionID=ab12"}, true, "", ""},
        SessionCase{"OneQuote", {"SessionID=\"ab12"}, true, "", ""},
        SessionCase{"QuoteAtTheEnd", {"SessionID=\""}, true, "", ""},
        // Longer than the field holds: refused, as is one that would break
        // the request line.
        SessionCase{"SixCharacters", {"SessionID=\"abcdef\""}, true, "", ""},
        SessionCase{
            "FiftyCharacters", {"SessionID=\"" + std::string(50, 'z') + "\""}, true, "", ""},
        SessionCase{"BlankInside", {"SessionID=\"ab 12\""}, true, "", ""},
        SessionCase{"NoMarkerWithError", {"<r><QNError> Busy</QNError></r>"}, false, "", "Busy"},
        SessionCase{"NoMarkerNoError", {"<r/>"}, false, "", ""},
        SessionCase{"MarkerSplitAcrossReceives", {"<r Sess", "ionID=\"ab12\"/>"}, false, "", ""}),
    [](const testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

// Unlike the session request, which may go unanswered, this page must bring a reply, and its
// absence has an error text of its own.
TEST_F(WebClientLoopback, UnansweredConfigurationPageFailsTheSession) {
  device_.Set(Kind::Config, {});
  EXPECT_FALSE(client_.OpenSession());
  EXPECT_EQ(ErrorText(client_), "No response!");
}

TEST_F(WebClientLoopback, NoDeviceListeningFailsAtTheFirstConnection) {
  client_.SetDevice(kNobody);
  EXPECT_FALSE(client_.OpenSession());
  EXPECT_EQ(ErrorText(client_), "cannot connected!");
  // IsReachable checks the address it is given, not the device that was set: kDevice is reachable
  // although the client still points at kNobody.
  EXPECT_FALSE(client_.IsReachable(kNobody));
  EXPECT_TRUE(client_.IsReachable(kDevice));
}

// Loopback is no device address: with the product's rule neither a request
// nor the reachability check connects, whoever named the address.
TEST_F(WebClientLoopback, NeverConnectsToAnAddressThatCannotBeADevice) {
  // A client of its own, since SetUp has replaced the address rule of client_. The device is
  // listening, so an attempt to connect would succeed and be counted; zero connections shows that
  // the refusal comes before connecting.
  CWebClientSimu client;
  client.SetDevice(kDevice);
  EXPECT_FALSE(client.OpenSession());
  EXPECT_FALSE(client.Login());
  EXPECT_FALSE(client.IsReachable(kDevice));
  EXPECT_EQ(device_.Connections(), 0);
}

struct LoginCase {
  const char* name;
  Chunks loginReply;
  bool loggedIn;
  std::string errorText;
};

class LoginReply : public WebClientLoopback, public testing::WithParamInterface<LoginCase> {};

// The return value and IsLoggedIn have to agree for each reply, and the error text must be empty
// when the device gave no reason.
TEST_P(LoginReply, SetsTheLoginOrTheError) {
  const LoginCase& c = GetParam();
  device_.Set(Kind::Login, c.loginReply);
  EXPECT_EQ(client_.Login(), c.loggedIn);
  EXPECT_EQ(client_.IsLoggedIn(), c.loggedIn);
  EXPECT_EQ(ErrorText(client_), c.errorText);
}

// Only success="true" logs in. A missing reply fails without an error text, in contrast to the
// configuration page. The long error is cut from 1000 to 399 characters.
INSTANTIATE_TEST_SUITE_P(
    Replies, LoginReply,
    testing::Values(
        LoginCase{"Accepted", {"<r success=\"true\"/>"}, true, ""},
        LoginCase{
            "OneLeadingBlank", {"<QNError> Wrong password</QNError>"}, false, "Wrong password"},
        LoginCase{
            "TwoLeadingBlanks", {"<QNError>  Wrong password</QNError>"}, false, " Wrong password"},
        LoginCase{"RefusedWithoutReason", {"<r success=\"false\"/>"}, false, ""},
        LoginCase{"NoReply", {}, false, ""},
        LoginCase{"ErrorLongerThanTheField",
                  {"<QNError>" + std::string(1000, 'e') + "</QNError>"},
                  false,
                  std::string(399, 'e')}),
    [](const testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

TEST_F(WebClientLoopback, EachLoginOpensANewSession) {
  ASSERT_TRUE(client_.Login());
  // A different identifier for the second session shows that the client takes the new one instead
  // of keeping ab12.
  device_.Set(Kind::Session, {"SessionID=\"cd34\""});
  ASSERT_TRUE(client_.Login());
  EXPECT_STREQ(client_.SessionId(), "cd34");
  EXPECT_EQ(device_.Count(Kind::Session), 2);
}

TEST_F(WebClientLoopback, StopOnAStoppedDeviceSendsNoToggle) {
  ASSERT_TRUE(client_.Login());
  // Changed after the login, so the client has to read the state when it is asked to stop. One
  // read showing "Start" is enough for success without a toggle.
  device_.SetRunning(false);
  EXPECT_TRUE(client_.StopMeasurement());
  EXPECT_EQ(device_.Count(Kind::Toggle), 0);
  EXPECT_EQ(device_.Count(Kind::DataSet), 1);
}

TEST_F(WebClientLoopback, StartLogsInByItselfAndSwitches) {
  device_.SetRunning(false);
  EXPECT_TRUE(client_.StartMeasurement());
  EXPECT_TRUE(client_.IsLoggedIn());
  EXPECT_EQ(device_.Count(Kind::Toggle), 1);
  // One read before the toggle finds the device stopped, and one after it confirms the change.
  EXPECT_EQ(device_.Count(Kind::DataSet), 2);
}

TEST_F(WebClientLoopback, RefusedToggleGivesTheDeviceReason) {
  // The device is running, so the stop needs a toggle, and the text in the refusal must reach the
  // caller.
  device_.Set(Kind::Toggle, {"<r><QNError>Locked</QNError></r>"});
  EXPECT_FALSE(client_.StopMeasurement());
  EXPECT_EQ(ErrorText(client_), "Locked");
}

TEST_F(WebClientLoopback, StateIsReadFromUpToFiveChunksOfOneReply) {
  const std::string stop = Control("Stop");
  // Waiting for false means waiting for "Start". Here it is the fifth chunk and is still found; in
  // the second reply it is the sixth and comes too late. The "Stop" chunks before it do not end
  // the wait.
  device_.Set(Kind::DataSet, {"<no control/>", stop, stop, stop, Control("Start")});
  EXPECT_TRUE(client_.WaitForMeasurementState(false));
  device_.Set(Kind::DataSet, {"<no control/>", stop, stop, stop, stop, Control("Start")});
  EXPECT_FALSE(client_.WaitForMeasurementState(false));
  EXPECT_EQ(device_.Count(Kind::DataSet), 2) << "the request is not repeated";
}

// A value cut off by the end of the reply still counts if it is complete as far as it goes.
// "Starting" must not pass for "Start", so comparing the beginning is not enough.
TEST_F(WebClientLoopback, ValueUpToTheEndOfTheReply) {
  device_.Set(Kind::DataSet, {"<item group=\"2;11\" value=\"Start"});
  EXPECT_TRUE(client_.WaitForMeasurementState(false));
  device_.Set(Kind::DataSet, {"<item group=\"2;11\" value=\"Starting\"/>"});
  EXPECT_FALSE(client_.WaitForMeasurementState(false));
}

TEST_F(WebClientLoopback, NoDeviceChosenMeansNoTraffic) {
  // Address 0 stands for no device. The calls fail before connecting and leave no error text.
  client_.SetDevice(0);
  EXPECT_FALSE(client_.SetMeasurement(true));
  EXPECT_FALSE(client_.OpenSession());
  EXPECT_EQ(ErrorText(client_), "");
  EXPECT_EQ(device_.Connections(), 0);
}

TEST_F(WebClientLoopback, LogoutWithoutSessionSendsNothingButForgetsTheDevice) {
  // A reply without the marker leaves the client with a device but no session.
  device_.Set(Kind::Session, {"<r/>"});
  EXPECT_FALSE(client_.Login());
  // Taken after the failed login, so the comparison below covers Logout alone.
  const int connections = device_.Connections();
  EXPECT_FALSE(client_.Logout());
  EXPECT_EQ(device_.Connections(), connections);
  EXPECT_EQ(client_.DeviceAddress(), 0u);
  EXPECT_EQ(ErrorText(client_), "");
}

// Pauses that a stop cuts: those from the given count on, or those of at
// least the given length.
class CuttingPause : public CxPause {
 public:
  // allowed is the number of pauses that pass before the cut, and cutFromMs the length from which
  // a pause is cut at once. With (0, 0xFFFFFFFF) the first pause is cut; with (1000, 5000) it is
  // the first one of 5000 ms or more.
  CuttingPause(int allowed, uint32_t cutFromMs) : allowed_(allowed), cutFromMs_(cutFromMs) {}
  bool Pause(uint32_t nominalMs) override {
    ++pauses;
    // The cut stays: after it, later pauses fail too, however short they are.
    if (cut_ || pauses > allowed_ || nominalMs >= cutFromMs_) cut_ = true;
    return !cut_;
  }
  bool IsCut() override { return cut_; }
  bool HoldsRefusals() override { return true; }
  int pauses = 0;

 private:
  int allowed_;
  uint32_t cutFromMs_;
  bool cut_ = false;
};

TEST_F(WebClientLoopback, CutPauseEndsTheLoginWhereItIs) {
  // The first pause is cut. It comes after the session request, which is therefore the only one
  // the device sees. A cut is not an error of the device, so the error text stays empty.
  CuttingPause pause(0, 0xFFFFFFFFu);
  client_.SetPause(&pause);
  EXPECT_FALSE(client_.Login());
  EXPECT_FALSE(client_.IsLoggedIn());
  EXPECT_EQ(device_.Count(Kind::Session), 1);
  EXPECT_EQ(device_.Requests().size(), 1u) << "nothing after the cut pause";
  EXPECT_EQ(ErrorText(client_), "");
  EXPECT_FALSE(client_.ToggleAccepted());
}

// Cut in the wait after an accepted toggle: the call fails, but the caller
// learns that the measurement may have been switched.
TEST_F(WebClientLoopback, CutAfterAnAcceptedToggleIsReported) {
  // The shorter pauses up to the toggle pass, and the first long one, after the accepted toggle,
  // is cut. The first state check has been made by then, the second has not.
  CuttingPause pause(1000, 5000);
  client_.SetPause(&pause);
  EXPECT_FALSE(client_.StopMeasurement());
  EXPECT_TRUE(client_.ToggleAccepted());
  EXPECT_EQ(device_.Count(Kind::Toggle), 1);
  EXPECT_EQ(device_.Count(Kind::DataSet), 1) << "no state check after the cut";
  client_.SetDevice(kDevice);
  EXPECT_FALSE(client_.ToggleAccepted()) << "a new device starts without a toggle";
}

TEST_F(WebClientLoopback, QuickStateCheckEndsAtTheFirstReadOfTheControl) {
  CuttingPause pause(1000, 0xFFFFFFFFu);
  client_.SetPause(&pause);
  client_.SetQuickStateCheck(true);
  // The control shows "Start", which is the wrong state for the first wait and the right one for
  // the second. In quick mode that first reading settles both, so the failing wait adds no further
  // pauses.
  device_.SetRunning(false);
  EXPECT_FALSE(client_.WaitForMeasurementState(true));
  EXPECT_EQ(pause.pauses, 1) << "only the pause before the request";
  EXPECT_TRUE(client_.WaitForMeasurementState(false));
}

}  // namespace
