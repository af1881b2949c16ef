/*
 * Plays the server side of one SMTP connection on loopback, looking up each reply by command verb
 * and falling back to a table of defaults. Start opens the listener and launches a thread running
 * Serve, which accepts one client, greets it, answers it line by line and appends what arrives to
 * the transcript. That thread reads the script, pause and trickle settings without a lock, so they
 * must be set before Start. Transcript and the destructor both wait for the thread to end.
 */
#include "scripted_smtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace mailtest {

namespace {

// Doubles as the list of known keys: Serve turns a verb missing here into MAIL, so the at() in
// Reply finds an entry.
const std::map<std::string, std::string> kDefaults = {
    {"greeting", "220 scripted ready"},
    {"EHLO", "250-scripted\r\n250 AUTH LOGIN"},
    {"AUTH", "334 VXNlcm5hbWU6"},
    {"user", "334 UGFzc3dvcmQ6"},
    {"password", "235 ok"},
    {"MAIL", "250 ok"},
    {"RCPT", "250 ok"},
    {"DATA", "354 go ahead"},
    {"end", "250 queued"},
    {"QUIT", "221 bye"},
    {"STARTTLS", "220 go ahead"},
};

// Bounded so that a client that stops talking cannot hang the test.
constexpr int kIdleMs = 10000;

}  // namespace

ScriptedSmtpServer::ScriptedSmtpServer(Script script) : script_(std::move(script)) {}

ScriptedSmtpServer::~ScriptedSmtpServer() {
  // Join before closing, because Serve polls and accepts on listener_. After a failed Start or an
  // earlier Transcript call there is nothing to join.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

std::string ScriptedSmtpServer::Reply(const std::string& key) const {
  const auto found = script_.find(key);
  return found != script_.end() ? found->second : kDefaults.at(key);
}

bool ScriptedSmtpServer::Start() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // Set on the listener before listen, since accepted sockets inherit the buffer size from it.
  if (dataPauseMs_ > 0) {
    const int small = 4096;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  }
  // The port is still zero here, so the kernel picks a free one and getsockname reads it back.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 1) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

std::string ScriptedSmtpServer::Transcript() {
  // Waits for the connection to end, which an idle client can delay by up to kIdleMs.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> guard(mutex_);
  return transcript_;
}

bool ScriptedSmtpServer::Trickle(int client) {
  static constexpr char kLine[] = "220-still starting\r\n";
  for (int line = 0; line < trickleLines_; ++line) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would kill the test process.
    if (send(client, kLine, sizeof(kLine) - 1, MSG_NOSIGNAL) != sizeof(kLine) - 1) return false;
    trickled_.fetch_add(1);
    // The client sends nothing before the greeting ends, so a readable
    // socket means it hung up.
    pollfd readable{client, POLLIN, 0};
    // The poll is also the pause between lines: 0 means the interval passed quietly.
    if (poll(&readable, 1, trickleEveryMs_) != 0) return false;
  }
  return true;
}

void ScriptedSmtpServer::Serve() {
  pollfd waiting{listener_, POLLIN, 0};
  if (poll(&waiting, 1, kIdleMs) <= 0) return;
  const int client = accept(listener_, nullptr, nullptr);
  if (client < 0) return;
  // Answers with the scripted reply; false when the script ends the talk.
  auto answer = [&](const std::string& key) {
    const std::string reply = Reply(key);
    if (reply == kClose) return false;
    if (reply == kSilent) return true;
    const std::string line = reply + "\r\n";
    return send(client, line.data(), line.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(line.size());
  };
  std::string pending;
  bool inData = false;
  int loginStep = 0;  // 1: user line expected, 2: password line expected
  bool tlsAgreed = false;
  bool open = Trickle(client) && answer("greeting");
  while (open) {
    pollfd readable{client, POLLIN, 0};
    char chunk[4096];
    if (poll(&readable, 1, kIdleMs) <= 0) break;
    const ssize_t n = recv(client, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    pending.append(chunk, static_cast<size_t>(n));
    {
      std::lock_guard<std::mutex> guard(mutex_);
      transcript_.append(chunk, static_cast<size_t>(n));
    }
    for (;;) {
      // After agreeing to STARTTLS only a handshake could follow, which this
      // server cannot speak: it listens and records, and answers nothing.
      if (tlsAgreed) {
        pending.clear();
        break;
      }
      if (inData) {
        const size_t end = pending.find("\r\n.\r\n");
        if (end == std::string::npos) {
          // Keep only what may begin the end mark; the data is in the transcript.
          if (pending.size() > 4) pending.erase(0, pending.size() - 4);
          break;
        }
        pending.erase(0, end + 5);
        inData = false;
        open = answer("end");
        continue;
      }
      const size_t lineEnd = pending.find("\r\n");
      if (lineEnd == std::string::npos || !open) break;
      const std::string line = pending.substr(0, lineEnd);
      pending.erase(0, lineEnd + 2);
      std::string key = line.substr(0, line.find_first_of(" :"));
      // The two lines after AUTH are credentials, not verbs: step 1 gives "user", step 2 gives
      // "password", and the resulting 3 is reset to 0 below.
      if (loginStep > 0) key = loginStep++ == 1 ? "user" : "password";
      if (loginStep > 2) loginStep = 0;
      if (key == "AUTH") loginStep = 1;
      if (key == "DATA") inData = true;
      if (!kDefaults.count(key)) key = "MAIL";  // anything else: a plain 250
      open = answer(key);
      // A scripted refusal such as "454 no" leaves this false, and the plain dialogue goes on.
      tlsAgreed = key == "STARTTLS" && Reply(key).rfind("220", 0) == 0;
      if (key == "DATA" && dataPauseMs_ > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(dataPauseMs_));
      }
      if (key == "QUIT") open = false;
    }
  }
  close(client);
}

}  // namespace mailtest
