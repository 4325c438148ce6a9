// The postal-code and company-registry look-ups of the registration form:
// synchronous, short time-outs, silent on every failure.
#include "Nimbo.Lookups.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

#include "DocumentNumbers.h"
#include "Erp.Config.h"
#include "HttpClient.h"
#include "IniFile.h"
#include "Json.h"
#include "Nimbo.Crud.h"
#include "UI.Input.h"

// Turns a typed postal code or CNPJ into values for the form's fields by asking a web service.
// Each look-up cuts the input down to digits and checks it, and the form's fields, before any
// request; it then gets a JSON object through FetchJson and copies the values across with
// SetValue. The base addresses come from one settings object, shared by both look-ups. The calling
// thread waits for the answer.
TLookupSettings TLookupSettings::Load(const QString& AIniFile) {
  IniFile ini(AIniFile);
  TLookupSettings s;
  s.CepBaseUrl = ini.ReadString(QStringLiteral("consultas"), QStringLiteral("cep"), QStringLiteral("https://viacep.com.br"));
  s.CnpjBaseUrl =
      ini.ReadString(QStringLiteral("consultas"), QStringLiteral("cnpj"), QStringLiteral("https://brasilapi.com.br"));
  return s;
}

TLookupSettings& TLookupSettings::Current() {
  // The static is filled by the first call only. The reference is writable, so a value set through
  // it holds for later look-ups.
  static TLookupSettings one = Load(TErpConfig::FileName());
  return one;
}

namespace {

QString BaseOf(const QString& AUrl) {
  // Callers append a path that starts with a slash, so trailing ones are dropped: a base ending in
  // "//" loses both.
  QString b = AUrl.trimmed();
  while (b.endsWith(u'/')) b.chop(1);
  return b;
}

// The JSON object of a 200 answer; none on any failure.
std::optional<QJsonObject> FetchJson(const QString& AUrl, int ATimeoutMs) {
  // Anything thrown on the way becomes the same empty result as a bad answer, so callers have one
  // case to test.
  try {
    HttpRequest req;
    req.Url = AUrl;
    req.ConnectTimeoutMs = ATimeoutMs;
    req.ResponseTimeoutMs = ATimeoutMs;
    req.SetHeader("Accept", "application/json");
    const HttpResponse resp = HttpSend(req);
    if (resp.Status != 200) return std::nullopt;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(resp.Body, &err);
    // Valid JSON with an array or a bare value at its root is refused too.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

void TErpCrudView::LookupCep(TUIInput* AInput) {
  if (!AInput) return;
  const QString digits = OnlyDigits(AInput->Value());
  // A partly typed code, or a form with no address to fill, ends here without a request.
  if (digits.size() != 8 || !FEntity->HasField(QStringLiteral("logradouro"))) return;
  const std::optional<QJsonObject> o =
      FetchJson(BaseOf(TLookupSettings::Current().CepBaseUrl) + QStringLiteral("/ws/") + digits + QStringLiteral("/json/"),
                3000);
  // An unknown postal code is still answered with status 200; the "erro" key is what tells it
  // apart.
  if (!o || o->contains(QStringLiteral("erro"))) return;
  const QJsonValue v(*o);
  SetValue(QStringLiteral("logradouro"), JsonStr(v, QStringLiteral("logradouro")));
  SetValue(QStringLiteral("bairro"), JsonStr(v, QStringLiteral("bairro")));
  SetValue(QStringLiteral("cidade"), JsonStr(v, QStringLiteral("localidade")));
  SetValue(QStringLiteral("uf"), JsonStr(v, QStringLiteral("uf")));
  if (FEntity->HasField(QStringLiteral("cod_municipio"))) {
    bool ok = false;
    // The code arrives as text; whatever does not parse as a whole number is stored as 0.
    const qlonglong ibge = JsonStr(v, QStringLiteral("ibge")).toLongLong(&ok);
    SetValue(QStringLiteral("cod_municipio"), qlonglong(ok ? ibge : 0));
  }
}

void TErpCrudView::LookupCnpj(TUIInput* AInput) {
  if (!AInput) return;
  const QString digits = OnlyDigits(AInput->Value());
  if (!CnpjOk(digits) || digits.size() != 14 || !FEntity->HasField(QStringLiteral("nome"))) return;
  const QVariant nome = GetValue(QStringLiteral("nome"));
  // A name already filled in ends the look-up, so registry data does not replace it. LookupCep has
  // no such test and overwrites the address.
  if (nome.isValid() && !nome.isNull() && !nome.toString().isEmpty()) return;
  const std::optional<QJsonObject> o =
      FetchJson(BaseOf(TLookupSettings::Current().CnpjBaseUrl) + QStringLiteral("/api/cnpj/v1/") + digits, 4000);
  if (!o || !o->contains(QStringLiteral("razao_social"))) return;
  const QJsonValue v(*o);
  SetValue(QStringLiteral("nome"), JsonStr(v, QStringLiteral("razao_social")));
  if (FEntity->HasField(QStringLiteral("fantasia"))) SetValue(QStringLiteral("fantasia"), JsonStr(v, QStringLiteral("nome_fantasia")));
  if (FEntity->HasField(QStringLiteral("tipo"))) SetValue(QStringLiteral("tipo"), QStringLiteral("J"));
  if (FEntity->HasField(QStringLiteral("cep"))) SetValue(QStringLiteral("cep"), JsonStr(v, QStringLiteral("cep")));
  // This one test covers the whole address group: the four fields after it are set without a check
  // of their own.
  if (FEntity->HasField(QStringLiteral("logradouro"))) {
    SetValue(QStringLiteral("logradouro"), JsonStr(v, QStringLiteral("logradouro")));
    SetValue(QStringLiteral("numero"), JsonStr(v, QStringLiteral("numero")));
    SetValue(QStringLiteral("bairro"), JsonStr(v, QStringLiteral("bairro")));
    SetValue(QStringLiteral("cidade"), JsonStr(v, QStringLiteral("municipio")));
    SetValue(QStringLiteral("uf"), JsonStr(v, QStringLiteral("uf")));
  }
  ToastInfo(QStringLiteral("Dados do CNPJ preenchidos pela Receita"));
}
