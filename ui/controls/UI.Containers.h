#pragma once
// A host (modal dialog, tabbed page control) embeds a piece of content through
// this interface without knowing what it is.
#include <QPointer>
#include <QString>
#include <memory>

class QWidget;

enum class TUIAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class IUIContainer {
 public:
  virtual ~IUIContainer() = default;
  virtual QString GetCaption() const = 0;
  virtual const char* GetControlClass() const = 0;  // class name of the content, none without it
  virtual QWidget* GetControl() const = 0;
  virtual void AttachTo(QWidget* AParent, TUIAlign AAlign) = 0;
  virtual void SetVisible(bool AValue) = 0;
  virtual void BringToFront() = 0;
  virtual void Release() = 0;
};
using IUIContainerPtr = std::shared_ptr<IUIContainer>;

class TVclWinControlContainer final : public IUIContainer {
 public:
  TVclWinControlContainer(QWidget* AControl, bool AOwnsControl);
  ~TVclWinControlContainer() override = default;
  QString GetCaption() const override;
  const char* GetControlClass() const override;
  QWidget* GetControl() const override;
  void AttachTo(QWidget* AParent, TUIAlign AAlign) override;
  void SetVisible(bool AValue) override;
  void BringToFront() override;
  void Release() override;

 private:
  QPointer<QWidget> FControl;
  bool FOwnsControl;
};

IUIContainerPtr WrapWinControl(QWidget* AControl, bool AOwnsControl);

// Places AChild in its parent's client area by the alignment; the alignment
// is kept in a property and re-applied when the parent resizes.
void ApplyAlign(QWidget* AChild, TUIAlign AAlign);
// The alignment given to AChild by ApplyAlign; alNone when it has none.
TUIAlign AlignOf(const QWidget* AChild);
