/*
 * Checks when a window may use a backdrop material, how far the material reaches into the client
 * area, and when the title bar is asked to change. The decision and margin functions work on plain
 * values and are tested with tables. The last test uses real widgets and the shared theme engine,
 * with a recording setter in place of the registered one, and so has to restore what it changes.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "UI.Material.Qt.h"
#include "UI.Theme.h"

TEST(Material, Decision) {
  using M = TUIMaterial;
  using F = TUIMaterialFallback;
  // The facts are, in order, the build number, remote session, high contrast and whether
  // transparency is on.
  struct Case { M req; bool on; TUIMaterialFacts facts; M effective; F fallback; };
  // Rows where several conditions apply fix the order of the checks: a solid request needs no
  // fallback, the application switch comes before the build, and a remote session before high
  // contrast. Mica is accepted from 22621 and refused at 22620. The last row uses the facts of the
  // running machine and expects a platform without support.
  const Case cases[] = {
      {M::umMica, true, {22621, false, false, true}, M::umMica, F::mfNone},
      {M::umMica, true, {22620, false, false, true}, M::umSolid, F::mfUnsupportedOS},
      {M::umAcrylic, false, {30000, false, false, true}, M::umSolid, F::mfAppDisabled},
      {M::umAcrylic, false, {0, false, false, true}, M::umSolid, F::mfAppDisabled},
      {M::umMica, true, {22621, true, true, true}, M::umSolid, F::mfRemoteSession},
      {M::umMica, true, {22621, false, true, true}, M::umSolid, F::mfHighContrast},
      {M::umMica, true, {22621, false, false, false}, M::umSolid, F::mfTransparencyOff},
      {M::umSolid, false, {0, true, true, false}, M::umSolid, F::mfNone},
      {M::umMica, true, ReadMaterialFacts(), M::umSolid, F::mfUnsupportedOS},
  };
  for (const Case& c : cases) {
    const TUIMaterialDecision d = DecideMaterial(c.req, c.on, c.facts);
    EXPECT_EQ(d.Requested, c.req);
    EXPECT_EQ(d.Effective, c.effective) << int(c.req) << " build " << c.facts.Build;
    EXPECT_EQ(d.Fallback, c.fallback) << int(c.req) << " build " << c.facts.Build;
  }
}

TEST(Material, MarginsAndCoverage) {
  const TUIRect client{0, 0, 1000, 700};
  const TUIRect sidebar{0, 0, 240, 700}, middle{300, 200, 500, 400}, header{0, 0, 1000, 48}, footer{0, 660, 1000, 700};
  // The sidebar touches the left edge and spans the full height, so its width of 240 becomes the
  // left margin. The middle rectangle touches no edge and gives no margin.
  EXPECT_EQ(ComputeMaterialMargins(client, {sidebar}), (TUIMargins{240, 0, 0, 0}));
  EXPECT_TRUE(MarginsCoverSurface(client, {240, 0, 0, 0}, sidebar));
  EXPECT_EQ(ComputeMaterialMargins(client, {middle}), TUIMargins{});
  EXPECT_FALSE(MarginsCoverSurface(client, TUIMargins{}, middle));
  // The footer gives 700 - 660 = 40 at the bottom, and the empty rectangle adds nothing.
  EXPECT_EQ(ComputeMaterialMargins(client, {header, footer, TUIRect{}}), (TUIMargins{0, 48, 0, 40}));
  // A sidebar under a header only spans the remaining height.
  EXPECT_EQ(ComputeMaterialMargins(client, {header, TUIRect{0, 48, 200, 700}}), (TUIMargins{200, 48, 0, 0}));
  EXPECT_FALSE(MarginsCoverSurface(client, {240, 0, 0, 0}, TUIRect{}));

  const TUIBackdropTokens backdrop = TUITokenFactory::BuildBackdrop();
  EXPECT_EQ(MaterialTintColor(0xFF123456, TUIMaterial::umMica, backdrop), 0x59123456u);     // alpha 89
  EXPECT_EQ(MaterialTintColor(0xFF123456, TUIMaterial::umAcrylic, backdrop), 0x8C123456u);  // alpha 140
  EXPECT_EQ(MaterialTintColor(0xFF123456, TUIMaterial::umSolid, backdrop), 0xFF123456u);
}

TEST(Material, TitleBarIsAskedOnlyOnChanges) {
  std::vector<bool> calls;
  // The previous setter is kept and put back at the end, because this one writes to a local
  // vector.
  const TUITitleBarSetter saved = RegisterTitleBarSetter([&](QWidget*, bool ADark) {
    calls.push_back(ADark);
    return true;
  });
  QWidget window;
  EXPECT_FALSE(SetDarkTitleBar(&window, false));  // a fresh window stays as it is
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(SetDarkTitleBar(&window, true));
  EXPECT_FALSE(SetDarkTitleBar(&window, true));
  EXPECT_TRUE(SetDarkTitleBar(&window, false));
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(SetDarkTitleBar(nullptr, true));

  // Windows follow theme broadcasts once a control's window exists.
  calls.clear();
  QWidget form;
  auto* child = new QWidget(&form);
  form.show();
  TUIThemeEngine* engine = TUIThemeEngine::Current();
  // Starting from light gives a known state, so the two mode changes after it give one call each.
  engine->SetMode(TUIThemeMode::tmLight);
  EnsureWindowFrame(child);
  engine->SetMode(TUIThemeMode::tmDark);
  engine->SetMode(TUIThemeMode::tmLight);
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
  // The child's top-level window holds the state. It reads 1 although the last call asked for
  // light, so the value is not a plain dark flag.
  EXPECT_EQ(form.property("UIDarkFrame").toInt(), 1);

  // No backdrop here: a surface that asks for material stays inactive and keeps its colour.
  engine->SetMaterial(TUIMaterial::umMica);
  MaterialAttachSurface(child, true);
  EXPECT_FALSE(MaterialSurfaceActive(child));
  EXPECT_EQ(MaterialSurfaceColor(child, 0xFF00FF00), 0xFF00FF00u);
  MaterialDetachSurface(child);
  engine->SetMaterial(TUIMaterial::umSolid);
  engine->SetMode(TUIThemeMode::tmSystem);
  // Frames are released while the widgets still exist, before the recording setter is replaced.
  ReleaseWindowFrames();
  RegisterTitleBarSetter(saved);
}
