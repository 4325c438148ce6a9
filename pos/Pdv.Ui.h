#pragma once
// The point of sale's dialog base: a borderless modal painted on one surface,
// driven by the keyboard (Enter confirms, Esc goes back), with the painting
// helpers the dialogs and the sale screen share.
#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

#include "UI.Mask.Text.h"
#include "UI.Painter.h"
#include "UI.Tokens.h"

class QPainter;
class TUIInput;

using TPdvPaintProc = std::function<void(QPainter& ACanvas, const QRectF& ARect)>;

// A widget whose whole look is one paint procedure.
class TPdvPaintBox : public QWidget {
 public:
  explicit TPdvPaintBox(QWidget* AParent);
  TPdvPaintProc OnPaint;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
};

// The main window darkens itself while the argument is true; empty by default.
extern std::function<void(bool)> PdvDimHook;

// The size a dialog may take over its owner: the owner's window when it is shown
// or sized, else the screen, less a margin all round.
QSize PdvDialogRoom(const QWidget* AOwner);

class TPdvDialog : public QDialog {
 public:
  // The size asked for is a most: a smaller window gets a smaller dialog,
  // which lays its contents out from width() and height().
  TPdvDialog(QWidget* AOwner, int AClientWidth, int AClientHeight, const QString& ATitle,
             const QString& ASubtitle);
  ~TPdvDialog() override;

  TPdvPaintBox* Box() const { return FBox; }
  QWidget* FirstInput() const { return FFirstInput; }
  void SetFirstInput(QWidget* AValue) { FFirstInput = AValue; }
  int FlowTop() const { return FFlowTop; }
  void SetFlowTop(int AValue) { FFlowTop = AValue; }
  const QString& Error() const { return FError; }
  void SetError(const QString& AValue);
  // A dialog that shows its error in its own body (the login) gets no banner in the frame.
  void SetErrorInBody(bool AValue) { FErrorInBody = AValue; }
  const QString& Title() const { return FTitle; }
  void SetTitle(const QString& AValue);
  const QString& Subtitle() const { return FSubtitle; }
  void SetSubtitle(const QString& AValue);
  const TPdvPaintProc& OnPaintBody() const { return FOnPaintBody; }
  void SetOnPaintBody(TPdvPaintProc AValue);

  // A large input at (28, flow top), the client width less 56 wide.
  TUIInput* AddInput(const QString& ALabel, TUITextMaskKind AMask, int AHeight);
  void FlowSpace(int APixels) { FFlowTop += APixels; }
  void Redraw();
  // The text as it fits ABox's width; when cut, the whole text is the hover
  // hint over ABox until the next paint.
  QString FitText(const QString& AText, const QFont& AFont, const QRectF& ABox);
  // The texts the last paint had to cut.
  QStringList CutTexts() const;

  // Dims the main window, shows the dialog modally; true when confirmed.
  bool Run();

  virtual void Confirm();
  // Sees every key meant for the dialog or its inputs first; a key set to 0 is consumed.
  virtual void HandleKey(int& AKey, Qt::KeyboardModifiers AShift);

  // Where the dialog goes: centred over its owner when that is shown and
  // large enough, else centred on the screen (a till without a window manager);
  // opened over another dialog, clear of what that one keeps in view.
  QPoint CentredPos() const;
  // The part of this dialog (screen coordinates) that a dialog opened over it
  // leaves in view; empty for none.
  virtual QRect KeepVisible() const { return {}; }
  // The dialog this one was opened over, if any.
  TPdvDialog* Beneath() const { return FBeneath; }
  // Darkens the dialog, its inputs included, while another one is open over it.
  void SetDim(bool AValue);
  bool Dimmed() const;

  // The frame, as the paint box draws it.
  void PaintFrame(QPainter& ACanvas, const QRectF& ARect);
  QRectF BodyRect() const;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;

 private:
  TPdvPaintBox* FBox = nullptr;
  QString FTitle;
  QString FSubtitle;
  QString FError;
  bool FErrorInBody = false;
  int FFlowTop = 0;
  // Lines the subtitle may take: two when it did not fit one at creation.
  int FSubtitleLines = 1;
  QPointer<TPdvDialog> FBeneath;
  QWidget* FDimCover = nullptr;
  TPdvPaintProc FOnPaintBody;
  QWidget* FFirstInput = nullptr;
  std::vector<std::pair<QRectF, QString>> FHints;
};

// Painting helpers.
TUIColorTokens PdvTokens();
QFont PdvFont(float ASize, int AWeight);
QFont PdvMonoFont(float ASize, int AWeight);
void PdvTextIn(QPainter& ACanvas, const QString& AText, const QRectF& ARect, const QFont& AFont, TAlphaColor AColor,
               TUITextAlign AAlign);
void PdvTextAt(QPainter& ACanvas, const QString& AText, qreal AX, qreal AY, const QFont& AFont, TAlphaColor AColor);
void PdvCard(QPainter& ACanvas, const QRectF& ARect, TAlphaColor AFill, float ARadius, int ALevel);
// A key chip and its label; gives the width used, which PdvKeyHintWidth measures beforehand.
qreal PdvKeyHintWidth(const QString& AKey, const QString& ALabel);
qreal PdvKeyHint(QPainter& ACanvas, qreal AX, qreal AY, const QString& AKey, const QString& ALabel,
                 bool AHighlighted);
// A fully rounded badge; gives its width.
qreal PdvPill(QPainter& ACanvas, qreal AX, qreal AY, const QString& AText, TAlphaColor ABack, TAlphaColor AFore,
              float ASize);
qreal PdvPillWidth(const QString& AText, float ASize);
QString PdvEllipsis(const QString& AText, const QFont& AFont, qreal AMaxWidth);
// AFont at the largest size, from its own down to AMinSize, at which the text
// fits AWidth (AMinSize when none does).
QFont PdvFitFont(const QString& AText, QFont AFont, qreal AWidth, qreal AMinSize);
