/*
 * Aligns child widgets inside their parent and wraps a widget as content that a host can attach,
 * show and release. The alignment lives in a property of the child, and one event filter per
 * parent reads it back to place the children again. The wrapper adds no state of its own beyond
 * the widget pointer and the ownership flag.
 */
#include "UI.Containers.h"

#include <QEvent>
#include <QWidget>

namespace {

const char* const kAlignProperty = "lojafluxAlign";
const char* const kKeeperProperty = "lojafluxAlignKeeper";

// Keeps aligned children in place when their parent resizes.
class AlignKeeper final : public QObject {
 public:
  using QObject::QObject;
  // Returns false so that the parent still handles the event itself.
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Resize || AEvent->type() == QEvent::LayoutRequest) {
      auto* parent = static_cast<QWidget*>(AWatched);
      for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        // Child windows such as dialogs are positioned on the screen, not inside the parent.
        if (!w || w->isWindow()) continue;
        const QVariant v = w->property(kAlignProperty);
        if (v.isValid()) ApplyAlign(w, static_cast<TUIAlign>(v.toInt()));
      }
    }
    return false;
  }
};

}  // namespace

void ApplyAlign(QWidget* AChild, TUIAlign AAlign) {
  if (!AChild) return;
  // Stored before the parent is looked up, so a child without a parent still remembers its
  // alignment.
  AChild->setProperty(kAlignProperty, static_cast<int>(AAlign));
  QWidget* parent = AChild->parentWidget();
  if (!parent) return;
  // The flag keeps a second call from installing another filter. The keeper is a child of the
  // parent widget and is destroyed with it.
  if (!parent->property(kKeeperProperty).toBool()) {
    parent->setProperty(kKeeperProperty, true);
    parent->installEventFilter(new AlignKeeper(parent));
  }
  // Siblings are not considered: each child is placed against the whole rectangle. In a parent of
  // 400 by 300, an alBottom child 40 high lands at y 260 with width 400.
  const QRect r = parent->rect();
  switch (AAlign) {
    case TUIAlign::alNone: break;
    case TUIAlign::alTop: AChild->setGeometry(0, 0, r.width(), AChild->height()); break;
    case TUIAlign::alBottom: AChild->setGeometry(0, r.height() - AChild->height(), r.width(), AChild->height()); break;
    case TUIAlign::alLeft: AChild->setGeometry(0, 0, AChild->width(), r.height()); break;
    case TUIAlign::alRight: AChild->setGeometry(r.width() - AChild->width(), 0, AChild->width(), r.height()); break;
    case TUIAlign::alClient: AChild->setGeometry(r); break;
  }
}

TUIAlign AlignOf(const QWidget* AChild) {
  if (!AChild) return TUIAlign::alNone;
  const QVariant v = AChild->property(kAlignProperty);
  return v.isValid() ? static_cast<TUIAlign>(v.toInt()) : TUIAlign::alNone;
}

// FControl is a QPointer and turns null if the widget is destroyed elsewhere, hence the null
// checks in the methods.
TVclWinControlContainer::TVclWinControlContainer(QWidget* AControl, bool AOwnsControl)
    : FControl(AControl), FOwnsControl(AOwnsControl) {}

QString TVclWinControlContainer::GetCaption() const {
  if (!FControl) return {};
  // A window carries a caption; any other control is known by its name.
  if (FControl->isWindow() && !FControl->windowTitle().isEmpty()) return FControl->windowTitle();
  return FControl->objectName();
}

const char* TVclWinControlContainer::GetControlClass() const {
  return FControl ? FControl->metaObject()->className() : nullptr;
}

QWidget* TVclWinControlContainer::GetControl() const { return FControl; }

void TVclWinControlContainer::AttachTo(QWidget* AParent, TUIAlign AAlign) {
  if (!FControl) return;
  // The parent must be set first because ApplyAlign works on the current one. Qt hides a widget
  // when its parent changes, so the host has to make it visible afterwards.
  FControl->setParent(AParent);
  ApplyAlign(FControl, AAlign);
}

void TVclWinControlContainer::SetVisible(bool AValue) {
  if (FControl) FControl->setVisible(AValue);
}

void TVclWinControlContainer::BringToFront() {
  if (FControl) FControl->raise();
}

void TVclWinControlContainer::Release() {
  if (!FControl) return;
  QWidget* control = FControl;
  // Cleared first, so a repeated call does nothing. A control that is not owned is left hidden and
  // without a parent. Destroying the wrapper does not do this work; the host must call Release.
  FControl = nullptr;
  control->hide();
  control->setParent(nullptr);
  if (FOwnsControl) delete control;
}

IUIContainerPtr WrapWinControl(QWidget* AControl, bool AOwnsControl) {
  return std::make_shared<TVclWinControlContainer>(AControl, AOwnsControl);
}
