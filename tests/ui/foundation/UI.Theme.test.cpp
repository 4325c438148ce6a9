/*
 * Drives TUIThemeEngine without a real desktop or clock. The fixture replaces two global
 * factories, so the engine gets a FakePlatform whose dark flag and callback the test controls, and
 * a ManualTicker the test fires by hand. Tests then change themes, modes or settings, count or
 * record the broadcasts that listeners receive, and read the resulting tokens. The replaced
 * factories must be in place before the engine is made, and the earlier ones go back after it is
 * destroyed.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <cmath>

#include "ManualTicker.h"
#include "UI.Locale.h"
#include "UI.Theme.h"
#include "UI.Theme.Qt.h"
#include "UI.Ticker.Qt.h"

namespace {

// Setting Dark alone tells the engine nothing; the test must also call OnChange to play the
// system's notice. OnChange is empty before StartWatching and after StopWatching, and calling an
// empty std::function throws.
class FakePlatform : public IUIThemePlatform {
 public:
  bool IsSystemDarkMode() override { return Dark; }
  void StartWatching(std::function<void()> h) override { OnChange = std::move(h); }
  void StopWatching() override { OnChange = nullptr; }
  bool Dark = false;
  std::function<void()> OnChange;
};

class ThemeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform = std::make_shared<FakePlatform>();
    savedTicker = RegisterTickerFactory([this] {
      // Remembers the last ticker handed out, which is the one a test fires.
      ticker = std::make_shared<ManualTicker>(1000);
      return ticker;
    });
    savedPlatform = RegisterThemePlatformFactory([this] { return platform; });
  }
  void TearDown() override {
    // The engine goes first, so none built on the fakes is left when the earlier factories return.
    engine.reset();
    RegisterTickerFactory(savedTicker);
    RegisterThemePlatformFactory(savedPlatform);
  }
  // Called by each test and not by SetUp, so a test can still change the factories beforehand.
  TUIThemeEngine& Make() {
    engine = std::make_unique<TUIThemeEngine>();
    return *engine;
  }
  // Counts broadcasts, separating frames (the filter sees only those).
  void CountBroadcasts(TUIThemeEngine& e, int& calls) {
    // The listener holds a reference to the caller's counter, so no broadcast may run once that
    // variable is out of scope.
    e.AddChangeListener(nullptr, [&calls](TUIThemeEngine*, TUIThemeMode) { ++calls; }, &calls);
  }

  std::shared_ptr<FakePlatform> platform;
  std::shared_ptr<ManualTicker> ticker;
  TUITickerFactory savedTicker;
  TUIThemePlatformFactory savedPlatform;
  std::unique_ptr<TUIThemeEngine> engine;
};

}  // namespace

TEST_F(ThemeEngineTest, SwitchingThemesAndModes) {
  TUIThemeEngine& e = Make();
  EXPECT_EQ(e.Mode(), TUIThemeMode::tmSystem);
  EXPECT_EQ(e.ActivePalette().Name, "light");
  int calls = 0;
  CountBroadcasts(e, calls);

  e.SetTheme(QStringLiteral("DRACULA"));
  EXPECT_EQ(e.ActivePalette().Name, "dracula");
  // The lookup ignores case, but the name is kept as the caller wrote it; the palette has its own
  // spelling.
  EXPECT_EQ(e.CurrentThemeName(), "DRACULA");
  EXPECT_EQ(e.Mode(), TUIThemeMode::tmDark);
  EXPECT_TRUE(e.IsDark());
  EXPECT_EQ(calls, 1);

  // An unknown name changes nothing and broadcasts nothing.
  e.SetTheme(QStringLiteral("nenhum"));
  EXPECT_EQ(e.ActivePalette().Name, "dracula");
  EXPECT_EQ(calls, 1);

  e.SetMode(TUIThemeMode::tmLight);
  EXPECT_EQ(e.CurrentThemeName(), "light");
  EXPECT_EQ(calls, 2);
  // Setting the mode already in force is silent too.
  e.SetMode(TUIThemeMode::tmLight);
  EXPECT_EQ(calls, 2);

  e.SetCustomRadius(1, 2, 3);
  EXPECT_EQ(e.Tokens().Radius.Field, 2);
  // A custom radius lasts only until the next theme, which brings its own values.
  e.SetTheme(QStringLiteral("cupcake"));
  EXPECT_EQ(e.Tokens().Radius.Box, 16);
  EXPECT_EQ(e.Tokens().Radius.Field, 6);

  // An empty family keeps the current one, while the line height grows with the size: 25.142857 is
  // 16 * 22 / 14.
  e.SetCustomFont(QString(), 16);
  EXPECT_EQ(e.Tokens().Typography.FamilyPrimary, "Inter");
  EXPECT_FLOAT_EQ(e.Tokens().Typography.Base.Size, 16);
  EXPECT_NEAR(e.Tokens().Typography.Base.LineHeight, 25.142857f, 1e-4);
  EXPECT_FLOAT_EQ(e.Tokens().Typography.XS.LetterSpacing, 0.3f);

  e.SetMode(TUIThemeMode::tmSystem);
  platform->Dark = true;
  e.ResetToTheme();  // no re-read of the system flag
  EXPECT_EQ(e.ActivePalette().Name, "light");
  // The callback is what makes the engine read the flag again; after it, a reset gives the dark
  // palette as well.
  platform->OnChange();
  EXPECT_EQ(e.ActivePalette().Name, "dark");
  e.ResetToTheme();
  EXPECT_EQ(e.ActivePalette().Name, "dark");
  EXPECT_EQ(e.ThemeNames().size(), 35);
}

TEST_F(ThemeEngineTest, SystemChangesKeepACustomPaletteUnlessDarkFlips) {
  TUIThemeEngine& e = Make();
  int calls = 0;
  CountBroadcasts(e, calls);
  TUIThemePalette custom = ThemePalettes()[0];
  custom.Primary = 0xFF006400;  // dark enough to read on white as it is
  e.SetCustomPalette(custom);
  ASSERT_EQ(calls, 1);
  platform->OnChange();  // a wallpaper change, say
  EXPECT_EQ(e.Tokens().Color.Primary, 0xFF006400u);
  EXPECT_EQ(calls, 1);
  // The earlier notice came with the flag unchanged and left the custom palette alone. This time
  // the flag flips, so the built-in dark palette replaces it with one broadcast.
  platform->Dark = true;
  platform->OnChange();
  EXPECT_EQ(e.ActivePalette().Name, "dark");
  EXPECT_EQ(calls, 2);
}

TEST_F(ThemeEngineTest, AnimatedTransitionFrames) {
  TUIThemeEngine& e = Make();
  e.SetAnimatedTransition(true);
  // A copy, because the engine's own tokens change with every frame.
  const TUITokens from = e.Tokens();
  std::vector<TAlphaColor> seen;
  e.AddChangeListener(nullptr, [&](TUIThemeEngine* s, TUIThemeMode) { seen.push_back(s->Tokens().Color.BG); });
  e.SetTheme(QStringLiteral("dark"));
  EXPECT_TRUE(seen.empty());  // nothing at start
  EXPECT_TRUE(e.IsTransitioning());
  EXPECT_EQ(e.Tokens().Color.BG, from.Color.BG);
  const TUITokens to = TUIThemeEngine::TokensFromPalette(ThemePalettes()[1]);
  int ticks = 0;
  // The cap of 100 keeps a ticker that fails to stop from hanging the test.
  while (ticker->Enabled() && ticks < 100) {
    ticker->Fire();
    ++ticks;
  }
  EXPECT_EQ(ticks, 16);
  // Fatal because seen[8] is read below.
  ASSERT_EQ(seen.size(), 16u);
  // seen[8] is the ninth frame, and nine steps of 0.064 make 0.576. Fifteen steps reach 0.96 and
  // the sixteenth passes 1, hence 16 ticks. The easing then gives 0.331776 * 1.848 = 0.613.
  const float p = 0.576f, s = p * p * (3 - 2 * p);
  EXPECT_NEAR(s, 0.613f, 1e-3);
  EXPECT_EQ(seen[8], MixAlphaColor(from.Color.BG, to.Color.BG, s));
  EXPECT_EQ(seen.back(), to.Color.BG);
  EXPECT_FALSE(e.IsTransitioning());

  seen.clear();
  // A duration of zero still goes through the ticker: one tick delivers the final colours and
  // stops it.
  e.SetTransitionDuration(0);
  e.SetTheme(QStringLiteral("light"));
  ticker->Fire();
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_FALSE(ticker->Enabled());
  EXPECT_EQ(e.Tokens().Color.BG, 0xFFFFFFFFu);
}

TEST_F(ThemeEngineTest, HiddenWidgetsSkipFramesOnly) {
  InstallQtThemePlatform();  // the real broadcast filter
  // Must come after the install, so that the fake is the factory in force when Make() runs.
  RegisterThemePlatformFactory([this] { return platform; });
  TUIThemeEngine& e = Make();
  e.SetAnimatedTransition(true);
  QWidget window;
  auto* shownPanel = new QWidget(&window);
  auto* shownLabel = new QWidget(shownPanel);
  auto* hiddenPanel = new QWidget(&window);
  auto* labelInHidden = new QWidget(hiddenPanel);
  window.show();
  hiddenPanel->hide();
  // The label was not hidden itself; it is invisible through its parent, and that is the case
  // under test.
  ASSERT_FALSE(labelInHidden->isVisible());
  int shown = 0, hidden = 0;
  e.AddChangeListener(shownLabel, [&](TUIThemeEngine*, TUIThemeMode) { ++shown; });
  e.AddChangeListener(labelInHidden, [&](TUIThemeEngine*, TUIThemeMode) { ++hidden; });
  e.SetTheme(QStringLiteral("nord"));
  while (ticker->Enabled()) ticker->Fire();
  EXPECT_EQ(shown, 16);
  EXPECT_EQ(hidden, 1);  // only the final broadcast
}

TEST_F(ThemeEngineTest, ListenerWhoseObjectWasDestroyedDuringABroadcastIsSkipped) {
  TUIThemeEngine& e = Make();
  auto* victim = new QObject;
  QObject killer;
  int victimCalls = 0;
  // Registered first, so it runs before the victim's listener in the same broadcast. Clearing the
  // pointer makes later calls do nothing.
  e.AddChangeListener(&killer, [&](TUIThemeEngine* s, TUIThemeMode) {
    if (victim) {
      s->RemoveChangeListener(victim);
      delete victim;
      victim = nullptr;
    }
  });
  e.AddChangeListener(victim, [&](TUIThemeEngine*, TUIThemeMode) { ++victimCalls; });
  e.ReapplyTokens();
  // Here the object itself is gone, so its call is skipped; a listener merely removed during a
  // broadcast, with its object alive, is still called in the next test.
  EXPECT_EQ(victimCalls, 0);
  EXPECT_EQ(e.ListenerCount(), 1);
}

TEST_F(ThemeEngineTest, ListenersInOrderOverASnapshot) {
  TUIThemeEngine& e = Make();
  std::vector<int> order;
  QObject a, b, c, late;
  e.AddChangeListener(&a, [&](TUIThemeEngine* s, TUIThemeMode) {
    order.push_back(1);
    s->RemoveChangeListener(&b);  // still called in this broadcast
    // Added after the snapshot was taken, so it is first called in the next broadcast. When that
    // one reaches this line again, late is already registered and nothing is added.
    s->AddChangeListener(&late, [&](TUIThemeEngine*, TUIThemeMode) { order.push_back(4); });
  });
  e.AddChangeListener(&b, [&](TUIThemeEngine*, TUIThemeMode) { order.push_back(2); });
  e.AddChangeListener(&c, [&](TUIThemeEngine*, TUIThemeMode) { order.push_back(3); });
  e.AddChangeListener(&c, [&](TUIThemeEngine*, TUIThemeMode) { order.push_back(99); });  // same object: ignored
  EXPECT_EQ(e.ListenerCount(), 3);
  e.ReapplyTokens();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  order.clear();
  e.ReapplyTokens();
  EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
  e.RemoveChangeListener(&c);
  EXPECT_EQ(e.ListenerCount(), 2);

  // A failing listener stops the broadcast and reaches the caller.
  order.clear();
  // The order is now a, late, b, c. The first listener removes b again, but the snapshot still
  // calls it: 1 and 4 are recorded, b throws, and c's 5 is not reached.
  e.AddChangeListener(&b, [](TUIThemeEngine*, TUIThemeMode) { throw Exception(QStringLiteral("falhou")); });
  e.AddChangeListener(&c, [&](TUIThemeEngine*, TUIThemeMode) { order.push_back(5); });
  EXPECT_THROW(e.ReapplyTokens(), Exception);
  EXPECT_EQ(order, (std::vector<int>{1, 4}));
}

TEST_F(ThemeEngineTest, LanguageChangeBroadcasts) {
  TUIThemeEngine& e = Make();
  int calls = 0;
  CountBroadcasts(e, calls);
  TUILocale::Current()->SetLanguage(QStringLiteral("en"));
  // The second change brings the second broadcast and leaves the shared locale on pt-BR.
  TUILocale::Current()->SetLanguage(QStringLiteral("pt-BR"));
  EXPECT_EQ(calls, 2);
}

TEST_F(ThemeEngineTest, MaterialAndFeedbackSetters) {
  TUIThemeEngine& e = Make();
  int calls = 0;
  CountBroadcasts(e, calls);
  e.SetMaterial(TUIMaterial::umMica);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(e.Tokens().Backdrop.Material, TUIMaterial::umMica);
  // The token keeps the material that was asked for, while this is the one in effect; the
  // decision's Fallback gives the reason they differ.
  EXPECT_EQ(e.EffectiveMaterial(), TUIMaterial::umSolid);
  EXPECT_EQ(e.MaterialDecision().Fallback, TUIMaterialFallback::mfUnsupportedOS);
  e.SetMaterialEnabled(false);  // decision changes: off by the application
  EXPECT_EQ(e.MaterialDecision().Fallback, TUIMaterialFallback::mfAppDisabled);
  // Solid was in effect already, so a new reason is enough for a broadcast. Refreshing with
  // nothing changed is silent.
  EXPECT_EQ(calls, 2);
  e.RefreshMaterial();
  EXPECT_EQ(calls, 2);
  e.SetPressFeedback(TUIPressFeedback::pfGlow);
  EXPECT_EQ(e.Tokens().Animation.PressFeedback, TUIPressFeedback::pfGlow);
  EXPECT_EQ(calls, 3);
  e.SetTheme(QStringLiteral("forest"));
  // Unlike a custom radius, the press feedback survives a change of theme.
  EXPECT_EQ(e.Tokens().Animation.PressFeedback, TUIPressFeedback::pfGlow);
}

TEST(ThemeEngineHooks, MissingFactoriesNameThemselves) {
  const TUITickerFactory ticker = RegisterTickerFactory(nullptr);
  try {
    CreateTicker();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No UI ticker factory registered for the current platform.");
  }
  // The ticker factory is still null here, yet the error checked below names the platform, so the
  // engine asks for its platform before any ticker.
  const TUIThemePlatformFactory platform = RegisterThemePlatformFactory(nullptr);
  try {
    TUIThemeEngine e;
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No UI theme platform factory registered for the current platform.");
  }
  // The expected exceptions are caught inside the test, so control gets here and both global
  // factories return.
  RegisterThemePlatformFactory(platform);
  RegisterTickerFactory(ticker);
}

TEST(ThemeEngineDeathTest, ReleaseWaitsForTheLastListener) {
  // This style runs the test program afresh for the child process instead of only forking, which
  // suits a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The body runs in a child process, so releasing the shared engine does not touch the other
  // tests. Exit code 2 means Release did not keep the engine while a listener remained, 3 that it
  // outlived its last listener, and 0 that both steps held.
  EXPECT_EXIT(
      {
        QObject owner;
        TUIThemeEngine* e = TUIThemeEngine::Current();
        e->AddChangeListener(&owner, [](TUIThemeEngine*, TUIThemeMode) {});
        TUIThemeEngine::Release();
        if (TUIThemeEngine::Current() != e) std::exit(2);
        e->RemoveChangeListener(&owner);
        std::exit(TUIThemeEngine::Current() == nullptr ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ThemePlatformQt, EnvironmentOverride) {
  const QByteArray saved = qgetenv("LOJAFLUX_DARK");
  qputenv("LOJAFLUX_DARK", "1");
  EXPECT_TRUE(QtSystemPrefersDark());
  qputenv("LOJAFLUX_DARK", "0");
  EXPECT_FALSE(QtSystemPrefersDark());
  qunsetenv("LOJAFLUX_DARK");
  const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  // With the address variable gone, the runtime folder is the usual place to look for the session
  // bus, so it is pointed at a path that does not exist.
  qputenv("XDG_RUNTIME_DIR", "/nonexistent");
  EXPECT_FALSE(QtSystemPrefersDark());  // no bus: light
  qputenv("XDG_RUNTIME_DIR", runtime);
  // qgetenv returns a null array for a variable that was not set; such a variable stays unset
  // instead of becoming an empty one.
  if (!bus.isNull()) qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
  if (!saved.isNull()) qputenv("LOJAFLUX_DARK", saved);
}
