/*
 * Builds and paints the panel shown in place of missing content: an illustration, a title, a
 * description and up to two buttons. Options or direct arguments become a content record,
 * BuildEmptyLayout fits that record into a rectangle, and PaintEmptyState draws the result. Layout
 * and painting both take their sizes and fonts from MetricsFor, so they must be given the same
 * content and theme tokens. Mouse handling uses the button rectangles of the same layout, where an
 * empty rectangle means that the button is absent.
 */
#include "UI.EmptyState.Art.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "UI.Fonts.h"
#include "UI.GlyphCache.h"
#include "UI.Locale.h"
#include "UI.Painter.h"
#include "UI.Theme.h"

namespace {

// Kept untranslated, because ContentFor compares the caption with it to tell whether the default
// is still in place.
const QString kClearFilter = QStringLiteral("Limpar filtro");

// Half-open, as hit tests of neighbouring rectangles must not both answer.
bool RectHas(const QRectF& R, const QPointF& P) {
  // An absent button has an empty rectangle and so is never hit.
  return !R.isEmpty() && P.x() >= R.left() && P.x() < R.right() && P.y() >= R.top() && P.y() < R.bottom();
}

// The light tokens stand in when no theme engine exists yet, so that layout and painting work
// without one.
TUITokens TokensOrLight() {
  if (TUIThemeEngine* engine = TUIThemeEngine::Current()) return engine->Tokens();
  return TUITokenFactory::BuildLight();
}

// ---- illustrations ---------------------------------------------------------------

// Outlines are 2.5 wide with round caps and joins unless a body says otherwise.
#define EMPTY_STROKE R"( stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round")"

// The start of each built-in drawing: a backdrop disc, a ground line and two small ornaments. The
// svg element is left open here, and BuildIllustrationSvg closes it after the body. The bodies are
// drawn in the same 160 by 120 coordinates, and the names in braces are replaced by theme colours.
const char* const kFrameHead =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 160 120" fill="none">)"
    R"(<circle cx="80" cy="60" r="50" fill="{back}"/>)"
    R"(<path d="M30 106H130" stroke="{line}")" EMPTY_STROKE R"( stroke-opacity="0.3"/>)"
    R"(<circle cx="27" cy="36" r="3.5" fill="{soft}" stroke="{primary}" stroke-width="1.5"/>)"
    R"(<path d="M136 22V31M131.5 26.5H140.5" stroke="{primary}" stroke-width="2" stroke-linecap="round" )"
    R"(opacity="0.7"/>)";

// A page of text under a magnifier with a cross in its lens. The cross and the handle are placed
// from the lens centre at 96, 64, so the three have to move together.
const char* const kNoResults =
    R"(<rect x="32" y="28" width="66" height="66" rx="9" fill="{surface}" stroke="{line}")" EMPTY_STROKE R"(/>)"
    R"(<path d="M44 44H76M44 56H86M44 68H68" stroke="{line}")" EMPTY_STROKE R"( opacity="0.45"/>)"
    R"(<circle cx="96" cy="64" r="22" fill="{soft}" stroke="{primary}" stroke-width="3.5"/>)"
    R"(<path d="M112.5 80.5L122.4 90.4" stroke="{primary}" stroke-width="7" stroke-linecap="round"/>)"
    R"(<path d="M89 57L103 71M103 57L89 71" stroke="{primary}" stroke-width="3" stroke-linecap="round"/>)";

// A cloud with a broken line and a bolt. The badge with the exclamation mark comes last because it
// overlaps the edge of the cloud.
const char* const kNetworkError =
    R"(<path d="M50 88H110A16 16 0 0 0 110 56A26 26 0 0 0 62 52A19 19 0 0 0 50 88Z" fill="{surface}" )"
    R"(stroke="{line}")" EMPTY_STROKE R"(/>)"
    R"(<path d="M62 70H72M90 70H100" stroke="{line}")" EMPTY_STROKE R"(/>)"
    R"(<path d="M83 59L76 71H86L79 81" stroke="{primary}")" EMPTY_STROKE R"(/>)"
    R"(<circle cx="114" cy="88" r="13" fill="{primary}"/>)"
    R"(<path d="M114 81.5V88.5" stroke="{onprimary}")" EMPTY_STROKE R"(/>)"
    R"(<circle cx="114" cy="94" r="1.6" fill="{onprimary}"/>)";

// A shield with a padlock. The lock body follows the shackle and starts at y 60, so it covers the
// shackle's ends at y 62.
const char* const kNoPermission =
    R"(<path d="M80 20L112 31V56C112 76 98 90 80 97C62 90 48 76 48 56V31Z" fill="{surface}" )"
    R"(stroke="{line}")" EMPTY_STROKE
    R"(/>)"
    R"(<path d="M69 62A11 11 0 0 1 91 62" stroke="{primary}" stroke-width="3.5" stroke-linecap="round"/>)"
    R"(<rect x="61" y="60" width="38" height="30" rx="7" fill="{soft}" stroke="{primary}" stroke-width="3"/>)"
    R"(<circle cx="80" cy="72" r="4" fill="{primary}"/>)"
    R"(<path d="M80 72V82" stroke="{primary}")" EMPTY_STROKE R"(/>)";

// An empty tray with a tick in a disc above it. The soft front of the tray is painted over the
// plain rectangle.
const char* const kAllDone =
    R"(<rect x="40" y="56" width="80" height="46" rx="8" fill="{surface}" stroke="{line}")" EMPTY_STROKE R"(/>)"
    R"(<path d="M40 80H60L65 88H95L100 80H120V94A8 8 0 0 1 112 102H48A8 8 0 0 1 40 94Z" fill="{soft}" )"
    R"(stroke="{line}")" EMPTY_STROKE R"(/>)"
    R"(<circle cx="80" cy="36" r="15" fill="{primary}"/>)"
    R"(<path d="M73 36.5L78 41.5L87.5 31" stroke="{onprimary}" stroke-width="3" stroke-linecap="round" )"
    R"(stroke-linejoin="round"/>)"
    R"(<path d="M57 36H61M99 36H103M63.5 19.5L66.5 22.5M96.5 19.5L93.5 22.5" stroke="{primary}" stroke-width="2" )"
    R"(stroke-linecap="round" opacity="0.6"/>)";

// A dashed frame with a plus sign and two sparkles. The stroke macro holds attributes only, which
// lets the dash pattern be added within the same tag.
const char* const kFirstUse =
    R"(<rect x="40" y="26" width="80" height="70" rx="11" fill="{surface}" stroke="{line}")" EMPTY_STROKE
    R"( stroke-dasharray="6 6"/>)"
    R"(<circle cx="80" cy="61" r="17" fill="{primary}"/>)"
    R"(<path d="M72 61H88M80 53V69" stroke="{onprimary}" stroke-width="3.5" stroke-linecap="round"/>)"
    R"(<path d="M124 30C125 35 127 37 132 38C127 39 125 41 124 46C123 41 121 39 116 38C121 37 123 35 124 30Z" )"
    R"(fill="{primary}"/>)"
    R"(<path d="M34 85C34.7 89 35 90.3 40 91C35 91.7 34.7 93 34 97C33.3 93 33 91.7 28 91C33 90.3 33.3 89 34 85Z" )"
    R"(fill="{soft}" stroke="{primary}" stroke-width="1.2" stroke-linejoin="round"/>)";

// A window with a header and faint rows. The frame is drawn twice, first as a fill and again as an
// outline after the header band, which would otherwise cover the inner half of the line.
const char* const kNoData = R"(<rect x="42" y="28" width="76" height="70" rx="9" fill="{surface}"/>)"
                            R"(<path d="M42 37A9 9 0 0 1 51 28H109A9 9 0 0 1 118 37V45H42Z" fill="{soft}"/>)"
                            R"(<rect x="42" y="28" width="76" height="70" rx="9" stroke="{line}")" EMPTY_STROKE R"(/>)"
                            R"(<path d="M42 45H118" stroke="{line}")" EMPTY_STROKE R"(/>)"
                            R"(<circle cx="52" cy="36.5" r="2.5" fill="{primary}"/>)"
                            R"(<path d="M60 36.5H86" stroke="{primary}")" EMPTY_STROKE R"(/>)"
                            R"(<path d="M53 58H97M53 70H83M53 82H91" stroke="{line}")" EMPTY_STROKE
                            R"( stroke-dasharray="2 6" opacity="0.45"/>)"
                            R"(<circle cx="116" cy="90" r="13" fill="{primary}"/>)"
                            R"(<circle cx="116" cy="90" r="5" stroke="{onprimary}" stroke-width="2.5"/>)";

#undef EMPTY_STROKE

// Values without a drawing of their own fall back to kNoData. BuildIllustrationSvg deals with
// eiNone and eiCustom before it gets here.
const char* BodyOf(TUIEmptyIllustration A) {
  switch (A) {
    case TUIEmptyIllustration::eiNoResults: return kNoResults;
    case TUIEmptyIllustration::eiNetworkError: return kNetworkError;
    case TUIEmptyIllustration::eiNoPermission: return kNoPermission;
    case TUIEmptyIllustration::eiAllDone: return kAllDone;
    case TUIEmptyIllustration::eiFirstUse: return kFirstUse;
    default: return kNoData;
  }
}

// Ties a placeholder to a colour member rather than to a colour, so one table serves any theme.
struct Placeholder {
  const char* Name;
  TAlphaColor TUIColorTokens::*Token;
};

// In replacement order.
const Placeholder kPlaceholders[] = {
    {"{primary}", &TUIColorTokens::Primary},     {"{soft}", &TUIColorTokens::PrimarySubtle},
    {"{onprimary}", &TUIColorTokens::PrimaryFG}, {"{line}", &TUIColorTokens::FGMuted},
    {"{back}", &TUIColorTokens::BGSubtle},       {"{surface}", &TUIColorTokens::BG},
};

QString ReplacePlaceholders(QString ASvg, const TUIColorTokens& C) {
  // The inserted text has the form #RRGGBB and holds no braces, so one replacement cannot create a
  // placeholder for a later one.
  for (const Placeholder& ph : kPlaceholders)
    ASvg.replace(QLatin1String(ph.Name), EmptyColorHex(C.*ph.Token), Qt::CaseSensitive);
  return ASvg;
}

// ---- layout ------------------------------------------------------------------

struct Metrics {
  // MetricsFor fills this by position. A member that is added or moved here needs the same change
  // in both of its lists.
  float ArtW, ArtH, MinArtH, GapArt, GapDesc, GapButtons, ButtonH;
  int MaxLines;
  QFont TitleFont, DescFont, ButtonFont;
  float TitleLH, DescLH;
};

// Both sizes keep the 4:3 shape of the drawings, 88 by 66 and 160 by 120. The compact form also
// has smaller fonts and gaps, and allows two description lines instead of three.
Metrics MetricsFor(bool ACompact, const TUITokens& T) {
  const TUITypographyTokens& ty = T.Typography;
  const QString& fam = ty.FamilyPrimary;
  if (ACompact)
    return {88,
            66,
            40,
            8,
            2,
            10,
            28,
            2,
            TUIFontManager::GetFont(fam, ty.SM.Size, ty.WeightSemiBold),
            TUIFontManager::GetFont(fam, ty.XS.Size, 400),
            TUIFontManager::GetFont(fam, ty.XS.Size, ty.WeightMedium),
            ty.SM.LineHeight,
            ty.XS.LineHeight};
  return {160,
          120,
          72,
          16,
          6,
          20,
          34,
          3,
          TUIFontManager::GetFont(fam, ty.LG.Size, ty.WeightSemiBold),
          TUIFontManager::GetFont(fam, ty.SM.Size, 400),
          TUIFontManager::GetFont(fam, ty.SM.Size, ty.WeightMedium),
          ty.LG.LineHeight,
          ty.SM.LineHeight};
}

// Drops the last character, never half of a surrogate pair.
void ChopOne(QString& S) {
  int n = 1;
  // An emoji, for example, often takes two units and is removed as a whole; a lone half counts as
  // one.
  if (S.size() >= 2 && S.at(S.size() - 1).isLowSurrogate() && S.at(S.size() - 2).isHighSurrogate()) n = 2;
  S.chop(n);
}

// Returns at most AAllowed lines. When text had to be cut, the last line ends in an ellipsis, and
// with no room at all the result is empty.
QStringList WrapDescription(const QString& AText, float AWidth, int AAllowed, const QFont& AFont) {
  if (AText.isEmpty() || AAllowed <= 0) return {};
  QStringList lines = WrapText(AText, AWidth, AFont);
  if (lines.size() <= AAllowed) return lines;
  lines = lines.mid(0, AAllowed);
  const QString ellipsis = QStringLiteral("\u2026");
  // Shortened until the line fits together with the ellipsis, then stripped of trailing spaces so
  // that the dots follow a word. If nothing fits, the ellipsis stands alone.
  QString last = lines.last();
  while (!last.isEmpty() && MeasureText(last + ellipsis, AFont) > AWidth) ChopOne(last);
  while (!last.isEmpty() && last.back().isSpace()) last.chop(1);
  lines.last() = last + ellipsis;
  return lines;
}

}  // namespace

// ---- layout record ---------------------------------------------------------------

TUIEmptyButton TUIEmptyLayout::ButtonAt(const QPointF& APoint) const {
  if (RectHas(Primary, APoint)) return TUIEmptyButton::ebPrimary;
  if (RectHas(Secondary, APoint)) return TUIEmptyButton::ebSecondary;
  return TUIEmptyButton::ebNone;
}

QRectF TUIEmptyLayout::ButtonRect(TUIEmptyButton AButton) const {
  switch (AButton) {
    case TUIEmptyButton::ebPrimary: return Primary;
    case TUIEmptyButton::ebSecondary: return Secondary;
    // The empty rectangle tells PaintContent that there is no button to ring.
    default: return QRectF(0, 0, 0, 0);
  }
}

// ---- texts -----------------------------------------------------------------------

QString EmptyDefaultTitle(TUIEmptyIllustration A) {
  // Translated on each call and not stored, so a later call can follow a change of language.
  switch (A) {
    case TUIEmptyIllustration::eiNoResults: return UITranslate(QStringLiteral("Nenhum resultado"));
    case TUIEmptyIllustration::eiNetworkError: return UITranslate(QStringLiteral("Não foi possível conectar"));
    case TUIEmptyIllustration::eiNoPermission: return UITranslate(QStringLiteral("Acesso restrito"));
    case TUIEmptyIllustration::eiAllDone: return UITranslate(QStringLiteral("Tudo em dia"));
    case TUIEmptyIllustration::eiFirstUse: return UITranslate(QStringLiteral("Comece por aqui"));
    default: return UITranslate(QStringLiteral("Nenhum dado por aqui"));
  }
}

QString EmptyDefaultDescription(TUIEmptyIllustration A) {
  switch (A) {
    case TUIEmptyIllustration::eiNoResults:
      return UITranslate(QStringLiteral("Nada corresponde ao filtro. Tente outros termos."));
    case TUIEmptyIllustration::eiNetworkError:
      return UITranslate(QStringLiteral("Verifique a conexão e tente de novo."));
    case TUIEmptyIllustration::eiNoPermission:
      return UITranslate(QStringLiteral("Você não tem permissão para ver este conteúdo."));
    case TUIEmptyIllustration::eiAllDone: return UITranslate(QStringLiteral("Não há nada pendente por aqui."));
    case TUIEmptyIllustration::eiFirstUse: return UITranslate(QStringLiteral("Crie o primeiro item para começar."));
    default: return UITranslate(QStringLiteral("Quando houver registros, eles aparecem aqui."));
  }
}

// Empty texts are replaced by the defaults of the illustration, so a caller cannot get a blank
// title by passing one. The secondary action and the custom SVG are not set here; callers add them
// to the result.
TUIEmptyContent MakeEmptyContent(TUIEmptyIllustration AIllustration, const QString& ATitle, const QString& ADescription,
                                 const QString& APrimaryAction, bool ACompact) {
  TUIEmptyContent c;
  c.Illustration = AIllustration;
  c.Title = ATitle.isEmpty() ? EmptyDefaultTitle(AIllustration) : ATitle;
  c.Description = ADescription.isEmpty() ? EmptyDefaultDescription(AIllustration) : ADescription;
  c.PrimaryAction = APrimaryAction;
  c.Compact = ACompact;
  return c;
}

// ---- options -----------------------------------------------------------------------

TUIEmptyStateOptions::TUIEmptyStateOptions(TUIEmptyIllustration ADefaultIllustration, const QString& ADefaultTitle,
                                           const QString& ADefaultDescription)
    : FIllustration(ADefaultIllustration),
      FDefaultIllustration(ADefaultIllustration),
      FDefaultTitle(ADefaultTitle),
      FDefaultDescription(ADefaultDescription),
      FClearFilterCaption(kClearFilter) {}

void TUIEmptyStateOptions::Changed() {
  if (OnChange) OnChange(this);
}

// The defaults given to the constructor are not copied: they stay with this object, and ContentFor
// goes on using them for texts left empty. Listeners are told once, even if nothing differed.
void TUIEmptyStateOptions::Assign(const TUIEmptyStateOptions& S) {
  FEnabled = S.FEnabled;
  FIllustration = S.FIllustration;
  FTitle = S.FTitle;
  FDescription = S.FDescription;
  FFilteredIllustration = S.FFilteredIllustration;
  FFilteredTitle = S.FFilteredTitle;
  FFilteredDescription = S.FFilteredDescription;
  FClearFilterCaption = S.FClearFilterCaption;
  FCustomSvg = S.FCustomSvg;
  Changed();
}

// Each setter ignores an unchanged value, so OnChange fires only for a real difference.
#define EMPTY_SETTER(Name, Type)                      \
  void TUIEmptyStateOptions::Set##Name(Type AValue) { \
    if (F##Name == AValue) return;                    \
    F##Name = AValue;                                 \
    Changed();                                        \
  }
EMPTY_SETTER(Enabled, bool)
EMPTY_SETTER(Illustration, TUIEmptyIllustration)
EMPTY_SETTER(Title, const QString&)
EMPTY_SETTER(Description, const QString&)
EMPTY_SETTER(FilteredIllustration, TUIEmptyIllustration)
EMPTY_SETTER(FilteredTitle, const QString&)
EMPTY_SETTER(FilteredDescription, const QString&)
EMPTY_SETTER(ClearFilterCaption, const QString&)
EMPTY_SETTER(CustomSvg, const QString&)
#undef EMPTY_SETTER

TUIEmptyContent TUIEmptyStateOptions::ContentFor(bool AFiltered, bool ACompact) const {
  TUIEmptyContent c;
  if (AFiltered) {
    // The default caption is translated here, while a caption set by the program is shown as it
    // is. An empty one leaves the panel without a button.
    const QString clear = FClearFilterCaption == kClearFilter ? UITranslate(kClearFilter) : FClearFilterCaption;
    c = MakeEmptyContent(FFilteredIllustration, FFilteredTitle, FFilteredDescription, clear, ACompact);
  } else {
    QString title = FTitle, desc = FDescription;
    // The constructor's texts belong to its illustration. Once another one is chosen they no
    // longer apply, and MakeEmptyContent supplies the texts of the new illustration.
    if (FIllustration == FDefaultIllustration) {
      if (title.isEmpty() && !FDefaultTitle.isEmpty()) title = UITranslate(FDefaultTitle);
      if (desc.isEmpty() && !FDefaultDescription.isEmpty()) desc = UITranslate(FDefaultDescription);
    }
    // The empty action means that the unfiltered panel offers no button.
    c = MakeEmptyContent(FIllustration, title, desc, QString(), ACompact);
  }
  // Passed along in both cases, but drawn only when the illustration is eiCustom.
  c.CustomSvg = FCustomSvg;
  return c;
}

// ---- illustrations -------------------------------------------------------------------

QString EmptyColorHex(TAlphaColor C) {
  // Alpha is dropped and each channel is padded to two digits: 0xFF0A82F6 becomes #0A82F6.
  return QStringLiteral("#%1%2%3")
      .arg((C >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
      .arg((C >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
      .arg(C & 0xFF, 2, 16, QLatin1Char('0'))
      .toUpper();
}

// The painter uses this to choose between filling theme colours into a custom drawing and drawing
// it in one muted colour.
bool SvgHasColorPlaceholder(const QString& ASvg) {
  for (const Placeholder& ph : kPlaceholders)
    if (ASvg.contains(QLatin1String(ph.Name), Qt::CaseSensitive)) return true;
  return false;
}

// A custom drawing has to be a complete SVG, since only the built-in ones receive the shared frame
// and the closing tag.
QString BuildIllustrationSvg(TUIEmptyIllustration A, const TUIColorTokens& C, const QString& ACustomSvg) {
  if (A == TUIEmptyIllustration::eiNone) return QString();
  if (A == TUIEmptyIllustration::eiCustom) return ReplacePlaceholders(ACustomSvg, C);
  return ReplacePlaceholders(QLatin1String(kFrameHead) + QString::fromUtf8(BodyOf(A)) + QStringLiteral("</svg>"), C);
}

// ---- layout --------------------------------------------------------------------------

TUIEmptyLayout BuildEmptyLayout(const QRectF& ABounds, const TUIEmptyContent& AContent) {
  // PaintEmptyState looks up the tokens again when it draws, so a layout built here should be
  // rebuilt after a theme change.
  return BuildEmptyLayout(ABounds, AContent, TokensOrLight());
}

TUIEmptyLayout BuildEmptyLayout(const QRectF& ABounds, const TUIEmptyContent& C, const TUITokens& T) {
  TUIEmptyLayout L;
  L.Bounds = ABounds;
  const Metrics m = MetricsFor(C.Compact, T);
  const float W = float(ABounds.width()), H = float(ABounds.height());
  // Leaves 16 on either side. The text column is also capped at 360: a width of 300 gives 268 for
  // both values, a width of 500 gives 468 and 360.
  const float t = std::max(0.0f, W - 32);
  const float u = std::min(360.0f, t);

  const bool hasP = !C.PrimaryAction.isEmpty(), hasS = !C.SecondaryAction.isEmpty();
  const float capP = hasP ? float(MeasureText(C.PrimaryAction, m.ButtonFont)) : 0;
  const float capS = hasS ? float(MeasureText(C.SecondaryAction, m.ButtonFont)) : 0;
  // A button is its caption plus 32, but at least 96 wide.
  float wP = hasP ? std::max(96.0f, capP + 32) : 0;
  float wS = hasS ? std::max(96.0f, capS + 32) : 0;
  bool stacked = false;
  // Two buttons that do not fit side by side are first narrowed and then stacked. With 200
  // available, captions of 70 need 102 + 8 + 102 = 212, but narrowed 90 + 8 + 90 = 188 fits.
  // Captions of 80 still need 208 when narrowed, so they are stacked at their full widths.
  if (hasP && hasS && wP + 8 + wS > t) {
    const float nP = std::max(72.0f, capP + 20), nS = std::max(72.0f, capS + 20);
    if (nP + 8 + nS <= t) {
      wP = nP;
      wS = nS;
    } else {
      stacked = true;
    }
  }
  const float buttonsH = !(hasP || hasS) ? 0 : stacked ? 2 * m.ButtonH + 8 : m.ButtonH;

  // The usable height, with 12 kept free at the top and bottom.
  const float R = H - 24;
  // Sums the height already taken. Title and buttons are counted first because they are placed
  // whatever the height; the illustration and then the description get what is left.
  float F = m.TitleLH;
  if (hasP || hasS) F += m.GapButtons + buttonsH;

  float artW = 0, artH = 0;
  // A custom illustration without any SVG reserves no space.
  const bool wantsArt = C.Illustration != TUIEmptyIllustration::eiNone &&
                        !(C.Illustration == TUIEmptyIllustration::eiCustom && C.CustomSvg.isEmpty());
  if (wantsArt) {
    // Shrinks to the available width and height but never enlarges. At a height of 200 with a
    // title line of 28 and one button, 176 - 82 - 16 leaves 78 of 120, a scale of 0.65.
    const float s = std::min({1.0f, t / m.ArtW, (R - F - m.GapArt) / m.ArtH});
    // Below the minimum height the illustration is left out and its space goes to the description.
    // This also catches the zero or negative scale of a tiny rectangle. The 78 above passes the
    // limit of 72 and gives a picture of 104 by 78.
    if (m.ArtH * s >= m.MinArtH) {
      L.ShowArt = true;
      artW = m.ArtW * s;
      artH = m.ArtH * s;
      F += artH + m.GapArt;
    }
  }

  // Only whole lines count. At a height of 300 with the same title and button, the full
  // illustration brings the used height to 218. With lines of 20, (276 - 218 - 6) / 20 is 2.6, so
  // two lines are allowed. A negative result means none.
  const float room = (R - F - m.GapDesc) / m.DescLH;
  const int allowed = std::min(m.MaxLines, room > 0 ? int(std::floor(room)) : 0);
  L.DescLines = WrapDescription(C.Description, u, allowed, m.DescFont);
  L.ShowDescription = !L.DescLines.isEmpty();
  const float descH = float(L.DescLines.size()) * m.DescLH;

  // Must add up the same heights and gaps that the placement below steps through, or the block is
  // no longer centred.
  const float total = F + (L.ShowDescription ? m.GapDesc + descH : 0);
  const float cx = float(ABounds.center().x());
  // When the block is taller than the bounds this starts above them, and PaintEmptyState clips
  // what sticks out.
  float y = float(ABounds.center().y()) - total / 2;
  if (L.ShowArt) {
    L.Art = QRectF(cx - artW / 2, y, artW, artH);
    y += artH + m.GapArt;
  }
  L.Title = QRectF(cx - u / 2, y, u, m.TitleLH);
  y += m.TitleLH;
  if (L.ShowDescription) {
    L.Description = QRectF(cx - u / 2, y + m.GapDesc, u, descH);
    y += m.GapDesc + descH;
  }
  // Harmless without buttons, as y is not used again and the total did not include this gap.
  y += m.GapButtons;
  if (stacked) {
    L.Primary = QRectF(cx - wP / 2, y, wP, m.ButtonH);
    L.Secondary = QRectF(cx - wS / 2, y + m.ButtonH + 8, wS, m.ButtonH);
  } else if (hasP || hasS) {
    // The row is centred as a whole: widths of 112 and 96 make 216, so it starts 108 left of the
    // centre. An absent button has width 0 and adds no gap.
    const float pair = wP + wS + (hasP && hasS ? 8 : 0);
    float x = cx - pair / 2;
    if (hasP) {
      L.Primary = QRectF(x, y, wP, m.ButtonH);
      x += wP + 8;
    }
    if (hasS) L.Secondary = QRectF(x, y, wS, m.ButtonH);
  }
  return L;
}

// ---- painting ------------------------------------------------------------------------

namespace {

void PaintContent(QPainter& p, const TUIEmptyLayout& L, const TUIEmptyContent& C, const TUITokens& T,
                  TUIEmptyButton AHot, TUIEmptyButton AFocused, float AProgress) {
  const TUIColorTokens& col = T.Color;
  // Must match the metrics used for the layout, as the line height and the fonts are not kept in
  // the layout record.
  const Metrics m = MetricsFor(C.Compact, T);
  p.setRenderHint(QPainter::Antialiasing);
  if (L.ShowArt) {
    // Built-in drawings and custom ones with placeholders get their colours through the text of
    // the SVG. Other custom drawings are handed over unchanged, with the muted colour as an
    // argument.
    if (C.Illustration != TUIEmptyIllustration::eiCustom || SvgHasColorPlaceholder(C.CustomSvg))
      DrawSvg(p, BuildIllustrationSvg(C.Illustration, col, C.CustomSvg), L.Art, 1, 0);
    else
      DrawSvg(p, C.CustomSvg, L.Art, 1, col.FGMuted);
  }
  DrawTextInRect(p, C.Title, L.Title, m.TitleFont, col.FG, TUITextAlign::taCenter, false);
  for (int i = 0; i < L.DescLines.size(); ++i) {
    // The text was already wrapped, so each line gets a band of its own: with a line height of 20
    // the third one starts 40 below the top.
    const QRectF band(L.Description.left(), L.Description.top() + i * m.DescLH, L.Description.width(), m.DescLH);
    DrawTextInRect(p, L.DescLines[i], band, m.DescFont, col.FGSubtle, TUITextAlign::taCenter, false);
  }
  const float radius = T.Radius.MD;
  if (!L.Primary.isEmpty()) {
    FillRoundRect(p, L.Primary, radius, AHot == TUIEmptyButton::ebPrimary ? col.PrimaryHover : col.Primary);
    DrawTextInRect(p, C.PrimaryAction, L.Primary, m.ButtonFont, col.PrimaryFG, TUITextAlign::taCenter, false);
  }
  if (!L.Secondary.isEmpty()) {
    FillRoundRect(p, L.Secondary, radius, AHot == TUIEmptyButton::ebSecondary ? col.BGMuted : col.BGSubtle);
    DrawRoundBorder(p, L.Secondary, radius, col.Border, T.Size.BorderWidth);
    DrawTextInRect(p, C.SecondaryAction, L.Secondary, m.ButtonFont, col.FG, TUITextAlign::taCenter, false);
  }
  const QRectF ring = L.ButtonRect(AFocused);
  // The progress sets the alpha of the ring, so it can fade in and out. ButtonRect gives an empty
  // rectangle when no button has the focus.
  if (AProgress > 0 && !ring.isEmpty()) DrawFocusRing(p, ring, radius, ColorWithAlpha(col.Primary, AProgress), 2, 2);
}

}  // namespace

void PaintEmptyState(QPainter& p, const TUIEmptyLayout& L, const TUIEmptyContent& C, float AOpacity,
                     TUIEmptyButton AHot, TUIEmptyButton AFocused, float AFocusProgress) {
  // Rounded to 255 steps, so an opacity of 0.5 gives 128, and one as small as 0.001 gives 0 and
  // draws nothing.
  const int alpha = int(std::lround(std::clamp(AOpacity, 0.0f, 1.0f) * 255));
  if (alpha == 0 || L.Bounds.isEmpty()) return;
  const TUITokens T = TokensOrLight();
  // Shared by the two ways of drawing below, so that the faded and the solid panel look the same.
  auto paint = [&](QPainter& q) { PaintContent(q, L, C, T, AHot, AFocused, AFocusProgress); };
  // A small rectangle cannot hold everything; what does not fit is cut at its edges.
  if (alpha < 255 && DrawRasterLayer(p, L.Bounds, alpha / 255.0f, [&](QPainter& q, const QRectF&) {
        // The layer starts at its own origin while the layout uses the coordinates of the target,
        // so the offset is taken out. Fading the finished layer keeps overlapping parts, such as a
        // caption on its button, from showing through each other.
        q.translate(-L.Bounds.topLeft());
        paint(q);
      }))
    return;
  // Reached when the panel is opaque or when no layer could be drawn.
  p.save();
  p.setClipRect(L.Bounds, Qt::IntersectClip);
  // Multiplied into the painter's opacity so that a fade set by the caller is kept. Here the
  // opacity applies to each shape by itself, not to the panel as a whole.
  if (alpha < 255) p.setOpacity(p.opacity() * alpha / 255.0);
  paint(p);
  // Gives the caller back its clip and opacity, along with the antialiasing hint changed in
  // PaintContent.
  p.restore();
}
