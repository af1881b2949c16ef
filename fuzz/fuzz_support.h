#pragma once

// Shared pieces of the fuzz targets: a failed-property stop, the splitting of
// one input into several peer replies, and a loopback TCP peer that serves
// those replies to the client under test.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fuzz {

// A property of the code under test that bad input broke: report and stop,
// so libFuzzer (or the replay test) keeps the input.
[[noreturn]] void PropertyFailed(const char* file, int line, const char* what);

#define FUZZ_CHECK(condition, what) \
  ((condition) ? (void)0 : ::fuzz::PropertyFailed(__FILE__, __LINE__, what))

// Between two replies of one input; readable in seed files, and libFuzzer
// finds it through the comparison it hooks.
constexpr std::string_view kReplySeparator = "\n~\n";

// The replies one input holds, in order; an input without a separator is one
// reply.
std::vector<std::string> SplitReplies(const uint8_t* data, size_t size);

// A NUL-terminated copy of the input, for the text parsers.
std::string InputText(const uint8_t* data, size_t size);

// Bounded socket helpers for the peers (real milliseconds).
bool WaitReadable(int fd, int timeoutMs);
// The same for waits shorter than a millisecond.
bool WaitReadableUs(int fd, int timeoutUs);
bool WriteAll(int fd, std::string_view data);
// Reads until the received text ends with terminator, the peer closes, or
// the wait runs out; false unless the terminator came.
bool ReadUntil(int fd, std::string_view terminator, int timeoutMs, std::string* text);
bool ReadExact(int fd, size_t count, int timeoutMs, std::string* out);
// Reads whatever has arrived, without waiting.
void DrainAvailable(int fd);
// Ends our sending side, then drains until the client closes or the wait
// runs out, so the client always sees the whole reply and then an end.
void FinishConnection(int fd, int timeoutMs);

// A device client of the update engine (web or transfer) whose connections
// reach a loopback port instead of the device's fixed one; the rest is the
// real client.
template <typename Client>
class LoopbackClient : public Client {
 public:
  explicit LoopbackClient(uint16_t port) : port_(port) {
    // A port of the system's: the fixed local port may be taken here.
    this->SetClientLocalPort(true, 0);
    // The device is played on loopback, which the address rule refuses.
    this->SetAddressRule(&Client::AnyAddress);
  }
  bool ConnectDefault(uint32_t address, uint16_t /*port*/) override {
    return Client::ConnectDefault(address, port_);
  }

 private:
  uint16_t port_;
};

// A loopback TCP listener on its own thread. It serves one connection at a
// time with a handler that takes replies from the queue of the running input.
// Run() hands the queue over, runs the client and returns once the peer is
// idle again, so no connection of one input sees the replies of the next.
class StreamPeer {
 public:
  // The handler gets the connection and takes replies with NextReply.
  using Handler = std::function<void(int fd, StreamPeer& peer)>;

  explicit StreamPeer(Handler handler);
  ~StreamPeer();
  StreamPeer(const StreamPeer&) = delete;
  StreamPeer& operator=(const StreamPeer&) = delete;

  bool Listening() const { return listener_ >= 0; }
  uint16_t Port() const { return port_; }

  void Run(std::vector<std::string> replies, const std::function<void()>& client);
  // The next reply of the running input; false when none is left.
  bool NextReply(std::string* reply);

 private:
  void Serve();
  bool IdleLocked();

  Handler handler_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> replies_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace fuzz
