#pragma once

// Thermal receipt printers speaking ESC/POS (the Epson command set): the port
// a job goes to, the printer's tag vocabulary turned into commands, code page
// 850 text and raster images. Knows nothing of receipts or fiscal documents.

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

#include "Exception.h"

// A port that cannot be opened or written, or a bad port text. The message is
// in Portuguese and names the port.
LOJAFLUX_DECLARE_EXCEPTION(EEscPos, Exception);

// Text as code page 850 bytes, one byte per character: accented letters
// outside the page lose their accent, dashes and typographic quotes become
// their ASCII forms, anything else becomes "?".
QByteArray EscPosCp850(const QString& text);
QString EscPosFromCp850(const QByteArray& bytes);

// The printer's tags, in code page 850 bytes, as commands. Known tags:
// "</ce>" centre, "</ae>" left, "</ad>" right; "<n>"/"</n>" bold, "<c>"/"</c>"
// condensed, "<e>"/"</e>" expanded, "<a>"/"</a>" double height, "<s>"/"</s>"
// underline; "</linha_simples>" and "</linha_dupla>" a rule of `columns`
// characters; "</corte_total>" and "</corte_parcial>" feed `linesBetween` lines
// and cut. Any other text, unknown tags included, prints as it stands. CR LF
// and LF end a line; a lone CR is dropped.
QByteArray EscPosDecodeTags(const QByteArray& tagged, int columns, int linesBetween);

// GS v 0: a raster image of `width` x `height` dots, row-major, true = black.
QByteArray EscPosRaster(const std::vector<bool>& dots, int width, int height);
// A square symbol of `size` x `size` modules (row-major, true = dark) as a
// raster of `dotsPerModule` dots per module with a light border of `quiet` modules.
QByteArray EscPosModulesRaster(const std::vector<bool>& modules, int size, int dotsPerModule, int quiet);

// Where a job goes. `port` is one of:
//   "TCP:host[:port]"     a network printer (port 9100 by default);
//   "FILE:path"           a capture file, rewritten by every job;
//   "/dev/...[:speed]"    a device file; a terminal (serial port) is set to
//                         8N1 raw at `speed` baud (9600 by default).
// Connecting and writing are bounded by the time-outs so that a printer that
// is off or unplugged never holds the caller.
class EscPosPort {
 public:
  EscPosPort(QString port, int connectTimeoutMs, int writeTimeoutMs);
  ~EscPosPort();
  EscPosPort(const EscPosPort&) = delete;
  EscPosPort& operator=(const EscPosPort&) = delete;

  void Open();  // raises EEscPos
  void Write(const QByteArray& bytes);  // raises EEscPos; opens first when needed
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  void OpenTcp(const QString& host, int port);
  void OpenDevice(const QString& path, int speed);
  [[noreturn]] void Fail(const QString& what, int error) const;

  QString port_;
  int connectTimeoutMs_;
  int writeTimeoutMs_;
  int fd_ = -1;
  bool isSocket_ = false;
};

// One printer: its settings and the job being built. A job starts with the
// printer reset and code page 850 selected.
class EscPosPrinter {
 public:
  QString Port;
  int Columns = 48;
  int LinesBetween = 3;
  int ConnectTimeoutMs = 3000;
  int WriteTimeoutMs = 5000;

  EscPosPrinter();
  ~EscPosPrinter();

  void Open();   // opens the port; raises EEscPos
  void Close();
  void ClearBuffer();
  // Tagged code page 850 text (see EscPosDecodeTags), added to the job.
  void AddTagged(const QByteArray& tagged);
  void AddBytes(const QByteArray& bytes);
  // Sends the job (reset, code page, then what was added) and clears it; raises EEscPos.
  void Send();
  const QByteArray& Buffer() const { return buffer_; }

 private:
  std::unique_ptr<EscPosPort> port_;
  QByteArray buffer_;
};
