#pragma once
// The back office's main window: sidebar with the menu tree and its flyouts,
// top bar (crumb, screen search, theme switch, user, log-out), one tab per open
// page, the command palette, and the unattended screen test and screenshot run.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

class TErpPage;
class TUIButton;
class TUICommandPalette;
class TUILabel;
class TUIPageControl;
class TUISidebar;
struct TUIAppMsg;

struct TMenuEntry {
  QString Id;
  QString Caption;
  QString Parent;  // empty for a group and for "painel"
};

class TFrmMain : public QWidget {
 public:
  explicit TFrmMain(QWidget* AOwner = nullptr);
  ~TFrmMain() override;

  // Activates the page's tab, or builds the page (placeholder when nothing
  // builds the id) in a new tab; a refusal or failure becomes an error toast.
  void NavigateTo(const QString& AId);
  TErpPage* PageById(const QString& AId) const;
  TErpPage* ActivePage() const;
  QString CaptionOf(const QString& AId) const;
  void CloseAllPages();
  // Re-reads the company, rebuilds catalogue, menu and palette, and closes the
  // pages the user may no longer open (when they agree to leave).
  void ReloadModules();
  void BuildMenu();
  void BuildPalette();
  void UpdateCrumb();

  // Opens every menu page and test-saves every registration screen; writes the
  // report (UTF-8 with BOM, CRLF) and returns the number of failures.
  int RunScreenTests(const QString& AReportPath);
  // One PNG of the window per page step; look and module steps change later images.
  void RunShots(const QString& AFolder, const QString& ASteps);

  bool LoggingOut() const { return FLoggingOut; }
  // Called once the window has agreed to close (start-up ends its loop).
  std::function<void()> OnClosed;
  const std::vector<TMenuEntry>& Entries() const { return FEntries; }
  TUISidebar* Sidebar() const { return FSidebar; }
  TUIPageControl* Pages() const { return FPages; }
  TUICommandPalette* Palette() const { return FPalette; }
  TUILabel* Crumb() const { return FCrumb; }
  TUIButton* SearchButton() const { return FBtnSearch; }
  TUIButton* ThemeButton() const { return FBtnTheme; }
  TUIButton* LogoutButton() const { return FBtnLogout; }
  QWidget* TopBar() const { return FTopBar; }

  // The theme listener: window and top-bar colours, the theme button's icon.
  void ApplyTheme();
  // The log-out button's action: asks, then closes the window for a restart.
  void LogoutClick();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void BuildTopBar();
  void LayoutTopBar();
  void LayoutWindow();
  void AddMenuPage(const QString& AParent, const QString& AId, const QString& ACaption);
  void AppMessage(TUIAppMsg& AMsg, bool& AHandled);
  void TabClose(int AIndex, bool& ACanClose);
  void TabChange();
  void ActivatePage(TErpPage* APage);
  // The keyboard goes into the page just opened (not left on the menu or the palette).
  void FocusPage(TErpPage* APage, bool AOpened);
  void PageDestroyed(QObject* ASender);
  void RemoveTabOf(const QString& AId);

  TUISidebar* FSidebar = nullptr;
  QWidget* FContent = nullptr;
  QWidget* FTopBar = nullptr;
  TUILabel* FCrumb = nullptr;
  TMenuEntry FPendingGroup;
  QString FPendingIcon;
  TUIButton* FBtnSearch = nullptr;
  TUIButton* FBtnTheme = nullptr;
  TUIButton* FBtnLogout = nullptr;
  TUILabel* FUserLabel = nullptr;
  TUILabel* FRoleLabel = nullptr;
  TUIPageControl* FPages = nullptr;
  TUICommandPalette* FPalette = nullptr;
  std::vector<TMenuEntry> FEntries;
  std::map<QString, TErpPage*> FOpen;
  bool FLoggingOut = false;
  bool FClosingAll = false;
  QString FActivationError;  // the last failure of a page's activation
};

// Registers the shell's own pages ("painel", "aparencia").
void RegisterShellPages();
