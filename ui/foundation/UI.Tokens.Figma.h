#pragma once
// Reads a design-token file exported from a design tool (nested groups whose
// leaves hold "$value"/"value", aliases in braces, light and dark variants)
// and maps what it recognises onto a palette and token groups.
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "Exception.h"
#include "OrderedJson.h"
#include "UI.Theme.h"
#include "UI.ThemeData.h"
#include "UI.Tokens.h"

LOJAFLUX_DECLARE_EXCEPTION(EUIFigmaTokens, Exception);

enum class TUIFigmaColorField {
  fcBGSubtle, fcFGSubtle, fcFGMuted, fcFGDisabled, fcBorder, fcBorderInput, fcBorderFocus, fcPrimaryHover,
  fcPrimarySubtle, fcPrimarySubtleFG, fcSecondaryHover, fcAccentHover, fcSuccessHover, fcSuccessFG,
  fcWarningHover, fcWarningFG, fcErrorHover, fcErrorFG, fcInfoHover, fcInfoFG
};
constexpr int UIFigmaColorFieldCount = 20;

enum class TUIFigmaGroup { fgPalette, fgColor, fgTypography, fgSpacing, fgRadius, fgShadow, fgElevation };

template <class E>
struct TUIFigmaSet {
  std::uint32_t Bits = 0;
  bool Has(E e) const { return Bits & (1u << unsigned(e)); }
  void Include(E e) { Bits |= 1u << unsigned(e); }
  bool operator==(const TUIFigmaSet&) const = default;
};
using TUIFigmaColorFields = TUIFigmaSet<TUIFigmaColorField>;
using TUIFigmaGroups = TUIFigmaSet<TUIFigmaGroup>;

struct TUIFigmaImport {
  TUIThemePalette Palette;
  std::array<TAlphaColor, UIFigmaColorFieldCount> Colors{};
  TUIFigmaColorFields ColorFields;
  TUITypographyTokens Typography;
  TUISpacingTokens Spacing;
  TUIRadiusTokens Radius;
  TUIShadowTokens Shadow;
  TUIElevationTokens Elevation;
  TUIFigmaGroups Groups;
  QStringList Applied;
  QStringList Ignored;
  QStringList Warnings;

  // Copies the token groups the file touched, then its token colours; the
  // palette is the caller's to derive from.
  void ApplyTo(TUITokens& ATokens) const;
  QString Summary() const;
};

struct TUIFigmaLeaf {
  QString Path;
  QString TypeName;  // lower case
  OrderedJson Value;
};

class TUIFigmaReader {
 public:
  explicit TUIFigmaReader(const QString& AMode);
  // Raises EUIFigmaTokens when the text is not a JSON object.
  void Run(const QString& AJson, TUIFigmaImport& AImport);

 private:
  void Collect(const OrderedJson& AObject, const QString& APath, const QString& AType);
  const OrderedJson* Resolve(const OrderedJson& AValue, int ADepth = 0);
  bool MapLeaf(const TUIFigmaLeaf& ALeaf, const QStringList& AWords, TUIFigmaImport& AImport);

  std::vector<TUIFigmaLeaf> FLeaves;
  std::map<QString, int> FIndex;
  QString FMode;
  QStringList FApplied;
  QStringList FIgnored;
  QStringList FWarnings;
};

// Runs the import with the base palette and tokens as the starting point. An
// empty mode reads the variant of the base palette ("dark" or "light").
TUIFigmaImport ImportFigmaTokens(const QString& AJson, const TUIThemePalette& ABasePalette,
                                 const TUITokens& ABaseTokens, const QString& AMode = QString());

// Imports a token file over the engine's active palette and tokens and
// applies it with one broadcast; a malformed file raises before anything changes.
TUIFigmaImport LoadFigmaTokens(TUIThemeEngine& AEngine, const QString& AJson, const QString& AMode = QString());

// Value readers, exposed for their tables of cases.
bool FigmaColorText(const QString& AText, TAlphaColor& AColor);
bool FigmaDimensionText(const QString& AText, double& AValue);
bool FigmaFontWeightText(const QString& AText, int& AWeight);
QStringList FigmaPathWords(const QString& APath);
