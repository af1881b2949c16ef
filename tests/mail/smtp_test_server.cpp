/*
 * Runs the Python SMTP server as a child process and reads back what it stored. Start makes a
 * spool folder, forks the server with the folder's path and waits for its READY line, which
 * carries the port. The server writes each message into a numbered folder there, and MessageCount,
 * ReadMessage and ClientWire read those files, so they need a started server: Stop ends the child
 * and deletes the spool. The certificates are made on first use and shared by all servers of the
 * test program.
 */
#include "smtp_test_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef QMT_MAIL_TEST_DIR
#error "QMT_MAIL_TEST_DIR must name the folder of smtp_server.py"
#endif

namespace mailtest {

namespace {

// Drops empty lines, so the result cannot be used to count lines in the file.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// A failure leaves its explanation in reason, and an empty reason means the certificates are
// there. A constructor has no return value to report it with.
struct CertificateFolder {
  CertificateFolder() {
    folder = MakeTempDir();
    if (folder.empty()) {
      reason = "no temporary folder";
      return;
    }
    const std::string command = std::string("sh ") + QMT_MAIL_TEST_DIR +
                                "/make_test_certificates.sh " + folder + " > " + folder +
                                "/openssl.log 2>&1";
    const int status = std::system(command.c_str());
    // A shell that was killed by a signal has no exit status, so WIFEXITED is asked first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      reason = "openssl failed: " + ReadFile(folder + "/openssl.log");
    }
  }
  ~CertificateFolder() { RemoveTree(folder); }
  std::string folder;
  std::string reason;
};

const CertificateFolder& Certificates() {
  // A local static is built once, on the first call, and destroyed at normal program exit, which
  // removes the folder.
  static const CertificateFolder certificates;
  return certificates;
}

}  // namespace

bool TestCertificates::Ready(std::string* reason) {
  if (reason != nullptr) *reason = Certificates().reason;
  return Certificates().reason.empty();
}

// Builds the path without looking at the file; call Ready first to learn whether the certificates
// could be made.
std::string TestCertificates::CaFile() {
  return Certificates().folder + "/ca.pem";
}

std::string TestCertificates::Certificate(const std::string& name) {
  return Certificates().folder + "/" + name + ".pem";
}

std::string TestCertificates::Key(const std::string& name) {
  return Certificates().folder + "/" + name + ".key";
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qmt-mail-XXXXXX").string();
  // mkdtemp replaces the six X in place, so the pattern has to be a writable string and then holds
  // the real name.
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  // Errors are dropped and the empty path is skipped, so cleaning up twice, or after a failed
  // start, does no harm.
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

std::string ReceivedMail::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return "";
}

std::vector<std::string> ReceivedMail::HeaderNames() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

SmtpTestServer::~SmtpTestServer() {
  Stop();
}

bool SmtpTestServer::Start(const std::string& host, uint16_t port, std::string* reason,
                           ServerTls tls, const std::string& certificate) {
  // Every failure goes through here, so that Stop clears away the child, the pipe and the folder
  // made so far.
  auto fail = [&](const std::string& why) {
    if (reason) *reason = why;
    Stop();
    return false;
  };
  std::string why;
  if (tls != ServerTls::kNone && !TestCertificates::Ready(&why)) return fail(why);
  const char* tlsName = tls == ServerTls::kStartTls   ? "starttls"
                        : tls == ServerTls::kImplicit ? "implicit"
                                                      : "none";
  const std::string certificateFile = TestCertificates::Certificate(certificate);
  const std::string keyFile = TestCertificates::Key(certificate);
  spool_ = MakeTempDir();
  if (spool_.empty()) return fail("no temporary folder");
  int pipeFds[2];
  // Both ends close when the child runs Python. The copy that dup2 makes on standard output does
  // not inherit this flag and stays open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return fail("no pipe");
  const std::string script = std::string(QMT_MAIL_TEST_DIR) + "/smtp_server.py";
  const std::string portText = std::to_string(port);
  pid_ = fork();
  if (pid_ < 0) return fail("fork failed");
  if (pid_ == 0) {
    // The server must not outlive a crashed test.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(pipeFds[1], STDOUT_FILENO);
    setenv("SMTP_TEST_PASSWORD", kPassword, 1);
    execl("/usr/bin/python3", "python3", script.c_str(), "--host", host.c_str(), "--port",
          portText.c_str(), "--spool", spool_.c_str(), "--tls", tlsName, "--cert",
          certificateFile.c_str(), "--key", keyFile.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers; a plain exit would destroy the
    // child's copy of the static certificate folder and so delete the files the parent is using.
    _exit(127);
  }
  // While the parent held this end open, read would never report the end of the output if the
  // child died.
  close(pipeFds[1]);
  output_ = pipeFds[0];

  std::string line;
  pollfd entry{output_, POLLIN, 0};
  // The line may arrive in pieces, so they are collected up to the line break. Each wait is at
  // most 15 seconds.
  while (line.find('\n') == std::string::npos) {
    if (poll(&entry, 1, 15000) <= 0) return fail("server did not report READY");
    char chunk[128];
    const ssize_t n = read(output_, chunk, sizeof(chunk));
    if (n <= 0) return fail("server ended before READY (is python3-aiosmtpd installed?)");
    line.append(chunk, static_cast<size_t>(n));
  }
  if (line.rfind("READY ", 0) != 0) return fail("unexpected server output: " + line);
  // For "READY 465" the number starts at index 6, and stoi stops at the line break behind it.
  port_ = static_cast<uint16_t>(std::stoi(line.substr(6)));
  return true;
}

void SmtpTestServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure that it no longer writes when its spool folder is
    // removed below.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
  }
  RemoveTree(spool_);
  spool_.clear();
}

std::string SmtpTestServer::ClientWire() const {
  return ReadFile(spool_ + "/client.wire");
}

int SmtpTestServer::MessageCount() const {
  int count = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(spool_, ignored)) {
    // A message being written still carries ".tmp".
    if (entry.path().extension().empty()) ++count;
  }
  return count;
}

bool SmtpTestServer::ReadMessage(int index, ReceivedMail& out) const {
  char name[16];
  // Index 1 becomes "/0001/", with both slashes, so the file names below are simply appended.
  snprintf(name, sizeof(name), "/%04d/", index);
  const std::string folder = spool_ + name;
  if (!std::filesystem::is_directory(folder)) return false;
  out = ReceivedMail{};
  for (const std::string& line : Lines(ReadFile(folder + "envelope.txt"))) {
    // rfind with position 0 can match at the start only, which makes it a test for a prefix.
    if (line.rfind("FROM ", 0) == 0) out.mailFrom = line.substr(5);
    if (line.rfind("TO ", 0) == 0) out.rcptTo.push_back(line.substr(3));
  }
  for (const std::string& line : Lines(ReadFile(folder + "session.txt"))) {
    if (line.rfind("EHLO ", 0) == 0) out.ehloName = line.substr(5);
    if (line.rfind("AUTH ", 0) == 0) out.authUser = line.substr(5);
    if (line.rfind("AUTHTLS ", 0) == 0) out.authInsideTls = line.substr(8);
  }
  out.raw = ReadFile(folder + "raw.eml");
  for (const std::string& line : Lines(ReadFile(folder + "headers.txt"))) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) {
      // An empty value is written as "Name: " and the trailing blank survives.
      out.headers.emplace_back(line.substr(0, line.find(':')), "");
      continue;
    }
    // For "Subject: Report" the colon is at 7, so the name is the first 7 characters and the value
    // starts at 9.
    out.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  out.parts = Lines(ReadFile(folder + "parts.txt"));
  out.body = ReadFile(folder + "body.txt");
  // This form throws when the folder does not exist, so the server has to create "files" even for
  // a mail without attachments.
  for (const auto& entry : std::filesystem::directory_iterator(folder + "files")) {
    out.files[entry.path().filename().string()] = ReadFile(entry.path().string());
  }
  return true;
}

}  // namespace mailtest
