// INI reader: any file reads, saves unchanged and reads the same again; a
// value written under a name the format can hold reads back as written.
// Input: file bytes, then optionally NUL section NUL key NUL value.
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "FuzzCheck.h"
#include "IniFile.h"

namespace {

using Snapshot = std::vector<std::pair<QString, std::vector<std::pair<QString, QString>>>>;

// Sections and keys go into vectors in the order the reader lists them, so comparing two snapshots
// also compares order.
Snapshot Take(const IniFile& ini) {
  Snapshot s;
  for (const QString& sec : ini.ReadSections()) {
    std::vector<std::pair<QString, QString>> keys;
    for (const QString& k : ini.ReadSection(sec)) keys.emplace_back(k, ini.ReadString(sec, k));
    s.emplace_back(sec, std::move(keys));
  }
  return s;
}

// The process id in the name keeps fuzzers running side by side off each other's file; one process
// reuses the same path for each input.
QString Path() {
  // Saving syncs to disk; memory-backed storage keeps the runs fast.
  static const QString dir = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
  static const QString p = dir + QStringLiteral("/lojaflux-fuzz-ini-%1.ini").arg(getpid());
  return p;
}

QString OneLine(QString s) {
  s.replace(u'\r', u' ');
  s.replace(u'\n', u' ');
  return s;
}

// Names are judged after the same flattening and trimming the test applies before reading back. An
// empty section is allowed, an empty key is not. A key containing "=" would split in the wrong
// place, and one starting with "[", ";" or "#" would read as a section or comment.
bool Holdable(const QString& section, const QString& key) {
  const QString sec = OneLine(section).trimmed();
  const QString k = OneLine(key).trimmed();
  if (sec.contains(u']') || sec.contains(u'\0') || k.contains(u'\0')) return false;
  if (k.isEmpty() || k.contains(u'=')) return false;
  return !k.startsWith(u'[') && !k.startsWith(u';') && !k.startsWith(u'#');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const QByteArray all(reinterpret_cast<const char*>(data), qsizetype(size));
  // Without a NUL the split still yields one part, so parts[0] exists even for empty input.
  const QList<QByteArray> parts = all.split('\0');
  {
    // The inner scope closes the file, flushing its bytes before IniFile reads them.
    QFile f(Path());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(parts[0]);
  }
  IniFile ini(Path());
  const Snapshot before = Take(ini);

  // Saving what was read loses nothing.
  ini.UpdateFile();
  // A fresh IniFile reads from disk, so the check covers what was saved and not what ini holds in
  // memory.
  FUZZ_CHECK(Take(IniFile(Path())) == before);

  for (const auto& [sec, keys] : before) {
    FUZZ_CHECK(ini.SectionExists(sec));
    for (const auto& [k, v] : keys) {
      FUZZ_CHECK(ini.ValueExists(sec, k));
      // The default differs from the expected number in its lowest bit (6 gives 7), so falling
      // back to it fails the check.
      if (const std::optional<int> n = IniFile::ParseInteger(v)) FUZZ_CHECK(ini.ReadInteger(sec, k, *n ^ 1) == *n);
    }
  }

  if (parts.size() >= 4) {
    const QString section = QString::fromUtf8(parts[1]);
    const QString key = QString::fromUtf8(parts[2]);
    const QString value = QString::fromUtf8(parts[3]);
    ini.WriteString(section, key, value);
    const QString expected = OneLine(value).trimmed();
    if (Holdable(section, key)) {
      const QString k = OneLine(key).trimmed();
      const QString sec = OneLine(section).trimmed();
      FUZZ_CHECK(ini.ReadString(sec, k, QStringLiteral("\x01none")) == expected);
      // Every other value stays as it was.
      for (const auto& [s, keys] : before) {
        for (const auto& [name, v] : keys) {
          // Names match without regard to case, so "[A] Key" and "[a] key" are the entry just
          // written and are skipped.
          if (s.compare(sec, Qt::CaseInsensitive) == 0 && name.compare(k, Qt::CaseInsensitive) == 0) continue;
          FUZZ_CHECK(ini.ReadString(s, name) == v);
        }
      }
    }
    // This also runs for names that are not holdable: whatever memory shows after the write must
    // survive a save.
    const Snapshot written = Take(ini);
    ini.UpdateFile();
    FUZZ_CHECK(Take(IniFile(Path())) == written);
    ini.DeleteKey(section, key);
  }

  // Integers read back.
  if (size >= 4) {
    int32_t n;
    __builtin_memcpy(&n, data, 4);
    FUZZ_CHECK(IniFile::ParseInteger(QString::number(n)) == n);
    // Hex is written from the unsigned bits, so -1 becomes "0xffffffff" and must read back as -1.
    FUZZ_CHECK(IniFile::ParseInteger(QStringLiteral("0x") + QString::number(uint32_t(n), 16)) == n);
  }
  return 0;
}
