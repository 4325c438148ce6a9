#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "EscPos.h"
#include "EscPosReader.h"

namespace {

QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// The message of the EEscPos that `fn` raises, or "" when it raises none.
template <class F>
QString EscPosError(F fn) {
  try {
    fn();
  } catch (const EEscPos& e) {
    return e.Message();
  }
  return {};
}

// A loopback port on which nothing listens.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

TEST(EscPos, TagsBecomeEpsonCommands) {
  struct Case {
    const char* tagged;
    int columns;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"</ce>A\r\nB", 48, Hex("1b610141") + "\nB"},
      {"</ae></ad>x", 48, Hex("1b61001b610278")},
      {"<n>x</n>", 48, Hex("1b210878") + Hex("1b2100")},
      {"<N>x</N>", 48, Hex("1b210878") + Hex("1b2100")},
      // the styles combine in one mode byte and are cleared one by one
      {"<c><n>x</c>y</n>", 48, Hex("1b2101") + Hex("1b210978") + Hex("1b210879") + Hex("1b2100")},
      {"<e><a><s>z</s></a></e>", 48, Hex("1b2120") + Hex("1b2130") + Hex("1b21b07a") + Hex("1b2130") +
                                         Hex("1b2120") + Hex("1b2100")},
      {"<n></n>", 48, Hex("1b2108") + Hex("1b2100")},
      {"</n>", 48, QByteArray()},  // nothing to clear
      {"</linha_simples>\r\n", 5, "-----\n"},
      {"</linha_dupla>", 3, "==="},
      {"fim\r\n</corte_total>", 48, "fim\n\n\n\n" + Hex("1d5600")},
      {"</corte_parcial>", 48, "\n\n\n" + Hex("1d5601")},
      // anything that is no known tag prints as it stands
      {"a<b", 48, "a<b"},
      {"(n>x", 48, "(n>x"},
      {"<x>1</y>", 48, "<x>1</y>"},
      {"<", 48, "<"},
      {"A\rB\nC", 48, "AB\nC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tagged);
    EXPECT_EQ(EscPosDecodeTags(QByteArray(c.tagged), c.columns, 3).toHex(' '), c.bytes.toHex(' '));
  }
}

TEST(EscPos, TextGoesOutInCodePage850) {
  struct Case {
    const char16_t* text;
    QByteArray bytes;
  };
  const Case cases[] = {
      {u"ç ã ê é º · Ã Ç", Hex("87 20 c6 20 88 20 82 20 a7 20 fa 20 c7 20 80")},
      {u"Pão R$ 1,00", QByteArray("P\xC6o R$ 1,00")},
      // one byte per character, so that columns still line up
      {u"a—b–c“d”e‘f’g…", "a-b-c\"d\"e'f'g."},
      {u"őŵ", "ow"},  // outside the page: the base letter
      {u"€😀x", "??x"},
      {u"", ""},
  };
  for (const Case& c : cases) {
    const QString text = QString::fromUtf16(c.text);
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(EscPosCp850(text).toHex(' '), c.bytes.toHex(' '));
  }
  // Every byte of the page reads back as itself.
  QByteArray all;
  for (int b = 0x20; b < 0x100; ++b) all += static_cast<char>(b);
  all.remove(0x7F - 0x20, 1);
  EXPECT_EQ(EscPosCp850(EscPosFromCp850(all)).toHex(), all.toHex());
  // and the reader's iconv agrees with the table
  EXPECT_EQ(ReadEscPos(EscPosCp850(QStringLiteral("Eletrônica NÃO º"))).Texts(),
            QStringList{QStringLiteral("Eletrônica NÃO º")});
}

TEST(EscPos, RasterImagesAreRowsOfBits) {
  // 10 x 2 dots: a diagonal pair and the last dot of the second row.
  std::vector<bool> dots(20, false);
  dots[0] = true;
  dots[11] = true;
  dots[19] = true;
  EXPECT_EQ(EscPosRaster(dots, 10, 2).toHex(' '), Hex("1d 76 30 00 02 00 02 00 80 00 40 40").toHex(' '));

  // 2 x 2 modules, 2 dots each, a light border of one module: 8 x 8 dots.
  const std::vector<bool> modules = {true, false, false, true};
  const EscPosRead r = ReadEscPos(EscPosModulesRaster(modules, 2, 2, 1));
  ASSERT_EQ(r.images.size(), 1u);
  const EscPosReadImage& img = r.images[0];
  EXPECT_EQ(img.width, 8);
  EXPECT_EQ(img.height, 8);
  QString rows;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) rows += img.dots[y * 8 + x] ? u'#' : u'.';
    rows += u'|';
  }
  EXPECT_EQ(rows, QStringLiteral("........|........|..##....|..##....|....##..|....##..|........|........|"));
  EXPECT_TRUE(EscPosRaster({}, 0, 0).isEmpty());
}

TEST(EscPos, PortsWriteTheJobToAFileATcpPrinterAndASerialDevice) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("cupom.bin"));
  for (const char* job : {"primeiro trabalho, mais longo", "segundo"}) {
    EscPosPrinter p;
    p.Port = QStringLiteral("FILE:") + file;
    p.AddTagged(QByteArray("<n>") + job + "</n>");
    p.Send();
  }
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // each job replaces the last one, reset and code page first
  EXPECT_EQ(f.readAll().toHex(' '), (Hex("1b 40 1b 74 02 1b 21 08") + "segundo" + Hex("1b 21 00")).toHex(' '));

  // A network printer on a loopback port.
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lfd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  QByteArray received;
  std::thread server([&] {
    const int c = ::accept(lfd, nullptr, nullptr);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(c, buf, sizeof buf)) > 0) received.append(buf, n);
    ::close(c);
  });
  QByteArray big(200000, 'x');  // more than one socket buffer's worth
  {
    EscPosPort port(QStringLiteral("tcp:127.0.0.1:%1").arg(ntohs(a.sin_port)), 2000, 5000);
    port.Write("ola\n");
    port.Write(big);
  }
  server.join();
  ::close(lfd);
  EXPECT_EQ(received, "ola\n" + big);

  // A serial port: a pseudo-terminal, set to the speed the port names.
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  {
    EscPosPort port(QStringLiteral("%1:19200").arg(QString::fromLatin1(name)), 2000, 2000);
    port.Write("\x1b@serial\n");
  }
  termios t{};
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), speed_t(B19200));
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);  // LF goes out as it is, no CR added
  char buf[64] = {};
  const ssize_t n = ::read(master, buf, sizeof buf);
  EXPECT_EQ(QByteArray(buf, n > 0 ? n : 0), QByteArray("\x1b@serial\n"));
  ::close(master);
  ::close(slave);
}

TEST(EscPos, APrinterThatIsAbsentOffOrMisnamedFailsWithinTheTimeOut) {
  const QString refused = QStringLiteral("TCP:127.0.0.1:%1").arg(ClosedPort());
  struct Case {
    QString port;
    QString message;
  };
  const Case cases[] = {
      {refused, QStringLiteral("Não foi possível conectar a %1: conexão recusada.").arg(refused)},
      {QStringLiteral("/dev/usb/lp-que-nao-existe"),
       QStringLiteral("Não foi possível abrir /dev/usb/lp-que-nao-existe: dispositivo ou arquivo não encontrado.")},
      {QStringLiteral("/dev/null:9600"), QStringLiteral("/dev/null não é uma porta serial: a velocidade não se aplica.")},
      {QStringLiteral("/dev/ttyS0:12345"), QStringLiteral("Velocidade de porta serial inválida: 12345.")},
      {QStringLiteral("/tmp"), QStringLiteral("Não foi possível abrir /tmp: é uma pasta.")},
      {QStringLiteral("TCP:"), QStringLiteral("Porta de impressora inválida: TCP:.")},
      {QStringLiteral("TCP:impressora:porta"), QStringLiteral("Porta de impressora inválida: TCP:impressora:porta.")},
      {QStringLiteral("TCP:10.0.0.1:70000"), QStringLiteral("Porta de impressora inválida: TCP:10.0.0.1:70000.")},
      {QStringLiteral("FILE:"), QStringLiteral("Porta de impressora inválida: FILE:.")},
      {QStringLiteral("COM1"), QStringLiteral("Porta de impressora inválida: COM1 (use TCP:endereço[:porta], um "
                                              "dispositivo /dev/... ou FILE:arquivo).")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port.toStdString());
    const auto t0 = Clock::now();
    EscPosPort port(c.port, 3000, 3000);
    EXPECT_EQ(EscPosError([&] { port.Write("x"); }), c.message);
    EXPECT_LT(Seconds(t0), 3.0);
    EXPECT_FALSE(port.IsOpen());
  }

  // A file port is never opened through a symbolic link: the file it names
  // stays as it was; the receipt file itself is the station user's only.
  {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("importante.txt"));
    const QString link = dir.filePath(QStringLiteral("cupom.txt"));
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("conteúdo que não pode sumir");
    t.close();
    ASSERT_TRUE(QFile::link(target, link));
    EscPosPort linked(QStringLiteral("FILE:") + link, 3000, 3000);
    EXPECT_EQ(EscPosError([&] { linked.Write("x"); }),
              QStringLiteral("Não foi possível abrir FILE:%1: é um link simbólico, não um arquivo.").arg(link));
    QFile back(target);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), QByteArray("conteúdo que não pode sumir"));
    const QString plain = dir.filePath(QStringLiteral("recibo.txt"));
    EscPosPort file(QStringLiteral("FILE:") + plain, 3000, 3000);
    file.Write("ok");
    file.Close();
    EXPECT_EQ(QFile::permissions(plain) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    // Nor through a link to a folder anywhere on the path; and a FIFO that
    // nobody reads fails at once instead of holding the print.
    const QString real = dir.filePath(QStringLiteral("real"));
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, dir.filePath(QStringLiteral("atalho"))));
    const QString fifo = dir.filePath(QStringLiteral("fila"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
      QString path;
      QString reason;
    } refused[] = {
        {dir.filePath(QStringLiteral("atalho/cupom.txt")), QStringLiteral("é um link simbólico, não um arquivo")},
        {dir.filePath(QStringLiteral("atalho/../recibo.txt")), QStringLiteral("é um link simbólico, não um arquivo")},
        {fifo, QStringLiteral("dispositivo desligado ou desconectado")},
        {dir.filePath(QStringLiteral("recibo.txt/x")), QStringLiteral("parte do caminho não é uma pasta")},
    };
    for (const auto& r : refused) {
      SCOPED_TRACE(r.path.toStdString());
      const auto t0 = Clock::now();
      EscPosPort port(QStringLiteral("FILE:") + r.path, 3000, 3000);
      const QString erro = EscPosError([&] { port.Write("x"); });
      EXPECT_EQ(erro, QStringLiteral("Não foi possível abrir FILE:%1: %2.").arg(r.path, r.reason));
      EXPECT_LT(Seconds(t0), 3.0);
    }
    EXPECT_FALSE(QFile::exists(real + QStringLiteral("/cupom.txt")));
    // A relative path and one through plain folders still print.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("sub/pasta"))));
    EscPosPort nested(QStringLiteral("FILE:") + dir.filePath(QStringLiteral("sub//pasta/cupom.txt")), 3000, 3000);
    nested.Write("ok");
    nested.Close();
    QFile got(dir.filePath(QStringLiteral("sub/pasta/cupom.txt")));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), QByteArray("ok"));
  }

  // A serial printer that takes nothing (off, out of paper): the write gives
  // up at its time-out instead of holding the register.
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  const auto t0 = Clock::now();
  EscPosPort port(QString::fromLatin1(name), 1000, 300);
  EXPECT_EQ(EscPosError([&] { port.Write(QByteArray(1 << 20, 'x')); }),
            QStringLiteral("A impressora em %1 não recebeu os dados em 0,3 s (desligada ou sem papel?).")
                .arg(QString::fromLatin1(name)));
  EXPECT_LT(Seconds(t0), 3.0);
  ::close(master);
  ::close(slave);
}
