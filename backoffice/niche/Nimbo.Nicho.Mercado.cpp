#include "Nimbo.Nicho.Mercado.h"

#include <QDir>

#include "AnsiText.h"
#include "Erp.Db.h"
#include "TextFile.h"

// ---- scale item files ------------------------------------------------------------

QString NumeroFixo(int64_t ANumero, int AWidth) {
  const QString digits = QString::number(ANumero < 0 ? 0 : ANumero).rightJustified(AWidth, u'0');
  return digits.size() > AWidth ? QString(AWidth, u'9') : digits;
}

QString RemoverAcentos(const QString& AText) {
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
  const QString t = RemoverAcentos(AText);
  QString out;
  out.reserve(AWidth);
  for (qsizetype i = 0; i < t.size() && out.size() < AWidth; ++i) {
    QChar c = t.at(i);
    if (c.isHighSurrogate() && i + 1 < t.size() && t.at(i + 1).isLowSurrogate()) ++i;
    if (c.isSurrogate()) c = u'?';
    else if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u' ';
    else if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 0x20);
    out += c;
  }
  return out.leftJustified(AWidth, u' ');
}

int64_t PrecoCentavos(Money APreco) { return APreco.Round(2, Money::Rounding::HalfEven).Raw() / (Money::kScale / 100); }

namespace {

int64_t MercadoDepartamento(const QString& AText) {
  bool ok = false;
  const int64_t n = AText.trimmed().toLongLong(&ok);
  return ok ? n : 1;
}

}  // namespace

QString LinhaToledoMgv(const TBalancaItem& AItem, const QString& ADepartamento) {
  const QString descricao = TextoFixo(AItem.Descricao, 50);
  return NumeroFixo(MercadoDepartamento(ADepartamento), 2) + (AItem.Pesavel ? u'0' : u'1') +
         NumeroFixo(AItem.Plu, 6) + NumeroFixo(PrecoCentavos(AItem.Preco), 6) + NumeroFixo(AItem.ValidadeDias, 3) +
         descricao.left(25) + descricao.mid(25, 25) + QStringLiteral("000000") + QStringLiteral("0000") +
         QStringLiteral("000000") + QStringLiteral("1") + QStringLiteral("1") + QStringLiteral("0000") +
         QStringLiteral("000000000000") + QStringLiteral("00000000000") + QStringLiteral("0");
}

QString LinhaFilizola(const TBalancaItem& AItem) {
  return NumeroFixo(AItem.Plu, 6) + (AItem.Pesavel ? u'P' : u'U') + TextoFixo(AItem.Descricao, 22) +
         NumeroFixo(PrecoCentavos(AItem.Preco), 7) + NumeroFixo(AItem.ValidadeDias, 3);
}

QString MotivoForaDoArquivo(const TBalancaItem& AItem, bool AFilizola) {
  if (AItem.Plu < 0 || AItem.Plu > MaxPluEtiqueta)
    return QStringLiteral("código na balança %1 fora de 0 a %2").arg(AItem.Plu).arg(MaxPluEtiqueta);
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
  for (const QString& l : ALinhas) out += ToWindows1252(l) + "\r\n";
  return out;
}

QString GravarArquivoBalanca(const QString& APasta, const QString& ANome, const QStringList& ALinhas) {
  if (APasta.trimmed().isEmpty()) throw Exception(QStringLiteral("Informe a pasta de saída."));
  if (!QDir().mkpath(APasta)) throw Exception(QStringLiteral("Não foi possível criar a pasta \"%1\".").arg(APasta));
  const QString path = QDir(APasta).filePath(ANome);
  WriteFileAtomic(path, ArquivoBalanca(ALinhas), 0644);
  return path;
}

void GravarBalancaFormato(const QString& AFormato) {
  DbExec(QStringLiteral("insert into parametro (chave, valor) values ('balanca_formato', :v) "
                        "on conflict (chave) do update set valor = excluded.valor"),
         {AFormato});
}
