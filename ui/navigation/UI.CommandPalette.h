#pragma once
// The command palette: a list of commands searched by a keyboard-driven
// overlay over the host window. Typing ranks the commands (and the hits of any
// further providers) with the fuzzy search; Enter, a click or a command's own
// shortcut runs the chosen one. A global shortcut opens and closes it from
// anywhere in the application.
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "UI.Accessibility.h"
#include "UI.AppMessages.h"
#include "UI.CommandSearch.h"
#include "UI.OverlayHost.h"
#include "UI.Ticker.h"

class TUIAnimation;
class TUICommandPalette;
class TUICommandCanvas;

// A key with its Shift, Ctrl and Alt flags (Qt key code | modifiers); 0 is none.
using TUIShortCut = int;
// "Ctrl+K", "F5", "Ctrl+Shift+P"...; 0 when empty or not one key combination.
TUIShortCut UITextToShortCut(const QString& AText);
bool UIShortCutMatches(TUIShortCut ACode, int AKey, Qt::KeyboardModifiers AShift);

struct TUICommandItem {
  QString ID;
  QString Label_;
  QString IconSvg;
  QString Category;
  std::function<void()> Handler;
  QString Shortcut;
  TUIShortCut ShortcutKey = 0;
  // Category and label as the search compares them, folded once when added.
  QString SearchFold;
};

using TUICommandSelectEvent = std::function<void(QObject* ASender, const QString& AID)>;

// The query line: out of sight, it keeps the keyboard focus while the palette is open.
class TUICommandEdit : public QLineEdit {
 public:
  explicit TUICommandEdit(QWidget* AParent);
  TUICommandCanvas* Canvas_ = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* AEvent) override;
  void keyReleaseEvent(QKeyEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  bool focusNextPrevChild(bool ANext) override;
};

class TUICommandCanvas : public QWidget {
 public:
  explicit TUICommandCanvas(QWidget* AOwner);
  ~TUICommandCanvas() override;

  TUICommandPalette* Palette = nullptr;
  float ShowValue = 0;
  QString Filter;
  int FirstIdx = 0;
  int CaretPos = 0;
  bool CaretVis = true;

  TUICommandSearch* Search() const;
  QRectF LocalBounds() const;
  QRectF PaletteRect(const QRectF& AWinBounds) const;
  QRectF RowRect(int AIndex, const QRectF& APR) const;
  int RowsShown() const;
  // Row under a point of the local bounds, -1 for none.
  int RowAt(const QPointF& APoint) const;
  float InputHeight() const;
  float RowHeight(int AIndex) const;
  float ListHeight() const;

  void FilterItems();
  void SelectCurrent();
  void MoveHover(int ADelta);
  void MoveGroup(int ADelta);
  void ScrollList(int ARows);
  void ScrollIntoView(int AIndex);
  void EnsureHoverVisible();
  // Wheel input in eighths of a degree; whole notches scroll 3 rows each.
  void WheelBy(int AAngleDelta);

  void Draw(QPainter& p, const QRectF& ADest);
  IUITicker* CaretTimer() const { return FCaretTimer.get(); }

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;

 private:
  float RowsHeight(int AFrom, int ATo) const;
  void DrawRow(QPainter& p, int AIndex, const QRectF& R, float a);
  void DrawTitle(QPainter& p, const TUISearchHit& AHit, const QRectF& R, bool ASelected, float a);

  IUITickerPtr FCaretTimer;
  int FWheelRest = 0;
};

class TUICommandOverlay : public TUIOverlayHost,
                          public IUIAccessible,
                          public IUIAccessibleList,
                          public IUIAccessibleTree {
 public:
  explicit TUICommandOverlay(TUICommandPalette* APalette);
  static TUICommandOverlay* CreateFor(TUICommandPalette* APalette) { return new TUICommandOverlay(APalette); }

  TUICommandCanvas* Canvas_ = nullptr;
  TUICommandEdit* Edit_ = nullptr;

  void GetAccInfo(TUIAccInfo& AInfo) override;
  bool AccDoAction(TUIAccAction AAction, const QString& AValue) override;
  int AccItemCount() override;
  void GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) override;
  bool AccItemDoAction(int AIndex, TUIAccAction AAction, const QString& AValue) override;
  void GetAccVisibleItems(int& AFirst, int& ACount) override;
  void AccScrollIntoView(int AIndex) override;
  int AccParentIndex(int AIndex) override;

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void QueryChanged();
};

class TUICommandPalette : public QObject {
 public:
  explicit TUICommandPalette(QObject* AOwner = nullptr);
  ~TUICommandPalette() override;

  void AddItem(const QString& AID, const QString& ALabel, const QString& AIconSvg, const QString& ACategory,
               const QString& AShortcut);
  void AddCommand(const QString& APath, std::function<void()> AHandler, const QString& AIconSvg = QString(),
                  const QString& AShortcut = QString());
  void AddProvider(IUICommandSearchProviderPtr AProvider);
  void RemoveProvider(const IUICommandSearchProviderPtr& AProvider);
  void SetFallback(const QString& ALabelFmt, std::function<void()> AHandler, const QString& AIconSvg,
                   const QString& ACategory);
  void ClearItems() { FItems.clear(); }
  int ItemCount() const { return static_cast<int>(FItems.size()); }
  const TUICommandItem& Item(int AIndex) const { return FItems[static_cast<std::size_t>(AIndex)]; }

  void Open();
  void Close();
  bool IsOpen() const { return FOpen_; }
  bool ProcessKey(int AKey, Qt::KeyboardModifiers AShift);
  void SetSearchText(const QString& AText);
  QString SearchText() const;
  IUIAccessible* Accessible() const;
  // Closes, runs the hit's action, then tells OnItemSelect.
  void ChooseHit(const TUISearchHit& AHit);
  // Redraws and announces the open list after a change outside a query.
  void SearchChanged();
  // Screen readers hear the caption the list shows once a search finds nothing, once.
  void TellIfNothingFound();

  QString Shortcut() const { return FShortcut; }
  void SetShortcut(const QString& AValue);
  float Opacity() const { return FOpacity; }
  void SetOpacity(float AValue);
  QString Placeholder() const { return FPlaceholder; }
  void SetPlaceholder(const QString& AValue) { FPlaceholder = AValue; }
  int GroupLimit() const { return FSearch->GroupLimit(); }
  void SetGroupLimit(int AValue) { FSearch->SetGroupLimit(AValue); }
  QString CommandsCaption() const { return FCommandsCaption; }
  void SetCommandsCaption(const QString& AValue) { FCommandsCaption = AValue; }
  QString MoreCaption() const { return FMoreCaption; }
  void SetMoreCaption(const QString& AValue) { FMoreCaption = AValue; }
  QString SearchingCaption() const { return FSearchingCaption; }
  void SetSearchingCaption(const QString& AValue) { FSearchingCaption = AValue; }
  QString NoResultsCaption() const { return FNoResultsCaption; }
  void SetNoResultsCaption(const QString& AValue) { FNoResultsCaption = AValue; }
  QString ResultsCaption() const { return FResultsCaption; }
  void SetResultsCaption(const QString& AValue) { FResultsCaption = AValue; }
  QStringList FooterCaptions() const { return FFooterCaptions; }
  void SetFooterCaptions(const QStringList& AValue) { FFooterCaptions = AValue; }
  TUICommandSelectEvent OnItemSelect;

  TUICommandSearch* Search() const { return FSearch.get(); }
  QString Query() const { return FQuery; }
  TUICommandOverlay* PopupHost() const { return FPopupHost; }
  float ShowValue() const { return FShowValue; }

 private:
  void OverlayHidden(TUIOverlayHost* ASender);
  void AppMessage(TUIAppMsg& AMsg, bool& AHandled);
  void SetShowValue(float AValue);
  QWidget* HostForm() const;

  std::vector<TUICommandItem> FItems;
  QPointer<TUICommandOverlay> FPopupHost;
  bool FOpen_ = false;
  // The search shows that it found nothing, and screen readers were told.
  bool FToldNothingFound = false;
  std::unique_ptr<TUIAnimation> FShowAnim;
  float FShowValue = 0;
  QString FShortcut;
  TUIShortCut FShortcutKey = 0;
  bool FListening = false;
  float FOpacity = 1;
  QString FPlaceholder = QStringLiteral("Digite um comando ou pesquise...");
  QString FQuery;
  std::unique_ptr<TUICommandSearch> FSearch;
  IUICommandSearchProviderPtr FCommands;
  // Count captions may hold "singular|plural" forms.
  QString FCommandsCaption = QStringLiteral("Comandos");
  QString FMoreCaption = QStringLiteral("Mostrar mais %d");
  QString FSearchingCaption = QStringLiteral("Pesquisando...");
  QString FNoResultsCaption = QStringLiteral("Nenhum resultado");
  QString FResultsCaption = QStringLiteral("%d resultado|%d resultados");
  QStringList FFooterCaptions{QStringLiteral("navegar"), QStringLiteral("grupo"), QStringLiteral("abrir"),
                              QStringLiteral("fechar")};
  QPointer<QWidget> FFocusBefore;
};
