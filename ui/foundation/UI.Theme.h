#pragma once
// The process-wide theme engine: owns the current design tokens, derives them
// from a palette, follows the system's dark mode, animates theme changes and
// tells its listeners, in registration order, whenever the tokens change.
#include <QPointF>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "UI.Material.h"
#include "UI.ThemeData.h"
#include "UI.Ticker.h"
#include "UI.Tokens.h"

class QObject;
class TUIThemeEngine;

enum class TUIThemeMode { tmLight, tmDark, tmSystem };

using TUIThemeChangeEvent = std::function<void(TUIThemeEngine* ASender, TUIThemeMode AMode)>;

// The operating system's side: dark-mode flag and settings-change reports.
class IUIThemePlatform {
 public:
  virtual ~IUIThemePlatform() = default;
  virtual bool IsSystemDarkMode() = 0;
  virtual void StartWatching(std::function<void()> AOnChange) = 0;
  virtual void StopWatching() = 0;
};
using IUIThemePlatformPtr = std::shared_ptr<IUIThemePlatform>;

using TUIThemePlatformFactory = std::function<IUIThemePlatformPtr()>;
// True when the listener belonging to the object may skip transition frames.
using TUIThemeBroadcastFilter = std::function<bool(QObject* AObject)>;
using TUITokenPostProcessor = std::function<void(TUITokens& ATokens, const TUIThemePalette& APalette)>;

// A circular reveal of a theme change, made by the reveal unit.
class TUIThemeRevealAnimation {
 public:
  virtual ~TUIThemeRevealAnimation() = default;
  virtual bool Active() const = 0;
  // Repaints the covered form now, in the new look under the overlay.
  virtual void Flush() = 0;
  virtual void Start() = 0;
};
// Returns a reveal that already covers the form with its old look, or null
// when none can be made (the engine then switches without it).
using TUIThemeRevealFactory =
    std::function<std::unique_ptr<TUIThemeRevealAnimation>(QObject* AForm, QPointF AOrigin)>;

// Each returns the hook it replaces.
TUIThemePlatformFactory RegisterThemePlatformFactory(TUIThemePlatformFactory AFactory);
TUIThemeBroadcastFilter RegisterThemeBroadcastFilter(TUIThemeBroadcastFilter AFilter);
TUITokenPostProcessor RegisterTokenPostProcessor(TUITokenPostProcessor AProcessor);
TUIThemeRevealFactory RegisterThemeRevealFactory(TUIThemeRevealFactory AFactory);

class TUIThemeEngine {
 public:
  // Programs use Current(); a separate engine is for tests and previews.
  TUIThemeEngine();
  ~TUIThemeEngine();
  TUIThemeEngine(const TUIThemeEngine&) = delete;
  TUIThemeEngine& operator=(const TUIThemeEngine&) = delete;

  // The process-wide engine, created on first use; null once released and freed.
  static TUIThemeEngine* Current();
  // Frees the engine now, or when its last listener leaves.
  static void Release();

  // Listeners are identified by their object and an optional tag; the object
  // is what the broadcast filter judges.
  void AddChangeListener(QObject* AObject, TUIThemeChangeEvent AEvent, const void* ATag = nullptr);
  void RemoveChangeListener(QObject* AObject, const void* ATag = nullptr);
  int ListenerCount() const { return static_cast<int>(FListeners.size()); }

  void SetTheme(const QString& AName);
  void SetThemeReveal(const QString& ANewTheme, QPointF AOrigin, QObject* AForm);
  TUIThemeMode Mode() const { return FMode; }
  void SetMode(TUIThemeMode AValue);
  static QStringList ThemeNames();
  void SetCustomPalette(const TUIThemePalette& P);
  void ResetToTheme();
  void ReapplyTokens();

  void SetCustomRadius(float ABox, float AField, float ASelector);
  void SetCustomSize(float AFieldBase, float ASelectorBase, float ABorderWidth);
  void SetCustomFont(const QString& AFamily, float ABaseSize);

  bool IsDark() const;
  bool IsTransitioning() const;
  TUIMaterial EffectiveMaterial() const { return FMaterialDecision.Effective; }

  const TUITokens& Tokens() const { return FTokens; }
  const QString& CurrentThemeName() const { return FCurrentThemeName; }
  const TUIThemePalette& ActivePalette() const { return FActivePalette; }
  bool AnimatedTransition() const { return FAnimated; }
  void SetAnimatedTransition(bool AValue) { FAnimated = AValue; }
  int TransitionDuration() const { return FTransDuration; }
  void SetTransitionDuration(int AValue);
  bool ReducedMotion() const { return UIReducedMotion; }
  void SetReducedMotion(bool AValue) { UIReducedMotion = AValue; }
  TUIThemeRevealAnimation* RevealAnimation() const { return FReveal.get(); }
  TUIMaterial Material() const { return FMaterial; }
  void SetMaterial(TUIMaterial AValue);
  bool MaterialEnabled() const { return FMaterialEnabled; }
  void SetMaterialEnabled(bool AValue);
  TUIPressFeedback PressFeedback() const { return FPressFeedback; }
  void SetPressFeedback(TUIPressFeedback AValue);
  const TUIMaterialDecision& MaterialDecision() const { return FMaterialDecision; }
  void RefreshMaterial();

  // The token set a palette stands for, before material, press feedback and post-processing.
  static TUITokens TokensFromPalette(const TUIThemePalette& P);
  // Tokens blended between two sets at s (elevations and colours; the rest from ATo).
  static TUITokens BlendTokens(const TUITokens& AFrom, const TUITokens& ATo, float S);

 private:
  struct Listener {
    QObject* Object;
    const void* Tag;
    TUIThemeChangeEvent Event;
  };

  TUITokens BuildTokens(const TUIThemePalette& P) const;
  void ApplyCurrentTheme();
  void Commit(const TUITokens& ABefore);
  void StartTransition(const TUITokens& AFrom);
  void TransitionTick();
  void Broadcast(bool AFrame);
  void StopReveal();
  bool UpdateMaterialDecision();
  void SystemThemeChanged();
  void MaybeFreeReleased();
  static const TUIThemePalette& PaletteByName(const QString& AName);

  TUIThemeMode FMode = TUIThemeMode::tmSystem;
  TUITokens FTokens;
  std::vector<Listener> FListeners;
  QString FCurrentThemeName;
  TUIThemePalette FActivePalette;
  IUIThemePlatformPtr FPlatform;
  bool FSystemDark = false;
  bool FAnimated = false;
  int FTransDuration = 250;
  float FTransProgress = 0;
  TUITokens FFromTokens, FToTokens;
  IUITickerPtr FTransTimer;
  std::unique_ptr<TUIThemeRevealAnimation> FReveal;
  TUIMaterial FMaterial = TUIMaterial::umSolid;
  bool FMaterialEnabled = true;
  TUIMaterialDecision FMaterialDecision;
  TUIPressFeedback FPressFeedback = TUIPressFeedback::pfAuto;
  int FBroadcasting = 0;
  bool FLocaleListening = false;
};

// The current engine's tokens.
inline const TUITokens& CurrentTokens() { return TUIThemeEngine::Current()->Tokens(); }
