#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "Exception.h"

// An INI file of `[section]` headers and `key=value` lines, with section and
// key names compared without regard to case. Reads the whole file when
// created (a missing file reads as empty); writes change the copy in memory
// and UpdateFile() saves it. Lines that were not written to, comments among
// them, keep their bytes and their order. The text is UTF-8 (a leading BOM is
// accepted; a line that is not valid UTF-8 is read as Latin-1).
class IniFile {
 public:
  explicit IniFile(QString fileName);

  const QString& FileName() const { return fileName_; }

  QString ReadString(const QString& section, const QString& key, const QString& def = QString()) const;
  // Decimal or hexadecimal ("0x1F", "$1F") integer; anything else gives def.
  int ReadInteger(const QString& section, const QString& key, int def) const;
  // An integer, any value other than 0 meaning true; anything else gives def.
  bool ReadBool(const QString& section, const QString& key, bool def) const;

  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& key) const;
  QStringList ReadSections() const;
  QStringList ReadSection(const QString& section) const;  // key names

  void WriteString(const QString& section, const QString& key, const QString& value);
  void WriteInteger(const QString& section, const QString& key, int value);
  void WriteBool(const QString& section, const QString& key, bool value);
  void DeleteKey(const QString& section, const QString& key);

  // Saves the file atomically with mode 0600. Raises EInOutError.
  void UpdateFile() const;

  // The integer reading on its own (sign, decimal, or hexadecimal with 0x or $).
  static std::optional<int> ParseInteger(QStringView text);

 private:
  struct Line {
    QByteArray raw;  // as read or as written, without the line break
  };
  struct Entry {
    int line;
    QString key;
    QString value;
  };
  struct Section {
    QString name;
    int headerLine;  // -1: lines before the first header
    int lastLine;    // last line that belongs to the section
    std::vector<Entry> entries;
  };

  void Parse(const QByteArray& data);  // the text after any BOM
  const Section* FindSection(const QString& name) const;
  Section* FindSection(const QString& name);
  const Entry* FindEntry(const QString& section, const QString& key) const;
  void InsertLine(int at, QByteArray raw);

  QString fileName_;
  std::vector<Line> lines_;
  std::vector<Section> sections_;
  QByteArray eol_ = "\n";
  bool bom_ = false;
};
