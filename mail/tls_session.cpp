#include "mail/tls_session.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>

namespace mail {

namespace {

int SocketOf(BIO* bio) {
  return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int SocketWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    n = send(SocketOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int SocketRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    n = recv(SocketOf(bio), data, static_cast<size_t>(length), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

long SocketControl(BIO*, int command, long, void*) {
  // The TLS layer flushes after each flight; the socket has nothing to flush.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// The socket BIO of the library writes with write(2), which raises SIGPIPE
// when the server has gone; this one sends with MSG_NOSIGNAL.
BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qmt smtp socket");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, SocketWrite);
    BIO_meth_set_read(m, SocketRead);
    BIO_meth_set_ctrl(m, SocketControl);
    BIO_meth_set_create(m, SocketCreate);
    return m;
  }();
  return method;
}

std::string LibraryError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "";
  // The reason alone ("wrong version number") is what a user can act on.
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

bool IsIpv4(const std::string& host) {
  in_addr ignored{};
  return inet_pton(AF_INET, host.c_str(), &ignored) == 1;
}

}  // namespace

SSL* NewTlsClient(int socket, const std::string& host, const char* caFile, TlsSetup& result,
                  std::string& detail) {
  ERR_clear_error();
  result = TlsSetup::kFailed;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) {
    detail = LibraryError();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A server that drops the connection without close_notify reads as closed,
  // as on a plain connection; every SMTP reply carries its own end.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // A missing system store leaves only the CA file; verification then
  // fails with its reason rather than here.
  SSL_CTX_set_default_verify_paths(context);
  if (caFile != nullptr && SSL_CTX_load_verify_locations(context, caFile, nullptr) != 1) {
    detail = LibraryError();
    SSL_CTX_free(context);
    result = TlsSetup::kCaFileUnreadable;
    return nullptr;
  }
  SSL* ssl = SSL_new(context);
  SSL_CTX_free(context);  // the session holds its own reference
  BIO* bio = ssl != nullptr ? BIO_new(SocketMethod()) : nullptr;
  if (bio == nullptr) {
    detail = LibraryError();
    SSL_free(ssl);
    return nullptr;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
  SSL_set_bio(ssl, bio, bio);
  SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  bool named;
  if (IsIpv4(host)) {
    // RFC 6066 section 3: no address literal in the server name indication.
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    named =
        SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
  }
  if (!named) {
    detail = "cannot check the certificate against '" + host + "'";
    SSL_free(ssl);
    return nullptr;
  }
  result = TlsSetup::kOk;
  return ssl;
}

void FreeTlsClient(SSL* ssl) {
  if (ssl == nullptr) return;
  // One try: the socket is closed next, an unsent close_notify harms nobody.
  if (SSL_is_init_finished(ssl)) SSL_shutdown(ssl);
  SSL_free(ssl);
  ERR_clear_error();
}

TlsFailure ClassifyHandshakeFailure(SSL* ssl, std::string& detail) {
  const long verdict = SSL_get_verify_result(ssl);
  if (verdict == X509_V_OK) {
    detail = LibraryError();
    return TlsFailure::kHandshake;
  }
  ERR_clear_error();
  detail = X509_verify_cert_error_string(verdict);
  switch (verdict) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return TlsFailure::kExpired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsFailure::kWrongName;
    default:
      return TlsFailure::kUntrusted;
  }
}

}  // namespace mail
