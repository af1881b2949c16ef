#pragma once

#include <string>

typedef struct ssl_st SSL;

// The TLS side of the SMTP client: a client session over a connected
// non-blocking socket, verified against the system's trust store and the
// server's configured name.
namespace mail {

enum class TlsSetup { kOk, kCaFileUnreadable, kFailed };

// A session on socket for the server called host (a DNS name, or a dotted
// IPv4 address checked against the certificate's IP entries). caFile, when
// not null, names a PEM file of CAs trusted besides the system's. Null on
// failure, with the cause in result and detail. The session does I/O with
// MSG_NOSIGNAL, so a peer that hangs up never raises SIGPIPE.
SSL* NewTlsClient(int socket, const std::string& host, const char* caFile, TlsSetup& result,
                  std::string& detail);

// Sends close_notify without waiting for the answer and frees the session.
void FreeTlsClient(SSL* ssl);

enum class TlsFailure { kUntrusted, kExpired, kWrongName, kHandshake };

// Why a handshake failed, with the TLS library's words in detail.
TlsFailure ClassifyHandshakeFailure(SSL* ssl, std::string& detail);

}  // namespace mail
