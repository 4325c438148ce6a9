/*
 * Implements the select field, its drop-down and the list painted inside it. The select keeps
 * keyboard focus and forwards typing and navigation to the list; a chosen item travels back
 * through the drop-down's OnItemSelect. Items come from a string list, a data set or a background
 * search, and the drop-down holds pointers to the select's items and swatches, so it must be
 * detached before the select dies. Typed text first lands in the list's search buffer and takes
 * effect after the debounce pause or on Enter. FActiveDropdown is non-null while a list is open
 * and is cleared by DropdownClosed.
 */
#include "UI.Select.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "UI.Accessibility.Inline.h"
#include "UI.Fonts.h"
#include "UI.Locale.h"
#include "UI.Painter.h"
#include "UI.Theme.h"

namespace {

// A colour's swatch: a 14-px disc with a thin ring, so white shows on white.
void PaintSelectSwatch(QPainter& p, const QPointF& ACentre, TAlphaColor AColour, TAlphaColor ARing) {
  // The painter is saved and restored because the row painting around this call goes on with its
  // own pen and brush.
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(ToQColor(ARing), 1));
  p.setBrush(ToQColor(AColour));
  p.drawEllipse(ACentre, 7, 7);
  p.restore();
}


QFont MainFont() {
  const auto& ty = CurrentTokens().Typography;
  return TUIFontManager::GetFont(ty.FamilyPrimary, ty.Base.Size, 400);
}

QFont SmallFont() {
  const auto& ty = CurrentTokens().Typography;
  return TUIFontManager::GetFont(ty.FamilyPrimary, ty.SM.Size, 400);
}

void FillRound(QPainter& p, const QRectF& r, float radius, TAlphaColor c) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  p.fillPath(path, ToQColor(c));
}

void StrokeRound(QPainter& p, const QRectF& r, float radius, TAlphaColor c, float w = 1) {
  QPainterPath path;
  // The path is moved inwards by half the pen width, so the stroke stays within r and is not cut
  // at the widget's edge: a width of 1 moves it by 0.5.
  path.addRoundedRect(r.adjusted(w / 2, w / 2, -w / 2, -w / 2), radius, radius);
  p.strokePath(path, QPen(ToQColor(c), w));
}

void Check(QPainter& p, const QPointF& a, const QPointF& b, const QPointF& c, TAlphaColor col) {
  // Pen and brush stay changed afterwards; callers set their own before the next shape.
  p.setPen(QPen(ToQColor(col), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QPointF pts[] = {a, b, c};
  p.drawPolyline(pts, 3);
}

}  // namespace

// ---------------------------------------------------------------------------
// List

TUIDropList::TUIDropList(TUISelectDropdown* ADropdown) : QWidget(ADropdown), FDropdown(ADropdown) {
  // The list takes no focus, so keys keep going to the select, which calls MoveHover,
  // AddSearchChar and the rest. Mouse tracking is on because rows must light up with no button
  // held.
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  FScrollTimer = CreateTicker();
  FScrollTimer->SetInterval(50);
  // ScrollBarTick switches this ticker off itself once the bar has faded, so an idle list does no
  // work.
  FScrollTimer->SetOnTick([this](IUITicker* t) {
    bool repaint = false;
    ScrollBarTick(FScrollBar, t, repaint);
    if (repaint) update();
  });
  FLoadTimer = CreateTicker();
  FLoadTimer->SetInterval(120);
  // Drives the three loading dots; FLoadTick is the frame counter that paintEvent turns into their
  // phases.
  FLoadTimer->SetOnTick([this](IUITicker*) {
    ++FLoadTick;
    update();
  });
  FSearchCursorTmr = CreateTicker();
  FSearchCursorTmr->SetInterval(530);
  FSearchCursorTmr->SetOnTick([this](IUITicker*) {
    FSearchCursorOn = !FSearchCursorOn;
    update();
  });
}

TUIDropList::~TUIDropList() {
  // The tick handlers capture this, so the tickers are stopped before the members go.
  FScrollTimer->SetEnabled(false);
  FLoadTimer->SetEnabled(false);
  FSearchCursorTmr->SetEnabled(false);
}

// Without a search box the rows start at 1, below the top border line; with one they start at 44.
int TUIDropList::ListTop() const { return FDropdown->Searchable() ? kSelectSearchHeight : 1; }

int TUIDropList::ViewportHeight() const { return height() - (FDropdown->Searchable() ? kSelectSearchHeight : 0); }

void TUIDropList::SetSearchCaret(bool AOn) {
  // The caret is shown at once when switched on, rather than at the next blink 530 ms later.
  FSearchCursorOn = AOn;
  FSearchCursorTmr->SetEnabled(AOn);
  update();
}

void TUIDropList::StartLoadTicker(bool AOn) {
  FLoadTimer->SetEnabled(AOn);
  // The count restarts at 0, so the next loading animation begins from the same frame.
  if (!AOn) FLoadTick = 0;
}

void TUIDropList::SetFilter(const QString& AText) {
  // An unchanged filter ends here, which also avoids asking for more rows twice for the same text.
  if (!FModel.SetFilter(AText)) return;
  update();
  // The rows already loaded are filtered at once, but matches may be among those still to come.
  // More are requested, and the notice that nothing was found waits until RefreshFilter runs on
  // their arrival.
  if (FDropdown->HasMore() && !FDropdown->Loading()) {
    FDropdown->SetLoading(true);
    StartLoadTicker(true);
    FDropdown->QueueLoadMore();
  }
  TellIfNothingFound();
}

void TUIDropList::ShowFound(const QString& ASearch) {
  // Used for rows a search has already narrowed: the text is stored to mark the matches and to
  // tell an empty result from an empty list. Hover and offset go back to the start, as they
  // referred to the previous rows.
  FModel.SetFilter(ASearch);
  FModel.SetHover(-1);
  FModel.ScrollTo(0, ViewportHeight());
}

void TUIDropList::RefreshFilter() {
  FModel.RefreshFilter();
  // The model may have dropped a hover that fell off the end, so the drop-down's copy is brought
  // back in step.
  FDropdown->SetHoverIndex(FModel.Hover());
  update();
  TellIfNothingFound();
}

void TUIDropList::TellIfNothingFound() {
  // Announced on the change from some rows to none, not again while further typing still finds
  // nothing. While loading it does not count as nothing, since rows may yet arrive.
  const bool nothing = !FModel.Filter().isEmpty() && FModel.VisibleCount() == 0 && !FDropdown->Loading();
  if (nothing && !FToldNothingFound)
    UIAccNotify(FDropdown, TUIAccNotifyKind::anAnnounce, UITranslate(QStringLiteral("Nenhum resultado")));
  FToldNothingFound = nothing;
}

void TUIDropList::AddSearchChar(QChar AChar) {
  // Changes the buffer and not the filter: the select follows up with SearchTextChanged, which
  // filters or searches after the pause.
  FSearchBuffer += AChar;
  SetSearchCaret(true);
  FDropdown->SyncSearchAcc(true);
}

void TUIDropList::RemoveSearchChar() {
  // Backspace on an empty buffer removes nothing, but the caret is still shown and the accessible
  // text synchronised.
  if (!FSearchBuffer.isEmpty()) FSearchBuffer.chop(1);
  FSearchCursorOn = true;
  update();
  FDropdown->SyncSearchAcc(true);
}

void TUIDropList::SetSearchText(const QString& AText) {
  FSearchBuffer = AText;
  SetSearchCaret(true);
  FDropdown->SyncSearchAcc(true);
}

void TUIDropList::ClearSearch() {
  // Clearing applies the empty filter immediately instead of waiting for the debounce.
  FSearchBuffer.clear();
  SetSearchCaret(false);
  SetFilter(QString());
  FDropdown->SyncSearchAcc(true);
}

void TUIDropList::HoverChanged() {
  // Reached from keyboard moves; the mouse sets the hover directly and sends no focus notice.
  // SyncSearchAcc(false) has to come before the notice, because GetAccItemInfo reports the hovered
  // row as focused only once the keys have left the search box.
  FDropdown->SetHoverIndex(FModel.Hover());
  ScrollBarShow(FScrollBar, FScrollTimer.get());
  update();
  FDropdown->SyncSearchAcc(false);
  UIAccNotify(FDropdown, TUIAccNotifyKind::anFocus);
}

void TUIDropList::MoveHover(int ADelta) {
  if (FModel.MoveHover(ADelta, ViewportHeight())) HoverChanged();
}

void TUIDropList::HoverFirst() {
  if (FModel.HoverFirst(ViewportHeight())) HoverChanged();
}

void TUIDropList::HoverLast() {
  if (FModel.HoverLast(ViewportHeight())) HoverChanged();
}

void TUIDropList::SelectHovered() {
  // Nothing hovered gives row -1, which ItemOfRow passes on as -1, so no choice is made.
  const int item = FModel.ItemOfRow(FModel.Hover());
  if (item >= 0) FDropdown->SelectItem(item);
}

QRectF TUIDropList::ThumbRect(const QRectF& A) const {
  const int content = FModel.ContentHeight();
  const double h = A.height();
  // Content that fits gives an empty rectangle, which painting and mouse handling both take as no
  // bar.
  if (content <= h) return {};
  // The thumb travels within 4 units of margin at either end. For a height of 200 and content of
  // 720, L is 192 and the thumb 53.3; at offset 260 of 520 it sits halfway along the free 138.7,
  // so its top is 4 + 69.3.
  const double L = h - 8;
  const double t = std::max(20.0, L * h / content);
  const double top = A.top() + 4 + FModel.Offset() / (content - h) * (L - t);
  return QRectF(QPointF(A.right() - 10, top), QPointF(A.right() - 4, top + t));
}

void TUIDropList::mousePressEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton) return;
  const QPointF pos = AEvent->position();
  const QRectF area(0, ListTop(), width(), height() - ListTop());
  const QRectF thumb = ThumbRect(area);
  // Only x is compared, so a press above or below the thumb in this strip also starts a drag from
  // the current offset. The 2 extra units make the 6-unit thumb easier to catch.
  if (!thumb.isEmpty() && pos.x() >= thumb.left() - 2) {
    FScrollBar.Dragging = true;
    // ScrollBarDragOffset works from the pointer and offset at the press, not from the previous
    // move, so rounding does not build up during a drag.
    FScrollBar.DragStartY = static_cast<int>(pos.y());
    FScrollBar.DragStartPos = FModel.Offset();
    return;
  }
  const int y = static_cast<int>(pos.y()) - (FDropdown->Searchable() ? kSelectSearchHeight : 0);
  const int item = FModel.ItemOfRow(FModel.RowAt(y));
  if (item >= 0) FDropdown->SelectItem(item);
}

void TUIDropList::mouseMoveEvent(QMouseEvent* AEvent) {
  const QPointF pos = AEvent->position();
  const int V = ViewportHeight();
  if (FScrollBar.Dragging) {
    const int content = FModel.ContentHeight();
    // Repeats the 8 and the 20 of ThumbRect; changing them in one place alone would make the thumb
    // drift away from the pointer.
    const double track = V - 8, thumb = std::max(20.0, track * V / std::max(1, content));
    FModel.ScrollTo(ScrollBarDragOffset(FScrollBar, static_cast<int>(pos.y()), content, V, track, thumb), V);
    // Shown again on each drag move, so the bar is at full strength and its hold starts afresh
    // when the button is released.
    ScrollBarShow(FScrollBar, FScrollTimer.get());
    update();
    return;
  }
  const int y = static_cast<int>(pos.y()) - (FDropdown->Searchable() ? kSelectSearchHeight : 0);
  // RowAt adds the scroll offset, so without the test for a negative y a pointer over the search
  // box would light up a row scrolled out of sight.
  const int row = y < 0 ? -1 : FModel.RowAt(y);
  // Repaints only when the row changes, not for each pixel of movement.
  if (row != FModel.Hover()) {
    FModel.SetHover(row);
    FDropdown->SetHoverIndex(row);
    update();
  }
}

void TUIDropList::mouseReleaseEvent(QMouseEvent*) { FScrollBar.Dragging = false; }

void TUIDropList::leaveEvent(QEvent*) {
  // No row stays lit once the pointer is gone, so a following Enter does not pick a row the mouse
  // merely passed over.
  FModel.SetHover(-1);
  FDropdown->SetHoverIndex(-1);
  FScrollBar.Dragging = false;
  update();
}

void TUIDropList::wheelEvent(QWheelEvent* AEvent) {
  FModel.Wheel(AEvent->angleDelta().y(), ViewportHeight());
  ScrollBarShow(FScrollBar, FScrollTimer.get());
  update();
  AEvent->accept();
}

void TUIDropList::paintEvent(QPaintEvent*) {
  const TUITokens& t = CurrentTokens();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF R(0, 0, width(), height());
  FillRound(p, R, t.Radius.MD, t.Color.BG);
  const QFont mf = MainFont();
  // First y available to the rows: 1 below the border, or 44 once the search box and its dividing
  // line are drawn.
  int top = static_cast<int>(R.top()) + 1;
  if (FDropdown->Searchable()) {
    const QRectF B(QPointF(R.left() + 8, R.top() + 5), QPointF(R.right() - 8, R.top() + 39));
    FillRound(p, B, t.Radius.SM, t.Color.BGSubtle);
    StrokeRound(p, B, t.Radius.SM, t.Color.Border);
    const QPointF c(B.left() + 17, B.center().y());
    p.setPen(QPen(ToQColor(t.Color.FGMuted), 1.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 7, 7);
    p.drawLine(c + QPointF(5, 5), c + QPointF(10, 10));
    const QRectF text(QPointF(B.left() + 36, B.top() + 2), QPointF(B.right() - 6, B.bottom() - 2));
    if (FSearchBuffer.isEmpty())
      DrawTextInRect(p, UITranslate(QStringLiteral("Pesquisar...")), text, mf, t.Color.FGMuted, TUITextAlign::taLeft, true);
    else
      DrawTextInRect(p, FSearchBuffer, text, mf, t.Color.FG, TUITextAlign::taLeft, true);
    if (FSearchCursorOn) {
      // The caret stands after the last character, as the buffer is edited at its end; on an empty
      // buffer it stands before the placeholder.
      const qreal cx = text.left() + (FSearchBuffer.isEmpty() ? 0 : MeasureText(FSearchBuffer, mf) + 1);
      p.setPen(QPen(ToQColor(t.Color.Primary), 1.5));
      p.drawLine(QPointF(cx, B.top() + 5), QPointF(cx, B.bottom() - 5));
    }
    p.fillRect(QRectF(R.left() + 1, R.top() + 43, R.width() - 2, 1), ToQColor(t.Color.Border));
    top = static_cast<int>(R.top()) + kSelectSearchHeight;
  }
  p.save();
  // Rows scrolled partly above the list would otherwise be drawn over the search box.
  p.setClipRect(QRectF(R.left(), top, R.width(), R.bottom() - top));
  const int visible = FModel.VisibleCount();
  const int content = FModel.ContentHeight();
  const int areaH = static_cast<int>(R.bottom()) - top;
  const QString& filter = FModel.Filter();
  bool nearEnd = false;
  const QStringList* items = FDropdown->Items();
  // Starts at the row crossing the top edge: offset 50 gives row 1, drawn 14 units above it and
  // clipped. The null test matters after Detach, when the drop-down has no items left.
  for (int r = std::max(0, FModel.Offset() / kSelectRowHeight); items && r < visible; ++r) {
    const QRectF row(R.left() + 1, top + kSelectRowHeight * r - FModel.Offset(), R.width() - 2, kSelectRowHeight);
    if (row.top() >= R.bottom()) break;
    if (row.bottom() <= top) continue;
    // Painting one of the last three rows counts as nearing the end, and the request for more
    // follows once the loop is done.
    if (r >= visible - 3) nearEnd = true;
    const int item = FModel.ItemOfRow(r);
    // A multiple selection is looked up by item, not by row, so the ticks stay on the right texts
    // while a filter is active.
    const bool chosen = FDropdown->MultiSelect() ? FDropdown->Selections().IsSelected(item)
                                                 : item == FDropdown->SelectedIndex();
    p.fillRect(row, ToQColor(chosen ? t.Color.PrimarySubtle : (r == FModel.Hover() ? t.Color.BGSubtle : t.Color.BG)));
    const QString& text = (*items)[item];
    const QList<TAlphaColor>* swatches = FDropdown->Swatches();
    // A swatch with zero alpha means that the item has none; the list of swatches may also be
    // shorter than the items.
    const bool swatch = swatches && item < swatches->size() && ((*swatches)[item] >> 24) != 0;
    if (swatch) PaintSelectSwatch(p, QPointF(row.left() + 47, row.center().y()), (*swatches)[item], t.Color.BorderInput);
    // As soon as there are swatches, texts start at 62 for rows without one too, so that they line
    // up. With a scroll bar 14 units stay free on the right instead of 8.
    const QRectF tr(QPointF(row.left() + (swatches && !swatches->isEmpty() ? 62 : 40), row.top()),
                    QPointF(row.right() - (content > areaH ? 14 : 8), row.bottom()));
    // The filter matches by wider case rules than the highlight, which folds A to Z alone. A row
    // found through an accented capital may therefore have no highlight position and is drawn
    // plain.
    const int hl = filter.isEmpty() ? -1 : SelectHighlightPos(text, filter);
    if (hl < 0) {
      DrawTextInRect(p, text, tr, mf, t.Color.FG, TUITextAlign::taLeft, true);
    } else {
      // Drawn as three pieces, each starting where the measured width of the one before ends. For
      // "Banana" and the filter "na" the position is 2, giving "Ba", "na" and "na", with the
      // middle one in the primary colour.
      const QString a = text.left(hl), b = text.mid(hl, filter.size()), c = text.mid(hl + filter.size());
      qreal x = tr.left();
      DrawTextInRect(p, a, QRectF(x, tr.top(), tr.right() - x, tr.height()), mf, t.Color.FG, TUITextAlign::taLeft, true);
      x += MeasureText(a, mf);
      // The width is held at 0 or more, because on a narrow row the earlier pieces may already
      // have passed the right edge.
      DrawTextInRect(p, b, QRectF(x, tr.top(), std::max<qreal>(0, tr.right() - x), tr.height()), mf, t.Color.Primary,
                     TUITextAlign::taLeft, true);
      x += MeasureText(b, mf);
      DrawTextInRect(p, c, QRectF(x, tr.top(), std::max<qreal>(0, tr.right() - x), tr.height()), mf, t.Color.FG,
                     TUITextAlign::taLeft, true);
    }
    const qreal x0 = row.left() + 12, cy = row.center().y();
    if (FDropdown->MultiSelect()) {
      const QRectF box(x0 - 1, cy - 7, 14, 14);
      if (chosen) FillRound(p, box, 3, t.Color.Primary);
      StrokeRound(p, box, 3, chosen ? t.Color.Primary : t.Color.BorderInput, 1.5);
      if (chosen) Check(p, {x0 + 1, cy + 1}, {x0 + 4, cy + 5}, {x0 + 11, cy - 3}, 0xFFFFFFFFu);
    } else if (chosen) {
      Check(p, {x0, cy + 2}, {x0 + 4, cy + 6}, {x0 + 12, cy - 4}, t.Color.Primary);
    }
  }
  // Needs a filter: an empty list without one, such as a first load, shows no such message.
  if (!filter.isEmpty() && visible == 0)
    DrawTextInRect(p, UITranslate(QStringLiteral("Nenhum resultado")),
                   QRectF(QPointF(R.left() + 8, top + 8), QPointF(R.right() - 8, top + 44)), mf, t.Color.FGMuted,
                   TUITextAlign::taCenter, true);
  if (FDropdown->Loading()) {
    // The dots take the line after the last row, at half its height, and move with the scrolling.
    const qreal y = top + kSelectRowHeight * visible - FModel.Offset() + 18;
    if (y < R.bottom())
      for (int i = 0; i < 3; ++i) {
        // The second remainder lifts negative values: at tick 0 the second dot has -2, which
        // becomes phase 6. The dots thus follow one another two ticks apart.
        const int ph = ((FLoadTick - 2 * i) % 8 + 8) % 8;
        // Alpha swings between 80 at phase 0 and 200 at phase 4. Eight ticks of 120 ms make one
        // pulse of about a second.
        const int alpha = 80 + static_cast<int>(std::lround(std::fabs(std::sin(ph / 8.0 * M_PI)) * 120));
        p.setPen(Qt::NoPen);
        p.setBrush(ToQColor((t.Color.Primary & 0x00FFFFFFu) | (std::uint32_t(alpha) << 24)));
        p.drawEllipse(QPointF(R.center().x() + (i - 1) * 12, y), 4, 4);
      }
  }
  p.restore();
  // Loading is set along with the request, so the repaints that follow do not queue another before
  // the rows arrive.
  if (nearEnd && FDropdown->HasMore() && !FDropdown->Loading()) {
    // Only asks here; the request itself runs from the event loop.
    FDropdown->SetLoading(true);
    StartLoadTicker(true);
    FDropdown->QueueLoadMore();
  }
  // A copy is drawn: the fixed bar is lifted to an opacity of 90 or more while the ticker keeps
  // fading the real state undisturbed.
  TUIScrollBarState bar = FScrollBar;
  if (FDropdown->FixedBar()) bar.Opacity = std::max<std::uint8_t>(bar.Opacity, 90);
  const QRectF area(R.left(), top, R.width(), R.bottom() - top);
  const QRectF thumb = ThumbRect(area);
  if (bar.Opacity > 0 && !thumb.isEmpty())
    ScrollBarPaint(p, QRectF(QPointF(R.right() - 10, top + 4), QPointF(R.right() - 4, R.bottom() - 4)), thumb, bar, t);
  // The border comes last, so that row backgrounds do not cover its edge.
  StrokeRound(p, R, t.Radius.MD, t.Color.Border);
}

// ---------------------------------------------------------------------------
// Drop-down

TUISelectDropdown::TUISelectDropdown(QWidget* AOwnerWindow, QWidget* ASelectWidget)
    : QWidget(AOwnerWindow), FSelectWidget(ASelectWidget) {
  // A child of the select's window that takes no focus: opening it does not take the keyboard from
  // the select.
  setFocusPolicy(Qt::NoFocus);
  hide();
  FListView = new TUIDropList(this);
  // In front of the application's handler while open; only its own entry is
  // taken out again, whatever opened or closed meanwhile.
  TUIAppMessages::Current().Install(this, [this](TUIAppMsg& m, bool& h) { AppMessage(m, h); }, true);
}

TUISelectDropdown::~TUISelectDropdown() {
  // Shadow and tracker hold handlers that capture this, so both are destroyed first. Removing the
  // message handler again covers a drop-down destroyed without passing through HideAndFree.
  delete FShadow.data();
  FTracker.reset();
  TUIAppMessages::Current().Remove(this);
}

void TUISelectDropdown::SetItems(const QStringList* AItems) {
  FItems = AItems;
  FListView->Model().SetItems(AItems);
}

void TUISelectDropdown::SetSearchable(bool AValue) {
  FSearchable = AValue;
  // Switches the blinking caret on. The accessible text below is created on the first searchable
  // call and kept, so later calls stop at the test for it.
  if (AValue) FListView->SetSearchCaret(true);
  FKeysInSearch = AValue;
  if (!AValue || FSearchAcc) return;
  FSearchAcc = new TUIAccInlineText(this);
  FSearchAcc->Read = [this] {
    // Read on demand, so name, text and focus reflect the moment of asking. The text counts as
    // focused while the select really has the keyboard and the keys are not in the rows.
    TUIAccInlineState s;
    TUIAccInfo info;
    GetAccInfo(info);
    s.Name = info.Name;
    s.Text = FListView->SearchBuffer();
    s.Caret = int(s.Text.size());  // typed at the end only
    s.Focused = FKeysInSearch && !FFreeing && FSelectWidget && FSelectWidget->hasFocus();
    return s;
  };
  FSearchAcc->OnSetText = [this](const QString& AText) {
    // Text set by assistive technology takes the same way as typing: into the buffer, then through
    // OnSearchEdited to the debounce. False reports that it was not taken.
    if (FFreeing || !OnSearchEdited) return false;
    FListView->SetSearchText(AText);
    OnSearchEdited(this);
    return true;
  };
}

void TUISelectDropdown::SyncSearchAcc(bool AInSearch) {
  if (!FSearchAcc) return;
  // True while the keys edit the search text, false once they move through the rows. One of the
  // two is reported as focused, not both.
  FKeysInSearch = AInSearch;
  FSearchAcc->Open(QRect(8, 5, std::max(1, width() - 16), 34));  // the box the list draws
}

void TUISelectDropdown::SelectItem(int AIndex) {
  // A multiple selection toggles the item and keeps the list open for more; a single one reports
  // the item and closes.
  if (FMultiSelect) {
    FSelections.Toggle(AIndex);
    FSelectedIndex = AIndex;
    FListView->update();
    if (OnItemSelect) OnItemSelect(AIndex);
    return;
  }
  FSelectedIndex = AIndex;
  // The handler runs application code that may destroy this drop-down, so it is closed only if it
  // still exists.
  QPointer<TUISelectDropdown> self(this);
  if (OnItemSelect) OnItemSelect(AIndex);
  if (self) HideAndFree();
}

void TUISelectDropdown::AnchorTo(QWidget* AControl) {
  if (!FTracker) {
    FTracker = std::make_unique<TUIAnchorTracker>();
    // Losing the control it is anchored to closes the list instead of leaving it at a stale
    // position.
    FTracker->OnAnchorLost = [this](TUIAnchorTracker*) { HideAndFree(); };
  }
  FTracker->Attach(this, AControl);
}

void TUISelectDropdown::SyncShadow() {
  // A hidden or parentless list keeps its shadow object, if it has one, and merely hides it for
  // later use.
  if (isHidden() || !parentWidget()) {
    if (FShadow) FShadow->HideShadow();
    return;
  }
  if (!FShadow) {
    FShadow = new TUIPopupShadow(this);
    // The shadow calls back into this method when its target changes, so size and visibility are
    // followed without further calls here.
    FShadow->OnTargetChanged = [this] { SyncShadow(); };
  }
  FShadow->Sync(QRectF(0, 0, width(), height()), CurrentTokens().Radius.MD, 3, 1);
}

void TUISelectDropdown::RefreshItems() {
  const int m = FSearchable ? FListView->Model().VisibleCount() : (FItems ? static_cast<int>(FItems->size()) : 0);
  FListView->RefreshFilter();
  const int rows = FSearchable ? FListView->Model().VisibleCount() : m;
  // The order matters: the filter is rebuilt before rows are counted, the list takes its new size
  // before the offset is clamped, and ViewportHeight reads that size.
  resize(width(), SelectDropdownRefreshHeight(rows, FSearchable, FLoading));
  FListView->setGeometry(rect());
  // Fewer rows than before: the offset must not leave the list scrolled past its end.
  FListView->Model().ScrollTo(FListView->Model().Offset(), FListView->ViewportHeight());
  FListView->update();
}

void TUISelectDropdown::QueueLoadMore() {
  // Runs from the event loop because paintEvent is one of the callers: a handler that replaced the
  // items there would change them under the row loop. By the time it runs the list may be closing
  // or gone, hence the tests inside.
  QPointer<TUISelectDropdown> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self && !self->FFreeing && self->OnNeedMore) self->OnNeedMore(self);
      },
      Qt::QueuedConnection);
}

void TUISelectDropdown::Detach() {
  // Cuts the ties to the select, so that this object can live on until its deferred deletion. With
  // OnHide cleared, a following HideAndFree no longer reaches the select.
  OnItemSelect = nullptr;
  OnNeedMore = nullptr;
  OnHide = nullptr;
  OnSearchEdited = nullptr;
  FSelectWidget = nullptr;
  FItems = nullptr;
  FListView->Model().SetItems(nullptr);
}

void TUISelectDropdown::HideAndFree() {
  // Hiding and the OnHide handler can lead back here; the flag makes the second call do nothing.
  if (FFreeing) return;
  FFreeing = true;
  // The tracker is released before hiding, so it cannot report a lost anchor during the close.
  if (FTracker) FTracker->Detach();
  hide();
  if (FShadow) FShadow->HideShadow();
  TUIAppMessages::Current().Remove(this);
  QPointer<TUISelectDropdown> self(this);
  if (OnHide) OnHide(this);
  // Deletion is deferred because this often runs inside one of the list's own events, such as the
  // mouse press that chose a row. The pointer test covers an OnHide that has already destroyed the
  // object.
  if (self) deleteLater();
}

void TUISelectDropdown::AppMessage(TUIAppMsg& AMsg, bool& AHandled) {
  // Closes on a left or right press outside the list. AHandled is left as it came, so this handler
  // does not claim the press for itself.
  if (AHandled || FFreeing) return;
  if (AMsg.Kind != TUIAppMsgKind::amLButtonDown && AMsg.Kind != TUIAppMsgKind::amRButtonDown) return;
  if (QRect(mapToGlobal(QPoint(0, 0)), size()).contains(AMsg.GlobalPos)) return;
  // A press on the select itself is left to the select: closing here would make its mouse release
  // find no list and open a new one.
  if (FSelectWidget && AMsg.Target && (AMsg.Target == FSelectWidget || FSelectWidget->isAncestorOf(AMsg.Target)))
    return;
  HideAndFree();
}

void TUISelectDropdown::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arList;
  // Named as the select it opened from ("Cliente").
  if (auto* owner = dynamic_cast<IUIAccessible*>(FSelectWidget.data())) {
    TUIAccInfo info;
    owner->GetAccInfo(info);
    AInfo.Name = info.Name;
  }
}

// Counts visible rows, so the indices handed out here are rows; the methods below translate them
// with ItemOfRow.
int TUISelectDropdown::AccItemCount() { return FItems ? FListView->Model().VisibleCount() : 0; }

void TUISelectDropdown::GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) {
  const TUISelectListModel& model = FListView->Model();
  const int item = model.ItemOfRow(AIndex);
  // A row that no longer exists, for instance after the filter narrowed the list, leaves AInfo
  // untouched.
  if (!FItems || item < 0 || item >= FItems->size()) return;
  AInfo.Role = TUIAccRole::arListItem;
  AInfo.Name = (*FItems)[item];
  AInfo.Actions = {TUIAccAction::aaSelect};
  // The list area starts below the search box; a row scrolled out has no place.
  const int top = FListView->ListTop();
  const QRectF area(0, top, width(), std::max(0, height() - top));
  const QRectF row(0, (FSearchable ? kSelectSearchHeight : 0) + kSelectRowHeight * AIndex - model.Offset(), width(),
                   kSelectRowHeight);
  // A partly visible row reports the part in view; one fully scrolled out gets a default
  // rectangle.
  AInfo.Bounds = row.intersected(area);
  if (AInfo.Bounds.isEmpty()) AInfo.Bounds = QRectF();
  const bool chosen = FMultiSelect ? FSelections.IsSelected(item) : item == FSelectedIndex;
  if (chosen) AInfo.States.Include(TUIAccState::asSelected);
  if (AIndex == model.Hover() && !FKeysInSearch) AInfo.States.Include(TUIAccState::asFocused);
}

bool TUISelectDropdown::AccItemDoAction(int AIndex, TUIAccAction AAction, const QString&) {
  // Takes the same path as a click through SelectItem, so a single choice closes the list here
  // too.
  if (AAction != TUIAccAction::aaSelect || FFreeing) return false;
  const int item = FListView->Model().ItemOfRow(AIndex);
  if (item < 0) return false;
  SelectItem(item);
  return true;
}

// ---------------------------------------------------------------------------
// Select

TUISelect::TUISelect(QWidget* AParent) : TUIBaseComponent(AParent) {
  FClock.start();
  // Clock is a replaceable source of milliseconds; HandleTypedChar reads the type-ahead times from
  // it.
  Clock = [this] { return static_cast<std::uint64_t>(FClock.elapsed()); };
  FPlaceholder = UITranslate(QStringLiteral("Selecione..."));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setCursor(Qt::PointingHandCursor);
  // The theme's field height is rounded and kept at 36 or more; ThemeChanged applies the same
  // rule.
  resize(200, std::max(static_cast<int>(std::lround(Tokens().Size.FieldBase)), 36));
  FDebounceTimer = CreateTicker();
  FDebounceTimer->SetInterval(300);
  FDebounceTimer->SetOnTick([this](IUITicker*) { DebounceFired(); });
  FDataLink = std::make_unique<TUIDataLink>();
  FDataLink->OnActiveChange = [this](TUIDataLink*) { ReloadOrClear(); };
}

TUISelect::~TUISelect() {
  // Background searches hold a copy of FLife. Marking it dead makes results that arrive later
  // return before they touch this object.
  FLife->Kill();
  FDebounceTimer->SetEnabled(false);
  // The list must not outlive what it points at.
  if (FActiveDropdown) {
    TUISelectDropdown* d = FActiveDropdown;
    // The member is cleared and the list detached before it closes, so DropdownClosed is not
    // called on a select that is being destroyed.
    FActiveDropdown = nullptr;
    d->Detach();
    d->HideAndFree();
  }
}

void TUISelect::SetItems(const QStringList& AItems) {
  FItems = AItems;
  ItemsChanged();
}

void TUISelect::ItemsChanged() {
  // An open list holds rows over these items: it must see the change now.
  if (FActiveDropdown) FActiveDropdown->RefreshItems();
  update();
}

void TUISelect::SetDataSource(::DataSource* AValue) {
  if (FDataSource == AValue) return;
  // Without this, the destruction of a source replaced earlier would clear the one now in use.
  QObject::disconnect(FSourceGone);
  FDataSource = AValue;
  FDataLink->SetDataSource(AValue);
  if (AValue) FSourceGone = connect(AValue, &QObject::destroyed, this, [this] { SetDataSource(nullptr); });
  Reload();
}

void TUISelect::SetDisplayField(const QString& AValue) {
  if (FDisplayField == AValue) return;
  FDisplayField = AValue;
  Reload();
}

void TUISelect::ReloadOrClear() {
  ::DataSet* ds = FDataLink->GetDataSet();
  if (ds && ds->Active()) {
    Reload();
    return;
  }
  FItems.clear();
  ItemsChanged();
}

void TUISelect::Reload() {
  ::DataSet* ds = FDataLink->GetDataSet();
  // With no active data set the present items stay, so a list filled through SetItems survives a
  // change of display field.
  if (ds && ds->Active()) {
    FItems.clear();
    if (const DataField* field = ds->FindField(FDisplayField)) {
      ds->First();
      for (int i = 0; i < ds->RecordCount(); ++i) {
        // Moves on between records and not after the last: three records take one First and two
        // Next.
        if (i > 0) ds->Next();
        FItems.append(field->DisplayText());
      }
      // The old index pointed into the previous rows. It is dropped without OnChange, as nobody
      // made a choice.
      FItemIndex = -1;
    }
  }
  ItemsChanged();
}

void TUISelect::Changed() {
  if (OnChange) OnChange(this);
}

void TUISelect::SetItemIndex(int AValue) {
  // With a search the index refers to the rows loaded now and is turned into a key and text that
  // outlast them. An index outside those rows clears the choice, and reports it if there was one.
  if (FSearch) {
    if (AValue >= 0 && AValue < FItems.size() && AValue < FKeys.size()) {
      SetChosen(FKeys[AValue], FItems[AValue]);
    } else if (FHasChoice) {
      FHasChoice = false;
      FChosenKey = 0;
      FChosenText.clear();
      FItemIndex = -1;
      ChoiceChanged();
    }
    return;
  }
  if (FItemIndex == AValue) return;
  // Stored without a range check; ShownChoice treats an index outside the items as no choice, so
  // it may be set before the items are.
  FItemIndex = AValue;
  ChoiceChanged();
}

void TUISelect::ChoiceChanged() {
  QPointer<TUISelect> self(this);
  Changed();
  if (!self) return;  // the change handler freed the select
  update();
  UIAccNotify(this, TUIAccNotifyKind::anState);
}

void TUISelect::SetChosen(qint64 AKey, const QString& AText) {
  // The key may be missing from the loaded rows. With keys 7, 9 and 12, key 9 gives index 1 and
  // key 20 gives -1, yet key and text are kept and shown in both cases.
  FItemIndex = static_cast<int>(FKeys.indexOf(AKey));
  if (FActiveDropdown) FActiveDropdown->SetSelectedIndex(FItemIndex);
  // The same key with the same text raises no change; a new text for the same key does.
  if (FHasChoice && FChosenKey == AKey && FChosenText == AText) return;
  FHasChoice = true;
  FChosenKey = AKey;
  FChosenText = AText;
  ChoiceChanged();
}

bool TUISelect::ShownChoice(QString& AText) const {
  // A search keeps its chosen text apart from the items, because each opening empties them.
  if (FSearch) {
    AText = FChosenText;
    return FHasChoice;
  }
  if (FItemIndex < 0 || FItemIndex >= FItems.size()) return false;
  AText = FItems[FItemIndex];
  return true;
}

void TUISelect::SetSearch(TUISelectSearch ASearch, int APageSize) {
  // Closed first: DropdownClosed moves the search generation on, so results of the previous search
  // function are dropped on arrival.
  if (FActiveDropdown) FActiveDropdown->HideAndFree();
  FSearch = std::move(ASearch);
  // A page of at least one row keeps paging moving forward.
  FSearchPage = std::max(1, APageSize);
  FMultiSelect = false;
  FHasMoreItems = false;
  FSearchable = true;
  FItems.clear();
  FKeys.clear();
  FItemIndex = -1;
  FHasChoice = false;
  FChosenKey = 0;
  FChosenText.clear();
  update();
}

bool TUISelect::Searching() const {
  // The pause after typing counts as searching too, since what is shown does not yet answer what
  // was typed.
  return FSearchRunning || FPageRunning || (FActiveDropdown && FSearch && FDebounceTimer->Enabled());
}

void TUISelect::StartSearch(const QString& AText, int AOffset) {
  if (!FSearch || !FActiveDropdown) return;
  // Offset 0 is a new search and moves the generation on, making earlier searches and pages stale.
  // A higher offset fetches a further page and shares the generation of the rows it extends.
  if (AOffset == 0) {
    ++FSearchGeneration;
    FRunningText = AText;
    FSearchRunning = true;
    FPageRunning = false;
  } else {
    FPageRunning = true;
  }
  FActiveDropdown->SetLoading(true);
  FActiveDropdown->List()->StartLoadTicker(true);
  const int generation = FSearchGeneration;
  const IUILoaderLifePtr life = FLife;
  // Shared by worker and arrival handler: the worker fills it and the handler reads it once the
  // work is done. The worker uses copies of the function, text and page size, not the select.
  auto found = std::make_shared<TUISelectOptions>();
  // One more than a page: whether more follow, without counting them all.
  UIRunInBackground(
      [search = FSearch, found, AText, AOffset, count = FSearchPage + 1] { *found = search(AText, AOffset, count); },
      [this, life, generation, found, AText, AOffset] {
        // Life is tested first, because reading the generation already needs a living select.
        if (life->Alive() && generation == FSearchGeneration) SearchArrived(AText, AOffset, *found);
      },
      [this, life, generation](const QString& AMessage) {
        if (life->Alive() && generation == FSearchGeneration) SearchFailed(AMessage);
      });
}

void TUISelect::SearchArrived(const QString& AText, int AOffset, TUISelectOptions& AFound) {
  (AOffset == 0 ? FSearchRunning : FPageRunning) = false;
  // With a page of 50 the search was asked for 51: getting 51 means more follow and the extra one
  // is dropped, while 50 or fewer means the end.
  const bool more = AFound.size() > FSearchPage;
  if (more) AFound.resize(FSearchPage);
  // A new search replaces the rows; a further page is added after them.
  if (AOffset == 0) {
    FItems.clear();
    FKeys.clear();
  }
  for (const TUISelectOption& o : AFound) {
    FItems << o.Text;
    FKeys << o.Key;
  }
  FHasMoreItems = more;
  // The choice is found again by key, as its position differs from one result to the next.
  FItemIndex = FHasChoice ? static_cast<int>(FKeys.indexOf(FChosenKey)) : -1;
  if (!FActiveDropdown) return;
  FActiveDropdown->SetSelectedIndex(FItemIndex);
  if (AOffset == 0) {
    // Remembers which text the rows answer. Further pages and the test for an unnecessary search
    // both go by it.
    FShownText = AText;
    FActiveDropdown->List()->ShowFound(AText);
  }
  ItemsLoaded();
  // Enter came before what was typed was found: it counts now.
  if (AOffset == 0 && FPickWhenFound && FActiveDropdown && AText == FActiveDropdown->List()->SearchBuffer()) {
    FPickWhenFound = false;
    PickFromList();
  }
}

void TUISelect::SearchFailed(const QString& AMessage) {
  FSearchRunning = FPageRunning = FPickWhenFound = false;
  // Otherwise painting the last rows would ask for the next page again after each failure.
  FHasMoreItems = false;
  ItemsLoaded();
  if (OnSearchError)
    OnSearchError(this, AMessage);
  else
    qWarning("Erro na busca da lista: %s", qUtf8Printable(AMessage));
}

void TUISelect::SetPlaceholder(const QString& AValue) {
  if (FPlaceholder == AValue) return;
  FPlaceholder = AValue;
  update();
}

void TUISelect::SetCaption(const QString& AValue) {
  if (FCaption == AValue) return;
  FCaption = AValue;
  update();
}

void TUISelect::SetLabelText(const QString& AValue) {
  if (FLabelText == AValue) return;
  FLabelText = AValue;
  update();
}

void TUISelect::SetMultiSelect(bool AValue) {
  if (FMultiSelect == AValue) return;
  FMultiSelect = AValue;
  // Changing the mode drops what was chosen, since single and multiple choices are stored
  // separately. OnChange is not raised.
  ClearSelection();
}

void TUISelect::SetSelectedIndices(const QList<int>& AIndices) {
  // Indices outside the present items are ignored, so the items have to be set first.
  FSelections.Set(AIndices, static_cast<int>(FItems.size()));
  ChoiceChanged();
}

void TUISelect::ClearSelection() {
  FSelections.Flags.clear();
  FItemIndex = -1;
  FHasChoice = false;
  FChosenKey = 0;
  FChosenText.clear();
  FTypeAhead.Clear();
  update();
  UIAccNotify(this, TUIAccNotifyKind::anState);
}

void TUISelect::ItemsLoaded() {
  if (!FActiveDropdown) return;
  // Loading is cleared before RefreshItems, which would otherwise leave height for the loading row
  // and hold back the notice that nothing was found.
  FActiveDropdown->SetLoading(false);
  FActiveDropdown->SetHasMore(FHasMoreItems);
  FActiveDropdown->List()->StartLoadTicker(false);
  FActiveDropdown->RefreshItems();
}

void TUISelect::SetReadOnly(bool AValue) {
  if (FReadOnly == AValue) return;
  FReadOnly = AValue;
  if (FReadOnly && FActiveDropdown) FActiveDropdown->HideAndFree();
  update();
}

void TUISelect::SetItemSwatches(const QList<TAlphaColor>& AColours) {
  FSwatches = AColours;
  update();
  // The open list reads the same swatch list through a pointer, so a repaint is enough.
  if (FActiveDropdown) FActiveDropdown->List()->update();
}

void TUISelect::ToggleDropdown() {
  if (FActiveDropdown) {
    FActiveDropdown->HideAndFree();
    return;
  }
  OpenDropdown(QString());
}

void TUISelect::OpenDropdown(const QString& ASearch) {
  if (FReadOnly) return;
  // Does not open when there are no items and neither a load handler nor a search could supply
  // some.
  if (FItems.isEmpty() && !OnLoadMore && !FSearch) return;
  if (FSearch) {
    // What an earlier opening found is not what this one searches.
    FItems.clear();
    FKeys.clear();
    FItemIndex = -1;
    FHasMoreItems = false;
    FShownText.clear();
  }
  FSelections.Grow(static_cast<int>(FItems.size()));
  QWidget* form = window();
  auto* d = new TUISelectDropdown(form, this);
  // Items and swatches are shared by pointer and so follow later changes; the selection flags are
  // copied into the drop-down.
  d->SetItems(&FItems);
  d->SetSwatches(&FSwatches);
  d->SetSelectedIndex(FItemIndex);
  d->SetMultiSelect(FMultiSelect);
  d->Selections() = FSelections;
  d->SetHasMore(FHasMoreItems);
  d->SetFixedBar(FMaxVisibleItems > 0);
  d->OnItemSelect = [this](int i) { ItemChosen(i); };
  d->OnHide = [this](QObject*) { DropdownClosed(); };
  d->OnNeedMore = [this](QObject*) { LoadMoreRequested(); };
  d->OnSearchEdited = [this](QObject*) { SearchTextChanged(); };
  // Five items with a search box give 182 + 44 = 226. A background search starts without items, so
  // it opens at 40 + 44 = 84 and RefreshItems resizes it when rows arrive.
  int h = SelectDropdownOpenHeight(static_cast<int>(FItems.size()), FMaxVisibleItems, FSearchable);
  d->SetSearchable(FSearchable);
  // The search has already chosen the rows. Filtering them again by text would hide those it
  // matched on something other than the text shown.
  if (FSearch) d->List()->Model().SetFiltersItems(false);
  // The select's bottom left corner, in coordinates of the window that becomes the list's parent.
  const QPoint corner = mapTo(form, QPoint(0, height()));
  d->setGeometry(corner.x(), corner.y(), width(), h);
  d->List()->setGeometry(d->rect());
  // Set before showing and loading, because the handlers those steps reach test it for an open
  // list.
  FActiveDropdown = d;
  d->show();
  d->raise();
  // Has to follow show: for a hidden widget SyncShadow merely hides the shadow.
  d->SyncShadow();
  d->AnchorTo(this);
  TryFocusControl(this);
  d->SyncSearchAcc(true);
  if (FSearch) {
    // The first characters go straight into the buffer, and the search starts on the next line
    // without the debounce pause.
    for (QChar c : ASearch) d->List()->AddSearchChar(c);
    StartSearch(d->List()->SearchBuffer(), 0);
  } else if (FItems.isEmpty() && OnLoadMore) {
    // Marked as loading before the handler is called, so a handler that supplies the items at once
    // can clear the mark through ItemsLoaded.
    d->SetLoading(true);
    d->List()->StartLoadTicker(true);
    OnLoadMore(this, QString());
  } else if (FHasMoreItems && FItems.size() < 3 && OnLoadMore) {
    d->SetLoading(true);
    d->List()->StartLoadTicker(true);
    d->QueueLoadMore();
  }
  update();
  UIAccNotify(this, TUIAccNotifyKind::anState);
}

void TUISelect::ItemChosen(int AIndex) {
  if (FMultiSelect) {
    // Items may have been added since the list opened, and Toggle ignores an index beyond the
    // flags.
    FSelections.Grow(static_cast<int>(FItems.size()));
    FSelections.Toggle(AIndex);
    ChoiceChanged();
    return;
  }
  SetItemIndex(AIndex);
}

void TUISelect::DropdownClosed() {
  // A pending debounce is stopped here, so text typed into the closed list cannot filter the next
  // one.
  FDebounceTimer->SetEnabled(false);
  FActiveDropdown = nullptr;
  // What is still being searched has nowhere to go.
  ++FSearchGeneration;
  FSearchRunning = FPageRunning = FPickWhenFound = false;
  update();
  UIAccNotify(this, TUIAccNotifyKind::anState);
  // A screen reader was in the list: back on the select, it reads the value now held.
  if (hasFocus()) UIAccNotify(this, TUIAccNotifyKind::anFocus);
}

void TUISelect::LoadMoreRequested() {
  if (FSearch) {
    // Continues the text the rows belong to, not what has been typed since. With 50 rows loaded
    // the next page starts at offset 50.
    if (FActiveDropdown && !FSearchRunning && !FPageRunning) StartSearch(FShownText, static_cast<int>(FItems.size()));
    return;
  }
  if (!OnLoadMore || !FActiveDropdown) return;
  FActiveDropdown->SetLoading(true);
  FActiveDropdown->List()->StartLoadTicker(true);
  OnLoadMore(this, FActiveDropdown->List()->SearchBuffer());
}

void TUISelect::RestartDebounce() {
  FDebounceTimer->SetInterval(FDebounceDelay);
  // Switched off and on again, so the pause counts from the latest key and a quick word costs one
  // search.
  FDebounceTimer->SetEnabled(false);
  FDebounceTimer->SetEnabled(true);
}

void TUISelect::DebounceFired() {
  // The ticker would repeat, and one run per pause is wanted.
  FDebounceTimer->SetEnabled(false);
  if (!FActiveDropdown) return;
  if (!FSearch) {
    FActiveDropdown->List()->SetFilter(FPendingSearch);
    return;
  }
  // Compared with the running search if there is one, else with the text shown. Typing a letter
  // and deleting it within the pause therefore starts nothing new.
  if (FSearchRunning ? FRunningText != FPendingSearch : FShownText != FPendingSearch) StartSearch(FPendingSearch, 0);
}

void TUISelect::SearchTextChanged() {
  if (!FActiveDropdown) return;
  // An Enter waiting for results applied to the earlier text; editing cancels it.
  FPickWhenFound = false;
  FPendingSearch = FActiveDropdown->List()->SearchBuffer();
  RestartDebounce();
}

void TUISelect::HandleTypedChar(QChar AChar) {
  // Control characters below 32 are not text. What follows depends on the state: open a searching
  // list, extend its search text, or jump by type-ahead.
  if (!isEnabled() || AChar.unicode() < 32) return;
  if (FSearch && !FActiveDropdown) {
    // Nothing to type ahead in: the list opens searching for what is typed.
    OpenDropdown(QString(AChar));
    return;
  }
  if (FActiveDropdown && FSearchable) {
    FActiveDropdown->List()->AddSearchChar(AChar);
    SearchTextChanged();
    return;
  }
  const int found = FTypeAhead.Feed(AChar, Clock(), FItems);
  if (found < 0) return;
  // In a multiple selection type-ahead moves the current index and leaves the chosen flags alone.
  if (FMultiSelect) {
    FItemIndex = found;
    update();
  } else {
    SetItemIndex(found);
  }
}

void TUISelect::keyPressEvent(QKeyEvent* AEvent) {
  if (!isEnabled() || FReadOnly) {
    AEvent->ignore();
    return;
  }
  const int key = AEvent->key();
  const int n = static_cast<int>(FItems.size());
  if (FActiveDropdown) {
    TUIDropList* list = FActiveDropdown->List();
    switch (key) {
      case Qt::Key_Backspace:
        if (FSearchable) {
          list->RemoveSearchChar();
          SearchTextChanged();
          return;
        }
        break;
      case Qt::Key_Return:
      case Qt::Key_Enter: {
        // A held Enter that opened the list would otherwise go on and pick from it.
        if (AEvent->isAutoRepeat()) return;
        // What was typed counts now, not after the pause that filters as one types.
        const QString typed = list->SearchBuffer();
        if (FSearch && (FSearchRunning || FShownText != typed)) {
          // Not found yet: Enter takes effect when it is.
          FDebounceTimer->SetEnabled(false);
          // A search already running for this same text is left to finish; SearchArrived then
          // makes the pick.
          if (!FSearchRunning || FRunningText != typed) StartSearch(typed, 0);
          FPickWhenFound = true;
          return;
        }
        if (FSearchable && !FSearch && typed != list->Model().Filter()) {
          FDebounceTimer->SetEnabled(false);
          list->SetFilter(typed);
        }
        PickFromList();
        return;
      }
      case Qt::Key_Escape: FActiveDropdown->HideAndFree(); return;
      case Qt::Key_Space:
        // Without a search box Space does nothing here. With one it falls through to the text
        // handling below and is typed.
        if (!FSearchable) return;
        break;
      case Qt::Key_End: list->HoverLast(); return;
      case Qt::Key_Home: list->HoverFirst(); return;
      case Qt::Key_Up: list->MoveHover(-1); return;
      case Qt::Key_Down: list->MoveHover(1); return;
      default: break;
    }
  } else {
    switch (key) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
        if (!AEvent->isAutoRepeat()) ToggleDropdown();
        return;
      case Qt::Key_End:
        if (n > 0) SetItemIndex(n - 1);
        return;
      case Qt::Key_Home:
        if (n > 0) SetItemIndex(0);
        return;
      case Qt::Key_Up:
        if (FItemIndex > 0) SetItemIndex(FItemIndex - 1);
        return;
      case Qt::Key_Down:
        // With nothing chosen the index is -1, so Down picks item 0; on an empty list -1 < -1 is
        // false and nothing happens.
        if (FItemIndex < n - 1) SetItemIndex(FItemIndex + 1);
        return;
      default: break;
    }
  }
  const QString text = AEvent->text();
  // Combinations with Ctrl or Alt go to the base class instead of being typed.
  if (!text.isEmpty() && !(AEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && text[0].unicode() >= 32) {
    for (QChar c : text) HandleTypedChar(c);
    return;
  }
  TUIBaseComponent::keyPressEvent(AEvent);
}

void TUISelect::PickFromList() {
  if (!FActiveDropdown) return;
  TUIDropList* list = FActiveDropdown->List();
  const TUISelectListModel& model = list->Model();
  // A hovered row wins over the first match. With neither hover nor filter, Enter just closes the
  // list.
  if (model.Hover() >= 0) {
    list->SelectHovered();
  } else if (model.Filter().isEmpty()) {
    ToggleDropdown();
  } else if (model.VisibleCount() > 0) {
    // Typed and Enter: the first match is the one meant.
    FActiveDropdown->SelectItem(model.ItemOfRow(0));
  } else {
    // Nothing matches: the list stays open with what was typed, and says so.
    UIAccNotify(this, TUIAccNotifyKind::anAnnounce, UITranslate(QStringLiteral("Nenhum resultado")));
  }
}

void TUISelect::inputMethodEvent(QInputMethodEvent* AEvent) {
  // Takes committed text only, so a character still being composed does not start a search.
  if (!FReadOnly)
    for (QChar c : AEvent->commitString()) HandleTypedChar(c);
  AEvent->accept();
}

void TUISelect::mouseReleaseEvent(QMouseEvent* AEvent) {
  // Read before the base class handles the release, which may reset the pressed state. The list
  // toggles if the press began here and ends inside the field.
  const bool wasPressed = Pressed();
  TUIBaseComponent::mouseReleaseEvent(AEvent);
  if (AEvent->button() == Qt::LeftButton && wasPressed && isEnabled() && rect().contains(AEvent->position().toPoint()))
    ToggleDropdown();
}

void TUISelect::focusInEvent(QFocusEvent* AEvent) {
  TUIBaseComponent::focusInEvent(AEvent);
  if (OnFocus) OnFocus(this);
}

void TUISelect::focusOutEvent(QFocusEvent* AEvent) {
  TUIBaseComponent::focusOutEvent(AEvent);
  if (OnBlur) OnBlur(this);
}

void TUISelect::ThemeChanged() {
  // During a theme transition the size stays as it is and just the colours are repainted.
  if (!TUIThemeEngine::Current()->IsTransitioning())
    resize(width(), std::max(static_cast<int>(std::lround(Tokens().Size.FieldBase)), 36));
  update();
}

void TUISelect::DrawComponent(QPainter& p, const QRectF& R, float) {
  const TUITokens& t = Tokens();
  p.setRenderHint(QPainter::Antialiasing, true);
  FillRound(p, R, t.Radius.MD, FReadOnly ? t.Color.BGMuted : t.Color.BG);
  const TAlphaColor border = Focused()   ? t.Color.BorderFocus
                             : Hovered() ? MixAlphaColor(t.Color.BorderInput, t.Color.Primary, HoverValue() / 2)
                                         : t.Color.BorderInput;
  StrokeRound(p, R, t.Radius.MD, border);
  const QFont mf = MainFont(), sf = SmallFont();
  // Leaves 12 units on the left and 36 on the right, where the chevron stands.
  QRectF T(QPointF(R.left() + 12, R.top()), QPointF(R.right() - 36, R.bottom()));
  const int n = static_cast<int>(FItems.size());
  if (FMultiSelect) {
    const QList<int> chosen = FSelections.Indices();
    if (chosen.isEmpty()) {
      DrawTextInRect(p, FPlaceholder, T, mf, t.Color.FGMuted, TUITextAlign::taLeft, true);
    } else if (chosen.size() == 1 && chosen[0] < n) {
      DrawTextInRect(p, FItems[chosen[0]], T, mf, t.Color.FG, TUITextAlign::taLeft, true);
    } else {
      qreal x = R.left() + 8;
      for (int k = 0; k < chosen.size(); ++k) {
        // Flags can outlast the items they were set for, so an index past the end draws no chip.
        if (chosen[k] >= n) continue;
        const QString& s = FItems[chosen[k]];
        const qreal w = MeasureText(s, sf) + 16;
        if (x + w > R.right() - 40) {
          // The count includes the chip that did not fit: with five chosen and room for two, k is
          // 2 and the text says 3 more.
          DrawTextInRect(p, UITranslateFmt(QStringLiteral("+%d mais"), {static_cast<int>(chosen.size()) - k}),
                         QRectF(QPointF(x + 4, R.top()), QPointF(R.right() - 36, R.bottom())), sf, t.Color.FGMuted,
                         TUITextAlign::taLeft, true);
          break;
        }
        const QRectF chip(x, R.center().y() - 11, w, 22);
        FillRound(p, chip, t.Radius.SM, t.Color.PrimarySubtle);
        DrawTextInRect(p, s, QRectF(QPointF(chip.left() + 6, chip.top()), QPointF(chip.right() - 4, chip.bottom())), sf,
                       t.Color.Primary, TUITextAlign::taLeft, true);
        x += w + 4;
      }
    }
  } else {
    QString chosen;
    const bool has = ShownChoice(chosen);
    // With nothing chosen the label stands in for the placeholder; with a choice it moves above
    // the value if the field is at least 40 high.
    const QString text = has ? chosen : (!FLabelText.isEmpty() ? FLabelText : FPlaceholder);
    if (!FLabelText.isEmpty() && has && R.height() >= 40) {
      const float xs = t.Typography.XS.Size;
      DrawTextInRect(p, FLabelText, QRectF(T.left(), R.top() + 4, T.width(), xs + 4),
                     TUIFontManager::GetFont(t.Typography.FamilyPrimary, xs, 400), t.Color.FGMuted, TUITextAlign::taLeft,
                     true);
      T.setTop(R.top() + xs + 6);
    }
    const TAlphaColor c = !isEnabled() ? t.Color.FGDisabled : (has ? t.Color.FG : t.Color.FGMuted);
    // The swatch is found by index, so a chosen text that is not among the loaded rows is drawn
    // without one.
    if (has && FItemIndex >= 0 && FItemIndex < FSwatches.size() && (FSwatches[FItemIndex] >> 24) != 0) {
      PaintSelectSwatch(p, QPointF(T.left() + 7, T.center().y()), FSwatches[FItemIndex], t.Color.BorderInput);
      T.setLeft(T.left() + 22);
    }
    const qsizetype tail = has && !FKeepTailAfter.isEmpty() ? text.lastIndexOf(FKeepTailAfter) : -1;
    // When the marker occurs past the first character, the text is shortened with the part from
    // its last occurrence passed as the tail to keep.
    DrawTextInRect(p, tail > 0 ? ElideKeepingTail(text, tail, T.width(), mf) : text, T, mf, c, TUITextAlign::taLeft,
                   true);
  }
  // The middle of a strip from 32 to 4 units before the right edge, which is 18 units in.
  const QPointF c((R.right() - 32 + R.right() - 4) / 2, R.center().y());
  p.setPen(QPen(ToQColor(isEnabled() ? t.Color.FGSubtle : t.Color.FGDisabled), 1.5, Qt::SolidLine, Qt::RoundCap,
                Qt::RoundJoin));
  // A read-only field has no list to open: no chevron.
  if (!FReadOnly) {
    p.drawLine(c + QPointF(-5, -2), c + QPointF(0, 3));
    p.drawLine(c + QPointF(0, 3), c + QPointF(5, -2));
  }
  // A half-transparent background laid over everything drawn so far dims text, border and chevron
  // together.
  if (!isEnabled()) {
    QPainterPath veil;
    veil.addRoundedRect(R, t.Radius.MD, t.Radius.MD);
    p.fillPath(veil, ToQColor(t.Color.BG, 0.5f));
  }
  PaintFocusRing(p, R, t.Radius.MD);
}

void TUISelect::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arComboBox;
  // Named by what labels it ("Cliente"); the placeholder is a last resort.
  AInfo.Name = !FCaption.isEmpty() ? FCaption : !FLabelText.isEmpty() ? FLabelText : FPlaceholder;
  QString chosen;
  const bool has = !FMultiSelect && ShownChoice(chosen);
  // The placeholder becomes the help text when nothing is chosen and it does not already serve as
  // the name.
  if (AInfo.Name != FPlaceholder && !has && !FMultiSelect) AInfo.HelpText = FPlaceholder;
  if (FMultiSelect) {
    QStringList parts;
    for (int i : FSelections.Indices())
      if (i < FItems.size()) parts << FItems[i];
    AInfo.Value = parts.join(QStringLiteral(", "));
    AInfo.Actions = {TUIAccAction::aaExpand, TUIAccAction::aaCollapse};
  } else {
    if (has) AInfo.Value = chosen;
    // Setting a value by text is offered for a single choice only, matching the refusal in
    // AccDoAction.
    AInfo.Actions = {TUIAccAction::aaExpand, TUIAccAction::aaCollapse, TUIAccAction::aaSetValue};
  }
  if (FActiveDropdown) AInfo.States.Include(TUIAccState::asExpanded);
  if (FRequired) AInfo.States.Include(TUIAccState::asRequired);
  if (FReadOnly) AInfo.States.Include(TUIAccState::asReadOnly);
}

bool TUISelect::AccDoAction(TUIAccAction AAction, const QString& AValue) {
  if (!isEnabled() || FReadOnly) return false;
  switch (AAction) {
    case TUIAccAction::aaSetValue: {
      if (FMultiSelect) return false;
      // Matches the whole text exactly, and the first of equal items wins.
      const int i = static_cast<int>(FItems.indexOf(AValue));
      // With a search, a text that is not among the loaded rows succeeds only if it is already the
      // choice.
      if (i < 0) return FSearch && FHasChoice && FChosenText == AValue;
      SetItemIndex(i);
      return true;
    }
    case TUIAccAction::aaExpand:
      TryFocusControl(this);
      // Both actions report success when the list is already in the state asked for.
      if (!FActiveDropdown) ToggleDropdown();
      return true;
    case TUIAccAction::aaCollapse:
      if (FActiveDropdown) FActiveDropdown->HideAndFree();
      return true;
    default: return false;
  }
}
