#pragma once
// The base of every back-office page and the helpers that all pages share:
// toasts, confirmation and message dialogs, the permission check, control
// factories with the house sizes, and the hooks through which pages reach the
// main window. Main thread only.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "Nimbo.Icons.h"
#include "UI.Button.h"
#include "UI.Containers.h"
#include "UI.Input.h"
#include "UI.Labels.h"
#include "UI.Select.h"

class TUIChart;
class TUIDataTable;

class TErpPage : public QWidget {
 public:
  explicit TErpPage(QWidget* AOwner = nullptr);
  ~TErpPage() override;

  // Re-colours the page; overrides call this first, then re-colour their own parts.
  virtual void ApplyTheme();
  // A key-down of the main window while this page is active; true consumes it.
  virtual bool HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift);
  // Each time the page's tab becomes the active one.
  virtual void Activated() {}
  // Before the screenshot run captures the page.
  virtual void PrepareShot() {}
  // False keeps the page open.
  virtual bool CanLeave() { return true; }
  // Where the keyboard starts when the page is opened: its first field, else its list.
  virtual void FocusFirst();
  // The page was opened for one of its records: it shows that one, asking
  // first about unsaved changes to another (as leaving its editor does).
  virtual void ShowRecord(int64_t ARecordId) { (void)ARecordId; }
  // The page's controls that Tab reaches, in the order they read on screen:
  // top to bottom, and left to right along a row.
  std::vector<QWidget*> TabStops();
  // Makes Tab follow TabStops (it runs before every Tab inside the page, so
  // controls shown, hidden or moved since are in their place).
  void OrderTabsByLayout();

  // The page id; set by the main window, used for nothing else.
  const QString& Hint() const { return FHint; }
  void SetHint(const QString& AValue) { FHint = AValue; }

  // A bold 15-pixel label owned by the page: the header of a form section.
  TUILabel* SectionTitle(QWidget* AParent, const QString& ACaption);

  // Told first when the page is destroyed (the main window forgets it).
  std::function<void(QObject* ASender)> FOnPageDestroy;

 protected:
  bool focusNextPrevChild(bool ANext) override;

 private:
  QString FHint;
  bool FDestroying = false;
};

// Registers the clean-up of the state below for the program's end; start-up
// calls it once the application object exists.
void InstallNimboUi();

// Process state.
extern bool ScreenTestMode;
extern QString LastErrorText;
extern std::function<void(const QString& APageId)> OpenPageHook;
extern std::function<void(const QString& APageId, int64_t ARecordId)> OpenRecordHook;
extern std::function<void()> ReloadModulesHook;

void ToastSuccess(const QString& AMessage);
// Also keeps the text in LastErrorText.
void ToastError(const QString& AMessage);
void ToastInfo(const QString& AMessage);

// TErpSession::Can; a refusal is shown as an error toast.
bool RequirePermission(const QString& AAction);
// Whether the page offers the control's action now (shown on the page and
// enabled): a page's shortcut runs only what its buttons offer.
bool Offered(const QWidget* AControl, const QWidget* APage);

// ACancelCaption names the way out when "Cancelar" would read as the action itself.
bool ConfirmDialog(const QString& ATitle, const QString& AMessage, const QString& AActionCaption, bool ADanger,
                   const QString& ACancelCaption = QStringLiteral("Cancelar"));
void AlertDialog(const QString& ATitle, const QString& AMessage);
bool ConfirmDiscardChanges();

// Control factories: the control belongs to AParent (AOwner when no parent is given).
TUILabel* NewLabel(QWidget* AOwner, QWidget* AParent, const QString& ACaption, float AFontSize, bool ABold);
TUILabel* NewMutedLabel(QWidget* AOwner, QWidget* AParent, const QString& ACaption, float AFontSize);
TUIButton* NewButton(QWidget* AOwner, QWidget* AParent, const QString& ACaption, TUIButtonVariant AVariant,
                     TUIButton::TNotify AOnClick, int AWidth);
TUIButton* NewIconButton(QWidget* AOwner, QWidget* AParent, const QString& ACaption, TUIButtonVariant AVariant,
                         TUIButton::TNotify AOnClick, int AWidth, TNimboIcon AIcon);
TUIInput* NewInput(QWidget* AOwner, QWidget* AParent, const QString& ALabelText,
                   TUITextMaskKind AMask = tmkNone);
TUISelect* NewSelect(QWidget* AOwner, QWidget* AParent, const QString& ALabelText, const QStringList& AItems,
                     int AInitialIndex);
QWidget* NewPanel(QWidget* AOwner, QWidget* AParent, TUIAlign AAlign, int ASize);
// The theme's field height in whole pixels.
int ControlHeight();
// A page header's title and the box on its right (a search input, say) on one
// row: the title's label is as wide as its text, and the box keeps its right
// edge and gives up width, down to AMinWidth, rather than lie over the title.
void FitTitleBeside(TUILabel* ATitle, QWidget* ABox, int AMinWidth);

// Makes one column (id without regard to case) take the width the other
// visible columns leave, now and at every resize of the table.
void StretchColumn(TUIDataTable* ATable, const QString& AColumnId);
// Keeps a column of identifiers (CPF, CNPJ, access keys, phones, coupon
// numbers) at least as wide as AWidest, a formatted value whose digits stand
// for any digit: such a value never ends in an ellipsis, the names give way.
int WholeValueWidth(TUIDataTable* ATable, const QString& AWidest);
void KeepColumnWhole(TUIDataTable* ATable, const QString& AColumnId, const QString& AWidest);
// Money column: currency type with "R$ ".
void SetMoneyColumn(TUIDataTable* ATable, const QString& AColumnId);
// A chart of amounts in reais: a screen reader hears its values as money.
void SetMoneyChart(TUIChart* AChart);
// Empties every column's badge maps (before mapping them again after a theme change).
void ClearBadgeMaps(TUIDataTable* ATable);

// Calls OpenPageHook when the main window has set it.
void OpenPage(const QString& APageId);
// Opens the page on one of its records (OpenRecordHook).
void OpenRecord(const QString& APageId, int64_t ARecordId);
