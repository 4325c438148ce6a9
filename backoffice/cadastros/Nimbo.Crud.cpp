// Registration metadata, the list page of the registration screen, its export
// and the deletion that falls back to inactivation.
#include "Nimbo.Crud.h"

#include <QColor>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>

#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Erp.Theme.h"
#include "Nimbo.Gestao.Base.h"
#include "PgConnection.h"
#include "UI.Contrast.h"
#include "UI.DataTable.h"
#include "UI.Fonts.h"
#include "UI.IncrementalLoader.h"
#include "UI.Painter.h"
#include "UI.Panel.h"
#include "UI.Theme.h"

// ---- metadata ----------------------------------------------------------------

bool IsNumericKind(TErpFieldKind AKind) { return AKind >= fkInteger && AKind <= fkPercent; }

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// The 27 codes stand in alphabetical order.
const QStringList& UfCodes() {
  static const QStringList codes = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
                                    "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};
  return codes;
}

// Every kind starts with two decimals except fkQty, which gets three; Dec() on the result
// overrides either.
TErpField NewField(const QString& AName, const QString& ACaption, TErpFieldKind AKind) {
  TErpField f;
  f.Name = AName;
  f.Caption = ACaption;
  f.Kind = AKind;
  f.Cols = 1;
  f.Decimals = AKind == fkQty ? 3 : 2;
  return f;
}

// Each builder is const and works on a copy, so calls chain on a temporary and leave the original
// untouched: the returned field has to be used. A body with several assignments needs its own
// parentheses, because the preprocessor would otherwise split it at the commas.
#define NIMBO_BUILDER(Sig, Body) \
  TErpField TErpField::Sig const { \
    TErpField f = *this;           \
    Body;                          \
    return f;                      \
  }
// The two Lookup overloads fill different members, LookupSql and Search, so one does not replace
// the other. ShowIf and EnableIf share DependsOn and DependsValue, so a field carries one
// dependency and the last call wins; DependsHide tells the two apart.
NIMBO_BUILDER(Req(), f.Required = true)
NIMBO_BUILDER(InGrid(int AWidth), f.GridWidth = AWidth)
NIMBO_BUILDER(Wide(int AColumns), f.Cols = AColumns)
NIMBO_BUILDER(Sec(const QString& ASection), f.Section = ASection)
NIMBO_BUILDER(Opts(const QStringList& AOptions), f.Options = AOptions)
NIMBO_BUILDER(Lookup(const QString& ASql), f.LookupSql = ASql)
NIMBO_BUILDER(Lookup(const TErpLookup& ALookup), f.Search = ALookup)
NIMBO_BUILDER(GridAs(const QString& ASql), f.GridSql = ASql)
NIMBO_BUILDER(Def(const QString& AText), f.DefaultValue = AText)
NIMBO_BUILDER(Hidden(), f.Secret = true)
NIMBO_BUILDER(RO(), f.ReadOnly = true)
NIMBO_BUILDER(Tip(const QString& AText), f.Hint = AText)
NIMBO_BUILDER(Dec(int ADecimals), f.Decimals = ADecimals)
NIMBO_BUILDER(ColourSwatch(), f.Colour = true)
NIMBO_BUILDER(MaxLen(int ALength), f.MaxLength = ALength)
NIMBO_BUILDER(ShowIf(const QString& AFieldName, const QString& AValue),
              (f.DependsOn = AFieldName, f.DependsValue = AValue, f.DependsHide = true))
NIMBO_BUILDER(EnableIf(const QString& AFieldName, const QString& AValue),
              (f.DependsOn = AFieldName, f.DependsValue = AValue, f.DependsHide = false))
NIMBO_BUILDER(OnlyWith(const QString& AAction), f.EditRight = AAction)
NIMBO_BUILDER(Range(Money AMin, Money AMax), (f.HasRange = true, f.MinValue = AMin, f.MaxValue = AMax))
NIMBO_BUILDER(Digits(), f.DigitsOnly = true)
NIMBO_BUILDER(LockIf(const QString& ASql), f.LockSql = ASql)
#undef NIMBO_BUILDER

QString TErpField::OptionValue(int AIndex) const {
  // An index outside the list, such as the -1 that OptionIndex returns, yields an empty text.
  if (AIndex < 0 || AIndex >= Options.size()) return {};
  const QString& o = Options[AIndex];
  // An option is written "value|label" and split at the first bar: "1|Ativo" has the value "1".
  // Without a bar the whole text serves as both value and label.
  const int bar = o.indexOf(u'|');
  return bar < 0 ? o : o.left(bar);
}

QString TErpField::OptionLabel(int AIndex) const {
  if (AIndex < 0 || AIndex >= Options.size()) return {};
  const QString& o = Options[AIndex];
  const int bar = o.indexOf(u'|');
  // Later bars stay in the label, since only the first one separates.
  return bar < 0 ? o : o.mid(bar + 1);
}

// Searches the stored values, not the labels, ignoring case. With duplicate values the first one
// is found; -1 means the text is not among the options.
int TErpField::OptionIndex(const QString& AText) const {
  for (int i = 0; i < Options.size(); ++i)
    if (OptionValue(i).compare(AText, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// The default source gives the table the alias t, which the list statement relies on: it selects
// t.id and t.<field>. A ListFrom set later must keep that alias. The default order puts the
// highest id first.
TErpEntity::TErpEntity(const QString& AId, const QString& ATable, const QString& ATitle, const QString& ASingular,
                       TNimboIcon AIcon)
    : Id(AId),
      Table(ATable),
      Title(ATitle),
      Singular(ASingular),
      Icon(AIcon),
      ListFrom(ATable + QStringLiteral(" t")),
      OrderBy(QStringLiteral("t.id desc")) {}

// Field names match without regard to case; -1 when the entity has no such field.
int TErpEntity::IndexOf(const QString& AName) const {
  for (int i = 0; i < int(Fields.size()); ++i)
    if (Fields[i].Name.compare(AName, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// The adjective follows the grammatical gender of the entity: "Nova venda" with Feminine set,
// "Novo cliente" without it.
QString TErpEntity::NewCaption() const {
  return (Feminine ? QStringLiteral("Nova ") : QStringLiteral("Novo ")) + Singular.toLower();
}

namespace {

// FormatFloat "0.00" with the pt-BR settings: comma, no thousands separator.
QString PlainMoneyText(Money AValue) {
  // Rounds before formatting, halves going away from zero: 2.345 becomes "2,35" and -2.345 becomes
  // "-2,35".
  return AValue.Round(2, Money::Rounding::HalfAwayFromZero).ToString(2).replace(u'.', u',');
}

}  // namespace

// A positive MaxLength wins over the default of the kind. Zero means that no length is set, so
// MaxLen(0) cannot lift the default of a text, e-mail or memo field.
int FieldMaxLength(const TErpField& AField) {
  if (AField.MaxLength > 0) return AField.MaxLength;
  switch (AField.Kind) {
    case fkText: return 100;
    case fkEmail: return 60;  // the longest the NF-e takes
    case fkMemo: return 2000;
    default: return 0;
  }
}

// An explicit Range() replaces both bounds at once. The defaults all start at Money(), so a field
// that must accept less than that has to declare its own range.
std::pair<Money, Money> FieldRange(const TErpField& AField) {
  if (AField.HasRange) return {AField.MinValue, AField.MaxValue};
  switch (AField.Kind) {
    case fkInteger: return {Money(), Money::FromInt(2147483647)};  // an integer column
    case fkMoney: return {Money(), Money::Parse(u"99999999.99")};
    case fkQty: return {Money(), Money::FromInt(9999999)};
    case fkPercent: return {Money(), Money::FromInt(9999)};
    default: return {Money(), Money::Parse(u"99999999.9999")};
  }
}

// Turns a stored "#rrggbb" into a Portuguese colour name by its hue, saturation and brightness.
// Example: #f97316 has a hue of about 25 with high saturation and brightness, so it falls in the
// band below 35 and reads "Laranja".
QString ColourName(const QString& AHex) {
  const QColor c = QColor::fromString(AHex.trimmed());
  // Text without a leading '#' comes back unchanged, even a name such as "red" that QColor would
  // accept.
  if (!c.isValid() || !AHex.trimmed().startsWith(u'#')) return AHex;
  const float h = c.hsvHueF() * 360, s = c.hsvSaturationF(), v = c.valueF();
  // Darkness is tested first, because a very dark colour looks black whatever its hue: #300000 has
  // a brightness of about 0.19 and reads "Preto".
  if (v < 0.2f) return QStringLiteral("Preto");
  // Weakly saturated colours leave here, so the bands below do not meet the hue of -1 that QColor
  // gives to pure greys.
  if (s < 0.3f) return v > 0.9f ? QStringLiteral("Branco") : QStringLiteral("Cinza");
  struct TBand {
    float Upto;
    const char* Name;
  };
  // Ascending upper bounds, each exclusive: a hue of exactly 15 is already "Laranja". Red sits at
  // both ends of the circle, below 15 and from 340 on, hence its two entries. The order matters,
  // since the first band that fits is taken.
  static const TBand bands[] = {{15, "Vermelho"}, {35, "Laranja"}, {44, "Âmbar"},   {65, "Amarelo"},
                                {165, "Verde"},   {200, "Ciano"},  {245, "Azul"},   {290, "Violeta"},
                                {340, "Rosa"},    {361, "Vermelho"}};
  for (const TBand& b : bands)
    if (h < b.Upto) return QString::fromUtf8(b.Name);
  return QStringLiteral("Vermelho");
}

const std::vector<TNamedColour>& NamedColours() {
  // Each of these colours reads back under its own name through ColourName: #64748b has a
  // saturation of about 0.28 and gives "Cinza", #111827 a brightness of about 0.15 and gives
  // "Preto". A changed hex or band limit should keep that agreement, or the list would name a
  // colour differently from this palette.
  static const std::vector<TNamedColour> colours{
      {QStringLiteral("Vermelho"), QStringLiteral("#ef4444")}, {QStringLiteral("Laranja"), QStringLiteral("#f97316")},
      {QStringLiteral("Âmbar"), QStringLiteral("#f59e0b")},    {QStringLiteral("Amarelo"), QStringLiteral("#eab308")},
      {QStringLiteral("Verde"), QStringLiteral("#22c55e")},    {QStringLiteral("Ciano"), QStringLiteral("#06b6d4")},
      {QStringLiteral("Azul"), QStringLiteral("#3b82f6")},     {QStringLiteral("Violeta"), QStringLiteral("#8b5cf6")},
      {QStringLiteral("Rosa"), QStringLiteral("#ec4899")},     {QStringLiteral("Cinza"), QStringLiteral("#64748b")},
      {QStringLiteral("Preto"), QStringLiteral("#111827")},    {QStringLiteral("Branco"), QStringLiteral("#ffffff")}};
  return colours;
}

// Gives the text a list cell shows for a stored value. Null gives an empty cell, and the Colour
// flag is tested before the kind, so a swatch field lists its colour name whatever its kind is.
QString CrudListCell(const TErpField& AField, const QVariant& AValue) {
  if (!AValue.isValid() || AValue.isNull()) return {};
  if (AField.Colour) return ColourName(AValue.toString());
  switch (AField.Kind) {
    case fkMoney: return PlainMoneyText(VariantToMoney(AValue));
    case fkDecimal:
    case fkPercent: return FormatDecimals(VariantToMoney(AValue), AField.Decimals);
    case fkQty: return FormatQty(VariantToMoney(AValue));
    case fkDate: return FormatDateBr(AValue.toDate());
    // A list expression may name the state in words ("Encerrada").
    case fkBool:
      // Text passes through as it is; toBool() would turn most words into true and lose them.
      if (AValue.typeId() == QMetaType::QString) return AValue.toString();
      return AValue.toBool() ? QStringLiteral("Sim") : QStringLiteral("Não");
    case fkChoice: {
      const QString s = AValue.toString();
      const int i = AField.OptionIndex(s);
      // A stored code that is no longer among the options is shown raw instead of as an empty
      // cell.
      if (i < 0) return s;
      // "UN — Unidade" lists as its short form "UN" where the column is too
      // narrow for the label: a cut "UN — Un…" says less.
      const QString label = AField.OptionLabel(i), value = AField.OptionValue(i);
      // Only a label that begins with its own value may be shortened. For "1|Ativo" the bare "1"
      // would tell the user nothing, so "Ativo" is returned even where it does not fit.
      if (!label.startsWith(value + QStringLiteral(" — ")) || AField.GridWidth <= 0) return label;
      const TUITypographyTokens& ty = TUIThemeEngine::Current()->Tokens().Typography;
      const QFont font = TUIFontManager::GetFont(ty.FamilyPrimary, ty.SM.Size, 400);
      // The label is measured against the column width less 24 pixels; a column 60 wide leaves 36
      // for the text.
      return TextFits(label, AField.GridWidth - 24, font) ? label : value;
    }
    case fkCpfCnpj: return FormatCpfCnpj(AValue.toString());
    case fkPhone: return FormatPhone(AValue.toString());
    case fkCep: return FormatCep(AValue.toString());
    default: return AValue.toString();
  }
}

// Derives a CPF with correct check digits from any seed: the digits of the seed, filled up from
// "123456789", give the first nine, and two rounds append the check digits. The same seed gives
// the same number; an empty one gives 12345678909.
QString MakeTestCpf(const QString& ASeed) {
  QString d = (OnlyDigits(ASeed) + QStringLiteral("123456789")).left(9);
  // Nine equal digits (a stamp taken at midnight) never make a valid CPF.
  if (AllSameChar(d)) d[8] = QChar(u'0' + (d[8].digitValue() + 1) % 10);
  for (int round = 0; round < 2; ++round) {
    // The weights run from n+1 down to 2: 10 to 2 in the first round, 11 to 2 in the second, which
    // includes the digit just added. For 123456789 the first sum is 210, remainder 1, digit 0; the
    // second is 255, remainder 2, digit 11 - 2 = 9.
    const int n = int(d.size());
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += d[i].digitValue() * (n + 1 - i);
    const int r = sum % 11;
    d += QChar(u'0' + (r > 1 ? 11 - r : 0));
  }
  return d;
}

// ---- the screen: construction and list page -----------------------------------

std::function<QString(const QString&)> TErpCrudView::ChooseExportFile = [](const QString& ADefaultName) {
  // Held in a replaceable function, so an export can run without the dialog. ExportClick takes an
  // empty name as a cancelled export.
  return ChooseSaveFile(ADefaultName);
};

TErpCrudView::TErpCrudView(QWidget* AOwner, TErpEntity* AEntity)
    : TErpPage(AOwner), FEntity(AEntity), FLife(NewLoaderLife()) {}

// Background searches still under way hold a copy of FLife. Marking it dead lets their callbacks
// return before they touch the destroyed view.
TErpCrudView::~TErpCrudView() { FLife->Kill(); }

TErpCrudView* TErpCrudView::Create(QWidget* AOwner, TErpEntity* AEntity) {
  return CreateAs<TErpCrudView>(AOwner, AEntity);
}

// The order matters: ApplyTheme maps badges on the table that BuildListPage creates, and Reload
// fills that same table and the count label.
void TErpCrudView::Build() {
  BuildListPage();
  BuildFormFrame();
  ApplyTheme();
  Reload();
}

void TErpCrudView::BuildListPage() {
  FListPage = NewPanel(this, this, TUIAlign::alClient, 0);
  FListHeader = NewPanel(this, FListPage, TUIAlign::alNone, 0);
  FListHeader->setGeometry(0, 0, width(), 88);

  FTitleLabel = NewLabel(this, FListHeader, FEntity->Title, 20, true);
  FTitleLabel->setGeometry(24, 18, 400, 32);
  FCountLabel = NewMutedLabel(this, FListHeader, QString(), 13);
  FCountLabel->SetAutoSize(false);
  FCountLabel->setGeometry(24, 52, 400, 20);

  // Right-anchored header controls: each remembers its distance from the right edge.
  auto anchorRight = [](QWidget* w, int right) { w->setProperty("nimboRight", right); };
  // Running distance from the right edge to the next free place; each control stores this plus its
  // own width, so that x = page width - nimboRight. "Novo cliente" has 12 letters, so the button
  // is 12 * 7.5 + 60 = 150 wide and stores 174; with it shown, "Exportar" stores 182 + 116 = 298.
  // A hidden "new" button reserves no room.
  int right = 24;
  const QString newCaption = FEntity->NewCaption();
  const int newWidth = std::max(150, int(std::lround(newCaption.size() * 7.5)) + 60);
  FBtnNew = NewIconButton(this, FListHeader, newCaption, bvPrimary, [this](TUIButton*) { GuardAction([this] { OpenNew(); }); }, newWidth,
                          niPlus);
  anchorRight(FBtnNew, right + newWidth);
  // Profiles that only read this registration get no way to start a record.
  if (CanEditForm()) right += newWidth + 8;
  else FBtnNew->hide();
  FBtnExport = NewIconButton(this, FListHeader, QStringLiteral("Exportar"), bvGhost,
                             [this](TUIButton*) { ExportClick(); }, 116, niDownload);
  anchorRight(FBtnExport, right + 116);
  right += 116 + 8;
  // Remembers which children exist already, so that those AddListButtons creates can be told apart
  // afterwards. One placed only by its x gets its anchor from that position: x = 700 in a header
  // 900 wide becomes a distance of 200. Without it the button would stay put when the page is
  // resized.
  const QList<QWidget*> before = FListHeader->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  AddListButtons(FListHeader, right);
  for (QWidget* w : FListHeader->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!before.contains(w) && !w->property("nimboRight").isValid())
      anchorRight(w, FListHeader->width() - w->x());

  FSearch = NewInput(this, FListHeader, QStringLiteral("Buscar em ") + FEntity->Title.toLower());
  FSearch->SetReserveHintSpace(false);
  FSearch->SetPrefixIcon(NimboIconSvg(niSearch));
  const int h = ControlHeight();
  FSearch->resize(300, h);
  // Centres the box on the 38 pixel band that starts at 26, where the buttons stand: a control 32
  // high goes to 3 + 26 = 29. The layout step below repeats this formula.
  FSearch->move(0, (38 - h) / 2 + 26);
  anchorRight(FSearch, right + 300 + 8);
  FSearchTimer = new QTimer(this);
  // SearchChanged restarts this timer on each change, so a query starts only once the typing has
  // paused for SearchDelayMs.
  FSearchTimer->setSingleShot(true);
  QObject::connect(FSearchTimer, &QTimer::timeout, this, [this] {
    GuardAction([this] { SearchInBackground(FSearch->Value().trimmed()); });
  });
  FSearch->OnChange = [this](TUIInput*) { SearchChanged(); };

  FTable = new TUIDataTable(FListPage);
  FTable->setAccessibleName(FEntity->Title);
  FTable->SetDensity(TUITableDensity::tdCompact);
  FTable->SetShowStripes(true);
  FTable->SetSelectionMode(TUITableSelMode::tsmSingle);
  FTable->SetStickyHeader(true);
  FTable->SetEmptyStateText(QStringLiteral("Nenhum registro em ") + FEntity->Title.toLower());
  FTable->SetOnRowDblClick([this](QObject*, int ARow) {
    // ARow is used as an index into the stored rows. An id of 0 means there is no record behind
    // the row, and the click is ignored.
    const int64_t id = RowIdAt(ARow);
    if (id != 0) GuardAction([this, id] { OpenRecord(id); });
  });
  FTable->OnActionClick = [this](QObject*, int ARow, int AAction) {
    const int64_t id = RowIdAt(ARow);
    if (id == 0) return;
    try {
      // The action numbers follow the order in which AddListColumns adds the icons: 0 opens the
      // record, 1 deletes it. Reordering them there would swap what the icons do.
      if (AAction == 0) OpenRecord(id);
      else if (AAction == 1) DeleteRecord(id);
    } catch (const std::exception& e) {
      ToastError(UserErrorText(e));
    }
  };
  // The columns come first: the badge maps refer to them by name, and the width scan below reads
  // them.
  AddListColumns(FTable);
  MapBoolBadges();

  // The widest left-aligned column takes what the others leave.
  int widest = -1, widestWidth = -1;
  const auto& cols = FTable->Columns();
  // On equal widths the first column wins. The icon column is left out, and with no left-aligned
  // column widest stays -1 and nothing is stretched.
  for (int i = 0; i < int(cols.size()); ++i)
    if (cols[i].Align == TUIColumnAlign::caLeft && cols[i].ID != QLatin1String("_acoes") &&
        cols[i].Width > widestWidth) {
      widest = i;
      widestWidth = cols[i].Width;
    }

  // Runs on each resize of the page and once right away. It first puts every anchored control in
  // its normal place, then decides from there whether the search and the buttons must move to a
  // second row.
  auto layout = [this] {
    const int w = FListPage->width();
    for (QWidget* c : FListHeader->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      const QVariant r = c->property("nimboRight");
      if (r.isValid()) c->move(w - r.toInt(), c == FSearch ? (38 - FSearch->height()) / 2 + 26 : 26);
    }
    // On a narrow page the search box gives way to the title; where the title
    // would still be cut, the search and the buttons go on a row under it.
    const int searchRight = FSearch->x() + 300;
    const int title = int(std::ceil(MeasureText(FTitleLabel->Caption(), FTitleLabel->LabelFont()))) + 4;
    // The title needs its own width, a gap of 24 and at least 180 for the search. With the search
    // anchored at 614 and a title 200 wide, 24 + 200 + 24 + 180 = 428: a page 900 wide has its
    // search edge at 586 and keeps one row, one 700 wide has it at 386 and takes two.
    const bool below = FTitleLabel->x() + title + 24 + 180 > searchRight;
    int top = 88;
    if (below) {
      const int row = 84;
      for (QWidget* c : FListHeader->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (c != FSearch && c->property("nimboRight").isValid()) c->move(c->x(), row + (FSearch->height() - 38) / 2);
      // The search fills the second row from the left margin to its anchored right edge, while the
      // buttons keep their x and change only their height on the page.
      FSearch->setGeometry(24, row, std::max(0, searchRight - 24), FSearch->height());
      FTitleLabel->resize(std::min(title, std::max(0, w - 24 - FTitleLabel->x())), FTitleLabel->height());
      top = row + FSearch->height() + 12;
    } else {
      // Restores the normal width after a pass with two rows had changed it.
      FSearch->resize(300, FSearch->height());
      FitTitleBeside(FTitleLabel, FSearch, 180);
    }
    FListHeader->setGeometry(0, 0, w, top);
    FTable->setGeometry(24, top, std::max(0, w - 48), std::max(0, FListPage->height() - top - 24));
    // The count may use the room up to the search box, or the header's width.
    FCountLabel->resize(std::max(0, (below ? w - 24 : FSearch->x() - 16) - 24), 20);
    // The label has a new width, so the full text kept in FCountText is cut again; starting from
    // the shown caption would lose what was cut before.
    ShowCount(FCountText);
  };
  OnResize(FListPage, layout);
  layout();
  if (widest >= 0) StretchColumn(FTable, cols[widest].ID);
}

// The columns must follow the same fields in the same order as ListSql, both skipping those
// without a GridWidth, because ShowList pairs them by position. The icon column goes last so that
// it shifts none of them.
void TErpCrudView::AddListColumns(TUIDataTable* ATable) {
  for (const TErpField& f : FEntity->Fields) {
    if (f.GridWidth <= 0) continue;
    ATable->AddColumn(f.Name, f.Caption, f.Name, f.GridWidth, true,
                      IsNumericKind(f.Kind) ? TUIColumnAlign::caRight : TUIColumnAlign::caLeft);
    if (f.Kind == fkMoney) SetMoneyColumn(ATable, f.Name);
    if (f.Kind == fkBool || f.Colour) ATable->SetColType(f.Name, TUIColType::ctBadge);
    if (f.Kind == fkCpfCnpj) KeepColumnWhole(ATable, f.Name, QStringLiteral("00.000.000/0000-00"));
    if (f.Kind == fkPhone) KeepColumnWhole(ATable, f.Name, QStringLiteral("(00) 00000-0000"));
  }
  ATable->AddColumn(QStringLiteral("_acoes"), QString(), QStringLiteral("_acoes"), 84, false);
  ATable->SetColType(QStringLiteral("_acoes"), TUIColType::ctAction);
  const TUIColorTokens& c = TUIThemeEngine::Current()->Tokens().Color;
  // back() is the icon column just added, so no other column may be added in between.
  TUIColumnDef& actions = ATable->ColumnsForEdit().back();
  if (CanEditForm()) actions.Actions.push_back({NimboIconSvg(niPencil), QStringLiteral("Editar"), c.Primary});
  else actions.Actions.push_back({NimboIconSvg(niEye), QStringLiteral("Ver"), c.Primary});
  if (TErpSession::Can(QStringLiteral("registro.excluir")))
    actions.Actions.push_back({NimboIconSvg(niTrash), QStringLiteral("Excluir"), c.Error});
}

// The mapped texts must equal what CrudListCell writes for a boolean, or the cell finds no badge.
// The maps are cleared first, so MapColourBadges has to run after this method and not before it.
void TErpCrudView::MapBoolBadges() {
  if (!FTable) return;
  ClearBadgeMaps(FTable);
  const TUIColorTokens& c = TUIThemeEngine::Current()->Tokens().Color;
  for (const TErpField& f : FEntity->Fields) {
    if (f.Kind != fkBool || f.GridWidth <= 0) continue;
    FTable->AddBadgeMap(f.Name, QStringLiteral("Sim"), c.SuccessSubtle, c.SuccessSubtleFG);
    FTable->AddBadgeMap(f.Name, QStringLiteral("Não"), c.BGMuted, c.FGMuted);
  }
}

// The cells hold only colour names, so the real hex comes from FRowColours, which is keyed by the
// index of the field in the entity and not by the table column.
void TErpCrudView::MapColourBadges() {
  if (!FTable) return;
  for (int i = 0; i < int(FEntity->Fields.size()); ++i) {
    const TErpField& f = FEntity->Fields[size_t(i)];
    const int col = FTable->ColumnIndexOf(f.Name);
    if (!f.Colour || f.GridWidth <= 0 || col < 0) continue;
    QSet<QString> mapped;
    for (int r = 0; r < FTable->MemRowCount() && r < FRowColours.size(); ++r) {
      const QString name = FTable->GetMemCellValue(r, col), hex = FRowColours.at(r).value(i);
      const QColor colour = QColor::fromString(hex.trimmed());
      // Badges are mapped by name, so the first row with a name decides its fill: two different
      // blues that both read "Azul" share the colour of the first.
      if (name.isEmpty() || !colour.isValid() || mapped.contains(name)) continue;
      mapped.insert(name);
      const TAlphaColor fill = colour.rgb() | 0xFF000000u;
      FTable->AddBadgeMap(f.Name, name, fill, InkOn(fill));
      FTable->SetValueHint(f.Name, name, hex.trimmed());
    }
  }
}

void TErpCrudView::AddListButtons(QWidget*, int&) {}

// The id comes first and the listed fields follow in entity order; ShowList depends on both. The
// search condition reads FSqlSearch, so ListStatements sets that before calling this.
QString TErpCrudView::ListSql() {
  QString sql = QStringLiteral("select t.id");
  for (const TErpField& f : FEntity->Fields) {
    if (f.GridWidth <= 0) continue;
    // The parentheses allow GridSql to be a whole sub-select, and the alias keeps the column under
    // the name of its field.
    if (!f.GridSql.isEmpty()) sql += QStringLiteral(", (") + f.GridSql + QStringLiteral(") as ") + f.Name;
    else sql += QStringLiteral(", t.") + f.Name;
  }
  sql += QStringLiteral(" from ") + FEntity->ListFrom;
  QStringList where;
  if (!FEntity->ListWhere.isEmpty()) where << FEntity->ListWhere;
  if (const QString search = ListSearchWhere(); !search.isEmpty()) where << search;
  if (!where.isEmpty()) sql += QStringLiteral(" where ") + where.join(QStringLiteral(" and "));
  sql += QStringLiteral(" order by ") + FEntity->OrderBy + QStringLiteral(" limit %1").arg(kListLimit);
  return sql;
}

namespace {

// Quotes are doubled, so "D'água" becomes 'D''água' and does not end the literal early.
QString CrudSqlLiteral(const QString& AText) {
  return u'\'' + QString(AText).replace(u'\'', QStringLiteral("''")) + u'\'';
}

// The values of :busca and :digitos in the order the statement names them first.
QVariantList CrudSearchParams(const QString& ASql, const QString& ASearch) {
  // Each name gets one value however often it occurs. If a CPF column is listed before the name,
  // :digitos appears first and the values are the digits, then the text. A statement without
  // either name gets an empty list.
  const qsizetype b = ASql.indexOf(QLatin1String(":busca")), d = ASql.indexOf(QLatin1String(":digitos"));
  QVariantList out;
  if (b >= 0 && (d < 0 || b < d)) out << ASearch;
  if (d >= 0) out << OnlyDigits(ASearch);
  if (b >= 0 && d >= 0 && d < b) out << ASearch;
  return out;
}

}  // namespace

QString TErpCrudView::ListSearchWhere() const {
  // Without a search there is no condition, and ListSql then names no parameters.
  if (FSqlSearch.isEmpty()) return {};
  // What the list cells show, so that the search finds what the user sees.
  QStringList any;
  for (const TErpField& f : FEntity->Fields) {
    if (f.GridWidth <= 0) continue;
    const QString col = f.GridSql.isEmpty() ? QStringLiteral("t.") + f.Name : u'(' + f.GridSql + u')';
    QString shown;
    switch (f.Kind) {
      case fkBool:
      case fkDecimal:
      case fkQty:
      case fkPercent: continue;
      case fkCpfCnpj:
      case fkPhone:
      case fkCep:
        // strpos finds an empty text at position 1, so without the first test a search without
        // digits, such as "maria", would match every row that has a value here.
        any << QStringLiteral("(:digitos <> '' and strpos(%1, :digitos) > 0)").arg(col);
        continue;
      // Mirrors PlainMoneyText: 1234.5 is compared as "1234,50", the way the cell shows it.
      case fkMoney: shown = QStringLiteral("replace(to_char(%1, 'FM999999999999990.00'), '.', ',')").arg(col); break;
      case fkDate: shown = QStringLiteral("to_char(%1, 'DD/MM/YYYY')").arg(col); break;
      case fkChoice: {
        // Option labels are the entity's own texts, quoted as literals.
        shown = QStringLiteral("case %1::text").arg(col);
        // Maps each stored value to its label inside the statement, so the user can search for the
        // label although the table holds the code. Values outside the options are compared as they
        // are, as CrudListCell shows them.
        for (int i = 0; i < f.Options.size(); ++i)
          shown += QStringLiteral(" when %1 then %2").arg(CrudSqlLiteral(f.OptionValue(i)), CrudSqlLiteral(f.OptionLabel(i)));
        shown += QStringLiteral(" else %1::text end").arg(col);
        break;
      }
      default: shown = col + QStringLiteral("::text"); break;
    }
    // Case is ignored on both sides, and strpos takes the text literally, so % and _ are no
    // wildcards. A null column yields null and does not match.
    any << QStringLiteral("strpos(lower(%1), lower(:busca)) > 0").arg(shown);
  }
  // With no searchable column the search finds nothing; an empty condition would list everything
  // as if it had matched.
  if (any.isEmpty()) return QStringLiteral("false");
  return u'(' + any.join(QStringLiteral(" or ")) + u')';
}

void TErpCrudView::SearchChanged() {
  if (!FTable) return;
  // A non-empty FDbSearch means the table holds only the matches of an earlier search. Even
  // clearing the box must then go to the database to bring the full list back.
  if (ListPartial() || !FDbSearch.isEmpty()) {
    // The rows in memory are not all: the database answers, once the typing pauses.
    FTable->SetFilterText(QString());
    FSearchTimer->start(SearchDelayMs);
  } else {
    FTable->SetFilterText(FSearch->Value());
  }
}

void TErpCrudView::ShowCount(const QString& AText) {
  // The full text is kept so that the layout can cut it afresh for another width; the tooltip
  // carries it only while the label shows less.
  FCountText = AText;
  const QString shown = ElideText(AText, std::max(0, FCountLabel->width() - 4), FCountLabel->LabelFont());
  FCountLabel->SetCaption(shown);
  FCountLabel->setToolTip(shown == AText ? QString() : AText);
}

QString TErpCrudView::FormatCell(const TErpField& AField, const PgDataSet& ADataSet, int AColumn) {
  const PgField f = ADataSet.Fields(AColumn);
  if (f.IsNull()) return {};
  // A look-up column listed through its sub-select is already text.
  if (AField.Kind == fkLookup) return f.AsString();
  return CrudListCell(AField, f.AsVariant());
}

struct TErpCrudView::TListRows {
  std::shared_ptr<PgDataSet> Rows;
  int64_t Total = 0;
};

// Both statements share the same source and conditions, so the count refers to the very rows the
// list is taken from. It stores the search in the view, so SearchInBackground calls it before the
// worker starts and hands over only finished texts.
void TErpCrudView::ListStatements(const QString& ASearch, QString& ASql, QString& ACountSql) {
  FSqlSearch = ASearch;
  ASql = ListSql();
  QStringList where;
  if (!FEntity->ListWhere.isEmpty()) where << FEntity->ListWhere;
  if (const QString s = ListSearchWhere(); !s.isEmpty()) where << s;
  ACountSql = QStringLiteral("select count(*) from ") + FEntity->ListFrom +
              (where.isEmpty() ? QString() : QStringLiteral(" where ") + where.join(QStringLiteral(" and ")));
}

// Also runs on a worker thread, so it works from its arguments alone and touches no state of the
// view.
TErpCrudView::TListRows TErpCrudView::FetchList(PgConnection& AConn, const QString& ASql, const QString& ACountSql,
                                                const QString& ASearch) {
  TListRows r;
  r.Rows = AConn.Open(ASql, CrudSearchParams(ASql, ASearch));
  const int n = r.Rows->RecordCount();
  // A full page may leave rows out: count them all, so the user knows.
  r.Total = n >= kListLimit ? VariantToInt64(AConn.Scalar(ACountSql, CrudSearchParams(ACountSql, ASearch)), n) : n;
  return r;
}

void TErpCrudView::Reload() {
  // Makes any background answer still on its way outdated. Its callback then returns early, which
  // is why FSearching has to be cleared here.
  ++FListGeneration;
  FSearching = false;
  QString sql, countSql;
  ListStatements(FDbSearch, sql, countSql);
  TListRows rows = FetchList(SharedConnection(), sql, countSql, FDbSearch);
  ShowList(rows, FDbSearch);
}

void TErpCrudView::SearchInBackground(const QString& AText) {
  // The number identifies this request: if the user types on, or the list is reloaded, an older
  // answer no longer matches and is dropped, even when it arrives last.
  const int generation = ++FListGeneration;
  QString sql, countSql;
  ListStatements(AText, sql, countSql);
  FSearching = true;
  auto rows = std::make_shared<TListRows>();
  const IUILoaderLifePtr life = FLife;
  UIRunInBackground(
      [rows, sql, countSql, AText] {
        // The worker leases a connection of its own, leaving the shared one to the code that runs
        // on the screen's side.
        TErpDbLease conn;
        *rows = FetchList(*conn, sql, countSql, AText);
      },
      [this, life, generation, rows, AText] {
        // The life is tested first, since reading FListGeneration already needs a living view.
        if (!life->Alive() || generation != FListGeneration) return;
        FSearching = false;
        GuardAction([&] { ShowList(*rows, AText); });
      },
      [this, life, generation](const QString& AMessage) {
        // After a failed search the old rows stay, and so does FDbSearch, which still describes
        // them.
        if (!life->Alive() || generation != FListGeneration) return;
        FSearching = false;
        ToastError(AMessage);
      });
}

void TErpCrudView::ShowList(TListRows& ARows, const QString& ASearch) {
  // Set here, together with the rows, and not when the search starts: a later Reload repeats the
  // search whose result is on the screen.
  FDbSearch = ASearch;
  PgDataSet* ds = ARows.Rows.get();
  // FRowIds, FRowColours and the table rows run in parallel: the same index means the same record
  // in all three, so they are cleared and filled together.
  FRowIds.clear();
  FTable->BeginRowUpdate();
  try {
    FTable->ClearMemRows();
    std::vector<const TErpField*> listed;
    for (const TErpField& f : FEntity->Fields)
      if (f.GridWidth > 0) listed.push_back(&f);
    const int cols = FTable->ColumnCount();
    FRowColours.clear();
    for (ds->First(); !ds->Eof(); ds->Next()) {
      QStringList cells;
      cells.reserve(cols);
      for (int i = 0; i < cols; ++i) cells.append(QString());
      QHash<int, QString> colours;
      // Result column 0 is the id, so column k belongs to the k-th listed field and goes into cell
      // k - 1. The extra bounds stop the loop where the table or the statement has fewer columns.
      // Cells without a source, such as the one for the icons, stay empty.
      for (int k = 1; k <= int(listed.size()) && k <= cols && k < ds->FieldCount(); ++k) {
        cells[k - 1] = FormatCell(*listed[k - 1], *ds, k);
        // The pointer difference gives the index of the field within the entity, the key under
        // which MapColourBadges looks the hex up.
        if (listed[k - 1]->Colour) colours.insert(int(listed[k - 1] - FEntity->Fields.data()), ds->Fields(k).AsString());
      }
      FTable->AddMemRow(cells);
      FRowIds.append(ds->Fields(0).AsLargeInt());
      FRowColours.append(colours);
    }
  } catch (...) {
    // The update must be closed on failure too, before the exception goes on to the caller.
    FTable->EndRowUpdate();
    throw;
  }
  FTable->EndRowUpdate();
  // Has to wait for the rows, since it reads the names out of the filled cells.
  MapColourBadges();
  const int n = ds->RecordCount();
  const int64_t total = std::max<int64_t>(ARows.Total, n);
  QString count;
  if (FDbSearch.isEmpty()) {
    // Holds the size of the unsearched list only when that exceeds the rows loaded, and 0 when all
    // of them are in memory. A search leaves it as it was.
    FFullCount = total > n ? total : 0;
    if (total > n)
      count = QStringLiteral("%1 de %2 registros (a busca procura em todos)").arg(n).arg(total);
    else
      count = n == 1 ? QStringLiteral("1 registro") : QStringLiteral("%1 registros").arg(n);
  } else if (total > n) {
    count = QStringLiteral("%1 de %2 encontrados").arg(n).arg(total);
  } else {
    count = n == 1 ? QStringLiteral("1 encontrado") : QStringLiteral("%1 encontrados").arg(n);
  }
  ShowCount(FEntity->Subtitle.isEmpty() ? count : FEntity->Subtitle + QStringLiteral("  ·  ") + count);
}

bool TErpCrudView::CanEditForm() const { return TErpSession::CanEdit(FEntity->Id); }

bool TErpCrudView::FieldWritable(const TErpField& AField) const {
  // Any one of these blocks writing: the field's own flag, a missing right to edit the
  // registration, or a lock on this field. A field with an EditRight needs that right on top.
  if (AField.ReadOnly || !CanEditForm() || FLocked.contains(AField.Name)) return false;
  return AField.EditRight.isEmpty() || TErpSession::Can(AField.EditRight);
}

int64_t TErpCrudView::RowIdAt(int AStoredRow) const {
  // Returns 0 for an index outside the loaded rows; callers treat 0 as "no record".
  return AStoredRow >= 0 && AStoredRow < FRowIds.size() ? FRowIds[AStoredRow] : 0;
}

int64_t TErpCrudView::SelectedId() const {
  const int view = FTable->SelectedRow();
  if (view < 0) return 0;
  // Sorting and filtering can make the displayed order differ from the stored one, so the row is
  // translated before FRowIds is read.
  return RowIdAt(FTable->ActualRowIndex(view));
}

int64_t TErpCrudView::SelectedIdOrFirst() const {
  const int64_t id = SelectedId();
  if (id != 0) return id;
  // The fallback is the first row as loaded, which need not be the top one on the screen.
  return FRowIds.isEmpty() ? 0 : FRowIds.first();
}

// Asks about visibility relative to this view, so an open form counts as being edited even while
// the whole screen is hidden.
bool TErpCrudView::Editing() const { return FFormPage && FFormPage->isVisibleTo(this); }

void TErpCrudView::Activated() {
  // An open form is left alone; only the list is refreshed when the screen comes back.
  if (!Editing()) GuardAction([this] { Reload(); });
}

bool TErpCrudView::CanLeave() {
  if (Editing() && FDirty && !ConfirmDiscardChanges()) return false;
  // Cleared once the user has agreed to discard, so that the same changes are not asked about
  // again.
  FDirty = false;
  return true;
}

void TErpCrudView::ApplyTheme() {
  TErpPage::ApplyTheme();
  // This order is needed: MapBoolBadges clears the maps before it adds its own, and the colour
  // badges are then put back.
  MapBoolBadges();
  MapColourBadges();
  if (FFormDivider) {
    QPalette pal = FFormDivider->palette();
    pal.setColor(QPalette::Window, AlphaToColor(TUIThemeEngine::Current()->Tokens().Color.Border));
    FFormDivider->setPalette(pal);
  }
  // Several theme changes in a row queue a single layout. The timer is tied to this view, so it
  // does not fire after the view is gone.
  if (FBuilt && !FLayoutQueued) {
    // After the theme change has finished re-styling the controls.
    FLayoutQueued = true;
    QTimer::singleShot(0, this, [this] {
      FLayoutQueued = false;
      LayoutForm();
    });
  }
}

// Returns true when the key is used up. The list and the form have separate shortcuts, and the
// form's are reached only while Editing() holds.
bool TErpCrudView::HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift) {
  const bool ctrl = AShift & Qt::ControlModifier;
  if (!Editing()) {
    if (ctrl && AKey == Qt::Key_N && Offered(FBtnNew, this)) {
      GuardAction([this] { OpenNew(); });
      return true;
    }
    if (ctrl && AKey == Qt::Key_F) {
      FSearch->setFocus();
      return true;
    }
    return false;
  }
  if (ctrl && AKey == Qt::Key_S) {
    if (Offered(FBtnSave, this)) Save();
    // Ctrl+S is consumed even when saving is not on offer, so it does not travel on to another
    // handler.
    return true;
  }
  // A screen with a single record has no list to go back to, so Escape is passed on there.
  if (AKey == Qt::Key_Escape && !FSingleRecord && Offered(FBtnBack, this)) {
    GuardAction([this] { GoBack(); });
    return true;
  }
  return false;
}

// ---- deletion ------------------------------------------------------------------

void TErpCrudView::DeleteRecord(int64_t AId) {
  // The buttons are hidden from profiles without the right; the action checks it too.
  if (!RequirePermission(QStringLiteral("registro.excluir"))) return;
  if (!ConfirmDialog(QStringLiteral("Excluir ") + FEntity->Singular.toLower(),
                     QStringLiteral("Tem certeza? Esta ação não pode ser desfeita."), QStringLiteral("Excluir"), true))
    return;
  PgConnection& conn = SharedConnection();
  const QVariantList id{qlonglong(AId)};
  try {
    conn.StartTransaction();
    try {
      // A savepoint keeps the transaction usable when the foreign key refuses at once.
      conn.StartTransaction();
      try {
        conn.Exec(QStringLiteral("delete from ") + FEntity->Table + QStringLiteral(" where id = :id"), id);
        // The first commit closes the savepoint, the second ends the real transaction.
        conn.Commit();
        conn.Commit();
        ToastSuccess(FEntity->Singular + u' ' + FEntity->Agreeing(QStringLiteral("excluído"), QStringLiteral("excluída")));
      } catch (const EDbEngine& e) {
        // Goes back to the savepoint, which leaves the outer transaction able to run the update
        // below.
        conn.Rollback();
        // Only a record that others refer to is inactivated, and only if the entity has an "ativo"
        // field. Every other error goes on to the outer handlers.
        if (e.GetKind() != EDbEngine::Kind::ForeignKeyViolation || !FEntity->HasField(QStringLiteral("ativo"))) throw;
        conn.Exec(QStringLiteral("update ") + FEntity->Table + QStringLiteral(" set ativo = false where id = :id"), id);
        conn.Commit();
        ToastInfo(FEntity->Agreeing(QStringLiteral("Tem movimentações: foi inativado em vez de excluído."),
                                    QStringLiteral("Tem movimentações: foi inativada em vez de excluída.")));
      }
    } catch (...) {
      // The transaction may already have ended by the time an error arrives here, so a rollback is
      // made only if one is open.
      if (conn.InTransaction()) conn.Rollback();
      throw;
    }
  } catch (const EDbEngine& e) {
    // A foreign key error gets this far when the entity cannot be inactivated; the user then reads
    // the reason in plain words instead of the database message.
    ToastError(e.GetKind() == EDbEngine::Kind::ForeignKeyViolation
                   ? QStringLiteral("Não pode ser excluído: há outros registros ligados a este.")
                   : DbErrorMessage(e));
  }
  // Also reached after a database error, which has become a message by now. The list is read again
  // either way, so it shows the stored state, including a record that was only inactivated.
  if (Editing()) CloseForm();
  Reload();
}

// ---- export ----------------------------------------------------------------------

void TErpCrudView::ExportClick() {
  try {
    // The title proposes the file name. An unset chooser and a cancelled dialog both end as an
    // empty name and export nothing.
    const QString file = ChooseExportFile ? ChooseExportFile(FEntity->Title + QStringLiteral(".xlsx")) : QString();
    if (file.isEmpty()) return;
    ExportTo(file);
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
  }
}

// Kept apart from the dialog, so it can be called with a known path. Errors are left to the
// caller, and the success message shows the bare file name without its folder.
void TErpCrudView::ExportTo(const QString& AFileName) {
  ExportTableFile(FTable, AFileName);
  ToastSuccess(QStringLiteral("Exportado para ") + QFileInfo(AFileName).fileName());
}
