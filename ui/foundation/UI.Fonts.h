#pragma once

#include <QFont>
#include <QString>

#include "Exception.h"

LOJAFLUX_DECLARE_EXCEPTION(EFontFileNotFound, Exception);
LOJAFLUX_DECLARE_EXCEPTION(EFontResourceNotFound, Exception);
LOJAFLUX_DECLARE_EXCEPTION(EFontLoadError, Exception);

// The program's own faces (Inter and JetBrains Mono, four weights each) and the
// look-up of a family and weight. Used only through its static members; every
// call happens on the main thread.
class TUIFontManager {
 public:
  TUIFontManager() = delete;

  static void RegisterFromFile(const QString& family, const QString& filePath, int weight);
  // A resource name as in the program's font table ("UIFONT_INTER_400") or a
  // full Qt resource path.
  static void RegisterFromResource(const QString& family, const QString& resourceName, int weight);
  static void RegisterEmbeddedFonts();
  static bool IsRegistered(const QString& family, int weight);

  // Size in logical pixels (fractional sizes kept).
  static QFont GetFont(const QString& family, float size, int weight);
  template <class TextStyle>
  static QFont GetFontFromStyle(const QString& family, const TextStyle& style) {
    return GetFont(family, style.Size, style.Weight);
  }
  static QFont Italic(const QFont& font);

  // The family Qt actually uses for the request, after the fall-backs.
  static QString ResolvedFamily(const QString& family, int weight);

  // Raised by every registration; the text routines drop caches keyed by fonts.
  static int Generation();

  // Frees the tables; called at program end.
  static void Finalize();
};

// A pixel size (fractional) applied to a font without rounding it to whole pixels.
void SetFontPixelSize(QFont& font, double px);
