#pragma once

// A small synchronous HTTP client over libcurl, usable from any thread.
// Time-outs are always in force, TLS peers are always verified, redirects are
// never followed, and nothing of a request (headers, tokens, bodies) is logged.

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

#include "Exception.h"

struct HttpHeader {
  QByteArray Name;
  QByteArray Value;
};

struct HttpRequest {
  QByteArray Method = "GET";
  QString Url;
  std::vector<HttpHeader> Headers;
  QByteArray Body;
  // Name resolution, TCP and TLS together.
  int ConnectTimeoutMs = 30000;
  // Longest silence once connected: no byte sent or received for this long
  // ends the transfer.
  int ResponseTimeoutMs = 30000;
  // Deadline of the whole exchange, however steadily bytes trickle in; 0 means
  // the connect time-out plus twice the silence time-out.
  int TotalTimeoutMs = 0;
  // A longer answer body is refused rather than read into memory.
  qint64 MaxBodyBytes = 16 * 1024 * 1024;
  // Polled several times a second from the calling thread; true cancels the
  // transfer at once (e.g. a worker thread being stopped).
  std::function<bool()> Abort;
  // Extra trust anchors in PEM; empty uses the system's store only.
  QByteArray CaBundlePem;
  // Client certificate and its key in PEM, for services that ask for one.
  QByteArray ClientCertPem;
  QByteArray ClientKeyPem;

  void SetHeader(const QByteArray& name, const QByteArray& value);
};

struct HttpResponse {
  int Status = 0;
  std::vector<HttpHeader> Headers;
  QByteArray Body;

  // The last header of that name (case-insensitive), empty when absent.
  QByteArray Header(const QByteArray& name) const;
};

enum class HttpFailure { Resolve, Connect, Tls, Timeout, Aborted, Other };

// A failure below HTTP: no status line was received.
class EHttpTransport : public Exception {
 public:
  EHttpTransport(QString message, HttpFailure kind, bool requestSent);
  QString ClassName() const override { return QStringLiteral("EHttpTransport"); }
  HttpFailure Kind() const { return kind_; }
  // False when the request provably never reached the server (name
  // resolution, refused or timed-out connection, TLS handshake, abort before
  // sending); true when it may have.
  bool RequestSent() const { return requestSent_; }

 private:
  HttpFailure kind_;
  bool requestSent_;
};

// Sends the request and returns whatever status the server answered. Raises
// EHttpTransport when no answer arrives.
HttpResponse HttpSend(const HttpRequest& request);

// True for https:// addresses, and for http:// ones whose host is this machine
// (localhost, 127.x.x.x, ::1): the only places where a secret may travel
// without TLS.
bool HttpUrlIsSecureOrLocal(const QString& url);

// The address as it may be shown or stored: without user, password or query.
QString HttpUrlForDisplay(const QString& url);

// The first maxChars characters of a UTF-8 body, never cutting a character.
QString HttpBodyPrefix(const QByteArray& body, int maxChars);
