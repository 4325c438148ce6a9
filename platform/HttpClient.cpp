/*
 * Performs one blocking HTTP exchange by driving a curl easy handle through a multi handle, so
 * that the loop in HttpSend can check for cancellation and time limits between steps. The
 * callbacks gather headers and body into a Transfer on HttpSend's stack and stamp its activity
 * time, against which the loop measures silence. When curl or the loop ends a transfer early,
 * RaiseTransport turns the code into a kind of failure and tells whether the request may have
 * left. Separate helpers judge and shorten addresses and bodies.
 */
#include "HttpClient.h"

#include <curl/curl.h>

#include <QUrl>
#include <chrono>
#include <memory>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultTimeoutMs = 30000;
// Longest wait between two checks of Abort and the deadlines while the sockets are idle.
constexpr int kPollMs = 50;

// curl's global set-up must be finished before a handle is created; call_once makes threads that
// arrive together wait for the one doing it.
void EnsureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one transfer, handed to the callbacks as their user pointer. curl runs them inside the
// calls HttpSend makes, on the same thread, so no lock is needed.
struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  Clock::time_point lastActivity = Clock::now();
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
  bool aborted = false;
  bool tooLarge = false;
};

// The answer is latched: after the first true, Abort is not asked again and the transfer stays
// cancelled. An empty Abort means no cancellation.
bool WantsAbort(Transfer& t) {
  if (!t.aborted && t.request->Abort && t.request->Abort()) t.aborted = true;
  return t.aborted;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Checked before appending, so Body never grows past the limit: with a limit of 10 and 8 bytes
  // held, a chunk of 2 fits and one of 3 is refused whole. The flag lets HttpSend tell this from
  // other write errors.
  if (t->response.Body.size() + static_cast<qint64>(n) > t->request->MaxBodyBytes) {
    t->tooLarge = true;
    return 0;  // curl ends the transfer
  }
  t->response.Body.append(data, static_cast<qsizetype>(n));
  t->lastActivity = Clock::now();
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  QByteArray line(data, static_cast<qsizetype>(n));
  t->lastActivity = Clock::now();
  if (line.startsWith("HTTP/")) {
    // A new status line (after 100 Continue, say) starts a new header block.
    t->response.Headers.clear();
    return n;
  }
  const qsizetype colon = line.indexOf(':');
  // Skips the blank line that closes the block and lines without a name. Only the first colon
  // splits, so "Date: 10:20" gives the value "10:20".
  if (colon > 0) {
    t->response.Headers.push_back({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  // curl also calls this when nothing has moved, so only a changed byte count is activity;
  // stamping each call would hide a silent server.
  if (dlnow != t->lastDown || ulnow != t->lastUp) {
    t->lastDown = dlnow;
    t->lastUp = ulnow;
    t->lastActivity = Clock::now();
  }
  return WantsAbort(*t) ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The pre-transfer time stays 0 until the connection and any TLS handshake are done and sending is
// about to start. If curl cannot tell, the answer is true, since "not sent" has to be certain.
bool RequestMayHaveBeenSent(CURL* h) {
  curl_off_t pre = 0;
  if (curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pre) != CURLE_OK) return true;
  return pre > 0;
}

// `sent` starts from curl's timing, and the failures that come before any request force it to
// false. Time-outs and aborts keep the measured value because they can strike on either side of
// sending.
[[noreturn]] void RaiseTransport(CURL* h, CURLcode code, const char* detail) {
  QString text;
  HttpFailure kind = HttpFailure::Other;
  bool sent = RequestMayHaveBeenSent(h);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      kind = HttpFailure::Resolve;
      text = QStringLiteral("Não foi possível resolver o nome do servidor");
      sent = false;
      break;
    case CURLE_COULDNT_CONNECT:
      kind = HttpFailure::Connect;
      text = QStringLiteral("Não foi possível conectar ao servidor");
      sent = false;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      kind = HttpFailure::Tls;
      text = QStringLiteral("Falha na conexão segura (TLS) com o servidor");
      sent = false;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      kind = HttpFailure::Timeout;
      text = QStringLiteral("Tempo esgotado esperando o servidor");
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      kind = HttpFailure::Aborted;
      text = QStringLiteral("Transferência interrompida");
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      text = QStringLiteral("Endereço inválido");
      sent = false;
      break;
    default:
      text = QStringLiteral("Falha de comunicação com o servidor");
      break;
  }
  // Without a detail, curl's general text for the code is used. The result reads like "Tempo
  // esgotado esperando o servidor (sem resposta em 30000 ms)".
  const QString why = QString::fromUtf8(detail && *detail ? detail : curl_easy_strerror(code)).trimmed();
  if (!why.isEmpty()) text += QStringLiteral(" (") + why + QLatin1Char(')');
  throw EHttpTransport(text, kind, sent);
}

}  // namespace

// A match keeps its place and the spelling of its name; only the value is replaced.
void HttpRequest::SetHeader(const QByteArray& name, const QByteArray& value) {
  for (auto& h : Headers) {
    if (h.Name.compare(name, Qt::CaseInsensitive) == 0) {
      h.Value = value;
      return;
    }
  }
  Headers.push_back({name, value});
}

QByteArray HttpResponse::Header(const QByteArray& name) const {
  for (auto it = Headers.rbegin(); it != Headers.rend(); ++it) {
    if (it->Name.compare(name, Qt::CaseInsensitive) == 0) return it->Value;
  }
  return {};
}

EHttpTransport::EHttpTransport(QString message, HttpFailure kind, bool requestSent)
    : Exception(std::move(message)), kind_(kind), requestSent_(requestSent) {}

HttpResponse HttpSend(const HttpRequest& request) {
  EnsureCurlGlobal();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) throw EHttpTransport(QStringLiteral("Sem memória para a conexão HTTP"), HttpFailure::Other, false);
  CURL* h = easy.get();

  Transfer t;
  t.request = &request;
  char error[CURL_ERROR_SIZE] = {};
  const QByteArray url = request.Url.toUtf8();
  const int connectMs = request.ConnectTimeoutMs > 0 ? request.ConnectTimeoutMs : kDefaultTimeoutMs;
  const int silenceMs = request.ResponseTimeoutMs > 0 ? request.ResponseTimeoutMs : kDefaultTimeoutMs;
  // With both time-outs at 30000 ms the default is 30000 + 2 * 30000 = 90000 ms. The sum is done
  // in 64 bits so that large settings cannot overflow an int.
  const qint64 totalMs = request.TotalTimeoutMs > 0 ? request.TotalTimeoutMs : qint64(connectMs) + 2 * qint64(silenceMs);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(totalMs);

  curl_easy_setopt(h, CURLOPT_URL, url.constData());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for time-outs, which would not work with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  // Progress calls are off by default; without this line OnProgress would never run.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  const QByteArray method = request.Method.toUpper();
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // CUSTOMREQUEST changes only the method word, so PUT or DELETE still sends its body the way a
    // POST does.
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.constData());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The explicit size lets a body contain zero bytes. curl does not copy POSTFIELDS, so
    // request.Body must stay unchanged until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.Body.constData());
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  // A line break in a name or value would smuggle extra headers; the value is
  // never shown since it may be a token.
  for (const auto& hd : request.Headers) {
    // A zero byte would cut the line short, as curl takes it as a C string.
    const auto bad = [](const QByteArray& s) { return s.contains('\r') || s.contains('\n') || s.contains('\0'); };
    if (hd.Name.isEmpty() || bad(hd.Name) || bad(hd.Value) || hd.Name.contains(':')) {
      throw EHttpTransport(QStringLiteral("Cabeçalho HTTP inválido: %1").arg(QString::fromUtf8(hd.Name.left(64)).simplified()),
                           HttpFailure::Other, false);
    }
  }
  auto addHeader = [&](const QByteArray& line) {
    curl_slist* l = curl_slist_append(headers.get(), line.constData());
    // On failure curl leaves the old list as it was, and `headers` still owns it.
    if (!l) throw EHttpTransport(QStringLiteral("Sem memória para a conexão HTTP"), HttpFailure::Other, false);
    // Appending to a non-empty list returns the same head, so reset() alone would free the list
    // just extended; ownership is given up first.
    headers.release();
    headers.reset(l);
  };
  // No "Expect: 100-continue" round trip before larger bodies.
  addHeader("Expect:");
  for (const auto& hd : request.Headers) {
    if (hd.Value.isEmpty()) {
      addHeader(hd.Name + ";");  // curl's way of sending a header with an empty value
    } else {
      addHeader(hd.Name + ": " + hd.Value);
    }
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  // The blobs are passed without copying: curl reads the PEM bytes straight from `request`, which
  // must outlive the transfer.
  curl_blob ca{}, cert{}, key{};
  if (!request.CaBundlePem.isEmpty()) {
    ca = {const_cast<char*>(request.CaBundlePem.constData()), static_cast<size_t>(request.CaBundlePem.size()), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  }
  if (!request.ClientCertPem.isEmpty()) {
    cert = {const_cast<char*>(request.ClientCertPem.constData()), static_cast<size_t>(request.ClientCertPem.size()), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
  }
  if (!request.ClientKeyPem.isEmpty()) {
    key = {const_cast<char*>(request.ClientKeyPem.constData()), static_cast<size_t>(request.ClientKeyPem.size()), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &key);
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  }

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    throw EHttpTransport(QStringLiteral("Falha ao preparar a conexão HTTP"), HttpFailure::Other, false);
  }
  // Declared after the handles, so it is destroyed before them on return or throw, and the easy
  // handle leaves the multi handle before either is cleaned up.
  struct Detach {
    CURLM* m;
    CURL* e;
    ~Detach() { curl_multi_remove_handle(m, e); }
  } detach{multi.get(), h};

  bool silent = false;
  bool late = false;
  bool stopped = false;
  bool connected = false;
  // Completion is tested before cancellation and the limits, so a transfer that finishes in the
  // same step still counts as finished.
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running == 0) break;
    if (WantsAbort(t)) {
      stopped = true;
      break;
    }
    if (Clock::now() > deadline) {
      late = true;
      break;
    }
    // Silence is measured only after connecting; until then curl's connect time-out applies. The
    // clock restarts here so that a 25 s connection does not use up a 10 s silence limit.
    if (!connected) {
      curl_off_t pre = 0;
      if (curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pre) == CURLE_OK && pre > 0) {
        connected = true;
        t.lastActivity = Clock::now();
      }
    } else if (Clock::now() - t.lastActivity > std::chrono::milliseconds(silenceMs)) {
      silent = true;
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
  }

  // When the loop itself gives up, curl has no result yet, so its matching code is borrowed to get
  // the same kind of failure as from curl.
  if (stopped) RaiseTransport(h, CURLE_ABORTED_BY_CALLBACK, "");
  if (silent) {
    RaiseTransport(h, CURLE_OPERATION_TIMEDOUT,
                   QStringLiteral("sem resposta em %1 ms").arg(silenceMs).toUtf8().constData());
  }

  if (late) {
    RaiseTransport(h, CURLE_OPERATION_TIMEDOUT,
                   QStringLiteral("resposta incompleta em %1 ms").arg(totalMs).toUtf8().constData());
  }

  // Stands when no completion message is found, as after curl_multi_perform fails, so that such an
  // end is not taken for success.
  CURLcode code = CURLE_RECV_ERROR;
  int pending = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &pending)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) code = msg->data.result;
  }
  // Tested before `code`, which would only show a write error. The request counts as sent because
  // part of the answer has arrived.
  if (t.tooLarge) {
    throw EHttpTransport(QStringLiteral("Resposta do servidor grande demais (mais de %1 bytes)").arg(request.MaxBodyBytes),
                         HttpFailure::Other, true);
  }
  if (code != CURLE_OK) RaiseTransport(h, code, error);

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.response.Status = static_cast<int>(status);
  return std::move(t.response);
}

bool HttpUrlIsSecureOrLocal(const QString& url) {
  const QUrl u(url.trimmed());
  const QString scheme = u.scheme().toLower();
  if (scheme == QStringLiteral("https")) return true;
  if (scheme != QStringLiteral("http")) return false;
  const QString host = u.host().toLower();
  if (host == QStringLiteral("localhost") || host == QStringLiteral("::1")) return true;
  const QStringList parts = host.split(QLatin1Char('.'));
  // Exactly four numeric parts are needed, so a host name that merely begins with 127, such as
  // "127.0.0.1.nome" with five, is refused.
  if (parts.size() != 4 || parts[0] != QStringLiteral("127")) return false;
  for (const QString& p : parts) {
    bool ok = false;
    const int v = p.toInt(&ok);
    if (!ok || v < 0 || v > 255) return false;
  }
  return true;
}

QString HttpBodyPrefix(const QByteArray& body, int maxChars) {
  QString text = QString::fromUtf8(body);
  if (text.size() <= maxChars) return text;
  text.truncate(maxChars);
  // Sizes count UTF-16 units, and a character outside the basic plane takes two. If the cut falls
  // between them the lone first half goes too: "ab" plus an emoji, cut to 3, gives "ab".
  if (!text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
  return text;
}

QString HttpUrlForDisplay(const QString& url) {
  return QUrl(url.trimmed()).toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
}
