/*
 * Shows a command palette over a host window: a dimmed overlay whose canvas paints the query line,
 * the grouped results and the key hints, while a line edit placed out of view takes the typing.
 * Each text change is copied to the canvas, which runs the search; the resulting rows drive
 * painting, hit testing and the accessibility data alike. Keys go to the palette first and reach
 * the edit if it declines them. Choosing a row closes the overlay before the action runs. Hiding
 * clears the canvas's pointer to the palette, so later events find no search and return.
 */
#include "UI.CommandPalette.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "UI.Animations.h"
#include "UI.Core.Qt.h"
#include "UI.Fonts.h"
#include "UI.Locale.h"
#include "UI.Painter.h"
#include "UI.Theme.h"

namespace {

// The modifiers that count in a shortcut. Parsing and matching both mask with this set, so other
// flags, such as the one Qt sets for numeric pad keys, do not spoil a match.
constexpr Qt::KeyboardModifiers kShiftStates = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
// The sizes are tied together: 336 holds eight hit rows of 42, and the 386 in PaletteRect is 16 +
// kFullList + kFooter (16 + 336 + 34). Change one and the others must follow.
constexpr float kPaletteWidth = 620, kFullList = 336, kFooter = 34, kRowInset = 4;
constexpr int kCaretMs = 530, kWheelRows = 3;


// Captions such as "Mostrar mais %d": "%d" takes the number, "%%" a percent
// sign; "singular|plural" forms agree with the number.
QString FormatCount(const QString& AForms, int ACount) {
  // The plural form is picked first, then filled in a single pass: "%d%%" with 5 gives "5%". Any
  // other sequence and a lone "%" at the end are copied as they stand, so a stray "%s" in a
  // caption reads no argument as it would with printf.
  const QString AFormat = UIPluralForm(AForms, ACount);
  QString r;
  for (qsizetype i = 0; i < AFormat.size(); ++i) {
    if (AFormat[i] == QLatin1Char('%') && i + 1 < AFormat.size()) {
      const QChar n = AFormat[i + 1];
      if (n == QLatin1Char('d')) {
        r += QString::number(ACount);
        ++i;
        continue;
      }
      if (n == QLatin1Char('%')) {
        r += QLatin1Char('%');
        ++i;
        continue;
      }
    }
    r += AFormat[i];
  }
  return r;
}

void FillBar(QPainter& p, const QRectF& R, TAlphaColor AColor) { p.fillRect(R, ToQColor(AColor)); }

// Builds the folded text an item is searched by, category and label joined with one space. The
// result is stored in the item, so this has to run after Category and Label_ are set, and again if
// either ever changes.
QString CommandSearchFold(const TUICommandItem& AItem) {
  return UISearchFold(AItem.Category.isEmpty() ? AItem.Label_ : AItem.Category + QLatin1Char(' ') + AItem.Label_);
}

// The palette's own commands as a search provider.
class TUICommandItemsProvider final : public IUICommandSearchProvider {
 public:
  explicit TUICommandItemsProvider(TUICommandPalette* APalette) : FPalette(APalette) {}
  QString GroupName() override { return FPalette->CommandsCaption(); }
  QString GroupIconSvg() override { return QString(); }
  // Every item is scored, but only the hits the search keeps (its cut of
  // AMaxResults, in its order) are built; they come back in item order.
  TUISearchHits Search(const QString& AQuery, int AMaxResults) override {
    // The matcher is kept as a member and set up once per query, then reused for scoring all the
    // items and for marking the kept ones.
    FMatcher.SetQuery(AQuery);
    const int count = FPalette->ItemCount();
    std::vector<int> kept;
    // A limit of zero or less means no cut. With 30 items and a blank query, a limit of 10 keeps
    // indices 0 to 9 and a limit of 0 keeps all 30.
    if (FMatcher.IsBlank()) {
      // Every item scores 1 and the search keeps the first ones.
      kept.resize(std::size_t(AMaxResults > 0 ? std::min(count, AMaxResults) : count));
      std::iota(kept.begin(), kept.end(), 0);
    } else {
      TUISearchBest best(AMaxResults);
      for (int i = 0; i < count; ++i) {
        const TUICommandItem& it = FPalette->Item(i);
        const int score = FMatcher.ScoreBest(it.Category, it.Label_, it.SearchFold);
        // A score of zero means no match. The label's length goes along with the score, as part of
        // what the ordering of the best hits is given.
        if (score > 0) best.Offer(i, score, static_cast<int>(it.Label_.size()));
      }
      kept = best.Indices();
    }
    TUISearchHits hits;
    hits.reserve(kept.size());
    for (int i : kept) {
      const TUICommandItem& it = FPalette->Item(i);
      TUISearchHit h;
      h.ID = it.ID;
      h.Title = it.Label_;
      h.Subtitle = it.Category;
      h.IconSvg = it.IconSvg;
      h.Shortcut = it.Shortcut;
      h.Action = it.Handler;
      // The label is scored alone first, then together with its category, and the better result
      // wins along with its ranges. On a tie the label's own ranges stay, since the joined score
      // has to be strictly higher.
      h.Score = FMatcher.Score(it.Label_, &h.Ranges);
      if (!it.Category.isEmpty()) {
        TUISearchRanges both;
        const int s = FMatcher.ScoreJoined(it.Category, it.Label_, &both);
        if (s > h.Score) {
          h.Score = s;
          // Back onto the label: what lies in the category is dropped.
          const int L = static_cast<int>(it.Category.size());
          h.Ranges.clear();
          // Ranges are 1-based, and in the joined text the label starts at L + 2, after the
          // category and one separator. For "File" and "Open" L is 4, so a range at 6 of length 4
          // becomes 1 of length 4. A range at 4 of length 4 straddles the gap: it is cut to start
          // at 6, ends before 8, and becomes 1 of length 2.
          for (const TUISearchRange& r : both) {
            const int start = std::max(r.Start, L + 2), end = r.Start + r.Count;
            if (end > start) h.Ranges.push_back({start - (L + 1), end - start});
          }
        }
      }
      hits.push_back(std::move(h));
    }
    return hits;
  }

 private:
  TUICommandPalette* FPalette;  // outlives the provider
  TUISearchMatcher FMatcher;
};

}  // namespace

// ---- Shortcuts -------------------------------------------------------------------

TUIShortCut UITextToShortCut(const QString& AText) {
  // Returns 0 for "no shortcut", which covers empty text, text Qt cannot read and sequences of
  // several strokes. Callers store that 0 and rely on UIShortCutMatches to refuse it.
  const QString t = AText.trimmed();
  if (t.isEmpty()) return 0;
  const QKeySequence seq = QKeySequence::fromString(t, QKeySequence::PortableText);
  // "Ctrl+K, Ctrl+S" parses as two strokes. One integer holds a single key with its modifiers, so
  // such a sequence is turned down whole instead of being cut to its first stroke.
  if (seq.count() != 1) return 0;
  const QKeyCombination kc = seq[0];
  const int key = int(kc.key());
  if (key == 0 || key == Qt::Key_unknown) return 0;
  // Key and modifiers share one integer because Qt's modifier bits lie above its key codes:
  // "Ctrl+K" is 0x4B | 0x04000000 = 0x0400004B. UIShortCutMatches takes the two apart again with
  // the same mask.
  return key | int((kc.keyboardModifiers() & kShiftStates).toInt());
}

// Compares key and modifiers exactly, so a code for Ctrl+K does not match Ctrl+Shift+K. The test
// for 0 comes first so that an item without a shortcut matches no key at all.
bool UIShortCutMatches(TUIShortCut ACode, int AKey, Qt::KeyboardModifiers AShift) {
  if (ACode == 0) return false;
  Qt::KeyboardModifiers shift = AShift & kShiftStates;
  // Qt reports Shift+Tab as a key of its own, Key_Backtab. It is turned back into Tab plus Shift
  // so that it can match a code made from "Shift+Tab".
  if (AKey == Qt::Key_Backtab) {
    AKey = Qt::Key_Tab;
    shift |= Qt::ShiftModifier;
  }
  const int codeKey = ACode & ~int(kShiftStates.toInt());
  const int codeShift = ACode & int(kShiftStates.toInt());
  return codeKey == AKey && codeShift == int(shift.toInt());
}

// ---- Query line ----------------------------------------------------------------------

TUICommandEdit::TUICommandEdit(QWidget* AParent) : QLineEdit(AParent) {
  setFrame(false);
  // Placed outside the overlay's visible area: the canvas draws the query and the caret itself,
  // while this widget keeps the focus, the text and the cursor position.
  setGeometry(-400, -400, 120, 24);
}

void TUICommandEdit::keyPressEvent(QKeyEvent* AEvent) {
  bool consumed = true;  // a key whose command failed is not typed as well
  // A command run from ProcessKey may destroy this edit along with the palette. The guarded
  // pointer tells whether the base class may still be called afterwards.
  QPointer<TUICommandEdit> self(this);
  UIGuarded(this, "KeyDown", [&] {
    consumed = Canvas_ && Canvas_->Palette && Canvas_->Palette->ProcessKey(AEvent->key(), AEvent->modifiers());
  });
  // The order of the test matters: a consumed key must not be typed as well, and a destroyed edit
  // must not be touched. The event belongs to the caller, so accepting it is possible in both
  // cases.
  if (consumed || !self) {
    AEvent->accept();
    return;
  }
  // A key that yields a tab character but was not taken by the palette is swallowed here, so no
  // tab ends up in the query.
  if (AEvent->text() == QLatin1String("\t")) {
    AEvent->accept();
    return;
  }
  QLineEdit::keyPressEvent(AEvent);
}

void TUICommandEdit::keyReleaseEvent(QKeyEvent* AEvent) {
  QLineEdit::keyReleaseEvent(AEvent);
  if (!Canvas_) return;
  // Left, Right, Home and End move the cursor without changing the text, so QueryChanged does not
  // run for them. The caret position is copied here instead, and the caret is made visible so that
  // it does not vanish mid-blink just after a move.
  Canvas_->CaretPos = cursorPosition();
  Canvas_->CaretVis = true;
  Canvas_->update();
}

void TUICommandEdit::wheelEvent(QWheelEvent* AEvent) {
  // The edit has the focus, so wheel events may arrive here. They go to the same WheelBy as the
  // canvas's own and share its remainder.
  if (Canvas_) Canvas_->WheelBy(AEvent->angleDelta().y());
  AEvent->accept();
}

// Tab and Shift+Tab move between groups, never the focus.
bool TUICommandEdit::focusNextPrevChild(bool) { return false; }

// ---- Canvas -------------------------------------------------------------------------

TUICommandCanvas::TUICommandCanvas(QWidget* AOwner) : QWidget(AOwner) {
  setMouseTracking(true);
  // Clicking the list must not take the focus from the edit, or typing would stop. Mouse tracking
  // is on so that rows follow the pointer with no button pressed.
  setFocusPolicy(Qt::NoFocus);
  FCaretTimer = CreateTicker();
  FCaretTimer->SetInterval(kCaretMs);
  FCaretTimer->SetOnTick([this](IUITicker*) {
    CaretVis = !CaretVis;
    update();
  });
  FCaretTimer->SetEnabled(true);
}

TUICommandCanvas::~TUICommandCanvas() {
  // The tick captures this canvas, so it is stopped and its callback dropped before the canvas
  // goes.
  if (FCaretTimer) {
    FCaretTimer->SetEnabled(false);
    FCaretTimer->SetOnTick(nullptr);
  }
}

// Null once the overlay has been hidden and Palette cleared. A non-null result therefore also
// proves that Palette is set, which SelectCurrent, Draw and mousePressEvent depend on.
TUICommandSearch* TUICommandCanvas::Search() const { return Palette ? Palette->Search() : nullptr; }

QRectF TUICommandCanvas::LocalBounds() const { return QRectF(0, 0, width(), height()); }

float TUICommandCanvas::InputHeight() const {
  const float field = TUIThemeEngine::Current()->Tokens().Size.FieldBase;
  return std::max(44.0f, static_cast<float>(std::nearbyint(field)));
}

// Row heights differ by kind, so positions come from adding up rows and not from multiplying an
// index. An index out of range counts as 0, which keeps sums over a stale range harmless.
float TUICommandCanvas::RowHeight(int AIndex) const {
  TUICommandSearch* s = Search();
  if (!s || AIndex < 0 || AIndex >= s->RowCount()) return 0;
  switch (s->Row(AIndex).Kind) {
    case TUISearchRowKind::srkHeader: return 28;
    case TUISearchRowKind::srkHit: return 42;
    default: return 32;
  }
}

// Both ends are included, and ATo below AFrom gives 0. RowRect depends on that for the first row
// shown, where it asks for FirstIdx to FirstIdx - 1.
float TUICommandCanvas::RowsHeight(int AFrom, int ATo) const {
  float h = 0;
  for (int i = AFrom; i <= ATo; ++i) h += RowHeight(i);
  return h;
}

// The list shrinks to fit its rows and stops growing at kFullList. A header and two hits take 28 +
// 42 + 42 = 112. With no rows 72 is kept free for the message that nothing was found.
float TUICommandCanvas::ListHeight() const {
  TUICommandSearch* s = Search();
  if (!s || s->RowCount() == 0) return 72;
  return std::min(kFullList, RowsHeight(0, s->RowCount() - 1));
}

QRectF TUICommandCanvas::PaletteRect(const QRectF& AWinBounds) const {
  const float H = InputHeight();
  const qreal cx = AWinBounds.center().x();
  // Placed as if the list were full, so the top edge stays put while the list changes.
  const qreal top = AWinBounds.center().y() - (H + 386) / 2;
  // With a query line of 44 the full box is 430 high, so in a window 800 high the top lies at 400
  // - 215 = 185, however few rows there are. The height itself follows the current list.
  return QRectF(cx - kPaletteWidth / 2, top, kPaletteWidth, H + 16 + ListHeight() + kFooter);
}

// Gives an empty rectangle for a row scrolled off the top, one starting at or below the list's
// bottom, or one out of range; callers test isEmpty. The last row in view is cut at the bottom
// edge, so clicks in the footer do not land on it.
QRectF TUICommandCanvas::RowRect(int AIndex, const QRectF& APR) const {
  TUICommandSearch* s = Search();
  if (!s || AIndex < FirstIdx || AIndex >= s->RowCount()) return QRectF();
  const qreal listTop = APR.top() + InputHeight() + 8;
  const qreal listBottom = listTop + ListHeight();
  const qreal top = listTop + RowsHeight(FirstIdx, AIndex - 1);
  if (top >= listBottom) return QRectF();
  return QRectF(QPointF(APR.left() + kRowInset, top),
                QPointF(APR.right() - kRowInset, std::min(top + RowHeight(AIndex), listBottom)));
}

// Counts rows that are at least partly visible. In a full list starting with a header, seven hits
// end at 28 + 7 * 42 = 322, short of 336, so the next row counts too though just 14 of it shows:
// nine rows.
int TUICommandCanvas::RowsShown() const {
  TUICommandSearch* s = Search();
  if (!s) return 0;
  const float L = ListHeight();
  float above = 0;
  int n = 0;
  for (int i = FirstIdx; i < s->RowCount() && above < L; ++i, ++n) above += RowHeight(i);
  return n;
}

// Walks the rows in view using the same rectangles Draw paints, so what is hit is what is seen.
// Returns -1 for the query line, the footer and anything outside the box.
int TUICommandCanvas::RowAt(const QPointF& APoint) const {
  const QRectF pr = PaletteRect(LocalBounds());
  // Beside the box is outside it, whatever row lies level with the point.
  if (APoint.x() < pr.left() || APoint.x() >= pr.right()) return -1;
  const int shown = RowsShown();
  for (int i = FirstIdx; i < FirstIdx + shown; ++i) {
    const QRectF r = RowRect(i, pr);
    if (!r.isEmpty() && APoint.y() >= r.top() && APoint.y() < r.bottom()) return i;
  }
  return -1;
}

void TUICommandCanvas::FilterItems() {
  // A new query starts at the top of the list. The row count can change completely, so the old
  // scroll position means nothing; EnsureHoverVisible then scrolls down if the selection needs it.
  FirstIdx = 0;
  UIGuarded(this, "FilterItems", [&] {
    if (TUICommandSearch* s = Search()) s->Run(Filter);
  });
  EnsureHoverVisible();
  update();
  if (Palette) Palette->TellIfNothingFound();
}

// Runs the selected row. When Activate yields a hit, the palette closes and acts on it; otherwise
// the palette stays open, and the list is scrolled and repainted because its rows may have
// changed.
void TUICommandCanvas::SelectCurrent() {
  TUICommandSearch* s = Search();
  if (!s) return;
  TUISearchHit hit;
  if (s->Activate(hit)) {
    Palette->ChooseHit(hit);  // may free the palette and this overlay's owner: touch nothing after
    return;
  }
  EnsureHoverVisible();
  update();
}

void TUICommandCanvas::MoveHover(int ADelta) {
  TUICommandSearch* s = Search();
  if (!s || s->RowCount() == 0) return;
  s->MoveSelection(ADelta);
  EnsureHoverVisible();
  update();
  // The canvas's parent is the overlay, which exposes the rows to assistive technology. The edit
  // keeps the real focus, so this notice is what reports the move; GetAccItemInfo marks the
  // selected row as focused.
  UIAccNotify(parentWidget(), TUIAccNotifyKind::anFocus);
}

void TUICommandCanvas::MoveGroup(int ADelta) {
  TUICommandSearch* s = Search();
  if (!s || s->RowCount() == 0) return;
  s->NextGroup(ADelta);
  EnsureHoverVisible();
  update();
  UIAccNotify(parentWidget(), TUIAccNotifyKind::anFocus);
}

void TUICommandCanvas::ScrollList(int ARows) {
  TUICommandSearch* s = Search();
  if (!s) return;
  const int n = s->RowCount();
  const float L = ListHeight();
  // Finds the smallest first row from which the rest of the list still fits, so scrolling stops
  // with the last row at the bottom. With 12 hits of 42 and a height of 336, rows 4 to 11 take
  // exactly 336, so k ends at 4.
  int k = n - 1;
  while (k > 0 && RowsHeight(k - 1, n - 1) <= L) --k;
  // An empty list leaves k at -1, and std::clamp needs its upper bound not to lie below its lower
  // one.
  k = std::max(k, 0);
  const int next = std::clamp(FirstIdx + ARows, 0, k);
  if (next == FirstIdx) return;
  FirstIdx = next;
  update();
}

// Moves the view by as little as possible: up to the row if it lies above, or down until it fits
// whole. The selection stays as it is, unlike with MoveHover.
void TUICommandCanvas::ScrollIntoView(int AIndex) {
  TUICommandSearch* s = Search();
  if (!s || AIndex < 0 || AIndex >= s->RowCount()) return;
  if (AIndex < FirstIdx) FirstIdx = AIndex;
  const float L = ListHeight();
  while (FirstIdx < AIndex && RowsHeight(FirstIdx, AIndex) > L) ++FirstIdx;
  update();
}

void TUICommandCanvas::EnsureHoverVisible() {
  TUICommandSearch* s = Search();
  if (!s) return;
  // Results can shrink while the list is scrolled down. A first row beyond the end would show
  // nothing, so the view goes back to the top before the selection is looked at.
  if (FirstIdx > std::max(0, s->RowCount() - 1)) FirstIdx = 0;
  const int sel = s->Selected();
  if (sel < 0) return;
  int target = sel;
  // When the row just above the selection is a header, scrolling up goes as far as that header, so
  // the first hit of a group is not shown without its group's name.
  if (sel > 0 && s->Row(sel - 1).Kind == TUISearchRowKind::srkHeader) target = sel - 1;
  if (target < FirstIdx) FirstIdx = target;
  const float L = ListHeight();
  while (FirstIdx < sel && RowsHeight(FirstIdx, sel) > L) ++FirstIdx;
}

void TUICommandCanvas::WheelBy(int AAngleDelta) {
  // Touchpads and fine wheels send parts of a notch: add them up.
  if ((AAngleDelta > 0 && FWheelRest < 0) || (AAngleDelta < 0 && FWheelRest > 0)) FWheelRest = 0;
  // One notch is 120 units. Three steps of 50 add up to 150, which gives one notch and leaves 30
  // for the next event. Turning the other way drops the remainder first, so the new direction
  // answers without making up for the old one.
  FWheelRest += AAngleDelta;
  const int notches = FWheelRest / 120;
  FWheelRest -= notches * 120;
  // A positive delta means the wheel turns away from the user, which moves towards the start of
  // the list, hence the minus sign. Each notch moves three rows.
  if (notches != 0) ScrollList(-notches * kWheelRows);
}

void TUICommandCanvas::paintEvent(QPaintEvent*) {
  if (!Palette) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  UIGuarded(this, "Paint", [&] { Draw(p, LocalBounds()); });
}

void TUICommandCanvas::mouseMoveEvent(QMouseEvent* AEvent) {
  UIGuarded(this, "MouseMove", [&] {
    TUICommandSearch* s = Search();
    if (!s) return;
    const int row = RowAt(QPointF(std::nearbyint(AEvent->position().x()), std::nearbyint(AEvent->position().y())));
    // The mouse and the keyboard share the one selection held by the search. Moving within the
    // selected row changes nothing, so it causes no repaint.
    if (s->IsSelectable(row) && row != s->Selected()) {
      s->SetSelected(row);
      update();
    }
  });
}

void TUICommandCanvas::mousePressEvent(QMouseEvent* AEvent) {
  AEvent->accept();
  if (AEvent->button() != Qt::LeftButton) return;
  UIGuarded(this, "MouseDown", [&] {
    TUICommandSearch* s = Search();
    if (!s) return;
    const QPointF pt(std::nearbyint(AEvent->position().x()), std::nearbyint(AEvent->position().y()));
    const int row = RowAt(pt);
    // A click on a header or another row that cannot be selected is swallowed and leaves the
    // palette open. A click on the query line or the footer does nothing either; outside the box
    // it closes the palette.
    if (row >= 0) {
      if (s->IsSelectable(row)) {
        s->SetSelected(row);
        SelectCurrent();
      }
      return;
    }
    if (!PaletteRect(LocalBounds()).contains(pt)) Palette->Close();
  });
}

void TUICommandCanvas::wheelEvent(QWheelEvent* AEvent) {
  WheelBy(AEvent->angleDelta().y());
  AEvent->accept();
}

void TUICommandCanvas::Draw(QPainter& p, const QRectF& ADest) {
  TUICommandSearch* s = Search();
  if (!s) return;
  const TUITokens tk = TUIThemeEngine::Current()->Tokens();
  const TUIColorTokens& c = tk.Color;
  const TUITypographyTokens& ty = tk.Typography;
  // The opening progress and the palette's own opacity are multiplied into one alpha for the box
  // and its contents. The dimming behind it follows ShowValue alone, so a more transparent palette
  // still darkens the window fully.
  const float a = ShowValue * Palette->Opacity();
  auto A = [a](TAlphaColor col) { return ColorWithAlpha(col, a); };
  const QRectF P = PaletteRect(ADest);
  const float H = InputHeight(), L = ListHeight();

  // At full show value the black layer has alpha 127.5, rounded to 128, about half. The clamp
  // keeps the alpha in QColor's range if the value runs outside 0 to 1.
  p.fillRect(ADest, QColor(0, 0, 0, static_cast<int>(std::nearbyint(255 * 0.5f * std::clamp(ShowValue, 0.0f, 1.0f)))));

  p.save();
  // The box grows from 96% to 100% around the middle of its top edge, so that edge stays put
  // during the animation. The transform holds until the last restore, so all that follows is laid
  // out in unscaled coordinates.
  const float sc = 0.96f + 0.04f * ShowValue;
  p.translate(P.center().x(), P.top());
  p.scale(sc, sc);
  p.translate(-P.center().x(), -P.top());

  p.save();
  // The shadow helper is given no alpha, so the painter's opacity fades it instead. The inner save
  // and restore keep that opacity off the later drawing, whose colours already carry the alpha.
  p.setOpacity(std::clamp(a, 0.0f, 1.0f));
  DrawElevation(p, P, tk.Radius.LG, tk.Elevation.Get(4));
  p.restore();
  FillRoundRect(p, P, tk.Radius.LG, A(c.BG));
  DrawRoundBorder(p, P, tk.Radius.LG, A(c.Border), tk.Size.BorderWidth);

  const QFont queryFont = TUIFontManager::GetFont(ty.FamilyPrimary, ty.LG.Size, 400);
  const QRectF q(QPointF(P.left() + 16, P.top()), QPointF(P.right() - 16, P.top() + H));
  if (Filter.isEmpty())
    DrawTextInRect(p, Palette->Placeholder(), q, queryFont, A(c.FGMuted), TUITextAlign::taLeft, true);
  else
    DrawTextInRect(p, Filter, q, queryFont, A(c.FG), TUITextAlign::taLeft, true);
  if (CaretVis) {
    // The caret stands after the measured width of the text before it, in the same font the query
    // is drawn with. With an empty query it stands at the start, in front of the placeholder.
    const qreal x = q.left() + (Filter.isEmpty() ? 0 : MeasureText(Filter.left(CaretPos), queryFont));
    FillBar(p, QRectF(x, P.top() + 12, 1.5, H - 24), A(c.Primary));
  }
  FillBar(p, QRectF(P.left() + 12, P.top() + H, P.width() - 24, 1), A(c.Border));

  p.save();
  // Keeps row contents inside the list area; the last row in view may be cut off and its text
  // would otherwise run into the footer.
  p.setClipRect(QRectF(P.left(), P.top() + H + 8, P.width(), L), Qt::IntersectClip);
  const int shown = RowsShown();
  for (int i = FirstIdx; i < FirstIdx + shown; ++i) {
    const QRectF R = RowRect(i, P);
    if (!R.isEmpty()) DrawRow(p, i, R, a);
  }
  p.restore();

  const QFont small = TUIFontManager::GetFont(ty.FamilyPrimary, ty.SM.Size, ty.WeightSemiBold);
  const QFont tiny = TUIFontManager::GetFont(ty.FamilyPrimary, ty.XS.Size, 400);
  if (s->RowCount() == 0) {
    const qreal y = P.top() + H + 8 + 36;
    const QString trimmed = Filter.trimmed();
    // A query of spaces is treated as blank: the message stands alone in the middle. A real query
    // moves the message up to make room for the quoted text below it.
    if (trimmed.isEmpty()) {
      DrawTextInRect(p, Palette->NoResultsCaption(), QRectF(P.left(), y - 12, P.width(), 24), small, A(c.FGMuted),
                     TUITextAlign::taCenter, true);
    } else {
      DrawTextInRect(p, Palette->NoResultsCaption(), QRectF(P.left(), y - 24, P.width(), 24), small, A(c.FG),
                     TUITextAlign::taCenter, true);
      DrawTextInRect(p, QLatin1Char('"') + trimmed + QLatin1Char('"'), QRectF(P.left() + 16, y, P.width() - 32, 24),
                     tiny, A(c.FGMuted), TUITextAlign::taCenter, true);
    }
  }

  // Footer: key hints, and the count of hits when there are many.
  const qreal F = P.bottom() - kFooter;
  FillBar(p, QRectF(P.left() + 12, F, P.width() - 24, 1), A(c.Border));
  const QStringList caps = Palette->FooterCaptions();
  // The captions are read by position, 0 to 3. A list with too few entries leaves the text beside
  // a key empty instead of reading past the end.
  auto cap = [&](int i) { return i < caps.size() ? caps[i] : QString(); };
  std::vector<std::pair<QString, QString>> hints;
  hints.emplace_back(QStringLiteral("\u2191\u2193"), cap(0));
  // Tab moves between groups, so its hint appears just when the search shows group headers. The
  // other captions keep their positions either way.
  if (s->ShowsHeaders()) hints.emplace_back(QStringLiteral("Tab"), cap(1));
  hints.emplace_back(QStringLiteral("\u21B5"), cap(2));
  hints.emplace_back(QStringLiteral("Esc"), cap(3));
  qreal x = P.left() + 16;
  // Hints are laid out from measured widths, so translated captions push the next ones along. A
  // chip 20 wide with a text of 50 moves x on by 20 + 6 + 50 + 18 = 94.
  for (const auto& [key, text] : hints) {
    const qreal chipW = MeasureText(key, tiny) + 10;
    const QRectF chip(QPointF(x, F + 9), QPointF(x + chipW, P.bottom() - 9));
    FillRoundRect(p, chip, tk.Radius.SM, A(c.BGMuted));
    DrawTextInRect(p, key, chip, tiny, A(c.FGSubtle), TUITextAlign::taCenter, false);
    const qreal textW = MeasureText(text, tiny);
    const qreal tx = chip.right() + 6;
    DrawTextInRect(p, text, QRectF(QPointF(tx, F), QPointF(tx + textW + 2, P.bottom())), tiny, A(c.FGMuted),
                   TUITextAlign::taLeft, false);
    x = tx + textW + 18;
  }
  if (s->TotalHits() > 8)
    DrawTextInRect(p, FormatCount(Palette->ResultsCaption(), s->TotalHits()),
                   QRectF(QPointF(P.right() - 126, F), QPointF(P.right() - 16, P.bottom())), tiny, A(c.FGMuted),
                   TUITextAlign::taRight, false);
  p.restore();
}

// Paints one row into the rectangle from RowRect. That rectangle may be cut short at the bottom,
// so parts of a hit are placed from its top with fixed offsets and the clip set in Draw trims
// them.
void TUICommandCanvas::DrawRow(QPainter& p, int AIndex, const QRectF& R, float a) {
  TUICommandSearch* s = Search();
  const TUITokens& tk = TUIThemeEngine::Current()->Tokens();
  const TUIColorTokens& c = tk.Color;
  const TUITypographyTokens& ty = tk.Typography;
  auto A = [a](TAlphaColor col) { return ColorWithAlpha(col, a); };
  const TUISearchRow row = s->Row(AIndex);
  const bool selected = AIndex == s->Selected();
  if (selected) FillRoundRect(p, R, tk.Radius.MD, A(c.PrimarySubtle));
  const QFont tiny = TUIFontManager::GetFont(ty.FamilyPrimary, ty.XS.Size, 400);
  switch (row.Kind) {
    case TUISearchRowKind::srkHeader: {
      const TUISearchGroup g = s->Group(row.Group);
      const QFont tinyBold = TUIFontManager::GetFont(ty.FamilyPrimary, ty.XS.Size, ty.WeightSemiBold);
      DrawTextInRect(p, g.Name, QRectF(QPointF(R.left() + 12, R.top() + 8), QPointF(R.right() - 16, R.bottom())),
                     tinyBold, A(c.FGMuted), TUITextAlign::taLeft, true);
      DrawTextInRect(p, QString::number(g.Hits.size()),
                     QRectF(QPointF(R.left(), R.top() + 8), QPointF(R.right() - 16, R.bottom())), tiny, A(c.FGMuted),
                     TUITextAlign::taRight, true);
      break;
    }
    case TUISearchRowKind::srkHit: {
      const TUISearchHit hit = s->HitAt(AIndex);
      QString icon = hit.IconSvg;
      // A hit without an icon borrows its group's. If neither has one, the text starts at 12
      // instead of 40, so no gap is left.
      if (icon.isEmpty() && row.Group >= 0) icon = s->Group(row.Group).IconSvg;
      qreal x = R.left() + 12;
      if (!icon.isEmpty()) {
        DrawSvg(p, icon, QRectF(R.left() + 12, R.top() + 12, 18, 18), a, c.FGSubtle);
        x = R.left() + 40;
      }
      qreal right = R.right() - 16;
      if (!hit.Shortcut.isEmpty()) {
        const qreal w = MeasureText(hit.Shortcut, tiny) + 12;
        const QRectF badge(QPointF(R.right() - 16 - w, R.top() + 11), QPointF(R.right() - 16, R.top() + 31));
        FillRoundRect(p, badge, tk.Radius.SM, A(c.BGMuted));
        DrawTextInRect(p, hit.Shortcut, badge, tiny, A(c.FGSubtle), TUITextAlign::taCenter, false);
        // The title and subtitle end 10 before the shortcut badge, so a long title is cut there
        // and does not run beneath it.
        right = badge.left() - 10;
      }
      if (!hit.Subtitle.isEmpty()) {
        DrawTitle(p, hit, QRectF(QPointF(x, R.top() + 3), QPointF(right, R.top() + 23)), selected, a);
        DrawTextInRect(p, hit.Subtitle, QRectF(QPointF(x, R.top() + 21), QPointF(right, R.top() + 38)), tiny,
                       A(c.FGMuted), TUITextAlign::taLeft, true);
      } else {
        DrawTitle(p, hit, QRectF(QPointF(x, R.top()), QPointF(right, R.top() + 42)), selected, a);
      }
      break;
    }
    case TUISearchRowKind::srkMore:
      DrawTextInRect(p, FormatCount(Palette->MoreCaption(), s->HiddenCount(row.Group)),
                     QRectF(QPointF(R.left() + 40, R.top()), QPointF(R.right() - 16, R.bottom())), tiny, A(c.Primary),
                     TUITextAlign::taLeft, true);
      break;
    case TUISearchRowKind::srkPending:
      DrawTextInRect(p, Palette->SearchingCaption(),
                     QRectF(QPointF(R.left() + 40, R.top()), QPointF(R.right() - 16, R.bottom())), tiny, A(c.FGMuted),
                     TUITextAlign::taLeft, true);
      break;
  }
}

// Paints the title as alternating normal and highlighted pieces, each starting where the measured
// width of the last one ended. For "Open file" with a range at 6 of length 4, "Open " is normal
// and "file" strong; next ends at 10, one past the last character, so the closing piece is empty.
void TUICommandCanvas::DrawTitle(QPainter& p, const TUISearchHit& AHit, const QRectF& R, bool ASelected, float a) {
  if (R.width() <= 0) return;
  const TUITokens& tk = TUIThemeEngine::Current()->Tokens();
  const TUITypographyTokens& ty = tk.Typography;
  const QFont normal = TUIFontManager::GetFont(ty.FamilyPrimary, ty.SM.Size, 400);
  const QFont strong = TUIFontManager::GetFont(ty.FamilyPrimary, ty.SM.Size, ty.WeightSemiBold);
  const TAlphaColor normalColor = ColorWithAlpha(ASelected ? tk.Color.Primary : tk.Color.FG, a);
  const TAlphaColor strongColor = ColorWithAlpha(tk.Color.Primary, a);
  const QString& t = AHit.Title;
  p.save();
  p.setClipRect(R, Qt::IntersectClip);
  qreal pen = R.left();
  int next = 1;  // 1-based, the first character not painted yet
  auto piece = [&](int from, int to, const QFont& f, TAlphaColor col) {
    const QString s = t.mid(from - 1, to - from);
    if (s.isEmpty()) return;
    const qreal w = MeasureText(s, f);
    DrawTextInRect(p, s, QRectF(pen, R.top(), w + 1, R.height()), f, col, TUITextAlign::taLeft, false);
    pen += w;
  };
  for (const TUISearchRange& r : AHit.Ranges) {
    // Ranges are expected in ascending order. Starting no earlier than next keeps overlapping
    // ranges from painting characters twice, and the end is held to the title's length; what is
    // then empty is skipped.
    const int start = std::max(r.Start, next);
    const int end = std::min(r.Start + r.Count, static_cast<int>(t.size()) + 1);
    if (end <= start) continue;
    piece(next, start, normal, normalColor);
    piece(start, end, strong, strongColor);
    next = end;
    if (pen >= R.right()) break;
  }
  if (pen < R.right()) piece(next, static_cast<int>(t.size()) + 1, normal, normalColor);
  p.restore();
}

// ---- Overlay ------------------------------------------------------------------------

TUICommandOverlay::TUICommandOverlay(TUICommandPalette* APalette) : TUIOverlayHost(nullptr) {
  SetCornerRadius(0);
  // The canvas is created and filled first, with the palette set beforehand because FilterItems
  // reaches the search through it. The edit comes second and gets its pointer to the canvas at
  // once, since its key and wheel handlers work through it.
  Canvas_ = new TUICommandCanvas(this);
  Canvas_->Palette = APalette;
  Canvas_->FilterItems();
  Edit_ = new TUICommandEdit(this);
  Edit_->Canvas_ = Canvas_;
  // The search field is named by what it is for, without the placeholder's ellipsis.
  QString name = APalette ? APalette->Placeholder().trimmed() : QString();
  while (name.endsWith(u'.') || name.endsWith(QChar(0x2026))) name.chop(1);
  Edit_->setAccessibleName(name);
  QObject::connect(Edit_, &QLineEdit::textChanged, this, [this] { QueryChanged(); });
}

void TUICommandOverlay::resizeEvent(QResizeEvent* AEvent) {
  TUIOverlayHost::resizeEvent(AEvent);
  Canvas_->setGeometry(rect());
}

// Keeps covering the whole window when it is resized while open.
bool TUICommandOverlay::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // Open installs the overlay as an event filter on the host window, which is how this sees its
  // resizes. The event is passed on, so the window still handles it itself.
  if (AEvent->type() == QEvent::Resize && AWatched == parentWidget())
    setGeometry(0, 0, parentWidget()->width(), parentWidget()->height());
  return TUIOverlayHost::eventFilter(AWatched, AEvent);
}

// The single path from typing to searching. The canvas gets its own copy of the text and the
// cursor position, so painting does not need to ask the edit.
void TUICommandOverlay::QueryChanged() {
  Canvas_->Filter = Edit_->text();
  Canvas_->CaretPos = Edit_->cursorPosition();
  Canvas_->CaretVis = true;
  Canvas_->FilterItems();
}

void TUICommandOverlay::GetAccInfo(TUIAccInfo& AInfo) {
  // The list is named by how many results it holds, not by the typed text.
  AInfo.Role = TUIAccRole::arList;
  // Counts the hit rows now in the list; headers, "more" rows and pending rows are left out. Hits
  // still folded behind a "more" row are not in this number.
  int hits = 0;
  if (TUICommandSearch* s = Canvas_->Search())
    for (int i = 0; i < s->RowCount(); ++i)
      if (s->Row(i).Kind == TUISearchRowKind::srkHit) ++hits;
  AInfo.Name = FormatCount(Canvas_->Palette->ResultsCaption(), hits);
}

bool TUICommandOverlay::AccDoAction(TUIAccAction, const QString&) { return false; }

int TUICommandOverlay::AccItemCount() {
  TUICommandSearch* s = Canvas_->Search();
  return s ? s->RowCount() : 0;
}

// Item indices are the search's row indices, the same ones painting uses. A row scrolled out of
// view gets its role and name but no bounds.
void TUICommandOverlay::GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) {
  TUICommandSearch* s = Canvas_->Search();
  if (!s || AIndex < 0 || AIndex >= s->RowCount()) return;
  const TUISearchRow row = s->Row(AIndex);
  switch (row.Kind) {
    case TUISearchRowKind::srkHeader:
      AInfo.Role = TUIAccRole::arGroup;
      AInfo.Name = s->Group(row.Group).Name;
      break;
    case TUISearchRowKind::srkHit: {
      const TUISearchHit hit = s->HitAt(AIndex);
      AInfo.Role = TUIAccRole::arListItem;
      AInfo.Name = hit.Title;
      AInfo.HelpText = hit.Subtitle;
      AInfo.Actions = {TUIAccAction::aaInvoke};
      break;
    }
    case TUISearchRowKind::srkMore:
      AInfo.Role = TUIAccRole::arListItem;
      AInfo.Name = FormatCount(Canvas_->Palette->MoreCaption(), s->HiddenCount(row.Group));
      AInfo.Actions = {TUIAccAction::aaInvoke};
      break;
    case TUISearchRowKind::srkPending:
      AInfo.Role = TUIAccRole::arText;
      AInfo.Name = Canvas_->Palette->SearchingCaption();
      break;
  }
  const QRectF pr = Canvas_->PaletteRect(Canvas_->LocalBounds());
  QRectF r = Canvas_->RowRect(AIndex, pr);
  if (!r.isEmpty()) {
    if (row.Kind == TUISearchRowKind::srkHeader) {
      // A header stands for its whole group, so its bounds are stretched down over the group's
      // rows up to the last one in view.
      for (int i = AIndex + 1; i < s->RowCount() && s->Row(i).Group == row.Group; ++i) {
        const QRectF next = Canvas_->RowRect(i, pr);
        if (next.isEmpty()) break;
        r.setBottom(next.bottom());
      }
    }
    AInfo.Bounds = ChildRectToHost(Canvas_, r);
  }
  if (s->ShowsHeaders() && row.Kind != TUISearchRowKind::srkHeader && row.Group >= 0 && s->HeaderRow(row.Group) >= 0) {
    // Position and size count the group's rows without its header, but with a "more" or pending
    // row. With a header at row 0 and hits at rows 1 to 3, row 2 is reported as 2 of 3.
    int pos = 0, size = 0;
    for (int i = 0; i < s->RowCount(); ++i) {
      const TUISearchRow o = s->Row(i);
      if (o.Group != row.Group || o.Kind == TUISearchRowKind::srkHeader) continue;
      ++size;
      if (i <= AIndex) ++pos;
    }
    AInfo.Level = 2;
    AInfo.PositionInSet = pos;
    AInfo.SizeOfSet = size;
  }
  if (AIndex == s->Selected()) AInfo.States.Include(TUIAccState::asFocused);
}

bool TUICommandOverlay::AccItemDoAction(int AIndex, TUIAccAction AAction, const QString&) {
  TUICommandSearch* s = Canvas_->Search();
  if (!s || AAction != TUIAccAction::aaInvoke || !s->IsSelectable(AIndex)) return false;
  s->SetSelected(AIndex);
  // Takes the same way as Enter or a click. The overlay may be gone when this returns, so nothing
  // of it is used afterwards.
  Canvas_->SelectCurrent();
  return true;
}

void TUICommandOverlay::GetAccVisibleItems(int& AFirst, int& ACount) {
  AFirst = Canvas_->FirstIdx;
  ACount = Canvas_->RowsShown();
}

void TUICommandOverlay::AccScrollIntoView(int AIndex) { Canvas_->ScrollIntoView(AIndex); }

// Makes a tree of the flat rows: hits, "more" and pending rows belong to their group's header.
// Headers and rows without a group return -1, as does an index out of range.
int TUICommandOverlay::AccParentIndex(int AIndex) {
  TUICommandSearch* s = Canvas_->Search();
  if (!s || AIndex < 0 || AIndex >= s->RowCount()) return -1;
  const TUISearchRow row = s->Row(AIndex);
  if (row.Kind == TUISearchRowKind::srkHeader || row.Group < 0) return -1;
  return s->HeaderRow(row.Group);
}

// ---- Palette ------------------------------------------------------------------------

TUICommandPalette::TUICommandPalette(QObject* AOwner) : QObject(AOwner) {
  FSearch = std::make_unique<TUICommandSearch>();
  // Search changes come back through here even while the palette is closed; SearchChanged ignores
  // those.
  FSearch->OnChange = [this](TUICommandSearch*) { SearchChanged(); };
  FCommands = std::make_shared<TUICommandItemsProvider>(this);
  FSearch->AddProvider(FCommands);
  FShowAnim = std::make_unique<TUIAnimation>(0.0f, 1.0f, 150, TUIEasing::aeEaseInOutQuad);
  FShowAnim->SetOnUpdate([this](float v) { SetShowValue(v); });
}

// Order matters. The key listener goes first so that the shortcut cannot open the palette again,
// and Close detaches the overlay while the search and the animation still exist. FSearch is
// emptied before the search is destroyed, so code that checks it meanwhile finds null. The command
// provider goes last, once the search no longer uses it.
TUICommandPalette::~TUICommandPalette() {
  TUIAppMessages::Current().Remove(this);
  Close();
  FShowAnim.reset();
  auto search = std::move(FSearch);
  search.reset();
  FCommands.reset();
}

void TUICommandPalette::AddItem(const QString& AID, const QString& ALabel, const QString& AIconSvg,
                                const QString& ACategory, const QString& AShortcut) {
  TUICommandItem it;
  it.ID = AID;
  it.Label_ = ALabel;
  it.IconSvg = AIconSvg;
  it.Category = ACategory;
  it.Shortcut = AShortcut;
  it.ShortcutKey = UITextToShortCut(AShortcut);
  // Comes after the category and label are filled in, since it is built from them. Adding an item
  // does not start a search by itself.
  it.SearchFold = CommandSearchFold(it);
  FItems.push_back(std::move(it));
}

void TUICommandPalette::AddCommand(const QString& APath, std::function<void()> AHandler, const QString& AIconSvg,
                                   const QString& AShortcut) {
  TUICommandItem it;
  it.ID = APath;
  it.IconSvg = AIconSvg;
  it.Handler = std::move(AHandler);
  it.Shortcut = AShortcut;
  it.ShortcutKey = UITextToShortCut(AShortcut);
  // The first " / " splits the path; without one, the last plain slash does. "File / Open" gives
  // "File" and "Open", "Edit/Find/Next" gives "Edit/Find" and "Next", and "Input/Output / Reset"
  // keeps its first slash in the category. With no slash the whole text is the label. The ID stays
  // the full path as given.
  qsizetype cut = APath.indexOf(QStringLiteral(" / "));
  qsizetype len = 3;
  if (cut < 0) {
    cut = APath.lastIndexOf(QLatin1Char('/'));
    len = 1;
  }
  if (cut >= 0) {
    it.Category = APath.left(cut).trimmed();
    it.Label_ = APath.mid(cut + len).trimmed();
  } else {
    it.Label_ = APath.trimmed();
  }
  it.SearchFold = CommandSearchFold(it);
  FItems.push_back(std::move(it));
}

void TUICommandPalette::AddProvider(IUICommandSearchProviderPtr AProvider) { FSearch->AddProvider(std::move(AProvider)); }

void TUICommandPalette::RemoveProvider(const IUICommandSearchProviderPtr& AProvider) {
  // The palette's own commands cannot be removed; the palette keeps that provider until it is
  // destroyed.
  if (AProvider == FCommands) return;
  FSearch->RemoveProvider(AProvider);
}

void TUICommandPalette::SetFallback(const QString& ALabelFmt, std::function<void()> AHandler, const QString& AIconSvg,
                                    const QString& ACategory) {
  TUISearchHit h;
  h.ID = ALabelFmt;
  h.Title = ALabelFmt;
  h.Subtitle = ACategory;
  h.IconSvg = AIconSvg;
  h.Action = std::move(AHandler);
  h.Score = 1;
  FSearch->SetFallback(h);
}

// Picks the window to cover: the one holding the owner if that is a widget, else the active one,
// else the first visible top-level one. Null makes Open do nothing.
QWidget* TUICommandPalette::HostForm() const {
  if (auto* w = qobject_cast<QWidget*>(parent())) return w->window();
  if (QWidget* w = QApplication::activeWindow()) return w;
  // Qt has no main form of its own: the first window shown stands for it.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isWindow()) return w;
  return nullptr;
}

void TUICommandPalette::Open() {
  if (FOpen_) return;
  QWidget* host = HostForm();
  if (!host) return;
  // Set after a host was found, so a failed attempt leaves the palette closed and Open can be
  // tried again.
  FOpen_ = true;
  FShowValue = 0;
  FToldNothingFound = false;
  // Remembered before the overlay takes the focus, so that OverlayHidden can give it back.
  FFocusBefore = QApplication::focusWidget();
  auto* o = TUICommandOverlay::CreateFor(this);
  FPopupHost = o;
  // Connected before the overlay is shown, so a hide from any cause reaches OverlayHidden and
  // resets the state.
  o->OnHide = [this](TUIOverlayHost* ASender) { OverlayHidden(ASender); };
  // The palette's own show value dims, scales and fades it in.
  o->SetAnimateOpen(false);
  o->ShowInHostForm(host, QRect(0, 0, host->width(), host->height()), nullptr);
  host->installEventFilter(o);
  o->Edit_->setFocus(Qt::OtherFocusReason);
  // With reduced motion the final value is set at once; the animation is not started.
  if (UIReducedMotion) {
    SetShowValue(1);
  } else {
    FShowAnim->SetFromValue(0);
    FShowAnim->SetToValue(1);
    FShowAnim->Start();
  }
}

void TUICommandPalette::SetShowValue(float AValue) {
  FShowValue = AValue;
  if (FPopupHost) {
    FPopupHost->Canvas_->ShowValue = AValue;
    FPopupHost->Canvas_->update();
  }
}

// The open state is cleared in OverlayHidden, which HideAndFree reaches through OnHide. With no
// overlay left there is no such callback, so the same clean-up is called directly. Closing twice
// does nothing.
void TUICommandPalette::Close() {
  if (!FOpen_) return;
  if (FPopupHost)
    FPopupHost->HideAndFree();
  else
    OverlayHidden(nullptr);
}

void TUICommandPalette::OverlayHidden(TUIOverlayHost* ASender) {
  FOpen_ = false;
  // The animation is stopped and the search cancelled, since neither has anything left to show.
  if (FShowAnim) FShowAnim->Stop();
  if (FSearch) FSearch->Cancel();
  if (ASender && ASender == FPopupHost.data()) {
    // The hidden overlay lives on until it is freed; it must not reach back.
    FPopupHost->Canvas_->Palette = nullptr;
    FPopupHost = nullptr;
  }
  // A remembered widget that has been hidden meanwhile does not get the focus back.
  if (FFocusBefore && FFocusBefore->isVisible()) FFocusBefore->setFocus(Qt::OtherFocusReason);
  FFocusBefore = nullptr;
}

// Returns true when the key was used, which keeps the edit from typing it. Keys not listed here,
// such as Left, Home or plain letters, go on to the edit unless they match an item's shortcut.
bool TUICommandPalette::ProcessKey(int AKey, Qt::KeyboardModifiers AShift) {
  if (!FOpen_ || !FPopupHost) return false;
  TUICommandCanvas* canvas = FPopupHost->Canvas_;
  switch (AKey) {
    case Qt::Key_Tab:
      canvas->MoveGroup(AShift & Qt::ShiftModifier ? -1 : 1);
      return true;
    case Qt::Key_Backtab:
      canvas->MoveGroup(-1);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      canvas->SelectCurrent();
      return true;
    case Qt::Key_Escape:
      Close();
      return true;
    case Qt::Key_PageUp:
      // Eight steps, as many hits as fit in a full list.
      canvas->MoveHover(-8);
      return true;
    case Qt::Key_PageDown:
      canvas->MoveHover(8);
      return true;
    case Qt::Key_Up:
      canvas->MoveHover(-1);
      return true;
    case Qt::Key_Down:
      canvas->MoveHover(1);
      return true;
    default:
      break;
  }
  const bool fkey = AKey >= Qt::Key_F1 && AKey <= Qt::Key_F24;
  // Without Ctrl or Alt just F1 to F24 are tried as item shortcuts. A shortcut on a bare letter,
  // or on Shift with a letter, would otherwise take that letter away from typing.
  if (!fkey && !(AShift & (Qt::ControlModifier | Qt::AltModifier))) return false;
  for (const TUICommandItem& it : FItems) {
    if (!UIShortCutMatches(it.ShortcutKey, AKey, AShift)) continue;
    // The hit copies the ID, title and handler, because the handler may add commands and so move
    // the items in memory. The loop is left right after ChooseHit, with neither the item nor the
    // palette touched again.
    TUISearchHit hit;
    hit.ID = it.ID;
    hit.Title = it.Label_;
    hit.Action = it.Handler;
    ChooseHit(hit);
    return true;
  }
  return false;
}

// The end of every way to choose: Enter, a click, an accessibility action or an item's shortcut.
// Closing comes before the action, so the focus is already back and the action may open windows or
// the palette itself.
void TUICommandPalette::ChooseHit(const TUISearchHit& AHit) {
  const TUISearchHit hit = AHit;  // the search's rows go when the palette closes
  QPointer<TUICommandPalette> self(this);
  // Taken before Close, which clears FPopupHost and with it the way to the typed text.
  if (FPopupHost) FQuery = FPopupHost->Canvas_->Filter.trimmed();
  Close();
  if (hit.Action) hit.Action();
  // The action may have destroyed the palette, so the guarded pointer is tested before any member
  // is read. The event follows the action and also fires for hits that have none.
  if (self && OnItemSelect) OnItemSelect(this, hit.ID);
}

void TUICommandPalette::SetSearchText(const QString& AText) {
  if (!FOpen_ || !FPopupHost) return;
  FPopupHost->Edit_->setText(AText);  // changes, and so searches, only when it differs
}

QString TUICommandPalette::SearchText() const {
  return FOpen_ && FPopupHost ? FPopupHost->Edit_->text() : QString();
}

IUIAccessible* TUICommandPalette::Accessible() const {
  return FOpen_ && FPopupHost ? static_cast<IUIAccessible*>(FPopupHost.data()) : nullptr;
}

// Unlike FilterItems, this keeps the scroll position unless the selection has left the view, so
// results arriving later do not throw the list back to the top.
void TUICommandPalette::SearchChanged() {
  if (!FOpen_ || !FPopupHost) return;
  FPopupHost->Canvas_->EnsureHoverVisible();
  FPopupHost->Canvas_->update();
  UIAccNotify(FPopupHost, TUIAccNotifyKind::anState);
  TellIfNothingFound();
}

void TUICommandPalette::TellIfNothingFound() {
  if (!FOpen_ || !FPopupHost) return;
  // A pending row counts as a row, so nothing is announced while a provider is still searching. A
  // blank query does not count as a failed search.
  const bool nothing = FSearch->RowCount() == 0 && !FPopupHost->Canvas_->Filter.trimmed().isEmpty();
  if (nothing && !FToldNothingFound) UIAccNotify(FPopupHost, TUIAccNotifyKind::anAnnounce, FNoResultsCaption);
  // Announces once per run of empty results: typing on from one failed query to another stays
  // silent, and the next query that finds something arms it again.
  FToldNothingFound = nothing;
}

void TUICommandPalette::SetShortcut(const QString& AValue) {
  if (AValue == FShortcut) return;
  FShortcut = AValue;
  FShortcutKey = UITextToShortCut(AValue);
  // The listener is installed once, when the first usable shortcut is set. It reads FShortcutKey
  // on each key press, so a later change needs no new listener, and a cleared shortcut becomes 0,
  // which matches nothing.
  if (FShortcutKey != 0 && !FListening) {
    TUIAppMessages::Current().Install(this, [this](TUIAppMsg& m, bool& h) { AppMessage(m, h); }, true);
    FListening = true;
  }
}

void TUICommandPalette::AppMessage(TUIAppMsg& AMsg, bool& AHandled) {
  // Alt combinations arrive as system keys and never open the palette.
  if (AHandled || AMsg.Kind != TUIAppMsgKind::amKeyDown) return;
  if (!UIShortCutMatches(FShortcutKey, AMsg.Key, AMsg.Modifiers)) return;
  // The key is marked as handled before the palette reacts, so it counts as used even when Open
  // finds no window. The same shortcut opens and closes.
  AHandled = true;
  UIGuarded(this, "AppMessage", [&] {
    if (FOpen_)
      Close();
    else
      Open();
  });
}

void TUICommandPalette::SetOpacity(float AValue) {
  // The floor of 0.1 keeps an open palette from becoming fully invisible while it still takes the
  // input: 0 becomes 0.1. Comparing after the clamp avoids a repaint when nothing changes.
  const float v = std::clamp(AValue, 0.1f, 1.0f);
  if (v == FOpacity) return;
  FOpacity = v;
  if (FPopupHost) FPopupHost->Canvas_->update();
}
