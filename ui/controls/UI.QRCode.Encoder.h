#pragma once

// QR Code Model 2 encoder (ISO/IEC 18004): versions 1 to 40, four error-correction
// levels, eight masks, the whole text as one numeric, alphanumeric or byte segment.

#include <QString>
#include <cstdint>
#include <vector>

#include "Exception.h"

LOJAFLUX_DECLARE_EXCEPTION(EUIQRCodeError, Exception);

enum TUIQRErrorLevel { qelLow, qelMedium, qelQuartile, qelHigh };

enum TUIQRMode { qmNumeric, qmAlphanumeric, qmByte };

struct TUIQRMatrix {
  int Size = 0;                // modules per side; 0 = nothing encoded
  std::vector<bool> Modules;   // row-major, true = dark
  int Version = 0;
  TUIQRErrorLevel ErrorLevel = qelMedium;
  int Mask = 0;
  TUIQRMode Mode = qmByte;

  bool IsDark(int x, int y) const;
  bool IsEmpty() const { return Size == 0; }
  // Rows of "1" (dark) and "0", separated by line feeds.
  QString ToText() const;
};

class TQRBitBuffer {
 public:
  void AppendBits(uint32_t value, int count);
  int Length() const { return length_; }
  bool Bit(int i) const { return bits_[size_t(i)] != 0; }

 private:
  std::vector<uint8_t> bits_;
  int length_ = 0;
};

class TQRGrid {
 public:
  TQRGrid(int version, TUIQRErrorLevel level);

  int Size() const { return FSize; }
  bool Module(int x, int y) const { return FModules[size_t(y * FSize + x)]; }
  bool IsFunction(int x, int y) const { return FIsFunction[size_t(y * FSize + x)]; }
  const std::vector<bool>& Modules() const { return FModules; }

  void SetFunctionModule(int x, int y, bool dark);
  void DrawFinder(int cx, int cy);
  void DrawAlignment(int cx, int cy);
  void DrawFunctionPatterns();
  void DrawFormatBits(int mask);
  void DrawVersion();
  void DrawCodewords(const std::vector<uint8_t>& codewords);
  void ApplyMask(int mask);

 private:
  int FVersion;
  TUIQRErrorLevel FLevel;
  int FSize;
  std::vector<bool> FModules;
  std::vector<bool> FIsFunction;
};

// Mask -1 chooses the mask by the standard's penalty; 0..7 forces it. A minimum
// version below 1 means 1. Raises EUIQRCodeError on failure.
TUIQRMatrix EncodeQR(const QString& text, TUIQRErrorLevel level, int mask = -1, int minVersion = 1);

// Building blocks, exposed for the format checks.
TUIQRMode ChooseMode(const QString& text);
int RawDataModules(int version);
int DataCodewordCount(int version, TUIQRErrorLevel level);
// The 15 format bits (level and mask with their BCH code, masked with 0x5412).
int FormatBits(TUIQRErrorLevel level, int mask);
// The 18 version bits (version and its BCH code), for versions 7 to 40.
int VersionBits(int version);
bool MaskBit(int mask, int x, int y);
long PenaltyScore(const TQRGrid& grid);
uint8_t GfMultiply(uint8_t x, uint8_t y);
std::vector<uint8_t> RsGenerator(int degree);
std::vector<uint8_t> RsRemainder(const std::vector<uint8_t>& data, const std::vector<uint8_t>& generator);
