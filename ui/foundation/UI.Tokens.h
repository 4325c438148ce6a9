/*
 * Defines the token groups as plain value structs, bundles them into one set and declares the
 * factory that fills it. Default-constructed groups are mostly zeros, so a usable set comes from
 * the factory's light or dark build, after which callers read fields directly or go through the
 * enum and level lookups. Memberwise equality on every group lets whole sets or single groups be
 * compared for changes. Two process-wide flags sit outside the sets and are combined by one inline
 * query about motion.
 */
#pragma once
// Design vocabulary every control paints with: colours, typography, spacing,
// radii, shadows, elevations, motion, gradients, backdrop and control sizes.
#include <QString>
#include <array>
#include <cstdint>

using TAlphaColor = std::uint32_t;  // A R G B from the most significant byte down

// The numbers name steps rather than sizes, and match the S fields of TUISpacingTokens; steps such
// as 7 and 9 do not exist.
enum class TUISpacingSize { ssNone, ss1, ss2, ss3, ss4, ss5, ss6, ss8, ss10, ss12, ss14, ss16 };
enum class TUIRadiusSize { rsNone, rsSM, rsMD, rsLG, rsXL, rs2XL, rsFull };
enum class TUIShadowLevel { slNone, slSM, slMD, slLG, slXL };
enum class TUISemanticTone { stNone, stPrimary, stInfo, stSuccess, stWarning, stError, stLoading };
enum class TUIBadgeTone { btNeutral, btPrimary, btInfo, btSuccess, btWarning, btError, btGhost };
enum class TUIPressFeedback { pfAuto, pfRipple, pfGlow, pfNone };
enum class TUIMaterial { umSolid, umMica, umAcrylic };
using TUIElevation = int;  // 0..5

// Every non-static member must remain a TAlphaColor, because the indexed access and the size check
// below depend on it. A field nobody fills is 0, fully transparent black.
struct TUIColorTokens {
  TAlphaColor BG = 0, BGSubtle = 0, BGMuted = 0, FG = 0, FGSubtle = 0, FGMuted = 0, FGDisabled = 0;
  TAlphaColor Border = 0, BorderInput = 0, BorderFocus = 0;
  TAlphaColor Primary = 0, PrimaryHover = 0, PrimaryFG = 0, PrimarySubtle = 0, PrimarySubtleFG = 0;
  TAlphaColor Success = 0, SuccessHover = 0, SuccessFG = 0, SuccessSubtle = 0, SuccessSubtleFG = 0;
  TAlphaColor Warning = 0, WarningHover = 0, WarningFG = 0, WarningSubtle = 0, WarningSubtleFG = 0;
  TAlphaColor Error = 0, ErrorHover = 0, ErrorFG = 0, ErrorSubtle = 0, ErrorSubtleFG = 0;
  TAlphaColor Info = 0, InfoHover = 0, InfoFG = 0, InfoSubtle = 0, InfoSubtleFG = 0;
  TAlphaColor Secondary = 0, SecondaryHover = 0, SecondaryFG = 0, SecondarySubtle = 0;
  TAlphaColor Accent = 0, AccentHover = 0, AccentFG = 0, AccentSubtle = 0;
  TAlphaColor Neutral = 0, NeutralFG = 0;

  // Adding a colour means changing three places together: the field, this count and the
  // member-pointer table behind At().
  static constexpr int Count = 45;
  // The colours as one ordered run, in declaration order.
  TAlphaColor& At(int i);
  TAlphaColor At(int i) const;
  bool operator==(const TUIColorTokens&) const = default;
};
// Breaks the build when a field is added or removed without updating Count: 45 colours of 4 bytes
// make 180 bytes. It cannot see the order of the pointer table, which has to be kept in step by
// hand.
static_assert(sizeof(TUIColorTokens) == TUIColorTokens::Count * sizeof(TAlphaColor));

// The factory fills this by position, so the order of size, line height, letter spacing and weight
// is part of the contract.
struct TUITextStyle {
  float Size = 0, LineHeight = 0, LetterSpacing = 0;
  int Weight = 400;
  bool operator==(const TUITextStyle&) const = default;
};

// The named weights stand apart from the Weight inside each style; changing one leaves the other
// as it was.
struct TUITypographyTokens {
  TUITextStyle XS, SM, Base, MD, LG, XL, XL2, XL3;
  QString FamilyPrimary, FamilyMono;
  int WeightThin = 300, WeightRegular = 400, WeightMedium = 500, WeightSemiBold = 600, WeightBold = 700;
  bool operator==(const TUITypographyTokens&) const = default;
};

struct TUISpacingTokens {
  float S0 = 0, S1 = 0, S2 = 0, S3 = 0, S4 = 0, S5 = 0, S6 = 0, S8 = 0, S10 = 0, S12 = 0, S14 = 0, S16 = 0;
  float Get(TUISpacingSize ASize) const;
  bool operator==(const TUISpacingTokens&) const = default;
};

// Get() covers None through Full. Box, Field and Selector are independent values that are read
// directly.
struct TUIRadiusTokens {
  float None = 0, SM = 0, MD = 0, LG = 0, XL = 0, XL2 = 0, Full = 0, Box = 0, Field = 0, Selector = 0;
  float Get(TUIRadiusSize ASize) const;
  bool operator==(const TUIRadiusTokens&) const = default;
};

struct TUISizeTokens {
  float FieldBase = 0, SelectorBase = 0, BorderWidth = 0;
  bool operator==(const TUISizeTokens&) const = default;
};

// Carries no colour of its own; in an elevation, the colour comes from the enclosing
// TUIElevationDef.
struct TUIShadowDef {
  float Blur = 0, OffsetX = 0, OffsetY = 0, Alpha = 0;
  bool operator==(const TUIShadowDef&) const = default;
};

struct TUIShadowTokens {
  TUIShadowDef None, SM, MD, LG, XL;
  const TUIShadowDef& Get(TUIShadowLevel ALevel) const;
  bool operator==(const TUIShadowTokens&) const = default;
};

// Two shadow layers share one Color, and each layer's own Alpha sets how strong it is.
struct TUIElevationDef {
  TUIShadowDef Ambient, Key;
  TAlphaColor Color = 0;
  bool IsFlat() const;
  bool operator==(const TUIElevationDef&) const = default;
};

// Holds one entry per level from 0 to 5, level 0 being flat as built by the factory. Get() clamps
// to that range, so changing the array size means changing the clamp and the factory's tables as
// well.
struct TUIElevationTokens {
  std::array<TUIElevationDef, 6> Levels{};
  const TUIElevationDef& Get(int ALevel) const;
  static TUIElevationDef Lerp(const TUIElevationDef& AFrom, const TUIElevationDef& ATo, float AT);
  bool operator==(const TUIElevationTokens&) const = default;
};

struct TUISpringParams {
  float Stiffness = 0, Damping = 0, Mass = 1;
  static TUISpringParams Create(float AStiffness, float ADamping, float AMass) { return {AStiffness, ADamping, AMass}; }
  bool operator==(const TUISpringParams&) const = default;
};

struct TUIAnimTokens {
  int Instant = 0, Fast = 0, Base = 0, Moderate = 0, Slow = 0, Slower = 0;
  TUIPressFeedback PressFeedback = TUIPressFeedback::pfAuto;
  TUISpringParams SpringGentle, SpringDefault, SpringSnappy;
  bool operator==(const TUIAnimTokens&) const = default;
};

// Active defaults to false, so a gradient counts as off until it is built; the factory turns on
// all five.
struct TUIGradientDef {
  TAlphaColor Color1 = 0, Color2 = 0;
  float Angle = 0;
  bool Active = false;
  bool operator==(const TUIGradientDef&) const = default;
};

struct TUIGradientTokens {
  TUIGradientDef Primary, Success, Danger, Warning, Surface;
  bool operator==(const TUIGradientTokens&) const = default;
};

struct TUIBackdropTokens {
  float ModalBlurSigma = 0, ModalOverlayAlpha = 0, GlassAlpha = 0;
  TUIMaterial Material = TUIMaterial::umSolid;
  float MicaSurfaceAlpha = 0, AcrylicSurfaceAlpha = 0;
  bool operator==(const TUIBackdropTokens&) const = default;
};

// Copies are whole and independent, which the dark build relies on when it starts from the light
// set. Equality compares floats exactly, so even a tiny difference makes two sets unequal.
struct TUITokens {
  TUIColorTokens Color;
  TUITypographyTokens Typography;
  TUISpacingTokens Spacing;
  TUIRadiusTokens Radius;
  TUIShadowTokens Shadow;
  TUIElevationTokens Elevation;
  TUIAnimTokens Animation;
  TUIGradientTokens Gradient;
  TUIBackdropTokens Backdrop;
  TUISizeTokens Size;
  bool operator==(const TUITokens&) const = default;
};

// Process-wide: when set, every animation jumps to its end state.
extern bool UIReducedMotion;
// The desktop's own "no animations" setting, as last heard from it; false
// until it answers (and where nothing answers).
extern bool UISystemAnimationOff;
// Motion is reduced when the look or the desktop asks for it.
inline bool UIMotionReduced() { return UIReducedMotion || UISystemAnimationOff; }

// Rounds to the nearest integer, halves to the even neighbour.
int RoundHalfEven(double AValue);

// Blends each 8-bit channel of A toward B by T (clamped to 0..1), rounding ties to even.
TAlphaColor MixAlphaColor(TAlphaColor A, TAlphaColor B, float T);

// The deleted constructor leaves only static use. BuildElevation and BuildGradients take colours
// as arguments, so after changing Color in an existing set, call them again to bring Elevation and
// Gradient back in line.
class TUITokenFactory {
 public:
  TUITokenFactory() = delete;
  static TUITokens BuildLight();
  static TUITokens BuildDark();
  static TUIColorTokens BuildLightColors();
  static TUIColorTokens BuildDarkColors();
  static TUITypographyTokens BuildTypography();
  static TUISpacingTokens BuildSpacing();
  static TUIRadiusTokens BuildRadius();
  static TUISizeTokens BuildSize();
  static TUIShadowTokens BuildShadow();
  static TUIElevationTokens BuildElevation(bool AIsDark, TAlphaColor AInk);
  static TUIAnimTokens BuildAnimation();
  static TUIGradientTokens BuildGradients(const TUIColorTokens& AColors);
  static TUIBackdropTokens BuildBackdrop();
};
