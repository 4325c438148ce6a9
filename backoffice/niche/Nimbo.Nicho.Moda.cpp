// The variant stock matrix, and the registration of the fashion pages.
#include <QHash>
#include <algorithm>
#include <memory>

#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Nicho.Moda.h"
#include "PgConnection.h"
#include "UI.Theme.h"
#include "UI.Locale.h"

// The list goes on the left, the matrix on the right, and FLink joins them: choosing a row runs
// MostrarMatriz with that product's id, and losing the choice runs LimparMatriz. The order
// matters. FList must exist before FLink, and both before the final CarregarLista, which fills the
// list through the link. The ApplyTheme call here finds FCurrentId still 0, so it draws no matrix.
TGradesPage::TGradesPage(QWidget* AOwner)
    : TNichoPage(AOwner, QStringLiteral("Grades de produtos"),
                 QStringLiteral("Saldo por tamanho e cor; as células mais escuras têm mais peças")) {
  FLeft = NewPanel(this, FBody, TUIAlign::alNone, 0);
  FList = NewFlexTable(this, FLeft);
  FList->setAccessibleName(QStringLiteral("Produtos com grade"));
  FList->AddColumn(QStringLiteral("produto"), QStringLiteral("Produto"), QStringLiteral("produto"), 0);
  FList->AddColumn(QStringLiteral("variacoes"), QStringLiteral("Variações"), QStringLiteral("variacoes"), 90, true,
                   TUIColumnAlign::caRight);
  FList->AddColumn(QStringLiteral("saldo"), QStringLiteral("Saldo"), QStringLiteral("saldo"), 80, true,
                   TUIColumnAlign::caRight);
  SetEmptyState(FList, QStringLiteral("Nenhum produto com grade"),
                QStringLiteral("Marque \"Tem grade\" no cadastro do produto e gere as variações."));
  // Both callbacks use FMatrix and its labels, which are created further down, so the list is
  // filled only at the end of the constructor.
  FLink = std::make_unique<TErpListDetail>(FList, [this](int64_t AId) { MostrarMatriz(AId); },
                                           [this] { LimparMatriz(); });

  FRight = NewPanel(this, FBody, TUIAlign::alNone, 0);
  FMatrixTitle = SectionTitle(FRight, QString());
  SetFittedCaption(FMatrixTitle, QStringLiteral("Escolha um produto"));
  FMatrixInfo = NewMutedLabel(this, FRight, QString(), 12);
  FMatrixInfo->SetAutoSize(false);
  FMatrix = new TFlexTable(FRight);
  FMatrix->setAccessibleName(QStringLiteral("Saldo por tamanho e cor"));
  FMatrix->SetDensity(TUITableDensity::tdCompact);
  FMatrix->SetSelectionMode(TUITableSelMode::tsmNone);
  FMatrix->SetShowStripes(false);
  FMatrix->SetAllowColumnMove(false);
  SetEmptyState(FMatrix, QStringLiteral("Nenhum produto escolhido"),
                QStringLiteral("Clique num produto da lista para ver o saldo de cada tamanho e cor."));

  OnResize(FBody, [this] { LayoutBody(); });
  LayoutBody();
  ApplyTheme();
  CarregarLista();
}

TGradesPage::~TGradesPage() = default;

const QList<int64_t>& TGradesPage::ListIds() const { return FLink->Ids(); }

// The list side takes at most 460 px and the matrix what is left. With a body 1000 px wide the
// list is 444, the matrix starts at 460 and is 540 wide; at 300 the list is 284 and the matrix
// shrinks to width 0 rather than a negative one.
void TGradesPage::LayoutBody() {
  const int w = FBody->width(), h = FBody->height();
  FLeft->setGeometry(0, 0, std::min(460, w), h);
  // 16 px between the list and the matrix.
  FList->setGeometry(0, 0, std::max(0, std::min(460, w) - 16), h);
  FRight->setGeometry(460, 0, std::max(0, w - 460), h);
  const int rw = FRight->width();
  FMatrixTitle->setGeometry(0, 0, rw, 28);
  FMatrixInfo->setGeometry(0, 28, rw, 20);
  // The 60 taken from the height is the title's 28, the info line's 20 and a gap of 12.
  FMatrix->setGeometry(0, 28 + 20 + 12, rw, std::max(0, h - 60));
}

void TGradesPage::ApplyTheme() {
  TNichoPage::ApplyTheme();
  // The matrix's colour rules hold the colours of the theme they were built under, so a theme
  // change has to build the matrix again, with a fresh query. Id 0 means no product is chosen and
  // there is nothing to recolour.
  if (FMatrix && FCurrentId != 0) GuardAction([this] { MostrarMatriz(FCurrentId); });
}

void TGradesPage::Activated() { CarregarLista(); }

void TGradesPage::PrepareShot() {
  if (!FLink->Ids().isEmpty()) FLink->Choose(FLink->Ids().first());
}

// The inner join leaves out products without variants. Grouping by p.id alone is enough for
// p.descricao, because PostgreSQL accepts columns that depend on a grouped primary key.
void TGradesPage::CarregarLista() {
  std::unique_ptr<PgDataSet> q = DbOpen(QStringLiteral(
      "select p.id, p.descricao, count(g.id), coalesce(sum(g.estoque), 0) "
      "from produto p join produto_grade g on g.produto_id = p.id where p.ativo group by p.id "
      "order by p.descricao collate \"pt-BR-x-icu\", p.id"));
  // The pieces written here, not by the server, whose locale may not be Brazil's.
  QList<int64_t> ids;
  FLink->BeginFill();
  // Rows and ids are added in step, so the id at position i belongs to row i; skipping a row in
  // one of them would link products to the wrong matrix.
  for (q->First(); !q->Eof(); q->Next()) {
    FList->AddMemRow({q->Fields(1).AsString(), q->Fields(2).AsString(), FormatQty(q->Fields(3).AsMoney())});
    ids << q->Fields(0).AsLargeInt();
  }
  // Counted before the move, since ids cannot be relied on to keep its elements afterwards.
  const qsizetype n = ids.size();
  FLink->EndFill(std::move(ids));
  SetFittedCaption(FSubtitle,
                   QStringLiteral("%1 com grade  ·  saldo por tamanho e cor")
                       .arg(UICount(n, QStringLiteral("produto"), QStringLiteral("produtos"))));
}

// Turns one database row per variant into one table row per size and one column per colour, in the
// order each first appears by id. With P/Preto, P/Branco and M/Preto stored, the rows are P and M,
// the columns Preto and Branco, and M/Branco shows a dash.
void TGradesPage::MostrarMatriz(int64_t AProdutoId) {
  const TUITokens tokens = TUIThemeEngine::Current()->Tokens();
  FCurrentId = AProdutoId;
  std::unique_ptr<PgDataSet> q =
      DbOpen(QStringLiteral("select tamanho, cor, estoque from produto_grade where produto_id = :p order by id"),
             {qlonglong(AProdutoId)});
  QStringList sizes, colors;
  QHash<QString, Money> saldo;
  for (q->First(); !q->Eof(); q->Next()) {
    const QString size = q->Fields(0).AsString(), color = q->Fields(1).AsString();
    if (!sizes.contains(size)) sizes << size;
    if (!colors.contains(color)) colors << color;
    // The tab keeps pairs apart that plain joining would mix, such as P with GG and PG with G. The
    // lookup below must build the key the same way.
    saldo.insert(size + u'\t' + color, q->Fields(2).AsMoney());
  }
  SetFittedCaption(FMatrixTitle, DbScalarStr(QStringLiteral("select descricao from produto where id = :p"),
                                             {qlonglong(AProdutoId)}));

  // Starting at 1 keeps the colour scale from running from 0 to 0 when no balance is above zero.
  Money maximo = Money::FromInt(1);
  int zeradas = 0;
  FMatrix->BeginRowUpdate();
  // EndRowUpdate has to run on the error path too, or the table would stay in its update state.
  try {
    FMatrix->ClearMemRows();
    FMatrix->ClearColumns();
    FMatrix->ClearCondRules();
    FMatrix->AddColumn(QStringLiteral("tamanho"), QStringLiteral("Tamanho"), QStringLiteral("tamanho"), 110);
    for (int i = 0; i < colors.size(); ++i) {
      // Column ids come from the colour's position (c0, c1 …), not its name; the rules further
      // down rebuild the same ids to reach these columns.
      const QString id = QStringLiteral("c%1").arg(i);
      FMatrix->AddColumn(id, colors[i], id, 120, true, TUIColumnAlign::caRight);
    }
    FMatrix->AddColumn(QStringLiteral("total"), QStringLiteral("Total"), QStringLiteral("total"), 90, true,
                       TUIColumnAlign::caRight);
    for (const QString& size : std::as_const(sizes)) {
      QStringList row{size};
      Money total;
      for (const QString& color : std::as_const(colors)) {
        const auto it = saldo.constFind(size + u'\t' + color);
        // A size and colour that were never made into a variant count neither in the total nor
        // among the zeroed ones, unlike a variant whose balance is 0.
        if (it == saldo.constEnd()) {
          row << QStringLiteral("—");
          continue;
        }
        row << FormatQty(*it);
        total += *it;
        maximo = std::max(maximo, *it);
        if (*it <= Money()) ++zeradas;
      }
      row << FormatQty(total);
      FMatrix->AddMemRow(row);
    }
    const TUIColorTokens& c = tokens.Color;
    const TAlphaColor top = LerpColor(c.BG, c.Primary, 0.4f);
    for (int i = 0; i < colors.size(); ++i) {
      const QString id = QStringLiteral("c%1").arg(i);
      // The table styles a cell by the first rule that matches it: the zeroed
      // cells' rule goes before the scale, which matches every balance.
      FMatrix->AddCondRule(id, TUICondOp::coLess, QStringLiteral("1"), c.ErrorSubtle, c.ErrorSubtleFG, true);
      FMatrix->AddCondRuleColorScale(id, c.BG, top, 0, maximo.ToDouble());
    }
    // Zero is above -1 too, so a size with nothing in stock keeps the total column's background.
    FMatrix->AddCondRule(QStringLiteral("total"), TUICondOp::coGreater, QStringLiteral("-1"), c.BGSubtle, c.FG, true);
  } catch (...) {
    FMatrix->EndRowUpdate();
    throw;
  }
  FMatrix->EndRowUpdate();
  FMatrix->FitColumns();
  SetFittedCaption(FMatrixInfo,
                   zeradas == 0
                       ? QStringLiteral("%1 × %2  ·  todas as variações com saldo")
                             .arg(UICount(sizes.size(), QStringLiteral("tamanho"), QStringLiteral("tamanhos")))
                             .arg(UICount(colors.size(), QStringLiteral("cor"), QStringLiteral("cores")))
                       : QStringLiteral("%1 × %2  ·  %3: hora de repor")
                             .arg(UICount(sizes.size(), QStringLiteral("tamanho"), QStringLiteral("tamanhos")))
                             .arg(UICount(colors.size(), QStringLiteral("cor"), QStringLiteral("cores")))
                             .arg(UICount(zeradas, QStringLiteral("variação zerada"), QStringLiteral("variações zeradas"))));
}

// The colour columns belong to the last product, so they go along with the rows and rules. Setting
// FCurrentId to 0 keeps ApplyTheme from bringing that product back.
void TGradesPage::LimparMatriz() {
  FCurrentId = 0;
  SetFittedCaption(FMatrixTitle, QStringLiteral("Escolha um produto"));
  SetFittedCaption(FMatrixInfo, QString());
  FMatrix->BeginRowUpdate();
  FMatrix->ClearMemRows();
  FMatrix->ClearColumns();
  FMatrix->ClearCondRules();
  FMatrix->EndRowUpdate();
}

// ---- credit of a return ----------------------------------------------------------------

Money TrocaCredito(Money ATotal, Money ASold, Money AAlready, Money AQtd) {
  // Nothing sold or nothing returned credits zero; the test also keeps the division below from
  // dividing by zero.
  if (ASold <= Money() || AQtd <= Money()) return {};
  // Cents of total × n / sold, ties to the even cent.
  auto share = [&](Money n) {
    // The product of two raw values can pass 64 bits, hence the 128-bit integers. The extra 100 in
    // the divisor brings the result to whole cents, and the last factor takes cents back to raw
    // units.
    return Money::FromRaw(Money::DivRound(static_cast<__int128>(ATotal.Raw()) * n.Raw(),
                                          static_cast<__int128>(ASold.Raw()) * 100, Money::Rounding::HalfEven) *
                          100);
  };
  // Subtracting two running shares lets rounding differences cancel out. For 3 pieces sold at
  // 10.00 in total, the shares are 3.33, 6.67 and 10.00, so returning them one at a time credits
  // 3.33, 3.34 and 3.33, exactly 10.00.
  return share(AAlready + AQtd) - share(AAlready);
}

void RegisterModaPages() {
  RegisterPage(QStringLiteral("grades"), [](QWidget* AOwner) -> TErpPage* { return new TGradesPage(AOwner); });
  RegisterPage(QStringLiteral("condicionais"),
               [](QWidget* AOwner) -> TErpPage* { return new TCondicionaisPage(AOwner); });
  RegisterPage(QStringLiteral("trocas"), [](QWidget* AOwner) -> TErpPage* { return new TTrocasPage(AOwner); });
}
