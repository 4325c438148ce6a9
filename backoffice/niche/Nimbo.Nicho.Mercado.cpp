/*
 * Produces two things for a shop: sheets of product labels as a PDF, and fixed-width item files
 * for weighing scales. The scale side is a chain of free functions that read the items, test them
 * against the format's limits, build the lines, encode them and write the file; TBalancaPage uses
 * the same lines for its preview and its export. The label page keeps its list in FRows, and
 * changes to it are followed by Resumo, which redraws the table and the sheet count.
 * RegisterMercadoPages makes both pages available by name.
 */
#include "Nimbo.Nicho.Mercado.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "AnsiText.h"
#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Nimbo.Busca.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Modules.h"
#include "TextFile.h"
#include "UI.Fonts.h"
#include "UI.Locale.h"
#include "UI.Painter.h"
#include "UI.ScrollBar.h"
#include "UI.Theme.h"

// ---- scale item files ------------------------------------------------------------

QString NumeroFixo(int64_t ANumero, int AWidth) {
  // The result keeps the field's width whatever the number: with width 3, 7 gives "007", -2 gives
  // "000" and 1234 gives "999".
  const QString digits = QString::number(ANumero < 0 ? 0 : ANumero).rightJustified(AWidth, u'0');
  return digits.size() > AWidth ? QString(AWidth, u'9') : digits;
}

QString RemoverAcentos(const QString& AText) {
  // The two strings pair up by position, so a letter added to one needs its partner at the same
  // index in the other. Only single accented characters match; a letter followed by a separate
  // combining mark stays as it is.
  static const QString kAcentos = QStringLiteral("áàâãäéèêëíìîïóòôõöúùûüçñÁÀÂÃÄÉÈÊËÍÌÎÏÓÒÔÕÖÚÙÛÜÇÑ");
  static const QString kBase = QStringLiteral("aaaaaeeeeiiiiooooouuuucnAAAAAEEEEIIIIOOOOOUUUUCN");
  QString out = AText;
  for (QChar& c : out) {
    const qsizetype i = kAcentos.indexOf(c);
    if (i >= 0) c = kBase.at(i);
  }
  return out;
}

QString TextoFixo(const QString& AText, int AWidth) {
  // Accents go first, so that the upper-casing below has to deal with plain a to z only: "Pão"
  // with width 5 becomes "PAO" and two blanks.
  const QString t = RemoverAcentos(AText);
  QString out;
  out.reserve(AWidth);
  for (qsizetype i = 0; i < t.size() && out.size() < AWidth; ++i) {
    QChar c = t.at(i);
    // A character outside the basic plane takes two QChars. Skipping the second half makes the
    // pair one "?" in one column.
    if (c.isHighSurrogate() && i + 1 < t.size() && t.at(i + 1).isLowSurrogate()) ++i;
    // Control characters become blanks, so a line break inside a description cannot split a record
    // in two.
    if (c.isSurrogate()) c = u'?';
    else if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u' ';
    else if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 0x20);
    out += c;
  }
  return out.leftJustified(AWidth, u' ');
}

// Rounding to two places first makes the division exact. Halves go to the even cent: 12.345 gives
// 1234 and 12.355 gives 1236.
int64_t PrecoCentavos(Money APreco) { return APreco.Round(2, Money::Rounding::HalfEven).Raw() / (Money::kScale / 100); }

namespace {

int64_t MercadoDepartamento(const QString& AText) {
  // Text that is no whole number, an empty one included, counts as department 1. The caller's
  // NumeroFixo then fits it to two digits: "abc" gives "01" and "150" gives "99".
  bool ok = false;
  const int64_t n = AText.trimmed().toLongLong(&ok);
  return ok ? n : 1;
}

}  // namespace

QString LinhaToledoMgv(const TBalancaItem& AItem, const QString& ADepartamento) {
  // Padded to 50 characters, so both halves of 25 below are full even for a short description.
  const QString descricao = TextoFixo(AItem.Descricao, 50);
  // The scale finds fields by position, so the widths and their order must hold. A weighed item
  // with PLU 123 at 12.34, 5 days valid, in department 1, starts with "01", "0", "000123",
  // "001234" and "005"; the description follows, then constant fields.
  return NumeroFixo(MercadoDepartamento(ADepartamento), 2) + (AItem.Pesavel ? u'0' : u'1') +
         NumeroFixo(AItem.Plu, 6) + NumeroFixo(PrecoCentavos(AItem.Preco), 6) + NumeroFixo(AItem.ValidadeDias, 3) +
         descricao.left(25) + descricao.mid(25, 25) + QStringLiteral("000000") + QStringLiteral("0000") +
         QStringLiteral("000000") + QStringLiteral("1") + QStringLiteral("1") + QStringLiteral("0000") +
         QStringLiteral("000000000000") + QStringLiteral("00000000000") + QStringLiteral("0");
}

QString LinhaFilizola(const TBalancaItem& AItem) {
  // The record is 6 + 1 + 22 + 7 + 3 = 39 characters. PLU 123, weighed, at 12.34 and valid for 5
  // days gives "000123P", the description, "0001234" and "005".
  return NumeroFixo(AItem.Plu, 6) + (AItem.Pesavel ? u'P' : u'U') + TextoFixo(AItem.Descricao, 22) +
         NumeroFixo(PrecoCentavos(AItem.Preco), 7) + NumeroFixo(AItem.ValidadeDias, 3);
}

QString MotivoForaDoArquivo(const TBalancaItem& AItem, bool AFilizola) {
  // An empty result means that the item fits. The test has to come before the line is built,
  // because NumeroFixo would turn a price too large for its field into nines and a negative one
  // into zero, without a word.
  if (AItem.Plu < 0 || AItem.Plu > MaxPluEtiqueta)
    return QStringLiteral("código na balança %1 fora de 0 a %2").arg(AItem.Plu).arg(MaxPluEtiqueta);
  // The limit is tested on the rounded cents, the same figure that the line will carry.
  const int64_t cents = PrecoCentavos(AItem.Preco);
  const int64_t max = AFilizola ? MaxCentavosFilizola : MaxCentavosToledo;
  if (cents < 0 || cents > max)
    return QStringLiteral("preço fora do que a balança aceita (até %1)")
        .arg(QString::number(max / 100) + QStringLiteral(",99"));
  return QString();
}

QStringList LinhasBalanca(const std::vector<TBalancaItem>& AItens, bool AFilizola, const QString& ADepartamento,
                          QStringList& AForaDoArquivo) {
  QStringList linhas;
  // The caller's list is emptied first, so it can be passed again at each build. An item lands
  // either there, with its reason, or in the lines, and both keep the order of the input.
  AForaDoArquivo.clear();
  for (const TBalancaItem& i : AItens) {
    const QString motivo = MotivoForaDoArquivo(i, AFilizola);
    if (!motivo.isEmpty())
      AForaDoArquivo << QStringLiteral("%1 (PLU %2): %3").arg(i.Descricao).arg(i.Plu).arg(motivo);
    else
      linhas << (AFilizola ? LinhaFilizola(i) : LinhaToledoMgv(i, ADepartamento));
  }
  return linhas;
}

std::vector<TBalancaItem> LerItensBalanca() {
  // The inner join leaves out products without a row of current prices. Items sold by unit come
  // along, as "pesavel" is read but not filtered on. The id as second sort key keeps the order
  // stable when two products share a scale code. The loop reads the columns by position, so the
  // select list and the indexes below must change together.
  const auto q = DbOpen(QStringLiteral(
      "select p.codigo_balanca, p.descricao, p.pesavel, v.preco, coalesce(p.validade_dias, 0) as validade_dias "
      "from produto p join produto_preco_vigente v on v.produto_id = p.id "
      "where p.ativo and p.codigo_balanca is not null "
      "order by p.codigo_balanca, p.id"));
  std::vector<TBalancaItem> out;
  for (; !q->Eof(); q->Next()) {
    TBalancaItem i;
    i.Plu = q->Fields(0).AsLargeInt();
    i.Descricao = q->Fields(1).AsString();
    i.Pesavel = q->Fields(2).AsBoolean();
    i.Preco = q->Fields(3).AsMoney();
    i.ValidadeDias = q->Fields(4).AsLargeInt();
    out.push_back(i);
  }
  return out;
}

QByteArray ArquivoBalanca(const QStringList& ALinhas) {
  QByteArray out;
  // The last line ends in CR LF as well; with no lines the file is empty.
  for (const QString& l : ALinhas) out += ToWindows1252(l) + "\r\n";
  return out;
}

QString GravarArquivoBalanca(const QString& APasta, const QString& ANome, const QStringList& ALinhas) {
  // Both refusals throw with a text for the user before any file is written. mkpath also succeeds
  // when the folder is already there.
  if (APasta.trimmed().isEmpty()) throw Exception(QStringLiteral("Informe a pasta de saída."));
  if (!QDir().mkpath(APasta)) throw Exception(QStringLiteral("Não foi possível criar a pasta \"%1\".").arg(APasta));
  const QString path = QDir(APasta).filePath(ANome);
  WriteFileAtomic(path, ArquivoBalanca(ALinhas), 0644);
  return path;
}

void GravarBalancaFormato(const QString& AFormato) {
  // The first save inserts the row and later ones overwrite it, which relies on "chave" being
  // unique. The constructor of TBalancaPage reads the value back.
  DbExec(QStringLiteral("insert into parametro (chave, valor) values ('balanca_formato', :v) "
                        "on conflict (chave) do update set valor = excluded.valor"),
         {AFormato});
}

// ---- label page -------------------------------------------------------------------

namespace {

// Position of "qtd" in the AddColumn calls of the page's constructor, counted from 0; a column put
// before it shifts this number.
constexpr int kEtqColQtd = 4;

// Names qlonglong outright because int64_t is a different type on some platforms.
QVariant EtqId(int64_t AId) { return QVariant::fromValue<qlonglong>(AId); }

// Labels of one line, and of one sheet file: 100 000 labels would make a PDF of
// tens of megabytes that takes seconds to write.
constexpr int kEtqMaxLinha = 1000;
constexpr int kEtqMaxPdf = 5000;

// A whole number of labels from 1 to kEtqMaxLinha, as typed ("1e9", "2x" and
// "1,5" are none).
bool EtqQuantidadeValida(const QString& AText, int& AQuantidade) {
  const std::optional<qlonglong> n = ParseIntegerText(AText.trimmed());
  // A refused text sets the number to 0, overwriting whatever the caller had put there.
  AQuantidade = n && *n >= 1 && *n <= kEtqMaxLinha ? int(*n) : 0;
  return AQuantidade > 0;
}

const QString kEtqQuantidadeRecusada = QStringLiteral("Só a quantidade de etiquetas é editável (inteiro de 1 a 1.000)");

}  // namespace

TEtiquetasPage::TEtiquetasPage(QWidget* AOwner)
    : TNichoPage(AOwner, QStringLiteral("Etiquetas"),
                 QStringLiteral("Gôndola com preço e oferta, ou etiqueta de roupa com tamanho e código de barras")) {
  // Buttons are placed from the right, so this one sits at the edge and "Limpar" to the left of
  // it.
  AddHeaderButton(QStringLiteral("Gerar PDF"), bvPrimary, niPrinter,
                  [this](TUIButton*) { GuardAction([this] { GerarPdfClick(); }); }, 150);
  AddHeaderButton(QStringLiteral("Limpar"), bvGhost, niTrash, [this](TUIButton*) { GuardAction([this] { Limpar(); }); },
                  110);

  FTop = NewPanel(this, FBody, TUIAlign::alNone, 0);
  FModelo = NewSelect(this, FTop, QStringLiteral("Modelo"),
                      {QStringLiteral("Gôndola — A4, 3 × 8"), QStringLiteral("Roupa — A4, 4 × 10")}, 0);
  // The model alters only the number of sheets, so a fresh summary is enough.
  FModelo->OnChange = [this](QObject*) { GuardAction([this] { Resumo(); }); };
  FCodigo = NewInput(this, FTop, QStringLiteral("Código, EAN ou descrição (Enter adiciona)"));
  FCodigo->SetPrefixIcon(NimboIconSvg(niBarcode));
  FQtd = NewInput(this, FTop, QStringLiteral("Etiquetas"));
  FQtd->SetValue(QStringLiteral("1"));
  FBtnAdd = NewIconButton(this, FTop, QStringLiteral("Adicionar"), bvSoft,
                          [this](TUIButton*) { GuardAction([this] { AdicionarCodigo(); }); }, 130, niPlus);
  FPedido = NewSelect(this, FTop, QStringLiteral("Ou todas as peças de um pedido de compra recebido"), {}, -1);
  FBtnImportar = NewIconButton(this, FTop, QStringLiteral("Importar"), bvSoft,
                               [this](TUIButton*) { GuardAction([this] { ImportarPedido(); }); }, 130, niDownload);

  FInfo = NewMutedLabel(this, FBody, QString(), 12);
  FItems = NewFlexTable(this, FBody);
  FItems->setAccessibleName(QStringLiteral("Etiquetas"));
  ApplyAlign(FItems, TUIAlign::alNone);
  FItems->AddColumn(QStringLiteral("produto"), QStringLiteral("Produto"), QStringLiteral("produto"), 0, false);
  FItems->AddColumn(QStringLiteral("variacao"), QStringLiteral("Variação"), QStringLiteral("variacao"), 140, false);
  FItems->AddColumn(QStringLiteral("ean"), QStringLiteral("Código de barras"), QStringLiteral("ean"), 150, false);
  FItems->AddColumn(QStringLiteral("preco"), QStringLiteral("Preço"), QStringLiteral("preco"), 110, false,
                    TUIColumnAlign::caRight);
  SetMoneyColumn(FItems, QStringLiteral("preco"));
  FItems->AddColumn(QStringLiteral("qtd"), QStringLiteral("Etiquetas"), QStringLiteral("qtd"), 100, false,
                    TUIColumnAlign::caRight);
  AddTrashColumn(FItems, QStringLiteral("_acoes"), 50, QStringLiteral("Remover"));
  FItems->SetSelectionMode(TUITableSelMode::tsmNone);
  FItems->SetAllowEdit(true);
  FItems->SetEditableColumns({QStringLiteral("qtd")});
  SetEmptyState(FItems, QStringLiteral("Nenhuma etiqueta"),
                QStringLiteral("Leia o código de um produto ou importe as peças de um pedido de compra."));
  FItems->OnActionClick = [this](QObject*, int ARow, int) { GuardAction([this, ARow] { Remover(ARow); }); };
  // Refuses an edit before it reaches the cell; OnCellEdited applies the same test again to get
  // the number.
  FItems->OnValidate = [](QObject*, int, int ACol, const QString& AValue, bool& AValid, QString& AMessage) {
    int n = 0;
    AValid = ACol == kEtqColQtd && EtqQuantidadeValida(AValue, n);
    if (!AValid) AMessage = kEtqQuantidadeRecusada;
  };
  FItems->OnCellEdited = [this](QObject*, int ARow, int ACol, const QString&, const QString& ANew) {
    // Table rows index FRows directly, because Resumo writes one row per entry in the same order.
    if (ACol != kEtqColQtd || ARow < 0 || ARow >= int(FRows.size())) return;
    int n = 0;
    FRows[size_t(ARow)].Etiqueta.Quantidade = EtqQuantidadeValida(ANew, n) ? n : 1;
    // After the table has finished its own edit.
    QMetaObject::invokeMethod(this, [this] { GuardAction([this] { Resumo(); }); }, Qt::QueuedConnection);
  };

  OnResize(FBody, [this] { Layout(); });
  CarregarPedidos();
  Resumo();
  Layout();
}

void TEtiquetasPage::Layout() {
  const int w = FBody->width(), h = FBody->height();
  const int row = EntryRowHeight();
  FTop->setGeometry(0, 0, w, 2 * row);
  PlaceControl(FModelo, 0, 0, 240);
  // 528 is the 256 px before this field, the 256 px from the quantity to the right edge, and a gap
  // of 16. At a width of 1000 the field runs from 256 to 728 and the quantity starts at 744.
  PlaceControl(FCodigo, 256, 0, std::max(200, w - 528));
  PlaceControl(FQtd, w - 256, 0, 110);
  FBtnAdd->setGeometry(w - 130, CenterButtonTop(0), 130, 38);
  PlaceControl(FPedido, 0, row, std::max(0, w - 146));
  FBtnImportar->setGeometry(w - 130, CenterButtonTop(row), 130, 38);
  FInfo->setGeometry(0, h - 22, w, 22);
  // Ends 30 px above the bottom, which leaves the 22 px information line and a gap of 8.
  FItems->setGeometry(0, 2 * row + 8, w, std::max(0, h - 2 * row - 8 - 30));
}

bool TEtiquetasPage::HandleShortcut(int& AKey, Qt::KeyboardModifiers) {
  // Enter is taken only while the code field has the focus; anywhere else false leaves the key to
  // others.
  if ((AKey != Qt::Key_Return && AKey != Qt::Key_Enter) || !FCodigo->hasFocus()) return false;
  GuardAction([this] { AdicionarCodigo(); });
  return true;
}

// Loads the orders again, so one received since the last visit can be chosen. The labels already
// listed stay.
void TEtiquetasPage::Activated() { GuardAction([this] { CarregarPedidos(); }); }

void TEtiquetasPage::CarregarPedidos() {
  // FPedidoIds is filled along with the options, and ImportarPedido uses it to turn the selected
  // index into an order id. An empty trade name falls back to the supplier's name, and a missing
  // receipt date to the order's own date.
  FillSelect(FPedido,
             QStringLiteral("select c.id, 'Pedido ' || c.numero || ' · ' || coalesce(nullif(f.fantasia, ''), f.nome, '') "
                            "|| ' · ' || to_char(coalesce(c.recebido_em::date, c.data::date), 'DD/MM/YYYY') "
                            "from pedido_compra c left join pessoa f on f.id = c.fornecedor_id "
                            "where c.status = 'recebido' order by c.recebido_em desc nulls last, c.id desc limit 50"),
             FPedidoIds);
  FPedido->SetPlaceholder(FPedidoIds.isEmpty() ? QStringLiteral("Nenhum pedido de compra recebido ainda")
                                               : QStringLiteral("Selecione..."));
}

void TEtiquetasPage::DadosEtiqueta(int64_t AProdutoId, int64_t AGradeId, int AQuantidade) {
  // A variation's own price goes before the product's current one and also switches the offer off,
  // since the offer belongs to the product's price. With the product on offer at 40 and a
  // variation priced at 50, the label gets 50 as both prices and no offer. A grade id that matches
  // no variation of this product, such as the 0 callers pass for none, leaves the variation empty.
  const auto q = DbOpen(
      QStringLiteral("select p.descricao, case when g.tamanho is not null and g.cor is not null "
                     "then g.tamanho || ' / ' || g.cor else '' end as variacao, coalesce(m.nome, '') as marca, "
                     "coalesce(p.codigo, '') as codigo, coalesce(nullif(g.ean, ''), nullif(p.ean, ''), '') as ean, "
                     "p.unidade, coalesce(g.preco_venda, v.preco) as preco, "
                     "coalesce(g.preco_venda, p.preco_venda) as preco_normal, "
                     "coalesce(v.em_oferta, false) and g.preco_venda is null as em_oferta, "
                     "coalesce(p.preco_atacado, 0) as preco_atacado, coalesce(p.qtd_atacado, 0) as qtd_atacado "
                     "from produto p join produto_preco_vigente v on v.produto_id = p.id "
                     "left join marca m on m.id = p.marca_id "
                     "left join produto_grade g on g.id = :g and g.produto_id = p.id "
                     "where p.id = :p"),
      {EtqId(AGradeId), EtqId(AProdutoId)});
  // A product that the query does not find, for instance one without a current price, adds no row
  // and gives no message.
  if (q->Eof()) return;
  TEtqRow r;
  r.ProdutoId = AProdutoId;
  r.GradeId = AGradeId;
  TEtiqueta& e = r.Etiqueta;
  e.Descricao = q->FieldByName(QStringLiteral("descricao")).AsString();
  e.Variacao = q->FieldByName(QStringLiteral("variacao")).AsString();
  e.Marca = q->FieldByName(QStringLiteral("marca")).AsString();
  e.Codigo = q->FieldByName(QStringLiteral("codigo")).AsString();
  e.Ean = q->FieldByName(QStringLiteral("ean")).AsString();
  e.Unidade = q->FieldByName(QStringLiteral("unidade")).AsString();
  e.Preco = q->FieldByName(QStringLiteral("preco")).AsMoney();
  e.PrecoNormal = q->FieldByName(QStringLiteral("preco_normal")).AsMoney();
  e.EmOferta = q->FieldByName(QStringLiteral("em_oferta")).AsBoolean();
  e.PrecoAtacado = q->FieldByName(QStringLiteral("preco_atacado")).AsMoney();
  e.QtdAtacado = q->FieldByName(QStringLiteral("qtd_atacado")).AsMoney().ToDouble();
  // Zero or less becomes one label, so an order line with quantity 0 is still listed.
  e.Quantidade = AQuantidade > 0 ? AQuantidade : 1;
  FRows.push_back(r);
}

void TEtiquetasPage::AdicionarCodigo() {
  const QString texto = FCodigo->Value().trimmed();
  if (texto.isEmpty()) return;
  int quantidade = 1;
  // A blank quantity skips the check and keeps the 1 set above; a call to the check would have
  // replaced it with 0.
  if (!FQtd->Value().trimmed().isEmpty() && !EtqQuantidadeValida(FQtd->Value(), quantidade)) {
    FQtd->SetErrorMessage(QStringLiteral("De 1 a 1.000"));
    ToastError(QStringLiteral("Etiquetas: informe um número inteiro de 1 a 1.000"));
    return;
  }
  FQtd->SetErrorMessage(QString());
  TProdutoHit hit;
  // Without a product the typed text stays in the field, ready to be corrected.
  if (!BuscarProduto(texto, hit)) return;
  DadosEtiqueta(hit.ProdutoId, hit.GradeId, quantidade);
  FCodigo->SetValue(QString());
  FQtd->SetValue(QStringLiteral("1"));
  Resumo();
  // Returns to the code field for the next reading, unless it cannot take the focus at the moment.
  if (FCodigo->isVisible() && FCodigo->isEnabled()) FCodigo->setFocus();
}

void TEtiquetasPage::ImportarPedido() {
  const int64_t pedido = IdAt(FPedidoIds, FPedido->ItemIndex());
  if (pedido <= 0) {
    ToastError(QStringLiteral("Escolha o pedido de compra"));
    return;
  }
  // Part quantities round up: 2.5 units ask for 3 labels.
  const auto q = DbOpen(QStringLiteral("select produto_id, coalesce(grade_id, 0), ceil(quantidade)::bigint "
                                       "from pedido_compra_item where pedido_id = :p order by id"),
                        {EtqId(pedido)});
  // The items are added to what the list already holds, without merging equal products. The
  // quantity is limited before it is narrowed to int, so 1 000 000 becomes 1000 instead of
  // overflowing.
  for (; !q->Eof(); q->Next())
    DadosEtiqueta(q->Fields(0).AsLargeInt(), q->Fields(1).AsLargeInt(),
                  int(std::clamp<int64_t>(q->Fields(2).AsLargeInt(), 0, kEtqMaxLinha)));
  Resumo();
}

void TEtiquetasPage::Resumo() {
  int64_t total = 0;
  std::vector<QStringList> linhas;
  for (const TEtqRow& r : FRows) {
    const TEtiqueta& e = r.Etiqueta;
    // One cell per column in the order of the constructor; the empty last one belongs to the trash
    // column.
    linhas.push_back({e.Descricao, e.Variacao, e.Ean, FormatDecimal2(e.Preco), QString::number(e.Quantidade), QString()});
    total += e.Quantidade;
  }
  SetTableRows(FItems, linhas);
  // Labels per sheet follow the options of FModelo: 4 × 10 or 3 × 8. The sheet count rounds up: 25
  // shelf labels give (25 + 23) / 24 = 2, and an empty list gives 0.
  const int porFolha = FModelo->ItemIndex() == 1 ? 40 : 24;
  SetFittedCaption(FInfo, QStringLiteral("%1  ·  %2 A4  ·  duplo clique ou F2 em \"Etiquetas\" para mudar a quantidade")
                              .arg(UICount(total, QStringLiteral("etiqueta"), QStringLiteral("etiquetas")))
                              .arg(UICount((total + porFolha - 1) / porFolha, QStringLiteral("folha"), QStringLiteral("folhas"))));
}

void TEtiquetasPage::GerarPdfClick() {
  if (FRows.empty()) {
    ToastError(QStringLiteral("Nenhuma etiqueta na lista"));
    return;
  }
  std::vector<TEtiqueta> etiquetas;
  etiquetas.reserve(FRows.size());
  int64_t total = 0;
  for (const TEtqRow& r : FRows) {
    etiquetas.push_back(r.Etiqueta);
    total += r.Etiqueta.Quantidade;
  }
  // The limit is on labels and not rows: six rows of 1000 each pass the check per line but come to
  // 6000 here.
  if (total > kEtqMaxPdf) {
    ToastError(QStringLiteral("No máximo 5.000 etiquetas por PDF (a lista tem %1): imprima em partes.")
                   .arg(FormatQty(Money::FromInt(total))));
    return;
  }
  // The path is kept in FUltimoPdf, and true selects the clothing layout, the second option.
  FUltimoPdf = GerarEtiquetas(etiquetas, FModelo->ItemIndex() == 1);
  ToastSuccess(QStringLiteral("PDF gerado: ") + QFileInfo(FUltimoPdf).fileName());
  AbrirDocumento(FUltimoPdf);
}

void TEtiquetasPage::Remover(int ARow) {
  // An index outside the list removes nothing; the table is redrawn either way.
  if (ARow >= 0 && ARow < int(FRows.size())) FRows.erase(FRows.begin() + ARow);
  Resumo();
}

void TEtiquetasPage::Limpar() {
  FRows.clear();
  Resumo();
}

void TEtiquetasPage::PrepareShot() {
  // Replaces whatever the list held with sample rows: 6 labels for each product found and 3 for
  // each of up to two variations.
  FRows.clear();
  const auto produtos = DbOpen(QStringLiteral("select id from produto where codigo in ('1004', '1014', '1001', '2006') "
                                              "order by codigo"));
  for (; !produtos->Eof(); produtos->Next()) DadosEtiqueta(produtos->Fields(0).AsLargeInt(), 0, 6);
  const auto grades = DbOpen(QStringLiteral("select produto_id, id from produto_grade order by id limit 2"));
  for (; !grades->Eof(); grades->Next()) DadosEtiqueta(grades->Fields(0).AsLargeInt(), grades->Fields(1).AsLargeInt(), 3);
  Resumo();
  std::vector<TEtiqueta> amostra;
  // At most three rows go into the first sample, so that this PDF stays small.
  for (size_t i = 0; i < FRows.size() && i < 3; ++i) amostra.push_back(FRows[i].Etiqueta);
  if (!amostra.empty()) FUltimoPdf = GerarEtiquetas(amostra, false);
  // Only the "fluxo" shot goes on to the clothing model and runs the button's own handler.
  if (NextShotId(QStringLiteral("etiquetas")).compare(QLatin1String("fluxo"), Qt::CaseInsensitive) != 0) return;
  FModelo->SetItemIndex(1);
  GerarPdfClick();
  LogShotFlow(QStringLiteral("etiquetas: %1 linhas -> %2").arg(FRows.size()).arg(FittedCaption(FInfo)));
}

// ---- scale page -------------------------------------------------------------------

TBalancaPreview::TBalancaPreview(QWidget* AParent) : QWidget(AParent) {
  // Lets a click or the Tab key give the widget the focus, without which keyPressEvent would get
  // no keys.
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Prévia do arquivo da balança"));
}

// Measuring, key steps and painting all take their font from here; with different fonts the scroll
// range would not match the drawn text.
QFont TBalancaPreview::TextFont() const { return TUIFontManager::GetFont(QStringLiteral("JetBrains Mono"), 12, 400); }

QSize TBalancaPreview::ContentSize() const {
  const QFontMetrics fm(TextFont());
  int w = 0;
  for (const QString& l : FLines) w = std::max(w, fm.horizontalAdvance(l));
  // The 16 px are a margin of 8 on each side, the same 8 that paintEvent starts from.
  return {w + 16, int(FLines.size()) * fm.lineSpacing() + 16};
}

void TBalancaPreview::SetLines(const QStringList& ALines) {
  FLines = ALines;
  // Applies the limits again to the old position, as a shorter text may end above it.
  ScrollTo(FScrollX, FScrollY);
  update();
}

void TBalancaPreview::ScrollTo(int AX, int AY) {
  const QSize c = ContentSize();
  // The inner max keeps the upper limit from going below 0, which std::clamp requires: a text 300
  // px wide in a view of 400 stays at 0.
  FScrollX = std::clamp(AX, 0, std::max(0, c.width() - width()));
  FScrollY = std::clamp(AY, 0, std::max(0, c.height() - height()));
  update();
}

// A larger view shortens the scroll range, so the position is limited again.
void TBalancaPreview::resizeEvent(QResizeEvent*) { ScrollTo(FScrollX, FScrollY); }

void TBalancaPreview::wheelEvent(QWheelEvent* AEvent) {
  QPoint d = AEvent->angleDelta();
  // Shift turns the wheel sideways, as in every text viewer.
  if (AEvent->modifiers() & Qt::ShiftModifier) d = QPoint(d.y(), 0);
  // A usual wheel notch reports 120, which moves the text by 60 px.
  ScrollTo(FScrollX - d.x() / 2, FScrollY - d.y() / 2);
  AEvent->accept();
}

void TBalancaPreview::keyPressEvent(QKeyEvent* AEvent) {
  const int line = QFontMetrics(TextFont()).lineSpacing();
  switch (AEvent->key()) {
    case Qt::Key_Down: ScrollTo(FScrollX, FScrollY + line); break;
    case Qt::Key_Up: ScrollTo(FScrollX, FScrollY - line); break;
    // A page step is one line short of the view, so the last line read stays in sight.
    case Qt::Key_PageDown: ScrollTo(FScrollX, FScrollY + height() - line); break;
    case Qt::Key_PageUp: ScrollTo(FScrollX, FScrollY - height() + line); break;
    case Qt::Key_Right: ScrollTo(FScrollX + 4 * line, FScrollY); break;
    case Qt::Key_Left: ScrollTo(FScrollX - 4 * line, FScrollY); break;
    case Qt::Key_Home: ScrollTo(0, 0); break;
    // The full height lies past the last valid position and ScrollTo cuts it back. Unlike Home,
    // this keeps the sideways position.
    case Qt::Key_End: ScrollTo(FScrollX, ContentSize().height()); break;
    // Other keys go to the base class and are not accepted here, so a parent can still act on
    // them.
    default: QWidget::keyPressEvent(AEvent); return;
  }
  AEvent->accept();
}

void TBalancaPreview::paintEvent(QPaintEvent*) {
  TUIThemeEngine* engine = TUIThemeEngine::Current();
  if (!engine) return;
  const TUITokens& t = engine->Tokens();
  QPainter p(this);
  p.fillRect(rect(), ToQColor(t.Color.BGSubtle));
  p.setFont(TextFont());
  p.setPen(ToQColor(t.Color.FG));
  const QFontMetrics fm(p.font());
  const int line = fm.lineSpacing();
  const int first = std::max(0, (FScrollY - 8) / line);
  for (int i = first; i < FLines.size(); ++i) {
    const int y = 8 + i * line - FScrollY;
    if (y > height()) break;
    // drawText takes the baseline, hence the ascent added to the top of the line.
    p.drawText(8 - FScrollX, y + fm.ascent(), FLines[i]);
  }
  // Thin bars along the right and bottom edges while the text goes beyond them.
  const QSize c = ContentSize();
  TUIScrollBarState bars;
  bars.Opacity = 255;
  if (c.height() > height()) {
    // Stops 10 px above the bottom edge, clear of the sideways bar drawn there.
    const QRectF track(width() - 8, 2, 6, height() - 12);
    ScrollBarPaint(p, track, ScrollBarThumbRect(track, c.height(), FScrollY, height()), bars, t);
  }
  if (c.width() > width()) {
    const double len = width() - 12.0;
    // The thumb takes the visible share of the track but at least 24 px. For a view of 400 and a
    // text of 800 the track is 388 and the thumb 194; at the far end, scrolled by 400, it starts
    // at 2 + 194 = 196 and ends with the track at 390.
    const double thumb = std::max(24.0, len * width() / c.width());
    const double x = 2 + (len - thumb) * FScrollX / std::max(1, c.width() - width());
    ScrollBarPaint(p, QRectF(2, height() - 8, len, 6), QRectF(x, height() - 8, thumb, 6), bars, t);
  }
}

TBalancaPage::TBalancaPage(QWidget* AOwner)
    : TNichoPage(AOwner, QStringLiteral("Integração com balança"),
                 QStringLiteral("Exporta os itens pesáveis (PLU, preço por kg e validade) para a balança etiquetadora")) {
  AddHeaderButton(QStringLiteral("Exportar arquivo"), bvPrimary, niDownload,
                  [this](TUIButton*) { GuardAction([this] { Exportar(); }); }, 180);

  FTop = NewPanel(this, FBody, TUIAlign::alNone, 0);
  FLayout = NewSelect(this, FTop, QStringLiteral("Balança"),
                      {QStringLiteral("Toledo (MGV) — ITENSMGV.TXT"), QStringLiteral("Filizola — CADTXT.TXT")}, 0);
  // Any stored value other than "peso" selects the price format.
  const bool peso = DbScalarStr(QStringLiteral("select valor from parametro where chave = 'balanca_formato'"))
                        .compare(QLatin1String("peso"), Qt::CaseInsensitive) == 0;
  FFormato = NewSelect(this, FTop, QStringLiteral("Código de barras da etiqueta"),
                       {QStringLiteral("Preço total no código (2 PLU X PPPPPP D)"),
                        QStringLiteral("Peso no código (2 PLU X GGGGGG D)")},
                       peso ? 1 : 0);
  FDepto = NewInput(this, FTop, QStringLiteral("Departamento"));
  FDepto->SetValue(QStringLiteral("01"));
  FPasta = NewInput(this, FTop, QStringLiteral("Pasta de saída (a do programa da balança)"));
  FPasta->SetValue(QDir::toNativeSeparators(PastaDocumentos(QStringLiteral("balanca"))));
  // Only the scale and the department change the lines. The barcode format and the folder matter
  // at export, so they have no handler.
  FLayout->OnChange = [this](QObject*) { GuardAction([this] { Rebuild(); }); };
  FDepto->OnChange = [this](TUIInput*) { GuardAction([this] { Rebuild(); }); };

  FInfo = NewMutedLabel(this, FBody, QString(), 12);
  FPreviewPanel = NewPanel(this, FBody, TUIAlign::alNone, 0);
  FPreviewTitle = SectionTitle(FPreviewPanel, QString());
  FPreview = new TBalancaPreview(FPreviewPanel);

  FItems = NewFlexTable(this, FBody);
  FItems->setAccessibleName(QStringLiteral("Produtos pesáveis"));
  ApplyAlign(FItems, TUIAlign::alNone);
  FItems->AddColumn(QStringLiteral("plu"), QStringLiteral("PLU"), QStringLiteral("plu"), 70, false, TUIColumnAlign::caRight);
  FItems->AddColumn(QStringLiteral("descricao"), QStringLiteral("Descrição"), QStringLiteral("descricao"), 0, false);
  FItems->AddColumn(QStringLiteral("tipo"), QStringLiteral("Venda"), QStringLiteral("tipo"), 80, false);
  FItems->AddColumn(QStringLiteral("preco"), QStringLiteral("Preço"), QStringLiteral("preco"), 100, false,
                    TUIColumnAlign::caRight);
  SetMoneyColumn(FItems, QStringLiteral("preco"));
  FItems->AddColumn(QStringLiteral("validade"), QStringLiteral("Validade"), QStringLiteral("validade"), 90, false,
                    TUIColumnAlign::caRight);
  SetEmptyState(FItems, QStringLiteral("Nenhum produto pesável"),
                QStringLiteral("Marque \"Vendido por peso\" e o código na balança no cadastro do produto (seção "
                               "Supermercado)."));

  OnResize(FBody, [this] { LayoutBody(); });
  ApplyTheme();
  Rebuild();
  LayoutBody();
}

void TBalancaPage::LayoutBody() {
  const int w = FBody->width(), h = FBody->height();
  const int row = EntryRowHeight();
  FTop->setGeometry(0, 0, w, 2 * row);
  PlaceControl(FLayout, 0, 0, 300);
  // A narrow page takes the department down beside the folder.
  const bool deptoBelow = w < 852;
  PlaceControl(FFormato, 316, 0, deptoBelow ? std::max(0, w - 316) : 380);
  // On one row the department runs from 712 to 852, which is where the limit above comes from.
  PlaceControl(FDepto, deptoBelow ? std::max(0, w - 140) : 712, deptoBelow ? row : 0, 140);
  PlaceControl(FPasta, 0, row, deptoBelow ? std::max(0, w - 156) : w);
  FInfo->setGeometry(0, h - 22, w, 22);
  const int top = 2 * row + 8, bodyH = std::max(0, h - top - 30);
  // Beside the items the preview needs a width their figures leave only on a
  // wide page; a narrower one shows it under them.
  const bool below = w < 1000;
  // The information line says whether the preview is below or to the right, so it is written again
  // when the arrangement flips.
  if (below != FPreviewBelow) {
    FPreviewBelow = below;
    ShowInfo();
  }
  // Stacked, the list takes 11/20 of the height: of 400 px it gets 220, the gap 8 and the preview
  // 172.
  const int listH = below ? bodyH * 11 / 20 : bodyH;
  const QRect preview = below ? QRect(0, top + listH + 8, w, std::max(0, bodyH - listH - 8))
                              : QRect(std::max(0, w - 470), top, std::min(470, w), bodyH);
  const int inset = below ? 0 : 16;
  FPreviewPanel->setGeometry(preview);
  FPreviewTitle->setGeometry(inset, 0, std::max(0, preview.width() - inset), 32);
  FPreview->setGeometry(inset, 32, std::max(0, preview.width() - inset), std::max(0, preview.height() - 32));
  FItems->setGeometry(0, top, below ? w : std::max(0, w - 470), listH);
}

void TBalancaPage::ShowInfo() {
  QString info = QStringLiteral("%1  ·  prévia de %2 %3  ·  o PDV lê o formato do código ao abrir o caixa")
                     .arg(UICount(FLines.size(), QStringLiteral("item"), QStringLiteral("itens")), NomeArquivo(),
                          FPreviewBelow ? QStringLiteral("abaixo") : QStringLiteral("à direita"));
  if (!FFora.isEmpty()) info += QStringLiteral("  ·  fora do arquivo: ") + FFora.join(QStringLiteral("; "));
  SetFittedCaption(FInfo, info);
}

void TBalancaPage::ApplyTheme() {
  TNichoPage::ApplyTheme();
  // The preview may not exist yet. It reads its colours while painting, so a repaint is enough for
  // a new theme.
  if (FPreview) FPreview->update();
}

// Reads the items again, so prices changed on other pages show up on return.
void TBalancaPage::Activated() { GuardAction([this] { Rebuild(); }); }

QString TBalancaPage::NomeArquivo() const {
  return FLayout->ItemIndex() == 1 ? QStringLiteral("CADTXT.TXT") : QStringLiteral("ITENSMGV.TXT");
}

namespace {

// The description as the scale's file holds it: its width, its letters, and
// "?" for what Windows-1252 cannot write.
QString DescricaoNoArquivo(const QString& AText, bool AFilizola) {
  // The widths 50 and 22 must match those in LinhaToledoMgv and LinhaFilizola, or the table would
  // show a different cut from the file. Characters are encoded one by one to find those that come
  // out as "?"; the padding is trimmed at the end.
  QString out;
  for (const QChar c : TextoFixo(AText, AFilizola ? 22 : 50))
    out += c != u'?' && ToWindows1252(QString(c)) == "?" ? QChar(u'?') : c;
  return out.trimmed();
}

}  // namespace

void TBalancaPage::Rebuild() {
  // Emptied before the query, so that if it throws no lines of an earlier build remain to be
  // exported.
  FLines.clear();
  const std::vector<TBalancaItem> itens = LerItensBalanca();
  const bool filizola = FLayout->ItemIndex() == 1;
  std::vector<QStringList> linhas;
  // What the file holds: the price in the cents written, the description as written.
  for (const TBalancaItem& i : itens)
    linhas.push_back({QString::number(i.Plu), DescricaoNoArquivo(i.Descricao, filizola),
                      i.Pesavel ? QStringLiteral("por kg") : QStringLiteral("unidade"),
                      FormatDecimal2(Money::FromScaled(PrecoCentavos(i.Preco), 2)),
                      UICount(i.ValidadeDias, QStringLiteral("dia"), QStringLiteral("dias"))});
  SetTableRows(FItems, linhas);
  // The table above lists all the items read, while the refused ones are missing from FLines and
  // end up in FFora with their reasons.
  FLines = LinhasBalanca(itens, FLayout->ItemIndex() == 1, FDepto->Value(), FFora);
  FPreview->SetLines(FLines);
  FPreviewTitle->SetCaption(QStringLiteral("Prévia de ") + NomeArquivo());
  // Comes last because it counts FLines and lists FFora.
  ShowInfo();
}

void TBalancaPage::Exportar() {
  // Built again right before writing, so the file has the prices of this moment and not those of
  // the last preview.
  Rebuild();
  const QString path = GravarArquivoBalanca(FPasta->Value().trimmed(), NomeArquivo(), FLines);
  // Saved after the file: when the folder is refused, the exception leaves the stored format as it
  // was.
  GravarBalancaFormato(FFormato->ItemIndex() == 1 ? QStringLiteral("peso") : QStringLiteral("preco"));
  ToastSuccess(QStringLiteral("%1 para %2")
                   .arg(UICount(FLines.size(), QStringLiteral("item exportado"), QStringLiteral("itens exportados")))
                   .arg(QDir::toNativeSeparators(path)));
  // Refused items do not stop the export; the others are already written, and this message names
  // what was left out.
  if (!FFora.isEmpty())
    ToastError(QStringLiteral("Ficaram fora do arquivo, corrija no cadastro: ") + FFora.join(QStringLiteral("; ")));
}

void TBalancaPage::PrepareShot() {
  if (NextShotId(QStringLiteral("balanca")).compare(QLatin1String("fluxo"), Qt::CaseInsensitive) != 0) return;
  Exportar();
  // Puts the path together from the same parts as GravarArquivoBalanca, to check that the file is
  // really there.
  const QString path = QDir(FPasta->Value().trimmed()).filePath(NomeArquivo());
  LogShotFlow(QStringLiteral("balanca: %1 com %2 linhas (arquivo existe: %3)")
                  .arg(NomeArquivo())
                  .arg(FLines.size())
                  .arg(QFileInfo::exists(path) ? QStringLiteral("True") : QStringLiteral("False")));
}

void RegisterMercadoPages() {
  // No page is built here; each lambda creates one for the owner it is given.
  RegisterPage(QStringLiteral("etiquetas"), [](QWidget* AOwner) -> TErpPage* { return new TEtiquetasPage(AOwner); });
  RegisterPage(QStringLiteral("balanca"), [](QWidget* AOwner) -> TErpPage* { return new TBalancaPage(AOwner); });
}
