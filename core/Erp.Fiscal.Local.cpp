/*
 * Issues Brazilian fiscal documents from the ERP's PostgreSQL data: NF-e for sales orders, NFC-e
 * for till sales and NFS-e for service orders. An Emitir method locks the origin, returns a note
 * already issued, settles one left without an answer, builds the document, reserves a number, then
 * signs, validates, sends and stores it. The documento_fiscal row carries the state between
 * attempts: it starts as 'pendente', and its XML tells whether something was sent. Building runs
 * before numbering, so bad data spends no number. FEmp, read in the constructor, decides between
 * real issue and simulation, which signs and sends nothing.
 */
#include "Erp.Fiscal.Local.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "DanfePdf.h"
#include "UI.QRCode.Encoder.h"
#include "HttpClient.h"
#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Sync.Pdv.h"
#include "PgConnection.h"
#include "SefazClient.h"
#include "TextFile.h"
#include "UI.Validation.h"
#include "XmlSigner.h"

namespace {

// Goes into the documents as verProc or verAplic and is also the system name printed on the PDFs.
const QString kSistema = QStringLiteral("Lojaflux 1.0");
// Placeholder CSC of documents that are never sent (simulation, build-only).
const QString kCscIdEnsaio = QStringLiteral("1");
const QString kCscTokenEnsaio = QStringLiteral("BRUMA0ENSAIO0NADA0DE0TRIBUTO0XYZW00");
// Stored as the motivo of a simulated note, so it comes back as Mensagem whenever the row is
// loaded.
const QString kMsgSimulacao = QStringLiteral("Simulação: documento sem valor fiscal (não assinado nem enviado à SEFAZ).");
const QString kMsgContingencia = QStringLiteral("Emitida em contingência offline: transmitir quando a SEFAZ voltar.");
// Printed when the stored status is 'simulada', so a PDF made again later from the row carries it
// too.
const QString kAvisoPdfSimulacao = QStringLiteral("SIMULAÇÃO - DOCUMENTO SEM VALOR FISCAL");

// The three states in which an origin already has its document. FindIssued repeats the same list
// in SQL; a new state has to be added in both places, or an origin could be issued twice.
bool IsIssuedStatus(const QString& s) {
  return s == u"autorizada" || s == u"simulada" || s == u"contingencia";
}

// Origin kinds and the tables they name; nothing else may reach SQL text.

struct NumberColumns {
  const char* serie;
  const char* proximo;
};
// Both names are spliced into SQL text by ReserveNumber, so they come from fixed literals and not
// from the argument. A model other than 55 or 65, such as the "SE" of service notes, uses the RPS
// columns.
NumberColumns ColumnsOf(const QString& modelo) {
  if (modelo == u"55") return {"serie_nfe", "proximo_nfe"};
  if (modelo == u"65") return {"serie_nfce", "proximo_nfce"};
  return {"serie_rps", "proximo_rps"};
}

// Percentages and plain factors travel as Money with four decimals: Pct(100) has the raw value
// 1000000. As the divisor of MulDiv2 it turns a rate into an amount, and Pct(1) leaves a plain
// product.
Money Pct(int v) { return Money::FromInt(v); }

// round2(a * b / c), exact, ties to even (also the ABNT NBR 5891 rule on exact values).
Money MulDiv2(Money a, Money b, Money c) {
  // The product of two raw values has eight decimals, hence the 128-bit type. Dividing by c's raw
  // value times 100 leaves cents: 3 x 2.35 / 1 is 30000 * 23500 / 1000000 = 705, or 7.05. A tie
  // goes to the even cent: 0.5 x 0.25 gives 12.5 cents and becomes 0.12. The divisor c must not be
  // zero.
  const __int128 num = static_cast<__int128>(a.Raw()) * b.Raw();
  const __int128 den = static_cast<__int128>(c.Raw()) * 100;
  return Money::FromScaled(Money::DivRound(num, den, Money::Rounding::HalfEven), 2);
}
// round4(a * b / c).
Money MulDiv4(Money a, Money b, Money c) {
  // Without the extra factor of 100 the quotient stays in raw units of four decimals: 17.7 x 40 /
  // 100 is 177000 * 400000 / 1000000 = 70800, or 7.08. FillTaxes uses it for rates, which need
  // more than two decimals.
  const __int128 num = static_cast<__int128>(a.Raw()) * b.Raw();
  return Money::FromRaw(Money::DivRound(num, c.Raw(), Money::Rounding::HalfEven));
}

QString Str(PgDataSet& ds, const char* col) { return ds.FieldByName(QString::fromLatin1(col)).AsString(); }
Money Mon(PgDataSet& ds, const char* col) { return ds.FieldByName(QString::fromLatin1(col)).AsMoney(); }
int Int(PgDataSet& ds, const char* col) { return ds.FieldByName(QString::fromLatin1(col)).AsInteger(); }
bool Null(PgDataSet& ds, const char* col) { return ds.FieldByName(QString::fromLatin1(col)).IsNull(); }

// A GTIN of 8, 12, 13 or 14 digits whose GS1 check digit is right; the
// authorities refuse a wrong one, so it is sent as "SEM GTIN" instead.
bool IsGtin(const QString& ean) {
  const qsizetype n = ean.size();
  // The length is tested first, so the indexes n - 2 and n - 1 below exist even for an empty code.
  if (n != 8 && n != 12 && n != 13 && n != 14) return false;
  for (QChar c : ean)
    if (c < u'0' || c > u'9') return false;
  int sum = 0;
  // Weights run 3, 1, 3, 1 from the digit left of the check digit towards the start; 4 - w
  // switches between the two. Counting from the right makes one loop fit all four lengths.
  for (qsizetype i = n - 2, w = 3; i >= 0; --i, w = 4 - w) sum += (ean[i].unicode() - u'0') * w;
  // For 12345670 the weighted sum is 21 + 6 + 15 + 4 + 9 + 2 + 3 = 60. 10 - 0 gives 10, and the
  // outer % 10 brings it back to the check digit 0.
  return (10 - sum % 10) % 10 == ean[n - 1].unicode() - u'0';
}

// Payment codes accepted on a note. The callers replace one that is not listed, an empty one
// included, with "99" and then describe it in words.
bool ValidTPag(const QString& t) {
  static const QStringList codes = {QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03"), QStringLiteral("04"),
                                    QStringLiteral("05"), QStringLiteral("10"), QStringLiteral("11"), QStringLiteral("12"),
                                    QStringLiteral("13"), QStringLiteral("15"), QStringLiteral("16"), QStringLiteral("17"),
                                    QStringLiteral("18"), QStringLiteral("19"), QStringLiteral("20"), QStringLiteral("21"),
                                    QStringLiteral("22"), QStringLiteral("90"), QStringLiteral("99")};
  return codes.contains(t);
}

// Adds a text to the note's infAdFisco once, however many items bring it. The test is a
// case-insensitive search inside the whole field, so a text already contained in a longer one is
// skipped too. inFront puts it before what is there.
void AddFiscoNote(nfe::Note& n, const QString& text, bool inFront) {
  const QString t = text.trimmed();
  if (t.isEmpty() || n.infAdFisco.contains(t, Qt::CaseInsensitive)) return;
  if (n.infAdFisco.isEmpty())
    n.infAdFisco = t;
  else
    n.infAdFisco = inFront ? t + u' ' + n.infAdFisco : n.infAdFisco + u' ' + t;
}

// Both variants must return the same column names, because FillItems and FillTaxes read them by
// name without knowing the origin. A sale takes EAN and unit from its own item; an order takes the
// EAN of the chosen grade, if it has one, and the unit from the product.
QString ItemsSql(bool sale) {
  // The rule and the classification are left-joined in both variants, so a product without a rule
  // still returns a row and FillItems can refuse it by name instead of losing the item. Without a
  // classification row the reductions are zero and grupo_ibscbs follows the first three digits of
  // the class: 410xxx gives false, 000xxx gives true.
  const QString rule = QStringLiteral(
      "pr.ncm, pr.cest, pr.origem, r.id as regra_id, r.cfop, r.cbenef, r.csosn, r.cst_icms, r.aliq_icms, r.base_icms, "
      "r.aliq_fcp, r.motivo_deson, r.cst_pis, r.aliq_pis, r.base_pis, r.cst_cofins, r.aliq_cofins, r.base_cofins, "
      "r.cclass_trib, r.aliq_cbs, r.aliq_ibs_uf, r.aliq_ibs_mun, r.cred_presumido, r.cred_presumido_pct, r.inf_ad_fisco, "
      "coalesce(ct.red_ibs, 0) as red_ibs, coalesce(ct.red_cbs, 0) as red_cbs, coalesce(ct.regular, false) as regular, "
      "coalesce(ct.grupo_ibscbs, left(r.cclass_trib, 3) not in ('400', '410')) as grupo_ibscbs ");
  // Items cancelled at the till are left out here, so they count neither in the sum of lines nor
  // in the numbering of the note's items.
  if (sale)
    return QStringLiteral(
               "select i.produto_id, pr.codigo, coalesce(nullif(i.ean, ''), pr.ean) as ean, i.descricao, i.unidade, "
               "i.quantidade, i.preco_unit, i.total, ") +
           rule +
           QStringLiteral(
               "from venda_item i join produto pr on pr.id = i.produto_id "
               "left join produto_regra_fiscal r on r.produto_id = i.produto_id "
               "left join classificacao_tributaria ct on ct.codigo = r.cclass_trib "
               "where i.venda_id = :id and not i.cancelado order by i.seq, i.id");
  return QStringLiteral(
             "select i.produto_id, pr.codigo, coalesce(nullif(g.ean, ''), pr.ean) as ean, i.descricao, pr.unidade, "
             "i.quantidade, i.preco_unit, i.total, ") +
         rule +
         QStringLiteral(
             "from pedido_venda_item i join produto pr on pr.id = i.produto_id "
             "left join produto_grade g on g.id = i.grade_id "
             "left join produto_regra_fiscal r on r.produto_id = i.produto_id "
             "left join classificacao_tributaria ct on ct.codigo = r.cclass_trib "
             "where i.pedido_id = :id order by i.id");
}

// Opens the A1 certificate; a wrong password is told as such, never with OpenSSL's words.
Pkcs12Certificate OpenPfx(const QByteArray& pfx, const QString& password) {
  try {
    return Pkcs12Certificate::Open(pfx, password);
  } catch (const ECertificatePassword&) {
    throw EErpFiscal(QStringLiteral("A senha do certificado não confere. Digite de novo a senha do arquivo .pfx."));
  } catch (const Exception& e) {
    throw EErpFiscal(QStringLiteral("Não foi possível abrir o certificado (arquivo inválido): ") + e.Message());
  }
}

// Returned on the heap because SefazClient is given a raw pointer to it: the caller keeps this
// owner in a variable declared before the client, so the certificate outlives it.
std::unique_ptr<Pkcs12Certificate> OpenCertificate(const TNFeComponent& c) {
  return std::make_unique<Pkcs12Certificate>(OpenPfx(c.Pfx, c.PfxPassword));
}

// Applied to the reply as a whole and also to the protocol inside it; ResolvePending and
// TransmitirContingencias want both to pass when they look a note up by key.
bool Authorised(int cStat) { return cStat == 100 || cStat == 150; }

}  // namespace

// Milliseconds, handed to the SefazClient and NationalClient objects made here. Being static, a
// change reaches all instances.
int TErpFiscalLocal::TimeoutMs = 20000;

// Simulation is the fallback: an empty or misspelt mode counts as simulation, so real issue needs
// an exact "local" or "api", in upper or lower case. "api" counts as real here because this class
// can also issue for a company in that mode.
bool TEmpresaFiscal::Simulacao() const {
  return Modo.compare(QLatin1String("local"), Qt::CaseInsensitive) != 0 &&
         Modo.compare(QLatin1String("api"), Qt::CaseInsensitive) != 0;
}

// ---- set-up ------------------------------------------------------------------

TErpFiscalLocal::TErpFiscalLocal(PgConnection& AConn, bool ASoMontagem, bool AContingencia)
    : FConn(AConn), FContingencia(AContingencia) {
  // The stored mode is loaded first and overridden after it; the other way round the load would
  // bring the real mode back. FEmp is a snapshot, so a change of the company's settings is seen by
  // a new object, not by this one.
  LoadEmpresaFiscal();
  if (ASoMontagem) FEmp.Modo = QStringLiteral("simulacao");
}

// Reduces documents, phone and CEP to their digits and the UF to capitals, so later code can
// compare and measure them directly.
void TErpFiscalLocal::LoadEmpresaFiscal() {
  // The first company by id is the one used; the updates of certificate and CSRT pick the same row
  // with min(id).
  auto ds = FConn.Open(QStringLiteral("select * from empresa order by id limit 1"));
  if (ds->Eof()) throw EErpFiscal(QStringLiteral("Cadastre a empresa antes de emitir documentos fiscais."));
  PgDataSet& e = *ds;
  FEmp.Id = e.FieldByName(QStringLiteral("id")).AsLargeInt();
  FEmp.Cnpj = OnlyDigits(Str(e, "cnpj"));
  FEmp.Ie = OnlyDigits(Str(e, "ie"));
  FEmp.Im = OnlyDigits(Str(e, "im"));
  FEmp.Razao = Str(e, "razao_social");
  FEmp.Fantasia = Str(e, "nome_fantasia");
  FEmp.Cep = OnlyDigits(Str(e, "cep"));
  FEmp.Logradouro = Str(e, "logradouro");
  FEmp.Numero = Str(e, "numero");
  FEmp.Complemento = Str(e, "complemento");
  FEmp.Bairro = Str(e, "bairro");
  FEmp.Cidade = Str(e, "cidade");
  FEmp.CodMunicipio = Int(e, "cod_municipio");
  FEmp.Uf = Str(e, "uf").trimmed().toUpper();
  FEmp.Fone = OnlyDigits(Str(e, "fone"));
  FEmp.Email = Str(e, "email");
  FEmp.Crt = Int(e, "crt");
  FEmp.Modo = Str(e, "fiscal_modo");
  FEmp.Ambiente = Int(e, "fiscal_ambiente");
  FEmp.CscId = Str(e, "csc_id");
  FEmp.CscToken = Str(e, "csc_token");
  FEmp.NfseProvedor = Str(e, "nfse_provedor");
  FEmp.AliquotaIss = Mon(e, "aliquota_iss");
  // The station file's technical responsible stands over the company's.
  const TErpConfig& cfg = ErpConfig();
  // Falls back field by field: a station that sets only the e-mail gets its own e-mail and the
  // company's CNPJ, contact and phone.
  auto pick = [&](const QString& station, const char* col) { return station.trimmed().isEmpty() ? Str(e, col).trimmed() : station.trimmed(); };
  FEmp.RespTecCnpj = OnlyDigits(pick(cfg.RespTecCnpj, "resp_tec_cnpj"));
  FEmp.RespTecContato = pick(cfg.RespTecContato, "resp_tec_contato");
  FEmp.RespTecEmail = pick(cfg.RespTecEmail, "resp_tec_email");
  FEmp.RespTecFone = OnlyDigits(pick(cfg.RespTecFone, "resp_tec_fone"));
  FEmp.CsrtId = OnlyDigits(pick(cfg.CsrtId, "csrt_id"));
  // The UF chooses the authority's service and tells a sale within the state from an interstate
  // one, so nothing can be built without it.
  if (FEmp.Uf.isEmpty()) throw EErpFiscal(QStringLiteral("Informe a UF da empresa antes de emitir documentos fiscais."));
}

namespace {

// The certificate file as bytes and its password already decrypted, the form in which
// TNFeComponent and TNFSeComponent carry them to OpenPfx.
struct StoredCertificate {
  QByteArray pfx;
  QString password;
};

// Two parts must meet: the encrypted password lies in the database, and the key that opens it lies
// in this station's erp.ini. PostgreSQL does the decryption, so a station with the wrong key gets
// a failed query, not a wrong password.
StoredCertificate LoadCertificate(PgConnection& conn) {
  const QString key = ErpConfig().FiscalChave;
  const QString noKey = QStringLiteral(
      "Este computador não tem a chave do certificado ([fiscal] chave no erp.ini). Copie essa linha do erp.ini do "
      "computador onde o certificado foi importado.");
  if (key.isEmpty()) throw EErpFiscal(noKey);
  std::unique_ptr<PgDataSet> ds;
  try {
    // encode() breaks base64 into lines; replace joins them again. The file travels as text
    // because it is read through AsString.
    ds = conn.Open(QStringLiteral("select replace(encode(certificado_pfx, 'base64'), E'\\n', '') as pfx, "
                                  "pgp_sym_decrypt(certificado_senha_cifrada, :k) as senha from empresa order by id limit 1"),
                   {key});
  } catch (const Exception& e) {
    throw EErpFiscal(noKey + QStringLiteral("\n\n") + e.Message());
  }
  // With no certificate stored the query itself succeeds and pfx comes back empty, which keeps
  // "import one" apart from "the key is missing or wrong" above.
  if (ds->Eof() || ds->FieldByName(QStringLiteral("pfx")).AsString().isEmpty())
    throw EErpFiscal(QStringLiteral("Importe o certificado A1 em Configurações > Emissão fiscal."));
  return {QByteArray::fromBase64(ds->FieldByName(QStringLiteral("pfx")).AsString().toLatin1()), ds->FieldByName(QStringLiteral("senha")).AsString()};
}

}  // namespace

// Prepares an empty component with company settings, CSC, schemas folder and certificate. The
// Montar methods call it before a number is reserved, so a problem in the set-up stops the issue
// without spending one.
std::unique_ptr<TNFeComponent> TErpFiscalLocal::NewAcbrNFe(int AModelo) {
  auto c = std::make_unique<TNFeComponent>();
  // Any model other than 65 is treated as 55. The environment two lines below works the same way:
  // only an exact 1 stays 1, anything else becomes 2.
  c->Modelo = AModelo == 65 ? 65 : 55;
  c->Uf = FEmp.Uf;
  c->Ambiente = FEmp.Ambiente == 1 ? 1 : 2;
  c->Simulacao = FEmp.Simulacao();
  // A real NF-e may also get the placeholder when no token is registered; only model 65 reaches
  // SetQrCode, so it does not enter that note.
  if (c->Simulacao || FEmp.CscToken.isEmpty()) {
    c->CscId = kCscIdEnsaio;
    c->CscToken = kCscTokenEnsaio;
  } else {
    c->CscId = FEmp.CscId;
    c->CscToken = FEmp.CscToken;
  }
  c->SchemaDir = QCoreApplication::applicationDirPath() + QStringLiteral("/schemas/NFe");
  if (!c->Simulacao) {
    // Stops a real NFC-e from going on with the placeholder set above.
    if (c->Modelo == 65 && FEmp.CscToken.isEmpty())
      throw EErpFiscal(QStringLiteral("Informe o CSC (id e token) da NFC-e em Configurações > Fiscal."));
    // Looked for now because validation happens only after the number is reserved; found there, a
    // missing folder would cost a rejected document.
    if (!QDir(c->SchemaDir).exists())
      throw EErpFiscal(QStringLiteral("Schemas da NF-e não encontrados em %1. Eles acompanham o Lojaflux: "
                                      "reinstale o programa ou copie para essa pasta os XSD do pacote de "
                                      "schemas da NF-e (PL_010).")
                           .arg(QDir::toNativeSeparators(c->SchemaDir)));
    ApplyCertificate(*c);
  }
  return c;
}

// Simulation returns before touching the key, so a station without [fiscal] chave can still
// simulate.
void TErpFiscalLocal::ApplyCertificate(TNFeComponent& c) {
  if (FEmp.Simulacao()) return;
  StoredCertificate s = LoadCertificate(FConn);
  c.Pfx = s.pfx;
  c.PfxPassword = s.password;
}

// Reads the holder's data without storing anything. Validade keeps only the local date, while
// ValidoDesde keeps the time too; a wrong password or a broken file leaves here as the EErpFiscal
// thrown by OpenPfx.
TFiscalCertInfo ReadCertificate(const QByteArray& pfx, const QString& password) {
  const Pkcs12Certificate cert = OpenPfx(pfx, password);
  TFiscalCertInfo info;
  info.Titular = cert.Holder();
  info.Cnpj = OnlyDigits(cert.Cnpj());
  info.Validade = cert.NotAfter().toLocalTime().date();
  info.ValidoDesde = cert.NotBefore();
  return info;
}

// Checks file, password, dates and owner in turn and writes to the database only after all of them
// pass, so a refused import leaves the working certificate in place.
TFiscalCertInfo ImportCertificate(PgConnection& AConn, const QString& fileName, const QString& password) {
  // An A1 file has a few kilobytes; the stored one is copied to every till.
  constexpr qint64 kMaxPfx = 1024 * 1024;
  QByteArray bytes;
  try {
    bytes = ReadRegularFile(fileName, kMaxPfx);
  } catch (const ENotRegularFile&) {
    throw EErpFiscal(QStringLiteral("O caminho escolhido não é um arquivo comum (é uma pasta, um dispositivo ou um pipe). "
                                    "Escolha o arquivo .pfx do certificado."));
  } catch (const EInOutError& e) {
    throw EErpFiscal(e.Message());
  }
  if (bytes.size() > kMaxPfx)
    throw EErpFiscal(QStringLiteral("O arquivo passa de 1 MB e não é um certificado A1 (.pfx). Escolha o arquivo do certificado."));
  // Opening the file here proves the password before it is encrypted and stored.
  const TFiscalCertInfo info = ReadCertificate(bytes, password);
  // Only the certificate is stored: anything after it is refused, not kept.
  if (Pkcs12Certificate::EncodedSize(bytes) != bytes.size())
    throw EErpFiscal(QStringLiteral("O arquivo tem dados depois do certificado e não foi importado. Escolha o arquivo "
                                    ".pfx original, sem alterações."));
  // Compared by whole days, so the day of expiry itself is still accepted.
  if (QDate::currentDate() > info.Validade)
    throw EErpFiscal(QStringLiteral("O certificado venceu em %1.").arg(info.Validade.toString(QStringLiteral("dd/MM/yyyy"))));
  // One that is not valid yet would replace the one in use and sign nothing until then.
  if (info.ValidoDesde.isValid() && QDateTime::currentDateTimeUtc() < info.ValidoDesde)
    throw EErpFiscal(QStringLiteral("O certificado só vale a partir de %1.")
                         .arg(info.ValidoDesde.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"))));
  // Only a certificate of this company (any of its branches) replaces the working one.
  const QString empCnpj = OnlyDigits(VariantToString(AConn.Scalar(QStringLiteral("select cnpj from empresa order by id limit 1"))));
  // Needed before the comparison further down: an empty or short CNPJ has no eight-digit root to
  // compare.
  if (empCnpj.size() != 14)
    throw EErpFiscal(QStringLiteral("Informe o CNPJ da empresa em Configurações > Empresa antes de importar o certificado."));
  // The tools that make test certificates write a CNPJ of zeros when there is none.
  if (!IsValidCnpj(info.Cnpj) || info.Cnpj.count(info.Cnpj.at(0)) == info.Cnpj.size())
    throw EErpFiscal(QStringLiteral("O certificado não traz um CNPJ: use o certificado A1 (e-CNPJ) da empresa %1.")
                         .arg(FormatCpfCnpj(empCnpj)));
  // The first eight digits of a CNPJ are the company's root and the next four the branch: 12345678
  // 0001 and 12345678 0002 share the root 12345678, and either may sign for the other.
  if (empCnpj.left(8) != info.Cnpj.left(8))
    throw EErpFiscal(QStringLiteral("O certificado é do CNPJ %1 e a empresa é %2.").arg(FormatCpfCnpj(info.Cnpj), FormatCpfCnpj(empCnpj)));
  TErpConfig& cfg = ErpConfig();
  // An existing key is kept, because the CSRT is encrypted with the same one and would become
  // unreadable. A new key is written to the station's file before the row that depends on it.
  if (cfg.FiscalChave.isEmpty()) {
    cfg.FiscalChave = TErpConfig::NewFiscalChave();
    cfg.SaveFiscalChave();
  }
  // File, encrypted password, holder and expiry change in one statement, so a reader never sees
  // the new file with the old password. Base64 carries the bytes through a text parameter.
  AConn.Exec(QStringLiteral("update empresa set certificado_pfx = decode(:p, 'base64'), "
                            "certificado_senha_cifrada = pgp_sym_encrypt(:s, :k), certificado_titular = :t, "
                            "certificado_validade = :v where id = (select min(id) from empresa)"),
             {QString::fromLatin1(bytes.toBase64()), password, cfg.FiscalChave, info.Titular, info.Validade});
  return info;
}

// Tests that the three things an offline NFC-e needs are present: the station's key, a stored
// certificate and a CSC token. Nothing is decrypted here, so a key that does not fit the
// certificate shows only when a note is issued.
bool CanIssueOfflineLocally(PgConnection& AConn) {
  if (ErpConfig().FiscalChave.isEmpty()) return false;
  return VariantToInt64(AConn.Scalar(QStringLiteral("select count(*) from empresa where certificado_pfx is not null and "
                                                    "coalesce(csc_token, '') <> ''")),
                        0) > 0;
}

// A blank value erases the stored CSRT; FillRespTec then sends the technical responsible without
// it.
void SaveCsrt(PgConnection& AConn, const QString& csrt) {
  const QString t = csrt.trimmed();
  if (t.isEmpty()) {
    AConn.Exec(QStringLiteral("update empresa set csrt_chave_cifrada = null where id = (select min(id) from empresa)"));
    return;
  }
  TErpConfig& cfg = ErpConfig();
  // The same station key serves certificate password and CSRT, so it is made only when there is
  // none yet, as in ImportCertificate.
  if (cfg.FiscalChave.isEmpty()) {
    cfg.FiscalChave = TErpConfig::NewFiscalChave();
    cfg.SaveFiscalChave();
  }
  AConn.Exec(QStringLiteral("update empresa set csrt_chave_cifrada = pgp_sym_encrypt(:s, :k) where id = (select min(id) from empresa)"),
             {t, cfg.FiscalChave});
}

// ---- building ----------------------------------------------------------------

void TErpFiscalLocal::FillIdentification(nfe::Note& n, int AModelo) {
  // Defaults for a normal online sale within the state. Others change them later: MontarNFe sets
  // idDest and indFinal, SignOffline sets tpEmis, and IssueBuilt adds series and number once they
  // are reserved.
  n.ide.cUF = nfe::UfCode(FEmp.Uf);
  n.ide.natOp = QStringLiteral("VENDA");
  n.ide.mod = AModelo;
  n.ide.dhEmi = QDateTime::currentDateTime();
  n.ide.tpNF = 1;
  n.ide.idDest = 1;
  n.ide.cMunFG = FEmp.CodMunicipio;
  // For model 55 indFinal is left open here, because MontarNFe derives it from the customer's
  // registration.
  if (AModelo == 65) {
    n.ide.tpImp = 4;
    n.ide.indFinal = 1;
  } else {
    n.ide.tpImp = 1;
    n.ide.dhSaiEnt = n.ide.dhEmi;
  }
  n.ide.tpEmis = 1;
  n.ide.tpAmb = FEmp.Ambiente == 1 ? 1 : 2;
  n.ide.finNFe = 1;
  n.ide.indPres = 1;
  n.ide.procEmi = 0;
  n.ide.verProc = kSistema;
}

// Copies the company snapshot into the note. It assigns infCpl instead of appending, so it must
// run before the callers add the sale or order reference to that text.
void TErpFiscalLocal::FillEmitter(nfe::Note& n) {
  nfe::Emit& e = n.emitter;
  e.CNPJ = FEmp.Cnpj;
  e.IE = FEmp.Ie;
  e.IM = FEmp.Im;
  e.xNome = FEmp.Razao;
  e.xFant = FEmp.Fantasia;
  e.ender.xLgr = FEmp.Logradouro;
  e.ender.nro = FEmp.Numero;
  e.ender.xCpl = FEmp.Complemento;
  e.ender.xBairro = FEmp.Bairro;
  e.ender.cMun = FEmp.CodMunicipio;
  e.ender.xMun = FEmp.Cidade;
  e.ender.UF = FEmp.Uf;
  e.ender.CEP = FEmp.Cep.toInt();
  e.ender.fone = FEmp.Fone;
  e.CRT = FEmp.Crt == 2 ? 2 : (FEmp.Crt == 3 ? 3 : 1);
  if (FEmp.Crt == 1 || FEmp.Crt == 2) n.infCpl = QStringLiteral("DOCUMENTO EMITIDO POR ME OU EPP OPTANTE PELO SIMPLES NACIONAL.");
}

// The technical responsible is optional: without a CNPJ the note simply goes without it. Once
// there is a CNPJ the other fields become mandatory, and their sizes are checked while building,
// before a number is reserved.
void TErpFiscalLocal::FillRespTec(nfe::Note& n) {
  if (FEmp.RespTecCnpj.isEmpty()) return;
  const QString where = QStringLiteral(" (Configurações > Emissão fiscal, Responsável técnico).");
  if (FEmp.RespTecCnpj.size() != 14)
    throw EErpFiscal(QStringLiteral("O CNPJ do responsável técnico precisa de 14 dígitos") + where);
  // Inner runs of blanks are reduced to one before measuring, so the length tested is that of the
  // text sent.
  const QString contato = FEmp.RespTecContato.simplified();
  if (contato.size() < 2 || contato.size() > 60)
    throw EErpFiscal(QStringLiteral("Informe o nome do contato do responsável técnico, de 2 a 60 letras") + where);
  const QString email = FEmp.RespTecEmail.trimmed();
  if (email.size() < 6 || email.size() > 60 || !email.contains(u'@'))
    throw EErpFiscal(QStringLiteral("Informe um e-mail válido do responsável técnico, de 6 a 60 caracteres") + where);
  if (FEmp.RespTecFone.size() < 6 || FEmp.RespTecFone.size() > 14)
    throw EErpFiscal(QStringLiteral("Informe o telefone do responsável técnico com DDD, de 6 a 14 dígitos") + where);
  nfe::RespTec& r = n.respTec;
  r.CNPJ = FEmp.RespTecCnpj;
  r.xContato = contato;
  r.email = email;
  r.fone = FEmp.RespTecFone;
  // The CSRT is read only to sign a real note: a simulated one carries none.
  if (FEmp.CsrtId.isEmpty() || FEmp.Simulacao()) return;
  if (FEmp.CsrtId.size() > 2) throw EErpFiscal(QStringLiteral("O identificador do CSRT tem até dois dígitos") + where);
  const QString key = ErpConfig().FiscalChave;
  // A station without any key leaves the CSRT out and still issues; a station with a different key
  // fails in the query below and gets the message thrown there.
  if (key.isEmpty()) return;
  QString csrt;
  try {
    csrt = VariantToString(FConn.Scalar(QStringLiteral("select pgp_sym_decrypt(csrt_chave_cifrada, :k) from empresa where id = :id"),
                                        {key, QVariant::fromValue<qlonglong>(FEmp.Id)}));
  } catch (const Exception&) {
    throw EErpFiscal(QStringLiteral("Este computador não tem a chave com que o CSRT foi gravado. Grave o CSRT de novo em "
                                    "Configurações > Emissão fiscal ou copie a seção [fiscal] do erp.ini de onde ele foi gravado."));
  }
  // No CSRT stored: neither the identifier nor the secret is filled in, since one is of no use
  // without the other.
  if (csrt.isEmpty()) return;
  // Brought to two digits, so "7" is sent as "07".
  r.idCSRT = FEmp.CsrtId.rightJustified(2, u'0');
  r.csrt = csrt;
}

// Must run after FillItems, because the instalments are compared with n.total.vNF.
void TErpFiscalLocal::FillCobranca(nfe::Note& n, int APedidoVendaId, const QString& numero) {
  // The order's receivables, when it was invoiced in instalments: one dup each, numbered 001, 002...
  auto ds = FConn.Open(QStringLiteral("select vencimento, valor from titulo where tipo = 'R' and origem = 'pedido_venda' and "
                                      "origem_id = :id and status <> 'cancelado' order by vencimento, id"),
                       {QVariant::fromValue<qlonglong>(APedidoVendaId)});
  // A single receivable is no instalment plan, so the note carries no cobr group.
  if (ds->RecordCount() < 2) return;
  nfe::Cobranca& c = n.cobr;
  Money sum;
  for (int k = 1; !ds->Eof(); ds->Next(), ++k) {
    const Money v = Mon(*ds, "valor").Round(2);
    c.dup.push_back({QStringLiteral("%1").arg(k, 3, 10, QLatin1Char('0')), ds->FieldByName(QStringLiteral("vencimento")).AsDate(), v});
    sum += v;
  }
  // The comparison is exact, to the cent: three instalments of 33.33 add up to 99.99 and are
  // refused against a note of 100.00. It stops the issue before a number is reserved.
  if (sum != n.total.vNF)
    throw EErpFiscal(QStringLiteral("As parcelas a receber do pedido somam R$ %1 e a nota, R$ %2. Confira o pedido antes de emitir.")
                         .arg(FormatDecimals(sum, 2), FormatDecimals(n.total.vNF, 2)));
  // An order without a visible number is identified by its id.
  c.nFat = numero.trimmed().isEmpty() ? QString::number(APedidoVendaId) : numero.trimmed();
  c.vOrig = sum;
  c.vLiq = sum;
}

// Turns the origin's lines into note items whose values add up to the amount charged. T is the
// total to pay without freight and F the freight. The difference between the sum of the lines and
// T is the document's discount, or a surcharge when negative, and is spread over the items like
// the freight.
void TErpFiscalLocal::FillItems(nfe::Note& n, PgDataSet& items, Money T, Money F, bool interstate) {
  if (items.IsEmpty()) throw EErpFiscal(QStringLiteral("Documento sem itens."));
  Money S;
  for (items.First(); !items.Eof(); items.Next()) S += Mon(items, "total");
  // The count is needed up front because the last item is treated differently in the loop.
  const int count = items.RecordCount();
  const Money D = S - T;
  Money givenD, givenF;
  int k = 0;
  for (items.First(); !items.Eof(); items.Next()) {
    ++k;
    const Money qty = Mon(items, "quantidade");
    const Money price = Mon(items, "preco_unit");
    const Money total = Mon(items, "total");
    const Money gross = MulDiv2(qty, price, Pct(1));
    Money shareD, shareF;
    // Shares are proportional to the line total and rounded; the last line takes what is left, so
    // nothing is lost. With lines of 33.33, 33.33 and 33.34 and a discount of 10.00 the shares are
    // 3.33, 3.33 and 3.34. When the lines sum to zero the division is skipped and the last line
    // receives everything.
    if (k == count) {
      shareD = D - givenD;
      shareF = F - givenF;
    } else if (!S.IsZero()) {
      shareD = MulDiv2(D, total, S);
      shareF = MulDiv2(F, total, S);
    }
    givenD += shareD;
    givenF += shareF;
    // Joins the line's own discount with its share of the document's. 2 x 10.00 sold for 18.00
    // with a share of 1.00 gives 20.00 - 18.00 + 1.00 = 3.00 of discount. A negative result is a
    // surcharge and goes to vOutro with its sign turned, since vDesc and vOutro are both kept at
    // zero or above.
    const Money x = gross - total + shareD;

    nfe::Item it;
    it.nItem = k;
    it.vDesc = x.IsNegative() ? Money() : x;
    it.vOutro = x.IsNegative() ? -x : Money();
    it.cProd = Str(items, "codigo");
    // A product without a code is identified by its id, so cProd is filled in.
    if (it.cProd.isEmpty()) it.cProd = Str(items, "produto_id");
    const QString ean = Str(items, "ean").trimmed();
    it.cEAN = it.cEANTrib = IsGtin(ean) ? ean : QStringLiteral("SEM GTIN");
    it.xProd = Str(items, "descricao");
    it.NCM = OnlyDigits(Str(items, "ncm"));
    if (it.NCM.isEmpty()) it.NCM = QStringLiteral("00000000");
    it.CEST = OnlyDigits(Str(items, "cest"));
    // regra_id is null when the left join found no rule for the product. The whole note is
    // refused, because no tax could be worked out for this item.
    if (Null(items, "regra_id"))
      throw EErpFiscal(QStringLiteral("O produto \"%1\" (NCM %2) não tem regra fiscal vigente. Cadastre uma regra para o NCM, "
                                      "ou a regra geral, em Fiscal > Regras fiscais.")
                           .arg(Str(items, "descricao"), Str(items, "ncm")));
    QString cfop = OnlyDigits(Str(items, "cfop"));
    // A CFOP is stored for sales within the state: 5102 becomes 6102 for a customer in another
    // one. Codes that do not begin with 5 stay as they are.
    if (interstate && cfop.startsWith(u'5')) cfop = u'6' + cfop.mid(1, 3);
    it.CFOP = cfop;
    it.cBenef = Str(items, "cbenef").trimmed();
    it.uCom = it.uTrib = Str(items, "unidade");
    it.qCom = it.qTrib = qty;
    it.vUnCom = it.vUnTrib = price;
    it.vProd = gross;
    it.vFrete = shareF;
    it.indTot = 1;
    // Works out to the line total minus its discount share plus its freight share, the value on
    // which the taxes are based.
    const Money V = it.vProd - it.vDesc + it.vOutro + it.vFrete;
    // Also adds the item's taxes to n.total, so it must be called exactly once for each item.
    FillTaxes(n, it, items, V);
    n.total.vProd += it.vProd;
    n.total.vDesc += it.vDesc;
    n.total.vOutro += it.vOutro;
    n.total.vFrete += it.vFrete;
    n.items.push_back(std::move(it));
  }
  // Equals T + F: gross values cancel out against discount and surcharge in each item, and the
  // last item absorbs the rounding. Relieved ICMS, IBS and CBS are reported in their own totals
  // and do not enter this sum.
  n.total.vNF = n.total.vProd - n.total.vDesc + n.total.vOutro + n.total.vFrete;
}

// Works out one item's taxes from its rule row r and the value V, and adds them to the totals of
// the note. ICMS, PIS and COFINS must come before IBS and CBS, whose base subtracts them.
void TErpFiscalLocal::FillTaxes(nfe::Note& n, nfe::Item& it, PgDataSet& r, Money V) {
  nfe::Icms& icms = it.icms;
  icms.orig = Int(r, "origem");
  const QString cst = Str(r, "cst_icms").trimmed();
  const Money b = Mon(r, "base_icms"), p = Mon(r, "aliq_icms"), fcp = Mon(r, "aliq_fcp");
  Money pRedBC;
  // Under these two regimes only the CSOSN is sent; base, rate and amount of ICMS stay empty, and
  // so nothing is subtracted for it from the IBS and CBS base.
  if (FEmp.Crt == 1 || FEmp.Crt == 2) {
    icms.CSOSN = Str(r, "csosn").trimmed();
  } else {
    icms.CST = cst;
    // base_icms is the percentage of V that is taxed. With V = 200.00, base 60 and rate 18 the
    // base is 120.00, pRedBC is 40 and the tax is 21.60.
    const Money vBC = MulDiv2(V, b, Pct(100));
    // Other situations, or a rate of zero, carry the CST without base and amount. vBC itself is
    // still used further down for the relief and for the effective ICMS.
    const bool taxed = (cst == u"00" || cst == u"20" || cst == u"51" || cst == u"90") && p > Money();
    if (taxed) {
      icms.modBC = 3;
      icms.vBC = vBC;
      // The reduction is sent only when there is one. The copy in pRedBC stays zero otherwise and
      // decides the MG note at the end of this method.
      if (b < Pct(100)) icms.pRedBC = pRedBC = Pct(100) - b;
      icms.pICMS = p;
      icms.vICMS = MulDiv2(vBC, p, Pct(100));
      n.total.vBC += vBC;
      n.total.vICMS += *icms.vICMS;
      // The poverty fund shares the ICMS base, so it is worked out only for an item already taxed.
      if (fcp > Money()) {
        icms.vBCFCP = vBC;
        icms.pFCP = fcp;
        icms.vFCP = MulDiv2(vBC, fcp, Pct(100));
        n.total.vFCP += *icms.vFCP;
      }
    }
    const int m = Int(r, "motivo_deson");
    // The rate must lie strictly between 0 and 100: both formulas divide by 100 minus the rate,
    // which a rate of 100 would make zero.
    if (m > 0 && p > Money() && p < Pct(100)) {
      Money deson;
      if (cst == u"20" || cst == u"70") {
        // vBC * (1 - p/100 * (100-b)/100) / (1 - p/100) - vBC, exactly, in raw units.
        const __int128 P = p.Raw(), B = b.Raw(), Vr = vBC.Raw();
        const __int128 e6 = 1000000, e12 = e6 * e6;
        // Everything is kept in integers until the one division at the end; e6 stands for 100% in
        // raw units. With vBC 60.00, base 60 and rate 18: 60 * (1 - 0.18 * 0.40) / 0.82 - 60 =
        // 7.9024, which becomes 7.90.
        const __int128 num = Vr * (e12 - P * (e6 - B)) - Vr * e6 * (e6 - P);
        // The last factor of 100 takes the result from four decimals to cents, as FromScaled with
        // 2 expects.
        const __int128 den = e6 * (e6 - P) * 100;
        deson = Money::FromScaled(Money::DivRound(num, den, Money::Rounding::HalfEven), 2);
        // A very small base may round to nothing; one cent is then used, so that the reason code
        // still goes with an amount.
        if (deson <= Money()) deson = Money::FromScaled(1, 2);
      } else if (cst == u"40" || cst == u"41") {
        // The tax contained in a price that leaves it out: 82.00 at 18% gives 82 * 18 / 82 =
        // 18.00, which is 18% of the full 100.00.
        deson = MulDiv2(vBC, p, Pct(100) - p);
      }
      // Amount and reason are set together or not at all. The total is informative and is not
      // taken off vNF.
      if (deson > Money()) {
        icms.vICMSDeson = deson;
        icms.motDesICMS = m;
        n.total.vICMSDeson += deson;
      }
    }
    // In RS, goods whose ICMS was collected earlier still show the effective tax, with the fund's
    // rate added: 17 + 2 gives 19. These values go into the item only, not into the totals of the
    // note.
    if (FEmp.Uf == u"RS" && cst == u"60" && p > Money()) {
      if (b < Pct(100)) icms.pRedBCEfet = Pct(100) - b;
      icms.vBCEfet = vBC;
      icms.pICMSEfet = p + fcp;
      icms.vICMSEfet = MulDiv2(vBC, *icms.pICMSEfet, Pct(100));
    }
  }

  // One routine for both contributions; the total to increase is passed by reference. Situations
  // other than 01 and 02, or a zero rate, send the CST alone and leave t.v empty, which later
  // counts as zero.
  auto pisCofins = [&](nfe::PisCofins& t, const char* cstCol, const char* aliqCol, const char* baseCol, Money& total) {
    t.CST = Str(r, cstCol).trimmed();
    const Money aliq = Mon(r, aliqCol);
    if ((t.CST == u"01" || t.CST == u"02") && aliq > Money()) {
      t.vBC = MulDiv2(V, Mon(r, baseCol), Pct(100));
      t.p = aliq;
      t.v = MulDiv2(*t.vBC, aliq, Pct(100));
      total += *t.v;
    }
  };
  pisCofins(it.pis, "cst_pis", "aliq_pis", "base_pis", n.total.vPIS);
  pisCofins(it.cofins, "cst_cofins", "aliq_cofins", "base_cofins", n.total.vCOFINS);

  // IBS and CBS of the tax reform.
  const QString cclass = Str(r, "cclass_trib").trimmed();
  // A rule without a class sends no IBS/CBS at all. The first item that has one switches the group
  // on for the totals of the whole note.
  if (!cclass.isEmpty()) {
    nfe::IbsCbs& g = it.ibscbs;
    g.present = true;
    // The class begins with its CST: "000001" belongs to CST "000".
    g.CST = cclass.left(3);
    g.cClassTrib = cclass;
    // Immunity, no incidence, exemption: CST and class only, as the table says.
    g.group = r.FieldByName(QStringLiteral("grupo_ibscbs")).AsBoolean();
    n.total.hasIbsCbs = true;
    if (g.group) {
      // The base leaves out the ICMS, its FCP, PIS and COFINS.
      const Money base = V - icms.vICMS.value_or(Money()) - icms.vFCP.value_or(Money()) - it.pis.v.value_or(Money()) -
                         it.cofins.v.value_or(Money());
      // With V = 100.00, ICMS 18.00, PIS 1.65 and COFINS 7.60 the base is 72.75. Taxes that were
      // not worked out are empty and count as zero.
      g.vBC = base;
      const Money redIbs = Mon(r, "red_ibs"), redCbs = Mon(r, "red_cbs");
      // The amount comes from the effective rate, the nominal one after the reduction: 0.9 with a
      // reduction of 60 gives 0.36, and on 72.75 that is 0.2619, or 0.26. Reduction and effective
      // rate are filled in only when there is a reduction; t.p keeps the nominal rate.
      auto rate = [&](nfe::IbsCbsRate& t, Money nominal, Money red) {
        t.p = nominal;
        const Money eff = MulDiv4(nominal, Pct(100) - red, Pct(100));
        if (red > Money()) {
          t.pRedAliq = red;
          t.pAliqEfet = eff;
        }
        t.v = MulDiv2(base, eff, Pct(100));
      };
      rate(g.uf, Mon(r, "aliq_ibs_uf"), redIbs);
      rate(g.mun, Mon(r, "aliq_ibs_mun"), redIbs);
      rate(g.cbs, Mon(r, "aliq_cbs"), redCbs);
      // Summed from the two rounded parts, not worked out again from a joint rate, so that state
      // and municipal shares add up to it exactly.
      g.vIBS = g.uf.v + g.mun.v;
      // Shows what the regular taxation would be: same base, but the nominal rates without the
      // reduction. These values do not enter the totals.
      if (r.FieldByName(QStringLiteral("regular")).AsBoolean()) {
        g.regular = true;
        g.pRegIBSUF = g.uf.p;
        g.vRegIBSUF = MulDiv2(base, g.uf.p, Pct(100));
        g.pRegIBSMun = g.mun.p;
        g.vRegIBSMun = MulDiv2(base, g.mun.p, Pct(100));
        g.pRegCBS = g.cbs.p;
        g.vRegCBS = MulDiv2(base, g.cbs.p, Pct(100));
      }
      n.total.vBCIBSCBS += base;
      n.total.vIBSUF += g.uf.v;
      n.total.vIBSMun += g.mun.v;
      n.total.vIBS += g.vIBS;
      n.total.vCBS += g.cbs.v;
    }
  }

  const QString cred = Str(r, "cred_presumido").trimmed();
  const Money credPct = Mon(r, "cred_presumido_pct");
  // Needs both a code and a rate above zero. The base leaves out the freight that V includes:
  // 100.00 at 2.5 gives 2.50.
  if (!cred.isEmpty() && credPct > Money())
    it.gCred.push_back({cred, credPct, MulDiv2(it.vProd + it.vOutro - it.vDesc, credPct, Pct(100))});

  // Items that share a rule bring the same text; AddFiscoNote keeps it once.
  AddFiscoNote(n, Str(r, "inf_ad_fisco"), false);
  if (FEmp.Uf == u"MG") {
    // The product's tax was collected earlier, which shows as CST 60 in the normal regime and as
    // CSOSN 500 otherwise. This text goes in front of the ones already collected.
    if ((FEmp.Crt == 3 && cst == u"60") || (FEmp.Crt != 3 && icms.CSOSN == u"500"))
      AddFiscoNote(n, QStringLiteral("Imposto recolhido anteriormente por ST conforme anexo VII do decreto 48.589/23 - RICMS-MG."), true);
    // pRedBC is above zero only if the taxed branch ran with a reduced base, so of its situations
    // 00, 20 and 51 get this text and 90 is shut out here.
    if (FEmp.Crt == 3 && pRedBC > Money() && cst != u"40" && cst != u"41" && cst != u"60" && cst != u"90")
      AddFiscoNote(n, QStringLiteral("Reducao na base de calculo, conforme o item 21, convenio ICMS 190/17 - RICMS/2023 Anexo IV."), false);
  }
}

// Builds the consumer note of a till sale without number, key or signature; IssueBuilt and
// TransmitNFe add those. The sale must be finished, because its total and payments are copied as
// they stand.
std::unique_ptr<TNFeComponent> TErpFiscalLocal::MontarNFCe(int64_t AVendaId) {
  auto sale = FConn.Open(QStringLiteral("select v.status, v.total, v.cpf_nota, v.cliente_id, v.numero, v.pdv, "
                                        "p.nome as cliente_nome, p.cpf_cnpj as cliente_doc "
                                        "from venda v left join pessoa p on p.id = v.cliente_id where v.id = :id"),
                         {QVariant::fromValue<qlonglong>(AVendaId)});
  if (sale->Eof()) throw EErpFiscal(QStringLiteral("Venda %1 não encontrada.").arg(AVendaId));
  if (Str(*sale, "status") != u"finalizada") throw EErpFiscal(QStringLiteral("Só venda finalizada pode virar NFC-e."));
  const bool hasCustomer = !Null(*sale, "cliente_id");
  const QString customerDoc = OnlyDigits(Str(*sale, "cliente_doc"));
  QString doc = OnlyDigits(Str(*sale, "cpf_nota"));
  // The document asked for at the till comes first; the registered customer's is used only when
  // none was given.
  if (doc.isEmpty() && hasCustomer) doc = customerDoc;

  auto items = FConn.Open(ItemsSql(true), {QVariant::fromValue<qlonglong>(AVendaId)});
  auto pays = FConn.Open(QStringLiteral("select vp.valor, f.tpag, f.nome from venda_pagamento vp "
                                        "join forma_pagamento f on f.id = vp.forma_pagamento_id "
                                        "where vp.venda_id = :id order by vp.id"),
                         {QVariant::fromValue<qlonglong>(AVendaId)});
  auto c = NewAcbrNFe(65);
  nfe::Note& n = c->Note;
  FillIdentification(n, 65);
  FillEmitter(n);
  FillRespTec(n);
  // Any other length is not a CPF or CNPJ, and the note then goes out without a recipient.
  if (doc.size() == 11 || doc.size() == 14) {
    n.dest.present = true;
    (doc.size() == 14 ? n.dest.CNPJ : n.dest.CPF) = doc;
    n.dest.indIEDest = 9;
    // The name is used only if the document on the note is the customer's own. A different CPF
    // given at the till would otherwise carry someone else's name.
    if (hasCustomer && customerDoc == doc) n.dest.xNome = Str(*sale, "cliente_nome");
  }
  // A till sale has no freight and is always treated as within the state.
  FillItems(n, *items, Mon(*sale, "total"), Money(), false);
  // In the test environment the first description is replaced by the fixed text. FillItems has
  // thrown already if there are no items, so items[0] exists.
  if (FEmp.Ambiente == 2 && !FEmp.Simulacao())
    n.items[0].xProd = QStringLiteral("NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL");
  n.modFrete = 9;
  Money paid;
  for (; !pays->Eof(); pays->Next()) {
    nfe::Payment p;
    p.tPag = Str(*pays, "tpag").trimmed();
    // A code that is not known becomes "99", and the next line then adds the name of the payment
    // method to describe it.
    if (!ValidTPag(p.tPag)) p.tPag = QStringLiteral("99");
    if (p.tPag == u"99") p.xPag = Str(*pays, "nome");
    if (p.tPag == u"03" || p.tPag == u"04") p.tpIntegra = 2;
    p.vPag = Mon(*pays, "valor");
    paid += p.vPag;
    n.pag.push_back(p);
  }
  // A sale without payment rows still needs a payment on the note: one entry for the full amount.
  // paid is set along with it, so no change results.
  if (n.pag.empty()) {
    nfe::Payment p;
    p.tPag = QStringLiteral("01");
    p.vPag = n.total.vNF;
    paid = p.vPag;
    n.pag.push_back(p);
  }
  // The payments hold what was handed over: 50.00 for a note of 42.50 gives a change of 7.50.
  if (paid > n.total.vNF) n.vTroco = paid - n.total.vNF;
  // Appended to the text FillEmitter may have put there; trimmed because infCpl can be empty,
  // which would leave a leading blank.
  n.infCpl = (n.infCpl + QStringLiteral(" Venda ") + Str(*sale, "numero") + QStringLiteral(" - PDV ") + Str(*sale, "pdv")).trimmed();
  return c;
}

// Builds the NF-e of a sales order. Customer, address and status are checked first, so the usual
// gaps in the registration are reported before certificate and schemas are loaded.
std::unique_ptr<TNFeComponent> TErpFiscalLocal::MontarNFe(int APedidoVendaId) {
  auto o = FConn.Open(QStringLiteral(
                          "select pv.status, pv.total, pv.frete, pv.parcelas, pv.numero, c.nome, c.cpf_cnpj, c.ie, c.email, "
                          "c.fone, c.logradouro, c.numero as end_numero, c.complemento, c.bairro, c.cidade, c.cod_municipio, "
                          "c.uf, c.cep, f.tpag, f.nome as forma_nome, f.id as forma_id "
                          "from pedido_venda pv left join pessoa c on c.id = pv.cliente_id "
                          "left join forma_pagamento f on f.id = pv.forma_pagamento_id where pv.id = :id"),
                      {APedidoVendaId});
  if (o->Eof()) throw EErpFiscal(QStringLiteral("Pedido %1 não encontrado.").arg(APedidoVendaId));
  const QString status = Str(*o, "status");
  if (status == u"cancelado" || status == u"orcamento")
    throw EErpFiscal(QStringLiteral("Orçamento ou pedido cancelado não pode virar NF-e."));
  const QString doc = OnlyDigits(Str(*o, "cpf_cnpj"));
  if (doc.size() != 11 && doc.size() != 14) throw EErpFiscal(QStringLiteral("NF-e exige cliente com CPF ou CNPJ."));
  QString uf = Str(*o, "uf").trimmed().toUpper();
  // A customer without UF is taken as being in the company's own state, so the sale counts as
  // internal.
  if (uf.isEmpty()) uf = FEmp.Uf;
  int cMun = Int(*o, "cod_municipio");
  // Without a city code the company's own is borrowed only when the names match, ignoring case.
  // Any other city has to be registered with its code.
  if (cMun == 0 && Str(*o, "cidade").compare(FEmp.Cidade, Qt::CaseInsensitive) == 0) cMun = FEmp.CodMunicipio;
  if (cMun == 0) throw EErpFiscal(QStringLiteral("Cliente sem código de município (IBGE) no endereço."));
  const bool interstate = uf != FEmp.Uf;

  auto items = FConn.Open(ItemsSql(false), {APedidoVendaId});
  auto c = NewAcbrNFe(55);
  nfe::Note& n = c->Note;
  FillIdentification(n, 55);
  // Goes together with the change of CFOP that FillItems makes from the same flag.
  if (interstate) n.ide.idDest = 2;
  FillEmitter(n);
  FillRespTec(n);
  n.dest.present = true;
  (doc.size() == 14 ? n.dest.CNPJ : n.dest.CPF) = doc;
  n.dest.xNome = (FEmp.Ambiente == 2 && !FEmp.Simulacao()) ? QStringLiteral("NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL")
                                                            : Str(*o, "nome");
  n.dest.email = Str(*o, "email");
  n.dest.hasAddress = true;
  nfe::Address& a = n.dest.ender;
  a.xLgr = Str(*o, "logradouro");
  a.nro = Str(*o, "end_numero");
  // The house number may not be left blank on the note.
  if (a.nro.trimmed().isEmpty()) a.nro = QStringLiteral("S/N");
  a.xCpl = Str(*o, "complemento");
  a.xBairro = Str(*o, "bairro");
  a.cMun = cMun;
  a.xMun = Str(*o, "cidade");
  a.UF = uf;
  a.CEP = OnlyDigits(Str(*o, "cep")).toInt();
  a.fone = OnlyDigits(Str(*o, "fone"));
  // Reduced to digits, so a word written in place of the registration leaves it empty and the
  // customer is treated as having none.
  const QString ie = OnlyDigits(Str(*o, "ie"));
  // Only a company with a state registration is treated as a buyer that is not the final consumer;
  // a CPF, or a CNPJ without registration, gets the other pair of values.
  if (doc.size() == 14 && !ie.isEmpty()) {
    n.dest.indIEDest = 1;
    n.dest.IE = ie;
    n.ide.indFinal = 0;
  } else {
    n.dest.indIEDest = 9;
    n.ide.indFinal = 1;
  }
  const Money frete = Mon(*o, "frete");
  // The order's total includes the freight, and FillItems adds it again: a total of 110.00 with
  // 10.00 of freight passes 100.00 and 10.00, and vNF comes to 110.00.
  FillItems(n, *items, Mon(*o, "total") - frete, frete, interstate);
  n.modFrete = frete > Money() ? 0 : 9;
  FillCobranca(n, APedidoVendaId, Str(*o, "numero"));
  nfe::Payment p;
  p.tPag = Str(*o, "tpag").trimmed();
  // An order without a payment method, or with a code that is not known, is described in words
  // instead.
  if (Null(*o, "forma_id") || !ValidTPag(p.tPag)) p.tPag = QStringLiteral("99");
  if (p.tPag == u"99") {
    p.xPag = Str(*o, "forma_nome");
    if (p.xPag.isEmpty()) p.xPag = QStringLiteral("A combinar");
  }
  // indPag follows the order's number of instalments: 0 or 1 instalment gives 0, two or more give
  // 1.
  p.indPag = Int(*o, "parcelas") < 2 ? 0 : 1;
  if (p.tPag == u"03" || p.tPag == u"04") p.tpIntegra = 2;
  p.vPag = n.total.vNF;
  n.pag.push_back(p);
  n.infCpl = (n.infCpl + QStringLiteral(" Pedido ") + Str(*o, "numero") + u'.').trimmed();
  return c;
}

// ---- numbering, transmission and storage -------------------------------------

TErpFiscalResult TErpFiscalLocal::LoadResult(int64_t id) {
  // Rebuilds the result from the stored row, so callers report what the database holds and not
  // what they meant to write. A cancelled document counts as Ok as well; callers with another view
  // set Ok themselves afterwards.
  TErpFiscalResult r;
  auto ds = FConn.Open(QStringLiteral("select * from documento_fiscal where id = :id"), {QVariant::fromValue<qlonglong>(id)});
  if (ds->Eof()) {
    r.Mensagem = QStringLiteral("Documento fiscal não encontrado.");
    return r;
  }
  r.DocumentoId = id;
  r.Modelo = Str(*ds, "modelo");
  r.Serie = Int(*ds, "serie");
  r.Numero = Int(*ds, "numero");
  r.Chave = Str(*ds, "chave");
  r.Status = Str(*ds, "status");
  r.Protocolo = Str(*ds, "protocolo");
  r.Mensagem = Str(*ds, "motivo");
  r.Ok = IsIssuedStatus(r.Status) || r.Status == u"cancelada";
  return r;
}

// Makes a repeated request harmless: the latest live document of the origin is returned and no new
// one is made. Its PDF is written again from the stored XML, and a failure there only adds to the
// message, because the note itself stands.
bool TErpFiscalLocal::FindIssued(const QString& origem, int64_t origemId, TErpFiscalResult& r) {
  const int64_t id = VariantToInt64(
      FConn.Scalar(QStringLiteral("select id from documento_fiscal where origem = :o and origem_id = :i and "
                                  "status in ('autorizada', 'simulada', 'contingencia') order by id desc limit 1"),
                   {origem, QVariant::fromValue<qlonglong>(origemId)}),
      0);
  if (id <= 0) return false;
  r = LoadResult(id);
  r.Mensagem = QStringLiteral("Documento já emitido para esta origem.");
  try {
    r.PdfPath = GerarPdf(id);
  } catch (const Exception& e) {
    r.PdfPath.clear();
    r.Mensagem += QStringLiteral(" (PDF não gerado: %1)").arg(e.Message());
  }
  return true;
}

// A note signed and sent whose answer never came: ask the authority by its key
// before another number is spent on the same origin.
bool TErpFiscalLocal::ResolvePending(const QString& origem, int64_t origemId, TErpFiscalResult& r) {
  auto ds = FConn.Open(QStringLiteral("select id, modelo, chave, xml from documento_fiscal where origem = :o and "
                                      "origem_id = :i and status = 'pendente' and api_id is null and "
                                      "coalesce(chave, '') <> '' and coalesce(xml, '') <> '' order by id"),
                       {origem, QVariant::fromValue<qlonglong>(origemId)});
  // The return value tells the caller what to do: true means r is the answer and nothing more may
  // be issued now; false means no earlier attempt is in the way.
  if (ds->Eof()) return false;
  // Simulation has no certificate to ask with. ReserveNumber still refuses to go past a pending
  // note that has its XML.
  if (FEmp.Simulacao()) return false;
  // Used to get at the certificate, which is opened once and shared by the clients in the loop.
  std::unique_ptr<TNFeComponent> probe = NewAcbrNFe(Int(*ds, "modelo"));
  std::unique_ptr<Pkcs12Certificate> cert = OpenCertificate(*probe);
  for (; !ds->Eof(); ds->Next()) {
    const int64_t id = ds->FieldByName(QStringLiteral("id")).AsLargeInt();
    const QString chave = Str(*ds, "chave");
    const QByteArray xml = Str(*ds, "xml").toUtf8();
    SefazClient client(FEmp.Uf, FEmp.Ambiente, Int(*ds, "modelo"), cert.get(), TimeoutMs);
    SefazReply reply;
    try {
      reply = client.Consult(chave);
    } catch (const Exception& e) {
      // With the state unknown, a new number might give the same sale two valid notes. The row
      // stays pending and the caller stops.
      r = LoadResult(id);
      r.Ok = false;
      r.Mensagem = QStringLiteral("A nota %1 foi enviada sem resposta e a SEFAZ não pôde ser consultada (%2). Tente de novo.")
                       .arg(chave, e.Message());
      return true;
    }
    // The reply must be positive and must bring a protocol that is positive too, since the
    // protocol is what gets joined to the stored XML.
    if (Authorised(reply.cStat) && reply.prot && Authorised(reply.prot->cStat)) {
      // Issued reads only model and XML from the component, so a nearly empty one is enough here.
      TNFeComponent c;
      c.Modelo = Int(*ds, "modelo");
      c.Xml = nfe::MakeNfeProc(xml, reply.prot->xml);
      r = Issued(c, id, QStringLiteral("autorizada"), reply.prot->nProt, reply.prot->xMotivo, origem, origemId);
      return true;
    }
    // Not in the authority's base (never arrived) or refused: the number is void.
    RejectDocument(id, QStringLiteral("Rejeição %1: %2").arg(reply.cStat).arg(reply.xMotivo));
  }
  return false;
}

// Gives the document its series and number and creates its pending row in one transaction, so a
// failure gives the number back. The caller already holds the origin's lock.
TErpFiscalLocal::Reserva TErpFiscalLocal::ReserveNumber(const QString& modelo, const QString& origem, int64_t origemId,
                                                        const QString& destinatario, Money valor) {
  const NumberColumns cols = ColumnsOf(modelo);
  Reserva res;
  const TErpConfig& cfg = ErpConfig();
  // Stations with their own database cannot see each other's counters, so each needs its own NFC-e
  // series or two of them would give out the same number.
  if (modelo == u"65" && cfg.Sincroniza() && !FEmp.Simulacao() && cfg.PdvSerieNfce <= 0)
    throw EErpFiscal(QStringLiteral("Este PDV trabalha com banco local: informe uma série de NFC-e própria "
                                    "([pdv] serie_nfce no erp.ini) antes de emitir."));
  RunInTransaction(FConn, [&] {
    // An abandoned reservation of the same origin is taken over first; res is then already filled
    // and the counter is not touched.
    if (ReuseStalePending(modelo, origem, origemId, destinatario, valor, res)) return;
    auto ds = FConn.Open(QStringLiteral("select %1 as serie, %2 as numero from empresa where id = :id")
                             .arg(QLatin1String(cols.serie), QLatin1String(cols.proximo)),
                         {QVariant::fromValue<qlonglong>(FEmp.Id)});
    bool ok = false;
    // The company's series is stored as text. One that is empty or not a number falls back to 1.
    int empSerie = ds->Eof() ? 0 : Str(*ds, "serie").trimmed().toInt(&ok);
    if (!ok) empSerie = 1;
    const int empProximo = ds->Eof() ? 0 : Int(*ds, "numero");
    const bool stationSerie = modelo == u"65" && cfg.PdvSerieNfce > 0;
    res.Serie = stationSerie ? cfg.PdvSerieNfce : empSerie;
    // Lowest number allowed: the company's next number for its own series, so that raising it in
    // the settings takes effect. A station's series has no such setting and starts from 1.
    const int piso = stationSerie ? 1 : empProximo;
    // Creates the counter the first time a series is used, above both the floor and the highest
    // number already recorded. If the counter exists, or another station has just made it, nothing
    // happens.
    FConn.Exec(QStringLiteral("insert into numeracao (modelo, serie, proximo) values (:m, :s, greatest(:piso::integer, "
                              "(select coalesce(max(numero), 0) + 1 from documento_fiscal where modelo = :m2 and serie = :s2))) "
                              "on conflict do nothing"),
               {modelo, res.Serie, piso, modelo, res.Serie});
    // Raises the counter and reads it in one statement, and the row lock makes a second station
    // wait for the commit. With a counter of 41 and a floor of 50 it stores 51 and returns 50.
    res.Numero = int(VariantToInt64(
        FConn.Scalar(QStringLiteral("update numeracao set proximo = greatest(proximo, :piso::integer) + 1 "
                                    "where modelo = :m and serie = :s returning proximo - 1"),
                     {piso, modelo, res.Serie}),
        0));
    // Keeps the company's next number in step, since it is the floor of the next reservation. A
    // station's own series must not move it.
    if (!stationSerie)
      FConn.Exec(QStringLiteral("update empresa set %1 = :n where id = :id").arg(QLatin1String(cols.proximo)),
                 {res.Numero + 1, QVariant::fromValue<qlonglong>(FEmp.Id)});
    try {
      res.Id = VariantToInt64(
          FConn.Scalar(QStringLiteral("insert into documento_fiscal (modelo, serie, numero, status, ambiente, origem, origem_id, "
                                      "destinatario, valor) values (:m, :s, :n, 'pendente', :a, :o, :oi, :d, :v) returning id"),
                       {modelo, res.Serie, res.Numero, FEmp.Ambiente, origem, QVariant::fromValue<qlonglong>(origemId),
                        destinatario, QVariant::fromValue(valor)}),
          0);
    } catch (const EDbEngine& e) {
      // Only a clash of unique keys is translated below. Any other database error goes on
      // unchanged; in both cases the exception ends the transaction.
      if (e.GetKind() != EDbEngine::Kind::UniqueViolation) throw;
      // The indexes are the last word: one live note per origin, one document per number.
      if (e.ConstraintName() == u"documento_fiscal_origem_viva")
        throw EErpFiscal(QStringLiteral("Já existe uma nota em andamento para esta origem, emitida por outra estação. "
                                        "Tente de novo em instantes."));
      throw EErpFiscal(QStringLiteral("O número %1 da série %2 já foi usado por outro documento. Confira a série desta "
                                      "estação e a numeração em Configurações > Fiscal.")
                           .arg(res.Numero)
                           .arg(res.Serie));
    }
  });
  return res;
}

// Under the origin's lock a pending document of the same origin is no one's
// attempt in progress. One that never got its XML was left by an attempt that
// died before sending: its number is used again, when it was made by this
// station, or voided. One sent without an answer that could not be resolved
// blocks a new number.
bool TErpFiscalLocal::ReuseStalePending(const QString& modelo, const QString& origem, int64_t origemId,
                                        const QString& destinatario, Money valor, Reserva& res) {
  const TErpConfig& cfg = ErpConfig();
  // Each synchronised station has its own range of ids, so the id tells who created a row. The
  // range is half open: from ownFrom up to, but not including, ownTo.
  const int64_t ownFrom = cfg.Sincroniza() ? SyncIdBase(cfg.PdvNumero) : 0;
  const int64_t ownTo = cfg.Sincroniza() ? ownFrom + SyncIdRange : SyncIdRange;
  // "for update" locks the rows until the transaction ends, so their state cannot change between
  // this reading and the updates below.
  auto ds = FConn.Open(QStringLiteral("select id, serie, numero, coalesce(xml, '') <> '' as enviada, api_id is not null as api "
                                      "from documento_fiscal where modelo = :m and origem = :o and origem_id = :i and "
                                      "status = 'pendente' order by id for update"),
                       {modelo, origem, QVariant::fromValue<qlonglong>(origemId)});
  bool reused = false;
  for (; !ds->Eof(); ds->Next()) {
    const int64_t id = ds->FieldByName(QStringLiteral("id")).AsLargeInt();
    if (ds->FieldByName(QStringLiteral("api")).AsBoolean())
      throw EErpFiscal(QStringLiteral("A nota desta origem está em processamento na API fiscal. Emita de novo em instantes "
                                      "para consultá-la."));
    if (ds->FieldByName(QStringLiteral("enviada")).AsBoolean())
      throw EErpFiscal(QStringLiteral("A nota nº %1 desta origem foi enviada à SEFAZ e ficou sem resposta; ela precisa ser "
                                      "consultada (emissão local com certificado) antes de outra ser emitida.")
                           .arg(Int(*ds, "numero")));
    // The first row of this station's own is taken over; any others, and those of other stations,
    // are voided. Another station's number may belong to a series this one must not use.
    if (!reused && id >= ownFrom && id < ownTo) {
      res.Id = id;
      res.Serie = Int(*ds, "serie");
      res.Numero = Int(*ds, "numero");
      // The earlier attempt may be old: name, value, environment and date are brought up to the
      // document being issued now, while series and number stay.
      FConn.Exec(QStringLiteral("update documento_fiscal set destinatario = :d, valor = :v, ambiente = :a, motivo = null, "
                                "emitido_em = now() where id = :id"),
                 {destinatario, QVariant::fromValue(valor), FEmp.Ambiente, QVariant::fromValue<qlonglong>(id)});
      reused = true;
    } else {
      FConn.Exec(QStringLiteral("update documento_fiscal set status = 'rejeitada', motivo = :m where id = :id"),
                 {QStringLiteral("Numeração reservada e não usada: a emissão foi interrompida antes do envio."),
                  QVariant::fromValue<qlonglong>(id)});
    }
  }
  return reused;
}

// Settles a pending document and links it to its origin in one transaction, so an issued note is
// never saved without the origin pointing to it.
void TErpFiscalLocal::SaveEmission(int64_t id, const QString& status, const QString& chave, const QString& protocolo,
                                   const QString& mensagem, const QByteArray& xml, const QString& origem, int64_t origemId) {
  // A table name cannot be bound as a parameter, so it is obtained from the origin's kind and
  // placed in the SQL text below.
  const QString table = FiscalOriginTable(origem);
  RunInTransaction(FConn, [&] {
    // Only a document still waiting for its outcome is settled here.
    const int64_t n = FConn.Exec(QStringLiteral("update documento_fiscal set status = :s, chave = :c, protocolo = :p, motivo = :m, "
                                                "xml = :x, emitido_em = now() where id = :id and status = 'pendente'"),
                                 {status, chave, protocolo, mensagem, QString::fromUtf8(xml), QVariant::fromValue<qlonglong>(id)});
    // No row changed means someone else settled it first. Throwing undoes the transaction, so the
    // origin's link is not overwritten.
    if (n != 1) throw EErpFiscal(QStringLiteral("O documento fiscal %1 não está mais pendente.").arg(id));
    if (IsIssuedStatus(status))
      FConn.Exec(QStringLiteral("update %1 set documento_fiscal_id = :d where id = :id").arg(table),
                 {QVariant::fromValue<qlonglong>(id), QVariant::fromValue<qlonglong>(origemId)});
  });
}

// Marks a pending document as refused and returns the row as it now stands.
TErpFiscalResult TErpFiscalLocal::RejectDocument(int64_t id, const QString& mensagem) {
  // An issued document never goes back to rejected.
  FConn.Exec(QStringLiteral("update documento_fiscal set status = 'rejeitada', motivo = :m where id = :id and status = 'pendente'"),
             {mensagem, QVariant::fromValue<qlonglong>(id)});
  TErpFiscalResult r = LoadResult(id);
  // If the row was settled in another way, its real status and message are returned instead of the
  // refusal.
  if (r.Status == u"rejeitada") {
    r.Ok = false;
    r.Mensagem = mensagem;
  }
  return r;
}

// Returns the folder for one kind of document under the documents directory, creating it if
// needed. Permissions are set on each call, which also covers folders that existed before.
QString DocumentFolder(const QString& sub) {
  const QString root = TErpConfig::DocumentsDir();
  const QString dir = root + u'/' + sub;
  if (!QDir().mkpath(dir)) throw EErpFiscal(QStringLiteral("Não foi possível criar a pasta %1.").arg(dir));
  // Documents name customers (and their CPF): only the station's user reads them.
  const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
  QFile::setPermissions(root, owner);
  QFile::setPermissions(dir, owner);
  return dir;
}

// The file mode 0600 matches the owner-only folders above. A write error is turned into
// EErpFiscal, which callers append to the message without undoing the note.
void SaveDocumentFile(const QString& path, const QByteArray& bytes) {
  try {
    WriteFileAtomic(path, bytes, 0600);
  } catch (const EInOutError& e) {
    throw EErpFiscal(e.Message());
  }
}

// Fits the QR encoder to the callback DanfeOptions expects: the modules are returned and the side
// length goes out through size.
static std::vector<bool> DanfeQrModules(const QString& text, int& size) {
  const TUIQRMatrix m = EncodeQR(text, qelMedium);
  size = m.Size;
  return m.Modules;
}

// Writes the PDF under model and access key, so making it again replaces the earlier file instead
// of adding one.
QString TErpFiscalLocal::SaveDanfePdf(const nfe::Note& note, const QString& chave, const QString& modelo, const QString& status) {
  DanfeOptions opt;
  opt.systemName = kSistema;
  if (status == u"simulada") opt.notice = kAvisoPdfSimulacao;
  opt.qrEncoder = DanfeQrModules;
  const QByteArray pdf = DanfePdf(note, opt);
  const QString path = DocumentFolder(modelo) + u'/' + chave + QStringLiteral(".pdf");
  SaveDocumentFile(path, pdf);
  return path;
}

// Fills the consumer's QR code and the lookup address. The access key must be final, so number,
// series and tpEmis have to be set and WriteNfe must have run first. The digest of the signed note
// is passed only for offline notes.
void TErpFiscalLocal::SetQrCode(TNFeComponent& c, const QString& digest) {
  NfceQrInput in;
  in.chave = nfe::AccessKey(c.Note);
  in.tpAmb = c.Ambiente;
  in.cscId = c.CscId;
  in.csc = c.CscToken;
  in.offline = c.Note.ide.tpEmis == 9;
  in.dhEmi = c.Note.ide.dhEmi;
  in.vNF = c.Note.total.vNF;
  in.digestValue = digest;
  c.Note.qrCode = NfceQrCodeText(NfceQrCodeUrl(c.Uf, c.Ambiente), in);
  c.Note.urlChave = NfceConsultUrl(c.Uf, c.Ambiente);
}

// The common end of each NF-e and NFC-e that was issued: store, reload, print. It throws if the
// row cannot be saved, and no PDF is written then.
TErpFiscalResult TErpFiscalLocal::Issued(TNFeComponent& c, int64_t id, const QString& status, const QString& protocolo,
                                         const QString& mensagem, const QString& origem, int64_t origemId) {
  // Key and print are taken from the XML about to be stored, not from the note in memory, so both
  // agree with the document kept.
  const nfe::Note note = nfe::ReadNfe(c.Xml);
  const QString chave = nfe::AccessKey(note);
  SaveEmission(id, status, chave, protocolo, mensagem, c.Xml, origem, origemId);
  TErpFiscalResult r = LoadResult(id);
  r.Ok = true;
  // The document stands even when its PDF cannot be written.
  try {
    r.PdfPath = SaveDanfePdf(note, chave, QString::number(c.Modelo), status);
  } catch (const Exception& e) {
    r.Mensagem += QStringLiteral(" (PDF não gerado: %1)").arg(e.Message());
  }
  return r;
}

// Issues an NFC-e without the authority. Changing tpEmis changes the key, so the note is written
// and signed again from the start; TransmitirContingencias sends the stored XML later.
TErpFiscalResult TErpFiscalLocal::SignOffline(TNFeComponent& c, const Reserva& res, const QString& origem, int64_t origemId,
                                              const Pkcs12Certificate& cert) {
  nfe::Note& n = c.Note;
  n.ide.tpEmis = 9;
  n.ide.dhCont = QDateTime::currentDateTime();
  n.ide.xJust = FContingencia ? QStringLiteral("Sem comunicacao com o emissor no momento da venda")
                              : QStringLiteral("SEFAZ sem resposta no momento da venda");
  c.Offline = true;
  // An online attempt may have left its QR code in the note; it belongs to the old key and must
  // not be written into the new XML.
  n.qrCode.clear();
  QByteArray signedXml = SignEnveloped(nfe::WriteNfe(n), "infNFe", cert);
  // The offline QR code contains the digest of the signed note, so it can only be made after
  // signing.
  SetQrCode(c, nfe::DigestValue(signedXml));
  // QR code and address are inserted next to the signed infNFe, which leaves the signature valid.
  c.Xml = nfe::InsertSupl(signedXml, n.qrCode, n.urlChave);
  return Issued(c, res.Id, QStringLiteral("contingencia"), QString(), kMsgContingencia, origem, origemId);
}

// Takes a numbered note to its outcome: simulated, authorised, offline, refused, or still pending
// when the authority's answer is unknown. Exceptions that leave it are turned into a rejection by
// IssueBuilt.
TErpFiscalResult TErpFiscalLocal::TransmitNFe(TNFeComponent& c, const Reserva& res, const QString& origem, int64_t origemId) {
  nfe::Note& n = c.Note;
  if (c.Simulacao) {
    nfe::WriteNfe(n);  // fixes cNF and the key
    // The first WriteNfe above has settled the key the QR code needs; the second one below writes
    // the note again with the code in it.
    if (c.Modelo == 65) SetQrCode(c, QString());
    c.Xml = nfe::WriteNfe(n);
    // Held to the layout like a real note: what the package refuses is refused here too.
    nfe::ValidateAgainstSchema(nfe::WithPlaceholderSignature(c.Xml), c.SchemaDir + QStringLiteral("/nfe_v4.00.xsd"));
    return Issued(c, res.Id, QStringLiteral("simulada"), QString(), kMsgSimulacao, origem, origemId);
  }

  std::unique_ptr<Pkcs12Certificate> cert = OpenCertificate(c);
  // Asked to work in contingency, an NFC-e is signed offline at once, without waiting for a
  // timeout first. An NF-e has no such path and goes on.
  if (c.Modelo == 65 && FContingencia) return SignOffline(c, res, origem, origemId, *cert);

  // Signing and validation problems are the document's own: they reject at once.
  QByteArray signedXml = SignEnveloped(nfe::WriteNfe(n), "infNFe", *cert);
  // Added after signing, because it lies outside the signed part, and before validation, so the
  // file checked is the file sent.
  if (c.Modelo == 65) {
    SetQrCode(c, QString());
    signedXml = nfe::InsertSupl(signedXml, n.qrCode, n.urlChave);
  }
  nfe::ValidateAgainstSchema(signedXml, c.SchemaDir + QStringLiteral("/nfe_v4.00.xsd"));
  const QString chave = nfe::AccessKey(n);
  // Key and signed XML are kept before sending, so a lost answer can be looked up later.
  FConn.Exec(QStringLiteral("update documento_fiscal set chave = :c, xml = :x, motivo = :m where id = :id and status = 'pendente'"),
             {chave, QString::fromUtf8(signedXml), QStringLiteral("Enviada à SEFAZ, aguardando resposta."),
              QVariant::fromValue<qlonglong>(res.Id)});

  SefazClient client(c.Uf, c.Ambiente, c.Modelo, cert.get(), TimeoutMs);
  SefazReply reply;
  try {
    reply = client.Authorize(signedXml, res.Id);
  } catch (const ESefazTransport& e) {
    // An NFC-e goes offline after any transport failure, sent or not, because the customer is
    // waiting at the till.
    if (c.Modelo == 65) {
      // The offline note replaces the online one (new key); the sent one, if it
      // ever arrived, is refused later as a duplicate of the same number.
      FConn.Exec(QStringLiteral("update documento_fiscal set chave = null, xml = null where id = :id and status = 'pendente'"),
                 {QVariant::fromValue<qlonglong>(res.Id)});
      return SignOffline(c, res, origem, origemId, *cert);
    }
    // The request never left, so the authority cannot know this note and it may be rejected at
    // once.
    if (!e.Sent()) return RejectDocument(res.Id, e.Message());
    // The note may have arrived. The row stays pending with key and XML, which is what
    // ResolvePending looks for at the next attempt.
    FConn.Exec(QStringLiteral("update documento_fiscal set motivo = :m where id = :id and status = 'pendente'"),
               {QStringLiteral("Sem resposta da SEFAZ (%1). A nota será consultada na próxima tentativa.").arg(e.Message()),
                QVariant::fromValue<qlonglong>(res.Id)});
    TErpFiscalResult r = LoadResult(res.Id);
    r.Ok = false;
    return r;
  }
  if (!reply.prot && (reply.cStat == 103 || reply.cStat == 105)) {
    // Taken for later processing: the outcome is looked up by key at the next attempt.
    FConn.Exec(QStringLiteral("update documento_fiscal set motivo = :m where id = :id and status = 'pendente'"),
               {QStringLiteral("Lote recebido pela SEFAZ e ainda em processamento (%1). Emita de novo para consultar.")
                    .arg(reply.xMotivo),
                QVariant::fromValue<qlonglong>(res.Id)});
    TErpFiscalResult r = LoadResult(res.Id);
    r.Ok = false;
    return r;
  }
  // Without a protocol the request as a whole was refused, so the reason is in the reply; with
  // one, as tested next, it is in the protocol.
  if (!reply.prot) return RejectDocument(res.Id, QStringLiteral("Rejeição %1: %2").arg(reply.cStat).arg(reply.xMotivo));
  if (!Authorised(reply.prot->cStat))
    return RejectDocument(res.Id, QStringLiteral("Rejeição %1: %2").arg(reply.prot->cStat).arg(reply.prot->xMotivo));
  // From here on the document is signed note plus protocol; this joined XML replaces the plain one
  // saved before sending.
  c.Xml = nfe::MakeNfeProc(signedXml, reply.prot->xml);
  try {
    return Issued(c, res.Id, QStringLiteral("autorizada"), reply.prot->nProt, reply.prot->xMotivo, origem, origemId);
  } catch (const Exception& e) {
    // Authorised but not stored: keep the row pending with the signed XML, so
    // the next attempt finds it by key instead of issuing a second note.
    TErpFiscalResult r;
    r.DocumentoId = res.Id;
    r.Modelo = QString::number(c.Modelo);
    r.Serie = res.Serie;
    r.Numero = res.Numero;
    r.Chave = chave;
    r.Status = QStringLiteral("pendente");
    r.Protocolo = reply.prot->nProt;
    r.Mensagem = QStringLiteral("Autorizada pela SEFAZ, mas não gravada (%1). Emita de novo para concluir.").arg(e.Message());
    return r;
  }
}

// Takes over a finished note, gives it a number and sends it. The note is complete before this
// call, so a building error has no number to give back.
TErpFiscalResult TErpFiscalLocal::IssueBuilt(std::unique_ptr<TNFeComponent> c, const QString& modelo, const QString& origem,
                                             int64_t origemId) {
  nfe::Note& n = c->Note;
  QString dest = n.dest.xNome;
  // The row always shows who the note is for as far as known: name, else CNPJ, else CPF; for an
  // unidentified consumer it stays empty.
  if (dest.isEmpty()) dest = n.dest.CNPJ.isEmpty() ? n.dest.CPF : n.dest.CNPJ;
  const Reserva res = ReserveNumber(modelo, origem, origemId, dest, n.total.vNF);
  // Series and number are part of the access key, so they must be in place before TransmitNFe
  // writes the note.
  n.ide.serie = res.Serie;
  n.ide.nNF = res.Numero;
  // The reservation stays outside the try: if it fails there is no row to reject, and the error
  // goes to the caller.
  try {
    return TransmitNFe(*c, res, origem, origemId);
  } catch (const Exception& e) {
    return RejectDocument(res.Id, e.Message());
  } catch (const std::exception& e) {
    return RejectDocument(res.Id, QString::fromUtf8(e.what()));
  }
}

// Under the origin's lock: return the note that exists, settle one without an answer, and only
// then build and send a new one.
TErpFiscalResult TErpFiscalLocal::EmitirNFCe(int64_t AVendaId) {
  const QString origem = QStringLiteral("venda");
  // Taken before the first lookup and held until the method returns. Without it two stations could
  // both find nothing and both issue.
  const TFiscalLock lock(FConn, origem, AVendaId);
  TErpFiscalResult r;
  if (FindIssued(origem, AVendaId, r)) return r;
  // Placed after the lookup, so a sale that already has its note gets it back without going
  // through this check.
  RequireTillSettled(FConn, AVendaId);
  if (ResolvePending(origem, AVendaId, r)) return r;
  return IssueBuilt(MontarNFCe(AVendaId), QStringLiteral("65"), origem, AVendaId);
}

// Follows the same order as EmitirNFCe and then closes the order if a note came out of it.
TErpFiscalResult TErpFiscalLocal::EmitirNFe(int APedidoVendaId) {
  const QString origem = QStringLiteral("pedido_venda");
  const TFiscalLock lock(FConn, origem, APedidoVendaId);
  RequirePedidoNaoCancelado(FConn, APedidoVendaId);
  TErpFiscalResult r;
  // The short circuit matters: the pending note is consulted only if none is issued, and a new one
  // is built only if both calls return false.
  if (!FindIssued(origem, APedidoVendaId, r) && !ResolvePending(origem, APedidoVendaId, r))
    r = IssueBuilt(MontarNFe(APedidoVendaId), QStringLiteral("55"), origem, APedidoVendaId);
  // Also runs when an existing note was found, so an order left open by an interrupted attempt is
  // closed at the next one. The condition on 'aberto' keeps other states as they are.
  if (r.Ok) FConn.Exec(QStringLiteral("update pedido_venda set status = 'faturado' where id = :id and status = 'aberto'"), {APedidoVendaId});
  return r;
}

// Prints from the stored XML alone, not from the current sale or order, so later changes to them
// do not alter the document.
QString TErpFiscalLocal::GerarPdf(int64_t ADocumentoId) {
  auto ds = FConn.Open(QStringLiteral("select modelo, numero, chave, xml, status, numero_nfse from documento_fiscal where id = :id"),
                       {QVariant::fromValue<qlonglong>(ADocumentoId)});
  if (ds->Eof()) throw EErpFiscal(QStringLiteral("Documento fiscal não encontrado."));
  const QString xml = Str(*ds, "xml");
  if (xml.isEmpty()) throw EErpFiscal(QStringLiteral("Documento sem XML (emissão não concluída)."));
  const QString modelo = Str(*ds, "modelo");
  const QByteArray bytes = xml.toUtf8();
  if (modelo == u"SE") {
    auto c = NewAcbrNFSe();
    c->Xml = bytes;
    c->Rps = nfse::ReadDps(bytes);
    // The stored DPS names cities by code only; the customer's city and state are fetched through
    // the service order for the print. If the row is gone the PDF is made without them.
    auto taker = FConn.Open(QStringLiteral("select p.cidade, p.uf from documento_fiscal d join ordem_servico os on os.id = d.origem_id "
                                           "join pessoa p on p.id = os.cliente_id where d.id = :id and d.origem = 'ordem_servico'"),
                            {QVariant::fromValue<qlonglong>(ADocumentoId)});
    if (!taker->Eof()) {
      c->Rps.toma.xMun = Str(*taker, "cidade");
      c->Rps.toma.UF = Str(*taker, "uf").trimmed().toUpper();
    }
    return SaveRpsPdf(*c, Int(*ds, "numero"), Str(*ds, "status"), Str(*ds, "numero_nfse"), Str(*ds, "chave"));
  }
  const nfe::Note note = nfe::ReadNfe(bytes);
  // The key is read from the XML, so the file gets the same name as at issue.
  return SaveDanfePdf(note, nfe::AccessKey(note), modelo, Str(*ds, "status"));
}

// ---- NFS-e ---------------------------------------------------------------------

std::unique_ptr<TNFSeComponent> TErpFiscalLocal::NewAcbrNFSe() {
  // The counterpart of NewAcbrNFe for service notes. MontarNFSe calls it before a number is
  // reserved, so an unsupported provider or a missing certificate costs none.
  auto c = std::make_unique<TNFSeComponent>();
  c->Ambiente = FEmp.Ambiente == 1 ? 1 : 2;
  c->Simulacao = FEmp.Simulacao();
  if (!c->Simulacao) {
    // Only the national standard is spoken here; a municipal provider's own
    // layout is reached through the fiscal API instead.
    const QString prov = FEmp.NfseProvedor.trimmed();
    if (!prov.isEmpty() && prov.compare(QLatin1String("nacional"), Qt::CaseInsensitive) != 0)
      throw EErpFiscal(QStringLiteral("O provedor de NFS-e \"%1\" não é atendido por este programa. Use o padrão nacional "
                                      "(provedor \"nacional\") ou a emissão pela API fiscal.")
                           .arg(prov));
    // The code identifies the place of issue and of service in the DPS; zero would be written into
    // both.
    if (FEmp.CodMunicipio <= 0) throw EErpFiscal(QStringLiteral("Informe o código de município (IBGE) da empresa."));
    StoredCertificate s = LoadCertificate(FConn);
    c->Pfx = s.pfx;
    c->PfxPassword = s.password;
  }
  return c;
}

namespace {

// The national tax code is the LC 116 item and subitem with the national
// breakdown: the service's own six-digit code when it is one of that subitem,
// else its first breakdown ("14.01" -> "140101"; "1.05" -> "010501").
QString NationalTaxCode(const QString& lc116, const QString& own) {
  const QStringList parts = lc116.trimmed().split(u'.');
  // A missing or unreadable part counts as 0, so an empty item gives "000001".
  const int item = parts.value(0).toInt();
  const int sub = parts.size() > 1 ? parts.value(1).toInt() : 0;
  // Each part is padded to two digits: "7.2" gives "0702".
  const QString itemSub = QStringLiteral("%1%2").arg(item, 2, 10, QLatin1Char('0')).arg(sub, 2, 10, QLatin1Char('0'));
  const QString digits = OnlyDigits(own);
  // The service's own code must agree with the LC 116 item: for 14.01 "140102" is kept, while
  // "070201" is dropped and "140101" used.
  if (digits.size() == 6 && digits.startsWith(itemSub)) return digits;
  return itemSub + QStringLiteral("01");
}

// The municipality's own tax code has three digits; anything else is not one.
QString MunicipalTaxCode(const QString& own) {
  const QString t = own.trimmed();
  // The comparison with its own digits shuts out letters: "001" passes, "12A" does not and gives
  // an empty text.
  return t.size() == 3 && OnlyDigits(t) == t ? t : QString();
}

}  // namespace

// Builds one DPS for all services of an order, still without series and number. Tax code and ISS
// rate come from the first service and stand for the whole document.
std::unique_ptr<TNFSeComponent> TErpFiscalLocal::MontarNFSe(int AOrdemServicoId) {
  auto o = FConn.Open(QStringLiteral("select os.status, os.numero as os_numero, os.equipamento, os.desconto, p.nome, p.cpf_cnpj, "
                                     "p.email, p.fone, p.logradouro, p.numero, p.complemento, p.bairro, p.cidade, "
                                     "p.cod_municipio, p.uf, p.cep from ordem_servico os join pessoa p on p.id = os.cliente_id "
                                     "where os.id = :id"),
                      {AOrdemServicoId});
  if (o->Eof()) throw EErpFiscal(QStringLiteral("Ordem de serviço %1 não encontrada.").arg(AOrdemServicoId));
  if (Str(*o, "status") == u"cancelada") throw EErpFiscal(QStringLiteral("Ordem de serviço cancelada não pode virar NFS-e."));
  // The inner join with servico drops parts, which are invoiced by NF-e; an order made only of
  // parts is refused below.
  auto items = FConn.Open(QStringLiteral("select i.descricao, i.quantidade, i.total, s.codigo_lc116, s.aliquota_iss, "
                                         "coalesce(s.codigo_tributacao, '') as codigo_tributacao "
                                         "from ordem_servico_item i join servico s on s.id = i.servico_id "
                                         "where i.ordem_id = :id order by i.id"),
                          {AOrdemServicoId});
  if (items->Eof()) throw EErpFiscal(QStringLiteral("A ordem de serviço não tem serviços (peças vão em NF-e)."));
  // Read before the loop, while the cursor is still on the first row.
  const QString lc116 = Str(*items, "codigo_lc116").trimmed();
  const QString ownCode = Str(*items, "codigo_tributacao");
  Money aliquota = Mon(*items, "aliquota_iss");
  Money servicos;
  QString desc;
  for (; !items->Eof(); items->Next()) {
    servicos += Mon(*items, "total");
    desc += QStringLiteral("%1 x %2 = %3; ")
                .arg(FormatQty(Mon(*items, "quantidade")), Str(*items, "descricao"), FormatDecimals(Mon(*items, "total"), 2));
  }
  // A service without a rate of its own uses the company's.
  if (aliquota.IsZero()) aliquota = FEmp.AliquotaIss;

  auto c = NewAcbrNFSe();
  nfse::Dps& d = c->Rps;
  d.tpAmb = c->Ambiente;
  d.dhEmi = QDateTime::currentDateTime();
  d.dCompet = d.dhEmi.date();
  d.verAplic = kSistema;
  d.cLocEmi = QString::number(FEmp.CodMunicipio);
  d.simplesNacional = FEmp.Crt == 1 || FEmp.Crt == 2;
  nfse::Party& pr = d.prest;
  pr.doc = FEmp.Cnpj;
  pr.im = FEmp.Im;
  pr.nome = FEmp.Razao;
  pr.fantasia = FEmp.Fantasia;
  pr.xLgr = FEmp.Logradouro;
  pr.nro = FEmp.Numero;
  pr.xBairro = FEmp.Bairro;
  pr.cMun = QString::number(FEmp.CodMunicipio);
  pr.xMun = FEmp.Cidade;
  pr.UF = FEmp.Uf;
  pr.CEP = FEmp.Cep;
  pr.fone = FEmp.Fone;
  pr.email = FEmp.Email;
  nfse::Party& t = d.toma;
  t.doc = OnlyDigits(Str(*o, "cpf_cnpj"));
  t.nome = Str(*o, "nome");
  t.xLgr = Str(*o, "logradouro");
  t.nro = Str(*o, "numero");
  t.xCpl = Str(*o, "complemento");
  t.xBairro = Str(*o, "bairro");
  // A missing code must stay an empty text, not become a number that looks like a code.
  t.cMun = Null(*o, "cod_municipio") ? QString() : Str(*o, "cod_municipio");
  t.xMun = Str(*o, "cidade");
  t.UF = Str(*o, "uf").trimmed().toUpper();
  t.CEP = OnlyDigits(Str(*o, "cep"));
  t.email = Str(*o, "email");
  t.fone = OnlyDigits(Str(*o, "fone"));
  d.itemListaServico = lc116;
  // The same stored code serves two fields: one of three digits goes to the municipal field, one
  // of six digits to the national field if it fits the item.
  d.cTribMun = MunicipalTaxCode(ownCode);
  d.cTribNac = NationalTaxCode(lc116, ownCode);
  d.xDescServ = (desc + QStringLiteral(" OS ") + Str(*o, "os_numero") + u' ' + Str(*o, "equipamento")).trimmed();
  d.cLocPrestacao = QString::number(FEmp.CodMunicipio);
  d.vServ = servicos;
  d.vDescIncond = Mon(*o, "desconto");
  // Services of 300.00 with a discount of 20.00 give a base of 280.00; at 5% the ISS is 14.00.
  d.vBC = d.vServ - d.vDescIncond;
  d.pAliq = aliquota;
  d.vISSQN = MulDiv2(d.vBC, aliquota, Pct(100));
  d.issRetido = false;
  // The ISS is not withheld by the customer, so the net value is the base without taking the tax
  // off.
  d.vLiq = d.vBC;
  return c;
}

// Prints the service note; an empty number or key is passed on as it is, which is the case in
// simulation.
QString TErpFiscalLocal::SaveRpsPdf(const TNFSeComponent& c, int numero, const QString& status, const QString& numeroNfse,
                                    const QString& chave) {
  nfse::DanfseOptions opt;
  opt.systemName = kSistema;
  if (status == u"simulada") opt.notice = kAvisoPdfSimulacao;
  opt.numeroNfse = numeroNfse;
  opt.chave = chave;
  // Works on a copy, because the city names added below are for the print and do not belong in the
  // caller's document.
  nfse::Dps d = c.Rps;
  // The DPS carries municipality codes only: the print names the cities.
  if (d.prest.xMun.isEmpty() && d.cLocEmi == QString::number(FEmp.CodMunicipio)) {
    d.prest.xMun = FEmp.Cidade;
    d.prest.UF = FEmp.Uf;
  }
  const QByteArray pdf = nfse::DanfsePdf(d, opt);
  // Named by the RPS number, since a simulated document has no key.
  const QString path = DocumentFolder(QStringLiteral("SE")) + QStringLiteral("/rps-%1.pdf").arg(numero);
  SaveDocumentFile(path, pdf);
  return path;
}

// Same order of steps as for the other notes, with the national NFS-e service in place of SEFAZ.
// Errors after the reservation reject the row; earlier ones reach the caller, as no number was
// spent.
TErpFiscalResult TErpFiscalLocal::EmitirNFSe(int AOrdemServicoId) {
  const QString origem = QStringLiteral("ordem_servico");
  const TFiscalLock lock(FConn, origem, AOrdemServicoId);
  TErpFiscalResult r;
  if (FindIssued(origem, AOrdemServicoId, r)) return r;
  if (ResolvePendingNfse(AOrdemServicoId, r)) return r;
  std::unique_ptr<TNFSeComponent> c = MontarNFSe(AOrdemServicoId);
  // The value recorded is the base after the discount, not the sum of the services.
  const Reserva res = ReserveNumber(QStringLiteral("SE"), origem, AOrdemServicoId, c->Rps.toma.nome, c->Rps.vBC);
  const QVariant docId = QVariant::fromValue<qlonglong>(res.Id);
  try {
    // Must be set before WriteDps, because both numbers are part of the XML that is signed.
    c->Rps.serie = QString::number(res.Serie);
    c->Rps.nDPS = res.Numero;
    QString status, chave, protocolo, mensagem, numeroNfse;
    if (c->Simulacao) {
      c->Xml = nfse::WriteDps(c->Rps);
      status = QStringLiteral("simulada");
      mensagem = QStringLiteral("Simulação: RPS gerado, não enviado à prefeitura.");
    } else {
      const Pkcs12Certificate cert = OpenPfx(c->Pfx, c->PfxPassword);
      const QByteArray signedDps = SignEnveloped(nfse::WriteDps(c->Rps), "infDPS", cert);
      // A DPS the national schema refuses never leaves.
      nfse::ValidateDps(signedDps, nfse::SchemaDir());
      c->Xml = signedDps;
      nfse::Reply reply;
      try {
        reply = nfse::NationalClient(c->Ambiente, &cert, TimeoutMs).Emit(signedDps);
      } catch (const EHttpTransport& e) {
        // The request never left, so the RPS cannot exist at the service and is rejected at once.
        if (!e.RequestSent()) return RejectDocument(res.Id, QStringLiteral("Sem comunicação com o serviço da NFS-e (%1).").arg(e.Message()));
        // It may have been received: keep the RPS pending with its XML, never a second number for it.
        FConn.Exec(QStringLiteral("update documento_fiscal set xml = :x, motivo = :m where id = :id and status = 'pendente'"),
                   {QString::fromUtf8(signedDps),
                    QStringLiteral("Sem resposta do serviço da NFS-e (%1). A situação do RPS será consultada na próxima tentativa.")
                        .arg(e.Message()),
                    docId});
        // The row stays pending with its XML; ResolvePendingNfse asks for it by the DPS id at the
        // next attempt.
        TErpFiscalResult p = LoadResult(res.Id);
        p.Ok = false;
        return p;
      }
      if (!reply.ok) {
        // A refusal without reasons still gets a message, with the HTTP status added when that
        // status is the sign of the refusal.
        if (reply.erros.empty())
          return RejectDocument(res.Id, reply.httpStatus >= 300
                                            ? QStringLiteral("Prefeitura recusou a NFS-e sem informar o motivo (HTTP %1).").arg(reply.httpStatus)
                                            : QStringLiteral("Prefeitura recusou a NFS-e sem informar o motivo."));
        return RejectDocument(res.Id, reply.erros.front().codigo + QStringLiteral(" - ") + reply.erros.front().descricao);
      }
      // The service may accept without returning the NFS-e itself; number and protocol are then
      // empty and the key comes from the reply.
      const nfse::NfseInfo info = reply.nfseXml.isEmpty() ? nfse::NfseInfo{} : nfse::ReadNfseInfo(reply.nfseXml);
      status = QStringLiteral("autorizada");
      numeroNfse = info.nNFSe;
      chave = reply.chave.isEmpty() ? info.chave : reply.chave;
      protocolo = info.nDFSe;
      mensagem = (QStringLiteral("NFS-e ") + numeroNfse).trimmed();
      // The NFS-e replaces the signed DPS as the stored document when it was returned; otherwise
      // the DPS stays.
      if (!reply.nfseXml.isEmpty()) c->Xml = reply.nfseXml;
    }
    // Must come before SaveEmission: both statements demand a pending row, and after it this one
    // would match nothing.
    FConn.Exec(QStringLiteral("update documento_fiscal set numero_nfse = nullif(:n, '') where id = :id and status = 'pendente'"),
               {numeroNfse, docId});
    SaveEmission(res.Id, status, chave, protocolo, mensagem, c->Xml, origem, AOrdemServicoId);
    r = LoadResult(res.Id);
    r.Ok = true;
    // The document is already saved, so a PDF that cannot be written only adds to the message and
    // does not reach the outer handlers, which would reject it.
    try {
      r.PdfPath = SaveRpsPdf(*c, res.Numero, status, numeroNfse, chave);
    } catch (const Exception& e) {
      r.Mensagem += QStringLiteral(" (PDF não gerado: %1)").arg(e.Message());
    }
    return r;
  } catch (const Exception& e) {
    return RejectDocument(res.Id, e.Message());
  } catch (const std::exception& e) {
    return RejectDocument(res.Id, QString::fromUtf8(e.what()));
  }
}

// An RPS sent without an answer: ask the national service whether it became
// an NFS-e before another number is spent on the same service order.
bool TErpFiscalLocal::ResolvePendingNfse(int64_t origemId, TErpFiscalResult& r) {
  // As in ResolvePending, true means r is the answer and the caller must stop; false lets it go on
  // to a new number.
  if (FEmp.Simulacao()) return false;
  auto ds = FConn.Open(QStringLiteral("select id, numero, xml from documento_fiscal where origem = 'ordem_servico' and "
                                      "origem_id = :i and modelo = 'SE' and status = 'pendente' and api_id is null and "
                                      "coalesce(xml, '') <> '' order by id"),
                       {QVariant::fromValue<qlonglong>(origemId)});
  if (ds->Eof()) return false;
  auto c = NewAcbrNFSe();
  const Pkcs12Certificate cert = OpenPfx(c->Pfx, c->PfxPassword);
  for (; !ds->Eof(); ds->Next()) {
    const int64_t id = ds->FieldByName(QStringLiteral("id")).AsLargeInt();
    const QByteArray xml = Str(*ds, "xml").toUtf8();
    // The DPS id is worked out from the stored XML, so the question is about exactly what was
    // sent, even if the service order has changed since.
    c->Rps = nfse::ReadDps(xml);
    nfse::Reply reply;
    try {
      reply = nfse::NationalClient(c->Ambiente, &cert, TimeoutMs).Find(nfse::DpsId(c->Rps));
    } catch (const Exception& e) {
      // Without an answer the RPS may have become an NFS-e, so it stays pending and no new number
      // is used.
      r = LoadResult(id);
      r.Ok = false;
      r.Mensagem = QStringLiteral("O RPS %1 foi enviado sem resposta e o serviço da NFS-e não pôde ser consultado (%2). "
                                  "Tente de novo.")
                       .arg(Int(*ds, "numero"))
                       .arg(e.Message());
      return true;
    }
    // A positive answer counts only with a key, since the key is what identifies the NFS-e from
    // now on.
    if (reply.ok && !reply.chave.isEmpty()) {
      const nfse::NfseInfo info = reply.nfseXml.isEmpty() ? nfse::NfseInfo{} : nfse::ReadNfseInfo(reply.nfseXml);
      if (!reply.nfseXml.isEmpty()) c->Xml = reply.nfseXml;
      else c->Xml = xml;
      // Before SaveEmission for the same reason as in EmitirNFSe: the row must still be pending.
      FConn.Exec(QStringLiteral("update documento_fiscal set numero_nfse = nullif(:n, '') where id = :id and status = 'pendente'"),
                 {info.nNFSe, QVariant::fromValue<qlonglong>(id)});
      SaveEmission(id, QStringLiteral("autorizada"), reply.chave, info.nDFSe, (QStringLiteral("NFS-e ") + info.nNFSe).trimmed(),
                   c->Xml, QStringLiteral("ordem_servico"), origemId);
      r = LoadResult(id);
      r.Ok = true;
      try {
        r.PdfPath = SaveRpsPdf(*c, Int(*ds, "numero"), r.Status, info.nNFSe, reply.chave);
      } catch (const Exception& e) {
        r.Mensagem += QStringLiteral(" (PDF não gerado: %1)").arg(e.Message());
      }
      return true;
    }
    // Only a 404 says that the service does not know this DPS. Any other answer leaves the
    // question open, so the row stays pending and the caller stops.
    if (reply.httpStatus != 404) {
      r = LoadResult(id);
      r.Ok = false;
      r.Mensagem = QStringLiteral("O RPS %1 foi enviado sem resposta e o serviço da NFS-e não confirmou a situação (HTTP %2). "
                                  "Tente de novo.")
                       .arg(Int(*ds, "numero"))
                       .arg(reply.httpStatus);
      return true;
    }
    // Never received: the RPS number is void.
    RejectDocument(id, QStringLiteral("RPS não recebido pelo serviço da NFS-e; emitido de novo com outro número."));
  }
  return false;
}

// ---- cancellation, service status, contingency resend ---------------------------

TErpFiscalResult TErpFiscalLocal::Cancelar(int64_t ADocumentoId, const QString& AJustificativa) {
  // A second station cancelling the same note waits here and then finds it cancelled.
  const TFiscalLock lock(FConn, QStringLiteral("documento_fiscal"), ADocumentoId);
  // Read after the lock is held, so a cancellation finished by another station while waiting is
  // already visible.
  TErpFiscalResult r = LoadResult(ADocumentoId);
  if (!r.Ok) return r;
  // LoadResult counts a cancelled document as Ok, so this case has to be turned away separately.
  if (r.Status == u"cancelada") {
    r.Ok = false;
    r.Mensagem = QStringLiteral("Esta nota já foi cancelada.");
    return r;
  }
  // What remains here is a note issued offline: the authority has not authorised it yet, so there
  // is no protocol to cancel.
  if (r.Status != u"autorizada" && r.Status != u"simulada") {
    r.Ok = false;
    r.Mensagem = QStringLiteral("Documento %1 não pode ser cancelado.").arg(r.Status);
    return r;
  }
  const QString just = AJustificativa.trimmed();
  constexpr int kMinJust = 15;
  // Counted after trimming, so blanks do not help, and tested before anything is sent.
  if (just.size() < kMinJust) {
    r.Ok = false;
    r.Mensagem = QStringLiteral("A justificativa precisa de pelo menos %1 caracteres.").arg(kMinJust);
    return r;
  }
  // The authority comes first and the row second. The other way round, a refusal would leave a
  // note marked as cancelled that is still valid.
  if (r.Status != u"simulada" && !FEmp.Simulacao()) {
    const TErpFiscalResult refused = CancelAtAuthority(r, just);
    if (!refused.Mensagem.isEmpty()) return refused;
  }
  // Only an issued document becomes cancelled, and only once.
  const int64_t n = FConn.Exec(QStringLiteral("update documento_fiscal set status = 'cancelada', motivo = :m where id = :id and "
                                              "status in ('autorizada', 'simulada')"),
                               {QStringLiteral("Cancelada: ") + just, QVariant::fromValue<qlonglong>(ADocumentoId)});
  r = LoadResult(ADocumentoId);
  // The row was changed between the first reading and the update; the message follows the status
  // it has now.
  if (n != 1) {
    r.Ok = false;
    r.Mensagem = r.Status == u"cancelada" ? QStringLiteral("Esta nota já foi cancelada.")
                                          : QStringLiteral("Documento %1 não pode ser cancelado.").arg(r.Status);
  }
  return r;
}

// Empty Mensagem: the authority accepted the cancellation.
TErpFiscalResult TErpFiscalLocal::CancelAtAuthority(const TErpFiscalResult& r, const QString& just) {
  // Starts as a copy of the document's result, so a refusal still shows its number, series and
  // status. Exceptions from the steps below end up as its Mensagem.
  TErpFiscalResult refused = r;
  refused.Ok = false;
  try {
    auto ds = FConn.Open(QStringLiteral("select xml, numero_nfse from documento_fiscal where id = :id"),
                         {QVariant::fromValue<qlonglong>(r.DocumentoId)});
    const QByteArray xml = Str(*ds, "xml").toUtf8();
    if (r.Modelo == u"SE") {
      auto c = NewAcbrNFSe();
      // Without both there is nothing to name in the request, so the user is sent to the
      // municipality's own portal.
      if (r.Chave.isEmpty() || Null(*ds, "numero_nfse"))
        throw EErpFiscal(QStringLiteral("NFS-e sem chave ou número gravados: cancele pelo portal da prefeitura."));
      const Pkcs12Certificate cert = OpenPfx(c->Pfx, c->PfxPassword);
      nfse::CancelEvent ev;
      ev.chave = r.Chave;
      ev.cnpjAutor = FEmp.Cnpj;
      ev.xMotivo = just;
      ev.verAplic = kSistema;
      ev.tpAmb = c->Ambiente;
      ev.dhEvento = QDateTime::currentDateTime();
      // Signed first and then validated, so the check covers the signature as well; an event the
      // schema refuses is not sent.
      const QByteArray evento = SignEnveloped(nfse::WriteCancelEvent(ev), "infPedReg", cert);
      nfse::ValidateEvent(evento, nfse::SchemaDir());
      const nfse::Reply reply = nfse::NationalClient(c->Ambiente, &cert, TimeoutMs).Cancel(r.Chave, evento);
      if (!reply.ok) {
        QString why = QStringLiteral("Prefeitura não confirmou o cancelamento.");
        if (!reply.erros.empty()) why += u' ' + reply.erros.front().codigo + QStringLiteral(" - ") + reply.erros.front().descricao;
        throw EErpFiscal(why);
      }
    } else {
      auto c = NewAcbrNFe(r.Modelo.toInt());
      std::unique_ptr<Pkcs12Certificate> cert = OpenCertificate(*c);
      CancelEventInput ev;
      ev.chave = r.Chave;
      ev.cnpj = FEmp.Cnpj;
      ev.nProt = r.Protocolo;
      ev.xJust = just;
      ev.tpAmb = c->Ambiente;
      ev.dhEvento = QDateTime::currentDateTime();
      // An NF-e access key has 44 digits; a shorter one would only be refused after the event was
      // signed and sent.
      if (xml.isEmpty() || r.Chave.size() != 44) throw EErpFiscal(QStringLiteral("Documento sem XML ou chave para cancelar."));
      // Checked like the notes: an event the layout refuses never leaves.
      const QByteArray evento = SignedCancelEvent(ev, *cert);
      nfe::ValidateAgainstSchema(evento, c->SchemaDir + QStringLiteral("/envEventoCancNFe_v1.00.xsd"));
      const SefazReply reply = SefazClient(c->Uf, c->Ambiente, c->Modelo, cert.get(), TimeoutMs).Event(evento);
      // The reply has a status for the request and one for the event inside it. The event's own
      // decides when present; without it the request's explains why it got no further.
      const int code = reply.eventStat > 0 ? reply.eventStat : reply.cStat;
      const QString why = reply.eventStat > 0 ? reply.eventMotivo : reply.xMotivo;
      // Either code counts as cancelled; with any other the note stays as it is and the reason
      // goes back to the user.
      if (code != 135 && code != 155) throw EErpFiscal(QStringLiteral("Cancelamento recusado (%1): %2").arg(code).arg(why));
    }
  } catch (const Exception& e) {
    refused.Mensagem = e.Message();
    return refused;
  } catch (const std::exception& e) {
    refused.Mensagem = QString::fromUtf8(e.what());
    return refused;
  }
  refused.Mensagem.clear();
  return refused;
}

// Gives a line of text to show to the user and turns failures into text too, so missing
// certificates or schemas are reported the same way as a service that does not answer.
QString TErpFiscalLocal::StatusServico() {
  if (FEmp.Simulacao()) return QStringLiteral("Emissão em modo simulação: notas sem valor fiscal, sem certificado nem SEFAZ.");
  const QString env = FEmp.Ambiente == 1 ? QStringLiteral("produção") : QStringLiteral("homologação");
  try {
    auto c = NewAcbrNFe(65);
    std::unique_ptr<Pkcs12Certificate> cert = OpenCertificate(*c);
    const SefazReply reply = SefazClient(c->Uf, c->Ambiente, 65, cert.get(), TimeoutMs).Status();
    return QStringLiteral("SEFAZ %1: %2 (%3)").arg(FEmp.Uf, reply.xMotivo, env);
  } catch (const Exception& e) {
    return QStringLiteral("SEFAZ %1 indisponível (%2): %3").arg(FEmp.Uf, env, e.Message());
  } catch (const std::exception& e) {
    return QStringLiteral("SEFAZ %1 indisponível (%2): %3").arg(FEmp.Uf, env, QString::fromUtf8(e.what()));
  }
}

// Sends the NFC-e issued offline, oldest first, and returns how many this run got authorised. A
// note that stays in 'contingencia' is tried again at the next run.
int TErpFiscalLocal::TransmitirContingencias() {
  if (FEmp.Simulacao()) return 0;
  auto ds = FConn.Open(QStringLiteral("select id, xml from documento_fiscal where modelo = '65' and status = 'contingencia' "
                                      "and api_id is null order by id"));
  // Leaves before certificate and schemas are loaded, so calling it often costs one query when
  // nothing is waiting.
  if (ds->Eof()) return 0;
  auto c = NewAcbrNFe(65);
  c->Offline = true;
  std::unique_ptr<Pkcs12Certificate> cert = OpenCertificate(*c);
  SefazClient client(c->Uf, c->Ambiente, 65, cert.get(), TimeoutMs);
  int count = 0;
  // Another caller (the point of sale's thread, the back office) may have
  // settled a row meanwhile: every change is conditional on it still waiting.
  auto authorise = [&](const QVariant& id, const QByteArray& xml, const nfe::Protocol& prot) {
    const int64_t n = FConn.Exec(QStringLiteral("update documento_fiscal set status = 'autorizada', protocolo = :p, motivo = :m, "
                                                "xml = :x where id = :id and status = 'contingencia'"),
                                 {prot.nProt, prot.xMotivo, QString::fromUtf8(nfe::MakeNfeProc(xml, prot.xml)), id});
    // A row already settled by another caller changes nothing here and is not counted.
    if (n == 1) ++count;
  };
  for (; !ds->Eof(); ds->Next()) {
    const QVariant id = QVariant::fromValue<qlonglong>(ds->FieldByName(QStringLiteral("id")).AsLargeInt());
    const QByteArray xml = Str(*ds, "xml").toUtf8();
    SefazReply reply;
    try {
      // The stored XML is sent as it was signed; rebuilding it would change the digest in the QR
      // code the customer already has.
      reply = client.Authorize(xml, id.toLongLong());
    } catch (const ESefazTransport&) {
      break;  // no answer at all: the rest waits for the next run
    }
    // No protocol means the note itself was not judged. The reason is recorded, except when the
    // lot is still being processed, and the note keeps waiting.
    if (!reply.prot) {
      if (reply.cStat != 103 && reply.cStat != 105)
        FConn.Exec(QStringLiteral("update documento_fiscal set motivo = :m where id = :id and status = 'contingencia'"),
                   {QStringLiteral("Contingência não transmitida: Rejeição %1: %2").arg(reply.cStat).arg(reply.xMotivo), id});
      continue;
    }
    const nfe::Protocol& prot = *reply.prot;
    if (Authorised(prot.cStat)) {
      authorise(id, xml, prot);
      continue;
    }
    if (prot.cStat == 204) {
      // Sent before and authorised, its answer lost: the authority holds the protocol.
      const QString chave = nfe::AccessKey(nfe::ReadNfe(xml));
      try {
        // The protocol is fetched by key and joined to the stored XML. If the authority does not
        // confirm this key, the number belongs to another note and the rejection below applies.
        const SefazReply q = client.Consult(chave);
        if (Authorised(q.cStat) && q.prot && Authorised(q.prot->cStat)) {
          authorise(id, xml, *q.prot);
          continue;
        }
      } catch (const ESefazTransport&) {
        // As above, without an answer the rest waits; this note keeps its state and is not
        // rejected.
        break;
      }
    }
    // Rejects only on an actual refusal code; a protocol without one leaves the note waiting.
    if (prot.cStat > 0)
      FConn.Exec(QStringLiteral("update documento_fiscal set status = 'rejeitada', motivo = :m where id = :id and "
                                "status = 'contingencia'"),
                 {QStringLiteral("Contingência rejeitada %1: %2 (corrija e transmita pelo ERP)").arg(prot.cStat).arg(prot.xMotivo), id});
  }
  return count;
}

// ---- factory and helpers -------------------------------------------------------

void InstallLocalFiscal() {
  // Run before the issuer is registered, so the XML signing library is ready when the first one is
  // created.
  InitXmlSecurity();
  RegisterLocalFiscal([](PgConnection& conn) -> std::shared_ptr<IErpFiscal> {
    // Each call makes a new object and so reads the company's settings afresh. It is neither
    // build-only nor in contingency: an NFC-e goes offline only after a failed attempt.
    return std::make_shared<TErpFiscalLocal>(conn, false, false);
  });
}

// With AContingencia an NFC-e is signed offline at once, without trying the authority; NF-e and
// NFS-e are not affected by the flag.
std::shared_ptr<IErpFiscal> NewFiscalLocal(PgConnection& AConn, bool AContingencia) {
  return std::make_shared<TErpFiscalLocal>(AConn, false, AContingencia);
}

// Builds the note to look at, not to issue: the constructor's second argument forces simulation,
// so no certificate is read and no number reserved, and series and number stay unset. The checks
// on sale, items and rules still throw.
std::unique_ptr<TNFeComponent> BuildNFCe(PgConnection& AConn, int64_t AVendaId) {
  TErpFiscalLocal f(AConn, true, false);
  return f.MontarNFCe(AVendaId);
}

// As BuildNFCe, for a sales order; the customer's address and the instalments are checked as for a
// real note.
std::unique_ptr<TNFeComponent> BuildNFe(PgConnection& AConn, int APedidoVendaId) {
  TErpFiscalLocal f(AConn, true, false);
  return f.MontarNFe(APedidoVendaId);
}

// As BuildNFCe, for a service order; in simulation the NFS-e provider and the municipality code
// are not checked.
std::unique_ptr<TNFSeComponent> BuildNFSe(PgConnection& AConn, int AOrdemServicoId) {
  TErpFiscalLocal f(AConn, true, false);
  return f.MontarNFSe(AOrdemServicoId);
}
