// The order in the editor as an A4 PDF under documentos/pedidos beside the
// program: company header, person band, lines, totals and the terms. Printed
// from the editor's state, so the paper always matches the screen.
#include "DocumentNumbers.h"
#include "Erp.Format.h"
#include "Erp.Shot.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Vendas.Pedidos.h"
#include "PdfWriter.h"
#include "UI.Select.h"
#include "UI.Locale.h"

namespace {

// The first 60 letters, and no more than the cell holds (the writer does not
// clip, so a longer text would run over the next column).
QString PedidoPdfDescricao(const TPdfDocument& APdf, const QString& AText, double AWidth) {
  QString s = AText.left(60);
  // A text cut at 60 letters that fits is returned without an ellipsis; the dots appear when the
  // width forces a further cut.
  if (APdf.GetStringWidth(s) <= AWidth) return s;
  const QString dots = QStringLiteral("…");
  while (!s.isEmpty() && APdf.GetStringWidth(s + dots) > AWidth) s.chop(1);
  // Trimming drops a space left at the cut, so "Parafuso " ends as "Parafuso…". When not even one
  // letter fits beside the ellipsis, the ellipsis is returned alone.
  return s.trimmed() + dots;
}

}  // namespace

// The name depends on kind and number, so printing an order again goes to the same path. Sale 12
// gives pedido-venda-12.pdf, and a quote gets the same prefix because its kind is pkVenda too.
QString TErpPedidoView::ArquivoPdf() const {
  return PastaDocumentos(QStringLiteral("pedidos")) +
         QStringLiteral("%1-%2.pdf")
             .arg(FKind == pkVenda ? QStringLiteral("pedido-venda") : QStringLiteral("pedido-compra"))
             .arg(FNumero);
}

// Draws from top to bottom with the PDF cursor: a Cell whose fifth argument is 1 ends the row, 0
// stays on it. Font and colours hold until changed, so a block sets what it needs before drawing.
void TErpPedidoView::ImprimirPedido() {
  if (FId == 0) return;
  // An editable order is saved first, and a failed save stops the print. The path is built
  // afterwards because Salvar takes over the stored number.
  if (PedidoEditavel(FStatus) && !Salvar(true)) return;
  const QString path = ArquivoPdf();
  const bool venda = FKind == pkVenda;
  const TPedidoEditorPanel* e = FEditor;

  auto emp = DbOpen(QStringLiteral("select coalesce(nome_fantasia, razao_social) as nome, razao_social, cnpj, "
                                   "logradouro, numero, bairro, cidade, uf, fone, email from empresa order by id limit 1"));
  // With no row in empresa this yields empty text, so the header prints with blanks instead of
  // reading past the end.
  const auto campo = [&emp](const char* AName) {
    return emp->Eof() ? QString() : emp->FieldByName(QLatin1String(AName)).AsString();
  };

  TPdfDocument pdf(u'P', 210, 297);
  pdf.SetMargins(15, 15, 15);
  pdf.AddPage();
  // 210 less the two side margins of 15 leaves 180 for the cells.
  const double W = pdf.GetPageWidth() - 30;

  pdf.SetFillColor(5, 150, 105);
  pdf.Rect(0, 0, pdf.GetPageWidth(), 6, QStringLiteral("F"));

  pdf.SetY(14);
  pdf.SetFont(QStringLiteral("Helvetica"), QStringLiteral("B"), 16);
  pdf.SetTextColor(31, 42, 46);
  pdf.Cell(W * 0.6, 8, campo("nome"), QStringLiteral("0"), 0);
  const QString documento = FStatus == QLatin1String("orcamento") ? QStringLiteral("ORÇAMENTO")
                            : venda                               ? QStringLiteral("PEDIDO DE VENDA")
                                                                  : QStringLiteral("PEDIDO DE COMPRA");
  pdf.SetFont(QStringLiteral("Helvetica"), QStringLiteral("B"), 13);
  pdf.SetTextColor(5, 150, 105);
  pdf.Cell(W * 0.4, 8, QStringLiteral("%1 nº %2").arg(documento).arg(FNumero), QStringLiteral("0"), 1, QStringLiteral("R"));

  pdf.SetFont(QStringLiteral("Helvetica"), QString(), 9);
  pdf.SetTextColor(100, 110, 115);
  pdf.Cell(W * 0.6, 5, QStringLiteral("%1 · CNPJ %2").arg(campo("razao_social"), FormatCpfCnpj(campo("cnpj"))),
           QStringLiteral("0"), 0);
  pdf.Cell(W * 0.4, 5, QStringLiteral("Emissão ") + e->Data->Value(), QStringLiteral("0"), 1, QStringLiteral("R"));
  // One arg call fills the six places in a single pass, so a "%1" inside an address is not taken
  // for a placeholder.
  pdf.Cell(W, 5,
           QStringLiteral("%1, %2 · %3 · %4/%5 · %6")
               .arg(campo("logradouro"), campo("numero"), campo("bairro"), campo("cidade"), campo("uf"),
                    FormatPhone(campo("fone"))),
           QStringLiteral("0"), 1);
  pdf.Ln(4);

  const QString nome = e->Pessoa->HasChoice() ? e->Pessoa->ChosenText() : QStringLiteral("Consumidor final");
  pdf.SetFont(QStringLiteral("Helvetica"), QStringLiteral("B"), 10);
  pdf.SetTextColor(31, 42, 46);
  pdf.SetFillColor(240, 245, 243);
  pdf.Cell(W, 8, QStringLiteral("  ") + (venda ? QStringLiteral("Cliente: ") : QStringLiteral("Fornecedor: ")) + nome,
           QStringLiteral("0"), 1, QStringLiteral("L"), true);
  pdf.Ln(3);

  // The description takes what the five fixed columns leave. They add up to 112, so with W = 180
  // it gets 68 and the row fills the width exactly.
  const double larguras[] = {10, 22, W - 112, 18, 30, 32};
  const QString alinhar[] = {QStringLiteral("C"), QStringLiteral("L"), QStringLiteral("L"),
                             QStringLiteral("R"), QStringLiteral("R"), QStringLiteral("R")};
  const QString cabecalho[] = {QStringLiteral("#"),    QStringLiteral("Código"),
                               QStringLiteral("Descrição"), QStringLiteral("Qtd."),
                               venda ? QStringLiteral("Preço") : QStringLiteral("Custo"), QStringLiteral("Total")};
  pdf.SetFont(QStringLiteral("Helvetica"), QStringLiteral("B"), 9);
  pdf.SetTextColor(255, 255, 255);
  pdf.SetFillColor(5, 150, 105);
  for (int c = 0; c < 6; ++c)
    pdf.Cell(larguras[c], 7, cabecalho[c], QStringLiteral("0"), c == 5 ? 1 : 0, alinhar[c], true);

  // This font has to be set before the loop, because PedidoPdfDescricao measures the text against
  // the column with it.
  pdf.SetFont(QStringLiteral("Helvetica"), QString(), 9);
  pdf.SetTextColor(31, 42, 46);
  pdf.SetFillColor(248, 250, 249);
  for (size_t i = 0; i < FItems.size(); ++i) {
    const TPedidoItem& it = FItems[i];
    const bool zebra = i % 2 == 1;
    const QString cells[] = {QString::number(i + 1), it.Codigo, PedidoPdfDescricao(pdf, it.Descricao, larguras[2] - 2),
                             FormatQty(it.Quantidade), FormatMoney(it.Preco), FormatMoney(it.Total())};
    for (int c = 0; c < 6; ++c)
      pdf.Cell(larguras[c], 6.5, cells[c], QStringLiteral("0"), c == 5 ? 1 : 0, alinhar[c], zebra);
  }
  pdf.Ln(4);

  const auto linha = [&pdf, W](const QString& ARotulo, const QString& AValor, double AH) {
    pdf.Cell(W - 50, AH, ARotulo, QStringLiteral("0"), 0, QStringLiteral("R"));
    pdf.Cell(50, AH, AValor, QStringLiteral("0"), 1, QStringLiteral("R"));
  };
  pdf.SetFont(QStringLiteral("Helvetica"), QString(), 10);
  linha(QStringLiteral("Subtotal"), FormatMoney(Subtotal()), 6);
  // A purchase editor has no Desconto input. Text that is not an amount counts as zero, as it does
  // in Total().
  const Money desconto = e->Desconto ? ParseMoney(e->Desconto->Value(), Money()) : Money();
  const Money frete = ParseMoney(e->Frete->Value(), Money());
  if (venda && desconto > Money()) linha(QStringLiteral("Desconto"), QStringLiteral("- ") + FormatMoney(desconto), 6);
  if (frete > Money()) linha(QStringLiteral("Frete"), FormatMoney(frete), 6);
  pdf.SetFont(QStringLiteral("Helvetica"), QStringLiteral("B"), 14);
  pdf.SetTextColor(5, 150, 105);
  linha(QStringLiteral("TOTAL"), FormatMoney(Total()), 9);

  pdf.Ln(4);
  pdf.SetFont(QStringLiteral("Helvetica"), QString(), 9);
  pdf.SetTextColor(100, 110, 115);
  // Without a payment input, or with nothing chosen, this is -1 and the payment line is left out.
  const int forma = e->Forma ? e->Forma->ItemIndex() : -1;
  // toInt() returns 0 for an empty or non-numeric text, and max raises that to one instalment.
  if (venda && forma >= 0 && forma < e->Forma->Items().size())
    pdf.Cell(W, 5,
             QStringLiteral("Pagamento: %1 em %2")
                 .arg(e->Forma->Items()[forma],
                      UICount(std::max(1, e->Parcelas->Value().trimmed().toInt()), QStringLiteral("parcela"),
                              QStringLiteral("parcelas"))),
             QStringLiteral("0"), 1);
  // On a quote the Prazo input holds the day its validity ends, so it is printed as that.
  if (FStatus == QLatin1String("orcamento"))
    pdf.Cell(W, 5, QStringLiteral("Orçamento válido até ") + e->Prazo->Value(), QStringLiteral("0"), 1);
  const QString obs = e->Observacao->Value().trimmed();
  if (!obs.isEmpty()) pdf.MultiCell(W, 5, QStringLiteral("Observação: ") + obs, QStringLiteral("0"), QStringLiteral("J"));

  pdf.Output(path);
  AbrirArquivo(path);
}
