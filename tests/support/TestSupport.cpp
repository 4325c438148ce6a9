#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>

#include "Erp.Fiscal.Api.h"
#include "Erp.Fiscal.Local.h"
#include "UI.Accessibility.Qt.h"
#include "UI.Clipboard.Qt.h"
#include "UI.Fonts.h"
#include "UI.PageTransition.Qt.h"
#include "UI.Painter.Qt.h"
#include "UI.Theme.Qt.h"
#include "UI.ThemeReveal.Qt.h"
#include "UI.Toast.h"
#include "UI.Ticker.Qt.h"

void InstallTestBindings() {
  // Each subsystem adds its explicit registration call here.
  TUIFontManager::RegisterEmbeddedFonts();
  InstallQtSvgPainter();
  InstallQtClipboard();
  InstallLocalFiscal();
  InstallApiFiscal();
  InstallQtTicker();
  InstallQtThemePlatform();
  TUIToastManager::InstallUndoToastHook();
  InstallQtAccessibility();
  InstallQtThemeReveal();
  InstallQtPageTransition();
}

QString TestOutputDir(const QString& sub) {
  QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test-output");
  if (!sub.isEmpty()) dir += QLatin1Char('/') + sub;
  QDir().mkpath(dir);
  return dir;
}
