/*
 * Turns tagged text and images into ESC/POS bytes and sends them to a network printer, device or
 * file. EscPosPrinter gathers a job in its buffer through AddTagged and AddBytes; Send opens the
 * port, puts the reset and code page commands in front and hands the whole job to
 * EscPosPort::Write. Text should pass through EscPosCp850 before tagging, since the decoder works
 * on bytes. Descriptors are opened non-blocking, and waits for a connection or for room to write
 * use poll with a deadline. Failures surface as EEscPos with a Portuguese message.
 */
#include "EscPos.h"

#include <QFile>
#include <QList>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Code page 850, bytes 0x80 to 0xFF.
const char16_t kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Tries the cheapest exact match first: ASCII passes through, then the table is searched
// backwards, so é (0x00E9, index 2) gives 0x82. After that come look-alike punctuation, the
// unaccented base letter, and finally "?".
char Cp850Byte(char16_t c) {
  if (c < 0x80) return static_cast<char>(c);
  for (int i = 0; i < 128; ++i)
    if (kCp850High[i] == c) return static_cast<char>(0x80 + i);
  switch (c) {
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212:
      return '-';
    case 0x2018: case 0x2019: case 0x201A: case 0x2032:
      return '\'';
    case 0x201C: case 0x201D: case 0x201E: case 0x2033:
      return '"';
    case 0x2022: case 0x2219:
      return static_cast<char>(0xFA);  // middle dot
    case 0x2026:
      return '.';
    default:
      break;
  }
  // A letter whose base form is in the page keeps it (ő -> o).
  const QString base = QString(QChar(c)).normalized(QString::NormalizationForm_D);
  // The comparison with c ends the recursion: a character that does not decompose comes back as
  // itself and falls through to "?".
  if (!base.isEmpty() && base.at(0).unicode() != c) return Cp850Byte(base.at(0).unicode());
  return '?';
}

constexpr char ESC = 0x1B;
constexpr char GS = 0x1D;

// Codes not listed here fall back to the system's own text, which may be in another language.
QString ErrorText(int error) {
  switch (error) {
    case ENOENT: return QStringLiteral("dispositivo ou arquivo não encontrado");
    case EACCES: case EPERM: return QStringLiteral("sem permissão de acesso");
    case ECONNREFUSED: return QStringLiteral("conexão recusada");
    case ETIMEDOUT: return QStringLiteral("tempo esgotado");
    case EHOSTUNREACH: case ENETUNREACH: return QStringLiteral("endereço inalcançável");
    case EBUSY: return QStringLiteral("dispositivo ocupado");
    case ENXIO: case ENODEV: return QStringLiteral("dispositivo desligado ou desconectado");
    case EPIPE: case ECONNRESET: return QStringLiteral("conexão encerrada pela impressora");
    case EIO: return QStringLiteral("erro de entrada e saída");
    case ENOSPC: return QStringLiteral("sem espaço");
    case EISDIR: return QStringLiteral("é uma pasta");
    case ENOTDIR: return QStringLiteral("parte do caminho não é uma pasta");
    case ELOOP: return QStringLiteral("é um link simbólico, não um arquivo");
    default: return QString::fromLocal8Bit(std::strerror(error));
  }
}

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait forever".
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Returns 0 for a speed not in the list; Open relies on that to reject the port text.
speed_t BaudConstant(int speed) {
  switch (speed) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return 0;
  }
}

// Guards toInt, which would also accept a sign. Empty text is refused, so "host:" with nothing
// after the colon is an invalid port.
bool AllDigits(const QString& s) {
  if (s.isEmpty()) return false;
  for (QChar c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

}  // namespace

QByteArray EscPosCp850(const QString& text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // A character outside the basic plane is one character on paper.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      // Skips the second half of the pair, so that it does not print a "?" of its own.
      ++i;
      out += '?';
      continue;
    }
    out += Cp850Byte(c.unicode());
  }
  return out;
}

// Reverses the table lookup. Characters that EscPosCp850 replaced do not come back: a long dash
// returns as "-".
QString EscPosFromCp850(const QByteArray& bytes) {
  QString out;
  out.reserve(bytes.size());
  for (char b : bytes) {
    // char may be signed, and a byte such as 0x82 would then be negative and index outside the
    // table.
    const auto u = static_cast<unsigned char>(b);
    out += u < 0x80 ? QChar(u) : QChar(kCp850High[u - 0x80]);
  }
  return out;
}

// Makes one pass over the bytes. Style state lasts for one call, so a style must be closed in the
// call that opened it: in a later call the closing tag finds no flag set and sends nothing.
QByteArray EscPosDecodeTags(const QByteArray& tagged, int columns, int linesBetween) {
  // Bits of the ESC ! argument. That command sets all these styles at once, so the byte sent must
  // include those still on: "<n>" sends 0x08, a following "<e>" sends 0x28, and "</n>" then leaves
  // 0x20.
  enum Flag : unsigned char { Condensed = 0x01, Bold = 0x08, Tall = 0x10, Wide = 0x20, Underline = 0x80 };
  struct Style {
    const char* tag;
    unsigned char flag;
  };
  static const Style kStyles[] = {{"n", Bold}, {"c", Condensed}, {"e", Wide}, {"a", Tall}, {"s", Underline}};

  QByteArray out;
  out.reserve(tagged.size() + 64);
  unsigned char flags = 0;
  auto setFlags = [&](unsigned char f) {
    if (f == flags) return;
    flags = f;
    out += ESC;
    out += '!';
    out += static_cast<char>(flags);
  };
  auto align = [&](char n) {
    out += ESC;
    out += 'a';
    out += n;
  };
  auto feedAndCut = [&](char mode) {
    // Feeds paper before cutting, so the last printed lines move past the blade. A count of zero
    // or less feeds nothing.
    for (int i = 0; i < linesBetween; ++i) out += '\n';
    out += GS;
    out += 'V';
    out += mode;
  };

  for (qsizetype i = 0; i < tagged.size(); ++i) {
    const char c = tagged.at(i);
    if (c == '\r') continue;  // CR LF is one line break; a lone CR prints nothing
    if (c != '<') {
      out += c;
      continue;
    }
    const qsizetype close = tagged.indexOf('>', i + 1);
    // With no ">" left in the text, this "<" cannot start a tag and prints as is.
    if (close < 0) {
      out += c;
      continue;
    }
    const QByteArray tag = tagged.mid(i + 1, close - i - 1).toLower();
    bool known = true;
    if (tag == "/ce") {
      align(1);
    } else if (tag == "/ae") {
      align(0);
    } else if (tag == "/ad") {
      align(2);
    } else if (tag == "/linha_simples") {
      // The clamp keeps a negative column count from being used as a length.
      out += QByteArray(std::max(columns, 0), '-');
    } else if (tag == "/linha_dupla") {
      out += QByteArray(std::max(columns, 0), '=');
    } else if (tag == "/corte_total") {
      feedAndCut(0);
    } else if (tag == "/corte_parcial") {
      feedAndCut(1);
    } else {
      known = false;
      for (const Style& s : kStyles) {
        if (tag == s.tag) {
          setFlags(flags | s.flag);
          known = true;
        } else if (tag.size() > 1 && tag.at(0) == '/' && tag.mid(1) == s.tag) {
          setFlags(flags & ~s.flag);
          known = true;
        }
      }
    }
    // For an unknown tag just the "<" is printed and scanning goes on right after it. In "a < b
    // <n>" the first "<" pairs with the final ">" and matches nothing, yet "<n>" is still found
    // later.
    if (known)
      i = close;
    else
      out += c;
  }
  return out;
}

QByteArray EscPosRaster(const std::vector<bool>& dots, int width, int height) {
  // Bad sizes or too few dots give an empty result, which adds nothing to a job.
  if (width <= 0 || height <= 0 || dots.size() < static_cast<size_t>(width) * height) return {};
  // Rows are padded to whole bytes: 10 dots take 2 bytes, and the last 6 bits stay white.
  const int rowBytes = (width + 7) / 8;
  QByteArray out;
  out.reserve(8 + rowBytes * height);
  out += GS;
  out += 'v';
  out += '0';
  out += char(0);
  // Width goes out in bytes and height in dots, low byte first: a height of 300 is sent as 0x2C,
  // 0x01. Both must fit in 16 bits.
  out += static_cast<char>(rowBytes & 0xFF);
  out += static_cast<char>((rowBytes >> 8) & 0xFF);
  out += static_cast<char>(height & 0xFF);
  out += static_cast<char>((height >> 8) & 0xFF);
  for (int y = 0; y < height; ++y) {
    for (int bx = 0; bx < rowBytes; ++bx) {
      unsigned char b = 0;
      for (int bit = 0; bit < 8; ++bit) {
        const int x = bx * 8 + bit;
        // The leftmost dot is the highest bit. The x < width test keeps padding bits from reading
        // into the next row.
        if (x < width && dots[static_cast<size_t>(y) * width + x]) b |= static_cast<unsigned char>(0x80 >> bit);
      }
      out += static_cast<char>(b);
    }
  }
  return out;
}

QByteArray EscPosModulesRaster(const std::vector<bool>& modules, int size, int dotsPerModule, int quiet) {
  if (size <= 0 || dotsPerModule <= 0 || quiet < 0 || modules.size() < static_cast<size_t>(size) * size) return {};
  // The border counts on both sides: 21 modules, 4 dots each and a quiet zone of 4 give (21 + 8) *
  // 4 = 116 dots, with the first module starting at dot 16.
  const int side = (size + 2 * quiet) * dotsPerModule;
  std::vector<bool> dots(static_cast<size_t>(side) * side, false);
  for (int my = 0; my < size; ++my)
    for (int mx = 0; mx < size; ++mx) {
      if (!modules[static_cast<size_t>(my) * size + mx]) continue;
      const int x0 = (mx + quiet) * dotsPerModule, y0 = (my + quiet) * dotsPerModule;
      for (int dy = 0; dy < dotsPerModule; ++dy)
        for (int dx = 0; dx < dotsPerModule; ++dx) dots[static_cast<size_t>(y0 + dy) * side + x0 + dx] = true;
    }
  return EscPosRaster(dots, side, side);
}

// ---------------------------------------------------------------------------
// Port

namespace {

// Opens a FILE: port's path for writing one folder at a time, never through a
// symbolic link at any step (a link would truncate whatever file it names),
// and without blocking: a FIFO nobody reads fails at once (ENXIO) instead of
// holding the print. Returns the descriptor, or -1 with errno set.
int OpenFileNoLinks(const QByteArray& path) {
  const bool absolute = path.startsWith('/');
  // A relative path starts from AT_FDCWD, a negative marker rather than a real descriptor, which
  // is why the closes below test dir >= 0.
  int dir = absolute ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
  if (dir == -1 && absolute) return -1;
  const QList<QByteArray> parts = path.split('/');
  int last = int(parts.size()) - 1;
  while (last >= 0 && parts[last].isEmpty()) --last;
  // A path of nothing but slashes, or one ending in a slash, names a folder and not a file.
  if (last < 0 || path.endsWith('/')) {
    if (dir >= 0) ::close(dir);
    errno = EISDIR;
    return -1;
  }
  for (int i = 0; i < last; ++i) {
    if (parts[i].isEmpty()) continue;
    // O_NOFOLLOW guards just the last component of the path it is given, so each folder is opened
    // separately, relative to the one before.
    const int next = ::openat(dir, parts[i].constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    if (next < 0 && e == ENOTDIR) {
      // A link to a folder reads as "not a folder" under O_NOFOLLOW: say what it is.
      struct stat st{};
      if (::fstatat(dir, parts[i].constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) e = ELOOP;
    }
    // The parent can go once the next folder is open. The error was saved above because close may
    // change errno.
    if (dir >= 0) ::close(dir);
    if (next < 0) {
      errno = e;
      return -1;
    }
    dir = next;
  }
  // An existing file is emptied at this point; a new one gets access for its owner at most.
  const int fd = ::openat(dir, parts[last].constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  const int e = errno;
  if (dir >= 0) ::close(dir);
  errno = e;
  return fd;
}

}  // namespace

EscPosPort::EscPosPort(QString port, int connectTimeoutMs, int writeTimeoutMs)
    : port_(std::move(port)), connectTimeoutMs_(connectTimeoutMs), writeTimeoutMs_(writeTimeoutMs) {}

EscPosPort::~EscPosPort() { Close(); }

// Takes the error number as a value, so a caller can save errno before Close() has a chance to
// change it.
void EscPosPort::Fail(const QString& what, int error) const {
  throw EEscPos(QStringLiteral("%1 %2: %3.").arg(what, port_, ErrorText(error)));
}

// Does nothing when already open. The port text is parsed here and not in the constructor, so a
// bad one throws on first use.
void EscPosPort::Open() {
  if (fd_ >= 0) return;
  const QString p = port_.trimmed();
  if (p.startsWith(QLatin1String("TCP:"), Qt::CaseInsensitive)) {
    QString rest = p.mid(4).trimmed();
    QString host = rest;
    int port = 9100;
    if (rest.startsWith(u'[')) {  // [::1]:9100
      const qsizetype end = rest.indexOf(u']');
      host = end > 0 ? rest.mid(1, end - 1) : QString();
      rest = end > 0 ? rest.mid(end + 1) : QString();
      if (rest.startsWith(u':')) {
        // An empty host marks the text as malformed, so "[::1]9100" and "[::1]:x" both end at the
        // check after these branches.
        if (!AllDigits(rest.mid(1))) host.clear();
        port = rest.mid(1).toInt();
      } else if (!rest.isEmpty()) {
        host.clear();
      }
    } else if (rest.count(u':') == 1) {
      // A single colon separates host and port. With several, as in "::1", the text is taken whole
      // as an IPv6 address on port 9100.
      const qsizetype colon = rest.indexOf(u':');
      host = rest.left(colon);
      if (!AllDigits(rest.mid(colon + 1))) host.clear();
      port = rest.mid(colon + 1).toInt();
    }
    // A port number too large for toInt comes back as 0 and is refused here too.
    if (host.isEmpty() || port <= 0 || port > 65535)
      throw EEscPos(QStringLiteral("Porta de impressora inválida: %1.").arg(port_));
    OpenTcp(host, port);
  } else if (p.startsWith(QLatin1String("FILE:"), Qt::CaseInsensitive)) {
    const QString path = p.mid(5).trimmed();
    if (path.isEmpty()) throw EEscPos(QStringLiteral("Porta de impressora inválida: %1.").arg(port_));
    fd_ = OpenFileNoLinks(QFile::encodeName(path));
    if (fd_ < 0) Fail(QStringLiteral("Não foi possível abrir"), errno);
  } else if (p.startsWith(u'/')) {
    QString path = p;
    int speed = 0;
    const qsizetype colon = p.lastIndexOf(u':');
    // "/dev/ttyUSB0:19200" splits into path and speed; if the tail is not all digits, the colon
    // stays part of the path.
    if (colon > 0 && AllDigits(p.mid(colon + 1))) {
      path = p.left(colon);
      speed = p.mid(colon + 1).toInt();
      if (BaudConstant(speed) == 0)
        throw EEscPos(QStringLiteral("Velocidade de porta serial inválida: %1.").arg(p.mid(colon + 1)));
    }
    OpenDevice(path, speed);
  } else {
    throw EEscPos(QStringLiteral("Porta de impressora inválida: %1 (use TCP:endereço[:porta], um dispositivo "
                                 "/dev/... ou FILE:arquivo).")
                      .arg(port_));
  }
}

void EscPosPort::OpenTcp(const QString& host, int port) {
  // One deadline covers all the addresses tried, and the time spent on the name lookup comes off
  // it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(connectTimeoutMs_);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const QByteArray h = host.toUtf8();
  const QByteArray s = QByteArray::number(port);
  const int rc = getaddrinfo(h.constData(), s.constData(), &hints, &list);
  if (rc != 0 || !list)
    throw EEscPos(QStringLiteral("Não foi possível conectar a %1: endereço não encontrado.").arg(port_));
  int lastError = ECONNREFUSED;
  for (addrinfo* a = list; a && fd_ < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int ok = ::connect(fd, a->ai_addr, a->ai_addrlen);
    // A non-blocking connect normally returns before it has finished; the socket turns writable
    // once the attempt ends.
    if (ok != 0 && errno == EINPROGRESS) {
      pollfd pfd{fd, POLLOUT, 0};
      int n;
      do {
        n = ::poll(&pfd, 1, MsLeft(deadline));
      } while (n < 0 && errno == EINTR);
      if (n == 0) {
        lastError = ETIMEDOUT;
      } else {
        // Writable does not mean connected: SO_ERROR tells success (0) from a refused or failed
        // attempt.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) ok = 0;
        else lastError = err;
      }
    } else if (ok != 0) {
      lastError = errno;
    }
    if (ok == 0) {
      // Sends small writes at once instead of holding them back to be merged.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
    } else {
      ::close(fd);
    }
    if (MsLeft(deadline) == 0) break;
  }
  freeaddrinfo(list);
  // Reached after the address list is freed, so the throw does not leak it. The error reported is
  // that of the last failed attempt.
  if (fd_ < 0) Fail(QStringLiteral("Não foi possível conectar a"), lastError);
  isSocket_ = true;
}

// A speed of 0 means the port text gave none: a terminal then gets 9600, and other devices are
// left as they are.
void EscPosPort::OpenDevice(const QString& path, int speed) {
  // Non-blocking: an offline printer would otherwise hold open() or write().
  fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) Fail(QStringLiteral("Não foi possível abrir"), errno);
  struct stat st{};
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    Close();
    Fail(QStringLiteral("Não foi possível abrir"), EISDIR);
  }
  if (::isatty(fd_)) {
    termios t{};
    if (::tcgetattr(fd_, &t) == 0) {
      ::cfmakeraw(&t);
      // CSIZE is a mask over the character size bits, so it has to be cleared before CS8 is set.
      // The rest selects one stop bit, no parity and no hardware flow control.
      t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
      // CLOCAL ignores the modem control lines, so a cable without them still works.
      t.c_cflag |= CS8 | CLOCAL | CREAD;
      const speed_t b = BaudConstant(speed > 0 ? speed : 9600);
      ::cfsetispeed(&t, b);
      ::cfsetospeed(&t, b);
      if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
        const int e = errno;
        Close();
        Fail(QStringLiteral("Não foi possível configurar"), e);
      }
    }
  } else if (speed > 0) {
    Close();
    throw EEscPos(QStringLiteral("%1 não é uma porta serial: a velocidade não se aplica.").arg(path));
  }
}

// Loops because a non-blocking descriptor may take part of the data at a time. A throw leaves the
// port open, and some of the bytes may already have been sent.
void EscPosPort::Write(const QByteArray& bytes) {
  Open();
  // Starts after Open, so time spent connecting does not shorten the time for writing. It bounds
  // the whole job and does not restart with progress.
  const auto deadline = Clock::now() + std::chrono::milliseconds(writeTimeoutMs_);
  qsizetype done = 0;
  while (done < bytes.size()) {
    const size_t n = static_cast<size_t>(bytes.size() - done);
    // Without MSG_NOSIGNAL, a connection closed by the printer would raise SIGPIPE, which ends the
    // process by default; this way it arrives as EPIPE.
    const ssize_t w = isSocket_ ? ::send(fd_, bytes.constData() + done, n, MSG_NOSIGNAL)
                                : ::write(fd_, bytes.constData() + done, n);
    if (w > 0) {
      done += w;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Fail(QStringLiteral("Falha ao enviar para"), errno);
    pollfd pfd{fd_, POLLOUT, 0};
    const int left = MsLeft(deadline);
    const int r = left > 0 ? ::poll(&pfd, 1, left) : 0;
    if (r < 0 && errno == EINTR) continue;
    // Also reached without polling once the time is up. The limit is shown in seconds with a
    // decimal comma: 2500 ms reads "2,5".
    if (r == 0)
      throw EEscPos(QStringLiteral("A impressora em %1 não recebeu os dados em %2 s (desligada ou sem papel?).")
                        .arg(port_)
                        .arg(QString::number(writeTimeoutMs_ / 1000.0, 'g', 3).replace(u'.', u',')));
    if (r < 0) Fail(QStringLiteral("Falha ao enviar para"), errno);
    // If the descriptor is also writable, the loop tries again and lets the write report the exact
    // error.
    if ((pfd.revents & (POLLERR | POLLHUP)) && !(pfd.revents & POLLOUT))
      Fail(QStringLiteral("Falha ao enviar para"), isSocket_ ? ECONNRESET : EIO);
  }
}

// May be called repeatedly. With fd_ back at -1, the next Write opens the port again.
void EscPosPort::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  isSocket_ = false;
}

// ---------------------------------------------------------------------------
// Printer

EscPosPrinter::EscPosPrinter() = default;
EscPosPrinter::~EscPosPrinter() = default;

// The settings are copied when the port object is created, so a change to Port or the time-outs
// takes effect after Close().
void EscPosPrinter::Open() {
  if (!port_) port_ = std::make_unique<EscPosPort>(Port, ConnectTimeoutMs, WriteTimeoutMs);
  port_->Open();
}

void EscPosPrinter::Close() { port_.reset(); }

void EscPosPrinter::ClearBuffer() { buffer_.clear(); }

// Tags are decoded now, not in Send, so a later change to Columns or LinesBetween does not alter
// text already added.
void EscPosPrinter::AddTagged(const QByteArray& tagged) { buffer_ += EscPosDecodeTags(tagged, Columns, LinesBetween); }

// Skips tag decoding, which image data needs: a raster byte equal to "<" or CR must reach the
// printer unchanged.
void EscPosPrinter::AddBytes(const QByteArray& bytes) { buffer_ += bytes; }

// If the port cannot be opened, the throw comes before the buffer is touched and the job is kept.
// The port stays open afterwards for the next job.
void EscPosPrinter::Send() {
  Open();
  // Reset, then code page 850 (table 2).
  QByteArray job("\x1B@\x1Bt\x02", 5);
  job += buffer_;
  // Cleared before writing, so a job that fails partway is dropped and the next one starts empty.
  buffer_.clear();
  port_->Write(job);
}
