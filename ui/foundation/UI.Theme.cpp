/*
 * Holds one set of tokens and replaces it whenever the theme, mode, material or a custom value
 * changes. Theme and mode switches remember the old set, build a new one from a palette and pass
 * both to Commit, which either broadcasts at once or lets the timer blend between them. A reveal
 * takes the place of that blend, switching the tokens in one step beneath an overlay. Broadcasts
 * run over a snapshot and are counted, because listeners may leave, or release the engine, while
 * being called. The platform factory must be registered before the first engine is made.
 */
#include "UI.Theme.h"

#include <QPointer>

#include <algorithm>

#include "Exception.h"
#include "UI.Contrast.h"
#include "UI.Locale.h"

namespace {

// The hooks are function-local statics, created on first use, so registering one during static
// initialisation of another unit does not depend on the order of units.
TUIThemePlatformFactory& PlatformFactory() {
  static TUIThemePlatformFactory f;
  return f;
}
TUIThemeBroadcastFilter& BroadcastFilter() {
  static TUIThemeBroadcastFilter f;
  return f;
}
TUITokenPostProcessor& PostProcessor() {
  static TUITokenPostProcessor f;
  return f;
}
TUIThemeRevealFactory& RevealFactory() {
  static TUIThemeRevealFactory f;
  return f;
}

// Handing back the old hook lets a caller put it back later or chain to it.
template <class T>
T Replace(T& ASlot, T AValue) {
  T previous = std::move(ASlot);
  ASlot = std::move(AValue);
  return previous;
}

TUIThemeEngine* gEngine = nullptr;
// Stays true once set: Current() then makes no second engine and returns null after the first is
// gone.
bool gReleased = false;

}  // namespace

TUIThemePlatformFactory RegisterThemePlatformFactory(TUIThemePlatformFactory AFactory) {
  return Replace(PlatformFactory(), std::move(AFactory));
}
TUIThemeBroadcastFilter RegisterThemeBroadcastFilter(TUIThemeBroadcastFilter AFilter) {
  return Replace(BroadcastFilter(), std::move(AFilter));
}
TUITokenPostProcessor RegisterTokenPostProcessor(TUITokenPostProcessor AProcessor) {
  return Replace(PostProcessor(), std::move(AProcessor));
}
TUIThemeRevealFactory RegisterThemeRevealFactory(TUIThemeRevealFactory AFactory) {
  return Replace(RevealFactory(), std::move(AFactory));
}

// ---- derivation

TUITokens TUIThemeEngine::TokensFromPalette(const TUIThemePalette& P) {
  auto mix = MixAlphaColor;
  const TAlphaColor bg = P.Base100, fg = P.BaseContent;
  TUITokens t;
  TUIColorTokens& c = t.Color;
  c.BG = bg;
  c.BGSubtle = mix(P.Base100, P.Base300, 0.5f);
  c.BGMuted = P.Base300;
  c.FG = fg;
  // The factor is the share of the text colour, so emphasis falls from 0.55 through 0.38 to 0.22
  // as the result nears the background.
  c.FGSubtle = mix(bg, fg, 0.55f);
  c.FGMuted = mix(bg, fg, 0.38f);
  c.FGDisabled = mix(bg, fg, 0.22f);
  c.Border = mix(bg, fg, 0.13f);
  c.BorderInput = mix(bg, fg, 0.22f);
  c.BorderFocus = P.Primary;

  c.Primary = P.Primary;
  c.PrimaryHover = mix(P.Primary, fg, 0.15f);
  c.PrimaryFG = P.PrimaryContent;
  c.PrimarySubtle = mix(bg, P.Primary, 0.13f);
  c.PrimarySubtleFG = mix(bg, P.Primary, 0.75f);
  c.Secondary = P.Secondary;
  c.SecondaryHover = mix(P.Secondary, fg, 0.15f);
  c.SecondaryFG = P.SecondaryContent;
  c.SecondarySubtle = mix(bg, P.Secondary, 0.13f);
  c.Accent = P.Accent;
  c.AccentHover = mix(P.Accent, fg, 0.15f);
  c.AccentFG = P.AccentContent;
  c.AccentSubtle = mix(bg, P.Accent, 0.13f);
  c.Neutral = P.Neutral;
  c.NeutralFG = P.NeutralContent;

  // Each status brings a single palette colour; hover, subtle background and subtle text are mixed
  // from it, and the text on it starts as white.
  auto status = [&](TAlphaColor y, TAlphaColor& base, TAlphaColor& hover, TAlphaColor& fgc, TAlphaColor& subtle,
                    TAlphaColor& subtleFg) {
    base = y;
    hover = mix(y, fg, 0.15f);
    fgc = 0xFFFFFFFF;
    subtle = mix(bg, y, 0.13f);
    subtleFg = mix(bg, y, 0.75f);
  };
  status(P.Success, c.Success, c.SuccessHover, c.SuccessFG, c.SuccessSubtle, c.SuccessSubtleFG);
  status(P.Warning, c.Warning, c.WarningHover, c.WarningFG, c.WarningSubtle, c.WarningSubtleFG);
  status(P.Error, c.Error, c.ErrorHover, c.ErrorFG, c.ErrorSubtle, c.ErrorSubtleFG);
  status(P.Info, c.Info, c.InfoHover, c.InfoFG, c.InfoSubtle, c.InfoSubtleFG);

  t.Typography = TUITokenFactory::BuildTypography();
  t.Spacing = TUITokenFactory::BuildSpacing();
  t.Shadow = TUITokenFactory::BuildShadow();
  t.Animation = TUITokenFactory::BuildAnimation();
  t.Backdrop = TUITokenFactory::BuildBackdrop();
  t.Radius = TUITokenFactory::BuildRadius();
  // The palette's three radii replace the defaults just built, so they must come after
  // BuildRadius.
  t.Radius.Box = P.RadiusBox;
  t.Radius.Field = P.RadiusField;
  t.Radius.Selector = P.RadiusSelector;
  t.Elevation = TUITokenFactory::BuildElevation(P.IsDark, fg);
  // Gradients are computed from the colours, so c has to be complete by now.
  t.Gradient = TUITokenFactory::BuildGradients(c);
  t.Size = {P.SizeField, P.SizeSelector, P.BorderWidth};
  return t;
}

TUITokens TUIThemeEngine::BlendTokens(const TUITokens& AFrom, const TUITokens& ATo, float S) {
  // Starting from ATo means that fonts, sizes and radii take their new values on the first blended
  // frame, while colours and elevations move gradually.
  TUITokens t = ATo;
  for (size_t i = 0; i < t.Elevation.Levels.size(); ++i)
    t.Elevation.Levels[i] = TUIElevationTokens::Lerp(AFrom.Elevation.Levels[i], ATo.Elevation.Levels[i], S);
  for (int i = 0; i < TUIColorTokens::Count; ++i) t.Color.At(i) = MixAlphaColor(AFrom.Color.At(i), ATo.Color.At(i), S);
  return t;
}

TUITokens TUIThemeEngine::BuildTokens(const TUIThemePalette& P) const {
  TUITokens t = TokensFromPalette(P);
  // The plain blends read poorly on light palettes (secondary text near 2:1).
  EnsureReadableTokens(t.Color);
  // Rebuilt because the readability step may have changed the colours that the first gradients
  // came from.
  t.Gradient = TUITokenFactory::BuildGradients(t.Color);
  t.Backdrop.Material = FMaterial;
  t.Animation.PressFeedback = FPressFeedback;
  // Runs last, so the processor sees the finished set and its changes are not overwritten here.
  if (PostProcessor()) PostProcessor()(t, P);
  return t;
}

const TUIThemePalette& TUIThemeEngine::PaletteByName(const QString& AName) {
  const int i = ThemePaletteIndex(AName);
  // An unknown name has a negative index and falls back to the first palette.
  return ThemePalettes()[static_cast<size_t>(std::max(0, i))];
}

QStringList TUIThemeEngine::ThemeNames() {
  QStringList names;
  for (const TUIThemePalette& p : ThemePalettes()) names << p.Name;
  return names;
}

// ---- life

TUIThemeEngine::TUIThemeEngine() {
  if (!PlatformFactory())
    throw Exception(QStringLiteral("No UI theme platform factory registered for the current platform."));
  FPlatform = PlatformFactory()();
  FTransTimer = CreateTicker();
  FTransTimer->SetInterval(16);
  FTransTimer->SetEnabled(false);
  FTransTimer->SetOnTick([this](IUITicker*) { TransitionTick(); });
  if (FPlatform) FPlatform->StartWatching([this] { SystemThemeChanged(); });
  UpdateMaterialDecision();
  // Asks the platform for the dark flag, so FPlatform must exist already.
  ApplyCurrentTheme();
  if (!TUILocale::Finalized()) {
    // A language change leaves the tokens alone but is broadcast as well, so listeners must not
    // assume that the tokens differ.
    TUILocale::Current()->AddChangeListener(this, [this](TUILocale*) { Broadcast(false); });
    FLocaleListening = true;
  }
}

TUIThemeEngine::~TUIThemeEngine() {
  // The listener closure holds this and must not outlive the engine. Once the locale is finalized
  // it is not touched any more.
  if (FLocaleListening && !TUILocale::Finalized()) TUILocale::Current()->RemoveChangeListener(this);
  FReveal.reset();
  if (FPlatform) FPlatform->StopWatching();
  FPlatform.reset();
  if (FTransTimer) FTransTimer->SetEnabled(false);
  FTransTimer.reset();
  // A separate engine leaves the process-wide pointer alone.
  if (gEngine == this) gEngine = nullptr;
}

TUIThemeEngine* TUIThemeEngine::Current() {
  if (!gEngine && !gReleased) gEngine = new TUIThemeEngine;
  return gEngine;
}

void TUIThemeEngine::Release() {
  gReleased = true;
  // With listeners left or a broadcast running, deletion is put off to MaybeFreeReleased.
  if (gEngine && gEngine->FListeners.empty() && gEngine->FBroadcasting == 0) delete gEngine;
}

void TUIThemeEngine::MaybeFreeReleased() {
  // May destroy this object, so callers make it their last statement and touch no member
  // afterwards. Only the process-wide engine is freed this way.
  if (gReleased && gEngine == this && FListeners.empty() && FBroadcasting == 0) delete this;
}

// ---- listeners

void TUIThemeEngine::AddChangeListener(QObject* AObject, TUIThemeChangeEvent AEvent, const void* ATag) {
  // A second registration with the same object and tag is ignored: the first closure stays in use.
  for (const Listener& l : FListeners)
    if (l.Object == AObject && l.Tag == ATag) return;
  FListeners.push_back({AObject, ATag, std::move(AEvent)});
}

void TUIThemeEngine::RemoveChangeListener(QObject* AObject, const void* ATag) {
  for (auto it = FListeners.begin(); it != FListeners.end(); ++it)
    if (it->Object == AObject && it->Tag == ATag) {
      FListeners.erase(it);
      break;
    }
  MaybeFreeReleased();
}

void TUIThemeEngine::Broadcast(bool AFrame) {
  // A listener removed during the broadcast is still called in it, unless an
  // earlier listener destroyed its object: its closure would then touch freed memory.
  struct Entry {
    Listener L;
    QPointer<QObject> Alive;
  };
  // Listeners may add or remove entries while they are called, which would invalidate iterators
  // into FListeners. One added during a broadcast is first called in the next.
  std::vector<Entry> snapshot;
  snapshot.reserve(FListeners.size());
  for (const Listener& l : FListeners) snapshot.push_back({l, QPointer<QObject>(l.Object)});
  // Only transition frames are filtered; a settled change reaches hidden widgets too.
  const TUIThemeBroadcastFilter filter = AFrame ? BroadcastFilter() : TUIThemeBroadcastFilter();
  // The destructor lowers the count even when a listener throws. While the count is above zero, a
  // released engine is not deleted, even if its last listener leaves.
  struct Depth {
    TUIThemeEngine* E;
    ~Depth() { --E->FBroadcasting; }
  } depth{this};
  ++FBroadcasting;
  for (const Entry& e : snapshot) {
    const Listener& l = e.L;
    // A listener registered without an object has nothing to track, so it is called regardless.
    if (l.Object && !e.Alive) continue;
    if (filter && l.Object && filter(l.Object)) continue;
    if (l.Event) l.Event(this, FMode);
  }
}

// ---- switching

void TUIThemeEngine::ApplyCurrentTheme() {
  if (FPlatform) FSystemDark = FPlatform->IsSystemDarkMode();
  // A named theme wins; only an empty name lets the dark flag decide.
  const QString name = !FCurrentThemeName.isEmpty() ? FCurrentThemeName
                       : IsDark()                   ? QStringLiteral("dark")
                                                    : QStringLiteral("light");
  FActivePalette = PaletteByName(name);
  FTokens = BuildTokens(FActivePalette);
}

// FTokens must already hold the new set; ABefore is the one shown until now.
void TUIThemeEngine::Commit(const TUITokens& ABefore) {
  if (FAnimated) {
    StartTransition(ABefore);
    return;
  }
  // A transition still running would overwrite the new set on its next frame.
  FTransTimer->SetEnabled(false);
  Broadcast(false);
  MaybeFreeReleased();
}

void TUIThemeEngine::StartTransition(const TUITokens& AFrom) {
  // FTokens goes back to the old set, and the first tick makes the first visible change. When a
  // transition is interrupted, the old set is the blend reached so far, so the new one continues
  // from there without a jump.
  FFromTokens = AFrom;
  FToTokens = FTokens;
  FTokens = FFromTokens;
  FTransProgress = 0;
  FTransTimer->SetEnabled(true);
}

void TUIThemeEngine::TransitionTick() {
  if (FTransDuration <= 0)
    FTransProgress = 1;
  else
    FTransProgress += static_cast<float>(static_cast<double>(FTransTimer->Interval()) / FTransDuration);
  // Progress counts ticks rather than clock time. At 16 ms and a duration of 250 each tick adds
  // 0.064, so the sixteenth passes 1 and ends the transition.
  if (FTransProgress >= 1) {
    FTransTimer->SetEnabled(false);
    FTokens = FToTokens;
  } else {
    const float p = FTransProgress;
    // Eases in and out: progress 0.25 gives a blend of about 0.16, 0.5 gives 0.5, and 0.75 gives
    // about 0.84.
    FTokens = BlendTokens(FFromTokens, FToTokens, p * p * (3 - 2 * p));
  }
  // On the last tick the timer is already off, so the broadcast is unfiltered and widgets that
  // skipped frames get the final tokens.
  const bool frame = FTransTimer->Enabled();
  Broadcast(frame);
  MaybeFreeReleased();
}

void TUIThemeEngine::StopReveal() { FReveal.reset(); }

void TUIThemeEngine::SetMode(TUIThemeMode AValue) {
  if (AValue == FMode) return;
  StopReveal();
  const TUITokens before = FTokens;
  FMode = AValue;
  // System mode clears the name, which lets ApplyCurrentTheme follow the desktop.
  FCurrentThemeName = AValue == TUIThemeMode::tmLight  ? QStringLiteral("light")
                      : AValue == TUIThemeMode::tmDark ? QStringLiteral("dark")
                                                       : QString();
  ApplyCurrentTheme();
  Commit(before);
}

void TUIThemeEngine::SetTheme(const QString& AName) {
  const int i = ThemePaletteIndex(AName);
  if (i < 0) return;
  StopReveal();
  const TUITokens before = FTokens;
  FCurrentThemeName = AName;
  FActivePalette = ThemePalettes()[static_cast<size_t>(i)];
  // Choosing a theme by name fixes the mode to its light or dark side and so ends following the
  // system.
  FMode = FActivePalette.IsDark ? TUIThemeMode::tmDark : TUIThemeMode::tmLight;
  FTokens = BuildTokens(FActivePalette);
  Commit(before);
}

void TUIThemeEngine::SetThemeReveal(const QString& ANewTheme, QPointF AOrigin, QObject* AForm) {
  const int i = ThemePaletteIndex(ANewTheme);
  if (i < 0) return;
  StopReveal();
  std::unique_ptr<TUIThemeRevealAnimation> reveal;
  // The factory captures the old look, so it has to run before any token changes.
  if (!UIMotionReduced() && RevealFactory()) reveal = RevealFactory()(AForm, AOrigin);
  if (!reveal) {
    SetTheme(ANewTheme);
    return;
  }
  FReveal = std::move(reveal);
  // The overlay does the visual change; a blend still running would overwrite the new tokens on
  // its next tick.
  FTransTimer->SetEnabled(false);
  FCurrentThemeName = ANewTheme;
  FActivePalette = ThemePalettes()[static_cast<size_t>(i)];
  FMode = FActivePalette.IsDark ? TUIThemeMode::tmDark : TUIThemeMode::tmLight;
  FTokens = BuildTokens(FActivePalette);
  Broadcast(false);
  // A listener may switch the theme again during the broadcast and so drop the reveal. The same
  // can happen while Flush repaints, hence the second check.
  if (FReveal) {
    FReveal->Flush();
    if (FReveal) FReveal->Start();
  }
}

// Drops a custom palette, radius, size or font by deriving everything again from the named theme,
// or from the mode when there is no name.
void TUIThemeEngine::ResetToTheme() {
  const TUITokens before = FTokens;
  if (FCurrentThemeName.isEmpty())
    FActivePalette = PaletteByName(IsDark() ? QStringLiteral("dark") : QStringLiteral("light"));
  else
    FActivePalette = PaletteByName(FCurrentThemeName);
  FTokens = BuildTokens(FActivePalette);
  Commit(before);
}

void TUIThemeEngine::SetCustomPalette(const TUIThemePalette& P) {
  FTransTimer->SetEnabled(false);
  StopReveal();
  // The theme name and FMode stay as they were, so ResetToTheme can return to them, and IsDark()
  // keeps answering from the mode, not from this palette.
  FActivePalette = P;
  FTokens = BuildTokens(P);
  Broadcast(false);
}

void TUIThemeEngine::ReapplyTokens() {
  FTransTimer->SetEnabled(false);
  StopReveal();
  // Custom radii, sizes and fonts live only in FTokens, so this rebuild discards them.
  FTokens = BuildTokens(FActivePalette);
  Broadcast(false);
}

void TUIThemeEngine::SetCustomRadius(float ABox, float AField, float ASelector) {
  FTokens.Radius.Box = ABox;
  FTokens.Radius.Field = AField;
  FTokens.Radius.Selector = ASelector;
  Broadcast(false);
}

void TUIThemeEngine::SetCustomSize(float AFieldBase, float ASelectorBase, float ABorderWidth) {
  FTokens.Size = {AFieldBase, ASelectorBase, ABorderWidth};
  Broadcast(false);
}

void TUIThemeEngine::SetCustomFont(const QString& AFamily, float ABaseSize) {
  TUITypographyTokens& t = FTokens.Typography;
  if (!AFamily.isEmpty()) t.FamilyPrimary = AFamily;
  if (ABaseSize > 0 && t.Base.Size > 0) {
    // Sizes and line heights all scale by one factor taken before the loop, since the loop changes
    // Base too. If Base is 10 and 15 is asked for, a size of 20 becomes 30. A size of zero or less
    // leaves the scale alone.
    const float k = ABaseSize / t.Base.Size;
    for (TUITextStyle* s : {&t.XS, &t.SM, &t.Base, &t.MD, &t.LG, &t.XL, &t.XL2, &t.XL3}) {
      s->Size *= k;
      s->LineHeight *= k;
    }
  }
  Broadcast(false);
}

void TUIThemeEngine::SetTransitionDuration(int AValue) {
  // A negative length would never end; zero ends on the first frame.
  FTransDuration = std::max(0, AValue);
}

bool TUIThemeEngine::IsDark() const {
  switch (FMode) {
    case TUIThemeMode::tmDark: return true;
    case TUIThemeMode::tmSystem: return FSystemDark;
    case TUIThemeMode::tmLight: return false;
  }
  return false;
}

bool TUIThemeEngine::IsTransitioning() const {
  return (FTransTimer && FTransTimer->Enabled()) || (FReveal && FReveal->Active());
}

// ---- material and feedback

bool TUIThemeEngine::UpdateMaterialDecision() {
  // Solid needs no facts about the system, so they are not read.
  const TUIMaterialDecision d = FMaterial == TUIMaterial::umSolid
                                    ? TUIMaterialDecision{}
                                    : DecideMaterial(FMaterial, FMaterialEnabled, ReadMaterialFacts());
  const bool changed = !(d == FMaterialDecision);
  FMaterialDecision = d;
  return changed;
}

void TUIThemeEngine::SetMaterial(TUIMaterial AValue) {
  if (AValue == FMaterial) return;
  FMaterial = AValue;
  FTokens.Backdrop.Material = AValue;
  // Both ends of a transition get the value too; otherwise its next frame would bring the old
  // material back.
  FFromTokens.Backdrop.Material = AValue;
  FToTokens.Backdrop.Material = AValue;
  UpdateMaterialDecision();
  Broadcast(false);
}

void TUIThemeEngine::SetMaterialEnabled(bool AValue) {
  if (AValue == FMaterialEnabled) return;
  FMaterialEnabled = AValue;
  // The effective material can stay the same when the switch changes, and then listeners are not
  // bothered.
  if (UpdateMaterialDecision()) Broadcast(false);
}

void TUIThemeEngine::RefreshMaterial() {
  if (UpdateMaterialDecision()) Broadcast(false);
}

void TUIThemeEngine::SetPressFeedback(TUIPressFeedback AValue) {
  if (AValue == FPressFeedback) return;
  FPressFeedback = AValue;
  FTokens.Animation.PressFeedback = AValue;
  // As with the material, a running transition must carry the new value at both ends.
  FFromTokens.Animation.PressFeedback = AValue;
  FToTokens.Animation.PressFeedback = AValue;
  Broadcast(false);
}

// ---- system changes

void TUIThemeEngine::SystemThemeChanged() {
  // The outcome is kept until the end, so a change of both material and dark flag does not cause
  // two broadcasts.
  const bool changed = UpdateMaterialDecision();
  if (FMode == TUIThemeMode::tmSystem && FPlatform && FPlatform->IsSystemDarkMode() != FSystemDark) {
    // Re-derived only when the dark flag really changed, so that a custom
    // palette or font survives unrelated settings changes.
    const bool wasDark = FActivePalette.IsDark;
    const TUITokens before = FTokens;
    ApplyCurrentTheme();
    // Blending is for a palette that changes sides. If a dark custom palette was active when the
    // system turned dark, the new tokens are broadcast at once.
    if (FActivePalette.IsDark != wasDark && FAnimated)
      StartTransition(before);
    else
      Broadcast(false);
    return;
  }
  if (changed) Broadcast(false);
}
