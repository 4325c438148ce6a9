#include "Nimbo.Nicho.Base.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>

#include "Erp.Shot.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Main.h"
#include "PgConnection.h"
#include "UI.Accessibility.h"
#include "UI.Modal.h"
#include "UI.Theme.h"

namespace {

struct TShotIds {
  bool Loaded = false;
  QStringList Entries;
  QStringList Arguments;  // empty: the program's command line
};

TShotIds& ShotIds() {
  static TShotIds ids;
  return ids;
}

// Presses the first action of the newest modal showing, as a user accepting it would.
class TAutoConfirm : public QObject {
 public:
  TAutoConfirm() {
    FTimer.setInterval(400);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
    FTimer.start();
  }

 private:
  void Tick() {
    TUIModal* newest = nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
      auto* modal = dynamic_cast<TUIModal*>(w);
      if (modal && modal->Showing() && modal->ActionCount() > 0 && (!newest || modal->ShowSerial() > newest->ShowSerial()))
        newest = modal;
    }
    // Item 0 is the close button; item 1 the first action.
    if (newest) static_cast<IUIAccessible*>(newest)->AccItemDoAction(1, TUIAccAction::aaInvoke, QString());
  }

  QTimer FTimer;
};

QStringList ShotArguments() {
  const QStringList& own = ShotIds().Arguments;
  return own.isEmpty() ? QCoreApplication::arguments() : own;
}

std::unique_ptr<TAutoConfirm>& AutoConfirm() {
  static std::unique_ptr<TAutoConfirm> confirm;
  return confirm;
}

}  // namespace

QString NextShotId(const QString& AKey) {
  TShotIds& ids = ShotIds();
  if (!ids.Loaded) {
    ids.Entries = SplitShotSteps(ParamValue(ShotArguments(), QStringLiteral("--ids")));
    ids.Loaded = true;
  }
  const QString prefix = AKey + QLatin1Char(':');
  for (qsizetype i = 0; i < ids.Entries.size(); ++i) {
    const QString& entry = ids.Entries[i];
    if (entry.compare(AKey, Qt::CaseInsensitive) == 0 || entry.startsWith(prefix, Qt::CaseInsensitive)) {
      const QString value = entry.size() > AKey.size() ? entry.mid(prefix.size()) : QString();
      ids.Entries.removeAt(i);
      return value;
    }
  }
  return QString();
}

void ResetShotIds(const QStringList& AArguments) {
  AutoConfirm().reset();
  ShotIds() = TShotIds();
  ShotIds().Arguments = AArguments;
}

void LogShotFlow(const QString& ALine) {
  const QStringList args = ShotArguments();
  if (!HasParam(args, QStringLiteral("--shot"))) return;
  const QString folder = ParamValue(args, QStringLiteral("--shot"));
  const QString path = QDir(folder).filePath(QStringLiteral("fluxos.txt"));
  // A flow may log before the run has saved its first picture into the folder.
  QDir().mkpath(folder);
  QFile file(path);
  const QByteArray line = (ALine + QStringLiteral("\r\n")).toUtf8();
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size())
    throw Exception(QStringLiteral("Não foi possível gravar \"%1\": %2").arg(path, file.errorString()));
}

void EnsureAutoConfirm() {
  if (!HasParam(ShotArguments(), QStringLiteral("--shot")) || AutoConfirm()) return;
  AutoConfirm() = std::make_unique<TAutoConfirm>();
  // Stopped with the application, before the widgets it looks at go away.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { AutoConfirm().reset(); });
}

namespace {

const char* const kNichoRightProperty = "nichoRight";
const char* const kNichoFullText = "nichoFullText";
const char* const kNichoFitHooked = "nichoFitHooked";
const char* const kNichoTwoLines = "nichoTwoLines";

void NichoFillPanel(QWidget* APanel, TAlphaColor AColor) {
  if (!APanel) return;
  QPalette pal = APanel->palette();
  pal.setColor(QPalette::Window, AlphaToColor(AColor));
  APanel->setPalette(pal);
  APanel->setAutoFillBackground(true);
  APanel->update();
}

void NichoRefit(TUILabel* ALabel) {
  const QString full = ALabel->property(kNichoFullText).toString();
  // A little room for the label's own edges.
  const int room = std::max(0, ALabel->width() - 4);
  // A label that may take two lines (the header's instructions) wraps rather than cut.
  const bool wrap = ALabel->property(kNichoTwoLines).toBool() && !TextFits(full, room, ALabel->LabelFont()) &&
                    WrapText(full, room, ALabel->LabelFont()).size() <= 2;
  ALabel->SetWordWrap(wrap);
  if (ALabel->property(kNichoTwoLines).toBool()) ALabel->resize(ALabel->width(), wrap ? 36 : 20);
  if (wrap) {
    ALabel->SetCaption(full);
    ALabel->setToolTip(QString());
    return;
  }
  const QString shown = ElideText(full, room, ALabel->LabelFont());
  ALabel->SetCaption(shown);
  ALabel->setToolTip(shown == full ? QString() : full);
}

}  // namespace

void SetFittedCaption(TUILabel* ALabel, const QString& AText) {
  if (!ALabel) return;
  ALabel->SetAutoSize(false);
  ALabel->setProperty(kNichoFullText, AText);
  if (!ALabel->property(kNichoFitHooked).toBool()) {
    ALabel->setProperty(kNichoFitHooked, true);
    OnResize(ALabel, [ALabel] { NichoRefit(ALabel); });
  }
  NichoRefit(ALabel);
}

QString FittedCaption(const TUILabel* ALabel) {
  if (!ALabel) return {};
  const QVariant full = ALabel->property(kNichoFullText);
  return full.isValid() ? full.toString() : ALabel->Caption();
}

// ---- TNichoPage -------------------------------------------------------------------

TNichoPage::TNichoPage(QWidget* AOwner, const QString& ATitle, const QString& ASubtitle)
    : TErpPage(AOwner), FListTitle(ATitle), FListSubtitle(ASubtitle) {
  FHeader = NewPanel(this, this, TUIAlign::alNone, 0);
  FHeader->setGeometry(0, 0, std::max(width(), 1), 88);

  FBack = NewButton(this, FHeader, QStringLiteral("Voltar"), bvGhost, [this](TUIButton*) { GuardAction([this] { GoBack(); }); },
                    96);
  FBack->setGeometry(16, 26, 96, 38);
  FBack->hide();

  FTitle = NewLabel(this, FHeader, QString(), 20, true);
  FTitle->setGeometry(24, 20, 700, 30);
  FSubtitle = NewMutedLabel(this, FHeader, QString(), 13);
  FSubtitle->setGeometry(24, 52, 900, 20);
  FSubtitle->setProperty(kNichoTwoLines, true);
  SetHeaderTexts(24, FListTitle, FListSubtitle);

  FBody = NewPanel(this, this, TUIAlign::alNone, 0);
  OnResize(this, [this] { LayoutPage(); });
  OnResize(FHeader, [this] { PlaceHeaderButtons(); });
  LayoutPage();
  FRight = 24;
  ApplyTheme();
}

TNichoPage::~TNichoPage() = default;

void TNichoPage::LayoutPage() {
  const int w = width(), h = height();
  FHeader->setGeometry(0, 0, w, 88);
  // The body keeps 24 px free on the left, right and bottom.
  FBody->setGeometry(24, 88, std::max(0, w - 48), std::max(0, h - 88 - 24));
}

void TNichoPage::PlaceHeaderButtons() {
  const int w = FHeader->width();
  for (TUIButton* b : FHeaderButtons) b->move(w - b->property(kNichoRightProperty).toInt() - b->width(), 26);
  // The texts never run under the header buttons.
  const bool detail = InDetail();
  const int left = FTitle->x();
  const int right = detail ? 24 : FRight;
  FTitle->resize(std::max(0, std::min(700, w - left - right)), 30);
  FSubtitle->resize(std::max(0, std::min(900, w - left - right)), FSubtitle->height());
}

TUIButton* TNichoPage::AddHeaderButton(const QString& ACaption, TUIButtonVariant AVariant, TNimboIcon AIcon,
                                       TUIButton::TNotify AOnClick, int AWidth) {
  TUIButton* b = NewIconButton(this, FHeader, ACaption, AVariant, std::move(AOnClick), AWidth, AIcon);
  b->setProperty(kNichoRightProperty, FRight);
  b->setGeometry(FHeader->width() - FRight - AWidth, 26, AWidth, 38);
  b->setVisible(!InDetail());
  FRight += AWidth + 8;
  FHeaderButtons.push_back(b);
  PlaceHeaderButtons();
  return b;
}

bool TNichoPage::InDetail() const { return FBack && !FBack->isHidden(); }

void TNichoPage::SetHeaderTexts(int ALeft, const QString& ATitle, const QString& ASubtitle) {
  FTitle->move(ALeft, 20);
  FSubtitle->move(ALeft, 52);
  PlaceHeaderButtons();
  SetFittedCaption(FTitle, ATitle);
  SetFittedCaption(FSubtitle, ASubtitle);
}

void TNichoPage::ShowDetail(const QString& ATitle, const QString& ASubtitle) {
  FBack->show();
  for (TUIButton* b : FHeaderButtons) b->hide();
  SetHeaderTexts(124, ATitle, ASubtitle);
}

void TNichoPage::ShowList() {
  FBack->hide();
  for (TUIButton* b : FHeaderButtons) b->show();
  SetHeaderTexts(24, FListTitle, FListSubtitle);
}

void TNichoPage::SetListSubtitle(const QString& AText) {
  FListSubtitle = AText;
  if (!InDetail()) SetFittedCaption(FSubtitle, AText);
}

void TNichoPage::GoBack() {
  if (CanLeave()) BackToList();
}

void TNichoPage::BackToList() { ShowList(); }

void TNichoPage::SetDirty(QObject*) { FDirty = true; }

TUIInput* TNichoPage::AddInput(QWidget* AParent, const QString& ALabel) { return NewInput(this, AParent, ALabel); }

TUISelect* TNichoPage::AddSelect(QWidget* AParent, const QString& ALabel) {
  return NewSelect(this, AParent, ALabel, {}, -1);
}

void TNichoPage::ApplyTheme() {
  TErpPage::ApplyTheme();
  if (!FHeader) return;
  TUIThemeEngine* e = TUIThemeEngine::Current();
  if (!e) return;
  NichoFillPanel(FHeader, e->Tokens().Color.BG);
  NichoFillPanel(FBody, e->Tokens().Color.BG);
}

bool TNichoPage::CanLeave() {
  const bool ok = !InDetail() || !FDirty || ConfirmDiscardChanges();
  if (ok) FDirty = false;
  return ok;
}

// ---- TFlexTable --------------------------------------------------------------------

TFlexTable::TFlexTable(QWidget* AParent) : TUIDataTable(AParent) {}

void TFlexTable::resizeEvent(QResizeEvent* AEvent) {
  TUIDataTable::resizeEvent(AEvent);
  FitColumns();
}

void TFlexTable::FitColumns() {
  std::vector<TUIColumnDef>& cols = ColumnsForEdit();
  // Declared widths are taken once per column count: flexible columns are
  // those added with width 0, whatever width a fit gave them since.
  if (FBase.size() != cols.size()) {
    FBase.resize(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) FBase[i] = cols[i].Width;
  }
  int fixed = 0, flexible = 0;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (!cols[i].Visible) continue;
    if (FBase[i] > 0) fixed += FBase[i];
    else ++flexible;
  }
  const int available = int(std::lround(PixelsToLogical(width()))) - fixed - 44;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (FBase[i] > 0) cols[i].Width = FBase[i];
    else if (flexible > 0) cols[i].Width = std::max(available / flexible, 160);
  }
  update();
}

TFlexTable* NewFlexTable(QWidget* AOwner, QWidget* AParent) {
  auto* t = new TFlexTable(AParent ? AParent : AOwner);
  ApplyAlign(t, TUIAlign::alClient);
  t->SetDensity(TUITableDensity::tdCompact);
  t->SetShowStripes(true);
  t->SetSelectionMode(TUITableSelMode::tsmSingle);
  t->SetAllowColumnMove(false);
  return t;
}

void SetColumnVisible(TUIDataTable* ATable, const QString& AColumnId, bool AVisible) {
  if (!ATable) return;
  for (TUIColumnDef& c : ATable->ColumnsForEdit())
    if (c.ID == AColumnId) c.Visible = AVisible;
  if (auto* flex = dynamic_cast<TFlexTable*>(ATable)) flex->FitColumns();
  ATable->update();
}

namespace {
const char kNichoTrashTag = 0;

void NichoRecolorTrash(TUIDataTable* ATable, const QString& AColumnId) {
  TUIThemeEngine* e = TUIThemeEngine::Current();
  if (!e) return;
  for (TUIColumnDef& c : ATable->ColumnsForEdit())
    if (c.ID == AColumnId)
      for (TUIActionDef& a : c.Actions) a.Color = e->Tokens().Color.Error;
  ATable->update();
}
}  // namespace

void AddTrashColumn(TUIDataTable* ATable, const QString& AColumnId, int AWidth, const QString& AHint) {
  if (!ATable) return;
  ATable->AddColumn(AColumnId, QString(), AColumnId, AWidth, false);
  ATable->SetColType(AColumnId, TUIColType::ctAction);
  ATable->AddActionToCol(AColumnId, NimboIconSvg(niTrash), AHint, 0);
  NichoRecolorTrash(ATable, AColumnId);
  TUIThemeEngine* e = TUIThemeEngine::Current();
  if (!e) return;
  e->AddChangeListener(
      ATable, [ATable, AColumnId](TUIThemeEngine*, TUIThemeMode) { NichoRecolorTrash(ATable, AColumnId); },
      &kNichoTrashTag);
  QObject::connect(ATable, &QObject::destroyed, [ATable] {
    if (TUIThemeEngine* t = TUIThemeEngine::Current()) t->RemoveChangeListener(ATable, &kNichoTrashTag);
  });
}

void SetEmptyState(TUIDataTable* ATable, const QString& ATitle, const QString& ADescription) {
  if (!ATable) return;
  ATable->EmptyState().SetTitle(ATitle);
  ATable->EmptyState().SetDescription(ADescription);
  ATable->update();
}

void SetTableRows(TUIDataTable* ATable, const std::vector<QStringList>& ARows) {
  ATable->BeginRowUpdate();
  ATable->ClearMemRows();
  for (const QStringList& r : ARows) ATable->AddMemRow(r);
  ATable->EndRowUpdate();
}

QList<int64_t> FillTableFromQuery(TUIDataTable* ATable, PgDataSet& AQuery, int AFirstField) {
  QList<int64_t> ids;
  const int columns = ATable->ColumnCount();
  ATable->BeginRowUpdate();
  try {
    ATable->ClearMemRows();
    for (AQuery.First(); !AQuery.Eof(); AQuery.Next()) {
      QStringList row;
      row.reserve(columns);
      for (int c = 0; c < columns; ++c) {
        const int f = AFirstField + c;
        row << (f < AQuery.FieldCount() ? AQuery.Fields(f).AsString() : QString());
      }
      ATable->AddMemRow(row);
      ids << AQuery.Fields(0).AsLargeInt();
    }
  } catch (...) {
    ATable->EndRowUpdate();
    throw;
  }
  ATable->EndRowUpdate();
  return ids;
}

QString FormatDecimal2(Money AValue) {
  QString t = AValue.Round(2, Money::Rounding::HalfAwayFromZero).ToString(2);
  t.replace(u'.', u',');
  return t;
}

QString FormatDecimal2(double AValue) { return FormatDecimal2(Money::FromDouble(AValue)); }

int EntryRowHeight() { return ControlHeight() + 28; }

void PlaceControl(QWidget* AControl, int AX, int AY, int AWidth) {
  if (!AControl) return;
  const int h = dynamic_cast<TUIInput*>(AControl) ? AControl->height() : ControlHeight();
  AControl->setGeometry(AX, AY, AWidth, h);
}

int CenterButtonTop(int AY) { return AY + (ControlHeight() - 38) / 2; }
