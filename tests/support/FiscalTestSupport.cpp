/*
 * Gives fiscal tests their surroundings: certificates made with the openssl program, a loopback
 * SOAP authority, a sample note and XPath helpers for looking into XML. The authority runs on one
 * thread, which records a request, checks its message against the schema and calls the test's
 * handler only if the schema did not refuse it. Handlers can build their answers from the static
 * reply builders, with KeyOf taking the access key out of the request. The national service's
 * check works the same way but is called by a FakeHttpServer handler itself.
 */
#include "FiscalTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <chrono>
#include <stdexcept>

#include "NfeDocument.h"

QByteArray TestCertificate::PfxBytes() const {
  QFile f(pfxPath);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("no pfx");
  return f.readAll();
}

// Runs a program to its end and collects its output. When it cannot be started, the result comes
// back with its initial values; a crash gives exit code -1.
ToolResult RunTool(const QString& program, const QStringList& args, int timeoutMs) {
  QProcess p;
  p.start(program, args);
  ToolResult r;
  if (!p.waitForStarted(timeoutMs)) return r;
  // Gives the tool an end of file on its input, so one that reads from it does not wait for more.
  p.closeWriteChannel();
  p.waitForFinished(timeoutMs);
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

// Works in three openssl steps: a new key with its request, a self-signed certificate made from
// that request, and a PFX holding both. Each step reads files left by the one before, and a
// failing step throws with openssl's error text. The end date comes from days, which may be
// negative for an expired certificate, and a positive startDays gives one that is not valid yet.
TestCertificate MakeTestCertificate(const QString& dir, const QString& cnpj, int days, bool legacy, const QString& holder,
                                    int startDays) {
  QDir().mkpath(dir);
  TestCertificate c;
  c.dir = dir;
  c.password = QStringLiteral("s3nh@ de teste");
  const QString ca = dir + QStringLiteral("/ca");
  // The ca folder is openssl's issuing database. Clearing it lets a second call for the same dir
  // start again with an empty index and serial 01.
  QDir(ca).removeRecursively();
  QDir().mkpath(ca + QStringLiteral("/newcerts"));
  // openssl ca expects its index file to exist, even when nothing has been issued, so an empty one
  // is created.
  QFile(ca + QStringLiteral("/index.txt")).open(QIODevice::WriteOnly);
  {
    QFile s(ca + QStringLiteral("/serial"));
    s.open(QIODevice::WriteOnly);
    s.write("01\n");
  }
  {
    QFile cnf(ca + QStringLiteral("/ca.cnf"));
    cnf.open(QIODevice::WriteOnly);
    // The policy asks for a common name alone, which is all the request's subject holds. The ext
    // section is applied by the -extensions argument below and puts the CNPJ in the
    // subjectAltName; with no CNPJ that field still gets fourteen zeros.
    cnf.write(QStringLiteral("[ ca ]\ndefault_ca = d\n[ d ]\ndatabase = %1/index.txt\nnew_certs_dir = %1/newcerts\n"
                             "serial = %1/serial\ndefault_md = sha256\npolicy = p\nunique_subject = no\n"
                             "[ p ]\ncommonName = supplied\n[ ext ]\nbasicConstraints = critical,CA:TRUE\n"
                             "keyUsage = digitalSignature, keyCertSign, nonRepudiation, keyEncipherment\n"
                             "subjectAltName = otherName:2.16.76.1.3.3;IA5STRING:%2\n")
                  .arg(ca, cnpj.isEmpty() ? QStringLiteral("00000000000000") : cnpj)
                  .toUtf8());
  }
  const QString key = dir + QStringLiteral("/key.pem");
  c.certPem = dir + QStringLiteral("/cert.pem");
  c.pfxPath = dir + QStringLiteral("/cert.pfx");
  // The common name has the form holder:cnpj, or just the holder when there is no CNPJ.
  const QString cn = cnpj.isEmpty() ? holder : holder + u':' + cnpj;
  ToolResult r = RunTool(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                                                     QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                                                     QStringLiteral("-out"), ca + QStringLiteral("/req.csr"), QStringLiteral("-subj"),
                                                     QStringLiteral("/CN=") + cn});
  if (r.exitCode != 0) throw std::runtime_error("openssl req: " + r.err.toStdString());
  // The end: `days` from now, or the end of today (local time) for 0.
  const QDateTime now = QDateTime::currentDateTime();
  QDateTime end = days == 0 ? QDateTime(now.date(), QTime(23, 59, 59)) : now.addDays(days);
  // Taking the earlier of now and end keeps the start before the end for expired certificates too.
  // With days = -5 the validity runs from 35 to 5 days ago; with days = 10 it runs from 30 days
  // ago to 10 days ahead.
  QDateTime start = startDays > 0 ? now.addDays(startDays) : std::min(now, end).addDays(-30);
  // openssl reads these stamps as UTC, hence the conversion before the Z is added. 03:04:05 UTC on
  // 2 January 2026 becomes 20260102030405Z.
  auto stamp = [](const QDateTime& d) { return d.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) + u'Z'; };
  r = RunTool(QStringLiteral("openssl"),
              {QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-selfsign"), QStringLiteral("-config"),
               ca + QStringLiteral("/ca.cnf"), QStringLiteral("-keyfile"), key, QStringLiteral("-in"), ca + QStringLiteral("/req.csr"),
               QStringLiteral("-out"), c.certPem, QStringLiteral("-startdate"), stamp(start), QStringLiteral("-enddate"), stamp(end),
               QStringLiteral("-extensions"), QStringLiteral("ext"), QStringLiteral("-notext")});
  if (r.exitCode != 0) throw std::runtime_error("openssl ca: " + r.err.toStdString());
  QStringList args{QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"), c.certPem, QStringLiteral("-inkey"), key,
                   QStringLiteral("-out"), c.pfxPath, QStringLiteral("-passout"), QStringLiteral("pass:") + c.password};
  // Asks openssl for the older container algorithms, so that reading such files can be tested as
  // well.
  if (legacy) args << QStringLiteral("-legacy");
  r = RunTool(QStringLiteral("openssl"), args);
  if (r.exitCode != 0) throw std::runtime_error("openssl pkcs12: " + r.err.toStdString());
  return c;
}

// ---- fake authority ---------------------------------------------------------

FakeAuthority::FakeAuthority(Handler handler) : handler_(std::move(handler)) {
  listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The system chooses the port; getsockname tells which one, and BaseUrl hands it to the tests.
  a.sin_port = 0;
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0)
    throw std::runtime_error("fake authority: cannot listen");
  socklen_t len = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // The thread starts after the socket is listening and port_ is known.
  thread_ = std::thread([this] { Serve(); });
}

// Serve looks at stop_ between connections and while it delays an answer, so the join can last as
// long as a read or handler in progress. The listening socket is closed after that, when the
// thread no longer polls it.
FakeAuthority::~FakeAuthority() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_);
}

QString FakeAuthority::BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1/ws").arg(port_); }

std::vector<FakeAuthority::Request> FakeAuthority::Requests() {
  std::lock_guard<std::mutex> l(mutex_);
  return requests_;
}

void FakeAuthority::SetHandler(Handler h) {
  std::lock_guard<std::mutex> l(mutex_);
  handler_ = std::move(h);
}

namespace {

// What an authority checks before anything else: the message inside the SOAP
// body against its schema in the package shipped beside the programs. A
// refusal is answered as the authority does, cStat 225 in the service's reply.
bool SchemaRefusal(const QByteArray& soap, QByteArray& refusal) {
  // Maps the message's root element to its schema file. A root that is not listed goes unchecked
  // to the handler.
  static const QHash<QByteArray, QString> kSchemas{{"enviNFe", QStringLiteral("enviNFe_v4.00.xsd")},
                                                   {"envEvento", QStringLiteral("envEventoCancNFe_v1.00.xsd")},
                                                   {"consSitNFe", QStringLiteral("consSitNFe_v4.00.xsd")},
                                                   {"consStatServ", QStringLiteral("consStatServ_v4.00.xsd")}};
  const qsizetype open = soap.indexOf("<nfeDadosMsg"), close = soap.lastIndexOf("</nfeDadosMsg>");
  const qsizetype start = open < 0 ? -1 : soap.indexOf('>', open);
  // False means no refusal: either the message passed, or there was nothing here to check.
  if (start < 0 || close < start) return false;
  QByteArray message = soap.mid(start + 1, close - start - 1).trimmed();
  // The declaration is dropped so that the text begins with the root element, as the name search
  // below assumes.
  if (message.startsWith("<?xml")) message = message.mid(message.indexOf("?>") + 2).trimmed();
  qsizetype nameEnd = 1;
  while (nameEnd < message.size() && !QByteArrayView(" \t\r\n/>").contains(message.at(nameEnd))) ++nameEnd;
  // For "<enviNFe versao=..." the search stops at index 8, the space, and the name is the seven
  // characters from index 1.
  const QByteArray root = message.mid(1, nameEnd - 1);
  if (!kSchemas.contains(root)) return false;
  const QString xsd = QCoreApplication::applicationDirPath() + QStringLiteral("/schemas/NFe/") + kSchemas.value(root);
  try {
    if (!nfe::ValidateAgainstSchema(message, xsd)) return false;
  } catch (const Exception& e) {
    // The reply element is named after the request: enviNFe gives retEnviNFe, and consSitNFe gives
    // retConsSitNFe.
    const QByteArray ret = "ret" + root.left(1).toUpper() + root.mid(1);
    // The validator's message is escaped because it may quote tags from the document, which would
    // break the reply's own XML.
    refusal = FakeAuthority::Soap("<" + ret + " xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb>"
                                  "<verAplic>FAKE</verAplic><cStat>225</cStat><xMotivo>Rejeição: Falha no Schema XML: " +
                                  e.Message().toHtmlEscaped().toUtf8() + "</xMotivo><cUF>35</cUF></" + ret + ">");
    return true;
  }
  return false;
}

}  // namespace

// Handles one connection at a time, from accept to close, so a delayed answer also holds back the
// next client. Connections are not reused: the reply says so, and the socket is closed after it.
void FakeAuthority::Serve() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    // The short timeout is what lets the loop notice stop_ while no client comes.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) continue;
    QByteArray in;
    char buf[8192];
    qsizetype headerEnd = -1;
    long contentLength = 0;
    for (;;) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 2000) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, n);
      // Runs once, when the blank line after the headers first appears; the body length is then
      // known, or 0 without a Content-Length.
      if (headerEnd < 0 && (headerEnd = in.indexOf("\r\n\r\n")) >= 0) {
        const QRegularExpression re(QStringLiteral("content-length:\\s*(\\d+)"), QRegularExpression::CaseInsensitiveOption);
        const auto m = re.match(QString::fromLatin1(in.left(headerEnd)));
        contentLength = m.hasMatch() ? m.captured(1).toLong() : 0;
      }
      // The 4 is the blank line's own bytes: with headerEnd = 100 and a length of 50, the request
      // is complete at 154 bytes.
      if (headerEnd >= 0 && in.size() >= headerEnd + 4 + contentLength) break;
    }
    Request req;
    const qsizetype sp1 = in.indexOf(' '), sp2 = in.indexOf(' ', sp1 + 1);
    // The path is what stands between the first two spaces, so "POST /ws/x HTTP/1.1" gives
    // "/ws/x".
    req.path = in.mid(sp1 + 1, sp2 - sp1 - 1);
    req.headers = in.left(headerEnd);
    req.body = in.mid(headerEnd + 4);
    Handler h;
    {
      std::lock_guard<std::mutex> l(mutex_);
      // Recorded ahead of the schema check, so Requests also shows the messages that were refused.
      // The handler is copied under the same lock and called outside it, which lets it use
      // SetHandler or Requests itself.
      requests_.push_back(req);
      h = handler_;
    }
    Reply r;
    // A refusal fills in the body alone and leaves the other reply fields at their initial values;
    // the handler is then not called. With no handler set, the answer is 404.
    if (!SchemaRefusal(req.body, r.body)) r = h ? h(req) : Reply{404, {}, 0, false};
    // Withholding the answer ends as soon as the client gives up and closes.
    for (int waited = 0; waited < r.delayMs && !stop_; waited += 20) {
      pollfd q{fd, POLLIN, 0};
      char c;
      // A readable socket that yields 0 bytes has been closed by the client. Peeking leaves real
      // data in place.
      if (::poll(&q, 1, 20) > 0 && ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) break;
    }
    if (!r.closeWithout && !stop_) {
      const QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                             "Content-Length: " + QByteArray::number(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
      ::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
    }
    ::close(fd);
  }
}

// Wraps a reply in the envelope and result element. The same namespace is used whichever service
// the reply belongs to.
QByteArray FakeAuthority::Soap(const QByteArray& inner) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
         "<soap:Body><nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4\">" +
         inner + "</nfeResultMsg></soap:Body></soap:Envelope>";
}

// Builds the protocol that tells what became of one note. An empty nProt leaves the element out
// altogether instead of sending it empty.
static QByteArray Prot(const QString& chave, int stat, const QString& motivo, const QString& nProt) {
  return "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>FAKE</verAplic><chNFe>" + chave.toLatin1() +
         "</chNFe><dhRecbto>2026-12-17T10:00:00-03:00</dhRecbto>" +
         (nProt.isEmpty() ? QByteArray() : "<nProt>" + nProt.toLatin1() + "</nProt>") + "<cStat>" + QByteArray::number(stat) +
         "</cStat><xMotivo>" + motivo.toUtf8() + "</xMotivo></infProt></protNFe>";
}

// Carries two results: the batch is reported as processed with 104 in every case, while protStat
// inside the protocol says what happened to the note. A refused note therefore still arrives in a
// successful batch reply.
QByteArray FakeAuthority::Autorizacao(const QString& chave, int protStat, const QString& motivo, const QString& nProt) {
  return Soap("<retEnviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>FAKE</verAplic>"
              "<cStat>104</cStat><xMotivo>Lote processado</xMotivo><cUF>35</cUF><dhRecbto>2026-12-17T10:00:00-03:00</dhRecbto>" +
              Prot(chave, protStat, motivo, nProt) + "</retEnviNFe>");
}

// The protocol is included for status 100 alone; other statuses answer with the key and the reason
// but no protocol.
QByteArray FakeAuthority::Consulta(const QString& chave, int cStat, const QString& motivo, const QString& nProt) {
  return Soap("<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>FAKE</verAplic>"
              "<cStat>" + QByteArray::number(cStat) + "</cStat><xMotivo>" + motivo.toUtf8() + "</xMotivo><cUF>35</cUF><chNFe>" +
              chave.toLatin1() + "</chNFe>" + (cStat == 100 ? Prot(chave, 100, motivo, nProt) : QByteArray()) + "</retConsSitNFe>");
}

// Accepts the key either in an Id attribute after "NFe" or in a chNFe element, so it works on a
// sent note as well as on messages that just name one. The first match wins, and an empty string
// means that no 44-digit key was found.
QString FakeAuthority::KeyOf(const QByteArray& body) {
  const QRegularExpression re(QStringLiteral("(?:Id=\"NFe|<chNFe>)(\\d{44})"));
  const auto m = re.match(QString::fromUtf8(body));
  return m.hasMatch() ? m.captured(1) : QString();
}

#include "NfeDocument.h"

// Builds a note from fixed values, so the same arguments give the same note. Model 55 gets a
// recipient with an address, while other models leave the recipient untouched. The totals are
// added up from the items, so a test that changes an item afterwards must adjust them too.
nfe::Note SampleNote(int model, int items) {
  nfe::Note n;
  n.ide.cUF = 35;
  n.ide.natOp = QStringLiteral("VENDA");
  n.ide.mod = model;
  n.ide.serie = 1;
  n.ide.nNF = 123;
  n.ide.dhEmi = QDateTime(QDate(2026, 12, 17), QTime(10, 20, 30));
  n.ide.cMunFG = 3550308;
  n.ide.tpImp = model == 65 ? 4 : 1;
  n.ide.tpAmb = 2;
  n.ide.verProc = QStringLiteral("Lojaflux 1.0");
  n.emitter.CNPJ = QStringLiteral("12345678000195");
  n.emitter.xNome = QStringLiteral("Loja Açaí & Cia Ltda");
  n.emitter.xFant = QStringLiteral("Açaí");
  n.emitter.ender = {QStringLiteral("Rua das Flores"), QStringLiteral("100"), QString(), QStringLiteral("Centro"), 3550308,
                     QStringLiteral("São Paulo"), QStringLiteral("SP"), 1001000, 1058, QStringLiteral("BRASIL"), QStringLiteral("1133334444")};
  n.emitter.IE = QStringLiteral("111222333444");
  n.emitter.CRT = 3;
  if (model == 55) {
    n.dest.present = true;
    n.dest.CNPJ = QStringLiteral("11222333000181");
    n.dest.xNome = QStringLiteral("Cliente Exemplo S/A");
    n.dest.hasAddress = true;
    n.dest.ender = {QStringLiteral("Av. Brasil"), QStringLiteral("5"), QString(), QStringLiteral("Jardim"), 3304557,
                    QStringLiteral("Rio de Janeiro"), QStringLiteral("RJ"), 20000000, 1058, QStringLiteral("BRASIL"), QString()};
    n.dest.indIEDest = 9;
  }
  Money sum;
  for (int i = 1; i <= items; ++i) {
    nfe::Item it;
    it.nItem = i;
    it.cProd = QString::number(1000 + i);
    it.cEAN = it.cEANTrib = QStringLiteral("SEM GTIN");
    it.xProd = QStringLiteral("Produto número %1").arg(i);
    it.NCM = QStringLiteral("61091000");
    it.CFOP = QStringLiteral("5102");
    it.uCom = it.uTrib = QStringLiteral("UN");
    it.qCom = it.qTrib = Money::FromInt(2);
    // The price grows by a cent per item, which keeps the items apart. Item 1 costs 10.51, so two
    // units make 21.02.
    it.vUnCom = it.vUnTrib = Money::FromScaled(1050 + i, 2);
    it.vProd = it.qCom * it.vUnCom;
    it.icms.orig = 0;
    it.icms.CST = QStringLiteral("00");
    it.icms.modBC = 3;
    it.icms.vBC = it.vProd;
    it.icms.pICMS = Money::FromInt(18);
    // Rounded per item, before it enters the total, so the total equals the sum of the printed
    // values. For item 1, 18% of 21.02 is 3.7836, which becomes 3.78.
    it.icms.vICMS = (it.vProd * Money::FromInt(18)).DivInt(100).RoundCents();
    it.pis.CST = QStringLiteral("01");
    it.pis.vBC = it.vProd;
    it.pis.p = Money::FromScaled(165, 2);
    it.pis.v = (it.vProd * *it.pis.p).DivInt(100).RoundCents();
    // COFINS gets a code but no base or amount, so no COFINS total is added below.
    it.cofins.CST = QStringLiteral("07");
    n.total.vBC += it.vProd;
    n.total.vICMS += *it.icms.vICMS;
    n.total.vPIS += *it.pis.v;
    n.total.vProd += it.vProd;
    sum += it.vProd;
    n.items.push_back(it);
  }
  n.total.vNF = sum;
  n.modFrete = 9;
  nfe::Payment p;
  p.tPag = QStringLiteral("01");
  // The customer hands over 10 more than the total and gets it back as change, so vPag less vTroco
  // equals vNF. With one item that is 31.02 paid for 21.02.
  p.vPag = sum + Money::FromInt(10);
  n.pag.push_back(p);
  n.vTroco = Money::FromInt(10);
  n.infCpl = QStringLiteral("Venda 77 - PDV 1");
  return n;
}

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace {
// Parses the XML, evaluates expr and passes the result to f. The document and result are freed
// before returning, so f must return a value of its own and no pointer into them. Malformed XML
// throws, while an invalid expression reaches f as a null object, which f has to allow for.
template <class F>
auto WithXPath(const QByteArray& xml, const QString& expr, F f) {
  xmlDoc* doc = xmlReadMemory(xml.constData(), int(xml.size()), "t.xml", nullptr, XML_PARSE_NONET);
  if (!doc) throw std::runtime_error("xml inválido");
  xmlXPathContext* ctx = xmlXPathNewContext(doc);
  // XPath 1.0 does not apply a document's default namespace to unprefixed names, so callers write
  // n: for fiscal elements and ds: for signature ones; "//infNFe" would find nothing in a note.
  xmlXPathRegisterNs(ctx, BAD_CAST "n", BAD_CAST "http://www.portalfiscal.inf.br/nfe");
  xmlXPathRegisterNs(ctx, BAD_CAST "ds", BAD_CAST "http://www.w3.org/2000/09/xmldsig#");
  xmlXPathObject* obj = xmlXPathEvalExpression(BAD_CAST expr.toUtf8().constData(), ctx);
  auto r = f(obj);
  xmlXPathFreeObject(obj);
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
  return r;
}
}  // namespace

// Returns the text of the first matching node. An empty string can mean no match or an empty
// element; XPathCount tells them apart. Expressions that yield a string or number have no node set
// and also give an empty string.
QString XPathText(const QByteArray& xml, const QString& expr) {
  return WithXPath(xml, expr, [](xmlXPathObject* o) {
    if (!o || !o->nodesetval || o->nodesetval->nodeNr == 0) return QString();
    xmlChar* c = xmlNodeGetContent(o->nodesetval->nodeTab[0]);
    QString s = QString::fromUtf8(reinterpret_cast<const char*>(c));
    // xmlNodeGetContent returns a copy that belongs to the caller, so it is released once the
    // QString has been made.
    xmlFree(c);
    return s;
  });
}

// Counts the nodes that expr selects, giving 0 for an invalid expression or one that does not
// yield nodes.
int XPathCount(const QByteArray& xml, const QString& expr) {
  return WithXPath(xml, expr, [](xmlXPathObject* o) { return o && o->nodesetval ? o->nodesetval->nodeNr : 0; });
}

QString WriteTestFile(const QString& dir, const QString& name, const QByteArray& bytes) {
  // Opening a file for writing does not create missing folders, so the folder is made first.
  QDir().mkpath(dir);
  const QString path = dir + u'/' + name;
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
  return path;
}

// ---- the national NFS-e service's schema check ---------------------------------------

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "FakeHttpServer.h"
#include "NfseNacional.h"

// Meant to be called at the start of a test's handler: on true the handler returns refusal as its
// answer, on false refusal is untouched and the handler goes on. Requests other than POST, and
// bodies that are not JSON or lack both fields, count as not refused.
bool NationalSchemaRefusal(const FakeHttpRequest& request, FakeHttpResponse& refusal) {
  if (request.Method != "POST") return false;
  const QJsonObject o = QJsonDocument::fromJson(request.Body).object();
  const QString dps = o.value(QStringLiteral("dpsXmlGZipB64")).toString();
  const QString event = o.value(QStringLiteral("pedidoRegistroEventoXmlGZipB64")).toString();
  if (dps.isEmpty() && event.isEmpty()) return false;
  try {
    // Unpacking is inside the try as well, so an Exception thrown there is answered like a schema
    // error. If both fields are present, the DPS alone is checked.
    if (!dps.isEmpty())
      nfse::ValidateDps(nfse::GunzipBase64(dps.toLatin1()), nfse::SchemaDir());
    else
      nfse::ValidateEvent(nfse::GunzipBase64(event.toLatin1()), nfse::SchemaDir());
    return false;
  } catch (const Exception& e) {
    QJsonObject err{{QStringLiteral("Codigo"), QStringLiteral("E1235")},
                    {QStringLiteral("Descricao"), QStringLiteral("Falha no esquema XML")},
                    {QStringLiteral("Complemento"), e.Message()}};
    refusal = FakeHttpResponse::Json(
        400, QJsonDocument(QJsonObject{{QStringLiteral("erros"), QJsonArray{err}}}).toJson(QJsonDocument::Compact));
    return true;
  }
}
