#pragma once
// Window material and title bars on Qt windows. Title bars follow the theme
// through the X11 dark theme-variant hint where the window manager honours it;
// elsewhere nothing happens. System backdrops do not exist on these desktops,
// so material surfaces stay inactive and paint normally.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "UI.Material.h"

// Sets the title bar variant of a top-level window; true when it was set.
using TUITitleBarSetter = std::function<bool(QWidget* AWindow, bool ADark)>;
// Replaces the setter (the X11 hint by default); returns the previous one.
TUITitleBarSetter RegisterTitleBarSetter(TUITitleBarSetter ASetter);

// Gives a window a dark or light title bar. Returns true when the window
// system was asked and accepted. A fresh window asked for light is left
// alone; a window is asked only when its state changes.
bool SetDarkTitleBar(QWidget* AWindow, bool ADark);

bool ApplyWindowMaterial(QWidget* AWindow, TUIMaterial AMaterial, bool ADark, const TUIMargins& AMargins);
void RemoveWindowMaterial(QWidget* AWindow);

// Called when a control's window is created: the title bar follows the theme from now on.
void EnsureWindowFrame(QWidget* AControl);

void MaterialAttachSurface(QWidget* AControl, bool AUseMaterial);
void MaterialDetachSurface(QWidget* AControl);
bool MaterialSurfaceActive(QWidget* AControl);
TAlphaColor MaterialSurfaceColor(QWidget* AControl, TAlphaColor AColor);

// Per-window bookkeeping of material surfaces; a child of its window.
class TUIMaterialFormHost : public QObject {
 public:
  explicit TUIMaterialFormHost(QWidget* AForm);
  ~TUIMaterialFormHost() override;
  void SetSurface(QWidget* AControl, bool AUseMaterial);
  void RemoveSurface(QWidget* AControl);
  void Update();
  bool SurfaceActive(QWidget* AControl) const;
  TUIMaterial AppliedMaterial() const { return FMaterial; }
  static TUIMaterialFormHost* Of(QWidget* AForm);

 private:
  struct Surface {
    QPointer<QWidget> Control;
    bool UseMaterial = false;
    bool Active = false;
  };
  QWidget* FForm;
  std::vector<Surface> FSurfaces;
  bool FApplied = false;
  TUIMaterial FMaterial = TUIMaterial::umSolid;
  QPointer<QWidget> FWnd;
  bool FUpdating = false;
};

// Frees the frame listener and the host list at program end.
void ReleaseWindowFrames();
