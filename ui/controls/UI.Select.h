#pragma once
// The closed drop-down field and its searchable list. The select keeps the
// keyboard while its list is open and drives it by keys.
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

#include "UI.AppMessages.h"
#include "UI.Core.h"
#include "UI.DataLink.h"
#include "UI.IncrementalLoader.h"
#include "UI.OverlayHost.h"
#include "UI.ScrollBar.h"
#include "UI.Select.List.h"

class TUIAccInlineText;
class TUISelect;
class TUISelectDropdown;

using TUISelectItemEvent = std::function<void(int AIndex)>;
using TUISelectNotify = std::function<void(QObject* ASender)>;
using TUILoadMoreEvent = std::function<void(QObject* ASender, const QString& ASearch)>;

// An option of a select that searches as one types: the record it stands for and its text.
struct TUISelectOption {
  qint64 Key = 0;
  QString Text;
};
using TUISelectOptions = QList<TUISelectOption>;
// Runs off the window's thread: the options matching ASearch (all of them for
// an empty one) in the order shown, from AOffset on, at most ACount. It must
// not touch widgets; what it raises reaches the select's OnSearchError.
using TUISelectSearch = std::function<TUISelectOptions(const QString& ASearch, int AOffset, int ACount)>;

class TUIDropList : public QWidget {
 public:
  explicit TUIDropList(TUISelectDropdown* ADropdown);
  ~TUIDropList() override;

  TUISelectListModel& Model() { return FModel; }
  const QString& SearchBuffer() const { return FSearchBuffer; }
  // What a screen reader typed into the search box, whole.
  void SetSearchText(const QString& AText);
  void SetFilter(const QString& AText);
  // The items are now what a search for ASearch found: from the top, none hovered.
  void ShowFound(const QString& ASearch);
  void RefreshFilter();
  void AddSearchChar(QChar AChar);
  void RemoveSearchChar();
  void ClearSearch();
  void MoveHover(int ADelta);
  void HoverFirst();
  void HoverLast();
  void SelectHovered();
  int ListTop() const;
  int ViewportHeight() const;
  bool SearchCursorOn() const { return FSearchCursorOn; }
  void SetSearchCaret(bool AOn);
  void StartLoadTicker(bool AOn);
  int LoadTick() const { return FLoadTick; }
  void SetLoadTick(int AValue) { FLoadTick = AValue; }
  const TUIScrollBarState& ScrollBar() const { return FScrollBar; }

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void leaveEvent(QEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;

 private:
  QRectF ThumbRect(const QRectF& AArea) const;
  void HoverChanged();
  // The list shows "Nenhum resultado" once a search finds nothing (and nothing
  // more is loading): screen readers are told once, as it appears.
  void TellIfNothingFound();

  TUISelectDropdown* FDropdown;
  TUISelectListModel FModel;
  QString FSearchBuffer;
  TUIScrollBarState FScrollBar;
  IUITickerPtr FScrollTimer, FLoadTimer, FSearchCursorTmr;
  int FLoadTick = 0;
  bool FSearchCursorOn = false;
  bool FToldNothingFound = false;
};

class TUISelectDropdown : public QWidget, public IUIAccessible, public IUIAccessiblePopup {
 public:
  TUISelectDropdown(QWidget* AOwnerWindow, QWidget* ASelectWidget);
  ~TUISelectDropdown() override;

  TUIDropList* List() const { return FListView; }
  void SetItems(const QStringList* AItems);
  const QStringList* Items() const { return FItems; }
  // The select's swatches, by item (none: a list of names alone).
  void SetSwatches(const QList<TAlphaColor>* ASwatches) { FSwatches = ASwatches; }
  const QList<TAlphaColor>* Swatches() const { return FSwatches; }
  TUISelectionFlags& Selections() { return FSelections; }
  bool MultiSelect() const { return FMultiSelect; }
  void SetMultiSelect(bool AValue) { FMultiSelect = AValue; }
  int SelectedIndex() const { return FSelectedIndex; }
  void SetSelectedIndex(int AValue) { FSelectedIndex = AValue; }
  int HoverIndex() const { return FHoverIndex; }
  void SetHoverIndex(int AValue) { FHoverIndex = AValue; }
  bool Searchable() const { return FSearchable; }
  void SetSearchable(bool AValue);
  bool HasMore() const { return FHasMore; }
  void SetHasMore(bool AValue) { FHasMore = AValue; }
  bool FixedBar() const { return FFixedBar; }
  void SetFixedBar(bool AValue) { FFixedBar = AValue; }
  bool Loading() const { return FLoading; }
  void SetLoading(bool AValue) { FLoading = AValue; }

  TUISelectItemEvent OnItemSelect;
  TUISelectNotify OnNeedMore, OnHide;
  // The search text changed by a screen reader.
  TUISelectNotify OnSearchEdited;

  // The search box as screen readers follow it: an editable text named as the
  // select, where the reader is while the keys type into it (AInSearch) and
  // not once arrows took it to a row.
  void SyncSearchAcc(bool AInSearch);
  TUIAccInlineText* SearchAcc() const { return FSearchAcc; }

  void SelectItem(int AIndex);
  void AnchorTo(QWidget* AControl);
  // Places the shadow under the drop-down, or hides it while it is hidden.
  void SyncShadow();
  TUIPopupShadow* Shadow() const { return FShadow; }
  void RefreshItems();
  void QueueLoadMore();
  void HideAndFree();
  // Forgets the select: nothing is called back any more (the select is going away).
  void Detach();

  // A list of the visible rows.
  void GetAccInfo(TUIAccInfo& AInfo) override;
  bool AccDoAction(TUIAccAction, const QString&) override { return false; }
  int AccItemCount() override;
  void GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) override;
  bool AccItemDoAction(int AIndex, TUIAccAction AAction, const QString& AValue) override;
  QObject* AccPopupOwner() override { return FSelectWidget; }

 private:
  void AppMessage(TUIAppMsg& AMsg, bool& AHandled);

  TUIDropList* FListView;
  QPointer<QWidget> FSelectWidget;
  const QStringList* FItems = nullptr;
  const QList<TAlphaColor>* FSwatches = nullptr;
  TUISelectionFlags FSelections;
  bool FMultiSelect = false;
  int FSelectedIndex = -1, FHoverIndex = -1;
  bool FSearchable = false, FHasMore = false, FFixedBar = false, FLoading = false;
  std::unique_ptr<TUIAnchorTracker> FTracker;
  QPointer<TUIPopupShadow> FShadow;
  bool FFreeing = false;
  TUIAccInlineText* FSearchAcc = nullptr;
  bool FKeysInSearch = false;
};

class TUISelect : public TUIBaseComponent, public IUIAccessiblePopupOwner {
 public:
  explicit TUISelect(QWidget* AParent = nullptr);
  ~TUISelect() override;

  QStringList& Items() { return FItems; }
  void SetItems(const QStringList& AItems);
  // A colour swatch before each item's name, in the field and in its list, by
  // item index; an entry with no alpha (or none at all) draws no swatch.
  const QList<TAlphaColor>& ItemSwatches() const { return FSwatches; }
  void SetItemSwatches(const QList<TAlphaColor>& AColours);
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int AValue);
  QString Placeholder() const { return FPlaceholder; }
  void SetPlaceholder(const QString& AValue);
  QString Caption() const { return FCaption; }
  void SetCaption(const QString& AValue);
  QString LabelText() const { return FLabelText; }
  void SetLabelText(const QString& AValue);
  bool MultiSelect() const { return FMultiSelect; }
  void SetMultiSelect(bool AValue);
  bool Required() const { return FRequired; }
  void SetRequired(bool AValue) { FRequired = AValue; }
  bool Searchable() const { return FSearchable; }
  void SetSearchable(bool AValue) { FSearchable = AValue; }
  // Shows its value on a muted field, as a read-only text input does, and opens no list.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool AValue);
  // An item is shown cut before its last ASeparator, keeping what follows it
  // (a CPF after a name) whole; empty: cut at the end.
  QString KeepTailAfter() const { return FKeepTailAfter; }
  void SetKeepTailAfter(const QString& ASeparator) { FKeepTailAfter = ASeparator; }
  bool HasMoreItems() const { return FHasMoreItems; }
  void SetHasMoreItems(bool AValue) { FHasMoreItems = AValue; }
  int MaxVisibleItems() const { return FMaxVisibleItems; }
  void SetMaxVisibleItems(int AValue) { FMaxVisibleItems = AValue; }
  int SearchDebounceMs() const { return FDebounceDelay; }
  void SetSearchDebounceMs(int AValue) { FDebounceDelay = AValue; }

  // Items from a dataset: the DisplayField of every record, refilled when
  // the dataset opens, emptied when it closes.
  ::DataSource* GetDataSource() const { return FDataSource; }
  void SetDataSource(::DataSource* AValue);
  QString KeyField() const { return FKeyField; }
  void SetKeyField(const QString& AValue) { FKeyField = AValue; }
  QString DisplayField() const { return FDisplayField; }
  void SetDisplayField(const QString& AValue);
  void Reload();

  // Options found as one types, off the window's thread, for a list too long
  // to hold (a shop's customers or products): the open list shows the first
  // APageSize matches and more as it scrolls, the newest search winning; the
  // items are only the options found so far. The choice is held by its key
  // and text and shows without any items. Single choice only.
  void SetSearch(TUISelectSearch ASearch, int APageSize = 50);
  bool SearchesAsTyped() const { return static_cast<bool>(FSearch); }
  // The keys of the items (options found), in their order.
  const QList<qint64>& ItemKeys() const { return FKeys; }
  bool HasChoice() const { return FHasChoice; }
  // 0 when nothing is chosen.
  qint64 ChosenKey() const { return FHasChoice ? FChosenKey : 0; }
  QString ChosenText() const { return FHasChoice ? FChosenText : QString(); }
  // Fires OnChange when the choice changes; SetItemIndex(-1) clears it.
  void SetChosen(qint64 AKey, const QString& AText);
  // A search waits for the typing to pause or is running.
  bool Searching() const;

  QList<int> SelectedIndices() const { return FSelections.Indices(); }
  void SetSelectedIndices(const QList<int>& AIndices);
  void ClearSelection();
  bool IsItemSelected(int AIndex) const { return FSelections.IsSelected(AIndex); }

  void ItemsLoaded();
  void ToggleDropdown();
  TUISelectDropdown* ActiveDropdown() const { return FActiveDropdown; }
  // Clock of the type-ahead; tests replace it.
  std::function<std::uint64_t()> Clock;

  TUISelectNotify OnChange, OnFocus, OnBlur;
  TUILoadMoreEvent OnLoadMore;
  // A search as one types failed; without a handler it is logged.
  std::function<void(TUISelect* ASender, const QString& AMessage)> OnSearchError;

  void GetAccInfo(TUIAccInfo& AInfo) override;
  bool AccDoAction(TUIAccAction AAction, const QString& AValue) override;
  QObject* AccPopup() override { return FActiveDropdown; }

 protected:
  void DrawComponent(QPainter& p, const QRectF& ADest, float AOpacity) override;
  void ThemeChanged() override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void focusInEvent(QFocusEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;
  void inputMethodEvent(QInputMethodEvent* AEvent) override;

 private:
  void OpenDropdown(const QString& ASearch);
  void PickFromList();
  void StartSearch(const QString& AText, int AOffset);
  void SearchArrived(const QString& AText, int AOffset, TUISelectOptions& AFound);
  void SearchFailed(const QString& AMessage);
  // The text shown for the choice; false when nothing is chosen.
  bool ShownChoice(QString& AText) const;
  void HandleTypedChar(QChar AChar);
  // The open list's search text changed: it is searched once the typing pauses.
  void SearchTextChanged();
  void RestartDebounce();
  void DebounceFired();
  void ItemChosen(int AIndex);
  void DropdownClosed();
  void LoadMoreRequested();
  void Changed();
  // OnChange, then, unless its handler freed the select, a repaint and a screen reader told.
  void ChoiceChanged();
  void ReloadOrClear();
  void ItemsChanged();

  QStringList FItems;
  QList<TAlphaColor> FSwatches;
  int FItemIndex = -1;
  QString FPlaceholder, FCaption, FLabelText, FKeepTailAfter;
  bool FMultiSelect = false, FRequired = false, FSearchable = false, FHasMoreItems = false, FReadOnly = false;
  int FMaxVisibleItems = 0;
  TUISelectionFlags FSelections;
  TUISelectTypeAhead FTypeAhead;
  QPointer<TUISelectDropdown> FActiveDropdown;
  IUITickerPtr FDebounceTimer;
  QString FPendingSearch;
  int FDebounceDelay = 300;
  QElapsedTimer FClock;
  QPointer<::DataSource> FDataSource;
  QString FKeyField, FDisplayField;
  std::unique_ptr<TUIDataLink> FDataLink;
  QMetaObject::Connection FSourceGone;
  TUISelectSearch FSearch;
  int FSearchPage = 50;
  QList<qint64> FKeys;
  bool FHasChoice = false;
  qint64 FChosenKey = 0;
  QString FChosenText;
  // A search's generation: an answer of an older one, or of a list closed since, is dropped.
  int FSearchGeneration = 0;
  bool FSearchRunning = false, FPageRunning = false, FPickWhenFound = false;
  QString FRunningText, FShownText;
  IUILoaderLifePtr FLife = NewLoaderLife();
};
