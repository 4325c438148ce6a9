/*
 * Checks the QR Code widget from the outside: text, level and colours go in, and the matrix,
 * accessibility data, clipboard, screen grabs and exports are read back. Most symbols are proved
 * by writing an image to the test output directory and having the external zbarimg tool decode it,
 * so a drawing error shows up as a wrong text. The theme mode and the clipboard are shared by the
 * whole process, so the tests set the state they depend on before using it.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <QTest>

#include "FiscalTestSupport.h"
#include "TestSupport.h"
#include "UI.Contrast.h"
#include "UI.QRCode.h"
#include "UI.Theme.h"

namespace {

const QString kNfceUrlQRCode = QStringLiteral(
    "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=35261212345678000195650010000001231123456784|2|2|1|"
    "8FAA5637D50941E30D402FDAD1E6AC0AC93E63BA");

QString OutPath(const QString& name) { return TestOutputDir(QStringLiteral("qrcode")) + u'/' + name; }

// What zbarimg reads from an image file; a marker when it finds no symbol.
QString DecodeFile(const QString& path) {
  // zbarimg ends its output with a newline, which trimmed() below removes. It would also remove
  // spaces at either end of the payload, so texts compared through this helper must not start or
  // end with one.
  const ToolResult r = RunTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  if (r.exitCode != 0) return QStringLiteral("<no symbol found>");
  return QString::fromUtf8(r.out).trimmed();
}

// Exports drawn over white, as a page or a screen would show them.
QString DecodeOnWhite(const QImage& img, const QString& name) {
  QImage flat(img.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  // The painter is a temporary that ends with this statement, so the image is no longer being
  // painted on when it is saved.
  QPainter(&flat).drawImage(0, 0, img);
  flat.save(OutPath(name));
  return DecodeFile(OutPath(name));
}

TUIAccInfo AccOf(TUIQRCode& qr) {
  TUIAccInfo info;
  qr.GetAccInfo(info);
  return info;
}

}  // namespace

TEST(QRCode, PlaceholderErrorsAndAccessibility) {
  TUIQRCode qr;
  EXPECT_EQ(qr.size(), QSize(160, 160));
  EXPECT_FALSE(qr.IsValid());
  // An empty text gives no symbol but is not an error, so validity and the error message have to
  // be checked separately.
  EXPECT_EQ(qr.LastError(), QString());
  EXPECT_EQ(AccOf(qr).Role, TUIAccRole::arImage);
  EXPECT_THROW(qr.ToPNG(100), EUIQRCodeError);
  try {
    qr.ToSVG();
    // Reached only if the export did not throw; the try block is used instead of EXPECT_THROW
    // because the message is checked too.
    ADD_FAILURE() << "an empty symbol was exported";
  } catch (const EUIQRCodeError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("QR Code sem conteudo para exportar"));
  }

  const QImage blank = qr.grab().toImage();
  QSet<QRgb> edge;
  // Collects the distinct colours of one pixel row; a solid line or a bare background would give
  // just one.
  for (int x = 0; x < 160; ++x) edge.insert(blank.pixel(x, 1));
  EXPECT_GE(edge.size(), 2);  // dashes and gaps along the top

  // Even the largest symbol at the lowest level holds only 2953 bytes, so 3000 fail whatever the
  // level.
  qr.SetText(QString(3000, u'x'));
  EXPECT_FALSE(qr.IsValid());
  EXPECT_EQ(qr.LastError(), QStringLiteral("Texto longo demais para um QR Code (3000 bytes)"));
  EXPECT_EQ(AccOf(qr).HelpText, qr.LastError());
  // The same placeholder, now with the message written inside it.
  const QImage shot = qr.grab().toImage();
  shot.save(OutPath(QStringLiteral("placeholder-error.png")));
  // Leaves out an 8-pixel border on each side (160 - 2 * 8 = 144), so the difference must come
  // from the interior, not from the dashed frame.
  EXPECT_NE(shot.copy(8, 8, 144, 144), blank.copy(8, 8, 144, 144));

  // The level that fits changes nothing on its own; a lower level makes the text fit again.
  qr.SetText(kNfceUrlQRCode);
  EXPECT_TRUE(qr.IsValid());
  EXPECT_EQ(qr.LastError(), QString());
  const TUIAccInfo info = AccOf(qr);
  EXPECT_EQ(info.Name, kNfceUrlQRCode);
  EXPECT_EQ(info.HelpText, QStringLiteral("QR Code, versão %1, correção M").arg(qr.Matrix().Version));
  // Changing the level alone encodes the current text again; SetText is not needed for the matrix
  // to follow.
  qr.SetErrorLevel(qelHigh);
  EXPECT_EQ(qr.Matrix().ErrorLevel, qelHigh);
  EXPECT_TRUE(AccOf(qr).HelpText.endsWith(QStringLiteral("correção H")));
  qr.SetText(QString());
  EXPECT_FALSE(qr.IsValid());
  EXPECT_EQ(qr.LastError(), QString());
}

TEST(QRCode, CtrlCCopiesTheTextAndOtherKeysPassOn) {
  QWidget host;
  auto* qr = new TUIQRCode(&host);
  qr->SetText(kNfceUrlQRCode);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  qr->setFocus();
  // A marker text shows whether a key press touched the clipboard: the plain C must leave it,
  // Ctrl+C must replace it.
  QGuiApplication::clipboard()->setText(QStringLiteral("antes"));
  QTest::keyClick(qr, Qt::Key_C);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("antes"));
  QTest::keyClick(qr, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), kNfceUrlQRCode);
  qr->SetText(QString());
  // With no text there is nothing to copy, and Ctrl+C must not wipe what the user already had on
  // the clipboard.
  QGuiApplication::clipboard()->setText(QStringLiteral("antes"));
  QTest::keyClick(qr, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("antes"));
}

TEST(QRCode, LogoOnlyAtHighLevelsCentredAndStillScannable) {
  TUIQRCode qr;
  // The size is a fraction of the symbol's side, held between 0.1 and 0.3.
  qr.SetLogoSize(0.5f);
  EXPECT_FLOAT_EQ(qr.LogoSize(), 0.3f);
  qr.SetLogoSize(0.05f);
  EXPECT_FLOAT_EQ(qr.LogoSize(), 0.1f);
  qr.SetLogoSize(0.22f);

  QImage logo(40, 40, QImage::Format_ARGB32_Premultiplied);
  logo.fill(QColor(200, 30, 30));
  qr.SetLogoImage(logo);
  qr.SetText(QStringLiteral("lojaflux qrcode"));  // 15 bytes: version 2 (25 modules) at Q
  // A logo hides modules that error correction must restore, and L and M recover only about 7 and
  // 15 percent. The image stays set but is not shown, and no modules are cleared for it.
  for (TUIQRErrorLevel level : {qelLow, qelMedium}) {
    qr.SetErrorLevel(level);
    EXPECT_FALSE(qr.LogoActive());
    EXPECT_EQ(qr.LogoModules(), 0);
  }
  qr.SetErrorLevel(qelQuartile);
  ASSERT_EQ(qr.Matrix().Size, 25);
  EXPECT_EQ(qr.LogoModules(), 7);  // 5.5 rounds to 6, made 7 so that 25 - 7 is even
  // The cleared square starts at (25 - 7) / 2 = 9 and ends at 9 + 7 - 1 = 15, both included, so 8
  // and 16 just below are the first modules outside it.
  EXPECT_TRUE(qr.IsLogoCleared(9, 9));
  EXPECT_TRUE(qr.IsLogoCleared(15, 15));
  EXPECT_FALSE(qr.IsLogoCleared(8, 12));
  EXPECT_FALSE(qr.IsLogoCleared(16, 12));

  // The logo sits inside the cleared square and the symbol still reads.
  qr.SetErrorLevel(qelHigh);
  qr.SetText(kNfceUrlQRCode);
  const QImage png = QImage::fromData(qr.ToPNG(600));
  // The 8 is the quiet zone of 4 modules on both sides. Modules take whole pixels, so the division
  // drops the remainder and the symbol may be smaller than the image.
  const int n = qr.LogoModules(), m = qr.Matrix().Size + 8, mod = 600 / m;
  // Half of the spare pixels plus half of the drawn square. For a symbol of 65 modules, m is 73
  // and mod is 8, which gives (600 - 584) / 2 + 292 = 300.
  const int centre = (600 - mod * m) / 2 + (m * mod) / 2;
  EXPECT_EQ(QColor(png.pixel(centre, centre)), QColor(200, 30, 30));
  EXPECT_GT(n, 3);
  EXPECT_EQ(DecodeOnWhite(png, QStringLiteral("logo-H.png")), kNfceUrlQRCode);
  const QString svg = qr.ToSVG();
  EXPECT_TRUE(svg.contains(QStringLiteral("<image x=\"")));
  EXPECT_TRUE(svg.contains(QStringLiteral("href=\"data:image/png;base64,")));
  // With the raster logo cleared, the vector one is embedded under its own SVG media type instead
  // of as a PNG.
  qr.SetLogoImage(QImage());
  qr.SetLogoSvg(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\"><rect width=\"1\" height=\"1\"/></svg>"));
  EXPECT_TRUE(qr.ToSVG().contains(QStringLiteral("href=\"data:image/svg+xml;base64,")));
}

TEST(QRCode, PngAndSvgExportsReadBack) {
  TUIQRCode qr;
  qr.SetText(QStringLiteral("LOJAFLUX"));  // version 1: 21 + 2 x 4 = 29 modules
  qr.SetQuietZone(-3);
  EXPECT_EQ(qr.QuietZone(), 0);
  qr.SetQuietZone(6);  // 33 modules
  qr.SetModuleColor(0xFF000000u);
  qr.SetBackColor(0xFFFFFFFFu);
  const QImage png = QImage::fromData(qr.ToPNG(100));
  ASSERT_EQ(png.size(), QSize(100, 100));
  // 3-pixel modules make a 99-pixel square; the pixel left over is transparent.
  EXPECT_EQ(qAlpha(png.pixel(99, 50)), 0);
  // The left and top margin is (100 - 99) / 2 = 0 in whole pixels, so the spare column and row
  // fall at the right and bottom.
  EXPECT_EQ(qAlpha(png.pixel(50, 99)), 0);
  EXPECT_EQ(png.pixel(0, 0), 0xFFFFFFFFu);
  // Six quiet modules of 3 pixels put the first dark module on pixels 18 to 20. The probes at 17
  // and 21 are its neighbours on the diagonal and catch a shift of one pixel.
  EXPECT_EQ(png.pixel(18, 18), 0xFF000000u);  // the finder's corner at module 6 of the quiet zone
  EXPECT_EQ(png.pixel(20, 20), 0xFF000000u);
  EXPECT_EQ(png.pixel(21, 21), 0xFFFFFFFFu);  // the finder's light ring
  EXPECT_EQ(png.pixel(17, 17), 0xFFFFFFFFu);
  EXPECT_EQ(DecodeOnWhite(png, QStringLiteral("export-100.png")), QStringLiteral("LOJAFLUX"));
  qr.SaveToPNG(OutPath(QStringLiteral("export-saved.png")), 300);
  EXPECT_EQ(DecodeFile(OutPath(QStringLiteral("export-saved.png"))), QStringLiteral("LOJAFLUX"));

  qr.SetQuietZone(4);
  qr.SetText(kNfceUrlQRCode);
  const QString svg = qr.ToSVG();
  const int m = qr.Matrix().Size + 8;
  // The viewBox counts modules, so path coordinates are module positions; the nominal size is ten
  // units per module.
  EXPECT_TRUE(svg.startsWith(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %1\" width=\"%2\" height=\"%2\"")
                                 .arg(m)
                                 .arg(10 * m)));
  EXPECT_TRUE(svg.contains(QStringLiteral("<rect width=\"%1\" height=\"%1\" fill=\"#ffffff\"/>").arg(m)));
  // Drawing starts at (4, 4), after the quiet zone, and the seven dark modules of the row are
  // joined into one rectangle 7 wide and 1 high.
  EXPECT_TRUE(svg.contains(QStringLiteral("<path fill=\"#000000\" d=\"M4 4h7v1h-7z")));  // the top finder row
  EXPECT_TRUE(svg.endsWith(QStringLiteral("</svg>")));
  EXPECT_FALSE(svg.contains(u'\n'));
  qr.SaveToSVG(OutPath(QStringLiteral("export.svg")));
  QSvgRenderer renderer(OutPath(QStringLiteral("export.svg")));
  ASSERT_TRUE(renderer.isValid());
  QImage drawn(m * 4, m * 4, QImage::Format_RGB32);
  drawn.fill(Qt::white);
  {
    // The inner scope ends the painter before the image is read below.
    QPainter p(&drawn);
    renderer.render(&p);
  }
  EXPECT_EQ(DecodeOnWhite(drawn, QStringLiteral("export-svg.png")), kNfceUrlQRCode);

  qr.SetModuleColor(0x80102030u);
  // The colour is ARGB: the low 24 bits become the fill and the alpha 0x80 becomes 128 / 255 =
  // 0.502.
  EXPECT_TRUE(qr.ToSVG().contains(QStringLiteral("<path fill=\"#102030\" fill-opacity=\"0.502\" d=\"")));
  qr.SetModuleColor(0x00000000u);  // 0: back to the resolved colours
  EXPECT_FALSE(qr.ToSVG().contains(QStringLiteral("fill-opacity")));
}

TEST(QRCode, ScannableColoursLightAndDark) {
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    const bool dark = mode == TUIThemeMode::tmDark;
    TUIThemeEngine::Current()->SetMode(mode);
    QWidget host;
    host.resize(420, 220);
    auto* scannable = new TUIQRCode(&host);
    auto* themed = new TUIQRCode(&host);
    scannable->setGeometry(10, 10, 200, 200);
    themed->setGeometry(215, 10, 200, 200);
    scannable->SetText(kNfceUrlQRCode);
    themed->SetText(kNfceUrlQRCode);
    themed->SetColorMode(cmTheme);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    const TUIColorTokens& c = TUIThemeEngine::Current()->Tokens().Color;
    const TAlphaColor module = scannable->ResolvedModuleColor(), back = scannable->ResolvedBackColor();
    // Modules must be the darker colour in both themes, since many scanners do not read inverted
    // symbols; the themed widget simply takes the theme's foreground and background.
    EXPECT_LT(RelativeLuminance(module), RelativeLuminance(back));
    EXPECT_GE(ContrastRatio(module, back), 7.0f);
    EXPECT_EQ(themed->ResolvedModuleColor(), c.FG);
    EXPECT_EQ(themed->ResolvedBackColor(), c.BG);

    const QImage shot = host.grab().toImage();
    shot.save(OutPath(dark ? QStringLiteral("qrcode-dark.png") : QStringLiteral("qrcode-light.png")));
    // Probe the scannable symbol: its centre square holds both colours, the dark one as modules.
    const QImage sym = shot.copy(10, 10, 200, 200);
    bool sawModule = false, sawBack = false;
    for (int y = 60; y < 140; ++y)
      for (int x = 60; x < 140; ++x) {
        const QRgb px = sym.pixel(x, y);
        // Forcing the alpha to opaque on both sides makes the comparison depend on red, green and
        // blue alone.
        sawModule |= (px | 0xFF000000u) == (module | 0xFF000000u);
        sawBack |= (px | 0xFF000000u) == (back | 0xFF000000u);
      }
    EXPECT_TRUE(sawModule);
    EXPECT_TRUE(sawBack);
    EXPECT_EQ(DecodeOnWhite(sym, dark ? QStringLiteral("scan-dark.png") : QStringLiteral("scan-light.png")), kNfceUrlQRCode);
  }
  // The mode belongs to the shared engine, so light is restored for the tests that run afterwards.
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);

  // A pair that starts too close is pushed toward black on white.
  TUIColorTokens grey;
  grey.BG = 0xFF808080u;
  grey.FG = 0xFF909090u;
  TAlphaColor module = 0, back = 0;
  // The two greys have a contrast of only about 1.2 to 1, with the foreground the lighter one, so
  // the pair cannot be returned unchanged.
  ScannablePair(grey, module, back);
  EXPECT_GE(ContrastRatio(module, back), 7.0f);
  EXPECT_EQ(module & 0xFF000000u, 0xFF000000u);
}
