/*
 * Matches window title bars to the dark or light theme and keeps track of the controls that want a
 * translucent window material. Each form with such controls has a host, found through the Hosts
 * list, whose Update works out the margins and decides which surfaces are active.
 * ApplyWindowMaterial returns false on this platform, so surfaces stay inactive and
 * MaterialSurfaceColor returns the colour it was given. The title bar goes through a replaceable
 * setter, and a theme listener refreshes it on all top-level windows.
 */
#include "UI.Material.Qt.h"

#include <QApplication>
#include <QGuiApplication>
#include <QVariant>
#include <algorithm>

#include "UI.Theme.h"

#if __has_include(<QtGui/qguiapplication_platform.h>)
#include <QtGui/qguiapplication_platform.h>
#endif
#include <xcb/xcb.h>

namespace {

const char* const kDarkFrameProperty = "UIDarkFrame";

xcb_atom_t InternAtom(xcb_connection_t* c, const char* AName) {
  xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(AName)), AName);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  // No reply means that the request failed. A reply is allocated by xcb and must be freed here.
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  free(reply);
  return atom;
}

// The GTK theme-variant hint, read by Mutter, Metacity and other window managers.
bool X11TitleBarSetter(QWidget* AWindow, bool ADark) {
#if QT_CONFIG(xcb)
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return false;
  xcb_connection_t* c = x11->connection();
  const xcb_atom_t variant = InternAtom(c, "_GTK_THEME_VARIANT");
  const xcb_atom_t utf8 = InternAtom(c, "UTF8_STRING");
  if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return false;
  const QByteArray value = ADark ? QByteArrayLiteral("dark") : QByteArrayLiteral("light");
  const auto window = static_cast<xcb_window_t>(AWindow->winId());
  // The checked form lets xcb_request_check wait for the server, so a refused change is reported
  // as false.
  xcb_void_cookie_t cookie = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, variant, utf8, 8,
                                                        static_cast<uint32_t>(value.size()), value.constData());
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  if (error) {
    free(error);
    return false;
  }
  return true;
#else
  Q_UNUSED(AWindow);
  Q_UNUSED(ADark);
  return false;
#endif
}

TUITitleBarSetter& TitleBarSetter() {
  static TUITitleBarSetter setter = X11TitleBarSetter;
  return setter;
}

// The list does not own the hosts; each belongs to its form, and a QPointer turns null when its
// host is destroyed.
std::vector<QPointer<TUIMaterialFormHost>>& Hosts() {
  static std::vector<QPointer<TUIMaterialFormHost>> hosts;
  return hosts;
}

bool gFrameListener = false;
// Only its address matters: the listener has no object, so this tag identifies it for removal.
const char kFrameListenerTag = 0;

// Requires a window that already exists, since asking for winId earlier would force its creation.
bool HasWindow(QWidget* w) { return w && w->isWindow() && w->testAttribute(Qt::WA_WState_Created); }

void ApplyTitleBar(QWidget* AForm) {
  TUIThemeEngine* engine = TUIThemeEngine::Current();
  if (HasWindow(AForm) && !AForm->parentWidget() && engine) SetDarkTitleBar(AForm, engine->IsDark());
}

void EnsureFrameListener() {
  if (gFrameListener) return;
  TUIThemeEngine* engine = TUIThemeEngine::Current();
  // Without an engine the flag stays false, so a later EnsureWindowFrame tries again.
  if (!engine) return;
  engine->AddChangeListener(
      nullptr,
      [](TUIThemeEngine*, TUIThemeMode) {
        for (QWidget* w : QApplication::topLevelWidgets()) ApplyTitleBar(w);
      },
      &kFrameListenerTag);
  gFrameListener = true;
}

// The control's rectangle in its window's client coordinates; empty when the
// window is not among its parents.
TUIRect RectInForm(QWidget* AControl, QWidget* AForm) {
  if (!AControl || !AForm || !AForm->isAncestorOf(AControl)) return {};
  const QPoint p = AControl->mapTo(AForm, QPoint(0, 0));
  return {p.x(), p.y(), p.x() + AControl->width(), p.y() + AControl->height()};
}

}  // namespace

TUITitleBarSetter RegisterTitleBarSetter(TUITitleBarSetter ASetter) {
  TUITitleBarSetter previous = std::move(TitleBarSetter());
  TitleBarSetter() = std::move(ASetter);
  // The caller gets the former setter back and can restore it later.
  return previous;
}

bool SetDarkTitleBar(QWidget* AWindow, bool ADark) {
  if (!AWindow) return false;
  // The property holds 0 for a window not handled yet, 1 for light and 2 for dark. A new window
  // set to light stores 1 without calling the setter; setting it to dark then stores 2 and calls
  // it.
  int stored = AWindow->property(kDarkFrameProperty).toInt();
  if (stored < 0 || stored > 2) stored = 0;
  const int state = ADark ? 2 : 1;
  if (state == stored) return false;
  AWindow->setProperty(kDarkFrameProperty, state);
  if (stored == 0 && !ADark) return false;  // a fresh window already has a light frame
  return TitleBarSetter() && TitleBarSetter()(AWindow, ADark);
}

bool ApplyWindowMaterial(QWidget* AWindow, TUIMaterial AMaterial, bool ADark, const TUIMargins&) {
  if (!AWindow || AMaterial == TUIMaterial::umSolid) return false;
  SetDarkTitleBar(AWindow, ADark);
  return false;  // no system backdrop behind client areas here
}

void RemoveWindowMaterial(QWidget*) {}

void EnsureWindowFrame(QWidget* AControl) {
  if (!AControl) return;
  QWidget* form = AControl->window();
  if (!HasWindow(form)) return;
  EnsureFrameListener();
  ApplyTitleBar(form);
}

// ---- form host

TUIMaterialFormHost::TUIMaterialFormHost(QWidget* AForm) : QObject(AForm), FForm(AForm) {
  // The form is also the QObject parent, so Qt deletes the host together with the form.
  Hosts().push_back(this);
}

TUIMaterialFormHost::~TUIMaterialFormHost() {
  auto& hosts = Hosts();
  // The QPointer to this host is still set at this point, because QObject's own destructor clears
  // it later; hence the comparison with this.
  hosts.erase(std::remove_if(hosts.begin(), hosts.end(), [this](const auto& h) { return h.isNull() || h == this; }),
              hosts.end());
}

TUIMaterialFormHost* TUIMaterialFormHost::Of(QWidget* AForm) {
  for (const auto& h : Hosts())
    if (h && h->FForm == AForm) return h;
  return nullptr;
}

void TUIMaterialFormHost::SetSurface(QWidget* AControl, bool AUseMaterial) {
  for (Surface& s : FSurfaces)
    if (s.Control == AControl) {
      s.UseMaterial = AUseMaterial;
      return;
    }
  FSurfaces.push_back({AControl, AUseMaterial, false});
}

void TUIMaterialFormHost::RemoveSurface(QWidget* AControl) {
  // Also drops surfaces whose control has been destroyed.
  FSurfaces.erase(std::remove_if(FSurfaces.begin(), FSurfaces.end(),
                                 [AControl](const Surface& s) { return s.Control.isNull() || s.Control == AControl; }),
                  FSurfaces.end());
}

bool TUIMaterialFormHost::SurfaceActive(QWidget* AControl) const {
  for (const Surface& s : FSurfaces)
    if (s.Control == AControl) return s.Active;
  return false;
}

void TUIMaterialFormHost::Update() {
  // Keeps a nested call, made while materials are applied or controls are updated, from running a
  // second pass.
  if (FUpdating) return;
  FUpdating = true;
  TUIThemeEngine* engine = TUIThemeEngine::Current();
  const TUIMaterial material = engine ? engine->EffectiveMaterial() : TUIMaterial::umSolid;
  QWidget* window = (FForm && !FForm->parentWidget() && HasWindow(FForm)) ? FForm : nullptr;
  bool applied = false;
  TUIMargins margins;
  const TUIRect client = FForm ? TUIRect{0, 0, FForm->width(), FForm->height()} : TUIRect{};
  if (material != TUIMaterial::umSolid && window) {
    std::vector<TUIRect> rects;
    // Hidden controls and those not using the material contribute an empty rect, which keeps the
    // list parallel to FSurfaces.
    for (const Surface& s : FSurfaces)
      rects.push_back(s.UseMaterial && s.Control && s.Control->isVisible() ? RectInForm(s.Control, FForm) : TUIRect{});
    margins = ComputeMaterialMargins(client, rects);
    applied = ApplyWindowMaterial(window, material, engine && engine->IsDark(), margins);
  }
  if (!applied && FApplied && FWnd && FWnd == window) RemoveWindowMaterial(window);
  FApplied = applied;
  FMaterial = material;
  FWnd = window;
  for (Surface& s : FSurfaces) {
    if (!s.Control) continue;
    const bool active = applied && s.UseMaterial && MarginsCoverSurface(client, margins, RectInForm(s.Control, FForm));
    // An active surface repaints on each Update, not just on a change, because its tint depends on
    // the current material and theme.
    if (active != s.Active || active) s.Control->update();
    s.Active = active;
  }
  FUpdating = false;
}

// ---- surfaces

void MaterialAttachSurface(QWidget* AControl, bool AUseMaterial) {
  if (!AControl) return;
  QWidget* form = AControl->window();
  // A control that is itself a window cannot be a surface of its own form.
  if (!form || form == AControl) return;
  TUIMaterialFormHost* host = TUIMaterialFormHost::Of(form);
  if (!host) {
    TUIThemeEngine* engine = TUIThemeEngine::Current();
    // The first host of a form is created only for a control that wants a material while the theme
    // has one; an existing host is updated in any case.
    if (!AUseMaterial || !engine || engine->EffectiveMaterial() == TUIMaterial::umSolid) return;
    host = new TUIMaterialFormHost(form);
  }
  host->SetSurface(AControl, AUseMaterial);
  host->Update();
}

void MaterialDetachSurface(QWidget* AControl) {
  // Asks every host, because the control may have moved to another window since it was attached.
  for (const auto& h : Hosts())
    if (h) h->RemoveSurface(AControl);
}

bool MaterialSurfaceActive(QWidget* AControl) {
  if (!AControl) return false;
  TUIMaterialFormHost* host = TUIMaterialFormHost::Of(AControl->window());
  return host && host->SurfaceActive(AControl);
}

TAlphaColor MaterialSurfaceColor(QWidget* AControl, TAlphaColor AColor) {
  if (!MaterialSurfaceActive(AControl)) return AColor;
  TUIThemeEngine* engine = TUIThemeEngine::Current();
  if (!engine) return AColor;
  // Cannot be null: MaterialSurfaceActive has just found this host.
  const TUIMaterialFormHost* host = TUIMaterialFormHost::Of(AControl->window());
  return MaterialTintColor(AColor, host->AppliedMaterial(), engine->Tokens().Backdrop);
}

void ReleaseWindowFrames() {
  if (gFrameListener)
    if (TUIThemeEngine* engine = TUIThemeEngine::Current()) engine->RemoveChangeListener(nullptr, &kFrameListenerTag);
  // With the flag reset, a later EnsureWindowFrame can register the listener again. Clearing the
  // list deletes no host, as the forms own them.
  gFrameListener = false;
  Hosts().clear();
}
