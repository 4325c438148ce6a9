#pragma once
// What the niche pages share. The screenshot run's flow harness: each page
// takes its own steps from "--ids", writes what it observed to "fluxos.txt"
// beside the pictures, and has its confirmations accepted while the run lasts.
// The page base: a fixed header (title, subtitle, header buttons from the
// right, "Voltar" in detail mode) over a body that shows a list or the detail
// of one record; the flex table whose flexible columns share the free width;
// and small layout and table helpers. Main thread only.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "Money.h"
#include "Nimbo.Ui.h"
#include "UI.DataTable.h"

class PgDataSet;

// The next instruction of "--ids" for the page AKey ("condicionais:fluxo"
// gives "fluxo" for "condicionais", a bare "trocas" an empty text), consumed
// as it is read; empty when there is none left.
QString NextShotId(const QString& AKey);
// Appends ALine and CR LF to "fluxos.txt" in the "--shot" folder; does nothing
// outside the screenshot run. Raises when the file cannot be written.
void LogShotFlow(const QString& ALine);
// Under "--shot": from now on the newest modal dialog showing has its first
// action pressed within 400 ms. Elsewhere it does nothing.
void EnsureAutoConfirm();
// Forgets the instruction list, stops the auto-confirmer and reads the
// switches from AArguments from now on (the program's own command line when
// empty); for tests.
void ResetShotIds(const QStringList& AArguments = QStringList());

class TNichoPage : public TErpPage {
 public:
  TNichoPage(QWidget* AOwner, const QString& ATitle, const QString& ASubtitle);
  ~TNichoPage() override;

  // A header button; buttons line up from the right in the order they are added.
  TUIButton* AddHeaderButton(const QString& ACaption, TUIButtonVariant AVariant, TNimboIcon AIcon,
                             TUIButton::TNotify AOnClick, int AWidth);
  void ShowDetail(const QString& ATitle, const QString& ASubtitle);
  void ShowList();
  // Stored as the list subtitle; shown at once only in list mode.
  void SetListSubtitle(const QString& AText);
  // "Voltar" and Esc: asks CanLeave, then BackToList.
  void GoBack();
  virtual void BackToList();
  // The change handler of the editors' inputs.
  void SetDirty(QObject* ASender = nullptr);
  TUIInput* AddInput(QWidget* AParent, const QString& ALabel);
  TUISelect* AddSelect(QWidget* AParent, const QString& ALabel);

  void ApplyTheme() override;
  bool CanLeave() override;

  bool InDetail() const;
  bool Dirty() const { return FDirty; }
  QWidget* Header() const { return FHeader; }
  QWidget* Body() const { return FBody; }
  TUIButton* BackButton() const { return FBack; }
  TUILabel* TitleLabel() const { return FTitle; }
  TUILabel* SubtitleLabel() const { return FSubtitle; }
  const std::vector<TUIButton*>& HeaderButtons() const { return FHeaderButtons; }
  const QString& ListSubtitle() const { return FListSubtitle; }

 protected:
  int FRight = 24;
  TUIButton* FBack = nullptr;
  std::vector<TUIButton*> FHeaderButtons;
  QString FListTitle;
  QString FListSubtitle;
  QWidget* FHeader = nullptr;
  TUILabel* FTitle = nullptr;
  TUILabel* FSubtitle = nullptr;
  QWidget* FBody = nullptr;
  bool FDirty = false;

 private:
  void LayoutPage();
  void PlaceHeaderButtons();
  void SetHeaderTexts(int ALeft, const QString& ATitle, const QString& ASubtitle);
};

// The grid of the niche pages: a column declared with width 0 is flexible and
// shares the free width with the other flexible ones, never below 160 px.
class TFlexTable : public TUIDataTable {
 public:
  explicit TFlexTable(QWidget* AParent = nullptr);
  void FitColumns();
  // Declared widths, as captured on the first fit after the column count changed.
  const std::vector<int>& BaseWidths() const { return FBase; }

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  std::vector<int> FBase;
};

TFlexTable* NewFlexTable(QWidget* AOwner, QWidget* AParent);
void SetColumnVisible(TUIDataTable* ATable, const QString& AColumnId, bool AVisible);
// An action column of one trash icon with its hint, in the theme's error
// colour also after theme changes.
void AddTrashColumn(TUIDataTable* ATable, const QString& AColumnId, int AWidth, const QString& AHint);
void SetEmptyState(TUIDataTable* ATable, const QString& ATitle, const QString& ADescription);
// Replaces the table's rows by ARows in one update.
void SetTableRows(TUIDataTable* ATable, const std::vector<QStringList>& ARows);
// Replaces the table's rows by the query's, cells from the field AFirstField on;
// returns the first field of each row (its record id) in row order.
QList<int64_t> FillTableFromQuery(TUIDataTable* ATable, PgDataSet& AQuery, int AFirstField);
// "0.00" with a comma, no thousands separator.
QString FormatDecimal2(double AValue);
QString FormatDecimal2(Money AValue);
// Shows AText in the label without automatic sizing; a text wider than the
// label ends in "…" and is shown whole as the hover hint, also after resizes.
void SetFittedCaption(TUILabel* ALabel, const QString& AText);
// The whole text given to SetFittedCaption (the caption for any other label).
QString FittedCaption(const TUILabel* ALabel);
// The height of a row of labelled inputs.
int EntryRowHeight();
// Bounds with the control's own height for an input, ControlHeight for anything else.
void PlaceControl(QWidget* AControl, int AX, int AY, int AWidth);
// The top of a 38-px button centred on an input row that starts at AY.
int CenterButtonTop(int AY);
