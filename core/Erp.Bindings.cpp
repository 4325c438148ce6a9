/*
 * Gathers the start-up registrations of the interface and the fiscal issuers in one routine, so
 * that every program or test calling it gets the same set, installed in the same order.
 */
#include "Erp.Bindings.h"

#include "Erp.Fiscal.Api.h"
#include "Erp.Fiscal.Local.h"
#include "UI.Accessibility.Qt.h"
#include "UI.Clipboard.Qt.h"
#include "UI.Fonts.h"
#include "UI.PageTransition.Qt.h"
#include "UI.Painter.Qt.h"
#include "UI.Theme.Qt.h"
#include "UI.ThemeReveal.Qt.h"
#include "UI.Ticker.Qt.h"
#include "UI.Toast.h"

void InstallErpBindings() {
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
