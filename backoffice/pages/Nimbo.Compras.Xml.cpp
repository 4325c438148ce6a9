/*
 * Imports a supplier's NF-e as a purchase order. ImportarXml drives it: it reads the file,
 * LerNotaXml turns the bytes into a checked TXmlNota or throws, and GarantirFornecedor and
 * CasarItemXml tie the note to a supplier and to known products. In interactive use TVinculoDialog
 * then lets the user link the items that matched nothing. New products and the order are written
 * in one transaction. Through all these steps a ProdutoId of 0 marks an item that has no product
 * yet.
 */
#include "Nimbo.Compras.Xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <memory>

#include "DocumentNumbers.h"
#include "Erp.Db.h"
#include "Erp.Format.h"
#include "NfeDocument.h"
#include "Nimbo.Busca.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Ui.h"
#include "Nimbo.Vendas.Pedidos.h"
#include "UI.DataTable.h"
#include "UI.Modal.h"
#include "UI.Theme.h"
#include "XmlSafe.h"
#include "UI.Locale.h"

namespace {

// A libxml2 tree has to be released with xmlFreeDoc; through this deleter it is released on each
// throw in LerNotaXml too.
struct NotaXmlDocFree {
  void operator()(xmlDoc* ADoc) const { xmlFreeDoc(ADoc); }
};

// An element of the NF-e namespace with that name.
bool NotaXmlIs(const xmlNode* ANode, const char* AName) {
  // The namespace pointer is tested before its href, since an element without a namespace has a
  // null one.
  return ANode && ANode->type == XML_ELEMENT_NODE && xmlStrcmp(ANode->name, XmlChars(AName)) == 0 && ANode->ns &&
         xmlStrcmp(ANode->ns->href, XmlChars(nfe::kNamespace)) == 0;
}

// Looks at direct children only, so a field of the same name deeper in another group is not picked
// up. A null node gives null, which lets lookups be chained without a test at each step.
xmlNode* NotaXmlChild(const xmlNode* ANode, const char* AName) {
  if (!ANode) return nullptr;
  for (xmlNode* c = ANode->children; c; c = c->next)
    if (NotaXmlIs(c, AName)) return c;
  return nullptr;
}

// The first element named NFe, whatever its namespace, depth first.
xmlNode* NotaXmlFindNFe(xmlNode* ANode) {
  // Goes through the siblings and down into each, so the note is found both as the root and inside
  // a wrapper element. Ignoring the namespace here lets LerNotaXml tell a file without a note from
  // a note in the wrong namespace.
  for (; ANode; ANode = ANode->next) {
    if (ANode->type != XML_ELEMENT_NODE) continue;
    if (xmlStrcmp(ANode->name, XmlChars("NFe")) == 0) return ANode;
    if (xmlNode* f = NotaXmlFindNFe(ANode->children)) return f;
  }
  return nullptr;
}

QString NotaXmlText(const xmlNode* ANode) {
  if (!ANode) return {};
  // libxml2 hands over a copy that the caller must free. It is null when there is no content,
  // which fromUtf8 turns into an empty string.
  xmlChar* c = xmlNodeGetContent(ANode);
  const QString s = QString::fromUtf8(reinterpret_cast<const char*>(c)).trimmed();
  xmlFree(c);
  return s;
}

// A missing field and a blank one both come back empty; NotaXmlRequired builds on this and rejects
// both alike.
QString NotaXmlField(const xmlNode* ANode, const char* AName) { return NotaXmlText(NotaXmlChild(ANode, AName)); }

QString NotaXmlRequired(const xmlNode* ANode, const char* AName, const QString& AWhere) {
  const QString s = NotaXmlField(ANode, AName);
  if (s.isEmpty()) throw ENotaXml(QStringLiteral("falta o campo %1 (%2)").arg(QLatin1String(AName), AWhere));
  return s;
}

// A field no longer than the NF-e layout allows: a longer one is no supplier's
// note, and would not fit the database's indexes either.
QString NotaXmlLimite(const QString& AText, int AMax, const char* AName, const QString& AWhere) {
  // A text of exactly AMax characters still passes.
  if (AText.size() > AMax)
    throw ENotaXml(QStringLiteral("o campo %1 (%2) passa de %3 caracteres").arg(QLatin1String(AName), AWhere).arg(AMax));
  return AText;
}

// vProd's 13 integer digits, in cents.
constexpr __int128 kNotaXmlMaxCentavosItem = __int128(999999999999999);

// A missing or blank field and one that isn't a number fail with different messages. The sign is
// not checked here; LerNotaXml does that, because zero is allowed for a cost but not for a
// quantity.
Money NotaXmlDecimal(const xmlNode* ANode, const char* AName, const QString& AWhere) {
  const std::optional<Money> m = Money::TryParse(NotaXmlRequired(ANode, AName, AWhere));
  if (!m) throw ENotaXml(QStringLiteral("o campo %1 (%2) não é um número").arg(QLatin1String(AName), AWhere));
  return *m;
}

// "SEM GTIN" is what a note carries for goods without a barcode. That text, or a code with
// anything but digits, gives an empty EAN, and CasarItemXml then goes by the supplier's code
// instead.
QString NotaXmlEan(const QString& AText) {
  const QString s = AText.trimmed();
  if (s.isEmpty() || s.compare(QLatin1String("SEM GTIN"), Qt::CaseInsensitive) == 0) return {};
  for (QChar c : s)
    if (c < u'0' || c > u'9') return {};
  return s;
}

// int64_t is a plain long on some platforms, which QVariant's constructors can't resolve;
// qlonglong fixes the type.
QVariant NotaXmlId(int64_t AValue) { return QVariant::fromValue<qlonglong>(AValue); }

// A cancelled order does not count as an import of its note. Returns 0 when there is no other.
int64_t NotaXmlPedidoDaChave(const QString& AChave) {
  return DbScalarInt(QStringLiteral("select id from pedido_compra where chave_nfe = :c and status <> 'cancelado'"),
                     {AChave}, 0);
}

}  // namespace

// A replaceable function, so the path can come from something other than the file dialog.
// ImportarXml treats an empty path as a cancelled choice.
std::function<QString()> ChooseXmlFile = [] {
  return QFileDialog::getOpenFileName(nullptr, QStringLiteral("XML da NF-e do fornecedor"), QString(),
                                      QStringLiteral("XML da NF-e (*.xml)"));
};

// ---- reading ------------------------------------------------------------------------------

TXmlNota LerNotaXml(const QByteArray& AXml) {
  // ImportarXml reads at most one byte over the cap, so an oversized file arrives cut short and
  // has to be refused here, before parsing. From here on the first problem found throws, and the
  // caller never gets a half-filled note.
  if (AXml.size() > kNotaXmlMaxBytes)
    throw ENotaXml(QStringLiteral("o arquivo passa de %1 MB").arg(kNotaXmlMaxBytes / (1024 * 1024)));
  QString why;
  // NONET keeps the parser off the network and NOBLANKS drops nodes of mere white space. The other
  // two stop libxml2 from printing its messages; the reason comes back in why instead.
  std::unique_ptr<xmlDoc, NotaXmlDocFree> doc(XmlReadUntrusted(
      AXml, "nfe.xml", XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING, &why));
  if (!doc) throw ENotaXml(why.isEmpty() ? QStringLiteral("XML malformado") : why);
  xmlNode* nfeNode = NotaXmlFindNFe(xmlDocGetRootElement(doc.get()));
  // A type of its own, because ImportarXml shows this message as it stands, without the "not a
  // valid NF-e" prefix it puts before the others.
  if (!nfeNode) throw ENotaXmlVazia(QStringLiteral("O arquivo não tem NF-e."));
  if (!NotaXmlIs(nfeNode, "NFe"))
    throw ENotaXml(QStringLiteral("a nota não está no namespace da NF-e (%1)").arg(QLatin1String(nfe::kNamespace)));
  xmlNode* inf = NotaXmlChild(nfeNode, "infNFe");
  if (!inf) throw ENotaXml(QStringLiteral("falta o grupo infNFe"));

  TXmlNota n;
  xmlChar* id = xmlGetProp(inf, XmlChars("Id"));
  // The attribute is "NFe" followed by the 44 digits, so keeping only digits drops the prefix. A
  // missing attribute gives an empty key and fails the length check.
  n.Chave = OnlyDigits(QString::fromUtf8(reinterpret_cast<const char*>(id)));
  xmlFree(id);
  if (n.Chave.size() != 44) throw ENotaXml(QStringLiteral("a chave de acesso (atributo Id de infNFe) não tem 44 dígitos"));

  xmlNode* ide = NotaXmlChild(inf, "ide");
  bool ok = false;
  // A missing ide group needs no test of its own: NotaXmlRequired then reports nNF as missing.
  n.Numero = NotaXmlRequired(ide, "nNF", QStringLiteral("ide")).toInt(&ok);
  if (!ok || n.Numero <= 0) throw ENotaXml(QStringLiteral("o número da nota (nNF) é inválido"));

  xmlNode* emitNode = NotaXmlChild(inf, "emit");
  if (!emitNode) throw ENotaXml(QStringLiteral("falta o grupo emit (emitente)"));
  TXmlEmitente& e = n.Emitente;
  // The issuer is a company with a 14-digit CNPJ or a person with an 11-digit CPF.
  // GarantirFornecedor later tells the two apart by this length alone.
  e.Documento = OnlyDigits(NotaXmlField(emitNode, "CNPJ"));
  if (e.Documento.isEmpty()) e.Documento = OnlyDigits(NotaXmlField(emitNode, "CPF"));
  if (e.Documento.size() != 14 && e.Documento.size() != 11)
    throw ENotaXml(QStringLiteral("falta o CNPJ ou CPF do emitente"));
  const QString noEmit = QStringLiteral("emit");
  e.Nome = NotaXmlLimite(NotaXmlRequired(emitNode, "xNome", noEmit), 60, "xNome", noEmit);
  e.Fantasia = NotaXmlLimite(NotaXmlField(emitNode, "xFant"), 60, "xFant", noEmit);
  e.Ie = NotaXmlLimite(NotaXmlField(emitNode, "IE"), 14, "IE", noEmit);
  if (xmlNode* end = NotaXmlChild(emitNode, "enderEmit")) {
    e.Logradouro = NotaXmlLimite(NotaXmlField(end, "xLgr"), 60, "xLgr", noEmit);
    e.Numero = NotaXmlLimite(NotaXmlField(end, "nro"), 60, "nro", noEmit);
    e.Bairro = NotaXmlLimite(NotaXmlField(end, "xBairro"), 60, "xBairro", noEmit);
    // Missing or unreadable gives 0, which GarantirFornecedor stores as null.
    e.CodMunicipio = NotaXmlField(end, "cMun").toInt();
    e.Cidade = NotaXmlLimite(NotaXmlField(end, "xMun"), 60, "xMun", noEmit);
    e.Uf = NotaXmlLimite(NotaXmlField(end, "UF"), 2, "UF", noEmit);
    const QString cep = NotaXmlField(end, "CEP");
    const int cepValue = cep.toInt(&ok);
    // Puts back leading zeros lost on the way: "1234567" becomes "01234567". A CEP that isn't a
    // plain positive number is left empty and does not stop the import.
    if (ok && cepValue > 0) e.Cep = QStringLiteral("%1").arg(cepValue, 8, 10, QLatin1Char('0'));
  }

  __int128 total = 0;  // cents
  for (xmlNode* det = inf->children; det; det = det->next) {
    if (!NotaXmlIs(det, "det")) continue;
    // The layout's own limit; it also keeps the order's lines within one statement.
    if (n.Itens.size() >= size_t(kNotaXmlMaxItens))
      throw ENotaXml(QStringLiteral("a nota tem mais de %1 itens, o máximo de uma NF-e").arg(kNotaXmlMaxItens));
    // Counts the items read so far, so the messages give the position in the file, starting at 1.
    const QString where = QStringLiteral("item %1").arg(n.Itens.size() + 1);
    xmlNode* prod = NotaXmlChild(det, "prod");
    if (!prod) throw ENotaXml(QStringLiteral("falta o grupo prod (%1)").arg(where));
    TXmlItem it;
    it.Codigo = NotaXmlLimite(NotaXmlRequired(prod, "cProd", where), 60, "cProd", where);
    it.Ean = NotaXmlEan(NotaXmlLimite(NotaXmlField(prod, "cEAN"), 14, "cEAN", where));
    it.Descricao = NotaXmlLimite(NotaXmlRequired(prod, "xProd", where), 120, "xProd", where);
    it.Unidade = NotaXmlLimite(NotaXmlField(prod, "uCom"), 6, "uCom", where);
    it.Ncm = NotaXmlLimite(NotaXmlField(prod, "NCM"), 8, "NCM", where);
    it.Quantidade = NotaXmlDecimal(prod, "qCom", where);
    it.Custo = NotaXmlDecimal(prod, "vUnCom", where);
    // A cost of zero is accepted, a quantity of zero is not.
    if (it.Quantidade <= Money() || it.Custo < Money())
      throw ENotaXml(QStringLiteral("quantidade ou valor inválido (%1)").arg(where));
    // The line's value as the order reckons it (to cents) stays within what
    // a note's vProd holds, and the order's total within what is stored.
    const __int128 linha = __int128(it.Quantidade.Raw()) * it.Custo.Raw() / (__int128(Money::kScale) * Money::kScale / 100);
    // linha is cut to whole cents, not rounded: 1.5 × 0.33 = 0.495 gives 49. The limit itself is
    // still accepted.
    if (linha > kNotaXmlMaxCentavosItem)
      throw ENotaXml(QStringLiteral("quantidade × valor unitário (qCom × vUnCom) do %1 passa de "
                                    "R$ 9.999.999.999.999,99, o limite de um item de NF-e")
                         .arg(where));
    total += linha;
    // Checked after each item, so the sum never gets more than one line past the limit.
    if (total > kNotaXmlMaxCentavosItem)
      throw ENotaXml(QStringLiteral("a soma dos itens passa de R$ 9.999.999.999.999,99"));
    n.Itens.push_back(it);
  }
  if (n.Itens.empty()) throw ENotaXml(QStringLiteral("a nota não tem itens (det)"));

  // Without this group Destinatario stays empty, and ImportarXml then skips its recipient check.
  if (xmlNode* dest = NotaXmlChild(inf, "dest")) {
    n.Destinatario = OnlyDigits(NotaXmlField(dest, "CNPJ"));
    if (n.Destinatario.isEmpty()) n.Destinatario = OnlyDigits(NotaXmlField(dest, "CPF"));
  }

  // Each dup is one instalment: three of them give 3, and a note without any counts as a single
  // payment.
  int dups = 0;
  if (xmlNode* cobr = NotaXmlChild(inf, "cobr"))
    for (xmlNode* d = cobr->children; d; d = d->next)
      if (NotaXmlIs(d, "dup")) ++dups;
  n.Parcelas = std::max(1, dups);
  return n;
}

// ---- supplier, matching, new products ---------------------------------------------------------

int64_t GarantirFornecedor(const TXmlEmitente& AEmitente) {
  // An existing person (same CPF/CNPJ) only becomes a supplier; two imports at
  // once meet on the unique document instead of registering it twice.
  return DbScalarInt(
      QStringLiteral("insert into pessoa (tipo, nome, fantasia, cpf_cnpj, ie, cep, logradouro, numero, bairro, cidade, "
                     "cod_municipio, uf, cliente, fornecedor) values (:t, :n, nullif(:f, ''), :d, nullif(:ie, ''), "
                     "nullif(:cep, ''), nullif(:l, ''), nullif(:nro, ''), nullif(:b, ''), nullif(:c, ''), "
                     "nullif(:cm, 0), nullif(:uf, ''), false, true) "
                     "on conflict (cpf_cnpj) do update set fornecedor = true returning id"),
      {AEmitente.Documento.size() == 14 ? QStringLiteral("J") : QStringLiteral("F"), AEmitente.Nome,
       AEmitente.Fantasia, AEmitente.Documento, AEmitente.Ie, AEmitente.Cep, AEmitente.Logradouro, AEmitente.Numero,
       AEmitente.Bairro, AEmitente.Cidade, AEmitente.CodMunicipio, AEmitente.Uf.toUpper()},
      0);
}

// Tries the EAN among the grades, then among the products, then the supplier's own code, and stops
// at the first match. ProdutoId stays 0 when all of them fail; that is what puts the item in the
// dialog or makes ImportarXml create a product.
void CasarItemXml(TXmlItem& AItem, int64_t AFornecedorId) {
  AItem.ProdutoId = 0;
  AItem.GradeId = 0;
  if (!AItem.Ean.isEmpty()) {
    // The grades go first because a hit there settles both ids, while a hit on the product leaves
    // GradeId at 0.
    auto g = DbOpen(QStringLiteral("select id, produto_id from produto_grade where ean = :e limit 1"), {AItem.Ean});
    if (!g->Eof()) {
      AItem.GradeId = g->Fields(0).AsLargeInt();
      AItem.ProdutoId = g->Fields(1).AsLargeInt();
    } else {
      AItem.ProdutoId = DbScalarInt(QStringLiteral("select id from produto where ean = :e limit 1"), {AItem.Ean}, 0);
    }
  }
  // The supplier is part of the condition because two suppliers can use the same code for
  // different goods.
  if (AItem.ProdutoId == 0)
    AItem.ProdutoId = DbScalarInt(QStringLiteral("select id from produto where codigo = :c and fornecedor_id = :f limit 1"),
                                  {AItem.Codigo, NotaXmlId(AFornecedorId)}, 0);
  AItem.Vinculo = AItem.ProdutoId > 0 ? DbScalarStr(QStringLiteral("select descricao from produto where id = :id"),
                                                    {NotaXmlId(AItem.ProdutoId)})
                                      : QStringLiteral("(novo produto)");
}

// Registers a product from the note's data and returns its id. ImportarXml calls it inside its
// transaction, so the product goes away again if the order fails.
int64_t CriarProdutoXml(const TXmlItem& AItem, int64_t AFornecedorId) {
  QString unidade = AItem.Unidade.trimmed().toUpper();
  // A unit the unidade table doesn't know is replaced by "UN".
  if (DbScalarInt(QStringLiteral("select count(*) from unidade where sigla = :s"), {unidade}, 0) == 0)
    unidade = QStringLiteral("UN");
  QString ncm = OnlyDigits(AItem.Ncm);
  if (ncm.size() != 8) ncm = QStringLiteral("00000000");
  // The sale price is the cost plus 50 per cent, to cents: 10.00 gives 15.00 and 3.33 gives 5.00.
  // Writing 100.0 matters, as 50 / 100 in whole numbers is 0 and would drop the margin. PostgreSQL
  // rounds to a number of places only for numeric, hence the cast.
  return DbScalarInt(QStringLiteral("insert into produto (ean, descricao, unidade, fornecedor_id, preco_custo, margem, "
                                    "preco_venda, ncm) values (nullif(:e, ''), :d, :u, :f, :c, 50, "
                                    "round(:c2::numeric * (1 + 50 / 100.0), 2), :n) returning id"),
                     {AItem.Ean, AItem.Descricao, unidade, NotaXmlId(AFornecedorId), QVariant::fromValue(AItem.Custo),
                      QVariant::fromValue(AItem.Custo), ncm},
                     0);
}

// ---- import ---------------------------------------------------------------------------------

int64_t ImportarXml(const QString& APath) {
  // Without a path the user picks the file and may link items in the dialog; with one, nothing is
  // asked and the unmatched items become new products. Returns the order's id, that of the
  // existing order if the note was imported before, or 0 after a cancel or a reported error.
  const bool interativo = APath.isEmpty();
  const QString path = interativo ? (ChooseXmlFile ? ChooseXmlFile() : QString()) : APath;
  if (path.isEmpty()) return 0;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ToastError(QStringLiteral("Não foi possível ler o arquivo: ") + file.errorString());
    return 0;
  }
  // One byte more than the cap is enough to know the file is too large.
  const QByteArray bytes = file.read(kNotaXmlMaxBytes + 1);
  file.close();

  TXmlNota nota;
  try {
    nota = LerNotaXml(bytes);
  } catch (const ENotaXmlVazia& e) {
    ToastError(e.Message());
    return 0;
  } catch (const ENotaXml& e) {
    ToastError(QStringLiteral("Não é um XML de NF-e válido: ") + e.Message());
    return 0;
  }

  // A note bought by another company is no purchase of this one.
  const QString cnpj =
      OnlyDigits(DbScalarStr(QStringLiteral("select coalesce(cnpj, '') from empresa order by id limit 1")));
  // Compared only when both sides are known: a note without a recipient, or a company without a
  // CNPJ on record, goes through.
  if (!nota.Destinatario.isEmpty() && !cnpj.isEmpty() && nota.Destinatario != cnpj) {
    ToastError(QStringLiteral("Esta NF-e foi emitida para outro destinatário (%1), não para esta empresa (%2).")
                   .arg(FormatCpfCnpj(nota.Destinatario), FormatCpfCnpj(cnpj)));
    return 0;
  }
  // Comes before the supplier and the products are touched, so importing a note again changes
  // nothing. Two stations can both pass this point; the unique constraint handled further down
  // settles that case.
  if (const int64_t existente = NotaXmlPedidoDaChave(nota.Chave)) {
    ToastInfo(QStringLiteral("Esta NF-e já foi importada."));
    return existente;
  }
  // Needed before the matching, which looks up the supplier's codes under this id.
  const int64_t fornecedor = GarantirFornecedor(nota.Emitente);
  std::vector<TXmlItem> itens = nota.Itens;
  for (TXmlItem& it : itens) CasarItemXml(it, fornecedor);
  if (interativo) {
    TVinculoDialog dialog;
    if (!dialog.Execute(itens)) return 0;
  }

  int novos = 0;
  int64_t id = 0;
  try {
    // The new products and the order stand or fall together: a second
    // station importing the same note at the same moment leaves nothing behind.
    DbRunInTransaction([&] {
      // Starts the count afresh with the body, so running the body again would not count products
      // twice.
      novos = 0;
      std::vector<TPedidoItem> linhas;
      for (const TXmlItem& x : itens) {
        TPedidoItem l;
        l.ProdutoId = x.ProdutoId;
        if (l.ProdutoId == 0) {
          l.ProdutoId = CriarProdutoXml(x, fornecedor);
          ++novos;
        }
        l.GradeId = x.GradeId;
        // Code and text stay as the note has them, even when the line is linked to a product with
        // a different description.
        l.Codigo = x.Codigo;
        l.Descricao = x.Descricao;
        l.Quantidade = x.Quantidade;
        l.Preco = x.Custo;
        linhas.push_back(l);
      }
      id = CriarPedidoCompra(fornecedor, linhas, nota.Chave, QStringLiteral("Importado da NF-e %1").arg(nota.Numero),
                             nota.Parcelas);
    });
  } catch (const EDbEngine& e) {
    // Only this constraint means that another station was faster; any other database error goes on
    // to the caller. The order returned is then the one the other station created.
    if (e.GetKind() != EDbEngine::Kind::UniqueViolation ||
        e.ConstraintName() != QLatin1String("pedido_compra_chave_nfe_unica"))
      throw;
    ToastInfo(QStringLiteral("Esta NF-e já foi importada."));
    return NotaXmlPedidoDaChave(nota.Chave);
  }
  const int n = int(itens.size());
  // The second message names the 50% margin, a figure CriarProdutoXml sets; change both together.
  if (novos == 0)
    ToastSuccess(QStringLiteral("NF-e %1 importada com %2. Confira e receba.")
                     .arg(nota.Numero)
                     .arg(UICount(n, QStringLiteral("item"), QStringLiteral("itens"))));
  else
    ToastSuccess(QStringLiteral("NF-e %1 importada: %2, %3 com margem de 50%. Confira e receba.")
                     .arg(nota.Numero)
                     .arg(UICount(n, QStringLiteral("item"), QStringLiteral("itens")))
                     .arg(UICount(novos, QStringLiteral("produto novo"), QStringLiteral("produtos novos"))));
  return id;
}

// ---- link dialog --------------------------------------------------------------------------------

std::function<void(TVinculoDialog*, TUIModal*)> TVinculoDialog::OnShowing;

// Works on a copy and writes it back only on "Importar", so a cancelled dialog leaves the caller's
// items as they were. Returns true without showing anything when each item already has a product.
bool TVinculoDialog::Execute(std::vector<TXmlItem>& AItems) {
  FItems = AItems;
  FPending.clear();
  // FPending holds positions in FItems: with items 1 and 3 unmatched it is {1, 3}, and table row 1
  // stands for item 3. It isn't rebuilt while the dialog is open, so an item just linked stays
  // listed and can be linked again.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].ProdutoId == 0) FPending.push_back(int(i));
  if (FPending.empty()) return true;
  // Only the "Importar" action sets it, so closing the dialog in any other way counts as a cancel.
  FOk = false;

  auto modal = std::make_unique<TUIModal>(nullptr);
  modal->SetTitle(UICount(qint64(FPending.size()), QStringLiteral("item sem produto correspondente"),
                          QStringLiteral("itens sem produto correspondente")));
  modal->SetCardWidth(908);
  modal->SetMaxCardHeight(560);
  // Declared after modal and so destroyed before it; a Qt child deleted first takes itself off its
  // parent, and nothing is deleted twice.
  auto panel = std::make_unique<QWidget>();
  panel->resize(860, 380);
  TUILabel* info = NewMutedLabel(panel.get(), panel.get(), QString(), 13);
  info->SetAutoSize(false);
  info->setGeometry(0, 0, 860, 20);
  SetFittedCaption(info, QStringLiteral("Duplo clique vincula a um produto que já existe. Os que ficarem como "
                                  "\"(novo produto)\" serão cadastrados com os dados da nota."));
  FTable = new TUIDataTable(panel.get());
  FTable->setAccessibleName(QStringLiteral("Itens da nota"));
  FTable->setGeometry(0, 30, 860, 350);
  FTable->SetDensity(TUITableDensity::tdCompact);
  FTable->SetSelectionMode(TUITableSelMode::tsmSingle);
  const auto col = [this](const char* AId, const QString& AHeader, int AWidth, TUIColumnAlign AAlign) {
    FTable->AddColumn(QLatin1String(AId), AHeader, QLatin1String(AId), AWidth, true, AAlign);
  };
  col("codigo", QStringLiteral("Cód. fornecedor"), 120, TUIColumnAlign::caLeft);
  col("ean", QStringLiteral("EAN"), 130, TUIColumnAlign::caLeft);
  col("descricao", QStringLiteral("Descrição na nota"), 200, TUIColumnAlign::caLeft);
  col("qtd", QStringLiteral("Qtd."), 70, TUIColumnAlign::caRight);
  col("custo", QStringLiteral("Custo"), 100, TUIColumnAlign::caRight);
  col("vinculo", QStringLiteral("Vincular a"), 200, TUIColumnAlign::caLeft);
  SetMoneyColumn(FTable, QStringLiteral("custo"));
  StretchColumn(FTable, QStringLiteral("descricao"));
  // The data row indexes the pending items, whatever the sort.
  FTable->SetOnRowDblClick([this](QObject*, int ARow) { GuardAction([this, ARow] { Vincular(ARow); }); });
  Refill();

  modal->SetContentControl(panel.get());
  modal->AddAction(QStringLiteral("Importar"), QStringLiteral("primary"), [this](TUIModal* m) {
    FOk = true;
    m->CloseModal();
  });
  modal->AddAction(QStringLiteral("Cancelar"), QStringLiteral("secondary"), [](TUIModal* m) { m->CloseModal(); });
  // ShowModal does not return until the dialog closes, so the hook is queued to run once its event
  // loop is going. With m as context the call is dropped if the modal is gone by then.
  if (OnShowing) {
    TUIModal* m = modal.get();
    QTimer::singleShot(0, m, [this, m] {
      if (OnShowing) OnShowing(this, m);
    });
  }
  modal->ShowModal();
  // The table belongs to panel, which is destroyed on return; the null pointer makes a later
  // Refill do nothing.
  FTable = nullptr;
  if (!FOk) return false;
  AItems = FItems;
  return true;
}

void TVinculoDialog::Vincular(int ADataRow) {
  // ADataRow counts the pending items, so it goes through FPending to reach the item itself.
  if (ADataRow < 0 || ADataRow >= int(FPending.size())) return;
  TXmlItem& it = FItems[size_t(FPending[size_t(ADataRow)])];
  TProdutoHit hit;
  // The first 12 characters of the note's description start the search. Backing out of it keeps
  // the link the item had.
  if (!EscolherProduto(it.Descricao.left(12), hit)) return;
  it.ProdutoId = hit.ProdutoId;
  // Set together with the product, so a grade from an earlier choice can't remain beside a
  // different one.
  it.GradeId = hit.GradeId;
  it.Vinculo = hit.Descricao;
  Refill();
}

// Rebuilds the rows in the order of FPending, which is what makes a data row valid as an index in
// Vincular. The values follow the order of the columns added in Execute.
void TVinculoDialog::Refill() {
  if (!FTable) return;
  FTable->BeginRowUpdate();
  FTable->ClearMemRows();
  for (int i : FPending) {
    const TXmlItem& it = FItems[size_t(i)];
    FTable->AddMemRow({it.Codigo, it.Ean, it.Descricao, FormatQty(it.Quantidade),
                       FormatDecimal2(it.Custo), it.Vinculo});
  }
  FTable->EndRowUpdate();
}
