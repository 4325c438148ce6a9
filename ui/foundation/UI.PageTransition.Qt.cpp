/*
 * Shows page transitions as pictures painted on a child widget that covers the host. The host
 * object grabs the widget before the switch, creates the overlay with that picture and, when
 * asked, grabs the widget again afterwards. Each frame passes through Render to the overlay, which
 * paints at once. Hide deletes the overlay and with it both pictures.
 */
#include "UI.PageTransition.Qt.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include "UI.PageTransition.h"
#include "UI.Theme.h"

namespace {
class TUIPageTransitionOverlay : public QWidget {
 public:
  // Takes the host's size once; the overlay does not follow a later resize. It lets mouse events
  // through and takes no focus, so the page below stays usable.
  TUIPageTransitionOverlay(QWidget* AHost, QImage AOld) : QWidget(AHost), FOld(std::move(AOld)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(AHost->rect());
  }
  void SetNew(QImage ANew) { FNew = std::move(ANew); }
  void SetFrame(const TUIPageTransitionFrame& AFrame) {
    FFrame = AFrame;
    if (isHidden()) {
      raise();
      show();
    }
    // Paints immediately instead of queueing an update, so the idle frame covers the host before
    // the switch runs.
    repaint();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor bg = QColor::fromRgba(TUIThemeEngine::Current()->Tokens().Color.BG);
    const double w = width();
    if (FFrame.FillBackground) p.fillRect(rect(), bg);
    auto draw = [&](const QImage& AImage, const QRectF& ATarget, float AOpacity) {
      if (AImage.isNull() || AOpacity <= 0) return;
      p.setOpacity(AOpacity);
      p.drawImage(ATarget, AImage);
      p.setOpacity(1);
    };
    draw(FOld, FFrame.OldRect, FFrame.OldOpacity);
    if (FFrame.NewVisible && FFrame.Morph) {
      p.save();
      QPainterPath clip;
      clip.addRoundedRect(FFrame.MorphRect, FFrame.MorphRadius, FFrame.MorphRadius);
      p.setClipPath(clip);
      // The new page is still partly transparent early on and may be shorter than the morph
      // rectangle, so the background goes beneath it.
      p.fillRect(FFrame.MorphRect, bg);
      draw(FNew, FFrame.NewRect, FFrame.NewOpacity);
      if (!FOld.isNull() && FFrame.SourceOpacity > 0 && w > 0) {
        // The grab is in device pixels while the frame uses widget units. A picture 1600 wide on a
        // widget 800 wide gives 2, so a source at x 10 is read from x 20.
        const double scale = FOld.width() / w;
        const QRectF& s = FFrame.SourceRect;
        p.setOpacity(FFrame.SourceOpacity);
        p.drawImage(FFrame.MorphRect, FOld, QRectF(s.x() * scale, s.y() * scale, s.width() * scale, s.height() * scale));
        p.setOpacity(1);
      }
      p.restore();
    } else if (FFrame.NewVisible) {
      draw(FNew, FFrame.NewRect, FFrame.NewOpacity);
    }
  }

 private:
  QImage FOld, FNew;
  TUIPageTransitionFrame FFrame;
};

class TUIQtPageTransitionHost : public IUIPageTransitionHost {
 public:
  explicit TUIQtPageTransitionHost(QWidget* AHost) : FHost(AHost), FSize(AHost->size()) {}
  ~TUIQtPageTransitionHost() override { Hide(); }

  QSizeF Size() override { return QSizeF(FSize); }
  bool CaptureOld() override {
    // An empty, hidden or minimised host is refused, and the caller then switches without
    // animation.
    if (!FHost || FSize.width() <= 0 || FSize.height() <= 0 || !FHost->isVisible() || FHost->window()->isMinimized())
      return false;
    QImage old = FHost->grab().toImage();
    if (old.isNull()) return false;
    FOverlay = new TUIPageTransitionOverlay(FHost, std::move(old));
    FOverlay->hide();
    return true;
  }
  bool CaptureNew() override {
    if (!FHost || !FOverlay) return false;
    // The overlay stays out of its own picture.
    const bool shown = FOverlay->isVisible();
    // Hidden during the grab and shown again before a failed grab is reported, so both outcomes
    // leave its visibility as it was.
    FOverlay->hide();
    QImage now = FHost->grab().toImage();
    if (shown) FOverlay->show();
    if (now.isNull()) return false;
    FOverlay->SetNew(std::move(now));
    return true;
  }
  void Render(const TUIPageTransitionFrame& AFrame) override {
    if (FOverlay) FOverlay->SetFrame(AFrame);
  }
  void Flush() override {
    if (FHost) FHost->repaint();
  }
  // The guarded pointer becomes null when the overlay dies, also when the host deletes it as its
  // child, so repeated calls do nothing.
  void Hide() override { delete FOverlay.data(); }

 private:
  QPointer<QWidget> FHost;
  QPointer<TUIPageTransitionOverlay> FOverlay;
  QSize FSize;
};
}  // namespace

void InstallQtPageTransition() {
  RegisterPageTransitionHostFactory([](QObject* AControl) -> IUIPageTransitionHostPtr {
    auto* widget = qobject_cast<QWidget*>(AControl);
    // A null host makes the transition perform the plain switch.
    if (!widget || !widget->isVisible()) return nullptr;
    return std::make_shared<TUIQtPageTransitionHost>(widget);
  });
}
