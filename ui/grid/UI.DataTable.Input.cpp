// Keyboard and pointer input of the data table: key handlers, header sort,
// selection clicks, scroll-bar and column drags, resizing, row drags, the
// wheel and the editor's text keys.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>

#include "UI.Clipboard.h"
#include "UI.DataTable.h"

namespace {
// Turns Qt key, mouse and wheel events into changes of selection, focus, sorting, columns and
// stored rows. The event overrides round positions for MouseDown, MouseMove and MouseUp, and send
// keys to DoKeyDown and then DoKeyPress. A press on a border, header or scroll thumb records what
// was grabbed, moves act on that record, and the release ends the gesture. Fields such as
// FResizeCol, FHeaderPressCol, FDragColIdx and FDragRow hold -1 while idle. Selection and focus
// use view rows; handlers, row details and edits use the stored rows that ActualRowIndex returns,
// negative for group headers.
int Logical(double AValue) { return int(std::lround(AValue)); }

// The column whose resize border lies under a point of the header, -1 for none.
int ResizeBorderAt(const TUIDataTable& T, int AX, int AY) {
  if (!T.AllowColumnResize() || AY < T.HeaderTop() || AY > T.HeaderTop() + T.HeaderHeight() || AX >= T.width() - 32)
    return -1;
  const auto& cols = T.Columns();
  // Fixed columns are tried first, so where a scrolled column's border comes within reach of a
  // fixed one, the fixed one is taken.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < int(cols.size()); ++i) {
      const TUIColumnDef& c = cols[size_t(i)];
      if ((c.Fixed != TUIColumnFixed::cfNone) != (pass == 0) || !c.Visible || !c.Resizable) continue;
      // A column fixed to the right is resized by its left edge, the others by their right edge.
      const int x = c.Fixed == TUIColumnFixed::cfRight ? T.ColumnX(i) : T.ColumnX(i) + c.Width;
      // Borders of scrolled columns outside the scroll area must not be grabbed through the fixed
      // columns.
      if (c.Fixed == TUIColumnFixed::cfNone && (x < T.ScrollAreaLeft() || x > T.ScrollAreaRight())) continue;
      if (std::abs(AX - x) <= 5) return i;
    }
  }
  return -1;
}
}  // namespace

// ---- events from the platform -------------------------------------------------------------

bool TUIDataTable::event(QEvent* AEvent) {
  if (AEvent->type() == QEvent::ShortcutOverride) {
    // Keys the table consumes are not taken by the window's shortcuts first.
    auto* k = static_cast<QKeyEvent*>(AEvent);
    const bool ctrl = k->modifiers() & Qt::ControlModifier;
    const int key = k->key();
    // Accepting a ShortcutOverride makes Qt deliver the key as a normal key press to this widget
    // instead of firing a shortcut.
    const bool own = ctrl ? (key == Qt::Key_A || key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_Z ||
                             key == Qt::Key_Y)
                          : HoldsKeys() || key == Qt::Key_Delete || key == Qt::Key_Backspace;
    if (own) {
      AEvent->accept();
      return true;
    }
  }
  if (AEvent->type() == QEvent::KeyPress) {
    // Tab and Shift+Tab move the focus column; only an unused Tab leaves the table.
    auto* k = static_cast<QKeyEvent*>(AEvent);
    // This has to happen here, because QWidget::event uses Tab to move the focus between widgets
    // before keyPressEvent would see it. An unused Tab falls through to the base class for that
    // purpose.
    if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
        !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      Qt::KeyboardModifiers shift = k->modifiers();
      // Qt reports Shift+Tab as Key_Backtab, while DoKeyDown knows just Key_Tab with a Shift flag.
      if (k->key() == Qt::Key_Backtab) shift |= Qt::ShiftModifier;
      bool used = false;
      UIGuarded(this, "key", [&] { used = DoKeyDown(Qt::Key_Tab, shift); });
      SyncEditorAcc();
      if (used) {
        k->accept();
        return true;
      }
    }
  }
  return TUIBaseComponent::event(AEvent);
}

void TUIDataTable::keyPressEvent(QKeyEvent* AEvent) {
  const int key = AEvent->key();
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
    AEvent->ignore();  // handled in event(); never reaches OnKeyDown
    return;
  }
  const Qt::KeyboardModifiers shift = AEvent->modifiers();
  bool used = DoKeyDown(key, shift);
  // The characters of the key follow, as the platform's character message
  // does; with Ctrl alone a key types nothing.
  const bool ctrlOnly = (shift & Qt::ControlModifier) && !(shift & Qt::AltModifier);
  const QString text = ctrlOnly ? QString() : AEvent->text();
  // DoKeyPress stands first in the expression so that it runs for each character even when the key
  // was already used.
  for (QChar c : text) used = DoKeyPress(c) || used;
  SyncEditorAcc();
  // The editor and filter state is checked after the key has run, so a key that has just opened an
  // editor is not reported.
  if (OnKeyDown && !EditOrFilterActive()) OnKeyDown(this, key, shift);
  AEvent->setAccepted(used);
}

void TUIDataTable::mousePressEvent(QMouseEvent* AEvent) {
  TUIBaseComponent::mousePressEvent(AEvent);
  // If the base class refused the press, no focus change and no gesture may start.
  if (!AEvent->isAccepted()) return;
  if (focusPolicy() & Qt::ClickFocus && isVisible() && !hasFocus()) setFocus(Qt::MouseFocusReason);
  const QPointF p = AEvent->position();
  MouseDown(AEvent->button(), AEvent->modifiers(), Logical(p.x()), Logical(p.y()), false);
}

void TUIDataTable::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  // As the platform's double click: the double-click handling first, then the
  // second press, which starts no resize or header press.
  AEvent->accept();
  const QPointF p = AEvent->position();
  // DblClick takes no position and reads it from this field, so it must be set first.
  FLastMouseLocal = QPointF(Logical(p.x()), Logical(p.y()));
  if (AEvent->button() == Qt::LeftButton) DblClick();
  MouseDown(AEvent->button(), AEvent->modifiers(), Logical(p.x()), Logical(p.y()), true);
}

void TUIDataTable::mouseMoveEvent(QMouseEvent* AEvent) {
  TUIBaseComponent::mouseMoveEvent(AEvent);
  AEvent->accept();
  const QPointF p = AEvent->position();
  MouseMove(AEvent->modifiers(), Logical(p.x()), Logical(p.y()));
}

void TUIDataTable::mouseReleaseEvent(QMouseEvent* AEvent) {
  TUIBaseComponent::mouseReleaseEvent(AEvent);
  AEvent->accept();
  const QPointF p = AEvent->position();
  MouseUp(AEvent->button(), AEvent->modifiers(), Logical(p.x()), Logical(p.y()));
}

void TUIDataTable::wheelEvent(QWheelEvent* AEvent) {
  AEvent->accept();
  const QPoint d = AEvent->angleDelta();
  if (d.y() != 0) {
    if (AEvent->modifiers() & Qt::ShiftModifier)
      ScrollXBy(d.y() / 120 * -48);
    else
      WheelScroll(d.y());
  } else if (d.x() != 0) {
    // Qt's horizontal delta is positive towards the left.
    ScrollXBy(-d.x() / 120 * 48);
  }
}

void TUIDataTable::leaveEvent(QEvent* AEvent) {
  FHoverRow = -1;
  FHoverChooser = false;
  update();
  TUIBaseComponent::leaveEvent(AEvent);
}

// ---- keys ------------------------------------------------------------------------------------

bool TUIDataTable::DoKeyPress(QChar AKey) {
  // Backspace, Enter, Tab and Escape also carry control characters as text. DoKeyDown has dealt
  // with those keys, so their characters must not reach the editor.
  if (AKey.unicode() < 32) return false;
  // An active filter box takes the character before an open editor does. The filter is applied
  // again after each one.
  if (FActiveFilterCol >= 0) {
    if (FActiveFilterCol < FColFilters.size()) {
      FColFilters[FActiveFilterCol] += AKey;
      ApplyFilter();
    }
    update();
    return true;
  }
  if (FEditRow >= 0) {
    FEditCursor = std::clamp(FEditCursor, 0, int(FEditValue.size()));
    FEditValue.insert(FEditCursor, AKey);
    ++FEditCursor;
    FEditError.clear();
    update();
    return true;
  }
  // A character typed on a cell that can be edited starts its editor with
  // it; Space stays the key that ticks a row and runs its actions.
  return AKey.isPrint() && AKey != QLatin1Char(' ') && BeginEditByKey(AKey);
}

// Returns whether the key was used, which decides if the event is accepted. The editing and filter
// flags are taken once at the start and do not follow changes made by a case, which is why Tab
// asks Editing() again after the commit.
bool TUIDataTable::DoKeyDown(int AKey, Qt::KeyboardModifiers AShift) {
  const bool editing = FEditRow >= 0;
  const bool filter = FActiveFilterCol >= 0;
  const bool ctrl = AShift & Qt::ControlModifier;
  const bool shift = AShift & Qt::ShiftModifier;
  // At least one row, so that paging still moves when the data area is lower than a row.
  const int page = std::max(1, DataAreaHeight() / RowHeight());
  // The text may have been replaced since the last key, and the cases below index it with this
  // caret.
  FEditCursor = std::clamp(FEditCursor, 0, int(FEditValue.size()));
  switch (AKey) {
    case Qt::Key_Backspace:
      if (filter) {
        if (FActiveFilterCol < FColFilters.size() && !FColFilters[FActiveFilterCol].isEmpty()) {
          FColFilters[FActiveFilterCol].chop(1);
          ApplyFilter();
          update();
        }
      } else if (editing && FEditCursor > 0) {
        FEditValue.remove(--FEditCursor, 1);
        FEditError.clear();
        update();
      }
      return true;
    case Qt::Key_Tab: {
      // Tab leaves an open editor as Enter does; a refused text keeps the
      // keyboard in it, the reason told again, so nothing typed is left behind.
      if (editing) {
        CommitEdit();
        if (Editing()) return true;
      }
      if (filter || FFocusRow < 0) return false;
      const int step = shift ? -1 : 1;
      // A cell of row actions is one stop per action (blank spacers are none).
      const auto namedFrom = [](const TUIColumnDef& ACol, int AFrom, int AStep) {
        for (int i = AFrom; i >= 0 && i < int(ACol.Actions.size()); i += AStep)
          if (!ACol.Actions[size_t(i)].Tooltip.isEmpty()) return i;
        return -1;
      };
      const int at = FocusedAction();
      if (at >= 0) {
        // Looks for the next named action in the same cell; when there is none, Tab goes on to the
        // next visible column.
        const int next = namedFrom(FColumns[FFocusCol], at + step, step);
        if (next >= 0) {
          FFocusAction = next;
          update();
          UIAccNotify(this, TUIAccNotifyKind::anFocus);
          return true;
        }
      }
      int c = FFocusCol;
      do c += step;
      while (c >= 0 && c < ColumnCount() && !FColumns[c].Visible);
      // Past the last or first visible column Tab does not wrap to another row. Returning false
      // lets the focus leave the table.
      if (c < 0 || c >= ColumnCount()) {
        FFocusAction = -1;
        FCellFocus = false;
        return false;
      }
      FFocusCol = c;
      FCellFocus = true;
      const int n = FColumns[c].ColType == TUIColType::ctAction ? int(FColumns[c].Actions.size()) : 0;
      // Moving backwards enters an action cell at its last named action, moving forwards at its
      // first. A cell with nothing but spacers gives -1 and is still one stop.
      FFocusAction = n > 0 ? namedFrom(FColumns[c], step > 0 ? 0 : n - 1, step) : -1;
      ScrollColumnIntoView(c);
      update();
      UIAccNotify(this, TUIAccNotifyKind::anFocus);
      return true;
    }
    case Qt::Key_Space:
      // Not used here, so that the space reaches the editor or filter as a typed character through
      // DoKeyPress.
      if (editing || filter) return false;
      if (RunFocusedAction()) return true;
      // With check boxes, Space ticks the row the keyboard is on.
      if (ShowsCheckColumn() && FFocusRow >= 0 && FFocusRow < VisibleRowCount() && ActualRowIndex(FFocusRow) >= 0) {
        ToggleTick(FFocusRow);
        return true;
      }
      return false;
    case Qt::Key_F2:
      // Opens the editor on the focus cell, keeping its text.
      return editing || (!filter && BeginEditByKey(QChar()));
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A focused action goes before opening the row. Enter counts as used even when neither
      // applies.
      if (!editing && !filter && (RunFocusedAction() || OpenFocusedRow())) return true;
      if (editing) CommitEdit();
      if (filter) {
        // Just the input is closed; the text in FColFilters stays and keeps filtering. Escape does
        // the same.
        FActiveFilterCol = -1;
        update();
      }
      return true;
    case Qt::Key_Escape:
      if (editing) CancelEdit();
      if (filter) {
        FActiveFilterCol = -1;
        update();
      }
      if (FChooserOpen) SetChooserOpen(false);
      if (FCtxMenuOpen) CloseContextMenu();
      return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      if (!editing && !filter) {
        // Without a focus row the first key lands on the first row in view instead of moving a
        // page. Otherwise, with ten rows to a page, PageDown goes from row 25 to 35; the target is
        // not limited to existing rows here.
        if (FFocusRow < 0)
          MoveFocusTo(FScrollOffset);
        else
          MoveFocusTo(FFocusRow + (AKey == Qt::Key_PageUp ? -page : page));
      }
      return true;
    case Qt::Key_Home:
    case Qt::Key_End:
      if (editing) {
        FEditCursor = AKey == Qt::Key_Home ? 0 : int(FEditValue.size());
        update();
      } else if (!filter) {
        // In a table without rows End passes -1.
        MoveFocusTo(AKey == Qt::Key_Home ? 0 : VisibleRowCount() - 1);
      }
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (!editing && !filter) {
        if (FFocusRow < 0) {
          // Down into a table without a focus row also starts at the first column; Up keeps the
          // column.
          if (AKey == Qt::Key_Down) FFocusCol = 0;
          MoveFocusTo(FScrollOffset);
        } else {
          MoveFocusTo(FFocusRow + (AKey == Qt::Key_Up ? -1 : 1));
        }
      }
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (editing) {
        FEditCursor = std::clamp(FEditCursor + (AKey == Qt::Key_Left ? -1 : 1), 0, int(FEditValue.size()));
        // Plain Left and Right do nothing outside the editor but are still taken; Ctrl+Shift with
        // them moves the focused column.
        update();
      } else if (!filter && ctrl && shift && FAllowColumnMove) {
        MoveFocusedColumn(AKey == Qt::Key_Left ? -1 : 1);
      }
      return true;
    case Qt::Key_Delete:
      if (editing && FEditCursor < FEditValue.size()) {
        FEditValue.remove(FEditCursor, 1);
        FEditError.clear();
        update();
      }
      return true;
    case Qt::Key_A:
      // Without Ctrl the letter is left unused, so that DoKeyPress can type it. C, V, Z and Y do
      // the same.
      if (!ctrl) return false;
      {
        std::vector<int> all(size_t(std::max(0, VisibleRowCount())));
        for (size_t i = 0; i < all.size(); ++i) all[i] = int(i);
        SetSelection(std::move(all));
        // The handler gets the stored row of the focus row, or of the first view row when there is
        // no focus.
        if (OnRowSelect) OnRowSelect(this, ActualRowIndex(std::max(FFocusRow, 0)));
        update();
        UIAccNotify(this, TUIAccNotifyKind::anSelection);
      }
      return true;
    case Qt::Key_C:
      if (!ctrl) return false;
      CopySelectedRows();
      return true;
    case Qt::Key_V:
      if (!ctrl) return false;
      if (editing) {
        QString text = ClipboardGetText();
        // The editor gets its text in one line. The pair is replaced first, otherwise a Windows
        // line end would turn into two spaces.
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        text.replace(QLatin1Char('\r'), QLatin1Char(' '));
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (!text.isEmpty()) {
          FEditValue.insert(FEditCursor, text);
          FEditCursor += int(text.size());
          FEditError.clear();
          update();
        }
      } else if (!filter) {
        PasteText(ClipboardGetText());
      }
      return true;
    case Qt::Key_Z:
    case Qt::Key_Y: {
      if (!ctrl) return false;
      // Ctrl+Y and Ctrl+Shift+Z both redo.
      const bool redo = AKey == Qt::Key_Y || shift;
      // With FUndoEnabled the stack gets the key even while an editor or filter is open; without
      // it, undo stays out of both.
      if (FUndoEnabled) return UndoRedoThroughStack(redo);
      if (editing || filter) return false;
      return redo ? Redo() : Undo();
    }
    case Qt::Key_Plus:
    case Qt::Key_Minus: {
      // Just the keypad keys expand and collapse; plus and minus of the main block stay free for
      // typing into a cell.
      if (!(AShift & Qt::KeypadModifier) || !FShowRowExpand || editing || filter || FFocusRow < 0) return false;
      SetRowDetailExpanded(ActualRowIndex(FFocusRow), AKey == Qt::Key_Plus);
      return true;
    }
    default:
      return false;
  }
}

// ---- header sort -----------------------------------------------------------------------------

void TUIDataTable::ToggleSortFromHeader(int AColIdx, Qt::KeyboardModifiers AShift) {
  if (AColIdx < 0 || AColIdx >= ColumnCount() || !FColumns[AColIdx].Sortable) return;
  const QString id = FColumns[AColIdx].ID;
  // An ascending column becomes descending, any other one ascending; a header press does not
  // return a column to unsorted.
  TUIColumnSortDir dir =
      FColumns[AColIdx].SortDir == TUIColumnSortDir::sdAsc ? TUIColumnSortDir::sdDesc : TUIColumnSortDir::sdAsc;
  // Shift builds a sort over several columns. With A ascending, Shift on B gives A, B, and Shift
  // on B again flips B alone while A stays the main key.
  if (AShift & Qt::ShiftModifier) {
    auto it = std::find_if(FSortCols.begin(), FSortCols.end(), [&](const TUISortEntry& e) { return e.ColID == id; });
    if (it != FSortCols.end()) {
      it->Dir = it->Dir == TUIColumnSortDir::sdAsc ? TUIColumnSortDir::sdDesc : TUIColumnSortDir::sdAsc;
      dir = it->Dir;
    } else {
      FSortCols.push_back(TUISortEntry{id, TUIColumnSortDir::sdAsc});
      dir = TUIColumnSortDir::sdAsc;
    }
  } else {
    FSortCols = {TUISortEntry{id, dir}};
    // Old arrows must go before the new ones are set from FSortCols below, or columns dropped from
    // the sort would still show one.
    for (TUIColumnDef& c : FColumns) c.SortDir = TUIColumnSortDir::sdNone;
  }
  FColumns[AColIdx].SortDir = dir;
  // Both branches leave at least one entry, so front() exists. It is the main sort column, which
  // may differ from the one just pressed; DoSortAsync and OnSort get the pressed one.
  FSortColID = FSortCols.front().ColID;
  FSortDir = FSortCols.front().Dir;
  for (const TUISortEntry& e : FSortCols)
    if (TUIColumnDef* c = ColumnByID(e.ColID)) c->SortDir = e.Dir;
  DoSortAsync(id, dir);
  if (OnSort) OnSort(this, id, dir);
  update();
}

void TUIDataTable::SetColLink(const QString& AColID, TUILinkClickEvent AOnClick) {
  TUIColumnDef* c = ColumnByID(AColID);
  if (!c) return;
  c->ColType = TUIColType::ctLink;
  // There is one link handler for the whole table. A new one replaces it for the other link
  // columns too, and an empty one keeps the present handler.
  if (AOnClick) OnLinkClick = std::move(AOnClick);
  update();
}

// ---- pointer -----------------------------------------------------------------------------------

void TUIDataTable::MouseDown(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, int AX, int AY, bool ADouble) {
  FLastMouseLocal = QPointF(AX, AY);
  const int top = TopAreaHeight();
  const bool left = AButton == Qt::LeftButton;

  if (left && EmptyStateButtonAt(AX, AY) == TUIEmptyButton::ebPrimary) {
    ClearAllFilters();
    return;
  }
  if (left && ShowsCheckColumn() && AX >= CheckColumnLeft() && AX < CheckColumnLeft() + 32 && AY >= HeaderTop() &&
      AY < HeaderTop() + HeaderHeight()) {
    const int n = VisibleRowCount();
    // With some rows selected the header box selects the rest; it clears the selection only when
    // all rows are selected already.
    if (SelectedCount() < n) {
      std::vector<int> all(size_t(std::max(0, n)));
      for (size_t i = 0; i < all.size(); ++i) all[i] = int(i);
      SetSelection(std::move(all));
    } else {
      SetSelection({});
    }
    update();
    UIAccNotify(this, TUIAccNotifyKind::anSelection);
    return;
  }
  if (AButton == Qt::RightButton) {
    if (contextMenuPolicy() == Qt::CustomContextMenu || contextMenuPolicy() == Qt::ActionsContextMenu) {
      // The page's own menu follows from the platform; the row under it is selected first.
      const int row = AY >= top ? RowAtY(AY) : -1;
      // A press on a row that is already selected leaves the selection alone, so the menu can act
      // on several rows.
      if (row >= 0 && !IsRowSelected(row)) SelectRow(row);
    } else {
      OpenTableMenu(AX, AY);
    }
    return;
  }
  // While the menu is open a press goes to it alone: it runs the item hit, if any, and closes the
  // menu without touching the table below.
  if (FCtxMenuOpen) {
    for (int i = 0; i < int(FCtxMenuRects.size()); ++i)
      if (FCtxMenuRects[size_t(i)].contains(AX, AY)) {
        RunMenuItem(i);
        break;
      }
    CloseContextMenu();
    return;
  }
  if (FChooserOpen) {
    for (int i = 0; i < int(FChooserItemRects.size()) && i < ColumnCount(); ++i) {
      if (FChooserItemRects[size_t(i)].isEmpty() || !FChooserItemRects[size_t(i)].contains(AX, AY)) continue;
      // The chooser stays open after a toggle, so several columns can be switched in a row.
      FColumns[size_t(i)].Visible = !FColumns[size_t(i)].Visible;
      FFooterDirty = true;
      if (OnColumnsChanged) OnColumnsChanged(this);
      update();
      return;
    }
    // A press on the chooser button also ends here, and the return keeps the code further down
    // from opening it again.
    SetChooserOpen(false);
    return;
  }
  if (FShowFilterRow && AY >= top - FilterRowHeight() && AY < top) {
    // A press beside the columns gives -1, which closes the filter input.
    FActiveFilterCol = ColumnAtX(AX);
    update();
    return;
  }
  if (FShowGroupPanel && AY >= 0 && AY < 36) {
    for (int i = 0; i < int(FGroupChipCloseRects.size()) && i < FGroupByCols.size(); ++i) {
      if (!FGroupChipCloseRects[size_t(i)].contains(AX, AY)) continue;
      FGroupByCols.removeAt(i);
      // These rectangles and the group data belong to the old grouping and must be gone before
      // BuildGroups makes the new one.
      FGroupChipCloseRects.clear();
      FGroupExpanded.clear();
      FGroupHeaders.clear();
      FGroupedDataIdx.clear();
      BuildGroups();
      update();
      return;
    }
  }
  if (AY >= top || AY < 0) {
    const QRectF body = DataAreaRect();
    if (MaxScrollX() > 0) {
      const TScrollBarRects h = HScrollBarRects(body);
      if (h.Track.contains(AX, AY)) {
        if (h.Thumb.contains(AX, AY)) {
          FHScrollDragging = true;
          // The horizontal drag keeps the last pointer position and scrolls by steps, while the
          // vertical one below works from its starting offset.
          FHScrollDragX = AX;
        } else {
          const int w = ScrollAreaRight() - ScrollAreaLeft();
          ScrollXBy(AX < h.Thumb.left() ? -w : w);
        }
        return;
      }
    }
    const TScrollBarRects v = VScrollBarRects(body);
    if (v.Track.contains(AX, AY)) {
      if (v.Thumb.contains(AX, AY)) {
        FScrollDragging = true;
        // Despite its name this field holds the vertical start position during a thumb drag.
        // MouseMove tells the two uses apart by FResizeCol and FScrollDragging.
        FResizeStartX = AY;
        FScrollDragStartOffset = FScrollOffset;
      } else {
        const int rows = DataAreaHeight() / RowHeight();
        ScrollRows(AY < v.Thumb.top() ? -rows : rows);
      }
      return;
    }
    const int row = RowAtY(AY);
    if (row >= 0) ClickRow(row, AX, AShift);
    // A row drag changes the stored order, which means nothing while a sort or grouping decides
    // the view, so it is armed only without them. Group headers have no stored row and cannot be
    // dragged.
    if (row >= 0 && left && FAllowRowDrag && !(AShift & (Qt::ControlModifier | Qt::ShiftModifier)) &&
        ActualRowIndex(row) >= 0 && FSortCols.empty() && FGroupByCols.isEmpty()) {
      FRowPressRow = row;
      FRowPressY = AY;
    }
    return;
  }
  // The top area.
  if (FChooserRect.contains(AX, AY)) {
    SetChooserOpen(!FChooserOpen);
    return;
  }
  // The second press of a double click must not record a header press, or its release would sort
  // once more.
  if (ADouble) return;
  // The border is tested before the header, so that grabbing it to resize does not also sort the
  // column.
  const int border = ResizeBorderAt(*this, AX, AY);
  if (border >= 0) {
    FResizeCol = border;
    FResizeStartX = AX;
    FResizeStartW = FColumns[size_t(border)].Width;
    return;
  }
  const int col = ColumnAtX(AX);
  if (AY >= HeaderTop() && AY < HeaderTop() + HeaderHeight() && col >= 0) {
    // Sorting waits for the release, because the press may still become a column drag. The
    // modifiers are kept from the press, so letting go of Shift early does not matter.
    FHeaderPressCol = col;
    FHeaderPressX = AX;
    FHeaderPressY = AY;
    FHeaderPressShift = AShift;
  }
}

void TUIDataTable::ClickRow(int ARow, int AX, Qt::KeyboardModifiers AShift) {
  const int data = ActualRowIndex(ARow);
  if (data < 0) {
    // A group header is stored as -(k + 1), so -1 is group 0 and -3 is group 2. Ordinary rows are
    // not negative and give a negative k.
    const int k = FGroupByCols.isEmpty() || ARow >= int(FGroupedDataIdx.size()) ? -1 : -(FGroupedDataIdx[ARow] + 1);
    if (k >= 0) ToggleGroup(k);
    return;
  }
  if (ShowsCheckColumn() && AX >= CheckColumnLeft() && AX < CheckColumnLeft() + 32) {
    ToggleTick(ARow);
    // Ticks and the expander return early, so they move neither the focus nor the plain selection.
    return;
  }
  if (FShowRowExpand && AX >= RowNumberWidth() && AX < RowNumberWidth() + 24) {
    SetRowDetailExpanded(data, !IsRowDetailExpanded(data));
    return;
  }
  const int col = ColumnAtX(AX);
  if (col >= 0) {
    const TUIColumnDef& c = FColumns[size_t(col)];
    if (c.ColType == TUIColType::ctAction) {
      const int off = AX - ColumnX(col) - 12;
      // Actions start 12 pixels into the cell and take 28 each: a press 75 pixels in gives 63 / 28
      // = 2, the third action. The test for a negative offset is needed because integer division
      // would round -5 / 28 to 0.
      const int idx = off >= 0 ? off / 28 : -1;
      if (idx >= 0 && idx < int(c.Actions.size())) {
        if (OnActionClick) OnActionClick(this, data, idx);
        update();
        return;
      }
    } else if (c.ColType == TUIColType::ctLink) {
      // Unlike an action, a link lets the press go on to select and focus the row.
      if (OnLinkClick) OnLinkClick(this, data, GetMemCellValue(data, col));
    }
  }
  if (FSelectionMode != TUITableSelMode::tsmNone) {
    const bool ctrl = AShift & Qt::ControlModifier;
    const bool shift = AShift & Qt::ShiftModifier;
    const std::vector<int> before = FSelectedRows;
    if (FSelectionMode == TUITableSelMode::tsmSingle) {
      SetSelection({ARow});
    } else if (ctrl) {
      std::vector<int> sel = FSelectedRows;
      if (IsRowSelected(ARow))
        sel.erase(std::remove(sel.begin(), sel.end(), ARow), sel.end());
      else
        sel.push_back(ARow);
      SetSelection(std::move(sel));
    } else if (shift) {
      // Adds the rows between the last pressed row and this one to the selection: from 3 to 6 adds
      // 3, 4, 5 and 6 where missing. Without an earlier press nothing is selected, and this row
      // becomes the start of the next range.
      if (FLastClickRow >= 0) {
        std::vector<int> sel = FSelectedRows;
        for (int r = std::min(FLastClickRow, ARow); r <= std::max(FLastClickRow, ARow); ++r)
          if (!FSelectedSet.contains(r)) sel.push_back(r);
        SetSelection(std::move(sel));
      }
    } else if (!ShowsCheckColumn()) {
      SetSelection({ARow});
    }
    FLastClickRow = ARow;
    if (OnRowSelect) OnRowSelect(this, data);
    // OnRowSelect is told of each such press, the accessibility side only of a real change.
    if (FSelectedRows != before) UIAccNotify(this, TUIAccNotifyKind::anSelection);
  }
  const bool moved = FFocusRow != ARow;
  FFocusRow = ARow;
  FFocusCol = ColumnAtX(AX);
  FFocusAction = -1;
  FCellFocus = false;
  update();
  if (moved && hasFocus()) UIAccNotify(this, TUIAccNotifyKind::anFocus);
}

void TUIDataTable::MouseMove(Qt::KeyboardModifiers, int AX, int AY) {
  const TUIEmptyButton hot = EmptyStateButtonAt(AX, AY);
  if (hot != FEmptyHot) {
    FEmptyHot = hot;
    update();
  }
  if (FResizeCol >= 0) {
    if (FResizeCol < ColumnCount()) {
      const int dx = AX - FResizeStartX;
      // The width is worked out from the start of the drag, so limits applied on the way do not
      // add up. For a column fixed to the right the grabbed edge is the left one: moving 20 pixels
      // left turns 100 into 120.
      ResizeColumn(FResizeCol, FColumns[size_t(FResizeCol)].Fixed == TUIColumnFixed::cfRight ? FResizeStartW - dx
                                                                                                : FResizeStartW + dx);
    }
    return;
  }
  if (FHScrollDragging) {
    const TScrollBarRects h = HScrollBarRects(DataAreaRect());
    // The free way of the thumb, at least 1 to avoid dividing by zero. With 300 pixels of way and
    // 600 to scroll, a move of 10 scrolls 20.
    const double span = std::max(1.0, h.Track.width() - h.Thumb.width());
    ScrollXBy(int(std::lround((AX - FHScrollDragX) * MaxScrollX() / span)));
    FHScrollDragX = AX;
    return;
  }
  // Up to three pixels of movement still count as a press that sorts on release. Beyond that it
  // becomes a drag, provided columns can be moved or grouped.
  if (FHeaderPressCol >= 0 && FDragColIdx < 0 &&
      std::max(std::abs(AX - FHeaderPressX), std::abs(AY - FHeaderPressY)) > 3 && (FAllowColumnMove || FShowGroupPanel)) {
    FDragColIdx = FHeaderPressCol;
    FDragStartX = FHeaderPressX;
    FDragGrabOffset = FHeaderPressX - ColumnX(FDragColIdx);
    FDropIndex = FDragColIdx;
  }
  if (FDragColIdx >= 0) {
    FDragCurrentX = AX;
    // With column moves switched off, -1 leaves the group panel as the one place to drop.
    FDropIndex = FAllowColumnMove ? ColumnDropIndex(FDragColIdx, AX) : -1;
    FDragOverGroupPanel = FShowGroupPanel && AY >= 0 && AY < 36;
    update();
    return;
  }
  if (FScrollDragging) {
    const TScrollBarRects v = VScrollBarRects(DataAreaRect());
    const int maxOffset = VisibleRowCount() - DataAreaHeight() / RowHeight();
    const double span = std::max(1.0, v.Track.height() - v.Thumb.height());
    // With 100 rows, 10 in view and 180 pixels of free way, moving 20 pixels shifts the offset by
    // 20 / 180 * 90 = 10 rows.
    int first = FScrollDragStartOffset + int(std::lround((AY - FResizeStartX) / span * maxOffset));
    // maxOffset is negative when the rows do not fill the area. This order then gives 0, whereas
    // std::clamp requires its lower limit not to exceed the upper one.
    first = std::max(0, std::min(first, maxOffset));
    FScrollOffset = first;
    FScrollPixel = 0;
    update();
    return;
  }
  if (FRowPressRow >= 0 && FDragRow < 0 && std::abs(AY - FRowPressY) > 3) {
    FDragRow = FRowPressRow;
    FDropTargetRow = FRowPressRow;
  }
  if (FDragRow >= 0) {
    FDragRowY = AY;
    const int row = RowAtY(AY);
    // Above the rows the target is the first row in view, below them the last row of all.
    FDropTargetRow = row >= 0 ? row : (AY < TopAreaHeight() ? FScrollOffset : VisibleRowCount() - 1);
    update();
    return;
  }
  setCursor(ResizeBorderAt(*this, AX, AY) >= 0 ? Qt::SizeHorCursor : Qt::ArrowCursor);
  const int row = RowAtY(AY);
  const int col = ColumnAtX(AX);
  const bool chooser = FChooserRect.contains(AX, AY);
  if (row != FHoverRow || col != FHoverCol || chooser != FHoverChooser) {
    FHoverRow = row;
    FHoverCol = col;
    FHoverChooser = chooser;
    update();
  }
  UpdateHoverHint(row, col, AY);
}

void TUIDataTable::MouseUp(Qt::MouseButton AButton, Qt::KeyboardModifiers, int, int AY) {
  const int pressed = FHeaderPressCol;
  // Cleared whichever branch follows, so that no later move can turn an old press into a drag.
  FHeaderPressCol = -1;
  FRowPressRow = -1;
  if (FResizeCol >= 0) {
    const int col = FResizeCol;
    // The gesture is over before the handlers run. They are called only when the width has really
    // changed.
    FResizeCol = -1;
    unsetCursor();
    if (col < ColumnCount() && FColumns[size_t(col)].Width != FResizeStartW) {
      if (OnColumnResized) OnColumnResized(this, FColumns[size_t(col)].ID, FColumns[size_t(col)].Width);
      if (OnColumnsChanged) OnColumnsChanged(this);
    }
    update();
  } else if (FDragColIdx >= 0) {
    const int from = FDragColIdx;
    FDragOverGroupPanel = false;
    if (FShowGroupPanel && AY >= 0 && AY < 36) {
      // A column already grouped is not added twice.
      if (from < ColumnCount() && !FGroupByCols.contains(FColumns[size_t(from)].ID))
        FGroupByCols.append(FColumns[size_t(from)].ID);
      FGroupExpanded.clear();
      BuildGroups();
    } else if (FAllowColumnMove && FDropIndex >= 0 && FDropIndex != from) {
      const int to = MoveColumn(from, FDropIndex);
      if (to >= 0 && to != from) {
        // The column now stands at 'to', which is why its ID is read from there after the move.
        if (OnColumnMoved) OnColumnMoved(this, FColumns[size_t(to)].ID, from, to);
        if (OnColumnsChanged) OnColumnsChanged(this);
        UIAccNotify(this, TUIAccNotifyKind::anState);
      }
    }
    FDragColIdx = -1;
    FDropIndex = -1;
    update();
  } else if (FDragRow >= 0) {
    DropDraggedRow();
  } else if (pressed >= 0 && AButton == Qt::LeftButton) {
    ToggleSortFromHeader(pressed, FHeaderPressShift);
  }
  if (FScrollDragging) {
    FScrollDragging = false;
    update();
  }
  if (FHScrollDragging) {
    FHScrollDragging = false;
    update();
  }
}

void TUIDataTable::DblClick() {
  if (OnDblClick) OnDblClick(this);
  const int x = Logical(FLastMouseLocal.x()), y = Logical(FLastMouseLocal.y());
  const int border = ResizeBorderAt(*this, x, y);
  if (border >= 0) {
    FResizeCol = -1;
    AutoFitColumn(border);
    return;
  }
  // Header, filter row and group panel have no row to open or edit.
  if (y < TopAreaHeight()) return;
  const int row = RowAtY(y);
  if (row < 0) return;
  const int data = ActualRowIndex(row);
  // A double click can both call the handler and open the editor; group headers do neither.
  if (data >= 0 && FOnRowDblClick) FOnRowDblClick(this, data);
  const int col = ColumnAtX(x);
  if (CanEditColumn(col) && data >= 0) BeginEdit(data, col);
}

// Enter takes the same path as a double click on the row, without opening an editor. False means
// there is no stored row in focus or no handler.
bool TUIDataTable::OpenFocusedRow() {
  const int view = FocusedRow();
  const int data = view >= 0 && view < VisibleRowCount() ? ActualRowIndex(view) : -1;
  if (data < 0 || !FOnRowDblClick) return false;
  FOnRowDblClick(this, data);
  return true;
}

void TUIDataTable::ToggleTick(int AViewRow) {
  std::vector<int> sel = FSelectedRows;
  if (IsRowSelected(AViewRow))
    sel.erase(std::remove(sel.begin(), sel.end(), AViewRow), sel.end());
  else
    sel.push_back(AViewRow);
  SetSelection(std::move(sel));
  // A later Shift press extends its range from this row.
  FLastClickRow = AViewRow;
  update();
  UIAccNotify(this, TUIAccNotifyKind::anSelection);
}

// ---- row drag ----------------------------------------------------------------------------------

void TUIDataTable::DropDraggedRow() {
  const int fromView = FDragRow, toView = FDropTargetRow;
  // The drag ends before any of the early returns, or the table would stay in dragging state.
  FDragRow = FDropTargetRow = -1;
  update();
  const int from = ActualRowIndex(fromView), to = ActualRowIndex(toView);
  // Sort and grouping are checked again, since they may have changed after the press.
  if (from < 0 || to < 0 || from == to || !FSortCols.empty() || !FGroupByCols.isEmpty()) return;
  // The stored row takes the target's place; every row-keyed state follows.
  auto remap = [from, to](int r) {
    // Moving 2 to 5 turns 2 into 5 and shifts 3, 4, 5 down to 2, 3, 4. Moving 5 to 2 turns 5 into
    // 2 and shifts 2, 3, 4 up to 3, 4, 5. Rows outside that span keep their number.
    if (r == from) return to;
    if (from < to && r > from && r <= to) return r - 1;
    if (to < from && r >= to && r < from) return r + 1;
    return r;
  };
  QStringList moved = FMemRows[size_t(from)];
  std::vector<QStringList>& store = StoreForWrite();
  store.erase(store.begin() + from);
  // 'to' needs no correction for the erased row: in the shortened list that index is exactly the
  // final place, and for the last row it equals end().
  store.insert(store.begin() + to, std::move(moved));
  // The keys go into a new table, because renumbering in place could overwrite entries not yet
  // moved.
  QHash<int, TAlphaColor> tints;
  for (auto it = FRowTints.cbegin(); it != FRowTints.cend(); ++it) tints.insert(remap(it.key()), it.value());
  FRowTints = std::move(tints);
  QSet<int> expanded;
  for (int r : FExpandedRows) expanded.insert(remap(r));
  FExpandedRows = std::move(expanded);
  if (FEditRow >= 0) FEditRow = remap(FEditRow);
  FHistory->Clear();  // its stored-row numbers no longer hold
  FFooterDirty = true;
  // The view has to be rebuilt before ViewRowOf can find the row's new place.
  ApplyFilter();
  const int view = ViewRowOf(to);
  // When a filter hides the moved row there is no view row, and selection and focus stay as they
  // were.
  if (view >= 0) {
    if (FSelectionMode != TUITableSelMode::tsmNone) SetSelection({view});
    FFocusRow = FLastClickRow = view;
  }
  update();
  if (OnRowMoved) OnRowMoved(this, from, to);
  UIAccNotify(this, TUIAccNotifyKind::anState);
}
