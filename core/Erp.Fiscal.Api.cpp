/*
 * Issues fiscal documents through a JSON service over HTTP and keeps documento_fiscal in step with
 * the answers. Each Emitir method locks the origin, returns an already issued document if it finds
 * one, and otherwise builds the document, turns it into JSON and posts it. The answer goes into
 * the table through IngestApiDocument and comes back to the caller through LoadResult. The company
 * is registered with the service when the first envelope needs its id, so a request can go out
 * before the document's own POST. A row with a null api_id belongs to the local issuer, which then
 * does its PDF and its cancellation.
 */
#include "Erp.Fiscal.Api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.Local.h"
#include "Erp.Format.h"
#include "HttpClient.h"
#include "NfeDocument.h"
#include "PgConnection.h"

namespace {

// The cast gives the QVariant one fixed type, whether int64_t is long or long long on the
// platform.
QVariant L(int64_t v) { return QVariant::fromValue<qlonglong>(v); }

QString FieldText(PgDataSet& ds, const char* col) { return ds.FieldByName(QString::fromLatin1(col)).AsString(); }

QString StripSlashes(QString s) {
  s = s.trimmed();
  while (s.endsWith(u'/')) s.chop(1);
  return s;
}

// Anything but 55 and 65 falls to nfse, which is how the "SE" stored by ModeloOf finds its way
// back.
QString KindOf(const QString& modelo) {
  if (modelo == u"55") return QStringLiteral("nfe");
  if (modelo == u"65") return QStringLiteral("nfce");
  return QStringLiteral("nfse");
}

QString ModeloOf(const QString& kind) {
  if (kind == u"nfe") return QStringLiteral("55");
  if (kind == u"nfce") return QStringLiteral("65");
  return QStringLiteral("SE");
}

// Folds the service's status into the values kept locally. An unknown or empty status becomes
// pendente, which Issued does not accept, so an unrecognised answer neither links the origin nor
// triggers a download.
QString NormalStatus(const QString& s) {
  if (s == u"autorizada" || s == u"simulada" || s == u"cancelada") return s;
  if (s == u"rejeitada" || s == u"denegada") return QStringLiteral("rejeitada");
  return QStringLiteral("pendente");
}

// Decides whether XML and PDF are fetched, whether the origin row is linked and whether a document
// may be cancelled. contingencia and cancelada do not count here, though LoadResult reports both
// as Ok.
bool Issued(const QString& s) { return s == u"autorizada" || s == u"simulada"; }

// Origins and the tables they name; nothing else reaches SQL text.

double Num(Money v) { return v.Round(4).ToDouble(); }

// An empty value leaves the key out altogether, so the service sees a missing field and not an
// empty text.
void PutIf(QJsonObject& o, const char* key, const QString& value) {
  if (!value.isEmpty()) o.insert(QLatin1String(key), value);
}

// Takes a number or a numeric text, so 42 and " 42 " both give 42. Null, a missing key or text
// that does not parse gives 0, which PostApiDocument reads as an answer without an id.
qint64 JsonInt(const QJsonValue& v) {
  if (v.isDouble()) return qint64(v.toDouble());
  if (v.isString()) return v.toString().trimmed().toLongLong();
  return 0;
}

// A number is cut to its whole part and written without an exponent. A long document key therefore
// comes through intact only when the service sends it as text.
QString JsonText(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isDouble()) return QString::number(qint64(v.toDouble()));
  return QString();
}

// The address as shown in messages: never with a user or password in it.
QString Shown(const QString& url) { return HttpUrlForDisplay(url); }

}  // namespace

int TErpFiscalApi::TimeoutMs = 60000;

QString ApiNfseBase(const QString& urlNfe, const QString& urlNfse) {
  const QString nfse = StripSlashes(urlNfse);
  if (!nfse.isEmpty()) return nfse;
  QString base = StripSlashes(urlNfe);
  // The 5 is the length of ":9200". An address without that port is returned as it is, and both
  // kinds of document then share one base.
  const qsizetype at = base.indexOf(QLatin1String(":9200"));
  if (at >= 0) base.replace(at, 5, QStringLiteral(":9201"));
  return base;
}

// The settings are read once, so a change to the company's configuration is seen only by an issuer
// created afterwards. Construction fails without a company row or an API address, which lets the
// other methods rely on a non-empty base address.
TErpFiscalApi::TErpFiscalApi(PgConnection& AConn) : FConn(AConn) {
  auto ds = FConn.Open(QStringLiteral("select api_url, api_url_nfse, api_token, fiscal_ambiente, api_simular from empresa "
                                      "order by id limit 1"));
  if (ds->Eof()) throw EErpFiscal(QStringLiteral("Cadastre a empresa antes de emitir documentos fiscais."));
  FUrlNFe = StripSlashes(FieldText(*ds, "api_url"));
  FToken = FieldText(*ds, "api_token").trimmed();
  FAmbiente = ds->FieldByName(QStringLiteral("fiscal_ambiente")).AsInteger();
  FSimular = ds->FieldByName(QStringLiteral("api_simular")).AsBoolean();
  if (FUrlNFe.isEmpty()) throw EErpFiscal(QStringLiteral("Informe o endereço da API fiscal em Configurações > Fiscal."));
  FUrlNFSe = ApiNfseBase(FUrlNFe, FieldText(*ds, "api_url_nfse"));
}

// Both bases have lost their trailing slashes, so path must begin with "/".
QString TErpFiscalApi::ApiUrl(const QString& kind, const QString& path) const {
  return (kind == u"nfse" ? FUrlNFSe : FUrlNFe) + path;
}

// The HTTP status is handed back unjudged, and each caller must check it. A transport failure
// becomes EApiForaDoAr. Any method other than POST is sent as GET, and body may be null.
TApiResposta TErpFiscalApi::ApiRequest(const QByteArray& method, const QString& url, const QJsonObject* body) {
  // The token travels only where it cannot be read on the way.
  if (!FToken.isEmpty() && !HttpUrlIsSecureOrLocal(url))
    throw EErpFiscal(QStringLiteral("A API fiscal precisa de um endereço HTTPS para receber o token (%1). Ajuste em "
                                    "Configurações > Fiscal.")
                         .arg(Shown(url)));
  HttpRequest req;
  req.Method = method == "POST" ? QByteArray("POST") : QByteArray("GET");
  req.Url = url;
  req.ConnectTimeoutMs = TimeoutMs;
  req.ResponseTimeoutMs = TimeoutMs;
  req.SetHeader("Accept", "application/json");
  if (!FToken.isEmpty()) req.SetHeader("Authorization", "Bearer " + FToken.toUtf8());
  if (body) {
    req.SetHeader("Content-Type", "application/json");
    const QString text = QString::fromUtf8(QJsonDocument(*body).toJson(QJsonDocument::Compact));
    // Working on the whole serialised text covers every value in one place, so the methods that
    // build the JSON need not treat each field.
    req.Body = nfe::RemoveAccents(text).toUtf8();
  }
  try {
    const HttpResponse resp = HttpSend(req);
    return {resp.Status, resp.Body};
  } catch (const EHttpTransport& e) {
    // RequestSent goes along with the exception because EmitirNFCe uses it to choose between
    // giving up and issuing locally.
    throw EApiForaDoAr(QStringLiteral("API fiscal fora do ar (%1): %2").arg(Shown(url), e.Message()), e.RequestSent());
  }
}

// Posts the company's data and keeps the id the service returns, so later envelopes from the same
// object send no further registration. A refusal throws and leaves FEmpresaApiId at 0, and the
// next call then tries again.
int TErpFiscalApi::EnsureApiCompany() {
  if (FEmpresaApiId > 0) return FEmpresaApiId;
  auto ds = FConn.Open(QStringLiteral("select * from empresa order by id limit 1"));
  PgDataSet& e = *ds;
  QJsonObject o;
  o.insert(QStringLiteral("cnpj"), OnlyDigits(FieldText(e, "cnpj")));
  o.insert(QStringLiteral("razao_social"), FieldText(e, "razao_social"));
  PutIf(o, "nome_fantasia", FieldText(e, "nome_fantasia"));
  PutIf(o, "ie", OnlyDigits(FieldText(e, "ie")));
  PutIf(o, "im", OnlyDigits(FieldText(e, "im")));
  o.insert(QStringLiteral("crt"), e.FieldByName(QStringLiteral("crt")).AsInteger());
  QJsonObject end;
  end.insert(QStringLiteral("logradouro"), FieldText(e, "logradouro"));
  PutIf(end, "numero", FieldText(e, "numero"));
  PutIf(end, "complemento", FieldText(e, "complemento"));
  end.insert(QStringLiteral("bairro"), FieldText(e, "bairro"));
  end.insert(QStringLiteral("cod_municipio"), e.FieldByName(QStringLiteral("cod_municipio")).AsInteger());
  end.insert(QStringLiteral("municipio"), FieldText(e, "cidade"));
  end.insert(QStringLiteral("uf"), FieldText(e, "uf"));
  // Codes like this go out as text so that leading zeros survive: 01234-567 becomes "01234567".
  PutIf(end, "cep", OnlyDigits(FieldText(e, "cep")));
  o.insert(QStringLiteral("endereco"), end);
  PutIf(o, "fone", OnlyDigits(FieldText(e, "fone")));
  PutIf(o, "email", FieldText(e, "email"));
  // The block depends on the token alone: a csc_id without a token is not sent.
  if (!FieldText(e, "csc_token").isEmpty())
    o.insert(QStringLiteral("nfce"), QJsonObject{{QStringLiteral("csc_id"), FieldText(e, "csc_id")},
                                                 {QStringLiteral("csc_token"), FieldText(e, "csc_token")}});
  o.insert(QStringLiteral("nfse"), QJsonObject{{QStringLiteral("provedor"), FieldText(e, "nfse_provedor")},
                                               {QStringLiteral("aliquota_iss"), Num(e.FieldByName(QStringLiteral("aliquota_iss")).AsMoney())}});

  const TApiResposta resp = ApiRequest("POST", FUrlNFe + QStringLiteral("/api/v1/empresas"), &o);
  const QJsonDocument doc = QJsonDocument::fromJson(resp.Corpo);
  const bool success = resp.Status == 200 || resp.Status == 201;
  if (!success || !doc.isObject()) {
    // The service's own reason can be quoted only from a JSON object. A 200 or 201 with an
    // unreadable body also counts as a refusal and falls to the message with the HTTP status.
    if (doc.isObject() && !success)
      throw EErpFiscal(QStringLiteral("API fiscal recusou a empresa: ") + doc.object().value(QStringLiteral("erro")).toString());
    throw EErpFiscal(QStringLiteral("API fiscal recusou a empresa (HTTP %1).").arg(resp.Status));
  }
  FEmpresaApiId = int(JsonInt(doc.object().value(QStringLiteral("id"))));
  return FEmpresaApiId;
}

// Common head of both kinds of document. It may have to register the company first, so merely
// building the JSON can throw EApiForaDoAr or EErpFiscal before any document is posted.
QJsonObject TErpFiscalApi::ApiEnvelope(const QString& referencia) {
  QJsonObject o;
  o.insert(QStringLiteral("empresa_id"), EnsureApiCompany());
  // Any value other than 1 selects homologacao, so production has to be configured explicitly.
  o.insert(QStringLiteral("ambiente"), FAmbiente == 1 ? QStringLiteral("producao") : QStringLiteral("homologacao"));
  o.insert(QStringLiteral("simular"), FSimular);
  o.insert(QStringLiteral("referencia"), referencia);
  return o;
}

// Serves NF-e and NFC-e alike. The amounts are those of the built note, only rounded to four
// decimals by Num; nothing is recalculated here, so totals must already agree when the note
// arrives.
QJsonObject TErpFiscalApi::NFeToJson(const TNFeComponent& c, const QString& referencia) {
  QJsonObject o = ApiEnvelope(referencia);
  const nfe::Note& n = c.Note;
  o.insert(QStringLiteral("natureza_operacao"), n.ide.natOp);
  // The position in the pack's presence list: "other" (9) is the seventh.
  o.insert(QStringLiteral("presenca"), n.ide.indPres == 9 ? 6 : n.ide.indPres);
  if (n.ide.mod == 55) o.insert(QStringLiteral("consumidor_final"), n.ide.indFinal == 1);
  PutIf(o, "informacoes_complementares", n.infCpl);
  PutIf(o, "informacoes_fisco", n.infAdFisco);
  // CNPJ wins over CPF. With neither, the whole destinatario block is left out, even if the note
  // has a name, which is the usual case of an unidentified consumer.
  const QString doc = n.dest.CNPJ.isEmpty() ? n.dest.CPF : n.dest.CNPJ;
  if (!doc.isEmpty()) {
    QJsonObject d;
    d.insert(QStringLiteral("cpf_cnpj"), doc);
    PutIf(d, "nome", n.dest.xNome);
    PutIf(d, "ie", n.dest.IE);
    d.insert(QStringLiteral("indicador_ie"), n.dest.indIEDest);
    PutIf(d, "email", n.dest.email);
    PutIf(d, "fone", n.dest.ender.fone);
    const nfe::Address& a = n.dest.ender;
    // Without a municipality code the address is dropped as a whole and not sent in part.
    if (n.dest.hasAddress && a.cMun > 0) {
      QJsonObject e;
      e.insert(QStringLiteral("logradouro"), a.xLgr);
      PutIf(e, "numero", a.nro);
      PutIf(e, "complemento", a.xCpl);
      e.insert(QStringLiteral("bairro"), a.xBairro);
      e.insert(QStringLiteral("cod_municipio"), a.cMun);
      e.insert(QStringLiteral("municipio"), a.xMun);
      e.insert(QStringLiteral("uf"), a.UF);
      // The CEP is held as a number and has lost its leading zeros: 1234567 goes out as
      // "01234567".
      if (a.CEP > 0) e.insert(QStringLiteral("cep"), QStringLiteral("%1").arg(a.CEP, 8, 10, QLatin1Char('0')));
      d.insert(QStringLiteral("endereco"), e);
    }
    o.insert(QStringLiteral("destinatario"), d);
  }
  QJsonArray itens;
  for (const nfe::Item& it : n.items) {
    QJsonObject i;
    i.insert(QStringLiteral("codigo"), it.cProd);
    // "SEM GTIN" is the NF-e wording for an item without a barcode; for the service the key is
    // simply absent.
    if (it.cEAN != u"SEM GTIN") PutIf(i, "ean", it.cEAN);
    i.insert(QStringLiteral("descricao"), it.xProd);
    i.insert(QStringLiteral("ncm"), it.NCM);
    PutIf(i, "cest", it.CEST);
    i.insert(QStringLiteral("cfop"), it.CFOP);
    i.insert(QStringLiteral("unidade"), it.uCom);
    i.insert(QStringLiteral("quantidade"), Num(it.qCom));
    i.insert(QStringLiteral("valor_unitario"), Num(it.vUnCom));
    i.insert(QStringLiteral("valor_bruto"), Num(it.vProd));
    // Discount, freight and other expenses appear only when above zero, so a missing key stands
    // for no amount.
    if (it.vDesc > Money()) i.insert(QStringLiteral("desconto"), Num(it.vDesc));
    if (it.vFrete > Money()) i.insert(QStringLiteral("frete"), Num(it.vFrete));
    if (it.vOutro > Money()) i.insert(QStringLiteral("outras_despesas"), Num(it.vOutro));
    QJsonObject icms;
    icms.insert(QStringLiteral("origem"), it.icms.orig);
    // CRT 3 is the normal tax regime, whose items carry a CST and ICMS amounts. Every other value
    // takes the branch below, which sends the CSOSN and no amounts.
    if (n.emitter.CRT == 3) {
      icms.insert(QStringLiteral("cst"), it.icms.CST);
      // The base is optional, and absent or zero means that only origem and cst are sent. The FCP
      // fields sit inside this block, so they need a positive ICMS base as well as a positive
      // vFCP.
      if (it.icms.vBC && *it.icms.vBC > Money()) {
        icms.insert(QStringLiteral("modalidade_bc"), 3);
        icms.insert(QStringLiteral("base_calculo"), Num(*it.icms.vBC));
        icms.insert(QStringLiteral("aliquota"), Num(it.icms.pICMS.value_or(Money())));
        icms.insert(QStringLiteral("valor"), Num(it.icms.vICMS.value_or(Money())));
        if (it.icms.pRedBC && *it.icms.pRedBC > Money()) icms.insert(QStringLiteral("reducao_bc"), Num(*it.icms.pRedBC));
        if (it.icms.vFCP && *it.icms.vFCP > Money()) {
          icms.insert(QStringLiteral("base_calculo_fcp"), Num(it.icms.vBCFCP.value_or(Money())));
          icms.insert(QStringLiteral("aliquota_fcp"), Num(it.icms.pFCP.value_or(Money())));
          icms.insert(QStringLiteral("valor_fcp"), Num(*it.icms.vFCP));
        }
      }
    } else {
      icms.insert(QStringLiteral("csosn"), it.icms.CSOSN);
    }
    i.insert(QStringLiteral("icms"), icms);
    // The tax amount decides, not the base: an item with a base of 100 and a rate of 0 has no
    // amount and sends only its cst.
    auto pisCofins = [](const nfe::PisCofins& t) {
      QJsonObject p{{QStringLiteral("cst"), t.CST}};
      if (t.v && *t.v > Money()) {
        p.insert(QStringLiteral("base_calculo"), Num(t.vBC.value_or(Money())));
        p.insert(QStringLiteral("aliquota"), Num(t.p.value_or(Money())));
        p.insert(QStringLiteral("valor"), Num(*t.v));
      }
      return p;
    };
    i.insert(QStringLiteral("pis"), pisCofins(it.pis));
    i.insert(QStringLiteral("cofins"), pisCofins(it.cofins));
    itens.append(i);
  }
  o.insert(QStringLiteral("itens"), itens);
  o.insert(QStringLiteral("transporte"), QJsonObject{{QStringLiteral("modalidade"), n.modFrete}});
  QJsonArray pags;
  for (const nfe::Payment& p : n.pag) {
    QJsonObject j;
    j.insert(QStringLiteral("forma"), p.tPag);
    j.insert(QStringLiteral("valor"), Num(p.vPag));
    // Only the value 1 is passed on; an unset indPag or any other value leaves the key out.
    if (p.indPag && *p.indPag == 1) j.insert(QStringLiteral("indicador"), 1);
    PutIf(j, "descricao", p.xPag);
    pags.append(j);
  }
  o.insert(QStringLiteral("pagamentos"), pags);
  o.insert(QStringLiteral("valor_total"), Num(n.total.vNF));
  return o;
}

QJsonObject TErpFiscalApi::NFSeToJson(const TNFSeComponent& c, const QString& referencia) {
  QJsonObject o = ApiEnvelope(referencia);
  const nfse::Dps& d = c.Rps;
  QJsonObject t;
  PutIf(t, "cpf_cnpj", d.toma.doc);
  t.insert(QStringLiteral("nome"), d.toma.nome);
  PutIf(t, "email", d.toma.email);
  PutIf(t, "fone", d.toma.fone);
  // cMun is text here. Blank or non-numeric text parses to 0, and the address is then left out,
  // while the customer's name is still sent.
  if (d.toma.cMun.trimmed().toInt() > 0) {
    QJsonObject e;
    e.insert(QStringLiteral("logradouro"), d.toma.xLgr);
    PutIf(e, "numero", d.toma.nro);
    PutIf(e, "complemento", d.toma.xCpl);
    e.insert(QStringLiteral("bairro"), d.toma.xBairro);
    e.insert(QStringLiteral("cod_municipio"), d.toma.cMun.trimmed().toInt());
    e.insert(QStringLiteral("municipio"), d.toma.xMun);
    e.insert(QStringLiteral("uf"), d.toma.UF);
    PutIf(e, "cep", d.toma.CEP);
    t.insert(QStringLiteral("endereco"), e);
  }
  o.insert(QStringLiteral("tomador"), t);
  // Gross value and discount go out separately, and aliquota and iss are taken from the built
  // document without recalculation.
  QJsonObject v{{QStringLiteral("servicos"), Num(d.vServ)},
                {QStringLiteral("desconto_incondicionado"), Num(d.vDescIncond)},
                {QStringLiteral("aliquota"), Num(d.pAliq)},
                {QStringLiteral("iss"), Num(d.vISSQN)},
                {QStringLiteral("iss_retido"), false}};
  o.insert(QStringLiteral("servico"), QJsonObject{{QStringLiteral("item_lista_servico"), d.itemListaServico},
                                                  {QStringLiteral("codigo_tributacao_nacional"), d.cTribNac},
                                                  {QStringLiteral("discriminacao"), d.xDescServ},
                                                  {QStringLiteral("valores"), v}});
  return o;
}

// Sorts the answer three ways. A body that is not a JSON object gives pendente and stores nothing.
// Status 200, 201 or 422 with a non-zero id is stored, so a refused document that the service has
// registered keeps a row too. Anything else gives only a message. An unreachable service is not
// handled here: EApiForaDoAr passes through to the caller.
TErpFiscalResult TErpFiscalApi::PostApiDocument(const QString& kind, const QString& origem, int64_t origemId,
                                                const QJsonObject& doc, const QString& destinatario, Money valor) {
  TErpFiscalResult r;
  r.Modelo = ModeloOf(kind);
  // Marks the one request whose arrival could create a document. If ApiRequest throws, the reset
  // below is skipped, so the catch in EmitirNFCe still finds the flag set and knows it was the
  // document's POST that failed.
  FPostingDocument = true;
  const TApiResposta resp = ApiRequest("POST", ApiUrl(kind, QStringLiteral("/api/v1/") + kind), &doc);
  FPostingDocument = false;
  const QJsonDocument parsed = QJsonDocument::fromJson(resp.Corpo);
  if (!parsed.isObject()) {
    r.Status = QStringLiteral("pendente");
    r.Mensagem = QStringLiteral("Resposta inválida da API fiscal (HTTP %1).").arg(resp.Status);
    return r;
  }
  const QJsonObject answer = parsed.object();
  if ((resp.Status == 200 || resp.Status == 201 || resp.Status == 422) && JsonInt(answer.value(QStringLiteral("id"))) != 0) {
    const int64_t id = IngestApiDocument(kind, origem, origemId, answer, destinatario, valor);
    // Read back from the table, so the caller gets what was stored, with the status already
    // normalised.
    r = LoadResult(id);
    if (Issued(r.Status)) {
      // The document stands even when its PDF cannot be fetched.
      try {
        r.PdfPath = GerarPdf(id);
      } catch (const Exception& e) {
        r.Mensagem += QStringLiteral(" (PDF não gerado: %1)").arg(e.Message());
      }
    } else {
      // LoadResult reports cancelada as Ok, but as the answer to an emission it is no success;
      // without this, EmitirNFe would mark the order as faturado.
      r.Ok = false;
    }
    return r;
  }
  QString text = answer.value(QStringLiteral("erro")).toString();
  if (text.isEmpty()) text = answer.value(QStringLiteral("motivo")).toString();
  // With a 422 the service's reason is shown as it stands. Other statuses get the code in front: a
  // 500 with erro "x" reads "API fiscal (HTTP 500): x".
  if (resp.Status != 422) text = QStringLiteral("API fiscal (HTTP %1): %2").arg(resp.Status).arg(text);
  r.Mensagem = text;
  r.Status = QStringLiteral("pendente");
  r.Ok = false;
  return r;
}

// Stores the service's answer as a new row, or refreshes the row that already has this id, and
// returns the local id. The XML is fetched before the transaction begins, so no transaction stays
// open while the network is slow.
int64_t TErpFiscalApi::IngestApiDocument(const QString& kind, const QString& origem, int64_t origemId, const QJsonObject& answer,
                                         const QString& destinatario, Money valor) {
  // A table name cannot be a bound parameter and is pasted into the last update, so it has to come
  // from this lookup and not from origem itself.
  const QString table = FiscalOriginTable(origem);
  const int64_t apiId = JsonInt(answer.value(QStringLiteral("id")));
  const QString status = NormalStatus(answer.value(QStringLiteral("status")).toString());
  QString message = answer.value(QStringLiteral("motivo")).toString();
  const QString numeroNfse = JsonText(answer.value(QStringLiteral("numero_nfse"))).trimmed();
  // Number 123 with motivo "Emitida" gives "NFS-e 123 Emitida"; without a motivo, the trim leaves
  // "NFS-e 123".
  if (kind == u"nfse" && !numeroNfse.isEmpty()) message = (QStringLiteral("NFS-e ") + numeroNfse + u' ' + message).trimmed();
  QString xml;
  if (Issued(status)) {
    // A failed download leaves the XML empty: the document itself is already
    // accepted by the service and must be stored.
    try {
      const TApiResposta x = ApiRequest("GET", ApiUrl(kind, QStringLiteral("/api/v1/%1/%2/xml").arg(kind).arg(apiId)), nullptr);
      if (x.Status == 200) xml = QString::fromUtf8(x.Corpo);
    } catch (const EApiForaDoAr&) {
    }
  }
  const QString modelo = ModeloOf(kind);
  const QJsonValue serieV = answer.value(QStringLiteral("serie"));
  // Only a missing or null serie becomes 1; a 0 sent by the service stays 0.
  const int serie = serieV.isUndefined() || serieV.isNull() ? 1 : int(JsonInt(serieV));
  const int numero = int(JsonInt(answer.value(QStringLiteral("numero"))));
  const QString chave = JsonText(answer.value(QStringLiteral("chave")));
  const int ambiente = int(JsonInt(answer.value(QStringLiteral("ambiente"))));
  const QString protocolo = JsonText(answer.value(QStringLiteral("protocolo")));
  int64_t id = 0;
  // Setting aside the abandoned attempt, storing the document and linking the origin belong
  // together: a failure halfway must not leave a stored document without its link.
  RunInTransaction(FConn, [&] {
    // The id alone could be ambiguous, since NFS-e may be served from another address than NF-e
    // and NFC-e; modelo keeps them apart.
    id = VariantToInt64(FConn.Scalar(QStringLiteral("select id from documento_fiscal where api_id = :a and modelo = :m"),
                                     {L(apiId), modelo}),
                        0);
    if (id <= 0) {
      // A local attempt that died before sending left its number reserved; the
      // service's document takes the origin's place.
      FConn.Exec(QStringLiteral("update documento_fiscal set status = 'rejeitada', motivo = :m where origem = :o and "
                                "origem_id = :i and modelo = :mo and status = 'pendente' and api_id is null and "
                                "coalesce(xml, '') = ''"),
                 {QStringLiteral("Numeração reservada e não usada: a emissão foi interrompida antes do envio."), origem,
                  L(origemId), modelo});
      id = VariantToInt64(
          FConn.Scalar(QStringLiteral("insert into documento_fiscal (modelo, serie, numero, chave, status, ambiente, protocolo, "
                                      "motivo, origem, origem_id, destinatario, valor, xml, api_id, numero_nfse) values (:mo, :s, "
                                      ":n, :c, :st, :a, :p, :m, :o, :oi, :d, :v, :x, :api, nullif(:nn, '')) returning id"),
                       {modelo, serie, numero, chave, status, ambiente, protocolo, message, origem, L(origemId), destinatario,
                        QVariant::fromValue(valor), xml, L(apiId), numeroNfse}),
          0);
    } else {
      // An answer without numero_nfse keeps the stored number: '' becomes null and coalesce falls
      // back to the column. Ambiente, origin, destinatario and valor stay as first inserted.
      FConn.Exec(QStringLiteral("update documento_fiscal set serie = :s, numero = :n, chave = :c, status = :st, protocolo = :p, "
                                "motivo = :mo, xml = :x, numero_nfse = coalesce(nullif(:nn, ''), numero_nfse), "
                                "emitido_em = now() where id = :id"),
                 {serie, numero, chave, status, protocolo, message, xml, numeroNfse, L(id)});
    }
    // A rejected or pending answer leaves the origin's link as it was.
    if (Issued(status))
      FConn.Exec(QStringLiteral("update %1 set documento_fiscal_id = :d where id = :id").arg(table), {L(id), L(origemId)});
  });
  return id;
}

// A missing row gives a result with a message and not an exception. Ok is wide here, taking in
// contingencia and cancelada; PostApiDocument and Cancelar narrow it for their own purposes.
TErpFiscalResult TErpFiscalApi::LoadResult(int64_t id) {
  TErpFiscalResult r;
  auto ds = FConn.Open(QStringLiteral("select * from documento_fiscal where id = :id"), {L(id)});
  if (ds->Eof()) {
    r.Mensagem = QStringLiteral("Documento fiscal não encontrado.");
    return r;
  }
  r.DocumentoId = id;
  r.Modelo = FieldText(*ds, "modelo");
  r.Serie = ds->FieldByName(QStringLiteral("serie")).AsInteger();
  r.Numero = ds->FieldByName(QStringLiteral("numero")).AsInteger();
  r.Chave = FieldText(*ds, "chave");
  r.Status = FieldText(*ds, "status");
  r.Protocolo = FieldText(*ds, "protocolo");
  r.Mensagem = FieldText(*ds, "motivo");
  r.Ok = Issued(r.Status) || r.Status == u"contingencia" || r.Status == u"cancelada";
  return r;
}

// Keeps one origin from being issued twice, provided the caller already holds the origin's lock.
// contingencia counts as issued, because that note exists and only awaits transmission; rejeitada,
// pendente and cancelada do not, so the origin can be issued again. The newest match wins, and r
// is left untouched when the result is false.
bool TErpFiscalApi::FindIssued(const QString& origem, int64_t origemId, TErpFiscalResult& r) {
  const int64_t id = VariantToInt64(
      FConn.Scalar(QStringLiteral("select id from documento_fiscal where origem = :o and origem_id = :i and "
                                  "status in ('autorizada', 'simulada', 'contingencia') order by id desc limit 1"),
                   {origem, L(origemId)}),
      0);
  if (id <= 0) return false;
  r = LoadResult(id);
  r.Mensagem = QStringLiteral("Documento já emitido para esta origem.");
  // A failed PDF is only added to the message; the caller must still learn that the document
  // exists.
  try {
    r.PdfPath = GerarPdf(id);
  } catch (const Exception& e) {
    r.Mensagem += QStringLiteral(" (PDF não gerado: %1)").arg(e.Message());
  }
  return true;
}

namespace {
// Name, then CNPJ, then CPF; empty for an unidentified consumer.
QString DestOf(const nfe::Note& n) {
  if (!n.dest.xNome.isEmpty()) return n.dest.xNome;
  return n.dest.CNPJ.isEmpty() ? n.dest.CPF : n.dest.CNPJ;
}
}  // namespace

TErpFiscalResult TErpFiscalApi::EmitirNFCe(int64_t AVendaId) {
  // The lock has to come before FindIssued: otherwise two stations could both find nothing and
  // both post the sale. It is held until the method returns, the local fallback included.
  const TFiscalLock lock(FConn, QStringLiteral("venda"), AVendaId);
  TErpFiscalResult r;
  if (FindIssued(QStringLiteral("venda"), AVendaId, r)) return r;
  RequireTillSettled(FConn, AVendaId);
  try {
    std::unique_ptr<TNFeComponent> c = BuildNFCe(FConn, AVendaId);
    const QJsonObject doc = NFeToJson(*c, QStringLiteral("venda-%1").arg(AVendaId));
    return PostApiDocument(QStringLiteral("nfce"), QStringLiteral("venda"), AVendaId, doc, DestOf(c->Note), c->Note.total.vNF);
  } catch (const EApiForaDoAr& e) {
    // Only when the document certainly never reached the service: otherwise
    // the sale could end up with two NFC-e, and the retry posts the same reference.
    const bool documentMayHaveArrived = FPostingDocument && e.RequestSent();
    // The exception skipped the reset in PostApiDocument, so the flag is cleared here for the next
    // emission.
    FPostingDocument = false;
    // A refused connection during the document's POST has RequestSent false, so local issue is
    // still possible; a time-out while waiting for the answer has it true, and the exception goes
    // on to the caller. A failure while registering the company comes before any document was
    // posted. Simulation mode also rethrows, so that a trial sale does not turn into a local note.
    if (documentMayHaveArrived || FSimular || ErpConfig().PdvSerieNfce == 0 || !CanIssueOfflineLocally(FConn)) throw;
    return NewFiscalLocal(FConn, true)->EmitirNFCe(AVendaId);
  }
}

TErpFiscalResult TErpFiscalApi::EmitirNFe(int APedidoVendaId) {
  const TFiscalLock lock(FConn, QStringLiteral("pedido_venda"), APedidoVendaId);
  // Checked under the lock and before anything is looked up or built, so a cancelled order stops
  // here.
  RequirePedidoNaoCancelado(FConn, APedidoVendaId);
  TErpFiscalResult r;
  if (FindIssued(QStringLiteral("pedido_venda"), APedidoVendaId, r)) return r;
  std::unique_ptr<TNFeComponent> c = BuildNFe(FConn, APedidoVendaId);
  const QJsonObject doc = NFeToJson(*c, QStringLiteral("pedido-%1").arg(APedidoVendaId));
  r = PostApiDocument(QStringLiteral("nfe"), QStringLiteral("pedido_venda"), APedidoVendaId, doc, DestOf(c->Note), c->Note.total.vNF);
  // Only an order still aberto moves to faturado; any other status is left alone. A document found
  // by FindIssued returned earlier and does not reach this update.
  if (r.Ok) FConn.Exec(QStringLiteral("update pedido_venda set status = 'faturado' where id = :id and status = 'aberto'"), {APedidoVendaId});
  return r;
}

TErpFiscalResult TErpFiscalApi::EmitirNFSe(int AOrdemServicoId) {
  const TFiscalLock lock(FConn, QStringLiteral("ordem_servico"), AOrdemServicoId);
  TErpFiscalResult r;
  if (FindIssued(QStringLiteral("ordem_servico"), AOrdemServicoId, r)) return r;
  std::unique_ptr<TNFSeComponent> c = BuildNFSe(FConn, AOrdemServicoId);
  const QJsonObject doc = NFSeToJson(*c, QStringLiteral("os-%1").arg(AOrdemServicoId));
  // The value kept in documento_fiscal is vBC, while the JSON carries vServ and the discount
  // separately.
  return PostApiDocument(QStringLiteral("nfse"), QStringLiteral("ordem_servico"), AOrdemServicoId, doc, c->Rps.toma.nome, c->Rps.vBC);
}

// Asks the service each time and does not look for an earlier file. Failures throw;
// PostApiDocument and FindIssued turn them into a note in the message, so a direct caller must
// expect them.
QString TErpFiscalApi::GerarPdf(int64_t ADocumentoId) {
  auto ds = FConn.Open(QStringLiteral("select modelo, numero, chave, api_id from documento_fiscal where id = :id"), {L(ADocumentoId)});
  if (ds->Eof()) throw EErpFiscal(QStringLiteral("Documento fiscal não encontrado."));
  if (ds->FieldByName(QStringLiteral("api_id")).IsNull()) return NewFiscalLocal(FConn, false)->GerarPdf(ADocumentoId);
  const QString modelo = FieldText(*ds, "modelo");
  const QString kind = KindOf(modelo);
  const QString chave = FieldText(*ds, "chave");
  const int64_t apiId = ds->FieldByName(QStringLiteral("api_id")).AsLargeInt();
  // NF-e and NFC-e files are named after their key. NFS-e, or a document without a key, uses its
  // number: 12 gives rps-12.pdf.
  const QString name = kind != u"nfse" && !chave.isEmpty() ? chave + QStringLiteral(".pdf")
                                                           : QStringLiteral("rps-%1.pdf").arg(ds->FieldByName(QStringLiteral("numero")).AsInteger());
  // The key comes from the service: never let it name a file outside the folder.
  if (name.contains(u'/') || name.contains(u'\\') || name.startsWith(u'.'))
    throw EErpFiscal(QStringLiteral("Chave de documento inválida: %1").arg(chave));
  const QString path = DocumentFolder(modelo) + u'/' + name;
  const TApiResposta resp = ApiRequest("GET", ApiUrl(kind, QStringLiteral("/api/v1/%1/%2/pdf").arg(kind).arg(apiId)), nullptr);
  // Checked before saving, so an error body does not end up on disk under a PDF name.
  if (resp.Status != 200) throw EErpFiscal(QStringLiteral("API fiscal não devolveu o PDF (HTTP %1).").arg(resp.Status));
  SaveDocumentFile(path, resp.Corpo);
  return path;
}

TErpFiscalResult TErpFiscalApi::Cancelar(int64_t ADocumentoId, const QString& AJustificativa) {
  // A second station cancelling the same note waits here and then finds it cancelled.
  const TFiscalLock lock(FConn, QStringLiteral("documento_fiscal"), ADocumentoId);
  TErpFiscalResult r = LoadResult(ADocumentoId);
  const bool loaded = r.Ok;
  // Cleared at once, so the early returns below that hand back r report failure; only the reload
  // after a confirmed cancellation sets Ok again. A missing, pending or rejected document has
  // loaded false and returns with its stored message.
  r.Ok = false;
  if (!loaded) return r;
  const int64_t apiId = VariantToInt64(FConn.Scalar(QStringLiteral("select api_id from documento_fiscal where id = :id"), {L(ADocumentoId)}), 0);
  // A null api_id reads as 0. This comes before the status checks, so the local issuer applies its
  // own rules to its documents, contingencia included.
  if (apiId == 0) return NewFiscalLocal(FConn, false)->Cancelar(ADocumentoId, AJustificativa);
  if (r.Status == u"cancelada") {
    r.Mensagem = QStringLiteral("Esta nota já foi cancelada.");
    return r;
  }
  // A document is cancelled once; a second request would only confuse the service.
  if (!Issued(r.Status)) {
    r.Mensagem = QStringLiteral("Documento %1 não pode ser cancelado.").arg(r.Status);
    return r;
  }
  const QString just = AJustificativa.trimmed();
  const QString kind = KindOf(r.Modelo);
  const QJsonObject body{{QStringLiteral("justificativa"), just}};
  const TApiResposta resp = ApiRequest("POST", ApiUrl(kind, QStringLiteral("/api/v1/%1/%2/cancelar").arg(kind).arg(apiId)), &body);
  const QJsonDocument parsed = QJsonDocument::fromJson(resp.Corpo);
  if (!parsed.isObject()) {
    r.Mensagem = QStringLiteral("Resposta inválida da API fiscal (HTTP %1).").arg(resp.Status);
    return r;
  }
  const QJsonObject a = parsed.object();
  // Both signs are needed, HTTP 200 and status cancelada. Otherwise the local row stays unchanged
  // and the service's erro, or failing that its motivo, explains why.
  if (resp.Status != 200 || a.value(QStringLiteral("status")).toString() != u"cancelada") {
    r.Mensagem = a.value(QStringLiteral("erro")).toString();
    if (r.Mensagem.isEmpty()) r.Mensagem = a.value(QStringLiteral("motivo")).toString();
    return r;
  }
  // The status condition makes the row count meaningful: 0 means the row was no longer autorizada
  // or simulada when the update ran. The reloaded result could still be Ok for a row already
  // cancelada, so the check below overrides it.
  const int64_t n = FConn.Exec(QStringLiteral("update documento_fiscal set status = 'cancelada', motivo = :m where id = :id and "
                                              "status in ('autorizada', 'simulada')"),
                               {QStringLiteral("Cancelada: ") + just, L(ADocumentoId)});
  r = LoadResult(ADocumentoId);
  if (n != 1) {
    r.Ok = false;
    r.Mensagem = QStringLiteral("Esta nota já foi cancelada.");
  }
  return r;
}

// The notes counted here have no api_id, so the local issuer transmits them. Counting first avoids
// creating that issuer when nothing is waiting.
int TErpFiscalApi::TransmitirContingencias() {
  const int64_t n = VariantToInt64(FConn.Scalar(QStringLiteral("select count(*) from documento_fiscal where modelo = '65' and "
                                                               "status = 'contingencia' and api_id is null")),
                                   0);
  if (n > 0) return NewFiscalLocal(FConn, false)->TransmitirContingencias();
  return 0;
}

// Reports every outcome as text for display, failures included. Simulation mode answers without
// any request; otherwise the company is registered first if needed, because the query carries its
// id. Only modelo 65 is asked about.
QString TErpFiscalApi::StatusServico() {
  if (FSimular) return QStringLiteral("API fiscal em modo simulação: notas sem valor fiscal, sem certificado nem SEFAZ.");
  try {
    const int empresa = EnsureApiCompany();
    const TApiResposta resp = ApiRequest("GET", FUrlNFe + QStringLiteral("/api/v1/sefaz/status?empresa_id=%1&modelo=65").arg(empresa), nullptr);
    const QJsonDocument parsed = QJsonDocument::fromJson(resp.Corpo);
    if (!parsed.isObject()) return QStringLiteral("API fiscal respondeu HTTP %1.").arg(resp.Status);
    const QJsonObject a = parsed.object();
    if (resp.Status == 200)
      return QStringLiteral("SEFAZ %1: %2").arg(a.value(QStringLiteral("uf")).toString(), a.value(QStringLiteral("motivo")).toString());
    return QStringLiteral("SEFAZ indisponível: ") + a.value(QStringLiteral("erro")).toString();
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
}

// Each call of the factory creates a new issuer, which reads the settings afresh and has no
// company id yet. The issuer keeps only a reference to conn, so the connection must outlive it.
void InstallApiFiscal() {
  RegisterApiFiscal([](PgConnection& conn) -> std::shared_ptr<IErpFiscal> { return std::make_shared<TErpFiscalApi>(conn); });
}
