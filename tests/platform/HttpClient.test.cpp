/*
 * Drives HttpSend over loopback sockets and checks both ends: what the peer received and what the
 * caller got back. Most tests take a request from Post, send it to a FakeHttpServer whose handler
 * scripts the answer, and compare the result with the requests that server recorded. An HTTP error
 * status returns as an ordinary response, while a transport failure is thrown as EHttpTransport
 * with a kind and a flag telling whether the request was sent. An openssl child process and a raw
 * socket thread play the peers for TLS and for byte-by-byte timing.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "FakeHttpServer.h"
#include "HttpClient.h"

namespace {

using ClockHttpClient = std::chrono::steady_clock;

// Binding with port 0 lets the kernel choose a free port, and getsockname reads the choice back.
// The socket is closed before returning, so the number is not reserved: nothing listens there,
// which the closed-port case needs, and openssl can bind it afterwards.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Both timeouts are finite, so a hung exchange ends by itself. Tests that need another limit
// overwrite the field on the returned request.
HttpRequest Post(const QString& url, const QByteArray& body) {
  HttpRequest r;
  r.Method = "POST";
  r.Url = url;
  r.Body = body;
  r.ConnectTimeoutMs = 2000;
  r.ResponseTimeoutMs = 5000;
  return r;
}

}  // namespace

TEST(HttpClient, SendsMethodHeadersAndBodyAndReturnsAnyStatus) {
  FakeHttpServer server([](const FakeHttpRequest& rq) {
    // The wanted status travels in the request's X-Want header, so one handler serves the whole
    // table. The body is pasted into the JSON unescaped, which works because it holds no quotes or
    // backslashes.
    FakeHttpResponse r = FakeHttpResponse::Json(rq.Header("X-Want").toInt(), "{\"eco\":\"" + rq.Body + "\"}");
    r.Headers.emplace_back("X-Trace", "t1");
    return r;
  });
  struct Case {
    QByteArray method;
    int status;
  };
  // 401 and 500 are in the table to show that an error status is returned with its body and
  // headers, not thrown.
  const Case cases[] = {{"POST", 201}, {"PUT", 200}, {"POST", 401}, {"DELETE", 500}};
  // Larger than curl's threshold for "Expect: 100-continue".
  const QByteArray body = QByteArray("ação-") + QByteArray(4000, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method.constData());
    // Without this the count and the index 0 below would refer to requests of earlier cases.
    server.ClearRequests();
    HttpRequest rq = Post(server.BaseUrl() + "/api/v1/imports?x=1", body);
    rq.Method = c.method;
    rq.SetHeader("Content-Type", "application/json");
    rq.SetHeader("X-Want", QByteArray::number(c.status));
    rq.SetHeader("X-Api-Key", "segredo");

    const auto started = Clock::now();
    const HttpResponse resp = HttpSend(rq);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(900));  // no 1 s "100-continue" stall
    EXPECT_EQ(resp.Status, c.status);
    EXPECT_EQ(resp.Body, "{\"eco\":\"" + body + "\"}");
    // The server sent X-Trace; asking for x-trace shows that response headers are looked up
    // without regard to case.
    EXPECT_EQ(resp.Header("x-trace"), "t1");
    EXPECT_EQ(resp.Header("content-type"), "application/json");

    // Fatal on failure because the next line reads element 0. A count of 2 would mean the client
    // sent the request twice.
    ASSERT_EQ(server.RequestCount(), 1u);
    const FakeHttpRequest got = server.Requests()[0];
    EXPECT_EQ(got.Method, c.method);
    EXPECT_EQ(got.Target, "/api/v1/imports?x=1");
    EXPECT_EQ(got.Body, body);
    EXPECT_EQ(got.Header("x-api-key"), "segredo");
    EXPECT_EQ(got.Header("Content-Type"), "application/json");
    EXPECT_FALSE(got.HasHeader("Expect"));
  }
}

TEST(HttpClient, GetSendsNoBody) {
  FakeHttpServer server([](const FakeHttpRequest&) { return FakeHttpResponse::Json(200, "[1]"); });
  // Method stays at its default, which has to go out as GET.
  HttpRequest rq;
  rq.Url = server.BaseUrl() + "/status";
  const HttpResponse resp = HttpSend(rq);
  EXPECT_EQ(resp.Status, 200);
  EXPECT_EQ(resp.Body, "[1]");
  // at(0) throws when nothing was recorded, which fails the test instead of reading past the end.
  const FakeHttpRequest got = server.Requests().at(0);
  EXPECT_EQ(got.Method, "GET");
  EXPECT_TRUE(got.Body.isEmpty());
  EXPECT_FALSE(got.HasHeader("Content-Type"));
}

// The sent flag matters to a caller deciding whether to repeat a POST: false means the server
// cannot have acted on it, true means it may have, even though no answer came.
TEST(HttpClient, TransportFailuresSayWhetherTheRequestLeft) {
  FakeHttpServer silent([](const FakeHttpRequest&) {
    FakeHttpResponse r = FakeHttpResponse::Json(200, "{}");
    // Far longer than the 300 ms response timeout set in the loop, so the client's own limit ends
    // the exchange.
    r.DelayMs = 5000;
    return r;
  });
  FakeHttpServer dropping([](const FakeHttpRequest&) {
    FakeHttpResponse r;
    r.Drop = true;
    return r;
  });
  struct Case {
    const char* name;
    QString url;
    HttpFailure kind;
    bool sent;
  };
  // The first two cases fail before a connection exists, and the ftp URL is refused with nothing
  // sent. Names under .invalid are reserved and do not resolve. The silent and dropping servers do
  // receive the request, hence sent is true.
  const Case cases[] = {
      {"closed port", QStringLiteral("http://127.0.0.1:%1/x").arg(FreeLoopbackPort()), HttpFailure::Connect, false},
      {"unknown host", QStringLiteral("http://host-que-nao-existe.invalid/x"), HttpFailure::Resolve, false},
      {"silent server", silent.BaseUrl() + "/x", HttpFailure::Timeout, true},
      {"dropped answer", dropping.BaseUrl() + "/x", HttpFailure::Other, true},
      {"not http", QStringLiteral("ftp://127.0.0.1/x"), HttpFailure::Other, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest rq = Post(c.url, "{}");
    rq.ResponseTimeoutMs = 300;
    const auto started = Clock::now();
    try {
      HttpSend(rq);
      ADD_FAILURE() << "no exception";
    } catch (const EHttpTransport& e) {
      EXPECT_EQ(e.Kind(), c.kind) << e.Message().toStdString();
      EXPECT_EQ(e.RequestSent(), c.sent) << e.Message().toStdString();
      EXPECT_FALSE(e.Message().isEmpty());
    }
    // Leaves room for the 2000 ms connect limit plus the 300 ms response limit.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
  }
}

TEST(HttpClient, RefusesHeadersThatWouldSmuggleOthers) {
  FakeHttpServer server([](const FakeHttpRequest&) { return FakeHttpResponse::Json(200, "{}"); });
  // A line break in a name or value would start another header line. A colon in the name shifts
  // the split: "X-A: B" with value "1" would be read as header X-A with value "B: 1".
  const HttpHeader cases[] = {{"X-Api-Key", "abc\r\nX-Admin: 1"}, {"X-Api-Key", "abc\nX"}, {"X-A\r\nB", "1"}, {"X-A: B", "1"}};
  for (const HttpHeader& h : cases) {
    HttpRequest rq = Post(server.BaseUrl() + "/x", "{}");
    // Pushed straight into Headers, without SetHeader, so it is HttpSend that must refuse them.
    rq.Headers.push_back(h);
    try {
      HttpSend(rq);
      ADD_FAILURE() << h.Name.constData();
    } catch (const EHttpTransport& e) {
      EXPECT_FALSE(e.RequestSent());
      // The value may be a key, so the error text must not repeat it.
      EXPECT_FALSE(e.Message().contains("abc"));
    }
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(HttpClient, AbortHookEndsASlowAnswerPromptly) {
  FakeHttpServer server([](const FakeHttpRequest&) {
    FakeHttpResponse r = FakeHttpResponse::Json(201, "{}");
    // With a 20 s delay here and a 60 s response timeout below, the abort hook is what can end the
    // call within the 500 ms allowed.
    r.DelayMs = 20000;
    return r;
  });
  std::atomic<bool> stop{false};
  HttpRequest rq = Post(server.BaseUrl() + "/slow", "{}");
  rq.ResponseTimeoutMs = 60000;
  rq.Abort = [&] { return stop.load(); };
  Clock::time_point askedAt, stoppedAt;
  std::thread stopper([&] {
    // Waiting for the request to arrive makes the abort fall while the client awaits the answer,
    // not while it connects.
    server.WaitForRequests(1, 5000);
    askedAt = Clock::now();
    stop = true;
  });
  try {
    HttpSend(rq);
    ADD_FAILURE() << "no exception";
  } catch (const EHttpTransport& e) {
    stoppedAt = Clock::now();
    EXPECT_EQ(e.Kind(), HttpFailure::Aborted);
  }
  // Joining first makes it valid to read askedAt, which the other thread wrote.
  stopper.join();
  EXPECT_LT(stoppedAt - askedAt, std::chrono::milliseconds(500));
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(HttpClient, VerifiesTheServerCertificate) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString key = dir.filePath("key.pem"), cert = dir.filePath("cert.pem");
  QProcess gen;
  // The certificate signs itself, so no default trust store vouches for it. The URL names an IP
  // address, so the certificate carries it as subjectAltName. The key is left unencrypted (-nodes)
  // so that s_server does not ask for a passphrase.
  gen.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
  ASSERT_TRUE(gen.waitForFinished(30000));
  ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();

  const int port = FreeLoopbackPort();
  QProcess tls;
  // With -www the server answers a GET with a status page, which gives the last request its 200.
  tls.start("openssl", {"s_server", "-quiet", "-accept", QString::number(port), "-cert", cert, "-key", key, "-www"});
  ASSERT_TRUE(tls.waitForStarted());
  HttpRequest rq;
  rq.Url = QStringLiteral("https://127.0.0.1:%1/").arg(port);
  rq.ConnectTimeoutMs = 2000;
  rq.ResponseTimeoutMs = 2000;
  // The server needs a moment to listen; a refused connection means "not yet".
  bool refusedUntrusted = false;
  // Tries for about 5 s, 50 times 100 ms. A connection failure is the one result that is retried;
  // a success or another kind of error settles the matter.
  for (int attempt = 0; attempt < 50 && !refusedUntrusted; ++attempt) {
    try {
      HttpSend(rq);
      ADD_FAILURE() << "an untrusted certificate was accepted";
      break;
    } catch (const EHttpTransport& e) {
      if (e.Kind() == HttpFailure::Connect) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      EXPECT_EQ(e.Kind(), HttpFailure::Tls) << e.Message().toStdString();
      // The handshake fails before any HTTP bytes go out.
      EXPECT_FALSE(e.RequestSent());
      refusedUntrusted = true;
    }
  }
  EXPECT_TRUE(refusedUntrusted);

  QFile pem(cert);
  ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
  // The same request succeeds once the self-signed certificate is itself the trusted bundle, so
  // the earlier refusal was about trust and not about the address.
  rq.CaBundlePem = pem.readAll();
  const HttpResponse resp = HttpSend(rq);
  EXPECT_EQ(resp.Status, 200);
  tls.kill();
  tls.waitForFinished();
}

TEST(HttpClient, UrlIsSecureOrLocal) {
  const std::pair<const char*, bool> cases[] = {
      {"https://loja.example.com", true},   {"HTTPS://loja.example.com/api", true},
      {"http://loja.example.com", false},   {"http://127.0.0.1:8080", true},
      {"http://localhost/x", true},         {"http://[::1]:90/", true},
      {"http://127.0.0.1.example.com", false}, {"http://10.0.0.5", false},
      {"ftp://127.0.0.1", false},           {"", false},
      {"loja.example.com", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(HttpUrlIsSecureOrLocal(url), expected) << url;
}

// The limit counts UTF-16 units, not bytes: "ção" is 5 bytes but 3 units and fits in 3. The emoji
// takes two units, so "a😀b" cut at 2 would split it and gives "a", while 3 gives "a😀".
TEST(HttpClient, BodyPrefixNeverCutsACharacter) {
  EXPECT_EQ(HttpBodyPrefix("abc", 300), "abc");
  EXPECT_EQ(HttpBodyPrefix(QString("ção").toUtf8() + "xyz", 3), "ção");
  EXPECT_EQ(HttpBodyPrefix(QString("a😀b").toUtf8(), 2), "a");
  EXPECT_EQ(HttpBodyPrefix(QString("a😀b").toUtf8(), 3), "a😀");
  EXPECT_EQ(HttpBodyPrefix(QByteArray(400, 'z'), 300).size(), 300);
}

// A server that keeps the link alive with a byte now and then still meets the
// whole exchange's deadline; a body past the caller's limit is refused, not
// read into memory.
TEST(HttpClient, DeadlineAndBodyLimitHoldAgainstATricklingServer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(fd, 4);
  std::atomic<bool> done{false};
  // First connection: headers, then one byte every 100 ms. Second: a large body at once.
  std::thread peer([&] {
    for (int conn = 0; conn < 2; ++conn) {
      const int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      if (conn == 0) {
        // Promises 1000 bytes while the loop below sends at most 300, so the body cannot complete.
        // The -1 leaves out the string's closing NUL.
        const char head[] = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
        (void)::send(c, head, sizeof head - 1, MSG_NOSIGNAL);
        // Up to 300 bytes at 100 ms make 30 s. The loop ends sooner when done is set or when the
        // client has closed; MSG_NOSIGNAL turns the latter into an error return instead of a
        // SIGPIPE that would kill the process.
        for (int i = 0; i < 300 && !done; ++i) {
          if (::send(c, "x", 1, MSG_NOSIGNAL) != 1) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      } else {
        // 1 MiB, sixteen times the 64 KiB the second request accepts.
        const QByteArray body(1 << 20, 'y');
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        (void)::send(c, head.constData(), head.size(), MSG_NOSIGNAL);
        (void)::send(c, body.constData(), body.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    }
  });
  const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(addr.sin_port));

  HttpRequest slow;
  slow.Url = url;
  slow.ConnectTimeoutMs = 1000;
  slow.ResponseTimeoutMs = 1000;
  const auto t0 = Clock::now();
  try {
    HttpSend(slow);
    ADD_FAILURE() << "no exception";
  } catch (const EHttpTransport& e) {
    EXPECT_EQ(e.Kind(), HttpFailure::Timeout);
  }
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(8000));  // the trickle alone lasts 30 s
  // Lets the peer leave the trickle, close this connection and accept the next one, which may wait
  // in the listen backlog until then.
  done = true;

  HttpRequest big;
  big.Url = url;
  big.MaxBodyBytes = 64 * 1024;
  try {
    HttpSend(big);
    ADD_FAILURE() << "no exception";
  } catch (const EHttpTransport& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("grande demais"))) << e.Message().toStdString();
  }
  // The thread uses fd and done by reference, so it must finish before either goes away.
  peer.join();
  ::close(fd);
}
