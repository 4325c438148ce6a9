/*
 * Gives the till's screens a frameless modal dialog and the drawing helpers it is painted with.
 * The constructor fixes the size and lays a paint box under everything; AddInput then stacks
 * inputs downwards and what remains is the body. PaintFrame draws title, subtitle, error and body,
 * and notes each text it had to cut, which the event filter later shows in full as a tooltip. The
 * same filter passes key presses to HandleKey before the focused input gets them. Run darkens
 * whatever lies beneath, blocks until the dialog ends and lifts the veil again.
 */
#include "Pdv.Ui.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>
#include <algorithm>

#include "Erp.Db.h"
#include "Erp.Theme.h"
#include "UI.Fonts.h"
#include "UI.Input.h"
#include "UI.Theme.h"

// Called by Run with true and then false when no other dialog lies beneath, so that the window can
// darken itself.
std::function<void(bool)> PdvDimHook;

namespace {

// Height of a subtitle line in pixels; the constructor reserves space with it and PaintFrame
// places the lines by it.
constexpr int kSubtitleLine = 22;
// The dark veil over the window behind an open dialog.
constexpr QRgb kDimVeil = qRgba(0, 0, 0, 166);

// Covers a dialog, inputs and all, while another dialog is open over it.
class TPdvDimCover : public QWidget {
 public:
  explicit TPdvDimCover(QWidget* AParent) : QWidget(AParent) {
    // The cover just darkens; keeping input away is the work of the modal dialog above it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kDimVeil));
  }
};

}  // namespace

TPdvPaintBox::TPdvPaintBox(QWidget* AParent) : QWidget(AParent) {
  // Qt does not erase the box first, so OnPaint has to fill the whole rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

void TPdvPaintBox::paintEvent(QPaintEvent*) {
  if (!OnPaint) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  try {
    OnPaint(p, QRectF(0, 0, width(), height()));
  } catch (const std::exception& e) {
    // A failed paint must not take the event loop down; the next paint tries again.
    qWarning("Pdv paint: %s", e.what());
  }
}

// Largest size a dialog may take: the owner window less 12 px on each side, so 1024 x 768 leaves
// 1000 x 744. With no usable window the screen counts instead.
QSize PdvDialogRoom(const QWidget* AOwner) {
  constexpr int kMargin = 12;
  const QWidget* win = AOwner ? AOwner->window() : nullptr;
  QSize area;
  // A window not shown yet counts if it was given a size explicitly; otherwise its size would be a
  // mere default.
  if (win && (win->isVisible() || win->testAttribute(Qt::WA_Resized)))
    area = win->size();
  else if (const QScreen* s = win && win->screen() ? win->screen() : QGuiApplication::primaryScreen())
    area = s->geometry().size();
  // No window and no screen: a size so large that it limits nothing.
  if (!area.isValid()) return QSize(1 << 20, 1 << 20);
  // Below this nothing is readable anyway; the dialog then overhangs.
  return QSize(std::max(area.width() - 2 * kMargin, 480), std::max(area.height() - 2 * kMargin, 240));
}

TPdvDialog::TPdvDialog(QWidget* AOwner, int AClientWidth, int AClientHeight, const QString& ATitle,
                       const QString& ASubtitle)
    : QDialog(AOwner, Qt::Dialog | Qt::FramelessWindowHint), FTitle(ATitle), FSubtitle(ASubtitle) {
  const QSize room = PdvDialogRoom(AOwner);
  AClientWidth = std::min(AClientWidth, room.width());
  AClientHeight = std::min(AClientHeight, room.height());
  setFixedSize(AClientWidth, AClientHeight);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, AlphaToColor(PdvTokens().BG));
  setPalette(pal);
  setAutoFillBackground(true);
  // Y position of the next input, or of the body when there are none; AddInput moves it down.
  FFlowTop = ASubtitle.isEmpty() ? 78 : 104;
  // A subtitle too long for one line takes a second one; the dialog grows by it.
  if (!ASubtitle.isEmpty() && !TextFits(ASubtitle, AClientWidth - 56, PdvFont(15, 400))) {
    FSubtitleLines = 2;
    FFlowTop += kSubtitleLine;
    // The growth stops at the room available: a height of 400 becomes 422, but 410 if that is all
    // there is.
    AClientHeight = std::min(AClientHeight + kSubtitleLine, std::max(AClientHeight, room.height()));
    setFixedSize(AClientWidth, AClientHeight);
  }
  FBeneath = dynamic_cast<TPdvDialog*>(QApplication::activeModalWidget());
  // Created before the inputs, so that Qt stacks them above it.
  FBox = new TPdvPaintBox(this);
  FBox->setGeometry(0, 0, AClientWidth, AClientHeight);
  FBox->OnPaint = [this](QPainter& p, const QRectF& r) { PaintFrame(p, r); };
  move(CentredPos());
  // Key presses go to the focused child, not to the dialog, so the filter sits on the application
  // to see them first.
  qApp->installEventFilter(this);
}

TPdvDialog::~TPdvDialog() { qApp->removeEventFilter(this); }

void TPdvDialog::SetError(const QString& AValue) {
  FError = AValue;
  if (!AValue.isEmpty()) QApplication::beep();
  Redraw();
}

void TPdvDialog::SetTitle(const QString& AValue) {
  FTitle = AValue;
  Redraw();
}

// The lines reserved in the constructor stay as they are; a longer text is cut to fit them.
void TPdvDialog::SetSubtitle(const QString& AValue) {
  FSubtitle = AValue;
  Redraw();
}

void TPdvDialog::SetOnPaintBody(TPdvPaintProc AValue) {
  FOnPaintBody = std::move(AValue);
  Redraw();
}

// With no subtitle the first input starts at 78; if it is 70 high, the next starts at 78 + 70 + 14
// = 162. The dialog does not grow, so its height must allow for them all.
TUIInput* TPdvDialog::AddInput(const QString& ALabel, TUITextMaskKind AMask, int AHeight) {
  auto* input = new TUIInput(this);
  input->SetSize(isLG);
  input->SetLabelText(ALabel);
  input->SetTextMask(AMask);
  input->SetReserveHintSpace(false);
  input->setGeometry(28, FFlowTop, width() - 56, AHeight);
  input->show();
  FFlowTop += AHeight + 14;
  if (!FFirstInput) FFirstInput = input;
  return input;
}

void TPdvDialog::Redraw() {
  if (FBox) FBox->update();
}

// Shortens the text and, if anything was cut, keeps the full one with its box for the tooltip.
// PaintFrame empties that list at each paint, so body painters should call this every time they
// draw.
QString TPdvDialog::FitText(const QString& AText, const QFont& AFont, const QRectF& ABox) {
  const QString shown = PdvEllipsis(AText, AFont, ABox.width());
  if (shown != AText) FHints.emplace_back(ABox, AText);
  return shown;
}

QStringList TPdvDialog::CutTexts() const {
  QStringList out;
  for (const auto& h : FHints) out << h.second;
  return out;
}

bool TPdvDialog::Run() {
  // Over another dialog that one darkens (the window behind it already is).
  auto* top = dynamic_cast<TPdvDialog*>(QApplication::activeModalWidget());
  FBeneath = top != this ? top : nullptr;
  // Events keep running inside exec(), and the pointer turns null if the dialog beneath is
  // destroyed meanwhile.
  const QPointer<TPdvDialog> beneath = FBeneath;
  auto dim = [&beneath](bool AOn) {
    if (beneath)
      beneath->SetDim(AOn);
    else if (PdvDimHook)
      PdvDimHook(AOn);
  };
  dim(true);
  int result = QDialog::Rejected;
  try {
    result = exec();
  } catch (...) {
    // The veil is lifted on this way out too, or what lies beneath would stay dark.
    dim(false);
    throw;
  }
  dim(false);
  return result == QDialog::Accepted;
}

void TPdvDialog::SetDim(bool AValue) {
  if (!FDimCover) {
    if (!AValue) return;
    FDimCover = new TPdvDimCover(this);
  }
  FDimCover->setGeometry(rect());
  FDimCover->setVisible(AValue);
  if (AValue) {
    // Inputs added after the cover was made would otherwise lie above it.
    FDimCover->raise();
    // On screen before the dialog over it shows.
    FDimCover->repaint();
  }
}

bool TPdvDialog::Dimmed() const { return FDimCover && FDimCover->isVisible(); }

void TPdvDialog::Confirm() { accept(); }

// A key set to 0 means handled: eventFilter then swallows the press. Other keys stay as they are
// and go on to the focused input.
void TPdvDialog::HandleKey(int& AKey, Qt::KeyboardModifiers) {
  if (AKey == Qt::Key_Return || AKey == Qt::Key_Enter) {
    AKey = 0;
    Confirm();
  } else if (AKey == Qt::Key_Escape) {
    AKey = 0;
    reject();
  }
}

bool TPdvDialog::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::ToolTip && AWatched == FBox) {
    auto* he = static_cast<QHelpEvent*>(AEvent);
    // Searched from the last one drawn, which lies on top where boxes overlap. The paint box
    // starts at the dialog's corner, so mouse position and hint boxes share coordinates.
    const auto hit = std::find_if(FHints.rbegin(), FHints.rend(),
                                  [&](const auto& h) { return h.first.contains(he->pos()); });
    if (hit != FHints.rend())
      QToolTip::showText(he->globalPos(), hit->second, FBox, hit->first.toAlignedRect());
    else
      QToolTip::hideText();
    return true;
  }
  if (AEvent->type() != QEvent::KeyPress || !isVisible()) return false;
  auto* w = qobject_cast<QWidget*>(AWatched);
  // The filter sees the whole application. isAncestorOf stays within one window, so keys typed in
  // a dialog opened over this one are left to that one.
  if (!w || (w != this && !isAncestorOf(w))) return false;
  // The focused child gets the key after us; the window gets it again only when
  // no child has the focus, so each key is seen once.
  if (w == this && focusWidget() && focusWidget() != this) return false;
  auto* ke = static_cast<QKeyEvent*>(AEvent);
  int key = ke->key();
  // Exceptions must not travel through Qt's event delivery; the message goes to the error banner
  // and the key counts as handled.
  try {
    HandleKey(key, ke->modifiers());
  } catch (const std::exception& e) {
    SetError(UserErrorText(e));
    return true;
  }
  return key == 0;
}

QPoint TPdvDialog::CentredPos() const {
  const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  QRect area;
  // An owner smaller than the dialog is no use for centring, so the screen is taken.
  if (owner && owner->isVisible() && owner->width() >= width() && owner->height() >= height())
    area = owner->geometry();
  else if (const QScreen* s = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen())
    area = s->geometry();
  if (!area.isValid()) return pos();
  QPoint at(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  // Over another dialog: below (else above) what that one keeps in view, when there is room.
  const QRect keep = FBeneath && FBeneath->isVisible() ? FBeneath->KeepVisible() : QRect();
  // QRect::bottom() is the last row inside, hence the + 1. In an area 800 high, with rows 300 to
  // 449 to keep, a dialog 300 high goes to 466 and ends at 766. One 400 high fits neither below
  // nor above and stays centred.
  if (keep.isValid() && QRect(at, size()).intersects(keep)) {
    constexpr int kGap = 16;
    if (keep.bottom() + 1 + kGap + height() <= area.bottom() + 1)
      at.setY(keep.bottom() + 1 + kGap);
    else if (keep.top() - kGap - height() >= area.top())
      at.setY(keep.top() - kGap - height());
  }
  return at;
}

void TPdvDialog::showEvent(QShowEvent* AEvent) {
  // Placed at showing time: the owner may have been resized or shown since.
  move(CentredPos());
  QDialog::showEvent(AEvent);
  if (FFirstInput && FFirstInput->isEnabled() && FFirstInput->isVisible()) FFirstInput->setFocus();
}

// Starts where the inputs end, so each AddInput makes it smaller.
QRectF TPdvDialog::BodyRect() const { return QRectF(QPointF(28, FFlowTop), QPointF(width() - 28, height() - 28)); }

void TPdvDialog::PaintFrame(QPainter& p, const QRectF& R) {
  const TUIColorTokens c = PdvTokens();
  // The hints describe the current picture and are collected anew below.
  FHints.clear();
  p.fillRect(R, ToQColor(c.BG));
  DrawRoundBorder(p, R.adjusted(0.5, 0.5, -0.5, -0.5), 0, c.Border, 1);
  p.fillRect(QRectF(R.left(), R.top(), R.width(), 5), ToQColor(c.Primary));
  const qreal textW = R.width() - 56;
  if (!FTitle.isEmpty()) {
    const QFont f = PdvFont(24, 700);
    PdvTextAt(p, FitText(FTitle, f, QRectF(28, 26, textW, 32)), 28, 26, f, c.FG);
  }
  if (!FSubtitle.isEmpty()) {
    const QFont f = PdvFont(15, 400);
    QStringList lines = FSubtitleLines > 1 ? WrapText(FSubtitle, textW, f) : QStringList{FSubtitle};
    // With three wrapped lines and room for two, the second and third are joined and cut together,
    // so the dots show that text is missing.
    if (lines.size() > FSubtitleLines) {
      // What does not fit ends the last line, which the ellipsis then cuts.
      lines[FSubtitleLines - 1] = lines.mid(FSubtitleLines - 1).join(QLatin1Char(' '));
      lines = lines.mid(0, FSubtitleLines);
    }
    for (int i = 0; i < lines.size(); ++i) {
      const qreal y = 60 + kSubtitleLine * i;
      const QRectF box(28, y, textW, kSubtitleLine);
      const QString shown = PdvEllipsis(lines[i], f, textW);
      // The tooltip gives the whole subtitle, not just the line that was cut.
      if (shown != lines[i]) FHints.emplace_back(box, FSubtitle);
      PdvTextAt(p, shown, 28, y, f, c.FGSubtle);
    }
  }
  // The banner's strip lies near the foot of the dialog and the body is painted after it, so a
  // body that fills that strip covers the message.
  if (!FError.isEmpty() && !FErrorInBody) {
    const QRectF banner(QPointF(28, R.height() - 118), QPointF(R.width() - 28, R.height() - 80));
    FillRoundRect(p, banner, 10, c.ErrorSubtle);
    const QRectF box(QPointF(42, banner.top()), QPointF(R.width() - 42, banner.bottom()));
    const QFont f = PdvFont(14, 600);
    PdvTextIn(p, FitText(FError, f, box), box, f, c.ErrorSubtleFG, TUITextAlign::taLeft);
  }
  if (FOnPaintBody) FOnPaintBody(p, BodyRect());
}

// ---- painting helpers ----------------------------------------------------

TUIColorTokens PdvTokens() { return TUIThemeEngine::Current()->Tokens().Color; }

QFont PdvFont(float ASize, int AWeight) { return TUIFontManager::GetFont(QStringLiteral("Inter"), ASize, AWeight); }

QFont PdvMonoFont(float ASize, int AWeight) {
  return TUIFontManager::GetFont(QStringLiteral("JetBrains Mono"), ASize, AWeight);
}

void PdvTextIn(QPainter& p, const QString& AText, const QRectF& R, const QFont& AFont, TAlphaColor AColor,
               TUITextAlign AAlign) {
  DrawTextInRect(p, AText, R, AFont, AColor, AAlign, false);
}

void PdvTextAt(QPainter& p, const QString& AText, qreal AX, qreal AY, const QFont& AFont, TAlphaColor AColor) {
  // AY is the top of the text, while the runs are placed by their baseline; the ascent is the
  // distance between them.
  DrawTextRuns(p, AText, AX, AY + QFontMetricsF(AFont).ascent(), AFont, AColor);
}

void PdvCard(QPainter& p, const QRectF& R, TAlphaColor AFill, float ARadius, int ALevel) {
  // Drawn first, so that the card covers the inner part of its shadow. Level 0 has none.
  if (ALevel > 0) DrawElevation(p, R, ARadius, TUIThemeEngine::Current()->Tokens().Elevation.Get(ALevel));
  FillStrokeRoundRect(p, R, ARadius, AFill, ColorWithAlpha(PdvTokens().Border, 0.6f), 1);
}

namespace {

// At least 28 wide, the height of the chip, so a short key gets a square: a text of 8 px would
// give 26 and becomes 28, one of 40 gives 58.
qreal KeyChipWidth(const QString& AKey) { return std::max<qreal>(28, MeasureText(AKey, PdvFont(13, 700)) + 18); }

}  // namespace

// Same sum as PdvKeyHint returns, so a row can be laid out before it is drawn; the two must change
// together.
qreal PdvKeyHintWidth(const QString& AKey, const QString& ALabel) {
  return KeyChipWidth(AKey) + 8 + MeasureText(ALabel, PdvFont(14, 500));
}

qreal PdvKeyHint(QPainter& p, qreal AX, qreal AY, const QString& AKey, const QString& ALabel, bool AHighlighted) {
  const TUIColorTokens c = PdvTokens();
  const QFont keyFont = PdvFont(13, 700);
  const qreal chip = KeyChipWidth(AKey);
  const QRectF r(AX, AY, chip, 28);
  FillRoundRect(p, r.translated(0, 2), 7, ColorWithAlpha(c.Border, 0.9f));
  FillRoundRect(p, r, 7, AHighlighted ? c.Primary : c.BGMuted);
  PdvTextIn(p, AKey, r, keyFont, AHighlighted ? c.PrimaryFG : c.FG, TUITextAlign::taCenter);
  const QFont labelFont = PdvFont(14, 500);
  PdvTextIn(p, ALabel, QRectF(AX + chip + 8, AY, MeasureText(ALabel, labelFont) + 1, 28), labelFont, c.FGSubtle,
            TUITextAlign::taLeft);
  return chip + 8 + MeasureText(ALabel, labelFont);
}

qreal PdvPillWidth(const QString& AText, float ASize) { return MeasureText(AText, PdvFont(ASize, 700)) + 1.6 * ASize; }

qreal PdvPill(QPainter& p, qreal AX, qreal AY, const QString& AText, TAlphaColor ABack, TAlphaColor AFore,
              float ASize) {
  const qreal w = PdvPillWidth(AText, ASize);
  // Twice as high as the font size, with the size as radius, which makes the ends half circles.
  const QRectF r(AX, AY, w, 2 * ASize);
  FillRoundRect(p, r, ASize, ABack);
  PdvTextIn(p, AText, r, PdvFont(ASize, 700), AFore, TUITextAlign::taCenter);
  return w;
}

// Returns the font unchanged if the text fits within half a pixel. A 24 px font whose text is 300
// wide in a space of 200 starts again at 16 and drops a pixel at a time. At AMinSize it stops, so
// the result may still be too wide.
QFont PdvFitFont(const QString& AText, QFont AFont, qreal AWidth, qreal AMinSize) {
  const qreal size = FontSizePx(AFont);
  const qreal w = MeasureText(AText, AFont);
  if (w <= AWidth + 0.5 || size <= AMinSize) return AFont;
  // Width grows with the size; start from the proportional guess and step down.
  qreal px = std::max(AMinSize, std::floor(size * AWidth / w));
  SetFontPixelSize(AFont, px);
  while (px > AMinSize && MeasureText(AText, AFont) > AWidth + 0.5) {
    px = std::max(AMinSize, px - 1);
    SetFontPixelSize(AFont, px);
  }
  return AFont;
}

QString PdvEllipsis(const QString& AText, const QFont& AFont, qreal AMaxWidth) {
  if (MeasureText(AText, AFont) <= AMaxWidth) return AText;
  const QString dots = QStringLiteral("…");
  // Binary search for the longest beginning that fits with the dots.
  int lo = 0, hi = AText.size();
  while (lo < hi) {
    // Rounded up so that the search ends: with lo 4 and hi 5 it tries 5, and either bound then
    // closes the gap. Rounded down it would try 4 for ever.
    const int mid = (lo + hi + 1) / 2;
    if (MeasureText(AText.left(mid) + dots, AFont) <= AMaxWidth)
      lo = mid;
    else
      hi = mid - 1;
  }
  // When not even one character fits, lo is 0 and the dots stand alone, even if they are wider
  // than the limit.
  return AText.left(lo) + dots;
}
