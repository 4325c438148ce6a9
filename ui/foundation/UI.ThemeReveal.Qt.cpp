/*
 * Shows a picture of a window's old look in a child widget on top of it, with a round hole in the
 * picture that can grow. MakeHost chooses the window and builds the host, Capture grabs the
 * picture and creates the hidden overlay, and Render passes radii on to it. Form and overlay are
 * held through QPointer, so either may be destroyed early and later calls then do nothing.
 */
#include "UI.ThemeReveal.Qt.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "UI.ThemeReveal.h"

namespace {
class TUIRevealOverlay : public QWidget {
 public:
  TUIRevealOverlay(QWidget* AForm, QImage ASnapshot, QPointF AOrigin)
      : QWidget(AForm), FSnapshot(std::move(ASnapshot)), FOrigin(AOrigin) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(AForm->rect());
  }
  void SetRadius(float ARadius) {
    FRadius = ARadius;
    // The first radius, even 0, brings the overlay up; later ones only repaint it, at once rather
    // than through a queued update.
    if (isHidden()) {
      raise();
      show();
    }
    repaint();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (FRadius > 0) {
      QPainterPath clip;
      // With odd-even filling the ellipse inside the rectangle counts as outside, so the image is
      // painted around the circle but not in it.
      clip.setFillRule(Qt::OddEvenFill);
      clip.addRect(rect());
      clip.addEllipse(FOrigin, FRadius, FRadius);
      p.setClipPath(clip);
    }
    p.drawImage(QRectF(rect()), FSnapshot);
  }

 private:
  QImage FSnapshot;
  QPointF FOrigin;
  float FRadius = 0;
};

class TUIQtThemeRevealHost : public IUIThemeRevealHost {
 public:
  TUIQtThemeRevealHost(QWidget* AForm, QPoint AScreenOrigin) : FForm(AForm) {
    FSize = AForm->size();
    const QPoint pos = AForm->mapToGlobal(QPoint(0, 0));
    // A point outside the form moves to its nearest edge: x 850 in a form 800 wide becomes 800.
    FOrigin = QPointF(std::clamp(AScreenOrigin.x() - pos.x(), 0, FSize.width()),
                      std::clamp(AScreenOrigin.y() - pos.y(), 0, FSize.height()));
  }
  ~TUIQtThemeRevealHost() override { Hide(); }

  bool Capture() override {
    if (!FForm || FSize.width() <= 0 || FSize.height() <= 0 || !FForm->isVisible() || FForm->isMinimized())
      return false;
    QImage snapshot = FForm->grab().toImage();
    if (snapshot.isNull()) return false;
    FOverlay = new TUIRevealOverlay(FForm, std::move(snapshot), FOrigin);
    FOverlay->hide();
    return true;
  }
  QSizeF Size() override { return QSizeF(FSize); }
  QPointF Origin() override { return FOrigin; }
  void Render(float ARadius) override {
    if (FOverlay) FOverlay->SetRadius(ARadius);
  }
  void Flush() override {
    if (FForm) FForm->repaint();
  }
  // The QPointer turns null on deletion, so the destructor may call this again.
  void Hide() override { delete FOverlay.data(); }

 private:
  QPointer<QWidget> FForm;
  QPointer<TUIRevealOverlay> FOverlay;
  QSize FSize;
  QPointF FOrigin;
};

IUIThemeRevealHostPtr MakeHost(QObject* AForm, QPointF AScreenOrigin) {
  QWidget* form = qobject_cast<QWidget*>(AForm);
  if (form) form = form->window();
  if (!form) form = QApplication::activeWindow();
  if (!form || !form->isVisible()) return nullptr;
  const QPoint origin(RoundHalfEven(AScreenOrigin.x()), RoundHalfEven(AScreenOrigin.y()));
  return std::make_shared<TUIQtThemeRevealHost>(form, origin);
}
}  // namespace

void InstallQtThemeReveal() {
  RegisterRevealHostFactory(MakeHost);
  InstallThemeReveal();
}
