/*
 * Lets the user change the look of the application: theme, main colour, corners, field density and
 * text size. A choice copies the current look, changes only its own part of the copy and hands it
 * to ApplyAndSave, which applies it, saves it and marks the choices again. The theme and colour
 * galleries are drawn by the page, while one widget class gives both their mouse, keyboard and
 * accessibility behaviour through callbacks into the page. The cell sizes are written out in the
 * callbacks, the painting and the hit tests, so they must change together. Layout places the
 * controls by hand and decides the number of theme columns that painting, hit tests and arrow keys
 * then use.
 */
#include "Nimbo.Aparencia.h"

#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "Exception.h"
#include "UI.Fonts.h"
#include "UI.Accessibility.h"
#include "UI.Painter.h"
#include "UI.Panel.h"
#include "UI.Select.h"
#include "UI.Theme.h"
#include "UI.ThemeData.h"
#include "UI.Toggle.h"

namespace {

// A gallery of choices the page draws (the themes, the colours): one Tab stop
// whose arrows move among the choices and whose Enter or Space chooses, as a
// click does; heard as a group of radio buttons named by its heading, the one
// in use checked.
class TChoiceBox : public QWidget, public IUIAccessible {
 public:
  // What the page supplies for one gallery. Rect, At and Paint work in the box's own coordinates
  // and must describe the same cells. At returns -1 for a point outside the cells, and Current may
  // return -1 when no choice matches the look in use.
  struct TChoices {
    std::function<int()> Count, Current, Columns;
    std::function<QString(int)> Name;
    std::function<QRectF(int)> Rect;
    std::function<int(const QPointF&)> At;
    std::function<void(int)> Choose;
    std::function<void(QPainter&)> Paint;
  };

  // The callbacks are kept for the life of the box, so whatever they capture must outlive it; the
  // page passes itself and is the box's ancestor.
  TChoiceBox(QWidget* AParent, const QString& AName, TChoices AChoices)
      : QWidget(AParent), FChoices(std::move(AChoices)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(AName);
  }
  // The choice the keyboard stands on, which may differ from the one in use: the arrows move it
  // without applying anything.
  int Cursor() const { return FCursor; }

  void GetAccInfo(TUIAccInfo& AInfo) override {
    AInfo.Role = TUIAccRole::arGroup;
    AInfo.Name = accessibleName();
  }
  bool AccDoAction(TUIAccAction, const QString&) override { return false; }
  int AccItemCount() override { return FChoices.Count(); }
  // An index out of range leaves AInfo as it came. Positions are told from 1, so index 0 of 11 is
  // heard as 1 of 11.
  void GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) override {
    if (AIndex < 0 || AIndex >= FChoices.Count()) return;
    AInfo.Role = TUIAccRole::arRadioButton;
    AInfo.Name = FChoices.Name(AIndex);
    AInfo.Actions = {TUIAccAction::aaInvoke};
    AInfo.Bounds = FChoices.Rect(AIndex);
    AInfo.PositionInSet = AIndex + 1;
    AInfo.SizeOfSet = FChoices.Count();
    if (AIndex == FChoices.Current()) AInfo.States.Include(TUIAccState::asChecked);
    if (AIndex == FCursor && hasFocus()) AInfo.States.Include(TUIAccState::asFocused);
  }
  // Takes the same route as a click: the cursor moves to the item first, because Choose works on
  // the cursor.
  bool AccItemDoAction(int AIndex, TUIAccAction AAction, const QString&) override {
    if (AAction != TUIAccAction::aaInvoke || AIndex < 0 || AIndex >= FChoices.Count()) return false;
    FCursor = AIndex;
    Choose();
    return true;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    FChoices.Paint(p);
    // The cursor is -1 until the box is first used, so it is checked before asking for a
    // rectangle.
    if (hasFocus() && FCursor >= 0 && FCursor < FChoices.Count()) {
      const QRectF r = FChoices.Rect(FCursor);
      const TUITokens& t = CurrentTokens();
      DrawFocusRing(p, r, std::min<float>(12, float(r.height()) / 2), t.Color.Primary, 2, 2);
    }
  }
  void mousePressEvent(QMouseEvent* AEvent) override {
    if (AEvent->button() != Qt::LeftButton) return;
    const int i = FChoices.At(AEvent->position());
    // A click in the gap between cells leaves both the cursor and the look as they were.
    if (i < 0) return;
    FCursor = i;
    Choose();
  }
  void keyPressEvent(QKeyEvent* AEvent) override {
    // At least one column, so that Up and Down always aim at another index. The colours report all
    // their cells as columns: from position 3 of 11, Up gives -8 and Down gives 14, and both are
    // refused below.
    const int n = FChoices.Count(), cols = std::max(1, FChoices.Columns());
    int to = FCursor;
    switch (AEvent->key()) {
      case Qt::Key_Left: to = FCursor - 1; break;
      case Qt::Key_Right: to = FCursor + 1; break;
      case Qt::Key_Up: to = FCursor - cols; break;
      case Qt::Key_Down: to = FCursor + cols; break;
      case Qt::Key_Home: to = 0; break;
      case Qt::Key_End: to = n - 1; break;
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
        // Key repeat is swallowed, so holding Enter does not apply and save the look again and
        // again.
        if (!AEvent->isAutoRepeat()) Choose();
        return;
      // Other keys go to QWidget, which ignores them and so lets them travel on to the parent.
      default: QWidget::keyPressEvent(AEvent); return;
    }
    // A move past either end is dropped, neither wrapped nor clamped. Down therefore stays put
    // when the row below has no cell in that column, while Right at the end of a row goes on to
    // the first cell of the next. In an empty gallery End gives -1 and is refused too.
    if (to >= 0 && to < n && to != FCursor) {
      FCursor = to;
      update();
      UIAccNotify(this, TUIAccNotifyKind::anFocus);
    }
  }
  void focusInEvent(QFocusEvent* AEvent) override {
    QWidget::focusInEvent(AEvent);
    // The first focus starts on the choice in use, or on the first cell when none matches. Later
    // visits keep the cursor where it was left.
    if (FCursor < 0 || FCursor >= FChoices.Count()) FCursor = std::max(0, FChoices.Current());
    update();
    UIAccNotify(this, TUIAccNotifyKind::anFocus);
  }
  void focusOutEvent(QFocusEvent* AEvent) override {
    QWidget::focusOutEvent(AEvent);
    update();
  }

 private:
  void Choose() {
    if (FCursor < 0 || FCursor >= FChoices.Count()) return;
    // The callback runs page code that changes the look of the whole application. If the box is
    // destroyed meanwhile, the guarded pointer turns null and no member is touched afterwards.
    QPointer<QWidget> self(this);
    FChoices.Choose(FCursor);
    if (!self) return;
    update();
    // Picking is selecting: the picked choice tells its checked state itself.
    UIAccNotify(this, TUIAccNotifyKind::anSelection);
    // An accessibility action can choose without the box having the focus; in that case no focus
    // change is announced.
    if (hasFocus()) UIAccNotify(this, TUIAccNotifyKind::anFocus);
  }

  TChoices FChoices;
  // An index into the choices, -1 until the first focus, click or accessibility action.
  int FCursor = -1;
};

// The built-in looks by the names a shop owner reads; a look not listed here
// shows its own name with a capital.
QString LookCaption(const QString& AName) {
  // The keys are lower case because the lookup lowers the name it is given.
  static const QHash<QString, QString> names = {
      {"light", "Claro"},          {"dark", "Escuro"},         {"cupcake", "Cupcake"},
      {"bumblebee", "Abelha"},     {"emerald", "Esmeralda"},   {"corporate", "Corporativo"},
      {"synthwave", "Synthwave"},  {"retro", "Retrô"},         {"cyberpunk", "Cyberpunk"},
      {"valentine", "Namorados"},  {"halloween", "Halloween"}, {"garden", "Jardim"},
      {"forest", "Floresta"},      {"aqua", "Água"},           {"lofi", "Lo-fi"},
      {"pastel", "Pastel"},        {"fantasy", "Fantasia"},    {"wireframe", "Rascunho"},
      {"black", "Preto"},          {"luxury", "Luxo"},         {"dracula", "Drácula"},
      {"cmyk", "CMYK"},            {"autumn", "Outono"},       {"business", "Negócios"},
      {"acid", "Ácido"},           {"lemonade", "Limonada"},   {"night", "Noite"},
      {"coffee", "Café"},          {"winter", "Inverno"},      {"dim", "Penumbra"},
      {"nord", "Nórdico"},         {"sunset", "Pôr do sol"},   {"caramellatte", "Caramelo"},
      {"abyss", "Abismo"},         {"silk", "Seda"}};
  const auto it = names.constFind(AName.toLower());
  if (it != names.constEnd()) return *it;
  QString s = AName;
  // Only a plain a to z is raised: "ocean" becomes "Ocean", while a name starting with a digit or
  // an accented letter stays as it is.
  if (!s.isEmpty() && s.at(0) >= u'a' && s.at(0) <= u'z') s[0] = s.at(0).toUpper();
  return s;
}

// Falls back to default tokens when no theme engine is running, so painting has values to work
// with.
TUITokens Tokens() {
  TUIThemeEngine* e = TUIThemeEngine::Current();
  return e ? e->Tokens() : TUITokens();
}

}  // namespace

// The gallery puts the theme's own colour at position 0, so the swatch at index i sits at position
// i + 1. PaintSwatches and SwatchAt count 11 cells, these ten and that one, and have to follow any
// change in this list.
const std::vector<TColorSwatch>& TAparenciaPage::Swatches() {
  static const std::vector<TColorSwatch> swatches = {
      {QStringLiteral("Esmeralda"), 0xFF059669}, {QStringLiteral("Azul"), 0xFF2563EB},
      {QStringLiteral("Índigo"), 0xFF4F46E5},    {QStringLiteral("Violeta"), 0xFF7C3AED},
      {QStringLiteral("Rosa"), 0xFFDB2777},      {QStringLiteral("Vermelho"), 0xFFDC2626},
      {QStringLiteral("Laranja"), 0xFFEA580C},   {QStringLiteral("Âmbar"), 0xFFD97706},
      {QStringLiteral("Ciano"), 0xFF0891B2},     {QStringLiteral("Grafite"), 0xFF475569},
  };
  return swatches;
}

TAparenciaPage::TAparenciaPage(QWidget* AOwner) : TErpPage(AOwner) {
  TNimboLook light = TNimboLook::Default();
  TNimboLook dark = light;
  dark.Dark = true;
  // The two default entries share one theme name and differ only in Dark, which is why
  // CurrentEntry and ChooseTheme look at both fields. Their palettes are computed once, here, so
  // these cards do not follow later choices of colour.
  FEntries.push_back({QStringLiteral("Padrão claro"), QStringLiteral("nimbo"), false, LookToPalette(light)});
  FEntries.push_back({QStringLiteral("Padrão escuro"), QStringLiteral("nimbo"), true, LookToPalette(dark)});
  for (const TUIThemePalette& p : ThemePalettes()) FEntries.push_back({LookCaption(p.Name), p.Name, p.IsDark, p});

  FScroll = new TUIPanel(this);
  FScroll->SetScrollEnabled(true);
  ApplyAlign(FScroll, TUIAlign::alClient);
  FBody = new QWidget(FScroll->ScrollContent());
  // A plain widget paints no background of its own; with this it fills itself with the Window
  // colour that ApplyTheme copies from the page.
  FBody->setAutoFillBackground(true);

  FTitle = NewLabel(this, FBody, QStringLiteral("Aparência"), 20, true);
  FSubtitle = NewMutedLabel(
      this, FBody, QStringLiteral("Tema, cores e tamanhos. As escolhas valem na hora e ficam salvas nesta estação."), 13);
  FThemeHead = NewLabel(this, FBody, QStringLiteral("Tema"), 15, true);
  FColorHead = NewLabel(this, FBody, QStringLiteral("Cor principal"), 15, true);
  FColorName = NewMutedLabel(this, FBody, QString(), 13);
  FShapeHead = NewLabel(this, FBody, QStringLiteral("Formas e tamanhos"), 15, true);
  FRadiusLabel = NewMutedLabel(this, FBody, QStringLiteral("Cantos"), 13);
  FDensityLabel = NewMutedLabel(this, FBody, QStringLiteral("Campos"), 13);
  FTextLabel = NewMutedLabel(this, FBody, QStringLiteral("Texto"), 13);
  FPreviewHead = NewLabel(this, FBody, QStringLiteral("Prévia"), 15, true);
  // Layout alone sets the rectangles of these labels; FColorName in particular changes its text
  // with every colour.
  for (TUILabel* l : {FTitle, FSubtitle, FThemeHead, FColorHead, FColorName, FShapeHead, FRadiusLabel, FDensityLabel,
                      FTextLabel, FPreviewHead})
    l->SetAutoSize(false);

  TChoiceBox::TChoices themes;
  themes.Count = [this] { return int(FEntries.size()); };
  themes.Current = [this] { return CurrentEntry(); };
  themes.Columns = [this] { return FThemeCols; };
  themes.Name = [this](int I) { return FEntries[size_t(I)].Caption; };
  // Cards of 172 by 92 on a pitch of 184 by 104, leaving 12 between them; the 1 keeps the border
  // off the widget's edge. With 5 columns, entry 7 is in column 2 of row 1, at x 369 and y 105.
  themes.Rect = [this](int I) { return QRectF((I % FThemeCols) * 184 + 1, (I / FThemeCols) * 104 + 1, 172, 92); };
  themes.At = [this](const QPointF& AP) { return ThemeAt(AP); };
  themes.Choose = [this](int I) { ChooseTheme(I); };
  themes.Paint = [this](QPainter& p) { PaintThemes(p); };
  FThemes = new TChoiceBox(FBody, QStringLiteral("Tema"), std::move(themes));
  TChoiceBox::TChoices colours;
  colours.Count = [] { return int(Swatches().size()) + 1; };
  colours.Current = [this] { return CurrentSwatch(); };
  colours.Columns = [] { return int(Swatches().size()) + 1; };
  colours.Name = [](int I) { return I == 0 ? QStringLiteral("Cor do tema") : Swatches()[size_t(I - 1)].Name; };
  // Circles of 34 on a pitch of 48. The margin of 4 leaves room for the ring around the chosen
  // one: 4 + 34 + 4 is the 42 that Layout gives the gallery in height.
  colours.Rect = [](int I) { return QRectF(48 * I + 4, 4, 34, 34); };
  colours.At = [this](const QPointF& AP) { return SwatchAt(AP); };
  colours.Choose = [this](int I) { ChooseSwatch(I); };
  colours.Paint = [this](QPainter& p) { PaintSwatches(p); };
  FSwatches = new TChoiceBox(FBody, QStringLiteral("Cor principal"), std::move(colours));
  const char* radius[3] = {"Retos", "Suaves", "Arredondados"};
  // The button's index is cast to the enum, here and for density and text size, so the captions
  // must stand in the order of the enum's values. RefreshChoices relies on the same match.
  for (int i = 0; i < 3; ++i)
    FRadius[i] = NewButton(this, FBody, QString::fromUtf8(radius[i]), bvOutline,
                           [this, i](TUIButton*) { ChooseRadius(TNimboRadius(i)); }, 132);
  const char* density[2] = {"Compactos", "Confortáveis"};
  for (int i = 0; i < 2; ++i)
    FDensity[i] = NewButton(this, FBody, QString::fromUtf8(density[i]), bvOutline,
                            [this, i](TUIButton*) { ChooseDensity(TNimboDensity(i)); }, 132);
  const char* text[3] = {"Pequeno", "Normal", "Grande"};
  for (int i = 0; i < 3; ++i)
    FText[i] = NewButton(this, FBody, QString::fromUtf8(text[i]), bvOutline,
                         [this, i](TUIButton*) { ChooseTextSize(TNimboTextSize(i)); }, 132);

  // Sample controls that show the look at work. The two buttons get no handler.
  FPreviewInput = NewInput(this, FBody, QStringLiteral("Nome do cliente"));
  FPreviewInput->SetValue(QStringLiteral("Mariana Albuquerque"));
  FPreviewSelect = NewSelect(this, FBody, QStringLiteral("Forma de pagamento"),
                             {QStringLiteral("Dinheiro"), QStringLiteral("Pix")}, 1);
  FPreviewToggle = new TUIToggle(FBody);
  FPreviewToggle->SetCaption(QStringLiteral("Cliente ativo"));
  FPreviewToggle->SetChecked(true);
  FPreviewPrimary = NewIconButton(this, FBody, QStringLiteral("Salvar"), bvPrimary, nullptr, 120, niCheck);
  FPreviewOutline = NewButton(this, FBody, QStringLiteral("Cancelar"), bvOutline, nullptr, 120);
  FReset = NewButton(this, FBody, QStringLiteral("Restaurar o padrão"), bvGhost, [this](TUIButton*) { Reset(); }, 180);

  // These come last because RefreshChoices and Layout use the buttons and preview controls without
  // checking them one by one.
  ApplyTheme();
  RefreshChoices();
  Layout();
}

TAparenciaPage::~TAparenciaPage() = default;

void TAparenciaPage::ApplyTheme() {
  TErpPage::ApplyTheme();
  // Without a body there is nothing to colour yet, and without the galleries below there are no
  // choices to mark.
  if (!FBody) return;
  QPalette pal = FBody->palette();
  pal.setColor(QPalette::Window, palette().color(QPalette::Window));
  FBody->setPalette(pal);
  if (FThemes) {
    RefreshChoices();
    // After the controls have measured themselves for a new text size.
    QTimer::singleShot(0, this, [this] { Layout(); });
  }
}

// Scrolls until the colour heading stands 40 pixels below the top, with the colours and shapes
// under it.
void TAparenciaPage::PrepareShot() { FScroll->ScrollTo(FColorHead->y() - 40); }

void TAparenciaPage::resizeEvent(QResizeEvent* AEvent) {
  TErpPage::resizeEvent(AEvent);
  Layout();
}

void TAparenciaPage::Layout() {
  // FReset is the last control the constructor creates, so once it exists all the others do too. A
  // resize that comes earlier has nothing to place.
  if (!FReset) return;
  // The content keeps 24 pixels on each side and stays between 560 and 1100 wide: a page of 1000
  // gives 952, and one narrower than 608 still gets 560.
  const int a = std::clamp(width() - 48, 560, 1100);
  FTitle->setGeometry(0, 20, a, 30);
  FSubtitle->setGeometry(0, 52, a, 20);
  FThemeHead->setGeometry(0, 96, a, 22);
  // The last column needs no gap after it, hence the 12: a width of 910 gives 922 / 184 = 5
  // columns, where 910 / 184 would give 4. The width limits keep the result between 3 and 6.
  FThemeCols = std::max(1, (a + 12) / 184);
  // Rounded up, so a part-filled last row gets its height: 37 entries in 5 columns take 8 rows.
  // Everything below the gallery moves with h.
  const int rows = (int(FEntries.size()) + FThemeCols - 1) / FThemeCols;
  const int h = rows * 104;
  FThemes->setGeometry(0, 128, a, h);
  FColorHead->setGeometry(0, h + 148, 200, 22);
  FColorName->setGeometry(140, h + 150, a - 140, 20);
  FSwatches->setGeometry(0, h + 178, a, 42);
  int y = h + 42 + 210;
  FShapeHead->setGeometry(0, y, a, 22);
  FRadiusLabel->setGeometry(0, y + 43, 90, 20);
  for (int i = 0; i < 3; ++i) FRadius[i]->setGeometry(90 + 140 * i, y + 34, 132, 38);
  y += 84;
  FDensityLabel->setGeometry(0, y + 9, 90, 20);
  for (int i = 0; i < 2; ++i) FDensity[i]->setGeometry(90 + 140 * i, y, 132, 38);
  FTextLabel->setGeometry(0, y + 59, 90, 20);
  for (int i = 0; i < 3; ++i) FText[i]->setGeometry(90 + 140 * i, y + 50, 132, 38);
  y += 120;
  FPreviewHead->setGeometry(0, y, a, 22);
  // Two equal columns with 16 between them, each at most 340: a width of 560 gives 272.
  const int t = std::min(340, (a - 16) / 2);
  FPreviewInput->setGeometry(0, y + 34, t, FPreviewInput->height());
  FPreviewSelect->setGeometry(t + 16, y + 34, t, FPreviewSelect->height());
  // The fields keep the heights they gave themselves, which can change with the look, so what
  // follows starts below the taller one.
  y += std::max(FPreviewInput->height(), FPreviewSelect->height()) + 42;
  FPreviewToggle->setGeometry(0, y + 6, 200, 28);
  // Placed from the right: the outline button ends at 2t + 16, the right edge of the select above,
  // and this one ends 8 pixels before it starts.
  FPreviewPrimary->setGeometry(2 * t - 232, y, 120, 38);
  FPreviewOutline->setGeometry(2 * t - 104, y, 120, 38);
  FReset->setGeometry(0, y + 70, 180, 38);
  // The reset button ends at y + 108, which leaves 24 pixels free at the bottom. The scroll range
  // must get the same height as the body, or its end could not be reached.
  FBody->setGeometry(24, 0, a, y + 132);
  FScroll->SetContentHeight(y + 132);
}

// Finds the card of the look in use, ignoring the case of the theme name. A theme that is not in
// the list falls back to entry 0, the light default.
int TAparenciaPage::CurrentEntry() const {
  const TNimboLook& look = CurrentLook();
  for (int i = 0; i < int(FEntries.size()); ++i) {
    const TThemeEntry& e = FEntries[i];
    if (e.Theme.compare(look.Theme, Qt::CaseInsensitive) != 0) continue;
    // Dark separates the two default entries; for other themes the name alone decides.
    if (e.Theme.compare(QLatin1String("nimbo"), Qt::CaseInsensitive) == 0 && e.Dark != look.Dark) continue;
    return i;
  }
  return 0;
}

// Returns a gallery position: 0 when the look keeps the theme's colour (Primary 0), index + 1 for
// a swatch, and -1 for a colour that is not among them, which leaves every circle without a ring.
int TAparenciaPage::CurrentSwatch() const {
  const TAlphaColor primary = CurrentLook().Primary;
  if (primary == 0) return 0;
  const auto& s = Swatches();
  for (int i = 0; i < int(s.size()); ++i)
    if (s[i].Color == primary) return i + 1;
  return -1;
}

// Brings the marks in line with the current look and changes nothing in it, so it may be called at
// any time after construction. ApplyTheme calls it as well, which covers a look changed from
// elsewhere.
void TAparenciaPage::RefreshChoices() {
  const TNimboLook& look = CurrentLook();
  // Sets the visible variant and the checked state together, so that what is seen and what is told
  // as chosen agree.
  const auto mark = [](TUIButton* AButton, bool AOn) {
    AButton->SetVariant(AOn ? bvPrimary : bvOutline);
    AButton->SetChoiceChecked(AOn);
  };
  for (int i = 0; i < 3; ++i) mark(FRadius[i], int(look.Radius) == i);
  for (int i = 0; i < 2; ++i) mark(FDensity[i], int(look.Density) == i);
  for (int i = 0; i < 3; ++i) mark(FText[i], int(look.TextSize) == i);
  const int swatch = CurrentSwatch();
  FColorName->SetCaption(swatch > 0 ? Swatches()[swatch - 1].Name : QStringLiteral("Do tema"));
  FThemes->update();
  FSwatches->update();
}

// Each card is painted in its own palette, as a small sample of that theme; only the border and
// the tick take the colours of the theme in use.
void TAparenciaPage::PaintThemes(QPainter& p) {
  const TUITokens tk = Tokens();
  // ThemeAt divides by this scale, so it must be the one the cards were painted with.
  FThemeScale = 1;
  const QString family = tk.Typography.FamilyPrimary;
  const QFont f13 = TUIFontManager::GetFont(family, 13, 600);
  const QFont f11 = TUIFontManager::GetFont(family, 11, 600);
  const int current = CurrentEntry();
  for (int i = 0; i < int(FEntries.size()); ++i) {
    const TUIThemePalette& pal = FEntries[i].Palette;
    const QRectF r((i % FThemeCols) * 184 + 1, (i / FThemeCols) * 104 + 1, 172, 92);
    FillRoundRect(p, r, 10, pal.Base100);
    if (i == current)
      DrawRoundBorder(p, r, 10, tk.Color.Primary, 2);
    else
      DrawRoundBorder(p, r, 10, tk.Color.Border, 1);
    // The caption stops 34 pixels before the right edge on every card, clear of the tick, which
    // starts 28 pixels before it.
    DrawTextInRect(p, FEntries[i].Caption, QRectF(QPointF(r.left() + 12, r.top() + 10), QPointF(r.right() - 34, r.top() + 32)),
                   f13, pal.BaseContent, TUITextAlign::taLeft, true);
    const TAlphaColor chips[4] = {pal.Primary, pal.Secondary, pal.Accent, pal.Neutral};
    for (int k = 0; k < 4; ++k) FillRoundRect(p, QRectF(r.left() + 12 + 20 * k, r.bottom() - 30, 16, 16), 4, chips[k]);
    const QRectF aa(r.right() - 52, r.bottom() - 34, 40, 22);
    FillRoundRect(p, aa, 6, pal.Primary);
    DrawTextInRect(p, QStringLiteral("Aa"), aa, f11, pal.PrimaryContent, TUITextAlign::taCenter, false);
    if (i == current) {
      const QRectF b(r.right() - 28, r.top() + 10, 18, 18);
      FillRoundRect(p, b, 9, tk.Color.Primary);
      DrawTextInRect(p, QStringLiteral("✓"), b, f11, tk.Color.PrimaryFG, TUITextAlign::taCenter, false);
    }
  }
}

void TAparenciaPage::PaintSwatches(QPainter& p) {
  const TUITokens tk = Tokens();
  FSwatchScale = 1;
  // With Primary set to 0 the palette gives the theme's own colour. Taken from the look as it
  // stands, the first circle would show the colour chosen over it.
  TNimboLook own = CurrentLook();
  own.Primary = 0;
  const TAlphaColor themeColor = LookToPalette(own).Primary;
  for (int i = 0; i < 11; ++i) {
    const QRectF r(48 * i + 4, 4, 34, 34);
    if (i == 0) {
      DrawRoundBorder(p, r, 17, themeColor, 3);
      // Inset by 10 on each side, the 34 pixel circle leaves a dot of 14, hence the radius of 7.
      // The ring with a dot sets the theme's colour apart from the solid swatches.
      FillRoundRect(p, r.adjusted(10, 10, -10, -10), 7, themeColor);
    } else {
      FillRoundRect(p, r, 17, Swatches()[i - 1].Color);
    }
    // The ring lies 4 pixels outside the circle: 42 across, radius 21, still 6 pixels short of the
    // next cell's ring.
    if (i == CurrentSwatch()) DrawRoundBorder(p, r.adjusted(-4, -4, 4, 4), 21, tk.Color.FG, 2);
  }
}

int TAparenciaPage::ThemeAt(const QPointF& APos) const {
  const QPointF pt = APos / FThemeScale;
  // Floor, not a plain cast: x = -3 gives column -1 and is refused, where truncation would give
  // column 0.
  const int col = int(std::floor(pt.x() / 184)), row = int(std::floor(pt.y() / 104));
  if (col < 0 || col >= FThemeCols || row < 0) return -1;
  const QRectF r(col * 184 + 1, row * 104 + 1, 172, 92);
  const int i = row * FThemeCols + col;
  // Refuses the gaps between cards and the empty places after the last one: x = 180 falls in
  // column 0, but its card ends at 173.
  return r.contains(pt) && i < int(FEntries.size()) ? i : -1;
}

int TAparenciaPage::SwatchAt(const QPointF& APos) const {
  const QPointF pt = APos / FSwatchScale;
  // The test uses the square around each circle, so its corners count as hits too.
  for (int i = 0; i < 11; ++i)
    if (QRectF(48 * i + 4, 4, 34, 34).contains(pt)) return i;
  return -1;
}

// The order matters: Save is called on the current look, which is the new one only after
// ApplyLook, and the marks are read from it as well. Callers pass a changed copy, not the current
// look itself.
void TAparenciaPage::ApplyAndSave(const TNimboLook& ALook) {
  ApplyLook(ALook);
  CurrentLook().Save();
  RefreshChoices();
}

// Theme and Dark go together, since entries 0 and 1 differ only in Dark. The rest of the look
// stays, so a main colour chosen earlier is kept over the new theme.
void TAparenciaPage::ChooseTheme(int AEntry) {
  if (AEntry < 0 || AEntry >= int(FEntries.size())) return;
  TNimboLook look = CurrentLook();
  look.Theme = FEntries[AEntry].Theme;
  look.Dark = FEntries[AEntry].Dark;
  ApplyAndSave(look);
}

void TAparenciaPage::ChooseSwatch(int APosition) {
  // The count itself is a valid position because position 0 is the theme's colour: with ten
  // swatches, position 10 takes Swatches()[9].
  if (APosition < 0 || APosition > int(Swatches().size())) return;
  TNimboLook look = CurrentLook();
  look.Primary = APosition == 0 ? 0 : Swatches()[APosition - 1].Color;
  ApplyAndSave(look);
}

void TAparenciaPage::ChooseRadius(TNimboRadius AValue) {
  TNimboLook look = CurrentLook();
  look.Radius = AValue;
  ApplyAndSave(look);
}

void TAparenciaPage::ChooseDensity(TNimboDensity AValue) {
  TNimboLook look = CurrentLook();
  look.Density = AValue;
  ApplyAndSave(look);
}

void TAparenciaPage::ChooseTextSize(TNimboTextSize AValue) {
  TNimboLook look = CurrentLook();
  look.TextSize = AValue;
  ApplyAndSave(look);
}

// Replaces the whole look, colour and sizes included, at once and without asking; the previous
// choices are not kept.
void TAparenciaPage::Reset() { ApplyAndSave(TNimboLook::Default()); }
