/*
 * Turns fixed design values into complete light and dark token sets, and holds the lookups and
 * blending arithmetic behind the token structs. The light build fills its colours first, because
 * elevations and gradients are derived from them; the dark build starts from the light set and
 * replaces only what depends on colour. Enum and level lookups give a defined result even for
 * out-of-range input, while colour access by index does not check its argument. Blending is
 * shared: both the elevation builder and elevation interpolation go through the same per-channel
 * mix, which relies on the rounding helper.
 */
#include "UI.Tokens.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

// Both flags start false, so UIMotionReduced() reports false until one of them is set; either one
// alone is enough to turn it true.
bool UIReducedMotion = false;
bool UISystemAnimationOff = false;

namespace {

using C = TUIColorTokens;
// Maps an index to a colour field, so this order must stay the same as the declaration order in
// TUIColorTokens: 0 is BG, 7 is Border, 10 is Primary, 44 is NeutralFG. Too many entries fail to
// compile, but a missing one would leave a null member pointer at the end without an error.
constexpr TAlphaColor C::*kColorFields[C::Count] = {
    &C::BG, &C::BGSubtle, &C::BGMuted, &C::FG, &C::FGSubtle, &C::FGMuted, &C::FGDisabled,
    &C::Border, &C::BorderInput, &C::BorderFocus,
    &C::Primary, &C::PrimaryHover, &C::PrimaryFG, &C::PrimarySubtle, &C::PrimarySubtleFG,
    &C::Success, &C::SuccessHover, &C::SuccessFG, &C::SuccessSubtle, &C::SuccessSubtleFG,
    &C::Warning, &C::WarningHover, &C::WarningFG, &C::WarningSubtle, &C::WarningSubtleFG,
    &C::Error, &C::ErrorHover, &C::ErrorFG, &C::ErrorSubtle, &C::ErrorSubtleFG,
    &C::Info, &C::InfoHover, &C::InfoFG, &C::InfoSubtle, &C::InfoSubtleFG,
    &C::Secondary, &C::SecondaryHover, &C::SecondaryFG, &C::SecondarySubtle,
    &C::Accent, &C::AccentHover, &C::AccentFG, &C::AccentSubtle,
    &C::Neutral, &C::NeutralFG};

float Clamp01f(float v) { return v < 0 ? 0.0f : (v > 1 ? 1.0f : v); }

}  // namespace

// The index goes straight into the table unchecked, so callers must keep it within 0 to Count - 1.
// The reference returned here writes directly to the named field.
TAlphaColor& TUIColorTokens::At(int i) { return this->*kColorFields[i]; }
TAlphaColor TUIColorTokens::At(int i) const { return this->*kColorFields[i]; }

// Ties go to the even side, so 2.5 gives 2 and 3.5 gives 4. If the calling thread had another
// rounding mode, it stays on to-nearest after the call.
int RoundHalfEven(double AValue) {
  // nearbyint follows the current rounding mode; make sure it is to-nearest-even.
  if (std::fegetround() != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  return static_cast<int>(std::nearbyint(AValue));
}

// Alpha is blended like any other channel, with no premultiplication. Mixing 0xFF09090B halfway to
// 0xFF000000 takes 9 to 4.5, which rounds to 4, and 11 to 5.5, which rounds to 6, giving
// 0xFF040406. T of 0 returns A exactly and T of 1 returns B exactly.
TAlphaColor MixAlphaColor(TAlphaColor A, TAlphaColor B, float T) {
  const double t = Clamp01f(T);
  TAlphaColor result = 0;
  // Shifts 0, 8, 16 and 24 visit blue, green, red and alpha in turn.
  for (int shift = 0; shift <= 24; shift += 8) {
    const double a = (A >> shift) & 0xFF;
    const double b = (B >> shift) & 0xFF;
    // A value outside one byte would spill into the neighbouring channel once shifted, hence the
    // clamp.
    const int c = std::clamp(RoundHalfEven(a + (b - a) * t), 0, 255);
    result |= static_cast<TAlphaColor>(c) << shift;
  }
  return result;
}

// The switch has no default, so a compiler can warn when a new size lacks a case; a value cast
// from outside the enum falls through to S0.
float TUISpacingTokens::Get(TUISpacingSize ASize) const {
  switch (ASize) {
    case TUISpacingSize::ssNone: return S0;
    case TUISpacingSize::ss1: return S1;
    case TUISpacingSize::ss2: return S2;
    case TUISpacingSize::ss3: return S3;
    case TUISpacingSize::ss4: return S4;
    case TUISpacingSize::ss5: return S5;
    case TUISpacingSize::ss6: return S6;
    case TUISpacingSize::ss8: return S8;
    case TUISpacingSize::ss10: return S10;
    case TUISpacingSize::ss12: return S12;
    case TUISpacingSize::ss14: return S14;
    case TUISpacingSize::ss16: return S16;
  }
  return S0;
}

// Box, Field and Selector have no enum value and must be read as fields. An unknown size yields
// None, meaning square corners.
float TUIRadiusTokens::Get(TUIRadiusSize ASize) const {
  switch (ASize) {
    case TUIRadiusSize::rsNone: return None;
    case TUIRadiusSize::rsSM: return SM;
    case TUIRadiusSize::rsMD: return MD;
    case TUIRadiusSize::rsLG: return LG;
    case TUIRadiusSize::rsXL: return XL;
    case TUIRadiusSize::rs2XL: return XL2;
    case TUIRadiusSize::rsFull: return Full;
  }
  return None;
}

// Returns a reference into this object, so it is valid only as long as these tokens are. slNone
// and unknown values both end at None.
const TUIShadowDef& TUIShadowTokens::Get(TUIShadowLevel ALevel) const {
  switch (ALevel) {
    case TUIShadowLevel::slSM: return SM;
    case TUIShadowLevel::slMD: return MD;
    case TUIShadowLevel::slLG: return LG;
    case TUIShadowLevel::slXL: return XL;
    case TUIShadowLevel::slNone: break;
  }
  return None;
}

// A layer counts as invisible when either its blur or its alpha is zero or less, and both layers
// must be invisible. Offsets and colour play no part.
bool TUIElevationDef::IsFlat() const {
  return (Ambient.Blur <= 0 || Ambient.Alpha <= 0) && (Key.Blur <= 0 || Key.Alpha <= 0);
}

// Clamping happens before the cast because a negative level would become a huge unsigned index.
// Level -1 reads entry 0 and level 9 reads entry 5.
const TUIElevationDef& TUIElevationTokens::Get(int ALevel) const {
  return Levels[static_cast<size_t>(std::clamp(ALevel, 0, 5))];
}

// Interpolates both layers field by field, with AT held to 0..1. Halfway from light level 1 to
// level 2, the ambient blur goes from 2 and 4 to 3, and its alpha from 0.04 and 0.05 to about
// 0.045.
TUIElevationDef TUIElevationTokens::Lerp(const TUIElevationDef& AFrom, const TUIElevationDef& ATo, float AT) {
  const float t = Clamp01f(AT);
  auto lerp = [t](float a, float b) { return a + (b - a) * t; };
  auto shadow = [&](const TUIShadowDef& a, const TUIShadowDef& b) {
    return TUIShadowDef{lerp(a.Blur, b.Blur), lerp(a.OffsetX, b.OffsetX), lerp(a.OffsetY, b.OffsetY),
                        lerp(a.Alpha, b.Alpha)};
  };
  // The ends are exact, whatever single-precision arithmetic would give.
  if (t == 0) return {AFrom.Ambient, AFrom.Key, MixAlphaColor(AFrom.Color, ATo.Color, 0)};
  if (t == 1) return {ATo.Ambient, ATo.Key, MixAlphaColor(AFrom.Color, ATo.Color, 1)};
  return {shadow(AFrom.Ambient, ATo.Ambient), shadow(AFrom.Key, ATo.Key), MixAlphaColor(AFrom.Color, ATo.Color, t)};
}

// Color has to be set before Elevation and Gradient, which read it; the other groups are
// independent of order.
TUITokens TUITokenFactory::BuildLight() {
  TUITokens t;
  t.Color = BuildLightColors();
  t.Typography = BuildTypography();
  t.Spacing = BuildSpacing();
  t.Radius = BuildRadius();
  t.Shadow = BuildShadow();
  t.Elevation = BuildElevation(false, t.Color.FG);
  t.Animation = BuildAnimation();
  t.Gradient = BuildGradients(t.Color);
  t.Backdrop = BuildBackdrop();
  t.Size = BuildSize();
  return t;
}

// Typography, spacing, radii, shadows, motion, backdrop and sizes are the same in both themes. Any
// further group derived from colours must be rebuilt here too, or the dark set would keep its
// light values.
TUITokens TUITokenFactory::BuildDark() {
  TUITokens t = BuildLight();
  t.Color = BuildDarkColors();
  t.Elevation = BuildElevation(true, t.Color.FG);
  t.Gradient = BuildGradients(t.Color);
  return t;
}

// Every field is assigned an opaque colour; one left out would stay 0, which is fully transparent.
// BorderFocus repeats the Primary value in both themes, so change the two together if they should
// keep matching.
TUIColorTokens TUITokenFactory::BuildLightColors() {
  TUIColorTokens c;
  c.BG = 0xFFFFFFFF; c.BGSubtle = 0xFFF4F4F5; c.BGMuted = 0xFFE4E4E7;
  c.FG = 0xFF09090B; c.FGSubtle = 0xFF52525B; c.FGMuted = 0xFFA1A1AA; c.FGDisabled = 0xFFD4D4D8;
  c.Border = 0xFFE4E4E7; c.BorderInput = 0xFFD4D4D8; c.BorderFocus = 0xFF4F46E5;
  c.Primary = 0xFF4F46E5; c.PrimaryHover = 0xFF4338CA; c.PrimaryFG = 0xFFFFFFFF;
  c.PrimarySubtle = 0xFFEEF2FF; c.PrimarySubtleFG = 0xFF3730A3;
  c.Success = 0xFF16A34A; c.SuccessHover = 0xFF15803D; c.SuccessFG = 0xFFFFFFFF;
  c.SuccessSubtle = 0xFFF0FDF4; c.SuccessSubtleFG = 0xFF166534;
  c.Warning = 0xFFD97706; c.WarningHover = 0xFFB45309; c.WarningFG = 0xFFFFFFFF;
  c.WarningSubtle = 0xFFFFFBEB; c.WarningSubtleFG = 0xFF92400E;
  c.Error = 0xFFDC2626; c.ErrorHover = 0xFFB91C1C; c.ErrorFG = 0xFFFFFFFF;
  c.ErrorSubtle = 0xFFFEF2F2; c.ErrorSubtleFG = 0xFF991B1B;
  c.Info = 0xFF2563EB; c.InfoHover = 0xFF1D4ED8; c.InfoFG = 0xFFFFFFFF;
  c.InfoSubtle = 0xFFEFF6FF; c.InfoSubtleFG = 0xFF1E40AF;
  c.Secondary = 0xFF7C3AED; c.SecondaryHover = 0xFF6D28D9; c.SecondaryFG = 0xFFFFFFFF; c.SecondarySubtle = 0xFFF5F3FF;
  c.Accent = 0xFFDB2777; c.AccentHover = 0xFFBE185D; c.AccentFG = 0xFFFFFFFF; c.AccentSubtle = 0xFFFDF2F8;
  c.Neutral = 0xFF2B3440; c.NeutralFG = 0xFFD7DDE4;
  return c;
}

// Hover shades for Primary and the status colours get lighter here, where the light set darkens
// them; Secondary and Accent still darken. Status FG colours are dark, since they sit on brighter
// fills.
TUIColorTokens TUITokenFactory::BuildDarkColors() {
  TUIColorTokens c;
  c.BG = 0xFF09090B; c.BGSubtle = 0xFF18181B; c.BGMuted = 0xFF27272A;
  c.FG = 0xFFFAFAFA; c.FGSubtle = 0xFFA1A1AA; c.FGMuted = 0xFF52525B; c.FGDisabled = 0xFF3F3F46;
  c.Border = 0xFF27272A; c.BorderInput = 0xFF3F3F46; c.BorderFocus = 0xFF6366F1;
  c.Primary = 0xFF6366F1; c.PrimaryHover = 0xFF818CF8; c.PrimaryFG = 0xFFFFFFFF;
  c.PrimarySubtle = 0xFF1E1B4B; c.PrimarySubtleFG = 0xFFA5B4FC;
  c.Success = 0xFF22C55E; c.SuccessHover = 0xFF4ADE80; c.SuccessFG = 0xFF052E16;
  c.SuccessSubtle = 0xFF14532D; c.SuccessSubtleFG = 0xFF86EFAC;
  c.Warning = 0xFFF59E0B; c.WarningHover = 0xFFFBBF24; c.WarningFG = 0xFF451A03;
  c.WarningSubtle = 0xFF451A03; c.WarningSubtleFG = 0xFFFCD34D;
  c.Error = 0xFFEF4444; c.ErrorHover = 0xFFF87171; c.ErrorFG = 0xFF450A0A;
  c.ErrorSubtle = 0xFF450A0A; c.ErrorSubtleFG = 0xFFFCA5A5;
  c.Info = 0xFF3B82F6; c.InfoHover = 0xFF60A5FA; c.InfoFG = 0xFF172554;
  c.InfoSubtle = 0xFF172554; c.InfoSubtleFG = 0xFF93C5FD;
  c.Secondary = 0xFF8B5CF6; c.SecondaryHover = 0xFF7C3AED; c.SecondaryFG = 0xFFFFFFFF; c.SecondarySubtle = 0xFF2D1B69;
  c.Accent = 0xFFF472B6; c.AccentHover = 0xFFEC4899; c.AccentFG = 0xFF1D232A; c.AccentSubtle = 0xFF4A1942;
  c.Neutral = 0xFF374151; c.NeutralFG = 0xFFA6ADBB;
  return c;
}

// Each style lists size, line height, letter spacing and weight. The style weights are literals,
// so changing WeightMedium, for example, does not alter MD or LG.
TUITypographyTokens TUITokenFactory::BuildTypography() {
  TUITypographyTokens t;
  t.XS = {11, 16, 0.3f, 400};
  t.SM = {13, 20, 0.1f, 400};
  t.Base = {14, 22, 0, 400};
  t.MD = {15, 24, -0.1f, 500};
  t.LG = {17, 28, -0.2f, 500};
  t.XL = {20, 32, -0.3f, 600};
  t.XL2 = {24, 36, -0.4f, 600};
  t.XL3 = {30, 44, -0.5f, 700};
  t.FamilyPrimary = QStringLiteral("Inter");
  t.FamilyMono = QStringLiteral("JetBrains Mono");
  t.WeightThin = 300;
  t.WeightRegular = 400;
  t.WeightMedium = 500;
  t.WeightSemiBold = 600;
  t.WeightBold = 700;
  return t;
}

// Values are positional, so reordering the struct's fields would silently shift them. Each is four
// times the number in its field name: S5 is 20 and S16 is 64.
TUISpacingTokens TUITokenFactory::BuildSpacing() { return {0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 56, 64}; }

// The last three fill Box, Field and Selector. They equal LG, MD and Full here but are separate
// copies, so editing one does not move the other.
TUIRadiusTokens TUITokenFactory::BuildRadius() { return {0, 4, 6, 8, 12, 16, 999, 8, 6, 999}; }

TUISizeTokens TUITokenFactory::BuildSize() { return {4, 4, 1}; }

// Each entry is blur, horizontal offset, vertical offset and alpha, from None up to XL.
TUIShadowTokens TUITokenFactory::BuildShadow() {
  return {{0, 0, 0, 0}, {4, 0, 1, 0.08f}, {8, 0, 2, 0.12f}, {16, 0, 4, 0.16f}, {24, 0, 8, 0.20f}};
}

// AInk only matters for the light theme; dark shadows are pure black. The tables are shared
// between calls and are only copied from, never modified.
TUIElevationTokens TUITokenFactory::BuildElevation(bool AIsDark, TAlphaColor AInk) {
  static const TUIShadowDef kAmbient[6] = {
      {0, 0, 0, 0}, {2, 0, 0, 0.04f}, {4, 0, 1, 0.05f}, {6, 0, 1, 0.06f}, {10, 0, 2, 0.07f}, {14, 0, 3, 0.08f}};
  static const TUIShadowDef kKey[6] = {
      {0, 0, 0, 0}, {4, 0, 1, 0.05f}, {8, 0, 2, 0.08f}, {16, 0, 4, 0.11f}, {24, 0, 8, 0.14f}, {32, 0, 12, 0.18f}};
  // Forcing the ink opaque leaves shadow strength to each layer's Alpha alone. The light FG
  // 0xFF09090B becomes 0xFF040406.
  const TAlphaColor ink = AIsDark ? 0xFF000000u : MixAlphaColor(AInk | 0xFF000000u, 0xFF000000u, 0.5f);
  TUIElevationTokens e;
  for (size_t i = 0; i < 6; ++i) {
    e.Levels[i] = {kAmbient[i], kKey[i], ink};
    // Doubling works on the copy in e, so repeated calls do not compound. The level 5 key alpha
    // goes from 0.18 to 0.36.
    if (AIsDark) {
      e.Levels[i].Ambient.Alpha *= 2;
      e.Levels[i].Key.Alpha *= 2;
    }
  }
  return e;
}

// Spring arguments are stiffness, damping and mass. Taken as a standard damped spring, the ratio
// of damping to 2 * sqrt(stiffness * mass) is about 0.73 for gentle, 0.99 for default and 0.75 for
// snappy, so default barely overshoots.
TUIAnimTokens TUITokenFactory::BuildAnimation() {
  TUIAnimTokens a;
  a.Instant = 0;
  a.Fast = 80;
  a.Base = 150;
  a.Moderate = 200;
  a.Slow = 300;
  a.Slower = 400;
  a.PressFeedback = TUIPressFeedback::pfAuto;
  a.SpringGentle = TUISpringParams::Create(120, 16, 1);
  a.SpringDefault = TUISpringParams::Create(260, 32, 1);
  a.SpringSnappy = TUISpringParams::Create(520, 34, 1);
  return a;
}

// The first stop follows the theme's colours, while the second is fixed for both themes, except in
// Surface, which takes both stops from the background colours. Danger is built from Error.
TUIGradientTokens TUITokenFactory::BuildGradients(const TUIColorTokens& AColors) {
  TUIGradientTokens g;
  g.Primary = {AColors.Primary, 0xFF7C3AED, 135, true};
  g.Success = {AColors.Success, 0xFF0D9488, 135, true};
  g.Danger = {AColors.Error, 0xFFE11D48, 135, true};
  g.Warning = {AColors.Warning, 0xFFEA580C, 135, true};
  g.Surface = {AColors.BG, AColors.BGSubtle, 180, true};
  return g;
}

TUIBackdropTokens TUITokenFactory::BuildBackdrop() { return {8, 0.45f, 0.15f, TUIMaterial::umSolid, 0.35f, 0.55f}; }
