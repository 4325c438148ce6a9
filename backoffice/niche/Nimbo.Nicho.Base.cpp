/*
 * Builds a page from a header strip over a body and switches the header between list and detail
 * texts. The back button's hidden state is the mode itself: ShowDetail shows it, ShowList hides it
 * and InDetail reads it. Changes to the header's width, mode or buttons end in PlaceHeaderButtons,
 * which sizes the texts; a new subtitle height then leads to LayoutPage, which moves the body.
 * GoBack leaves the detail only if CanLeave agrees, and that depends on FDirty.
 */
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
#include "PgConnection.h"
#include "UI.Accessibility.h"
#include "UI.Modal.h"
#include "UI.Theme.h"

namespace {

// Holds a button's distance from the header's right edge, written when the button is added and
// read at each placement.
const char* const kNichoRightProperty = "nichoRight";

void NichoFillPanel(QWidget* APanel, TAlphaColor AColor) {
  if (!APanel) return;
  QPalette pal = APanel->palette();
  pal.setColor(QPalette::Window, AlphaToColor(AColor));
  APanel->setPalette(pal);
  // Without this flag Qt would not paint the palette's window colour behind a child widget.
  APanel->setAutoFillBackground(true);
  APanel->update();
}

}  // namespace

// ---- TNichoPage -------------------------------------------------------------------

TNichoPage::TNichoPage(QWidget* AOwner, const QString& ATitle, const QString& ASubtitle)
    : TErpPage(AOwner), FListTitle(ATitle), FListSubtitle(ASubtitle) {
  FHeader = NewPanel(this, this, TUIAlign::alNone, 0);
  FHeader->setGeometry(0, 0, std::max(width(), 1), 88);

  FBack = NewButton(this, FHeader, QStringLiteral("Voltar"), bvGhost, [this](TUIButton*) { GuardAction([this] { GoBack(); }); },
                    96);
  FBack->setGeometry(16, 26, 96, 38);
  // Hidden from the start, which puts the page in list mode.
  FBack->hide();

  FTitle = NewLabel(this, FHeader, QString(), 20, true);
  FTitle->setGeometry(24, 20, 700, 30);
  FSubtitle = NewMutedLabel(this, FHeader, QString(), 13);
  FSubtitle->setGeometry(24, 52, 900, 20);
  AllowTwoLines(FSubtitle);
  SetHeaderTexts(24, FListTitle, FListSubtitle);

  FBody = NewPanel(this, this, TUIAlign::alNone, 0);
  // The handlers are attached once the widgets they touch exist; the direct LayoutPage call below
  // covers what changed before.
  OnResize(this, [this] { LayoutPage(); });
  // A subtitle on two lines pushes the body down rather than run into it.
  OnResize(FSubtitle, [this] { LayoutPage(); });
  OnResize(FHeader, [this] { PlaceHeaderButtons(); });
  LayoutPage();
  FRight = 24;
  ApplyTheme();
}

TNichoPage::~TNichoPage() = default;

void TNichoPage::LayoutPage() {
  const int w = width(), h = height();
  // The header's width first: it may wrap the subtitle (or unwrap it), and
  // the body goes under what the header became, after a resize as at the start.
  FHeader->resize(w, FHeader->height());
  // A subtitle 20 px high ends at 72, and with the 12 px gap that is 84, so 88 holds. At 40 px
  // high the sum is 104 and the body starts 16 px lower.
  const int top = std::max(88, FSubtitle->y() + FSubtitle->height() + 12);
  FHeader->setGeometry(0, 0, w, top);
  // The body keeps 24 px free on the left, right and bottom.
  FBody->setGeometry(24, top, std::max(0, w - 48), std::max(0, h - top - 24));
}

void TNichoPage::PlaceHeaderButtons() {
  const int w = FHeader->width();
  for (TUIButton* b : FHeaderButtons) b->move(w - b->property(kNichoRightProperty).toInt() - b->width(), 26);
  // The texts never run under the header buttons.
  const bool detail = InDetail();
  const int left = FTitle->x();
  // In detail mode the buttons are hidden and only the margin counts. In list mode FRight includes
  // them: one button of 150 px makes it 24 + 150 + 8 = 182.
  const int right = detail ? 24 : FRight;
  FTitle->resize(std::max(0, std::min(700, w - left - right)), 30);
  FSubtitle->resize(std::max(0, std::min(900, w - left - right)), FSubtitle->height());
}

TUIButton* TNichoPage::AddHeaderButton(const QString& ACaption, TUIButtonVariant AVariant, TNimboIcon AIcon,
                                       TUIButton::TNotify AOnClick, int AWidth) {
  TUIButton* b = NewIconButton(this, FHeader, ACaption, AVariant, std::move(AOnClick), AWidth, AIcon);
  // Stored before FRight grows, because this is the button's own distance and not the next one's.
  b->setProperty(kNichoRightProperty, FRight);
  b->setGeometry(FHeader->width() - FRight - AWidth, 26, AWidth, 38);
  // A button added while a detail is open stays hidden until ShowList.
  b->setVisible(!InDetail());
  FRight += AWidth + 8;
  FHeaderButtons.push_back(b);
  PlaceHeaderButtons();
  return b;
}

// isHidden tells an explicit hide; isVisible would also be false while the page itself is off
// screen.
bool TNichoPage::InDetail() const { return FBack && !FBack->isHidden(); }

void TNichoPage::SetHeaderTexts(int ALeft, const QString& ATitle, const QString& ASubtitle) {
  // The order matters: PlaceHeaderButtons reads the left edge from FTitle's position, and the
  // captions are fitted last, to the final widths.
  FTitle->move(ALeft, 20);
  FSubtitle->move(ALeft, 52);
  PlaceHeaderButtons();
  SetFittedCaption(FTitle, ATitle);
  SetFittedCaption(FSubtitle, ASubtitle);
}

void TNichoPage::ShowDetail(const QString& ATitle, const QString& ASubtitle) {
  // Shown before the texts are placed, since their right limit depends on InDetail. The back
  // button ends at 16 + 96 = 112, so texts at 124 leave a gap of 12.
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
  // The header may not exist yet; NichoFillPanel makes the same test for the body.
  if (!FHeader) return;
  TUIThemeEngine* e = TUIThemeEngine::Current();
  if (!e) return;
  NichoFillPanel(FHeader, e->Tokens().Color.BG);
  NichoFillPanel(FBody, e->Tokens().Color.BG);
}

bool TNichoPage::CanLeave() {
  // The question is put only in detail mode with changes pending. Consent clears the flag, so a
  // second call does not ask again; a refusal leaves it set.
  const bool ok = !InDetail() || !FDirty || ConfirmDiscardChanges();
  if (ok) FDirty = false;
  return ok;
}

// ---- TFlexTable --------------------------------------------------------------------

