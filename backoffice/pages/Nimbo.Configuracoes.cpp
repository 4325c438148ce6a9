/*
 * Builds the settings pages for the company, its fiscal emission and its users. Functions at the
 * top describe the fields, and the page classes add by hand the controls that are not plain
 * fields: module toggles, certificate and CSRT inputs, the user's password. The company and fiscal
 * pages share a base that keeps them on one row of `empresa` and reloads the session's company
 * after a save. Extra controls follow one cycle: LayoutExtras creates them once and places them,
 * AfterOpen fills or clears them for the record, and SaveDetails writes those that belong to the
 * record. The pages become reachable through the registration at the end.
 */
#include "Nimbo.Configuracoes.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.Local.h"
#include "Erp.Format.h"
#include "Erp.Lojaflux.h"
#include "Erp.Modules.h"
#include "Erp.Session.h"
#include "Nimbo.Entities.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Modules.h"
#include "UI.Card.h"
#include "UI.Painter.h"
#include "UI.Panel.h"
#include "UI.Toggle.h"

// ---- entities -------------------------------------------------------------------------

TErpEntity* EmpresaEntity() {
  // The entity is allocated here and returned raw; the page built on it hands it to
  // TErpEntityOwner, so every call makes a separate one. The module list is not among these
  // fields, because TEmpresaPage reads and writes that column itself.
  auto* e = new TErpEntity(QStringLiteral("empresa"), QStringLiteral("empresa"), QStringLiteral("Empresa e módulos"),
                           QStringLiteral("Empresa"), niStore);
  e->Feminine = true;
  e->OrderBy = QStringLiteral("t.id");
  // A section title, not a record id: fields given the same text belong to the same section.
  const QString id = QStringLiteral("Identificação");
  e->Add(NewField("cnpj", "CNPJ", fkCpfCnpj).InGrid(160).Tip("Preenche razão social e endereço pela Receita").Sec(id));
  e->Add(NewField("razao_social", "Razão social", fkText).Req().Wide(2).InGrid(300).Sec(id));
  e->Add(NewField("nome_fantasia", "Nome fantasia", fkText).Sec(id));
  e->Add(NewField("ie", "Inscrição estadual", fkText).Sec(id));
  e->Add(NewField("im", "Inscrição municipal", fkText).Sec(id));
  // In a choice, the text before the bar is the stored value and the text after it is what the
  // user reads, so "3|Regime normal" stores 3.
  e->Add(NewField("crt", "Regime tributário", fkChoice)
             .Opts({"1|Simples Nacional", "2|Simples (excesso de sublimite)", "3|Regime normal"})
             .Req()
             .Wide(2)
             .Sec(id));
  e->Add(NewField("fone", "Telefone", fkPhone).Sec(id));
  e->Add(NewField("email", "E-mail", fkEmail).Wide(2).Sec(id));
  // AplicarPreset writes a preset's Nicho into this field, so these keys and those of NichoPresets
  // have to agree.
  e->Add(NewField("nicho", "Ramo", fkChoice)
             .Opts({"moda|Loja de roupas", "supermercado|Supermercado", "geral|Loja de variedades", "servicos|Serviços"})
             .Req()
             .Sec(id));
  EnderecoFields(e);
  const QString lf = QStringLiteral("Lojaflux");
  e->Add(NewField("lojaflux_ativo", "Enviar dados ao Lojaflux", fkBool)
             .Wide(2)
             .Tip("Ao ligar, manda também todo o histórico")
             .Sec(lf));
  // The address and the key below depend on the lojaflux_ativo field above; renaming that field
  // means changing both conditions.
  e->Add(NewField("lojaflux_url", "Endereço", fkText).Wide(2).EnableIf("lojaflux_ativo", "True").Sec(lf));
  e->Add(NewField("lojaflux_chave", "Chave de integração", fkText)
             .Hidden()
             .Wide(4)
             .EnableIf("lojaflux_ativo", "True")
             .Tip("No Lojaflux: Configurações > Chaves de integração, com permissão para importar vendas")
             .Sec(lf));
  return e;
}

TErpEntity* FiscalConfigEntity() {
  // The same table as EmpresaEntity under another page key: both pages edit the one company row,
  // each through its own set of fields.
  auto* e = new TErpEntity(QStringLiteral("fiscal-config"), QStringLiteral("empresa"), QStringLiteral("Emissão fiscal"),
                           QStringLiteral("Configuração fiscal"), niDocument);
  e->Feminine = true;
  e->OrderBy = QStringLiteral("t.id");
  const QString modo = QStringLiteral("Modo de emissão");
  e->Add(NewField("fiscal_modo", "Modo", fkChoice)
             .Opts({"simulacao|Simulação — gera XML e DANFE sem SEFAZ", "local|Local — assinada e enviada por esta máquina",
                    "api|API — emissão centralizada"})
             .Req()
             .Wide(2)
             .InGrid(220)
             .Sec(modo));
  e->Add(NewField("fiscal_ambiente", "Ambiente", fkChoice)
             .Opts({"2|Homologação (testes)", "1|Produção"})
             .Req()
             .InGrid(160)
             .Sec(modo));
  const QString cert = QStringLiteral("Certificado digital A1");
  // Read-only for the user: ImportarCertificado fills the holder and the expiry date from the
  // certificate itself.
  e->Add(NewField("certificado_titular", "Titular do certificado", fkText)
             .RO()
             .Wide(2)
             .Tip("Use \"Importar certificado\" em Ferramentas, no fim da página")
             .Sec(cert));
  e->Add(NewField("certificado_validade", "Válido até", fkDate).RO().Sec(cert));
  const QString nfce = QStringLiteral("NFC-e (cupom)");
  e->Add(NewField("csc_id", "CSC — identificador", fkText).Tip("Gerado no portal da SEFAZ").Sec(nfce));
  e->Add(NewField("csc_token", "CSC — código", fkText).Hidden().Wide(2).Sec(nfce));
  e->Add(NewField("serie_nfce", "Série", fkInteger).Sec(nfce));
  e->Add(NewField("proximo_nfce", "Próximo número", fkInteger).Sec(nfce));
  const QString nfe = QStringLiteral("NF-e");
  e->Add(NewField("serie_nfe", "Série", fkInteger).Sec(nfe));
  e->Add(NewField("proximo_nfe", "Próximo número", fkInteger).Sec(nfe));
  const QString nfse = QStringLiteral("NFS-e");
  e->Add(NewField("nfse_provedor", "Provedor da prefeitura", fkText)
             .Wide(2)
             .Tip("Vazio: nacional. ISSNet, Betha, GINFES: só no modo API")
             .Sec(nfse));
  e->Add(NewField("serie_rps", "Série do RPS", fkText).Sec(nfse));
  e->Add(NewField("proximo_rps", "Próximo RPS", fkInteger).Sec(nfse));
  e->Add(NewField("aliquota_iss", "Alíquota ISS padrão %", fkPercent).Sec(nfse));
  const QString resp = QStringLiteral("Responsável técnico");
  e->Add(NewField("resp_tec_cnpj", "CNPJ do responsável técnico", fkCpfCnpj)
             .Tip("Vai em toda NF-e e NFC-e; vazio: não informado")
             .Sec(resp));
  e->Add(NewField("resp_tec_contato", "Contato", fkText).MaxLen(60).Sec(resp));
  e->Add(NewField("resp_tec_email", "E-mail", fkEmail).MaxLen(60).Sec(resp));
  e->Add(NewField("resp_tec_fone", "Telefone", fkPhone).Sec(resp));
  // Just the identifier is an ordinary field. The code that goes with it has its own input on the
  // page and is stored by GravarCsrt, outside the form's save.
  e->Add(NewField("csrt_id", "Identificador do CSRT", fkText)
             .MaxLen(2)
             .Tip("Da SEFAZ; o código vai em Ferramentas")
             .Sec(resp));
  const QString api = QStringLiteral("API do ecossistema");
  e->Add(NewField("api_url", "URL da API de NF-e/NFC-e", fkText)
             .Wide(2)
             .Tip("Ex.: http://servidor-da-loja:9200")
             .Sec(api));
  e->Add(NewField("api_url_nfse", "URL da API de NFS-e", fkText).Wide(2).Tip("Vazia: mesma máquina, porta 9201").Sec(api));
  // TFiscalConfigPage::AfterOpen looks this control up by the name "api_token" to add the
  // show/hide button, so a rename must be made there too.
  e->Add(NewField("api_token", "Token da API", fkText).Hidden().Wide(2).Sec(api));
  e->Add(NewField("api_simular", "Simular na API (sem SEFAZ)", fkBool).Sec(api));
  return e;
}

TErpEntity* UsuariosEntity() {
  // The password is deliberately not a field here: TUsuariosPage adds an input for it, checks it
  // in Validate and stores its hash in SaveDetails.
  auto* e = new TErpEntity(QStringLiteral("usuarios"), QStringLiteral("usuario"), QStringLiteral("Usuários"),
                           QStringLiteral("Usuário"), niUser);
  e->OrderBy = QStringLiteral("t.nome");
  e->Add(NewField("nome", "Nome", fkText).Req().Wide(2).InGrid(260));
  e->Add(NewField("login", "Login", fkText).Req().InGrid(140));
  // The key "admin" is also compared in TUsuariosPage::Validate and in its queries; changing it
  // here alone would break the check that keeps one active administrator.
  e->Add(NewField("perfil", "Perfil", fkChoice)
             .Opts({"admin|Administrador", "gerente|Gerente", "caixa|Caixa", "vendedor|Vendedor"})
             .Def("vendedor")
             .Req()
             .InGrid(140));
  e->Add(NewField("comissao_pct", "Comissão %", fkPercent).InGrid(110));
  e->Add(NewField("ativo", "Ativo", fkBool).Def("true").InGrid(80));
  return e;
}

namespace {

// The height a wrapped label needs for its whole text at this width, at least AMin.
int ConfigWrapHeight(TUILabel* ALabel, int AWidth, int AMin) {
  // Each wrapped line takes the font's pixel size plus 4. With a 13-pixel font and AMin 40, two
  // lines need 34 and give 40, while three lines give 51. A width below 1 is raised to 1 before
  // wrapping, so a very narrow form still gets a height.
  const QFont font = ALabel->LabelFont();
  const qreal step = FontSizePx(font) + 4;
  const int lines = int(WrapText(ALabel->Caption(), std::max(1, AWidth), font).size());
  return std::max(AMin, int(std::ceil(lines * step)));
}

}  // namespace

// ---- single-record form ------------------------------------------------------------------

TEmpresaFicha::TEmpresaFicha(QWidget* AOwner, TErpEntity* AEntity)
    : TErpEntityOwner(AEntity), TErpCrudView(AOwner, AEntity) {}

// Ordering by id makes the choice stable, so both company pages land on the same row even if the
// table holds more than one.
int64_t TEmpresaFicha::EmpresaId() {
  return DbScalarInt(QStringLiteral("select id from empresa order by id limit 1"), {}, 1);
}

// The single-record flag is set before the record is opened, so that opening already runs in that
// mode.
void TEmpresaFicha::OpenFicha() {
  FSingleRecord = true;
  OpenRecord(EmpresaId());
}

// The first load waits for the first show, so a page that is created but not shown does not read
// the record. FOpened is set before loading: a further show event does not load again, and after a
// failed load the next activation makes a new attempt.
void TEmpresaFicha::showEvent(QShowEvent* AEvent) {
  TErpCrudView::showEvent(AEvent);
  if (FOpened) return;
  FOpened = true;
  GuardAction([this] { OpenFicha(); });
}

// Picks up changes made elsewhere to the same row, for example on the other company page. Before
// the first show the load is left to showEvent, and a form with unsaved changes is left alone
// because reopening would discard them.
void TEmpresaFicha::Activated() {
  if (FOpened && !Dirty()) GuardAction([this] { OpenFicha(); });
}

// An override in a derived page has to call this one, as TEmpresaPage does, or the session keeps
// the old company data.
void TEmpresaFicha::AfterSave(int64_t) { TErpSession::LoadEmpresa(); }

// Takes the first TUIPanel that findChild meets under the form page as its scroll area; without a
// form page or such a panel nothing happens.
void TEmpresaFicha::ScrollToEnd() {
  if (!FormPage()) return;
  if (auto* scroll = FormPage()->findChild<TUIPanel*>()) scroll->ScrollTo(10000);
}

// ---- company and modules --------------------------------------------------------------------

TEmpresaPage::TEmpresaPage(QWidget* AOwner, TErpEntity* AEntity) : TEmpresaFicha(AOwner, AEntity) {}

// Creates the controls on the first call and just positions them on later ones, so it can run
// again for a new width. ATop comes in as the first free position under the fields and goes out as
// the first one under the module cards.
void TEmpresaPage::LayoutExtras(QWidget* AParent, int& ATop, int AWidth) {
  if (!FBuiltExtras) {
    FBuiltExtras = true;
    FStatus = NewMutedLabel(this, AParent, QString(), 13);
    FStatus->SetAutoSize(false);
    FInstalar = NewMutedLabel(this, AParent, QString(), 13);
    FInstalar->SetAutoSize(false);
    FInstalar->SetWordWrap(true);
    // The installation code is the database password: masked, shown only on request.
    FCodigo = NewInput(this, AParent, QString());
    // Without the space for a hint the input fits the 40-pixel height it is given below.
    FCodigo->SetReserveHintSpace(false);
    FCodigo->SetPasswordToggle(true);
    FCodigo->SetReadOnly(true);
    FCodigo->setAccessibleName(QStringLiteral("Código de instalação"));
    FSection = SectionTitle(AParent, QStringLiteral("Módulos"));
    FPresetLabel = NewMutedLabel(
        this, AParent, QStringLiteral("Atalho por ramo: liga os módulos típicos, e dá para ajustar um a um abaixo."), 13);
    FPresetLabel->SetAutoSize(false);
    const auto presets = NichoPresets();
    // Bounded by both the button slots and the presets: surplus presets get no button, and unused
    // slots stay null, which is why later loops test each pointer.
    for (int i = 0; i < int(FPresets.size()) && i < int(presets.size()); ++i)
      FPresets[size_t(i)] = NewButton(this, AParent, presets[size_t(i)].Caption, bvSoft,
                                      [this, i](TUIButton*) { GuardAction([this, i] { AplicarPreset(i); }); }, 170);
    const auto modules = ModuleCatalog();
    for (int i = 0; i < int(FToggles.size()) && i < int(modules.size()); ++i) {
      auto* card = new TUICard(AParent);
      card->SetVariant(TUICardVariant::cvOutlined);
      auto* toggle = new TUIToggle(card);
      toggle->SetCaption(modules[size_t(i)].Caption);
      // The toggles are not entity fields, so a change has to mark the form as modified here;
      // otherwise Activated could reload the record over it.
      toggle->OnChange = [this](TUIToggle*) { SetDirty(); };
      TUILabel* text = NewMutedLabel(this, card, modules[size_t(i)].Description, 12);
      text->SetAutoSize(false);
      // The label is placed with a height of 22, room for one line, so the tooltip carries the
      // full description.
      text->setToolTip(modules[size_t(i)].Description);
      FCards[size_t(i)] = card;
      FToggles[size_t(i)] = toggle;
      FTexts[size_t(i)] = text;
    }
  }
  int t = ATop;
  // Under the last field's hint, never over it; no room while there is nothing to say.
  FStatus->setVisible(!FStatus->Caption().isEmpty());
  // isHidden tells whether the label itself was hidden; isVisible would also be false while the
  // page around it is not shown yet, and the row would lose its space.
  if (!FStatus->isHidden()) {
    FStatus->setGeometry(0, t, AWidth, 20);
    t += 24;
  }
  t += 12;
  const QString host = ErpConfig().DbHost;
  const bool servidor = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || host == u"127.0.0.1";
  FInstalar->setVisible(servidor);
  FCodigo->setVisible(servidor);
  if (servidor) {
    const int code = 220;
    // The text gets what is left beside the 220-pixel code and a 12-pixel gap: 584 for a width of
    // 816. Clamped at 0 so a narrow form never yields a negative width.
    const int w = std::max(0, AWidth - code - 12);
    const int h = ConfigWrapHeight(FInstalar, w, 40);
    FInstalar->setGeometry(0, t, w, h);
    FCodigo->setGeometry(AWidth - code, t, code, 40);
    t += h + 4;
  }
  FSection->setGeometry(0, t + 8, AWidth, 24);
  t += 40;
  FPresetLabel->setGeometry(0, t, AWidth, 20);
  t += 28;
  // Buttons 170 wide with 8 between them: the fourth starts at 534 and ends at 704.
  for (int i = 0; i < int(FPresets.size()); ++i)
    if (FPresets[size_t(i)]) FPresets[size_t(i)]->setGeometry(178 * i, t, 170, 38);
  t += 54;
  // Two columns with a 16-pixel gap, filled row by row. For a width of 816 each card is 400 wide,
  // and card 3 goes to x 416 in the second row, 102 below the first.
  const int c = (AWidth - 16) / 2;
  for (int i = 0; i < int(FCards.size()); ++i) {
    if (!FCards[size_t(i)]) continue;
    FCards[size_t(i)]->setGeometry((i % 2) * (c + 16), t + (i / 2) * 102, c, 86);
    FToggles[size_t(i)]->setGeometry(16, 14, 220, 30);
    FTexts[size_t(i)]->setGeometry(16, 52, std::max(0, c - 32), 22);
  }
  // Four rows for the eight card slots, reserved even when the catalogue fills fewer.
  t += 4 * 102;
  ATop = t;
}

// Sets the page's own controls from the opened record. They are null until LayoutExtras has run,
// hence the checks.
void TEmpresaPage::AfterOpen(int64_t AId) {
  // Comma-delimited, so a key that is a prefix of another never matches it.
  const QString modulos = u',' +
                          DbScalarStr(QStringLiteral("select array_to_string(modulos, ',') from empresa where id = :id"),
                                      {qlonglong(AId)}) +
                          u',';
  const auto catalog = ModuleCatalog();
  // Slot i always stands for catalogue entry i, here as in LayoutExtras, ModulosMarcados and
  // AplicarPreset; the order of the catalogue ties a toggle to its key.
  for (int i = 0; i < int(FToggles.size()) && i < int(catalog.size()); ++i)
    if (FToggles[size_t(i)]) FToggles[size_t(i)]->SetChecked(modulos.contains(u',' + catalog[size_t(i)].Key + u','));
  // The code input is created in the same block as this label, so one check covers both.
  if (FInstalar) {
    FInstalar->SetCaption(QStringLiteral("Outros computadores da loja: rode o instalador neles e escolha Caixa ou "
                                         "Retaguarda. Servidor: ") +
                          QSysInfo::machineHostName() + QStringLiteral(". Código de instalação:"));
    FInstalar->setToolTip(FInstalar->Caption());
    FCodigo->SetValue(ErpConfig().DbPassword);
  }
  // A recorded error takes precedence over the time of the last sending. LayoutExtras gives this
  // line room by its caption, so an empty result takes no space at the next layout.
  if (FStatus)
    FStatus->SetCaption(DbScalarStr(QStringLiteral(
        "select case when erro is not null then 'Lojaflux: ' || erro "
        "else 'Lojaflux: enviado até ' || to_char(atualizado_em, 'DD/MM/YYYY HH24:MI') end "
        "from sync_cursor where nome = 'lojaflux'")));
}

// The inverse of the reading in AfterOpen. The keys are joined with commas, so a module key must
// not contain one.
QString TEmpresaPage::ModulosMarcados() const {
  QStringList on;
  const auto catalog = ModuleCatalog();
  for (int i = 0; i < int(FToggles.size()) && i < int(catalog.size()); ++i)
    if (FToggles[size_t(i)] && FToggles[size_t(i)]->Checked()) on << catalog[size_t(i)].Key;
  return on.join(u',');
}

// Sets every toggle, switching off the modules outside the preset as well as switching on its own.
// Only the form changes: the database is written when the user saves.
void TEmpresaPage::AplicarPreset(int AIndex) {
  const auto presets = NichoPresets();
  // The method is public and also called with button indexes, so an index outside the presets is
  // ignored.
  if (AIndex < 0 || AIndex >= int(presets.size())) return;
  const TErpNichoPreset& p = presets[size_t(AIndex)];
  SetValue(QStringLiteral("nicho"), p.Nicho);
  // Commas at both ends let each key be searched with its delimiters: in ",ab,c," the search for
  // ",a," finds nothing, although "ab" starts with it.
  const QString lista = u',' + p.Modulos + u',';
  const auto catalog = ModuleCatalog();
  for (int i = 0; i < int(FToggles.size()) && i < int(catalog.size()); ++i)
    if (FToggles[size_t(i)]) FToggles[size_t(i)]->SetChecked(lista.contains(u',' + catalog[size_t(i)].Key + u','));
  SetDirty();
  ToastInfo(p.Caption + QStringLiteral(": módulos ajustados. Salve para aplicar."));
}

// Writes the toggles next to the entity's own fields. They travel as one comma-joined text that
// the database splits into the array AfterOpen reads back.
void TEmpresaPage::SaveDetails(int64_t AId) {
  DbExec(QStringLiteral("update empresa set modulos = string_to_array(:m, ',') where id = :id"),
         {ModulosMarcados(), qlonglong(AId)});
}

// The base call comes first, so the session holds the saved company before the deferred rebuild of
// the modules runs. The timer is bound to this page and dropped if the page is destroyed earlier;
// its lambda captures nothing, so the rebuild may destroy the page while it runs.
void TEmpresaPage::AfterSave(int64_t AId) {
  TEmpresaFicha::AfterSave(AId);
  // After this save has finished: the rebuild may close pages, this one's caller included.
  QTimer::singleShot(0, this, [] {
    if (ReloadModulesHook) GuardAction([] { ReloadModulesHook(); });
  });
  ToastSuccess(QStringLiteral("Módulos aplicados."));
  KickLojafluxThread();
}

void TEmpresaPage::PrepareShot() { ScrollToEnd(); }

// ---- fiscal settings ----------------------------------------------------------------------

std::function<QString()> TFiscalConfigPage::ChooseCertificateFile = [] {
  // Cancelling returns an empty string, which ImportarCertificado takes as nothing to do.
  return QFileDialog::getOpenFileName(QApplication::activeWindow(), QStringLiteral("Certificado A1"), QString(),
                                      QStringLiteral("Certificado A1 (*.pfx *.p12)"));
};

TFiscalConfigPage::TFiscalConfigPage(QWidget* AOwner, TErpEntity* AEntity) : TEmpresaFicha(AOwner, AEntity) {}

// Built once and placed on every call, like the extras of TEmpresaPage. ATop is moved past the two
// rows of tools.
void TFiscalConfigPage::LayoutExtras(QWidget* AParent, int& ATop, int AWidth) {
  if (!FBuiltExtras) {
    FBuiltExtras = true;
    FSection = SectionTitle(AParent, QStringLiteral("Ferramentas"));
    FHelp = NewMutedLabel(
        this, AParent,
        QStringLiteral("Simulação deixa vender e testar tudo sem certificado: as notas ficam como \"simulada\". Para "
                       "emitir de verdade, escolha Local, importe o certificado A1 e informe o CSC (NFC-e), comece em "
                       "Homologação e só então passe para Produção. No modo API, o certificado e o CSC aqui deixam os "
                       "caixas emitirem em contingência quando a API não responde. Salve antes de testar."),
        13);
    FHelp->SetAutoSize(false);
    FHelp->SetWordWrap(true);
    FCertSenha = NewInput(this, AParent, QStringLiteral("Senha do certificado"));
    FCertSenha->SetPasswordToggle(true);
    FBtnPfx = NewIconButton(this, AParent, QStringLiteral("Importar certificado…"), bvSecondary,
                            [this](TUIButton*) { GuardAction([this] { ImportarCertificado(); }); }, 210, niSearch);
    FBtnTest = NewIconButton(this, AParent, QStringLiteral("Testar serviço"), bvPrimary,
                             [this](TUIButton*) { GuardAction([this] { TestarServico(); }); }, 170, niBolt);
    // The CSRT is a secret: typed here, kept encrypted, never shown again.
    FCsrt = NewInput(this, AParent, QStringLiteral("Código do CSRT"));
    FCsrt->SetPasswordToggle(true);
    FBtnCsrt = NewIconButton(this, AParent, QStringLiteral("Gravar CSRT"), bvSecondary,
                             [this](TUIButton*) { GuardAction([this] { GravarCsrt(); }); }, 210, niCheck);
  }
  int t = ATop;
  FSection->setGeometry(0, t + 8, AWidth, 24);
  t += 40;
  // The help text wraps to the form's width, so the rows below start from its measured height, at
  // least 56.
  const int help = ConfigWrapHeight(FHelp, AWidth, 56);
  FHelp->setGeometry(0, t, AWidth, help);
  t += help + 10;
  // The first row runs from the password at 0 to 260, over the import button at 276 to 486, to the
  // test button at 494 to 664. The CSRT row below uses the same first two columns.
  FCertSenha->setGeometry(0, t, 260, 56);
  FBtnPfx->setGeometry(276, t, 210, 38);
  FBtnTest->setGeometry(494, t, 170, 38);
  t += 64;
  FCsrt->setGeometry(0, t, 260, 56);
  FBtnCsrt->setGeometry(276, t, 210, 38);
  t += 56;
  ATop = t;
}

// Both typed secrets are cleared whenever the record is opened, so neither lingers from an earlier
// visit. Neither is loaded from the record either: an empty input does not mean that nothing is
// stored.
void TFiscalConfigPage::AfterOpen(int64_t) {
  if (FCertSenha) FCertSenha->SetValue(QString());
  if (FCsrt) FCsrt->SetValue(QString());
  if (auto* token = dynamic_cast<TUIInput*>(ControlOf(QStringLiteral("api_token")))) token->SetPasswordToggle(true);
}

// The texts are kept before the dialog is shown, so AlertTitle and AlertText already hold them
// while it is open.
void TFiscalConfigPage::Alert(const QString& ATitle, const QString& AText) {
  FAlertTitle = ATitle;
  FAlertText = AText;
  AlertDialog(ATitle, AText);
}

// The password is asked for before the file, so the dialog does not open for an import that could
// not go on. Cancelling ends quietly, and a failed import shows its error and leaves the form and
// the typed password as they were, ready for another try.
void TFiscalConfigPage::ImportarCertificado() {
  const QString senha = FCertSenha ? FCertSenha->Value() : QString();
  if (senha.isEmpty()) {
    ToastError(QStringLiteral("Informe a senha do certificado"));
    return;
  }
  const QString file = ChooseCertificateFile ? ChooseCertificateFile() : QString();
  if (file.isEmpty()) return;
  TFiscalCertInfo info;
  try {
    info = ImportCertificate(SharedConnection(), file, senha);
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
    return;
  }
  // Reached only with a password read from this input, so the pointer is not null here.
  FCertSenha->SetValue(QString());
  // Only these two fields change: the rest of the form keeps what was typed.
  const bool dirty = Dirty();
  SetValue(QStringLiteral("certificado_titular"), info.Titular);
  SetValue(QStringLiteral("certificado_validade"), info.Validade);
  // Puts back the modified state read before the two SetValue calls. Without it the next
  // activation could take the form for unmodified and reload it over what the user typed.
  if (dirty) SetDirty();
  const QString crlf = QStringLiteral("\r\n");
  Alert(QStringLiteral("Certificado importado"),
        QStringLiteral("Titular: ") + info.Titular + crlf + QStringLiteral("CNPJ: ") + FormatCpfCnpj(info.Cnpj) + crlf +
            QStringLiteral("Válido até: ") + info.Validade.toString(QStringLiteral("dd/MM/yyyy")) + crlf + crlf +
            QStringLiteral("Os caixas recebem o certificado pela sincronização. Para eles conseguirem usá-lo, copie a "
                           "seção [fiscal] do erp.ini deste computador para o erp.ini de cada caixa:") +
            crlf + QDir::toNativeSeparators(TErpConfig::FileName()));
}

// Stores the code at once, independent of the form's Save button. Surrounding spaces are trimmed
// first, so an input of spaces alone counts as empty and removes the stored code. On failure the
// input keeps its text.
void TFiscalConfigPage::GravarCsrt() {
  const QString csrt = FCsrt ? FCsrt->Value().trimmed() : QString();
  try {
    SaveCsrt(SharedConnection(), csrt);
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
    return;
  }
  FCsrt->SetValue(QString());
  ToastSuccess(csrt.isEmpty() ? QStringLiteral("CSRT apagado.") : QStringLiteral("CSRT gravado."));
}

// NewFiscal receives the connection and none of the values typed in the form, which is why the
// help text asks to save before testing. A failure becomes the text of the same dialog instead of
// a toast, so both outcomes end up in AlertText.
void TFiscalConfigPage::TestarServico() {
  QString text;
  try {
    text = NewFiscal(SharedConnection())->StatusServico();
  } catch (const std::exception& e) {
    text = QStringLiteral("Falhou: ") + UserErrorText(e);
  }
  Alert(QStringLiteral("Status do serviço"), text);
}

void TFiscalConfigPage::PrepareShot() { ScrollToEnd(); }

// ---- users ----------------------------------------------------------------------------------

TUsuariosPage::TUsuariosPage(QWidget* AOwner, TErpEntity* AEntity)
    : TErpEntityOwner(AEntity), TErpCrudView(AOwner, AEntity) {}

TUsuariosPage* TUsuariosPage::CreatePage(QWidget* AOwner) {
  return CreateAs<TUsuariosPage>(AOwner, UsuariosEntity());
}

// The input itself marks whether the extras were built. Its width is two of four columns with
// 16-pixel gaps: for 848, each column is 200 and the input 416.
void TUsuariosPage::LayoutExtras(QWidget* AParent, int& ATop, int AWidth) {
  if (!FSenha) {
    FSenha = NewInput(this, AParent, QStringLiteral("Senha"));
    FSenha->SetPasswordToggle(true);
  }
  FSenha->setGeometry(0, ATop, ((AWidth - 48) / 4) * 2 + 16, 56);
  ATop += 76;
}

// Clearing the value and the error keeps a password typed for one user from being saved for the
// next one opened.
void TUsuariosPage::AfterOpen(int64_t AId) {
  if (FSenha) {
    FSenha->SetValue(QString());
    FSenha->SetErrorMessage(QString());
    // Only a stored user has a password to keep.
    FSenha->SetLabelText(AId > 0 ? QStringLiteral("Nova senha") : QStringLiteral("Senha"));
    FSenha->SetHintText(AId > 0 ? QStringLiteral("Em branco mantém a senha atual")
                                : QStringLiteral("Mínimo de %1 caracteres").arg(TErpSession::kMinPasswordLength));
  }
}

// A new user must have a password of the minimum length. For a stored user an empty one is
// accepted and means no change, while a short one is refused. Each failure marks the input and
// adds a message to the list.
void TUsuariosPage::Validate(QStringList& AMessages) {
  const QString senha = FSenha ? FSenha->Value() : QString();
  if (EditId() < 1) {
    if (senha.size() < TErpSession::kMinPasswordLength) {
      if (FSenha)
        FSenha->SetErrorMessage(
            QStringLiteral("Informe a senha (mínimo %1 caracteres)").arg(TErpSession::kMinPasswordLength));
      AMessages << QStringLiteral("Senha: obrigatória para usuário novo");
    }
  } else if (!senha.isEmpty() && senha.size() < TErpSession::kMinPasswordLength) {
    if (FSenha) FSenha->SetErrorMessage(QStringLiteral("Mínimo de %1 caracteres").arg(TErpSession::kMinPasswordLength));
    AMessages << QStringLiteral("Senha: muito curta");
  }
  // The remaining check concerns an administrator losing that role, which a record not yet stored
  // cannot do.
  if (EditId() < 1) return;
  // The database refuses it too; here the message names the field.
  const bool admin = GetValue(QStringLiteral("perfil")).toString() == QLatin1String("admin") &&
                     GetValue(QStringLiteral("ativo")).toBool();
  // Refuses the change when no other active administrator exists and this row is one in the
  // database now. If user 3 is the sole administrator and becomes "caixa", the counts are 0 and 1
  // and the message appears; for a user who was already a cashier the second count is 0 and the
  // save goes on. An edit that keeps the user an active administrator runs neither query.
  if (!admin && DbScalarInt(QStringLiteral("select count(*) from usuario where perfil = 'admin' and ativo and id <> :id"),
                            {qlonglong(EditId())}, 0) == 0 &&
      DbScalarInt(QStringLiteral("select count(*) from usuario where id = :id and perfil = 'admin' and ativo"),
                  {qlonglong(EditId())}, 0) > 0)
    AMessages << QStringLiteral("É preciso manter pelo menos um administrador ativo: este é o último.");
}

// An empty password leaves the stored hash untouched; Validate lets that through only for an
// existing user.
void TUsuariosPage::SaveDetails(int64_t AId) {
  const QString senha = FSenha ? FSenha->Value() : QString();
  if (senha.isEmpty()) return;
  DbExec(QStringLiteral("update usuario set senha_hash = :h where id = :id"),
         {TErpSession::PasswordHash(GetValue(QStringLiteral("login")).toString(), senha), qlonglong(AId)});
}

void TUsuariosPage::FillForTest() {
  // A random password: the test user must not be a known way in.
  QString senha;
  // bounded(26) gives 0 to 25, so each character is a letter from a to z, drawn from the operating
  // system's generator.
  for (int i = 0; i < 16; ++i) senha += QChar(u'a' + QRandomGenerator::system()->bounded(26));
  if (FSenha) FSenha->SetValue(senha);
}

// ---- registration ---------------------------------------------------------------------------

void RegisterConfiguracoesPages() {
  // CreateFicha runs Build after the constructor has finished, so virtual calls made there reach
  // the derived page's overrides; if Build throws, the page is deleted and the exception goes on
  // to the caller.
  RegisterPage(QStringLiteral("empresa"), [](QWidget* AOwner) -> TErpPage* {
    return TEmpresaFicha::CreateFicha<TEmpresaPage>(AOwner, EmpresaEntity());
  });
  RegisterPage(QStringLiteral("fiscal-config"), [](QWidget* AOwner) -> TErpPage* {
    return TEmpresaFicha::CreateFicha<TFiscalConfigPage>(AOwner, FiscalConfigEntity());
  });
  RegisterPage(QStringLiteral("usuarios"),
               [](QWidget* AOwner) -> TErpPage* { return TUsuariosPage::CreatePage(AOwner); });
}
