#pragma once

// A small HTTP/1.1 server for tests: listens on 127.0.0.1 on a free port,
// answers each request through a handler on a thread of its own and records
// every request it received. One request per connection.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

struct FakeHttpRequest {
  QByteArray Method;
  QByteArray Target;  // path and query as sent
  QByteArray Path;    // without the query
  std::vector<std::pair<QByteArray, QByteArray>> Headers;
  QByteArray Body;

  // The header's value (name compared without case), empty when absent.
  QByteArray Header(const QByteArray& name) const;
  bool HasHeader(const QByteArray& name) const;
};

struct FakeHttpResponse {
  int Status = 200;
  QByteArray Body;
  QByteArray ContentType = "application/json";
  std::vector<std::pair<QByteArray, QByteArray>> Headers;
  // Wait this long before answering; stopping the server cuts the wait short
  // and closes the connection unanswered.
  int DelayMs = 0;
  // Close the connection without any answer.
  bool Drop = false;

  static FakeHttpResponse Json(int status, const QByteArray& body);
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeHttpResponse(const FakeHttpRequest&)>;

  // Starts listening at once; without a handler every request gets 404.
  explicit FakeHttpServer(Handler handler = {});
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  void SetHandler(Handler handler);
  int Port() const { return port_; }
  QString BaseUrl() const;  // "http://127.0.0.1:<port>"

  std::vector<FakeHttpRequest> Requests() const;
  size_t RequestCount() const;
  void ClearRequests();
  // Waits until at least n requests arrived; false after timeoutMs.
  bool WaitForRequests(size_t n, int timeoutMs) const;

  // Stops accepting, ends pending answers and joins every thread. Idempotent.
  void Stop();

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void AcceptLoop();
  void Serve(int fd);
  bool ReadRequest(int fd, FakeHttpRequest& out);
  bool WaitReadable(int fd, int timeoutMs) const;
  void ReapConnections(bool all);

  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;
  std::vector<FakeHttpRequest> requests_;
  std::list<Connection> connections_;
};
