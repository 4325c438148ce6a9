/*
 * Imports a design-token JSON as changes to the current theme. The reader flattens the tree into
 * leaves, indexes them for aliases, splits each path into words and matches these, together with
 * the declared type, against name lists to find the target field. An import starts as a copy of
 * the base values and records which groups and colour fields were touched, so ApplyTo writes just
 * those. LoadFigmaTokens puts the result in force by hooking the token post-processor while it
 * sets the palette. Collecting must be complete before mapping starts, because aliases may point
 * forward.
 */
#include "UI.Tokens.Figma.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "UI.Locale.h"

namespace {
// "|a|b|" lists as in the mapping tables.
bool InList(const char* AList, const QString& AWord) {
  if (AWord.isEmpty()) return false;
  // The bars make this a match on whole entries: "fg" is found in "|foreground|fg|", while
  // "ground" is not.
  return QString::fromUtf8(AList).contains(QLatin1Char('|') + AWord + QLatin1Char('|'));
}

bool AnyWordIn(const QStringList& AWords, const char* AList) {
  return std::any_of(AWords.begin(), AWords.end(), [&](const QString& w) { return InList(AList, w); });
}

// Numbers and strings both come back as text, so 16 and "16" are parsed alike later. A missing
// value, object or array gives an empty string, which the parsers reject.
QString ValueText(const OrderedJson* AValue) {
  if (!AValue) return QString();
  if (AValue->IsString() || AValue->IsNumber()) return AValue->Text;
  return QString();
}

int Channel(double AValue) { return std::clamp(RoundHalfEven(AValue), 0, 255); }

TAlphaColor Argb(int A, int R, int G, int B) {
  return (TAlphaColor(A) << 24) | (TAlphaColor(R) << 16) | (TAlphaColor(G) << 8) | TAlphaColor(B);
}

bool ParseNumber(const QString& AText, double& AValue) {
  bool ok = false;
  const double v = AText.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v)) return false;
  AValue = v;
  return true;
}

// Expects the digits without "#" and in lower case, as FigmaColorText passes them; an upper-case
// digit would be refused.
bool HexColor(const QString& AHex, TAlphaColor& AColor) {
  QString hex = AHex;
  for (QChar c : hex)
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
      return false;
  // Short forms repeat each digit: "f80" becomes "ff8800", and four digits become eight.
  if (hex.size() == 3 || hex.size() == 4) {
    QString doubled;
    for (QChar c : hex) doubled += QString(2, c);
    hex = doubled;
  }
  if (hex.size() != 6 && hex.size() != 8) return false;
  const std::uint32_t v = hex.toUInt(nullptr, 16);
  // The text has alpha last, but TAlphaColor keeps it in the top byte, so "11223380" becomes
  // 0x80112233. Six digits get full alpha.
  if (hex.size() == 6) AColor = 0xFF000000u | v;
  else AColor = ((v & 0xFFu) << 24) | (v >> 8);
  return true;
}

bool RgbColor(const QString& AText, TAlphaColor& AColor) {
  const qsizetype open = AText.indexOf(QLatin1Char('('));
  const qsizetype close = AText.lastIndexOf(QLatin1Char(')'));
  if (open < 0 || close < open) return false;
  QString inner = AText.mid(open + 1, close - open - 1);
  // Slashes and spaces become commas and empty parts are dropped, so "255 0 0 / 50%" and "255, 0,
  // 0, 0.5" split into the same four parts.
  inner.replace(QLatin1Char('/'), QLatin1Char(',')).replace(QLatin1Char(' '), QLatin1Char(','));
  const QStringList parts = inner.split(QLatin1Char(','), Qt::SkipEmptyParts);
  if (parts.size() != 3 && parts.size() != 4) return false;
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    double v = 0;
    const QString& p = parts[i];
    // A percentage is scaled to 255, so 20% gives 51; a plain number is already on the 0 to 255
    // scale.
    if (p.endsWith(QLatin1Char('%'))) {
      if (!ParseNumber(p.chopped(1), v)) return false;
      v = v * 255 / 100;
    } else if (!ParseNumber(p, v)) {
      return false;
    }
    rgb[i] = Channel(v);
  }
  // Alpha runs from 0 to 1, unlike the other channels, so "50%" and "0.5" mean the same. Without a
  // fourth part the colour is opaque.
  double a = 1;
  if (parts.size() == 4) {
    const QString& p = parts[3];
    if (p.endsWith(QLatin1Char('%'))) {
      if (!ParseNumber(p.chopped(1), a)) return false;
      a /= 100;
    } else if (!ParseNumber(p, a)) {
      return false;
    }
  }
  AColor = Argb(Channel(a * 255), rgb[0], rgb[1], rgb[2]);
  return true;
}

// Accepts a colour text or an object with "hex" or "components". A "hex" string takes precedence,
// and if it cannot be read the components are not tried. Components are fractions, so 0.2 becomes
// channel value 51.
bool ColorOf(const OrderedJson* AValue, TAlphaColor& AColor) {
  if (!AValue) return false;
  if (AValue->IsString()) return FigmaColorText(AValue->Text, AColor);
  if (!AValue->IsObject()) return false;
  bool found = false;
  if (const OrderedJson* hex = AValue->Member(QStringLiteral("hex")); hex && hex->IsString()) {
    found = FigmaColorText(hex->Text, AColor);
  } else if (const OrderedJson* comps = AValue->Member(QStringLiteral("components"));
             comps && comps->IsArray() && comps->Items.size() >= 3) {
    found = std::all_of(comps->Items.begin(), comps->Items.begin() + 3,
                        [](const OrderedJson& c) { return c.IsNumber(); });
    if (found)
      AColor = Argb(255, Channel(comps->Items[0].NumberValue * 255), Channel(comps->Items[1].NumberValue * 255),
                    Channel(comps->Items[2].NumberValue * 255));
  }
  if (!found) return false;
  // A separate alpha replaces the one from the hex text: "#ff0000" with alpha 0.2 gives
  // 0x33FF0000.
  if (const OrderedJson* alpha = AValue->Member(QStringLiteral("alpha")); alpha && alpha->IsNumber())
    AColor = (AColor & 0x00FFFFFFu) | (TAlphaColor(Channel(alpha->NumberValue * 255)) << 24);
  return true;
}

bool DimensionOf(const OrderedJson* AValue, double& AResult) {
  if (!AValue) return false;
  if (AValue->IsObject()) {
    // Value and unit are joined and parsed as one text: value 1.5 with unit "rem" becomes "1.5rem"
    // and then 24.
    QString text = ValueText(AValue->Member(QStringLiteral("value")));
    if (const OrderedJson* unit = AValue->Member(QStringLiteral("unit")); unit && unit->IsString())
      text += unit->Text;
    return FigmaDimensionText(text, AResult);
  }
  return FigmaDimensionText(ValueText(AValue), AResult);
}

// Name candidates for radii and text styles: the last two words, then the last.
QStringList TailCandidates(const QStringList& AWords) {
  // The pair goes first because it is more specific: for text, body, lg the candidate "body-lg"
  // finds the MD style before "lg" alone could find LG.
  if (AWords.isEmpty()) return {};
  if (AWords.size() == 1) return {AWords.last()};
  return {AWords[AWords.size() - 2] + QLatin1Char('-') + AWords.last(), AWords.last()};
}

// Drops words that only say where a colour is filed, then offers the rest joined, and once more
// without its first word. For example colors, button, primary, hover gives "button-primary-hover"
// and then "primary-hover". If every word is dropped, the one candidate is empty and matches no
// list.
QStringList ColorCandidates(const QStringList& AWords) {
  static const char* noise =
      "|color|colors|colour|colours|palette|semantic|theme|themes|sys|system|ref|brand|global|light|dark|mode|"
      "modes|tokens|core|default|";
  QStringList kept;
  for (const QString& w : AWords)
    if (!InList(noise, w)) kept << w;
  if (kept.size() >= 2) return {kept.join(QLatin1Char('-')), kept.mid(1).join(QLatin1Char('-'))};
  return {kept.join(QLatin1Char('-'))};
}

// Ties a palette field to the names that select it, so accepting another name only needs a change
// in the table.
struct PaletteSlot {
  TAlphaColor TUIThemePalette::*Field;
  const char* Names;
};
// Entries with several words are written with hyphens because ColorCandidates joins the path words
// that way: on/primary and onPrimary both arrive as "on-primary".
const PaletteSlot PaletteSlots[] = {
    {&TUIThemePalette::Base100, "|base-100|background|bg|surface|base-bg|canvas|"},
    {&TUIThemePalette::Base300, "|base-300|background-muted|bg-muted|surface-muted|muted|surface-variant|"},
    {&TUIThemePalette::BaseContent, "|base-content|foreground|fg|on-surface|on-background|text-primary|text-default|"},
    {&TUIThemePalette::Primary, "|primary|"},
    {&TUIThemePalette::PrimaryContent, "|primary-content|on-primary|primary-foreground|primary-fg|primary-text|"},
    {&TUIThemePalette::Secondary, "|secondary|"},
    {&TUIThemePalette::SecondaryContent, "|secondary-content|on-secondary|secondary-foreground|secondary-fg|"},
    {&TUIThemePalette::Accent, "|accent|"},
    {&TUIThemePalette::AccentContent, "|accent-content|on-accent|accent-foreground|accent-fg|"},
    {&TUIThemePalette::Neutral, "|neutral|"},
    {&TUIThemePalette::NeutralContent, "|neutral-content|on-neutral|neutral-foreground|neutral-fg|"},
    {&TUIThemePalette::Info, "|info|"},
    {&TUIThemePalette::Success, "|success|"},
    {&TUIThemePalette::Warning, "|warning|"},
    {&TUIThemePalette::Error, "|error|danger|destructive|"},
};

// Indexed by the numeric value of TUIFigmaColorField, so the rows must stay in the order of that
// enum.
const char* const ColorFieldNames[UIFigmaColorFieldCount] = {
    "|bg-subtle|base-200|background-subtle|surface-subtle|",
    "|fg-subtle|text-secondary|text-subtle|",
    "|fg-muted|text-muted|text-tertiary|",
    "|fg-disabled|text-disabled|disabled|",
    "|border|border-default|outline|",
    "|border-input|input|input-border|",
    "|border-focus|ring|focus|focus-ring|",
    "|primary-hover|",
    "|primary-subtle|",
    "|primary-subtle-fg|primary-subtle-content|",
    "|secondary-hover|",
    "|accent-hover|",
    "|success-hover|",
    "|success-content|on-success|success-foreground|success-fg|",
    "|warning-hover|",
    "|warning-content|on-warning|warning-foreground|warning-fg|",
    "|error-hover|danger-hover|",
    "|error-content|on-error|error-foreground|error-fg|danger-content|on-danger|",
    "|info-hover|",
    "|info-content|on-info|info-foreground|info-fg|",
};

// Returns a reference so that ApplyTo can assign through it. The return after the switch only
// serves values outside the listed cases.
TAlphaColor& ColorTokenField(TUIColorTokens& C, TUIFigmaColorField F) {
  switch (F) {
    case TUIFigmaColorField::fcBGSubtle: return C.BGSubtle;
    case TUIFigmaColorField::fcFGSubtle: return C.FGSubtle;
    case TUIFigmaColorField::fcFGMuted: return C.FGMuted;
    case TUIFigmaColorField::fcFGDisabled: return C.FGDisabled;
    case TUIFigmaColorField::fcBorder: return C.Border;
    case TUIFigmaColorField::fcBorderInput: return C.BorderInput;
    case TUIFigmaColorField::fcBorderFocus: return C.BorderFocus;
    case TUIFigmaColorField::fcPrimaryHover: return C.PrimaryHover;
    case TUIFigmaColorField::fcPrimarySubtle: return C.PrimarySubtle;
    case TUIFigmaColorField::fcPrimarySubtleFG: return C.PrimarySubtleFG;
    case TUIFigmaColorField::fcSecondaryHover: return C.SecondaryHover;
    case TUIFigmaColorField::fcAccentHover: return C.AccentHover;
    case TUIFigmaColorField::fcSuccessHover: return C.SuccessHover;
    case TUIFigmaColorField::fcSuccessFG: return C.SuccessFG;
    case TUIFigmaColorField::fcWarningHover: return C.WarningHover;
    case TUIFigmaColorField::fcWarningFG: return C.WarningFG;
    case TUIFigmaColorField::fcErrorHover: return C.ErrorHover;
    case TUIFigmaColorField::fcErrorFG: return C.ErrorFG;
    case TUIFigmaColorField::fcInfoHover: return C.InfoHover;
    case TUIFigmaColorField::fcInfoFG: return C.InfoFG;
  }
  return C.BGSubtle;
}

// Returns a pointer into T, valid as long as T is, or null when no name fits. AIsBase is written
// only on a match, so callers must initialise it.
TUITextStyle* StyleSlot(TUITypographyTokens& T, const QStringList& AWords, bool* AIsBase = nullptr) {
  struct Slot {
    TUITextStyle TUITypographyTokens::*Field;
    const char* Names;
  };
  static const Slot styleSlots[] = {
      {&TUITypographyTokens::XS, "|xs|caption|overline|tiny|"},
      {&TUITypographyTokens::SM, "|sm|small|footnote|label|body-sm|"},
      {&TUITypographyTokens::Base, "|base|body|regular|paragraph|body-md|"},
      {&TUITypographyTokens::MD, "|md|medium|subtitle|body-lg|"},
      {&TUITypographyTokens::LG, "|lg|large|title|h4|heading-sm|"},
      {&TUITypographyTokens::XL, "|xl|h3|heading-md|"},
      {&TUITypographyTokens::XL2, "|2xl|xl2|xxl|h2|heading|heading-lg|"},
      {&TUITypographyTokens::XL3, "|3xl|xl3|h1|display|heading-xl|"},
  };
  for (const QString& c : TailCandidates(AWords))
    for (const Slot& s : styleSlots)
      if (InList(s.Names, c)) {
        // Tells mapTypography whether this is the style that also decides the primary font family.
        if (AIsBase) *AIsBase = s.Field == &TUITypographyTokens::Base;
        return &(T.*s.Field);
      }
  return nullptr;
}

// "N%" read as N; false for any other text.
bool Percent(const QString& AText, double& AValue) {
  const QString t = AText.trimmed();
  return t.endsWith(QLatin1Char('%')) && ParseNumber(t.chopped(1), AValue);
}
}  // namespace

// On false AColor is left as it was, because the parsers assign it only after the whole text has
// been read.
bool FigmaColorText(const QString& AText, TAlphaColor& AColor) {
  const QString t = AText.trimmed().toLower();
  if (t == QLatin1String("transparent")) {
    AColor = 0;
    return true;
  }
  if (t.startsWith(QLatin1Char('#'))) return HexColor(t.mid(1), AColor);
  // The prefix "rgb" also covers "rgba"; the number of parts, not the function name, decides
  // whether there is an alpha.
  if (t.startsWith(QLatin1String("rgb")) && t.endsWith(QLatin1Char(')')) && t.contains(QLatin1Char('(')))
    return RgbColor(t, AColor);
  return false;
}

// Gives pixels: "12px" and "12" are 12, while "1.5rem" is 24 because rem and em both count as 16.
// Empty or unreadable text sets AValue to 0 and returns false.
bool FigmaDimensionText(const QString& AText, double& AValue) {
  QString t = AText.trimmed().toLower();
  double factor = 1;
  if (t.endsWith(QLatin1String("px"))) {
    t.chop(2);
  } else if (t.endsWith(QLatin1String("rem"))) {
    // This suffix has to be tested before "em": "2rem" ends with both, and cutting only two
    // characters would leave "2r".
    t.chop(3);
    factor = 16;
  } else if (t.endsWith(QLatin1String("em"))) {
    t.chop(2);
    factor = 16;
  }
  double v = 0;
  if (t.isEmpty() || !ParseNumber(t, v)) {
    AValue = 0;
    return false;
  }
  AValue = v * factor;
  return true;
}

// Takes a number as it stands, or a name without regard to case, spaces, hyphens and underscores:
// "Semi Bold" and "semi-bold" both give 600. AWeight is unchanged on false.
bool FigmaFontWeightText(const QString& AText, int& AWeight) {
  QString t = AText.trimmed().toLower();
  t.remove(QLatin1Char(' ')).remove(QLatin1Char('-')).remove(QLatin1Char('_'));
  bool ok = false;
  const int n = t.toInt(&ok);
  if (ok) {
    AWeight = n;
    return true;
  }
  static const std::pair<const char*, int> names[] = {
      {"thin", 100},     {"hairline", 100}, {"extralight", 200}, {"ultralight", 200}, {"light", 300},
      {"regular", 400},  {"normal", 400},   {"book", 400},       {"medium", 500},     {"semibold", 600},
      {"demibold", 600}, {"bold", 700},     {"extrabold", 800},  {"heavy", 800},      {"ultrabold", 800},
      {"black", 900}};
  for (const auto& [name, weight] : names)
    if (t == QLatin1String(name)) {
      AWeight = weight;
      return true;
    }
  return false;
}

// Splits a path into lower-case words at separators and where a lower-case letter meets an
// upper-case one: "colors.primaryHover" gives colors, primary, hover. "2XL" stays one word, as the
// lists expect.
QStringList FigmaPathWords(const QString& APath) {
  QString spaced;
  for (qsizetype i = 0; i < APath.size(); ++i) {
    const QChar c = APath[i];
    spaced += c;
    if (i + 1 < APath.size() && c >= QLatin1Char('a') && c <= QLatin1Char('z') && APath[i + 1] >= QLatin1Char('A') &&
        APath[i + 1] <= QLatin1Char('Z'))
      spaced += QLatin1Char('-');
  }
  static const QRegularExpression separators(QStringLiteral("[./\\-_ ]"));
  return spaced.toLower().split(separators, Qt::SkipEmptyParts);
}

// ---------------------------------------------------------------------------

TUIFigmaReader::TUIFigmaReader(const QString& AMode) : FMode(AMode.toLower()) {}

// Walks the tree and turns each object that has a value into a leaf. A type set on a group passes
// down to its members until one of them sets its own.
void TUIFigmaReader::Collect(const OrderedJson& AObject, const QString& APath, const QString& AType) {
  QString type = AType;
  // The string test lets a group that happens to be called "type" be treated as a group, since its
  // value is an object.
  if (const OrderedJson* t = AObject.Member(QStringLiteral("$type")); t && t->IsString()) type = t->Text;
  else if (const OrderedJson* t2 = AObject.Member(QStringLiteral("type")); t2 && t2->IsString()) type = t2->Text;

  const OrderedJson* value = AObject.Member(QStringLiteral("$value"));
  if (!value) value = AObject.Member(QStringLiteral("value"));
  // The root has an empty path and so cannot become a leaf, even if it has a member called
  // "value".
  if (value && !APath.isEmpty()) {
    const int index = int(FLeaves.size());
    FLeaves.push_back({APath, type.toLower(), *value});
    const QString key = APath.toLower();
    FIndex[key] = index;
    // Lets an alias leave out the first path part: "global.colors.red" is also found as
    // "colors.red". try_emplace keeps an existing entry, so a short key does not displace a full
    // path or an earlier short key.
    if (const qsizetype dot = key.indexOf(QLatin1Char('.')); dot >= 0) FIndex.try_emplace(key.mid(dot + 1), index);
    return;
  }
  for (const auto& [name, member] : AObject.Members) {
    // Names with "$" hold data about the group, such as its type, not tokens.
    if (name.startsWith(QLatin1Char('$')) || !member.IsObject()) continue;
    Collect(member, APath.isEmpty() ? name : APath + QLatin1Char('.') + name, type);
  }
}

// Follows an alias such as "{colors.red}" to its target; anything else is returned as it is. The
// pointer refers to the argument or to an element of FLeaves, so FLeaves must not change while it
// is in use. Null means a broken alias, already recorded as a warning.
const OrderedJson* TUIFigmaReader::Resolve(const OrderedJson& AValue, int ADepth) {
  if (!AValue.IsString()) return &AValue;
  const QString text = AValue.Text.trimmed();
  if (!text.startsWith(QLatin1Char('{')) || !text.endsWith(QLatin1Char('}')) || text.size() < 2) return &AValue;
  // The depth limit ends cycles: with a pointing to b and b to a, the calls would otherwise never
  // stop.
  if (ADepth >= 8) {
    FWarnings << UITranslate(QStringLiteral("Alias em ciclo: ")) + text;
    return nullptr;
  }
  const auto it = FIndex.find(text.mid(1, text.size() - 2).toLower());
  if (it == FIndex.end()) {
    FWarnings << UITranslate(QStringLiteral("Alias sem destino: ")) + text;
    return nullptr;
  }
  return Resolve(FLeaves[size_t(it->second)].Value, ADepth + 1);
}

// Writes one leaf into the import and returns whether it found a target, which Run uses to file
// the path as applied or ignored. If two leaves name the same target, the later one wins.
bool TUIFigmaReader::MapLeaf(const TUIFigmaLeaf& ALeaf, const QStringList& AWords, TUIFigmaImport& AImport) {
  // Spellings such as "box-shadow" and "boxShadow" become one; Collect has already put the type in
  // lower case.
  QString t = ALeaf.TypeName;
  t.remove(QLatin1Char('-')).remove(QLatin1Char('_'));
  // Resolved once, so a broken alias warns once per leaf.
  const OrderedJson* value = Resolve(ALeaf.Value);
  TAlphaColor color = 0;
  const bool isColor = ColorOf(value, color);

  auto mapColor = [&]() -> bool {
    if (!isColor) return false;
    // A candidate is tried against the palette and then the derived colours before the next,
    // shorter one, so the fuller name decides.
    for (const QString& c : ColorCandidates(AWords)) {
      for (const PaletteSlot& slot : PaletteSlots) {
        if (!InList(slot.Names, c)) continue;
        AImport.Palette.*slot.Field = color;
        if (slot.Field == &TUIThemePalette::Base100) {
          // The weights add up to 1, so dividing by 255 gives a brightness from 0 to 1. Base
          // colour #1d232a gives about 34 / 255 = 0.13 and marks the palette as dark.
          const double lum = (0.299 * ((color >> 16) & 0xFF) + 0.587 * ((color >> 8) & 0xFF) + 0.114 * (color & 0xFF));
          AImport.Palette.IsDark = lum / 255 < 0.5;
        }
        AImport.Groups.Include(TUIFigmaGroup::fgPalette);
        return true;
      }
      for (int f = 0; f < UIFigmaColorFieldCount; ++f) {
        if (!InList(ColorFieldNames[f], c)) continue;
        // These colours are not palette fields, so they are kept apart with a flag each and laid
        // over the tokens later by ApplyTo.
        AImport.Colors[size_t(f)] = color;
        AImport.ColorFields.Include(TUIFigmaColorField(f));
        AImport.Groups.Include(TUIFigmaGroup::fgColor);
        return true;
      }
    }
    return false;
  };

  auto mapShadow = [&]() -> bool {
    const OrderedJson* v = value;
    // Of a list of shadows only the last is used, and an empty list maps to nothing.
    if (v && v->IsArray()) v = v->Items.empty() ? nullptr : Resolve(v->Items.back());
    if (!v || !v->IsObject() || AWords.isEmpty()) return false;
    // Reads a length under either of two names, following an alias. If it is absent or unreadable
    // the result is 0, so a partial shadow still maps.
    auto dim = [&](const char* A, const char* B) {
      const OrderedJson* m = v->Member(QString::fromLatin1(A));
      if (!m) m = v->Member(QString::fromLatin1(B));
      double d = 0;
      if (m) DimensionOf(Resolve(*m), d);
      return float(d);
    };
    TUIShadowDef def;
    def.Blur = dim("blur", "radius");
    def.OffsetX = dim("x", "offsetX");
    def.OffsetY = dim("y", "offsetY");
    TAlphaColor shadowColor = 0xFF000000u;
    if (const OrderedJson* c = v->Member(QStringLiteral("color"))) {
      TAlphaColor parsed = 0;
      if (ColorOf(Resolve(*c), parsed)) shadowColor = parsed;
    }
    // Opacity and colour are stored apart: 0x33000000 gives Alpha 0.2, and the elevation colour
    // below is made opaque again.
    def.Alpha = float((shadowColor >> 24) & 0xFF) / 255.0f;
    const QString& last = AWords.last();
    int level = -1;
    // Only the last path word picks the level, so shadow/md and elevation/2 both mean level 2.
    if (last == QLatin1String("none") || last == QLatin1String("0")) level = 0;
    else if (last == QLatin1String("sm") || last == QLatin1String("1")) level = 1;
    else if (last == QLatin1String("md") || last == QLatin1String("2") || last == QLatin1String("default")) level = 2;
    else if (last == QLatin1String("lg") || last == QLatin1String("3")) level = 3;
    else if (last == QLatin1String("xl") || last == QLatin1String("4")) level = 4;
    else if (last == QLatin1String("2xl") || last == QLatin1String("5")) level = 5;
    if (level < 0) return false;
    TUIShadowDef* levels[] = {&AImport.Shadow.None, &AImport.Shadow.SM, &AImport.Shadow.MD, &AImport.Shadow.LG,
                              &AImport.Shadow.XL};
    // Level 5 has no counterpart in the shadow tokens and goes to the elevation alone.
    if (level <= 4) *levels[level] = def;
    AImport.Elevation.Levels[size_t(level)].Key = def;
    AImport.Elevation.Levels[size_t(level)].Color = shadowColor | 0xFF000000u;
    AImport.Groups.Include(TUIFigmaGroup::fgShadow);
    AImport.Groups.Include(TUIFigmaGroup::fgElevation);
    return true;
  };

  auto mapRadius = [&]() -> bool {
    double r = 0;
    // Any percentage becomes 999, whatever its number, since a share of the control's size cannot
    // be kept as a fixed length.
    if (ValueText(value).trimmed().endsWith(QLatin1Char('%'))) r = 999;
    else if (!DimensionOf(value, r)) return false;
    const float f = float(r);
    auto& R = AImport.Radius;
    auto& P = AImport.Palette;
    // For radius/box the pair "radius-box" is in no list, so the second candidate "box" makes the
    // match. The box, field and selector radii are written to both the tokens and the palette.
    for (const QString& c : TailCandidates(AWords)) {
      bool hit = true;
      if (c == QLatin1String("none") || c == QLatin1String("0")) R.None = f;
      else if (InList("|sm|small|", c)) R.SM = f;
      else if (InList("|md|medium|default|base|", c)) R.MD = f;
      else if (InList("|lg|large|", c)) R.LG = f;
      else if (c == QLatin1String("xl")) R.XL = f;
      else if (InList("|2xl|xl2|xxl|", c)) R.XL2 = f;
      else if (InList("|full|pill|round|", c)) R.Full = f;
      else if (InList("|box|card|container|", c)) R.Box = P.RadiusBox = f;
      else if (InList("|field|button|input|control|", c)) R.Field = P.RadiusField = f;
      else if (InList("|selector|badge|checkbox|", c)) R.Selector = P.RadiusSelector = f;
      else hit = false;
      if (hit) {
        AImport.Groups.Include(TUIFigmaGroup::fgRadius);
        return true;
      }
    }
    return false;
  };

  auto mapSpacing = [&]() -> bool {
    double d = 0;
    if (!DimensionOf(value, d) || AWords.isEmpty()) return false;
    auto& S = AImport.Spacing;
    // Only these step names are accepted: spacing/4 sets S4, while a step 7 is reported as
    // ignored.
    const std::pair<const char*, float TUISpacingTokens::*> steps[] = {
        {"0", &TUISpacingTokens::S0},   {"1", &TUISpacingTokens::S1},   {"2", &TUISpacingTokens::S2},
        {"3", &TUISpacingTokens::S3},   {"4", &TUISpacingTokens::S4},   {"5", &TUISpacingTokens::S5},
        {"6", &TUISpacingTokens::S6},   {"8", &TUISpacingTokens::S8},   {"10", &TUISpacingTokens::S10},
        {"12", &TUISpacingTokens::S12}, {"14", &TUISpacingTokens::S14}, {"16", &TUISpacingTokens::S16}};
    for (const auto& [name, field] : steps)
      if (AWords.last() == QLatin1String(name)) {
        S.*field = float(d);
        AImport.Groups.Include(TUIFigmaGroup::fgSpacing);
        return true;
      }
    return false;
  };

  auto mapTypography = [&]() -> bool {
    if (!value || !value->IsObject()) return false;
    bool isBase = false;
    TUITextStyle* style = StyleSlot(AImport.Typography, AWords, &isBase);
    if (!style) return false;
    // Each member can be an alias of its own, for example a font size pointing to another token.
    auto member = [&](const char* AName) -> const OrderedJson* {
      const OrderedJson* m = value->Member(QString::fromLatin1(AName));
      return m ? Resolve(*m) : nullptr;
    };
    double d = 0;
    // The size has to be set before line height and letter spacing, which may be relative to it.
    // If it is missing, the base style's size is used.
    if (DimensionOf(member("fontSize"), d)) style->Size = float(d);
    int weight = 0;
    if (const OrderedJson* m = member("fontWeight"); m && FigmaFontWeightText(ValueText(m), weight))
      style->Weight = weight;
    if (const OrderedJson* m = member("lineHeight")) {
      // "150%" of size 16 gives 24. A value above 0 and below 4 counts as a multiplier, so 1.5 at
      // size 20 gives 30, while 24 is taken as pixels.
      if (Percent(ValueText(m), d)) style->LineHeight = float(style->Size * d / 100);
      else if (DimensionOf(m, d)) style->LineHeight = (d > 0 && d < 4) ? float(style->Size * d) : float(d);
    }
    if (const OrderedJson* m = member("letterSpacing")) {
      // A percentage relates to the font size: "-2%" at size 16 gives -0.32.
      if (Percent(ValueText(m), d)) style->LetterSpacing = float(style->Size * d / 100);
      else if (DimensionOf(m, d)) style->LetterSpacing = float(d);
    }
    // Only the base style sets the primary family, so a heading with its own font does not change
    // the font of the whole theme.
    if (isBase) {
      const QString family = ValueText(member("fontFamily"));
      if (!family.isEmpty()) AImport.Typography.FamilyPrimary = family;
    }
    AImport.Groups.Include(TUIFigmaGroup::fgTypography);
    return true;
  };

  auto mapFamily = [&]() -> bool {
    const OrderedJson* v = value;
    // For a list of fonts the first entry is taken; the fallbacks after it are not stored.
    if (v && v->IsArray()) v = v->Items.empty() ? nullptr : &v->Items.front();
    const QString family = ValueText(v);
    if (family.isEmpty()) return false;
    if (AnyWordIn(AWords, "|mono|monospace|code|")) AImport.Typography.FamilyMono = family;
    else AImport.Typography.FamilyPrimary = family;
    AImport.Groups.Include(TUIFigmaGroup::fgTypography);
    return true;
  };

  auto mapWeight = [&]() -> bool {
    int weight = 0;
    if (AWords.isEmpty() || !FigmaFontWeightText(ValueText(value), weight)) return false;
    auto& T = AImport.Typography;
    const QString& last = AWords.last();
    if (InList("|thin|light|", last)) T.WeightThin = weight;
    else if (InList("|regular|normal|book|", last)) T.WeightRegular = weight;
    else if (last == QLatin1String("medium")) T.WeightMedium = weight;
    else if (InList("|semibold|demibold|", last)) T.WeightSemiBold = weight;
    else if (last == QLatin1String("bold")) T.WeightBold = weight;
    else return false;
    AImport.Groups.Include(TUIFigmaGroup::fgTypography);
    return true;
  };

  auto mapFontSize = [&]() -> bool {
    double d = 0;
    TUITextStyle* style = StyleSlot(AImport.Typography, AWords);
    if (!style || !DimensionOf(value, d)) return false;
    // Only the size changes here; the style keeps the line height and spacing it already had.
    style->Size = float(d);
    AImport.Groups.Include(TUIFigmaGroup::fgTypography);
    return true;
  };

  // The declared type is checked before the path words. A leaf typed as a colour ends here even if
  // its name is unknown, and an untyped one counts as a colour when its value can be read as one.
  if (t == QLatin1String("color") || (t.isEmpty() && isColor)) return mapColor();
  if (t == QLatin1String("typography")) return mapTypography();
  if (t == QLatin1String("boxshadow") || t == QLatin1String("shadow")) return mapShadow();
  if (t == QLatin1String("borderradius") ||
      AnyWordIn(AWords, "|radius|radii|rounded|corner|corners|border-radius|borderradius|"))
    return mapRadius();
  // Comes after the radius test, so a path with words of both kinds, such as spacing/radius/sm, is
  // read as a radius.
  if (t == QLatin1String("spacing") || AnyWordIn(AWords, "|spacing|space|spaces|gap|")) return mapSpacing();
  if (t == QLatin1String("fontfamilies") || t == QLatin1String("fontfamily")) return mapFamily();
  if (t == QLatin1String("fontweights") || t == QLatin1String("fontweight")) return mapWeight();
  // "dimension" and "number" say too little on their own, so a word about text must appear in the
  // path as well.
  if (t == QLatin1String("fontsizes") || t == QLatin1String("fontsize") ||
      ((t == QLatin1String("dimension") || t == QLatin1String("number")) &&
       AnyWordIn(AWords, "|typography|type|text|font|fonts|textstyle|textstyles|")))
    return mapFontSize();
  if (AnyWordIn(AWords, "|shadow|shadows|elevation|box-shadow|boxshadow|")) return mapShadow();
  return false;
}

// Raises EUIFigmaTokens when the root is not an object; a token that cannot be mapped only ends up
// in the ignored list.
void TUIFigmaReader::Run(const QString& AJson, TUIFigmaImport& AImport) {
  OrderedJson root;
  try {
    root = ParseOrderedJson(AJson);
  } catch (const EJsonSyntax&) {
    // A syntax error leaves an empty value for the root check below to judge.
    root = OrderedJson();
  }
  if (!root.IsObject())
    throw EUIFigmaTokens(UITranslate(QStringLiteral("JSON de tokens inválido: a raiz precisa ser um objeto.")));
  FLeaves.clear();
  FIndex.clear();
  Collect(root, QString(), QString());
  for (const TUIFigmaLeaf& leaf : FLeaves) {
    const QStringList words = FigmaPathWords(leaf.Path);
    bool otherMode = false;
    // The last word is left out, so in light mode dark/primary is skipped but neutral/dark is
    // still a token name.
    for (qsizetype i = 0; i + 1 < words.size(); ++i)
      if ((words[i] == QLatin1String("light") || words[i] == QLatin1String("dark")) && words[i] != FMode)
        otherMode = true;
    // Leaves of the other mode appear in neither list, yet they stay in the index and can be the
    // target of an alias.
    if (otherMode) continue;
    (MapLeaf(leaf, words, AImport) ? FApplied : FIgnored) << leaf.Path;
  }
  AImport.Applied = FApplied;
  AImport.Ignored = FIgnored;
  AImport.Warnings = FWarnings;
}

// Groups are copied whole, which is right because ImportFigmaTokens filled them with the base
// values first. Colours go one by one, leaving the rest as derived. The palette is not handled
// here.
void TUIFigmaImport::ApplyTo(TUITokens& ATokens) const {
  if (Groups.Has(TUIFigmaGroup::fgTypography)) ATokens.Typography = Typography;
  if (Groups.Has(TUIFigmaGroup::fgSpacing)) ATokens.Spacing = Spacing;
  if (Groups.Has(TUIFigmaGroup::fgRadius)) ATokens.Radius = Radius;
  if (Groups.Has(TUIFigmaGroup::fgShadow)) ATokens.Shadow = Shadow;
  if (Groups.Has(TUIFigmaGroup::fgElevation)) ATokens.Elevation = Elevation;
  for (int f = 0; f < UIFigmaColorFieldCount; ++f)
    if (ColorFields.Has(TUIFigmaColorField(f)))
      ColorTokenField(ATokens.Color, TUIFigmaColorField(f)) = Colors[size_t(f)];
}

QString TUIFigmaImport::Summary() const {
  return UITranslateFmt(QStringLiteral("%d tokens aplicados, %d ignorados, %d avisos"),
                        {int(Applied.size()), int(Ignored.size()), int(Warnings.size())});
}

TUIFigmaImport ImportFigmaTokens(const QString& AJson, const TUIThemePalette& ABasePalette,
                                 const TUITokens& ABaseTokens, const QString& AMode) {
  TUIFigmaImport result;
  // Starting from the base values means that a file with a single radius leaves the other radii as
  // they were.
  result.Palette = ABasePalette;
  result.Typography = ABaseTokens.Typography;
  result.Spacing = ABaseTokens.Spacing;
  result.Radius = ABaseTokens.Radius;
  result.Shadow = ABaseTokens.Shadow;
  result.Elevation = ABaseTokens.Elevation;
  QString mode = AMode;
  // Without a given mode the base palette decides, so a dark theme reads the dark values of a file
  // that has both.
  if (mode.isEmpty()) mode = ABasePalette.IsDark ? QStringLiteral("dark") : QStringLiteral("light");
  TUIFigmaReader reader(mode);
  reader.Run(AJson, result);
  return result;
}

TUIFigmaImport LoadFigmaTokens(TUIThemeEngine& AEngine, const QString& AJson, const QString& AMode) {
  TUIFigmaImport imported = ImportFigmaTokens(AJson, AEngine.ActivePalette(), AEngine.Tokens(), AMode);
  // The file's groups go in over the palette's tokens for this one derivation.
  TUITokenPostProcessor previous = RegisterTokenPostProcessor(nullptr);
  // The earlier processor runs first so that the imported values have the last word. The lambda
  // refers to local variables and therefore must be unregistered before this function returns.
  RegisterTokenPostProcessor([&](TUITokens& ATokens, const TUIThemePalette& APalette) {
    if (previous) previous(ATokens, APalette);
    imported.ApplyTo(ATokens);
  });
  try {
    AEngine.SetCustomPalette(imported.Palette);
  } catch (...) {
    // The earlier processor is put back on failure too, or the engine would keep a callback into
    // variables that no longer exist.
    RegisterTokenPostProcessor(previous);
    throw;
  }
  RegisterTokenPostProcessor(previous);
  return imported;
}
