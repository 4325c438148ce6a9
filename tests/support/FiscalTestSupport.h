#pragma once

// Helpers for the fiscal tests: a throw-away A1 certificate made with the
// openssl command, a fake tax authority on 127.0.0.1, and running tools.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct TestCertificate {
  QString dir;
  QString pfxPath;
  QString certPem;  // the certificate alone, for xmlsec1 --verify
  QString password;
  QByteArray PfxBytes() const;
};

// RSA 2048 self-signed, CN "<holder>:<cnpj>" and the ICP-Brasil CNPJ otherName.
// `days` may be 0 (expires today) or negative (already expired). `legacy`
// exports with the old RC2/3DES algorithms that Windows tools still produce.
// A positive `startDays` makes one that is valid only from that many days on.
TestCertificate MakeTestCertificate(const QString& dir, const QString& cnpj, int days = 365, bool legacy = false,
                                    const QString& holder = QStringLiteral("EMPRESA TESTE LTDA"), int startDays = 0);

struct ToolResult {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};
ToolResult RunTool(const QString& program, const QStringList& args, int timeoutMs = 30000);

// A tiny HTTP/1.1 server on 127.0.0.1 and a free port, serving on its own
// thread. The handler answers each POST; a reply can also be withheld.
class FakeAuthority {
 public:
  struct Request {
    QByteArray path, headers, body;
  };
  struct Reply {
    int status = 200;
    QByteArray body;
    int delayMs = 0;           // wait before answering (time-out tests)
    bool closeWithout = false;  // drop the connection without a reply
  };
  using Handler = std::function<Reply(const Request&)>;

  explicit FakeAuthority(Handler handler);
  ~FakeAuthority();
  int Port() const { return port_; }
  QString BaseUrl() const;
  std::vector<Request> Requests();
  void SetHandler(Handler h);

  // A SOAP 1.2 answer around `inner`.
  static QByteArray Soap(const QByteArray& inner);
  // retEnviNFe with a protNFe for `chave` (cStat 100 authorises, others reject).
  static QByteArray Autorizacao(const QString& chave, int protStat, const QString& motivo, const QString& nProt = QString());
  // retConsSitNFe for `chave`: 100 with a protocol, or e.g. 217 (not found).
  static QByteArray Consulta(const QString& chave, int cStat, const QString& motivo, const QString& nProt = QString());
  // The access key inside an enviNFe/consSitNFe request body.
  static QString KeyOf(const QByteArray& body);

 private:
  void Serve();
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Handler handler_;
  std::vector<Request> requests_;
  std::thread thread_;
};

namespace nfe {
struct Note;
}
// A complete note of `items` items (model 55 or 65) from a fictitious shop in SP.
nfe::Note SampleNote(int model, int items);

// Text of the first node matching an XPath; the NF-e namespace is prefix "n",
// XMLDSig is "ds". Empty when nothing matches. XPathCount counts the matches.
QString XPathText(const QByteArray& xml, const QString& expr);
int XPathCount(const QByteArray& xml, const QString& expr);
// Writes bytes to a file under `dir` and returns its path.
QString WriteTestFile(const QString& dir, const QString& name, const QByteArray& bytes);

struct FakeHttpRequest;
struct FakeHttpResponse;
// What the national NFS-e service answers a request whose DPS or cancellation
// event its schema package (shipped beside the programs) refuses: 400 with
// error E1235 naming the fault. False when the request passes, or carries neither.
bool NationalSchemaRefusal(const FakeHttpRequest& request, FakeHttpResponse& refusal);
