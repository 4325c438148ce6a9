/*
 * Implements the till's modal dialogs: prompts, manager authorisation, login, product search,
 * payment, cash movements, register closing and the receipt. Each dialog sets up its inputs, draws
 * the rest in a paint callback, and overrides Confirm or HandleKey where it needs its own rules. A
 * Confirm override checks the input and calls TPdvDialog::Confirm only when it is acceptable;
 * otherwise it sets an error and stays open. The free functions run a dialog and return its
 * result. PdvSupervisorId is shared state that tells callers who gave the last authorisation.
 */
#include "Pdv.Dialogs.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <algorithm>

#include "Erp.Audit.h"
#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Nimbo.Brand.h"
#include "UI.DataTable.h"
#include "UI.Input.h"
#include "UI.Locale.h"
#include "UI.QRCode.h"
#include "UI.Theme.h"

#if __has_include("Pdv.Print.h")
#include "Pdv.Print.h"
// Defined only when the printing header exists; the receipt functions further down have a fallback
// for builds without it.
#define LOJAFLUX_PDV_PRINT 1
#endif

// Owner of the dialogs opened by the free functions here. QPointer turns null by itself when the
// widget is destroyed, so no dangling owner is passed on.
QPointer<QWidget> PdvOwnerForm;
// Id of the manager who authorised the latest request, or 0 after a request begins and none has
// yet. Read it right after PdvSupervisor returns true, because the next call resets it.
int64_t PdvSupervisorId = 0;

namespace {

constexpr QChar kBullet = QChar(0x2022);

Money RoundCents(Money v) { return v.RoundCents(); }

bool IsEnter(int AKey) { return AKey == Qt::Key_Return || AKey == Qt::Key_Enter; }

// Draws the two hints along the bottom. PdvKeyHint returns the width it used, so "Esc" starts 24
// pixels after the end of "Enter": a first hint 150 wide puts the second at 28 + 150 + 24 = 202.
void PaintAskHints(QPainter& p, int AHeight, const QString& AYes, const QString& ANo) {
  const qreal w = PdvKeyHint(p, 28, AHeight - 56, QStringLiteral("Enter"), AYes, true);
  PdvKeyHint(p, 28 + w + 24, AHeight - 56, QStringLiteral("Esc"), ANo, false);
}

}  // namespace

// ---- prompt, confirmation, supervisor ----------------------------------------

void TPdvAskDialog::Confirm() {
  // A validator answers with an error text, or an empty string to accept. An error keeps the
  // dialog open with the typed value still in place.
  if (FValidate) {
    const QString msg = FValidate(FInput->Value());
    if (!msg.isEmpty()) {
      SetError(msg);
      return;
    }
  }
  TPdvDialog::Confirm();
}

// AValue is both the starting text and the result; it is left untouched when the user backs out.
// Callers can therefore pass a default and ignore it on false.
bool PdvAsk(const QString& ATitle, const QString& ASubtitle, const QString& ALabel, TUITextMaskKind AMask,
            QString& AValue, const TPdvValidate& AValidate) {
  TPdvAskDialog dlg(PdvOwnerForm, 560, 330, ATitle, ASubtitle);
  dlg.FInput = dlg.AddInput(ALabel, AMask, 64);
  dlg.FInput->SetValue(AValue);
  dlg.FValidate = AValidate;
  // Capturing dlg by reference is fine here, since the callback belongs to the dialog itself and
  // Run returns before dlg goes out of scope.
  dlg.SetOnPaintBody([&dlg](QPainter& p, const QRectF&) {
    PaintAskHints(p, dlg.height(), QStringLiteral("confirma"), QStringLiteral("volta"));
  });
  const bool ok = dlg.Run();
  if (ok) AValue = dlg.FInput->Value();
  return ok;
}

bool PdvConfirm(const QString& ATitle, const QString& ASubtitle) {
  TPdvDialog dlg(PdvOwnerForm, 560, 260, ATitle, ASubtitle);
  dlg.SetOnPaintBody([&dlg](QPainter& p, const QRectF&) {
    PaintAskHints(p, dlg.height(), QStringLiteral("sim"), QStringLiteral("não"));
  });
  return dlg.Run();
}

void TPdvSupervisorDialog::Confirm() {
  // The check writes straight to the shared id, so a refused attempt leaves it at zero or below
  // and a good one leaves the manager's id for the caller's audit entry.
  PdvSupervisorId = CheckSupervisor(FUser->Value(), FPass->Value());
  if (PdvSupervisorId <= 0) {
    // Only the password is cleared; the user name stays so that a mistyped password can be entered
    // again.
    FPass->SetValue(QString());
    FPass->setFocus();
    SetError(QStringLiteral("Usuário ou senha de gerente inválidos"));
    return;
  }
  TPdvDialog::Confirm();
}

void PdvMessage(const QString& ATitle, const QString& AText) {
  TPdvDialog dlg(PdvOwnerForm, 560, 190, ATitle, AText);
  dlg.SetOnPaintBody([&dlg](QPainter& p, const QRectF&) {
    PdvKeyHint(p, 28, dlg.height() - 56, QStringLiteral("Enter"), QStringLiteral("continua"), true);
  });
  dlg.Run();
}

// Answers at once when the logged-in user is already a manager, recording that user's own id.
// Otherwise a manager must enter credentials, and the result is true only after
// TPdvSupervisorDialog::Confirm has accepted them.
bool PdvSupervisor(const QString& AReason) {
  PdvSupervisorId = 0;
  if (TErpSession::User.IsGerente()) {
    PdvSupervisorId = TErpSession::User.Id;
    return true;
  }
  // Two fields, room for the refusal banner, the key hints.
  TPdvSupervisorDialog dlg(PdvOwnerForm, 560, 392, QStringLiteral("Autorização do gerente"), AReason);
  dlg.FUser = dlg.AddInput(QStringLiteral("Usuário do gerente"), tmkNone, 64);
  dlg.FPass = dlg.AddInput(QStringLiteral("Senha"), tmkNone, 64);
  dlg.FPass->SetPasswordChar(kBullet);
  dlg.SetOnPaintBody([&dlg](QPainter& p, const QRectF&) {
    PaintAskHints(p, dlg.height(), QStringLiteral("autoriza"), QStringLiteral("volta"));
  });
  return dlg.Run();
}

// ---- login -------------------------------------------------------------------

TPdvLoginDialog::TPdvLoginDialog(QWidget* AOwner, const QString& ALoja, const QString& ALogin)
    : TPdvDialog(AOwner, 920, 540, QString(), QString()), FLoja(ALoja) {
  FUser = new TUIInput(this);
  FUser->SetSize(isLG);
  FUser->SetLabelText(QStringLiteral("Operador"));
  FUser->SetReserveHintSpace(false);
  FUser->setGeometry(428, 196, 444, 64);
  FUser->SetValue(ALogin);
  FPass = new TUIInput(this);
  FPass->SetSize(isLG);
  FPass->SetLabelText(QStringLiteral("Senha"));
  FPass->SetReserveHintSpace(false);
  FPass->setGeometry(428, 276, 444, 64);
  FPass->SetPasswordChar(kBullet);
  // With a known login only the password is missing, so typing starts there.
  SetFirstInput(ALogin.isEmpty() ? static_cast<QWidget*>(FUser) : FPass);
  // PaintBody draws the error text itself, in the band under the password field.
  SetErrorInBody(true);
  SetFlowTop(0);
  SetOnPaintBody([this](QPainter& p, const QRectF& R) { PaintBody(p, R); });
}

void TPdvLoginDialog::Confirm() {
  // A successful Login is what lets the dialog close as confirmed; a failure clears the password,
  // returns the focus to it and stays open.
  if (TErpSession::Login(FUser->Value(), FPass->Value())) {
    TPdvDialog::Confirm();
    return;
  }
  FPass->SetValue(QString());
  FPass->setFocus();
  SetError(QStringLiteral("Usuário ou senha inválidos"));
}

void TPdvLoginDialog::PaintBody(QPainter& p, const QRectF&) {
  const TUIColorTokens c = PdvTokens();
  const int h = height(), w = width();
  const QLocale pt = PtBrFormat().Locale;
  // The brand panel takes the left 380 pixels. The form starts at 428 and its fields are 444 wide,
  // ending at 872, which is 48 short of the 920-pixel dialog.
  PaintBrandPanel(p, QRectF(0, 0, 380, h), QStringLiteral("Lojaflux PDV"), QStringLiteral("Frente de caixa"),
                  {FLoja, pt.toString(QDate::currentDate(), QStringLiteral("dddd, dd 'de' MMMM"))});
  PdvTextAt(p, QStringLiteral("Entrar no caixa"), 428, 64, PdvFont(28, 700), c.FG);
  PdvTextAt(p, QStringLiteral("Use seu login de operador para abrir ou retomar o caixa."), 428, 108,
            PdvFont(15, 400), c.FGSubtle);
  if (!Error().isEmpty()) {
    // The band begins at 362, 22 pixels below the password field, which ends at 276 + 64 = 340.
    FillRoundRect(p, QRectF(QPointF(428, 362), QPointF(w - 48, 402)), 10, c.ErrorSubtle);
    PdvTextIn(p, Error(), QRectF(QPointF(442, 362), QPointF(w - 62, 402)), PdvFont(14, 600), c.ErrorSubtleFG,
              TUITextAlign::taLeft);
  }
  const qreal kw = PdvKeyHint(p, 428, h - 72, QStringLiteral("Enter"), QStringLiteral("entrar"), true);
  PdvKeyHint(p, 428 + kw + 24, h - 72, QStringLiteral("Esc"), QStringLiteral("sair"), false);
}

// ---- product search ------------------------------------------------------------

TPdvSearchDialog::TPdvSearchDialog(QWidget* AOwner, TPdvSale* ASale, bool APriceOnly, const QString& AStart)
    : TPdvDialog(AOwner, 1080, 700, APriceOnly ? QStringLiteral("Consulta de preço") : QStringLiteral("Buscar produto"),
                 APriceOnly ? QStringLiteral("Digite parte da descrição, o código ou o EAN.")
                            : QStringLiteral("Digite parte da descrição, o código ou o EAN. Enter lança na venda.")),
      FSale(ASale),
      FPriceOnly(APriceOnly) {
  FInput = AddInput(QStringLiteral("Buscar"), tmkNone, 64);
  FTable = new TUIDataTable(this);
  // The table ends 178 pixels above the bottom edge, leaving 16 pixels before the product card
  // that PaintBody draws from height() - 162.
  FTable->setGeometry(28, FlowTop(), width() - 56, height() - FlowTop() - 178);
  FTable->SetSelectionMode(TUITableSelMode::tsmSingle);
  FTable->SetDensity(TUITableDensity::tdCompact);
  FTable->SetShowStripes(true);
  // The keyboard focus stays in the search field; HandleKey moves the selection from there, so the
  // cashier can type and browse without switching.
  FTable->setFocusPolicy(Qt::NoFocus);
  FTable->SetAllowColumnMove(false);
  // Codes, prices and stock keep their widths; the description takes what is left.
  const int kFixedColumns = 170 + 60 + 130 + 110 + 100;
  // In a dialog 1080 wide the table has 1024 pixels and the fixed columns take 570, so the
  // description gets 450 less the scroll bar. It never goes below 160.
  const int descricao = std::max(160, FTable->width() - kFixedColumns - FTable->ScrollBarWidth() - 4);
  FTable->AddColumn(QStringLiteral("codigo"), QStringLiteral("Código / EAN"), QString(), 170, false);
  FTable->AddColumn(QStringLiteral("descricao"), QStringLiteral("Descrição"), QString(), descricao, false);
  FTable->AddColumn(QStringLiteral("un"), QStringLiteral("Un"), QString(), 60, false, TUIColumnAlign::caCenter);
  FTable->AddColumn(QStringLiteral("preco"), QStringLiteral("Preço"), QString(), 130, false, TUIColumnAlign::caRight);
  FTable->AddColumn(QStringLiteral("estoque"), QStringLiteral("Estoque"), QString(), 110, false,
                    TUIColumnAlign::caRight);
  FTable->AddColumn(QStringLiteral("oferta"), QString(), QString(), 100, false, TUIColumnAlign::caCenter);
  FTable->SetOnRowDblClick([this](QObject*, int ARow) {
    // Selects first, because Confirm acts on FSel and not on the row that was clicked.
    SelectRow(ARow);
    Confirm();
  });
  FTable->OnRowSelect = [this](QObject*, int ARow) {
    // Ignores the row already stored in FSel, so a notification for a row that SelectRow has just
    // set causes no further work. The upper bound guards against a row outside the current
    // results.
    if (ARow >= 0 && ARow != FSel && ARow < int(FRows.size())) {
      FSel = ARow;
      Redraw();
    }
  };
  FTable->show();
  SetFlowTop(height() - 162);
  SetOnPaintBody([this](QPainter& p, const QRectF& R) { PaintBody(p, R); });
  FInput->OnChange = [this](TUIInput*) { Refresh(); };
  FInput->SetValue(AStart);
  // Called directly so that the list is filled even if setting the start text, which may be empty,
  // reports no change.
  Refresh();
}

// Runs the search again and rebuilds the table from it. Table rows are added in the order of
// FRows, so one index serves both, and the selection goes back to the first result.
void TPdvSearchDialog::Refresh() {
  FRows = FSale->Search(FInput->Value());
  FTable->BeginRowUpdate();
  FTable->ClearMemRows();
  for (const TPdvProduto& r : FRows)
    FTable->AddMemRow({r.Ean.isEmpty() ? QStringLiteral("—") : r.Ean, r.Descricao, r.Unidade, FormatMoney(r.Preco),
                       r.EstoqueValido ? FormatQty(r.Estoque) : QStringLiteral("inválido"),
                       r.EmOferta ? QStringLiteral("★ oferta") : QString()});
  FTable->EndRowUpdate();
  SelectRow(0);
}

// Keeps FSel valid: -1 when there are no results, otherwise clamped to the list. With five rows,
// Page Down from row 3 asks for 13 and lands on 4.
void TPdvSearchDialog::SelectRow(int ARow) {
  if (FRows.empty()) {
    FSel = -1;
  } else {
    FSel = std::clamp(ARow, 0, int(FRows.size()) - 1);
    FTable->MoveFocusTo(FSel);
  }
  Redraw();
}

// Copies the selected product out, or returns false and leaves AProduto as it was when nothing is
// selected.
bool TPdvSearchDialog::Selected(TPdvProduto& AProduto) const {
  if (FSel < 0 || FSel >= int(FRows.size())) return false;
  AProduto = FRows[FSel];
  return true;
}

void TPdvSearchDialog::HandleKey(int& AKey, Qt::KeyboardModifiers AShift) {
  int step = 0;
  if (AKey == Qt::Key_PageUp) step = -10;
  if (AKey == Qt::Key_PageDown) step = 10;
  if (AKey == Qt::Key_Up) step = -1;
  if (AKey == Qt::Key_Down) step = 1;
  if (step != 0) {
    // A key set to 0 counts as handled. Keys that do not move the selection go on to the base
    // class.
    AKey = 0;
    // Without a selection FSel is -1; counting from 0 makes Down behave as if the first row were
    // current.
    SelectRow(std::max(0, FSel) + step);
    return;
  }
  TPdvDialog::HandleKey(AKey, AShift);
}

void TPdvSearchDialog::Confirm() {
  // In a price check there is nothing to add to the sale, so Enter leaves the dialog open on the
  // product shown.
  if (FPriceOnly) return;
  if (FSel < 0 || FRows.empty()) {
    SetError(QStringLiteral("Nenhum produto encontrado."));
    return;
  }
  TPdvDialog::Confirm();
}

void TPdvSearchDialog::PaintBody(QPainter& p, const QRectF& R) {
  const TUIColorTokens c = PdvTokens();
  const QRectF card(QPointF(R.left(), height() - 162), QPointF(R.right(), height() - 28));
  FillRoundRect(p, card, 14, c.BGSubtle);
  TPdvProduto prod;
  if (!Selected(prod)) {
    PdvTextIn(p, QStringLiteral("Nenhum produto encontrado."), card, PdvFont(18, 500), c.FGMuted,
              TUITextAlign::taCenter);
    return;
  }
  const QFont titleFont = PdvFont(22, 700);
  // The title ends 20 pixels before the price box: it runs from left + 20 to right - 360, and the
  // price starts at right - 340.
  const QRectF titleBox(card.left() + 20, card.top() + 12, card.width() - 380, 32);
  PdvTextAt(p, FitText(prod.Descricao, titleFont, titleBox), card.left() + 20, card.top() + 16, titleFont, c.FG);
  qreal x = card.left() + 20;
  // The offer pill comes first and pushes the stock pill right by its own width plus 10; without
  // an offer the stock pill takes its place.
  if (prod.EmOferta)
    x += PdvPill(p, x, card.top() + 52, QStringLiteral("OFERTA · de ") + FormatMoney(prod.PrecoNormal), c.Warning,
                 c.WarningFG, 13) +
         10;
  PdvPill(p, x, card.top() + 52,
          prod.EstoqueValido ? QStringLiteral("Estoque: ") + FormatQty(prod.Estoque) + QLatin1Char(' ') + prod.Unidade
                             : QStringLiteral("Estoque inválido: acerte pelo inventário"),
          c.BGMuted,
          c.FGSubtle, 13);
  PdvTextIn(p, FormatMoney(prod.Preco),
            QRectF(QPointF(card.right() - 340, card.top()), QPointF(card.right() - 20, card.bottom() - 20)),
            PdvFont(44, 800), c.Primary, TUITextAlign::taRight);
  PdvTextIn(p, QStringLiteral("por ") + prod.Unidade,
            QRectF(QPointF(card.right() - 340, card.bottom() - 40), QPointF(card.right() - 20, card.bottom() - 12)),
            PdvFont(13, 500), c.FGMuted, TUITextAlign::taRight);
  const qreal y = card.bottom() - 38;
  qreal w = FPriceOnly
                ? PdvKeyHint(p, card.left() + 20, y, QStringLiteral("↑↓"), QStringLiteral("navega"), false)
                : PdvKeyHint(p, card.left() + 20, y, QStringLiteral("Enter"), QStringLiteral("lança na venda"), true);
  PdvKeyHint(p, card.left() + 20 + w + 24, y, QStringLiteral("Esc"), QStringLiteral("volta"), false);
}

// ---- payment -------------------------------------------------------------------

TPdvPaymentDialog::TPdvPaymentDialog(QWidget* AOwner, TPdvSale* ASale)
    : TPdvDialog(AOwner, 1040, 680, QStringLiteral("Pagamento"),
                 QStringLiteral("Venda nº %1 · %2").arg(ASale->Numero()).arg(UICount(ASale->ItemCount(), QStringLiteral("item"), QStringLiteral("itens")))),
      FSale(ASale) {
  // Kept for the life of the dialog, so FCurrent and the digit keys can refer to a payment form by
  // its index.
  FFormas = FSale->Formas();
  FInput = new TUIInput(this);
  const QRectF body = BodyRect();
  // The same left edge as TotalPanel, so the value field lines up under the totals.
  const int panelLeft = int(body.left() + CardWidth() + 30);
  FInput->setGeometry(panelLeft, 470, int(body.right()) - panelLeft, 64);
  FInput->SetSize(isLG);
  FInput->SetTextMask(tmkCurrency);
  FInput->SetReserveHintSpace(false);
  // Hidden until EnterValue needs it; the dialog opens with the choice of a payment form.
  FInput->hide();
  SetOnPaintBody([this](QPainter& p, const QRectF& R) { PaintBody(p, R); });
}

qreal TPdvPaymentDialog::CardWidth() const {
  // The totals panel keeps room for the amounts at full size; the cards give way.
  return std::clamp<qreal>(BodyRect().width() * 0.44, 300, 410);
}

Money TPdvPaymentDialog::Pago() const {
  Money sum;
  for (const TPdvPagamento& pg : FPagamentos) sum += pg.Valor;
  return sum;
}

// Restante and Troco clamp opposite differences at zero, so at most one is positive. For a total
// of 50, paying 30 leaves 20 and no change; paying 60 leaves nothing and gives 10 back.
Money TPdvPaymentDialog::Restante() const { return std::max(Money(), FSale->Total() - Pago()); }

Money TPdvPaymentDialog::Troco() const { return std::max(Money(), Pago() - FSale->Total()); }

// Starts a payment with the chosen form. It checks what the form requires, asks for instalments or
// a voucher code where they apply, and ends in EnterValue with a proposed amount. Leaving early at
// any check or question adds no payment. An index outside the list, such as a digit key with no
// form behind it, is ignored.
void TPdvPaymentDialog::ChooseForma(int AIndex) {
  if (AIndex < 0 || AIndex >= int(FFormas.size())) return;
  if (Restante() <= Money()) {
    SetError(QStringLiteral("O total já está pago. Enter conclui."));
    return;
  }
  const TPdvForma& f = FFormas[AIndex];
  // Cleared on each choice, so instalments or a voucher code from an earlier attempt cannot slip
  // into this payment.
  FParcelas = 1;
  FValeCodigo.clear();
  Money proposto = Restante();
  if (f.Tipo == QLatin1String("crediario")) {
    if (FSale->ClienteId() == 0) {
      SetError(QStringLiteral("Crediário só com cliente identificado (F2 na venda)."));
      return;
    }
    // What earlier store-credit payments of this dialog already took from the limit.
    Money usado;
    for (const TPdvPagamento& pg : FPagamentos)
      if (pg.Tipo == QLatin1String("crediario")) usado += pg.Valor;
    // With 300 of credit available, 100 already entered here and 250 still due, the form can take
    // 200, and that is what gets proposed.
    const Money credito = FSale->CreditoDisponivel() - usado;
    if (credito <= Money()) {
      SetError(QStringLiteral("Cliente sem limite de crédito disponível."));
      return;
    }
    proposto = std::min(proposto, credito);
    const Money vencido = FSale->ClienteVencido();
    if (vencido > Money()) {
      // Overdue instalments do not forbid the sale, but a manager has to allow it each time the
      // form is chosen.
      if (!PdvSupervisor(QStringLiteral("%1 tem %2 em parcelas vencidas").arg(FSale->ClienteNome(), FormatMoney(vencido)))) {
        SetError(QStringLiteral("Cliente com %1 vencido no crediário: precisa do gerente.").arg(FormatMoney(vencido)));
        return;
      }
      Audit(QStringLiteral("crediario_liberado"), FSale->ClienteNome() + QStringLiteral(" com parcelas vencidas"),
            vencido, FSale->VendaId(), PdvSupervisorId);
    }
  }
  // Store credit asks for the number of instalments even when the limit is one; a credit card asks
  // only if it allows two or more.
  if (f.Tipo == QLatin1String("crediario") || (f.Tipo == QLatin1String("credito") && f.ParcelasMax >= 2)) {
    const int max = f.ParcelasMax;
    QString value = QStringLiteral("1");
    if (!PdvAsk(QStringLiteral("Parcelas"), QStringLiteral("%1 · até %2x").arg(f.Nome).arg(max),
                QStringLiteral("Número de parcelas"), tmkNone, value, [max](const QString& t) {
                  bool ok = false;
                  int n = t.trimmed().toInt(&ok);
                  // Text that is no number counts as 0 and so fails the range check like any other
                  // wrong value.
                  if (!ok) n = 0;
                  return n >= 1 && n <= max ? QString() : QStringLiteral("Informe de 1 a %1.").arg(max);
                }))
      return;
    // The prompt closes as confirmed only after its validator has accepted this same trimmed text,
    // so the conversion succeeds.
    FParcelas = value.trimmed().toInt();
  }
  if (f.Tipo == QLatin1String("vale")) {
    QString code;
    TPdvSale* sale = FSale;
    if (!PdvAsk(QStringLiteral("Vale-troca"), QStringLiteral("Leia ou digite o código do vale."), QStringLiteral("Código"),
                tmkNone, code, [sale](const QString& t) {
                  return sale->ValeSaldo(t) > Money() ? QString() : QStringLiteral("Vale inexistente, vencido ou sem saldo.");
                }))
      return;
    FValeCodigo = code.trimmed().toUpper();
    // Proposes no more than the voucher holds: with 80 due and a balance of 50, the field starts
    // at 50 and the rest needs another payment.
    proposto = std::min(proposto, FSale->ValeSaldo(FValeCodigo));
  }
  EnterValue(AIndex, proposto);
}

// Switches the dialog to entering a value. A non-negative FCurrent makes HandleKey treat Enter and
// Esc as belonging to the field. The proposal is selected whole, so that the cashier can accept it
// with Enter or type over it.
void TPdvPaymentDialog::EnterValue(int AIndex, Money AProposed) {
  SetError(QString());
  FCurrent = AIndex;
  FInput->SetLabelText(QStringLiteral("Valor"));
  FInput->SetValue(FormatMoney(AProposed));
  FInput->show();
  FInput->setFocus();
  FInput->Buffer().SelectAll();
  FInput->update();
  Redraw();
}

// Opens the value field for a form directly, proposing all that is due, with one instalment and no
// voucher code. Unlike ChooseForma it asks no questions; the checks in ConfirmValue still apply.
void TPdvPaymentDialog::ShowValueFor(int AIndex) {
  if (AIndex < 0 || AIndex >= int(FFormas.size())) return;
  FParcelas = 1;
  FValeCodigo.clear();
  EnterValue(AIndex, Restante());
}

// Records the payment with copies of the form's data and of the instalments and voucher code
// gathered by ChooseForma, then returns to the choice of a form through CancelValue. The caller
// must have validated the amount.
void TPdvPaymentDialog::AddPagamento(int AIndex, Money AValor) {
  const TPdvForma& f = FFormas.at(AIndex);
  TPdvPagamento pg;
  pg.FormaId = f.Id;
  pg.Nome = f.Nome;
  pg.Tipo = f.Tipo;
  pg.Valor = AValor;
  pg.Parcelas = std::max(1, FParcelas);
  pg.ValeCodigo = FValeCodigo;
  FPagamentos.push_back(pg);
  CancelValue();
}

// Validates the typed amount and adds the payment. Each refusal sets an error and leaves the field
// open, so the cashier corrects the value without choosing the form again.
void TPdvPaymentDialog::ConfirmValue() {
  if (FCurrent < 0) return;
  const TPdvForma& f = FFormas[FCurrent];
  const Money valor = RoundCents(ParseMoney(FInput->Value(), Money()));
  const Money restante = Restante();
  if (valor <= Money()) {
    SetError(QStringLiteral("Informe o valor."));
    return;
  }
  // Only forms that give change may exceed what is due: with 30 left, 50 in a form that allows
  // change returns 20, while any other form is limited to 30.
  if (valor > restante && !f.PermiteTroco) {
    SetError(f.Nome + QStringLiteral(" não dá troco: o valor máximo é ") + FormatMoney(restante) + QLatin1Char('.'));
    return;
  }
  // Checked again because the proposal from ChooseForma was capped to the credit, but the cashier
  // may have typed a larger amount over it.
  if (f.Tipo == QLatin1String("crediario")) {
    Money usado;
    for (const TPdvPagamento& pg : FPagamentos)
      if (pg.Tipo == QLatin1String("crediario")) usado += pg.Valor;
    const Money credito = FSale->CreditoDisponivel() - usado;
    if (valor > credito) {
      SetError(QStringLiteral("Acima do crédito disponível (") + FormatMoney(credito) + QStringLiteral(")."));
      return;
    }
  }
  if (f.Tipo == QLatin1String("vale") && valor > FSale->ValeSaldo(FValeCodigo)) {
    SetError(QStringLiteral("Acima do saldo do vale."));
    return;
  }
  // The cashier says it is what the customer handed over.
  const Money troco = Pago() + valor - FSale->Total();
  // The difference is negative for a partial payment: 40 towards a total of 100 gives -60. For 200
  // received on a sale of 20 it is 180, and the question shows all three amounts.
  if (PdvTrocoAConfirmar(troco, FSale->Total()) &&
      !PdvConfirm(QStringLiteral("Troco maior que a venda"),
                  QStringLiteral("Troco de %1 numa venda de %2. Recebeu mesmo %3?")
                      .arg(FormatMoney(troco), FormatMoney(FSale->Total()), FormatMoney(valor)))) {
    SetError(QStringLiteral("Confira o valor recebido."));
    FInput->setFocus();
    FInput->Buffer().SelectAll();
    return;
  }
  SetError(QString());
  AddPagamento(FCurrent, valor);
}

// Leaves value entry, whether the payment was added or abandoned. The focus must return to the
// dialog itself, so that digits choose a form again and do not end up in the hidden field.
void TPdvPaymentDialog::CancelValue() {
  FCurrent = -1;
  FInput->hide();
  if (QWidget* f = focusWidget()) f->clearFocus();
  setFocus();
  Redraw();
}

// Has two modes, told apart by FCurrent. With no form chosen, digits pick one, Delete removes the
// last payment, Enter concludes and Esc leaves the dialog. While a value is being typed only Enter
// and Esc are taken, and the other keys are left for the field.
void TPdvPaymentDialog::HandleKey(int& AKey, Qt::KeyboardModifiers) {
  if (FCurrent < 0) {
    if (AKey >= Qt::Key_1 && AKey <= Qt::Key_9) {
      // Key 1 is index 0; the digit follows the position in the list.
      const int idx = AKey - Qt::Key_1;
      AKey = 0;
      ChooseForma(idx);
    } else if (AKey == Qt::Key_Backspace || AKey == Qt::Key_Delete) {
      AKey = 0;
      if (!FPagamentos.empty()) FPagamentos.pop_back();
      Redraw();
    } else if (IsEnter(AKey) || AKey == Qt::Key_F10) {
      AKey = 0;
      Confirm();
    } else if (AKey == Qt::Key_Escape) {
      AKey = 0;
      reject();
    }
    return;
  }
  if (IsEnter(AKey)) {
    AKey = 0;
    ConfirmValue();
  } else if (AKey == Qt::Key_Escape) {
    AKey = 0;
    // Here Esc goes back one step, to the choice of a form, and keeps the payments already
    // entered.
    CancelValue();
  }
}

// The sale can be concluded only when nothing is due; an overpayment passes too, since Restante is
// then zero.
void TPdvPaymentDialog::Confirm() {
  if (Restante() <= Money()) {
    TPdvDialog::Confirm();
    return;
  }
  SetError(QStringLiteral("Falta ") + FormatMoney(Restante()) + QStringLiteral(". Escolha a forma de pagamento."));
}

// Builds the payment's line for the list, adding the instalments only from two upwards and the
// voucher code only when there is one.
QString TPdvPaymentDialog::PagamentoTexto(const TPdvPagamento& APagamento) {
  QString text = APagamento.Nome;
  if (APagamento.Parcelas > 1) text += QStringLiteral(" · ") + PdvParcelasTexto(APagamento.Valor, APagamento.Parcelas);
  if (!APagamento.ValeCodigo.isEmpty()) text += QStringLiteral(" · ") + APagamento.ValeCodigo;
  return text;
}

QRectF TPdvPaymentDialog::TotalPanel() const {
  const QRectF body = BodyRect();
  return QRectF(QPointF(body.left() + CardWidth() + 30, body.top()), QPointF(body.right(), body.top() + 120));
}

// Gives the total panel in screen coordinates. toAlignedRect rounds outwards, so fractional edges
// do not lose a pixel of the panel.
QRect TPdvPaymentDialog::KeepVisible() const {
  const QRect panel = TotalPanel().toAlignedRect();
  return QRect(mapToGlobal(panel.topLeft()), panel.size());
}

void TPdvPaymentDialog::PaintBody(QPainter& p, const QRectF& R) {
  const TUIColorTokens c = PdvTokens();
  const qreal left = R.left(), top = R.top(), right = R.right(), bottom = R.bottom();
  PdvTextAt(p, QStringLiteral("FORMAS DE PAGAMENTO"), left, top, PdvFont(12, 700), c.FGMuted);
  const qreal cardW = CardWidth();
  // The cards close up when the dialog is short, to stay above the key hints.
  const qreal pitch = FFormas.empty() ? 70
                                      : std::clamp<qreal>((bottom - 40 - (top + 26)) / qreal(FFormas.size()), 52, 70);
  // The pitch stays between 52 and 70: with 390 pixels free, six forms take 65 each, and a card is
  // 57 tall with 8 pixels to the next.
  for (int i = 0; i < int(FFormas.size()); ++i) {
    const TPdvForma& f = FFormas[i];
    const qreal ct = top + 26 + pitch * i;
    const qreal ch = pitch - 8;
    const QRectF card(left, ct, cardW, ch);
    const bool cur = i == FCurrent;
    FillRoundRect(p, card, 12, cur ? c.PrimarySubtle : c.BGSubtle);
    if (cur) DrawRoundBorder(p, card.adjusted(1, 1, -1, -1), 12, c.Primary, 2);
    const qreal ky = ct + (ch - 36) / 2;
    const QRectF key(QPointF(left + 12, ky), QPointF(left + 48, ky + 36));
    FillRoundRect(p, key, 9, c.Primary);
    PdvTextIn(p, f.Atalho, key, PdvFont(18, 800), c.PrimaryFG, TUITextAlign::taCenter);
    const qreal textW = cardW - 62 - 12;
    // The text offsets are made for a card 62 tall. On a shorter card the gap turns negative and
    // moves both lines up: a 44-pixel card gives -9.
    const qreal gap = (ch - 62) / 2;
    const QFont nameFont = PdvFont(18, 600);
    PdvTextAt(p, FitText(f.Nome, nameFont, QRectF(left + 62, ct + 10 + gap, textW, 24)), left + 62, ct + 10 + gap,
              nameFont, c.FG);
    QString note;
    // The order matters: a form that gives change shows that note whatever its type or number of
    // instalments.
    if (f.PermiteTroco)
      note = QStringLiteral("aceita troco");
    else if (f.Tipo == QLatin1String("crediario"))
      note = QStringLiteral("cliente identificado · até %1x").arg(f.ParcelasMax);
    else if (f.Tipo == QLatin1String("vale"))
      note = QStringLiteral("código do vale-troca");
    else if (f.ParcelasMax < 2)
      note = QStringLiteral("valor exato");
    else
      note = QStringLiteral("até %1x").arg(f.ParcelasMax);
    const QFont noteFont = PdvFont(13, 400);
    PdvTextAt(p, FitText(note, noteFont, QRectF(left + 62, ct + 36 + gap, textW, 18)), left + 62, ct + 36 + gap,
              noteFont, cur ? c.PrimarySubtleFG : c.FGMuted);
  }
  const qreal x0 = left + cardW + 30;
  const QRectF panel = TotalPanel();
  FillRoundRect(p, panel, 16, c.Primary);
  PdvTextAt(p, QStringLiteral("TOTAL A PAGAR"), x0 + 22, top + 18, PdvFont(13, 700), c.PrimaryFG);
  // Amounts keep every digit: the type gives way on a narrow dialog.
  const QString total = FormatMoney(FSale->Total());
  const QRectF totalBox(QPointF(x0 + 22, top + 40), QPointF(right - 22, top + 108));
  PdvTextIn(p, total, totalBox, PdvFitFont(total, PdvFont(48, 800), totalBox.width(), 24), c.PrimaryFG,
            TUITextAlign::taRight);
  // A label on the left, its amount on the right, in the room the label leaves.
  auto amountRow = [&](const QRectF& ARow, const QString& ALabel, const QFont& ALabelFont, TAlphaColor ALabelColor,
                       const QString& AAmount, const QFont& AAmountFont, TAlphaColor AAmountColor) {
    const qreal labelW = MeasureText(ALabel, ALabelFont);
    PdvTextIn(p, ALabel, QRectF(ARow.left(), ARow.top(), labelW + 1, ARow.height()), ALabelFont, ALabelColor,
              TUITextAlign::taLeft);
    const QRectF box(QPointF(ARow.left() + labelW + 16, ARow.top()), ARow.bottomRight());
    PdvTextIn(p, AAmount, box, PdvFitFont(AAmount, AAmountFont, box.width(), 12), AAmountColor, TUITextAlign::taRight);
  };
  qreal y = top + 140;
  amountRow(QRectF(QPointF(x0, y), QPointF(right, y + 30)), QStringLiteral("Pago"), PdvFont(17, 500), c.FGSubtle,
            FormatMoney(Pago()), PdvFont(20, 700), c.FG);
  y += 38;
  // One row serves both amounts, as they are never positive together: it shows the change if there
  // is any, otherwise what is still due.
  const bool troco = Troco() > Money();
  // Orange while money is missing; paid, in the colour of what is settled.
  const TAlphaColor rc = troco || Restante() <= Money() ? c.Success : c.Warning;
  amountRow(QRectF(QPointF(x0, y), QPointF(right, y + 40)), troco ? QStringLiteral("Troco") : QStringLiteral("Restante"),
            PdvFont(20, 700), rc, FormatMoney(troco ? Troco() : Restante()), PdvFont(32, 800), rc);
  y += 58;
  p.fillRect(QRectF(x0, y, right - x0, 1), ToQColor(c.Border));
  y += 12;
  if (FPagamentos.empty()) {
    PdvTextAt(p, QStringLiteral("Nenhum pagamento lançado."), x0, y, PdvFont(15, 400), c.FGMuted);
  } else {
    for (const TPdvPagamento& pg : FPagamentos) {
      const QString text = PagamentoTexto(pg);
      const QRectF row(QPointF(x0, y), QPointF(right, y + 30));
      // The amount stays whole; the name and its details give way.
      const QString valor = FormatMoney(pg.Valor);
      const QFont nameFont = PdvFont(16, 500), valueFont = PdvFont(16, 700);
      // The name ends 16 pixels before the amount, whose width is measured first in its own font.
      const QRectF nameBox(QPointF(x0, y), QPointF(right - MeasureText(valor, valueFont) - 16, y + 30));
      PdvTextIn(p, FitText(text, nameFont, nameBox), nameBox, nameFont, c.FG, TUITextAlign::taLeft);
      PdvTextIn(p, valor, row, valueFont, c.FG, TUITextAlign::taRight);
      y += 30;
    }
  }
  if (FCurrent >= 0) {
    const QFont f = PdvFont(12, 700);
    const QString label = QStringLiteral("VALOR EM ") + FFormas[FCurrent].Nome.toUpper();
    PdvTextAt(p, FitText(label, f, QRectF(x0, FInput->y() - 24, right - x0, 18)), x0, FInput->y() - 24, f, c.Primary);
  }
  // Each hint moves x on by its width plus 24, so a hint left out leaves no hole in the row.
  qreal x = left;
  const qreal hy = bottom - 28;
  if (FCurrent < 0) {
    // While money is missing the choice of a form is highlighted; once all is paid, the highlight
    // passes to Enter, which appears only then.
    const bool falta = Restante() > Money();
    x += PdvKeyHint(p, x, hy, QStringLiteral("1-%1").arg(FFormas.size()), QStringLiteral("escolhe a forma"), falta) + 24;
    if (!falta) x += PdvKeyHint(p, x, hy, QStringLiteral("Enter"), QStringLiteral("conclui a venda"), true) + 24;
    x += PdvKeyHint(p, x, hy, QStringLiteral("Del"), QStringLiteral("remove o último"), false) + 24;
    PdvKeyHint(p, x, hy, QStringLiteral("Esc"), QStringLiteral("volta à venda"), false);
  } else {
    x += PdvKeyHint(p, x, hy, QStringLiteral("Enter"), QStringLiteral("lança o valor"), true) + 24;
    PdvKeyHint(p, x, hy, QStringLiteral("Esc"), QStringLiteral("troca a forma"), false);
  }
}

// ---- cash movement ---------------------------------------------------------------

TPdvCashMoveDialog::TPdvCashMoveDialog(QWidget* AOwner)
    : TPdvDialog(AOwner, 600, 470, QStringLiteral("Sangria ou suprimento"),
                 QStringLiteral("Retirada ou reforço de dinheiro na gaveta.")) {
  // Remembers where the flow stands before 64 pixels are set aside; PaintBody draws the two
  // 48-pixel choices there, above the inputs.
  FKindTop = FlowTop();
  FlowSpace(64);
  FValor = AddInput(QStringLiteral("Valor"), tmkCurrency, 64);
  FMotivo = AddInput(QStringLiteral("Motivo"), tmkNone, 64);
  SetOnPaintBody([this](QPainter& p, const QRectF& R) { PaintBody(p, R); });
}

QString TPdvCashMoveDialog::Tipo() const {
  return FSuprimento ? QStringLiteral("suprimento") : QStringLiteral("sangria");
}

// Parsed from the field at each call, so Confirm and the caller work from the same rounded amount.
Money TPdvCashMoveDialog::Valor() const { return RoundCents(ParseMoney(FValor->Value(), Money())); }

QString TPdvCashMoveDialog::Motivo() const { return FMotivo->Value().trimmed(); }

void TPdvCashMoveDialog::HandleKey(int& AKey, Qt::KeyboardModifiers AShift) {
  if (AKey == Qt::Key_Left || AKey == Qt::Key_Up || AKey == Qt::Key_Right || AKey == Qt::Key_Down) {
    // The keys set a side and do not toggle: Left and Up always mean a withdrawal, Right and Down
    // a reinforcement, so a repeated press changes nothing.
    FSuprimento = AKey == Qt::Key_Right || AKey == Qt::Key_Down;
    AKey = 0;
    Redraw();
    return;
  }
  TPdvDialog::HandleKey(AKey, AShift);
}

void TPdvCashMoveDialog::Confirm() {
  // Only the amount is required here; Motivo may come back empty.
  if (Valor() <= Money()) {
    SetError(QStringLiteral("Informe o valor."));
    return;
  }
  TPdvDialog::Confirm();
}

void TPdvCashMoveDialog::PaintBody(QPainter& p, const QRectF& R) {
  const TUIColorTokens c = PdvTokens();
  const qreal mid = (R.left() + R.right()) / 2;
  // The two choices share the width with 12 pixels between them, 6 on each side of the middle. The
  // chosen one takes a strong colour, red for a withdrawal and green for a reinforcement.
  const QRectF a(QPointF(R.left(), FKindTop), QPointF(mid - 6, FKindTop + 48));
  const QRectF b(QPointF(mid + 6, FKindTop), QPointF(R.right(), FKindTop + 48));
  FillRoundRect(p, a, 12, FSuprimento ? c.BGSubtle : c.Error);
  PdvTextIn(p, QStringLiteral("Sangria (retirada)"), a, PdvFont(16, FSuprimento ? 600 : 700),
            FSuprimento ? c.FGSubtle : c.ErrorFG, TUITextAlign::taCenter);
  FillRoundRect(p, b, 12, FSuprimento ? c.Success : c.BGSubtle);
  PdvTextIn(p, QStringLiteral("Suprimento (reforço)"), b, PdvFont(16, FSuprimento ? 700 : 600),
            FSuprimento ? c.SuccessFG : c.FGSubtle, TUITextAlign::taCenter);
  qreal x = R.left();
  const qreal y = R.bottom() - 28;
  x += PdvKeyHint(p, x, y, QStringLiteral("←→"), QStringLiteral("alterna"), false) + 24;
  x += PdvKeyHint(p, x, y, QStringLiteral("Enter"), QStringLiteral("confirma"), true) + 24;
  PdvKeyHint(p, x, y, QStringLiteral("Esc"), QStringLiteral("volta"), false);
}

// ---- register closing -----------------------------------------------------------

TPdvClosingDialog::TPdvClosingDialog(QWidget* AOwner, TPdvSale* ASale)
    : TPdvDialog(AOwner, 820, 74 * int(ASale->Fechamento().size()) + 300, QStringLiteral("Fechamento de caixa"),
                 QStringLiteral("PDV %1 · conte a gaveta e informe o valor de cada forma.").arg(ASale->Pdv())) {
  // FInputs gets one field per line in the same order, and Contado and PaintBody rely on the two
  // lists matching by index.
  FLinhas = ASale->Fechamento();
  FVendas = int(DbScalarInt(QStringLiteral("select count(*) from venda where caixa_id = :c and status = 'finalizada'"),
                            {QVariant::fromValue<qint64>(ASale->CaixaId())}, 0));
  // Makes room for the band with the number of sales, which PaintBody draws 60 pixels above the
  // first input.
  FlowSpace(60);
  // On a short window the rows close up (the dialog was cut to the window's height).
  const int n = int(FLinhas.size());
  // Five lines ask for a height of 670 and a pitch of 74. If the dialog is cut to 640, (640 - 300)
  // / 5 gives 68; at 600 it would give 60 and is held at 64, because each field is 60 tall. The
  // test on n avoids a division by zero.
  const int pitch = n > 0 ? std::clamp((height() - 300) / n, 64, 74) : 74;
  for (int i = 0; i < n; ++i) {
    auto* in = new TUIInput(this);
    in->setGeometry(width() - 28 - 250, FlowTop() + pitch * i, 250, 60);
    in->SetSize(isLG);
    in->SetTextMask(tmkCurrency);
    in->SetLabelText(QStringLiteral("Contado"));
    in->SetReserveHintSpace(false);
    // The total at the bottom is painted, not a control, so every edit has to trigger a repaint.
    in->OnChange = [this](TUIInput*) { Redraw(); };
    FInputs.push_back(in);
  }
  SetOnPaintBody([this](QPainter& p, const QRectF& R) { PaintBody(p, R); });
  if (!FInputs.empty()) SetFirstInput(FInputs.front());
}

// Returns the closing lines with the counted amounts filled in; FLinhas itself is not changed.
std::vector<TPdvFechamentoLinha> TPdvClosingDialog::Contado() const {
  std::vector<TPdvFechamentoLinha> out = FLinhas;
  for (size_t i = 0; i < out.size(); ++i) out[i].Contado = RoundCents(ParseMoney(FInputs[i]->Value(), Money()));
  return out;
}

Money TPdvClosingDialog::Informado() const {
  Money sum;
  // Rounds each amount before adding, as Contado does, so the total shown equals the sum of the
  // lines handed back.
  for (TUIInput* in : FInputs) sum += RoundCents(ParseMoney(in->Value(), Money()));
  return sum;
}

void TPdvClosingDialog::PaintBody(QPainter& p, const QRectF& R) {
  const TUIColorTokens c = PdvTokens();
  // With no form to count, the band and the total sit where the first input would.
  const qreal firstTop = FInputs.empty() ? R.top() : FInputs.front()->y();
  // With no inputs the -74 puts the rule at R.top() + 4. Otherwise it lies 78 below the last
  // field's top, which is 18 pixels under its lower edge.
  const qreal lastTop = FInputs.empty() ? R.top() - 74 : FInputs.back()->y();
  const QRectF band(QPointF(R.left(), firstTop - 60), QPointF(R.right(), firstTop - 16));
  FillRoundRect(p, band, 12, c.BGSubtle);
  PdvTextIn(p,
            FVendas == 1 ? QStringLiteral("1 venda neste caixa") : QStringLiteral("%1 vendas neste caixa").arg(FVendas),
            band.adjusted(16, 0, 0, 0), PdvFont(16, 600), c.FG, TUITextAlign::taLeft);
  PdvTextIn(p, QStringLiteral("Conte sem consultar o sistema"), band.adjusted(0, 0, -16, 0), PdvFont(14, 400),
            c.FGSubtle, TUITextAlign::taRight);
  const QFont nameFont = PdvFont(18, 600);
  // Only the form's name is painted beside its field. The amount the system expects stays out of
  // sight, so that the count is made independently.
  for (size_t i = 0; i < FLinhas.size(); ++i) {
    const QRectF nameBox(R.left(), FInputs[i]->y() + 12, FInputs[i]->x() - 24 - R.left(), 28);
    PdvTextAt(p, FitText(FLinhas[i].Nome, nameFont, nameBox), R.left(), FInputs[i]->y() + 16, nameFont, c.FG);
  }
  const qreal ly = lastTop + 78;
  p.fillRect(QRectF(R.left(), ly, R.width(), 1), ToQColor(c.Border));
  PdvTextIn(p, QStringLiteral("Total contado ") + FormatMoney(Informado()),
            QRectF(QPointF(R.left(), ly + 8), QPointF(R.right(), ly + 44)), PdvFont(17, 700), c.FG,
            TUITextAlign::taRight);
  qreal x = R.left();
  const qreal y = R.bottom() - 28;
  x += PdvKeyHint(p, x, y, QStringLiteral("Tab"), QStringLiteral("próxima forma"), false) + 24;
  x += PdvKeyHint(p, x, y, QStringLiteral("Enter"), QStringLiteral("fecha o caixa"), true) + 24;
  PdvKeyHint(p, x, y, QStringLiteral("Esc"), QStringLiteral("volta"), false);
}

// ---- receipt ---------------------------------------------------------------------

QString PdvPrintReceipt(const TPdvReceipt& AReceipt) {
#ifdef LOJAFLUX_PDV_PRINT
  // An empty answer means the receipt was printed; any other text is shown to the cashier as it
  // comes.
  return PrintReceipt(AReceipt);
#else
  Q_UNUSED(AReceipt);
  return QStringLiteral("Impressora não configurada: chame o responsável.");
#endif
}

bool PdvAutoPrint() {
#ifdef LOJAFLUX_PDV_PRINT
  // Loaded at each call, so the setting in force at that moment is the one used.
  return TPdvPrinterConfig::Load().Automatica;
#else
  return false;
#endif
}

TPdvReceiptDialog::TPdvReceiptDialog(QWidget* AOwner, const TPdvReceipt& AReceipt)
    : TPdvDialog(AOwner, 980, 740, QString(), QString()), FReceipt(AReceipt) {
  SetFlowTop(0);
  SetOnPaintBody([this](QPainter& p, const QRectF& R) { PaintBody(p, R); });
  // The QR widget exists only when the receipt carries a code, and PaintBody tests FQr before
  // placing it. It stays hidden until then, because its position depends on the layout.
  if (!FReceipt.QrCode.isEmpty()) {
    FQr = new TUIQRCode(this);
    FQr->hide();
    FQr->resize(132, 132);
    // Dark on white whatever the theme, to keep the contrast that scanners need.
    FQr->SetModuleColor(0xFF111111);
    FQr->SetBackColor(0xFFFFFFFF);
    FQr->SetText(FReceipt.QrCode);
  }
}

// Prints and puts the outcome, good or bad, in FPrintMsg for PaintBody to show. Standard
// exceptions become text here, so a printing failure does not end the dialog.
void TPdvReceiptDialog::Print() {
  QString msg;
  try {
    msg = PdvPrintReceipt(FReceipt);
  } catch (const std::exception& e) {
    // A failed XML look-up must not keep the finished sale's receipt from showing.
    msg = QStringLiteral("Não imprimiu: ") + UserErrorText(e);
  }
  FPrintMsg = msg.isEmpty() ? QStringLiteral("Cupom impresso.") : msg;
  Redraw();
}

void TPdvReceiptDialog::HandleKey(int& AKey, Qt::KeyboardModifiers AShift) {
  if (AKey == Qt::Key_I) {
    AKey = 0;
    Print();
    return;
  }
  if (AKey == Qt::Key_P) {
    // The key is consumed even when there is no PDF, or its file no longer exists; nothing opens
    // in that case.
    AKey = 0;
    const QString path = FReceipt.Fiscal.PdfPath;
    if (!path.isEmpty() && QFileInfo::exists(path)) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return;
  }
  TPdvDialog::HandleKey(AKey, AShift);
}

// Draws the paper receipt on the left and the sale's summary on the right. The paper's height is
// known only after its rows are laid out, so the first painting uses the full height, stores the
// measured one in FPaperHeight and asks for another painting.
void TPdvReceiptDialog::PaintBody(QPainter& p, const QRectF& R) {
  const TUIColorTokens c = PdvTokens();
  p.fillRect(QRectF(0, 0, width(), height()), ToQColor(c.BGSubtle));
  // The paper, in fixed light colours whatever the theme.
  const qreal L = 28, T = 28, Rr = 428;
  const qreal B = FPaperHeight > 0 ? std::min<qreal>(R.bottom(), T + FPaperHeight) : R.bottom();
  const QRectF paper(QPointF(L, T), QPointF(Rr, B));
  DrawElevation(p, paper, 2, TUIThemeEngine::Current()->Tokens().Elevation.Get(3));
  QPainterPath path;
  path.moveTo(L, T);
  path.lineTo(Rr, T);
  path.lineTo(Rr, B - 8);
  // Cuts a saw-tooth lower edge from right to left. The paper is 400 wide, so 25 teeth of 16
  // pixels end exactly at the left edge: 428 - 16 * 24 - 16 = 28.
  for (int i = 0; i <= 24; ++i) {
    path.lineTo(Rr - 16 * i - 8, B);
    path.lineTo(Rr - 16 * i - 16, B - 8);
  }
  path.lineTo(L, B - 8);
  path.closeSubpath();
  p.fillPath(path, QColor(0xFD, 0xFD, 0xF8));

  constexpr TAlphaColor kInk = 0xFF1F2328, kGrey = 0xFF6B7280, kRule = 0xFFBFC3C8;
  const QFont mono = PdvMonoFont(12, 500);
  qreal y = T + 16;
  // Writes one line of the receipt and moves y down by its height, so the order of the calls is
  // the order on paper.
  auto row = [&](const QString& left, const QString& right, const QFont& f, TAlphaColor col, qreal h = 19,
                 TUITextAlign align = TUITextAlign::taLeft) {
    const QRectF box(QPointF(L + 18, y), QPointF(Rr - 18, y + h));
    PdvTextIn(p, left, box, f, col, align);
    if (!right.isEmpty()) PdvTextIn(p, right, box, f, col, TUITextAlign::taRight);
    y += h;
  };
  auto rule = [&]() {
    p.fillRect(QRectF(L, y + 9, Rr - L, 1), ToQColor(kRule));
    y += 19;
  };
  auto dec = [](Money v) { return FormatDecimals(v, 2); };
  row(FReceipt.Loja, QString(), PdvMonoFont(14, 800), kInk, 22, TUITextAlign::taCenter);
  row(QStringLiteral("CNPJ ") + FormatCpfCnpj(FReceipt.Cnpj), QString(), mono, kGrey, 19, TUITextAlign::taCenter);
  y += 4;
  // Only an authorised document gets the fiscal title; every other status, including an empty one,
  // is headed as having no fiscal value.
  row(FReceipt.Fiscal.Status == QLatin1String("autorizada") ? QStringLiteral("DANFE NFC-e")
                                                             : QStringLiteral("CUPOM · SEM VALOR FISCAL"),
      QString(), PdvMonoFont(12, 800), kInk, 19, TUITextAlign::taCenter);
  rule();
  // The lines under the payments need their room below the items too.
  int instalmentRows = 0;
  for (const TPdvPagamento& pg : FReceipt.Pagamentos) instalmentRows += int(ReceiptInstalments(pg).size());
  for (const TPdvItem& it : FReceipt.Items) {
    // Cancelled items are skipped but the others keep their own sequence numbers, so the printed
    // numbers may have gaps: 001, 003.
    if (it.Cancelado) continue;
    row(QStringLiteral("%1 %2").arg(it.Seq, 3, 10, QLatin1Char('0')).arg(PdvEllipsis(it.Descricao, mono, 320)),
        QString(), mono, kInk);
    row(QStringLiteral("    ") + FormatQty(it.Quantidade) + QLatin1Char(' ') + it.Unidade + QStringLiteral(" x ") +
            dec(it.PrecoUnit),
        dec(it.Bruto()), mono, kInk);
    if (it.Desconto > Money()) row(QStringLiteral("    desconto"), QStringLiteral("-") + dec(it.Desconto), mono, kInk);
    // Stops the items while there is still room for what follows: 260 pixels plus 19 for each
    // instalment row, so three instalments reserve 317. The totals come from the receipt's own
    // fields and remain complete when the list is cut.
    if (y > R.bottom() - 260 - instalmentRows * 19) {
      row(QStringLiteral("    ..."), QString(), mono, kInk);
      break;
    }
  }
  rule();
  row(QStringLiteral("Subtotal"), dec(FReceipt.Subtotal), mono, kInk);
  if (FReceipt.Desconto > Money()) row(QStringLiteral("Descontos"), QStringLiteral("-") + dec(FReceipt.Desconto), mono, kInk);
  row(QStringLiteral("TOTAL R$"), dec(FReceipt.Total), PdvMonoFont(15, 800), kInk);
  for (const TPdvPagamento& pg : FReceipt.Pagamentos) {
    row(pg.Nome, dec(pg.Valor), mono, kInk);
    for (const auto& [left, right] : ReceiptInstalments(pg)) row(left, right, mono, kGrey);
  }
  if (FReceipt.Troco > Money()) row(QStringLiteral("Troco"), dec(FReceipt.Troco), PdvMonoFont(12, 800), kInk);
  rule();
  row(FReceipt.CpfNota.isEmpty() ? QStringLiteral("Consumidor não identificado")
                                 : QStringLiteral("Consumidor: ") + FormatCpfCnpj(FReceipt.CpfNota),
      QString(), mono, kInk);
  if (FReceipt.Fiscal.Numero > 0)
    row(QStringLiteral("NFC-e nº %1 série %2").arg(FReceipt.Fiscal.Numero).arg(FReceipt.Fiscal.Serie), QString(), mono,
        kInk);
  // Breaks the access key into rows of 24 characters: a key of 44 gives one row of 24 and one of
  // 20. An empty key prints nothing.
  for (int i = 0; i < FReceipt.Fiscal.Chave.size(); i += 24) row(FReceipt.Fiscal.Chave.mid(i, 24), QString(), mono, kInk);
  // Measured once only: the stored height is positive from then on, so the repaint asked for here
  // does not ask for another.
  if (FPaperHeight <= 0) {
    FPaperHeight = float(y - T + 24);
    Redraw();
  }

  // The right side.
  const qreal x0 = Rr + 48, top = R.top() + 20;
  qreal right = R.right();
  p.setBrush(ToQColor(c.Success));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(x0 + 36, top + 56), 36, 36);
  QPainterPath tick;
  tick.moveTo(x0 + 20, top + 57);
  tick.lineTo(x0 + 32, top + 69);
  tick.lineTo(x0 + 53, top + 45);
  QPen pen(ToQColor(c.SuccessFG), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.strokePath(tick, pen);
  PdvTextAt(p, QStringLiteral("Venda concluída"), x0, top + 112, PdvFont(32, 800), c.FG);
  PdvTextAt(p,
            QStringLiteral("Venda nº %1 · %2").arg(FReceipt.Numero).arg(FormatDateTimeBr(QDateTime::currentDateTime())),
            x0, top + 158, PdvFont(16, 400), c.FGSubtle);
  qreal cy = top + 210;
  FillRoundRect(p, QRectF(QPointF(x0, cy), QPointF(right, cy + 110)), 16, c.BG);
  PdvTextAt(p, QStringLiteral("TOTAL"), x0 + 20, cy + 18, PdvFont(13, 700), c.FGMuted);
  PdvTextIn(p, FormatMoney(FReceipt.Total), QRectF(QPointF(x0 + 20, cy + 40), QPointF(right - 20, cy + 96)),
            PdvFont(36, 800), c.FG, TUITextAlign::taLeft);
  if (FReceipt.Troco > Money()) {
    // The change card is as tall as the total card, 110, plus a gap of 16. Moving cy takes the
    // status pill along: it sits at top + 346 without change and at top + 472 with it.
    cy += 126;
    FillRoundRect(p, QRectF(QPointF(x0, cy), QPointF(right, cy + 110)), 16, c.Success);
    PdvTextAt(p, QStringLiteral("TROCO"), x0 + 20, cy + 18, PdvFont(13, 700), ColorWithAlpha(c.SuccessFG, 0.85f));
    PdvTextIn(p, FormatMoney(FReceipt.Troco), QRectF(QPointF(x0 + 20, cy + 40), QPointF(right - 20, cy + 96)),
              PdvFont(44, 800), c.SuccessFG, TUITextAlign::taLeft);
  }
  const qreal pillTop = cy + 136;
  const QString st = FReceipt.Fiscal.Status;
  QString pill;
  TAlphaColor pb = c.WarningSubtle, pf = c.WarningSubtleFG;
  if (st == QLatin1String("autorizada")) {
    pill = QStringLiteral("NFC-e AUTORIZADA");
    pb = c.SuccessSubtle;
    pf = c.SuccessSubtleFG;
  } else if (st == QLatin1String("simulada")) {
    pill = QStringLiteral("NFC-e SIMULADA");
    pb = c.InfoSubtle;
    pf = c.InfoSubtleFG;
  } else if (st.isEmpty()) {
    pill = QStringLiteral("NFC-e PENDENTE");
  } else {
    pill = QStringLiteral("NFC-e ") + st.toUpper();
  }
  PdvPill(p, x0, pillTop, pill, pb, pf, 14);
  if (FQr) {
    FillRoundRect(p, QRectF(QPointF(right - 152, pillTop), QPointF(right, pillTop + 152)), 12, 0xFFFFFFFF);
    // The 132-pixel code is centred in a white square of 152, which leaves a light margin of 10 on
    // each side.
    FQr->setGeometry(int(right - 142 + 0.5), int(pillTop + 10 + 0.5), 132, 132);
    if (!FQr->isVisible()) FQr->show();
    // Narrows the space for the message below, so its text stops 20 pixels before the white
    // square.
    right -= 172;
  }
  // An error from issuing the document takes precedence over the message that came with its
  // status.
  const QString msg = !FReceipt.FiscalErro.isEmpty() ? FReceipt.FiscalErro : FReceipt.Fiscal.Mensagem;
  if (!msg.isEmpty())
    DrawWrappedText(p, msg, QRectF(QPointF(x0, pillTop + 44), QPointF(right, pillTop + 144)), PdvFont(14, 400),
                    c.FGSubtle, 4);
  qreal x = x0;
  const qreal hy = R.bottom() - 28;
  x += PdvKeyHint(p, x, hy, QStringLiteral("Enter"), QStringLiteral("próxima venda"), true) + 24;
  x += PdvKeyHint(p, x, hy, QStringLiteral("I"), QStringLiteral("imprime"), false) + 24;
  // Offered only when the receipt names a PDF; whether the file still exists is tested when P is
  // pressed.
  if (!FReceipt.Fiscal.PdfPath.isEmpty()) PdvKeyHint(p, x, hy, QStringLiteral("P"), QStringLiteral("DANFE em PDF"), false);
  if (!FPrintMsg.isEmpty()) PdvTextAt(p, FPrintMsg, x0, R.bottom() - 64, PdvFont(14, 400), c.FGSubtle);
}
