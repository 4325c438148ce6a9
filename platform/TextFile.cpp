/*
 * Reads whole files and replaces files atomically through POSIX descriptors, turning failures into
 * exceptions that carry the path and the system's reason. Both byte readers open a descriptor and
 * hand it to ReadAndClose, which owns it from then on and closes it on success and on error. The
 * text reader builds on ReadFileBytes. Writing goes to a temporary file in the target's folder,
 * which takes the target's name only after its data has been flushed.
 */
#include "TextFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Reads an open file to its end, or one byte past AMaxBytes, and closes it.
QByteArray ReadAndClose(int fd, const QString& path, qint64 AMaxBytes) {
  QByteArray data;
  char buf[65536];
  // The bound lets one byte past the limit through: with AMaxBytes 10, a 50-byte file yields 11
  // bytes, and a 10-byte file yields 10.
  while (data.size() <= AMaxBytes) {
    const ssize_t n = ::read(fd, buf, size_t(std::min<qint64>(qint64(sizeof buf), AMaxBytes + 1 - data.size())));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw EInOutError(QStringLiteral("Não foi possível ler o arquivo %1: %2").arg(path, ErrnoText(err)));
    }
    if (n == 0) break;
    data.append(buf, n);
  }
  ::close(fd);
  return data;
}

}  // namespace

QByteArray ReadFileBytes(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw EInOutError(QStringLiteral("Não foi possível ler o arquivo %1: %2").arg(path, ErrnoText(errno)));
  }
  // One below the maximum, so that AMaxBytes + 1 in ReadAndClose cannot overflow.
  return ReadAndClose(fd, path, std::numeric_limits<qint64>::max() - 1);
}

QByteArray ReadRegularFile(const QString& path, qint64 AMaxBytes) {
  const QByteArray native = QFile::encodeName(path);
  // Without O_NONBLOCK opening a pipe would wait for a writer.
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw EInOutError(QStringLiteral("Não foi possível ler o arquivo %1: %2").arg(path, ErrnoText(errno)));
  struct stat st {};
  // Checked on the open descriptor, not on the path, so the file tested is the file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw ENotRegularFile(QStringLiteral("%1 não é um arquivo comum.").arg(path));
  }
  return ReadAndClose(fd, path, AMaxBytes);
}

QString ReadTextFileUtf8(const QString& path) {
  QByteArray data = ReadFileBytes(path);
  if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
  return QString::fromUtf8(data);
}

void WriteFileAtomic(const QString& path, const QByteArray& data, unsigned mode) {
  // Write through a symbolic link to the file it names, not over the link.
  QString target = path;
  QFileInfo info(path);
  if (info.isSymLink()) target = info.symLinkTarget();
  const QString dir = QFileInfo(target).absolutePath();
  const auto fail = [&](int err) {
    throw EInOutError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(path, ErrnoText(err)));
  };

  // The temporary file sits in the target's own folder because rename() is atomic only within one
  // file system.
  QByteArray tmpl = QFile::encodeName(dir + QStringLiteral("/.") + QFileInfo(target).fileName() +
                                      QStringLiteral(".XXXXXX"));
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) fail(errno);
  // Takes the error code by value: the caller's errno is read before close() and unlink() can
  // change it. It does not return, since fail throws.
  const auto cleanup = [&](int err) {
    ::close(fd);
    ::unlink(tmpl.constData());
    fail(err);
  };
  // Set before the rename, so the file never appears under its final name with other permissions.
  if (::fchmod(fd, mode) != 0) cleanup(errno);
  const char* p = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      cleanup(errno);
    }
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
    p += n;
    left -= n;
  }
  if (::fsync(fd) != 0) cleanup(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.constData());
    fail(err);
  }
  if (::rename(tmpl.constData(), QFile::encodeName(target).constData()) != 0) {
    int err = errno;
    ::unlink(tmpl.constData());
    fail(err);
  }
  // Make the rename itself durable.
  int dfd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // By now the new content is in place, so a folder that cannot be opened is not reported as a
  // failure.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}
