/*
 * Runs a loopback HTTP server on plain sockets, with one accepting thread and one thread per
 * connection. A connection thread parses the request, records it, wakes the waiting tests, asks
 * the handler for a response and sends it. One mutex guards the handler, the recorded requests and
 * the connection list, and one condition variable serves both new requests and shutdown. Stop sets
 * a flag and writes to a pipe that is polled beside each socket, so blocked reads end before the
 * threads are joined.
 */
#include "FakeHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QList>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace {

constexpr int kIdleReadMs = 10000;

QByteArray ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Loops because send may take just a part of the data. MSG_NOSIGNAL turns a client that has gone
// away into an error return instead of a SIGPIPE that would end the test program.
bool SendAll(int fd, const QByteArray& data) {
  qsizetype sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.constData() + sent, static_cast<size_t>(data.size() - sent), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += n;
  }
  return true;
}

}  // namespace

QByteArray FakeHttpRequest::Header(const QByteArray& name) const {
  for (const auto& [k, v] : Headers) {
    if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
  }
  return {};
}

bool FakeHttpRequest::HasHeader(const QByteArray& name) const {
  for (const auto& h : Headers) {
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

FakeHttpResponse FakeHttpResponse::Json(int status, const QByteArray& body) {
  FakeHttpResponse r;
  r.Status = status;
  r.Body = body;
  return r;
}

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  if (::pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("FakeHttpServer: pipe");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("FakeHttpServer: socket");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("FakeHttpServer: bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the thread uses the listening socket and the pipe at once.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

FakeHttpServer::~FakeHttpServer() {
  // Stop joins the threads that poll the pipe, so its ends may be closed only afterwards.
  Stop();
  for (int fd : wakePipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void FakeHttpServer::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

QString FakeHttpServer::BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

std::vector<FakeHttpRequest> FakeHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakeHttpServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeHttpServer::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Counts the requests held now, so ClearRequests starts the count again. A request is recorded
// before its handler runs, so true does not mean that it has been answered.
bool FakeHttpServer::WaitForRequests(size_t n, int timeoutMs) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

void FakeHttpServer::Stop() {
  if (stopping_.exchange(true)) return;
  {
    // Without this lock, a thread that had just seen stopping_ as false but was not yet asleep
    // would miss the notification and sleep its full delay.
    std::lock_guard lock(mutex_);  // pairs with the delayed answers' wait
  }
  changed_.notify_all();
  const char byte = 1;
  // Nobody reads this byte, so the pipe stays readable and wakes each present and later poll.
  [[maybe_unused]] ssize_t w = ::write(wakePipe_[1], &byte, 1);
  if (acceptThread_.joinable()) acceptThread_.join();
  // Comes after the accepting thread has ended, so no connection can be added behind its back.
  ReapConnections(true);
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

// Moves the entries out under the lock and joins them outside it: a connection thread takes the
// same mutex in Serve, so joining while holding it could deadlock.
void FakeHttpServer::ReapConnections(bool all) {
  std::list<Connection> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || it->done->load()) {
        // The iterator steps on before its node moves to the other list; otherwise the loop would
        // go on in finished.
        finished.splice(finished.end(), connections_, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) c.thread.join();
}

// False covers a timeout, a poll error and a stopping server alike. The pipe is tested first in
// the result, so stopping wins even when fd has data.
bool FakeHttpServer::WaitReadable(int fd, int timeoutMs) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
  for (;;) {
    const int r = ::poll(fds, 2, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    if (fds[1].revents) return false;  // stopping
    return true;
  }
}

void FakeHttpServer::AcceptLoop() {
  while (!stopping_) {
    if (!WaitReadable(listenFd_, 1000)) {
      // Finished threads are collected when a wait ends without a client, about once per idle
      // second.
      ReapConnections(false);
      continue;
    }
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Held until the entry is in the list, so ReapConnections cannot see it half made. The flag is
    // shared because both the thread and the list entry use it.
    std::lock_guard lock(mutex_);
    connections_.push_back({std::thread([this, fd, done] {
                              Serve(fd);
                              ::close(fd);
                              done->store(true);
                            }),
                            done});
  }
}

// Fills out from one request and returns false when the client closes, falls silent for
// kIdleReadMs, sends a malformed request line or chunk size, or the server stops.
bool FakeHttpServer::ReadRequest(int fd, FakeHttpRequest& out) {
  QByteArray buf;
  char chunk[65536];
  auto readMore = [&](QByteArray& into) -> bool {
    if (!WaitReadable(fd, kIdleReadMs)) return false;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    into.append(chunk, n);
    return true;
  };

  qsizetype headEnd;
  while ((headEnd = buf.indexOf("\r\n\r\n")) < 0) {
    if (!readMore(buf)) return false;
  }
  const QList<QByteArray> lines = buf.left(headEnd).split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  if (first.size() < 2) return false;
  out.Method = first[0];
  out.Target = first[1];
  const qsizetype q = out.Target.indexOf('?');
  out.Path = q < 0 ? out.Target : out.Target.left(q);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    // Splitting at the line feed leaves a carriage return at the end, which the trim removes.
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) out.Headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
  }
  // What came after the headers, in a buffer of its own that only grows at its end.
  QByteArray rest(buf.constData() + headEnd + 4, buf.size() - headEnd - 4);

  // Such a client holds its body back until it gets this interim answer, so it must go out before
  // the body is read.
  if (out.Header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0) {
    SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  }

  if (out.Header("Transfer-Encoding").toLower().contains("chunked")) {
    qsizetype pos = 0;
    for (;;) {
      qsizetype eol;
      while ((eol = rest.indexOf("\r\n", pos)) < 0) {
        if (!readMore(rest)) return false;
      }
      bool ok = false;
      const qsizetype size = rest.mid(pos, eol - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
      if (!ok) return false;
      pos = eol + 2;
      // Waits for the chunk and its closing CRLF. For "5\r\nhello\r\n" the size line ends at 1,
      // pos becomes 3, and 3 + 5 + 2 = 10 bytes are needed; the next chunk then starts at 10.
      while (rest.size() < pos + size + 2) {
        if (!readMore(rest)) return false;
      }
      if (size == 0) break;  // trailers are not expected
      out.Body.append(rest.constData() + pos, size);
      pos += size + 2;
    }
  } else {
    // A missing header converts to 0, which gives an empty body without further reading.
    const qsizetype length = out.Header("Content-Length").toLongLong();
    rest.reserve(length);
    while (rest.size() < length) {
      if (!readMore(rest)) return false;
    }
    rest.truncate(length);
    out.Body = rest;
  }
  return true;
}

void FakeHttpServer::Serve(int fd) {
  FakeHttpRequest request;
  if (!ReadRequest(fd, request)) return;
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // Copied so that the handler runs without the lock; it may then call Requests or SetHandler,
    // and other connections are not held up.
    handler = handler_;
  }
  changed_.notify_all();

  FakeHttpResponse response = handler ? handler(request) : FakeHttpResponse::Json(404, "{}");
  if (response.DelayMs > 0) {
    std::unique_lock lock(mutex_);
    // The wait gives up the mutex while it sleeps. New requests notify the same variable, so the
    // predicate lets only stopping end the delay early.
    changed_.wait_for(lock, std::chrono::milliseconds(response.DelayMs), [this] { return stopping_.load(); });
  }
  if (response.Drop || stopping_) return;

  QByteArray out = "HTTP/1.1 " + QByteArray::number(response.Status) + ' ' + ReasonPhrase(response.Status) + "\r\n";
  if (!response.ContentType.isEmpty()) out += "Content-Type: " + response.ContentType + "\r\n";
  for (const auto& [k, v] : response.Headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + QByteArray::number(response.Body.size()) + "\r\nConnection: close\r\n\r\n";
  out += response.Body;
  SendAll(fd, out);
  ::shutdown(fd, SHUT_WR);
  // Let the client read the answer before the socket goes away.
  char sink[512];
  // Discards what the client still sends, since closing a socket with unread bytes can reset the
  // connection and lose the answer. Ends when the client closes, after 200 ms of silence, or on
  // stopping.
  while (WaitReadable(fd, 200) && ::recv(fd, sink, sizeof sink, 0) > 0) {
  }
}
