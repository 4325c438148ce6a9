/*
 * Tests the empty-state display from the pure layout up to the live widget. Content is built
 * first, BuildEmptyLayout turns it and a rectangle into positions, and PaintEmptyState draws that
 * layout, so the early tests need no window. The later ones show the widget and drive it by mouse,
 * keys, the accessibility interface and its entrance animation. Theme mode, language and reduced
 * motion are process-wide, so a test that changes them must leave them at their usual values.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <QTest>

#include "TestSupport.h"
#include "UI.EmptyState.h"
#include "UI.Fonts.h"
#include "UI.Locale.h"
#include "UI.Painter.h"
#include "UI.Theme.h"

namespace {

using Ill = TUIEmptyIllustration;
using Btn = TUIEmptyButton;

// Long enough to wrap to at least five lines at 360 wide, so both the three-line and the two-line
// limit have something to cut.
const QString kLong = QStringLiteral(
    "As vendas do período aparecem aqui assim que o primeiro cupom for emitido no caixa. Enquanto isso, confira "
    "se o caixa está aberto, se a impressora fiscal responde e se o certificado digital da loja continua válido; "
    "depois volte a esta tela e atualize a lista para ver o movimento do dia inteiro.");

// The title is passed empty, so a title that shows up in these layouts is not one the test
// supplied.
TUIEmptyContent Content(Ill AIll, const QString& APrimary = {}, const QString& ASecondary = {}, bool ACompact = false,
                        const QString& ADesc = {}) {
  TUIEmptyContent c = MakeEmptyContent(AIll, {}, ADesc, APrimary, ACompact);
  c.SecondaryAction = ASecondary;
  return c;
}

// Sets the process-wide reduced-motion flag for one scope. Old is initialised from the current
// flag before the constructor body changes it, and the destructor writes it back, so the setting
// is restored even when an ASSERT returns early from the test.
struct ReducedMotion {
  explicit ReducedMotion(bool AOn) : Old(UIReducedMotion) { TUIThemeEngine::Current()->SetReducedMotion(AOn); }
  ~ReducedMotion() { TUIThemeEngine::Current()->SetReducedMotion(Old); }
  bool Old;
};

}  // namespace

TEST(EmptyStateArt, LaysOutArtTextsAndButtonsForTheRoomThereIs) {
  // Tokens are built directly instead of read from the engine, so the expected sizes do not depend
  // on the current theme mode.
  const TUITokens T = TUITokenFactory::BuildLight();
  struct Case {
    const char* Name;
    QSizeF Size;
    TUIEmptyContent C;
    bool Art;
    float ArtH;  // when shown
  } cases[] = {
      {"room to spare", {600, 500}, Content(Ill::eiNoData), true, 120},
      {"scaled down", {600, 150}, Content(Ill::eiNoResults), true, 126 - 28 - 16},
      {"too low", {600, 130}, Content(Ill::eiNoResults), false, 0},
      {"compact scaled", {400, 100}, Content(Ill::eiAllDone, {}, {}, true), true, 76 - 20 - 8},
      {"compact too low", {400, 80}, Content(Ill::eiAllDone, {}, {}, true), false, 0},
      {"compact capped", {400, 400}, Content(Ill::eiFirstUse, {}, {}, true), true, 66},
      {"narrower than the margins", {30, 400}, Content(Ill::eiNoData), false, 0},
      {"no illustration", {600, 500}, Content(Ill::eiNone), false, 0},
      {"custom without svg", {600, 500}, Content(Ill::eiCustom), false, 0},
  };
  // The art gets the height that remains once margins, title and gap are taken. At 150 high that
  // is 150 - 24 = 126, then 126 - 28 - 16 = 82; at 130 it would be 62, which is too little, and
  // the art is dropped. Compact uses a 20 high title and a gap of 8, so 100 gives 48, while 80
  // would give 28 and is dropped again. Plenty of room does not enlarge the art past 120, or 66
  // when compact.
  for (const Case& c : cases) {
    // The origin is not zero, so a layout that ignored the rectangle's position would fail the
    // centring checks.
    const QRectF b(QPointF(10, 20), c.Size);
    const TUIEmptyLayout L = BuildEmptyLayout(b, c.C, T);
    EXPECT_EQ(L.ShowArt, c.Art) << c.Name;
    if (c.Art) {
      EXPECT_NEAR(L.Art.height(), c.ArtH, 0.01) << c.Name;
      EXPECT_NEAR(L.Art.width() / L.Art.height(), 4.0 / 3, 0.001) << c.Name;
      EXPECT_NEAR(L.Art.center().x(), b.center().x(), 0.01) << c.Name;
      EXPECT_NEAR(L.Title.top() - L.Art.bottom(), c.C.Compact ? 8 : 16, 0.01) << c.Name;
    }
    // The title keeps 16 pixels free on each side and stops growing at 360: a width of 400 leaves
    // 368 and is capped, while a width of 30 gives 0 and not a negative width.
    EXPECT_NEAR(L.Title.width(), std::min(360.0, std::max(0.0, c.Size.width() - 32)), 0.01) << c.Name;
    EXPECT_NEAR(L.Title.center().x(), b.center().x(), 0.01) << c.Name;
    // The whole block is centred vertically.
    const double top = L.ShowArt ? L.Art.top() : L.Title.top();
    const double bottom = L.ShowDescription ? L.Description.bottom() : L.Title.bottom();
    EXPECT_NEAR((top + bottom) / 2, b.center().y(), 0.01) << c.Name;
  }
  // A custom SVG is art like any other.
  TUIEmptyContent custom = Content(Ill::eiCustom);
  custom.CustomSvg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 3\"/>");
  EXPECT_TRUE(BuildEmptyLayout(QRectF(0, 0, 600, 500), custom, T).ShowArt);

  // A long description is cut to three lines (two when compact), the last ending in an ellipsis.
  const QFont desc = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.SM.Size, 400);
  ASSERT_GE(WrapText(kLong, 360, desc).size(), 5);
  for (bool compact : {false, true}) {
    const TUIEmptyLayout L =
        BuildEmptyLayout(QRectF(0, 0, 600, 600), Content(Ill::eiNoData, {}, {}, compact, kLong), T);
    const QFont f = compact ? TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size, 400) : desc;
    ASSERT_EQ(L.DescLines.size(), compact ? 2 : 3);
    EXPECT_TRUE(L.DescLines.last().endsWith(QStringLiteral("\u2026")));
    // chopped(1) takes off the ellipsis, so this checks that no space is left between the last
    // word and it.
    EXPECT_FALSE(L.DescLines.last().chopped(1).endsWith(QLatin1Char(' ')));
    for (const QString& line : L.DescLines) EXPECT_LE(MeasureText(line, f), 360.01);
    EXPECT_NEAR(L.Description.height(), L.DescLines.size() * (compact ? 16 : 20), 0.01);
  }
  // Lower, the description gives up lines before the title goes.
  const TUIEmptyLayout low =
      BuildEmptyLayout(QRectF(0, 0, 600, 24 + 28 + 6 + 20 + 5), Content(Ill::eiNone, {}, {}, false, kLong), T);
  // The height is 83: 24 for the margins, 28 for the title, 6 for the gap, 20 for one line, and 5
  // left over, too few for a second line.
  EXPECT_EQ(low.DescLines.size(), 1);
  EXPECT_TRUE(low.DescLines[0].endsWith(QStringLiteral("\u2026")));
}

TEST(EmptyStateArt, ButtonsGoSideBySideNarrowOrStackedAndAreHitTested) {
  const TUITokens T = TUITokenFactory::BuildLight();
  const QString shortP = QStringLiteral("Novo"), shortS = QStringLiteral("Importar");
  // Wide: side by side at the normal widths (at least 96), 8 apart, centred as a pair.
  TUIEmptyLayout L = BuildEmptyLayout(QRectF(0, 0, 600, 500), Content(Ill::eiNoData, shortP, shortS), T);
  // Both captions are short enough to fall under the minimum of 96. The pair is 96 + 8 + 96 = 200
  // wide, so centred in 600 it runs from 200 to 400, with its middle at 300.
  EXPECT_EQ(L.Primary.width(), 96);
  EXPECT_EQ(L.Secondary.width(), 96);
  EXPECT_EQ(L.Primary.top(), L.Secondary.top());
  EXPECT_NEAR(L.Secondary.left() - L.Primary.right(), 8, 0.01);
  EXPECT_NEAR((L.Primary.left() + L.Secondary.right()) / 2, 300, 0.01);
  EXPECT_EQ(L.Primary.height(), 34);
  EXPECT_NEAR(L.Primary.top() - L.Description.bottom(), 20, 0.01);
  // Narrow room: the narrow form (at least 72) when it fits.
  L = BuildEmptyLayout(QRectF(0, 0, 32 + 160, 500), Content(Ill::eiNoData, shortP, shortS), T);
  // A width of 192 less the side margins leaves 160. Two buttons of 96 with the gap need 200 and
  // do not fit, but from 72 up they can stay on one row.
  EXPECT_EQ(L.Primary.width(), 72);
  EXPECT_EQ(L.Primary.top(), L.Secondary.top());
  // Long captions: stacked, each with its normal width.
  const QString longP = QStringLiteral("Cadastrar o primeiro produto"),
                longS = QStringLiteral("Importar planilha de produtos");
  L = BuildEmptyLayout(QRectF(0, 0, 300, 500), Content(Ill::eiNoData, longP, longS), T);
  const QFont bf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.SM.Size, T.Typography.WeightMedium);
  // The room inside the margins is 268 wide, too narrow for both captions next to each other. Each
  // button is as wide as its measured text plus 32.
  EXPECT_NEAR(L.Primary.width(), MeasureText(longP, bf) + 32, 0.01);
  EXPECT_NEAR(L.Secondary.width(), MeasureText(longS, bf) + 32, 0.01);
  EXPECT_NEAR(L.Secondary.top() - L.Primary.bottom(), 8, 0.01);
  EXPECT_NEAR(L.Primary.center().x(), 150, 0.01);
  EXPECT_NEAR(L.Secondary.center().x(), 150, 0.01);
  // Compact buttons are 28 high, 10 below the text; one button alone is centred.
  L = BuildEmptyLayout(QRectF(0, 0, 400, 300), Content(Ill::eiNoData, {}, shortS, true), T);
  // An absent primary button has an empty rectangle, so the secondary takes the centre alone.
  EXPECT_TRUE(L.Primary.isEmpty());
  EXPECT_EQ(L.Secondary.height(), 28);
  EXPECT_NEAR(L.Secondary.center().x(), 200, 0.01);

  // Hit tests.
  L = BuildEmptyLayout(QRectF(0, 0, 600, 500), Content(Ill::eiNoData, shortP, shortS), T);
  EXPECT_EQ(L.ButtonAt(L.Primary.center()), Btn::ebPrimary);
  EXPECT_EQ(L.ButtonAt(L.Secondary.center()), Btn::ebSecondary);
  EXPECT_EQ(L.ButtonAt(QPointF(L.Primary.right() + 4, L.Primary.center().y())), Btn::ebNone);
  EXPECT_EQ(L.ButtonAt(L.Title.center()), Btn::ebNone);
  EXPECT_EQ(L.ButtonRect(Btn::ebNone), QRectF(0, 0, 0, 0));
  EXPECT_EQ(L.ButtonRect(Btn::ebSecondary), L.Secondary);
  // The two rectangles share the left edge that the point lies on. The empty primary must not
  // claim it, or an absent button would take clicks meant for the other one.
  TUIEmptyLayout overlap;
  overlap.Primary = QRectF(0, 0, 0, 50);  // empty, though it spans the point's row
  overlap.Secondary = QRectF(0, 0, 50, 50);
  EXPECT_EQ(overlap.ButtonAt(QPointF(0, 10)), Btn::ebSecondary);
}

TEST(EmptyStateArt, OptionsMakeTheContentWithTranslatedDefaults) {
  TUIEmptyStateOptions o(Ill::eiNoData, QStringLiteral("Nenhum cartão"),
                         QStringLiteral("Arraste um cartão para cá."));
  int changes = 0;
  o.OnChange = [&](TUIEmptyStateOptions* s) {
    EXPECT_EQ(s, &o);
    ++changes;
  };
  // The first argument says whether a filter is active, the second asks for compact content.
  TUIEmptyContent c = o.ContentFor(false, true);
  EXPECT_EQ(c.Illustration, Ill::eiNoData);
  EXPECT_EQ(c.Title, QStringLiteral("Nenhum cartão"));
  EXPECT_EQ(c.Description, QStringLiteral("Arraste um cartão para cá."));
  EXPECT_TRUE(c.PrimaryAction.isEmpty());
  EXPECT_TRUE(c.Compact);

  TUILocale* loc = TUILocale::Current();
  loc->SetLanguage(QStringLiteral("en"));
  // The host's default title is translated when the content is made, not when the object is built,
  // so a language switch takes effect without touching the options.
  EXPECT_EQ(o.ContentFor(false, false).Title, QStringLiteral("No cards"));
  // Another illustration: its own default texts, not the host's.
  o.SetIllustration(Ill::eiAllDone);
  // Setting the same illustration again gives no notification; the total of 4 below depends on it.
  o.SetIllustration(Ill::eiAllDone);
  c = o.ContentFor(false, false);
  EXPECT_EQ(c.Title, QStringLiteral("All caught up"));
  EXPECT_EQ(c.Description, UITranslate(QStringLiteral("Não há nada pendente por aqui.")));
  o.SetTitle(QStringLiteral("Estoque em dia"));
  EXPECT_EQ(o.ContentFor(false, false).Title, QStringLiteral("Estoque em dia"));
  // Filtered: the filtered illustration's texts and the clear-filter button, translated only while default.
  c = o.ContentFor(true, false);
  EXPECT_EQ(c.Illustration, Ill::eiNoResults);
  EXPECT_EQ(c.Title, QStringLiteral("No results"));
  EXPECT_EQ(c.PrimaryAction, QStringLiteral("Clear filter"));
  o.SetClearFilterCaption(QStringLiteral("Mostrar tudo"));
  o.SetCustomSvg(QStringLiteral("<svg/>"));
  c = o.ContentFor(true, false);
  EXPECT_EQ(c.PrimaryAction, QStringLiteral("Mostrar tudo"));
  EXPECT_EQ(c.CustomSvg, QStringLiteral("<svg/>"));
  // The locale is shared, so the language goes back to pt-BR, which later tests rely on for their
  // Portuguese titles.
  loc->SetLanguage(QStringLiteral("pt-BR"));
  // The four are SetIllustration, SetTitle, SetClearFilterCaption and SetCustomSvg. Neither the
  // language switches nor ContentFor raise OnChange.
  EXPECT_EQ(changes, 4);

  TUIEmptyStateOptions copy(Ill::eiFirstUse, QString(), QString());
  copy.OnChange = [&](TUIEmptyStateOptions*) { ++changes; };
  copy.Assign(o);
  EXPECT_EQ(changes, 5);
  EXPECT_EQ(copy.Illustration(), Ill::eiAllDone);
  EXPECT_EQ(copy.Title(), QStringLiteral("Estoque em dia"));
  EXPECT_EQ(copy.ClearFilterCaption(), QStringLiteral("Mostrar tudo"));
  // Assign copies the current settings but not the default illustration, which stays as given to
  // the constructor.
  EXPECT_EQ(copy.DefaultIllustration(), Ill::eiFirstUse);
}

TEST(EmptyStateArt, IllustrationsAreThemedAndValidSvg) {
  const TUIColorTokens C = TUITokenFactory::BuildDarkColors();
  // The alpha byte 80 is dropped, since the result has only the three colour bytes.
  EXPECT_EQ(EmptyColorHex(0x80A1B2C3u), QStringLiteral("#A1B2C3"));
  EXPECT_TRUE(BuildIllustrationSvg(Ill::eiNone, C, QStringLiteral("<svg/>")).isEmpty());
  QSet<QString> distinct;
  for (Ill i :
       {Ill::eiNoData, Ill::eiNoResults, Ill::eiNetworkError, Ill::eiNoPermission, Ill::eiAllDone, Ill::eiFirstUse}) {
    const QString svg = BuildIllustrationSvg(i, C, QString());
    // A set keeps equal strings once, so six entries at the end prove that no two illustrations
    // share their markup.
    distinct.insert(svg);
    // A brace left over would be a placeholder that no colour replaced.
    EXPECT_FALSE(svg.contains(QLatin1Char('{'))) << int(i);
    EXPECT_TRUE(svg.contains(EmptyColorHex(C.Primary))) << int(i);
    EXPECT_TRUE(svg.contains(QStringLiteral("viewBox=\"0 0 160 120\""))) << int(i);
    QSvgRenderer r(svg.toUtf8());
    EXPECT_TRUE(r.isValid()) << int(i);
  }
  EXPECT_EQ(distinct.size(), 6);
  // Placeholders are replaced case-sensitively, every occurrence.
  const QString custom =
      BuildIllustrationSvg(Ill::eiCustom, C, QStringLiteral("{primary}{primary}{PRIMARY}{onprimary}"));
  // {PRIMARY} stays as it is because of its case, and {onprimary} takes PrimaryFG without being
  // mistaken for {primary}.
  EXPECT_EQ(custom, EmptyColorHex(C.Primary) + EmptyColorHex(C.Primary) + QStringLiteral("{PRIMARY}") +
                        EmptyColorHex(C.PrimaryFG));
}

TEST(EmptyStateArt, PaintsInsideItsBoundsThemedOrTinted) {
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
  const TUIColorTokens& C = TUIThemeEngine::Current()->Tokens().Color;
  auto render = [](const TUIEmptyLayout& L, const TUIEmptyContent& c, float opacity) {
    QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    PaintEmptyState(p, L, c, opacity, Btn::ebNone, Btn::ebPrimary, 1);
    return img;
  };
  // Small rectangles: buttons wider than the room and art that does not fit never spill out.
  for (const QRectF b : {QRectF(150, 120, 100, 60), QRectF(100, 100, 200, 90), QRectF(190, 50, 20, 200)}) {
    for (float opacity : {1.0f, 0.5f}) {
      const TUIEmptyContent c =
          Content(Ill::eiNoData, QStringLiteral("Cadastrar produto"), QStringLiteral("Importar"), false, kLong);
      const QImage img = render(BuildEmptyLayout(b, c), c, opacity);
      bool drawn = false, outside = false;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
          // The image starts fully transparent, so alpha above 0 means painted. Each painted pixel
          // is judged by its centre: column 150 counts as 150.5 and is inside a rectangle that
          // starts at 150, while column 149 counts as 149.5 and is outside.
          if (qAlpha(img.pixel(x, y)) == 0) continue;
          (b.contains(QPointF(x + 0.5, y + 0.5)) ? drawn : outside) = true;
        }
      EXPECT_TRUE(drawn) << b.width() << "x" << b.height();
      EXPECT_FALSE(outside) << b.width() << "x" << b.height() << " at " << opacity;
    }
  }
  // A custom SVG naming a placeholder is themed; one without is tinted; a broken one draws nothing.
  const QString square = QStringLiteral(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 160 120\"><rect width=\"160\" height=\"120\" "
      "fill=\"%1\"/></svg>");
  // Expected is the colour at the centre of the art. The red square comes out as FGMuted because
  // it names no placeholder, so its own colour is replaced; 0 means that nothing was painted
  // there.
  struct Case {
    QString Svg;
    TAlphaColor Expected;
  } cases[] = {{square.arg(QStringLiteral("{primary}")), C.Primary},
               {square.arg(QStringLiteral("#FF0000")), C.FGMuted},
               {QStringLiteral("<svg><rect"), 0}};
  for (const Case& k : cases) {
    TUIEmptyContent c = Content(Ill::eiCustom);
    c.CustomSvg = k.Svg;
    const TUIEmptyLayout L = BuildEmptyLayout(QRectF(0, 0, 400, 300), c);
    // Layout reserves room for the art even when the markup is broken; the failure shows only when
    // it is painted.
    ASSERT_TRUE(L.ShowArt);
    const QImage img = render(L, c, 1);
    EXPECT_EQ(img.pixel(L.Art.center().toPoint()), k.Expected) << k.Svg.toStdString();
    bool title = false;  // the title paints whatever became of the art
    // Scans the middle row of the title and stops at the first painted pixel, as no single
    // position is sure to hit a letter.
    for (int x = int(L.Title.left()); x < L.Title.right() && !title; ++x)
      title = qAlpha(img.pixel(x, int(L.Title.center().y()))) > 0;
    EXPECT_TRUE(title);
  }
}

TEST(EmptyState, RendersEachIllustrationLightAndDark) {
  ReducedMotion still(false);
  const Ill kinds[] = {Ill::eiNoData,  Ill::eiNoResults, Ill::eiNetworkError, Ill::eiNoPermission,
                       Ill::eiAllDone, Ill::eiFirstUse,  Ill::eiCustom};
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    TUIThemeEngine::Current()->SetMode(mode);
    const TUIColorTokens& C = TUIThemeEngine::Current()->Tokens().Color;
    QWidget host;
    // Seven widgets go into a grid of four columns and two rows with cells of 300 by 280; index 5
    // lands at (300, 280). The last cell, at (900, 280), is left for the compact one.
    host.resize(4 * 300, 2 * 280);
    QPalette pal;
    pal.setColor(QPalette::Window, QColor::fromRgba(C.BG));
    host.setPalette(pal);
    host.setAutoFillBackground(true);
    std::vector<TUIEmptyState*> states;
    for (int i = 0; i < 7; ++i) {
      auto* e = new TUIEmptyState(&host);
      // Without this the grab could catch the widget partway through its entrance.
      e->SetAnimateEntrance(false);
      e->SetIllustration(kinds[i]);
      if (kinds[i] == Ill::eiCustom)
        e->SetIconSvg(
            QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
                           "stroke=\"#000\" stroke-width=\"2\"><path d=\"M3 7h18l-2 13H5z\"/><path d=\"M8 7a4 "
                           "4 0 0 1 8 0\"/></svg>"));
      if (i == 1) e->SetActionLabel(QStringLiteral("Limpar filtro"));
      if (i == 5) {
        e->SetActionLabel(QStringLiteral("Cadastrar"));
        e->SetSecondaryActionLabel(QStringLiteral("Importar"));
      }
      e->setGeometry((i % 4) * 300, (i / 4) * 280, 300, 280);
      states.push_back(e);
    }
    auto* compact = new TUIEmptyState(&host);
    compact->SetAnimateEntrance(false);
    compact->SetCompact(true);
    compact->SetIllustration(Ill::eiNetworkError);
    compact->SetActionLabel(QStringLiteral("Tentar de novo"));
    compact->setGeometry(900, 280, 300, 160);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QImage shot = host.grab().toImage();
    shot.save(TestOutputDir(QStringLiteral("controls")) + (mode == TUIThemeMode::tmDark
                                                               ? QStringLiteral("/empty-state-dark.png")
                                                               : QStringLiteral("/empty-state-light.png")));
    // Each built-in illustration has the primary colour in its art, and the backdrop circle in BGSubtle.
    for (int i = 0; i < 6; ++i) {
      // LayoutFor is given a rectangle in the widget's own coordinates, so the art is moved by the
      // widget's position before pixels of the host's image are read.
      const QRectF art = states[i]->LayoutFor(QRectF(0, 0, 300, 280)).Art.translated(states[i]->pos());
      bool primary = false;
      for (int y = int(art.top()); y < art.bottom() && !primary; ++y)
        for (int x = int(art.left()); x < art.right() && !primary; ++x)
          primary = shot.pixel(x, y) == (C.Primary | 0xFF000000u);
      EXPECT_TRUE(primary) << int(mode) << " " << i;
    }
    const QRectF a0 = states[0]->LayoutFor(QRectF(0, 0, 300, 280)).Art;
    EXPECT_EQ(shot.pixel(QPointF(a0.left() + a0.width() * 0.5, a0.top() + a0.height() * 0.12).toPoint()),
              C.BGSubtle | 0xFF000000u)
        << int(mode);
  }
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}

TEST(EmptyState, ButtonsFireOnceByMouseKeysAndScreenReader) {
  ReducedMotion still(false);
  QWidget window;
  window.resize(500, 400);
  // The line edit gives Tab a place to start from, so reaching the widget shows that its tab stop
  // works.
  auto* before = new QLineEdit(&window);
  before->setGeometry(0, 0, 100, 24);
  auto* e = new TUIEmptyState(&window);
  e->setGeometry(0, 30, 500, 370);
  int primary = 0, secondary = 0;
  e->OnAction = [&](QObject* s) {
    EXPECT_EQ(s, e);
    ++primary;
  };
  e->OnSecondaryAction = [&](QObject*) { ++secondary; };
  // Without captions: no tab stop, no items, Enter does nothing.
  EXPECT_EQ(e->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(e->AccItemCount(), 0);
  EXPECT_EQ(e->FocusButton(), Btn::ebNone);
  e->SetActionLabel(QStringLiteral("Cadastrar"));
  e->SetSecondaryActionLabel(QStringLiteral("Importar"));
  EXPECT_EQ(e->focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(e->FocusButton(), Btn::ebPrimary);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  before->setFocus();

  QTest::keyClick(before, Qt::Key_Tab);
  ASSERT_TRUE(e->hasFocus());
  QTest::keyClick(e, Qt::Key_Return);
  EXPECT_EQ(primary, 1);
  QTest::keyClick(e, Qt::Key_Right);
  EXPECT_EQ(e->FocusButton(), Btn::ebSecondary);
  QTest::keyClick(e, Qt::Key_Down);  // already on the last one
  EXPECT_EQ(e->FocusButton(), Btn::ebSecondary);
  QTest::keyClick(e, Qt::Key_Space);
  EXPECT_EQ(secondary, 1);
  // A held key fires once.
  QKeyEvent first(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), false);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(e, &first);
  QApplication::sendEvent(e, &repeat);
  // The repeat fires nothing but is still accepted; Qt would pass an ignored key event on to the
  // parent widget.
  EXPECT_TRUE(repeat.isAccepted());
  EXPECT_EQ(secondary, 2);
  QTest::keyClick(e, Qt::Key_Up);
  EXPECT_EQ(e->FocusButton(), Btn::ebPrimary);

  // The mouse: hover follows the buttons; a press fires before the release.
  const QRectF client(0, 0, 500, 370);
  const QPoint sec = e->SecondaryButtonRect(client).center().toPoint();
  QTest::mouseMove(e, e->ActionButtonRect(client).center().toPoint());
  EXPECT_TRUE(QTest::qWaitFor([&] { return e->HotButton() == Btn::ebPrimary; }, 1000));
  // The press itself moves the focus and fires, taking the count from 2 to 3; the release that
  // follows must add nothing.
  QTest::mousePress(e, Qt::LeftButton, {}, sec);
  EXPECT_EQ(secondary, 3);
  EXPECT_EQ(e->FocusButton(), Btn::ebSecondary);
  QTest::mouseRelease(e, Qt::LeftButton, {}, sec);
  EXPECT_EQ(secondary, 3);
  QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(e, Qt::RightButton, {}, sec);
  // That is 1 from the primary and 3 from the secondary. The click at (5, 5) hits no button, and a
  // right click does not count.
  EXPECT_EQ(primary + secondary, 4);

  // Clearing the focused button's caption moves the focus to the other one.
  e->SetSecondaryActionLabel(QString());
  EXPECT_EQ(e->FocusButton(), Btn::ebPrimary);
  e->SetSecondaryActionLabel(QStringLiteral("Importar"));

  // Screen reader: a group named by the title, one button item per caption.
  QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(e);
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(acc->role(), QAccessible::Grouping);
  EXPECT_EQ(acc->text(QAccessible::Name), QStringLiteral("Nenhum dado por aqui"));
  ASSERT_EQ(acc->childCount(), 2);
  EXPECT_EQ(acc->child(1)->role(), QAccessible::PushButton);
  EXPECT_EQ(acc->child(1)->text(QAccessible::Name), QStringLiteral("Importar"));
  acc->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  // The action is given time to arrive through the event loop, so the count is polled instead of
  // read at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return secondary == 4; }, 1000));
  e->SetActionLabel(QString());
  TUIAccInfo item;
  // Items are numbered by the captions present. With the primary's caption gone, the secondary
  // moves from index 1 to 0, and index 1 is out of range.
  e->GetAccItemInfo(0, item);
  EXPECT_EQ(item.Name, QStringLiteral("Importar"));
  EXPECT_EQ(item.Bounds, e->SecondaryButtonRect(client));
  EXPECT_FALSE(e->AccItemDoAction(1, TUIAccAction::aaInvoke, QString()));
  EXPECT_FALSE(e->AccItemDoAction(0, TUIAccAction::aaToggle, QString()));
  e->SetDisabled(true);
  EXPECT_FALSE(e->AccItemDoAction(0, TUIAccAction::aaInvoke, QString()));
  EXPECT_EQ(primary, 1);
  EXPECT_EQ(secondary, 4);

  // Texts: defaults follow the illustration until switched off; an empty icon keeps the illustration.
  e->SetIllustration(Ill::eiNoPermission);
  EXPECT_EQ(e->Title(), QStringLiteral("Acesso restrito"));
  e->SetIconSvg(QString());
  EXPECT_EQ(e->Illustration(), Ill::eiNoPermission);
  e->SetUseDefaultTexts(false);
  EXPECT_TRUE(e->Title().isEmpty());
  // The accessible name follows the title, so it empties together with it.
  EXPECT_TRUE(acc->text(QAccessible::Name).isEmpty());
}

TEST(EmptyState, EntranceSpringSettlesAndIsSkippedUnderReducedMotion) {
  ReducedMotion still(false);
  QWidget window;
  window.resize(400, 300);
  auto* e = new TUIEmptyState(&window);
  e->setGeometry(0, 0, 400, 300);
  EXPECT_EQ(e->EntranceValue(), 1);  // nothing to enter before the first paint
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // This has to be read soon after exposure, before the spring reaches 1 again.
  EXPECT_LT(e->EntranceValue(), 1);  // the first paint started it from 0
  EXPECT_TRUE(QTest::qWaitFor([&] { return e->EntranceValue() == 1; }, 3000));

  {
    ReducedMotion reduced(true);
    e->PlayEntrance();
    // Under reduced motion PlayEntrance goes straight to the end value. The inner scope brings
    // motion back before the later replays.
    EXPECT_EQ(e->EntranceValue(), 1);
  }
  e->SetAnimateEntrance(false);
  e->PlayEntrance();
  EXPECT_EQ(e->EntranceValue(), 1);
  e->SetAnimateEntrance(true);
  e->PlayEntrance();
  // Read before the event loop runs again, so no animation step has moved the value off 0.
  EXPECT_EQ(e->EntranceValue(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return e->EntranceValue() == 1; }, 3000));
}
