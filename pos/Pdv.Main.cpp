/*
 * Runs the till's main window: it paints the whole screen on one box, gathers typed characters
 * into a code field and turns function keys into operations on the sale. A key goes through
 * RunAction to a Do method, which may ask through dialogs, calls FSale and sets the status
 * message; refusals come back as exceptions and end on that same status line. The painters read
 * FSale, the session and the message fields afresh at each paint, so changing state and asking for
 * a redraw is enough. DoLogin must load or open a register before selling starts, and closing the
 * register leads back to it. ConcluirVenda serves both payment and the screenshot tour, and copies
 * the sale into a receipt before the next sale replaces it.
 */
#include "Pdv.Main.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.EanInterno.h"
#include "Erp.Fiscal.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Erp.Shot.h"
#include "Erp.Theme.h"
#include "Nimbo.Brand.h"
#include "Nimbo.Icons.h"
#include "Pdv.Dialogs.h"
#include "Pdv.Ui.h"
#include "Pdv.Sync.h"
#include "UI.Fonts.h"
#include "UI.Input.h"
#include "UI.Locale.h"
#include "UI.Theme.h"

namespace {

// The step of the status line when it takes two lines.
constexpr qreal kMsgLine = 18;

QString FormatDecimals2(Money v) { return FormatDecimals(v, 2); }
// On some platforms int64_t is long while qint64 is long long; the explicit type gives QVariant
// the same integer type everywhere when an id is bound to a query.
QVariant VId(int64_t v) { return QVariant::fromValue<qint64>(v); }

// Either sign is enough: the product's own flag, or a unit of KG in upper or lower case. DoBuscar
// uses this to choose between asking a weight and taking one piece.
bool IsWeighed(const TPdvProduto& p) {
  return p.Pesavel || p.Unidade.compare(QLatin1String("KG"), Qt::CaseInsensitive) == 0;
}

// value x percent / 100, half-even to cents, from the exact product.
Money PercentOf(Money value, Money percent) {
  // Both raw values carry the scale, so one scale is divided out again; the product is held in 128
  // bits because two scaled amounts can exceed 64. The division leaves whole cents and the last
  // factor of 100 turns them into raw units. 10 % of 12,35 is 123,5 cents, which half-even makes
  // 124, so 1,24.
  return Money::FromRaw(Money::DivRound(static_cast<__int128>(value.Raw()) * percent.Raw(),
                                        static_cast<__int128>(Money::kScale) * 100 * 100, Money::Rounding::HalfEven) *
                        100);
}

}  // namespace

// Finds the text between the first opening and the first closing tag by plain search, without an
// XML parser. A missing tag, or a closing tag ahead of the opening one, gives an empty string, and
// so does empty XML.
QString PdvQrCodeOfXml(const QString& AXml) {
  const int a = AXml.indexOf(QLatin1String("<qrCode>"));
  const int b = AXml.indexOf(QLatin1String("</qrCode>"));
  if (a < 0 || b < 0 || a >= b) return QString();
  // 8 is the length of the opening tag, so the cut starts right after it.
  QString s = AXml.mid(a + 8, b - a - 8);
  s.replace(QLatin1String("<![CDATA["), QString(), Qt::CaseInsensitive);
  s.replace(QLatin1String("]]>"), QString(), Qt::CaseInsensitive);
  s = s.trimmed();
  // The code is wanted as plain text, so the escaped ampersands between its parameters are turned
  // back: "a=1&amp;b=2" becomes "a=1&b=2". Other entities are left as they stand.
  s.replace(QLatin1String("&amp;"), QLatin1String("&"));
  return s;
}

// Sets up the sale, the paint box and the timer, then registers this window with the theme engine,
// the dialogs' owner pointer and the dim hook. Login doesn't happen here but on the first show,
// once there is a window to put dialogs on.
TPdvMainForm::TPdvMainForm(QWidget* AOwner) : QWidget(AOwner) {
  setWindowTitle(QStringLiteral("Lojaflux PDV"));
  setFocusPolicy(Qt::StrongFocus);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, AlphaToColor(PdvTokens().BGSubtle));
  setPalette(pal);
  setAutoFillBackground(true);
  FSale = std::make_unique<TPdvSale>(ErpConfig().PdvNumero);
  FBox = new TPdvPaintBox(this);
  FBox->OnPaint = [this](QPainter& p, const QRectF& r) { PaintScreen(p, r); };
  // The status message is painted, not a widget, so its tooltip has to be answered by hand in
  // eventFilter.
  FBox->installEventFilter(this);
  FTimer = new QTimer(this);
  // Half a second per tick makes the caret blink once a second. The same repaint keeps the clock
  // and the station line current.
  FTimer->setInterval(500);
  QObject::connect(FTimer, &QTimer::timeout, this, [this] { TimerTick(); });
  FTimer->start();
  TUIThemeEngine::Current()->AddChangeListener(this, [this](TUIThemeEngine*, TUIThemeMode) { ThemeChanged(); });
  PdvOwnerForm = this;
  // The hook captures this window, so the destructor has to clear it. It uses repaint(), which
  // draws at once, where update() would wait for the event loop.
  PdvDimHook = [this](bool ADim) {
    FDim = ADim;
    FBox->repaint();
  };
}

// The hook and the theme listener both hold a bare pointer to this window and would call into a
// destroyed object if left in place. PdvOwnerForm needs no such step: a QPointer goes null by
// itself.
TPdvMainForm::~TPdvMainForm() {
  PdvDimHook = nullptr;
  TUIThemeEngine::Current()->RemoveChangeListener(this);
}

// update() only schedules a paint and several requests merge into one, so callers may ask freely,
// as ShowMsg and RunAction both do for a single key.
void TPdvMainForm::Redraw() { FBox->update(); }

// The palette holds a copy of the background colour and must be filled again. The painted parts
// fetch their tokens at every paint and need only the redraw.
void TPdvMainForm::ThemeChanged() {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, AlphaToColor(PdvTokens().BGSubtle));
  setPalette(pal);
  Redraw();
}

void TPdvMainForm::TimerTick() {
  FCaret = !FCaret;
  ++FTick;
  Redraw();
}

// The message stays until another replaces it, Esc clears it, a further character is typed or an
// item goes in. Only an error beeps.
void TPdvMainForm::ShowMsg(const QString& AText, TPdvMsgKind AKind) {
  FMsg = AText;
  FMsgKind = AKind;
  if (AKind == mkError) QApplication::beep();
  Redraw();
}

// Reads the finished sales of the current register into fields, so that painting the idle screen
// runs no query. It has to be called again whenever the register or its finished sales change:
// after login, after a concluded sale and after closing.
void TPdvMainForm::LoadStats() {
  FStatVendas = int(DbScalarInt(QStringLiteral("select count(*) from venda where caixa_id = :c and status = 'finalizada'"),
                                {VId(FSale->CaixaId())}, 0));
  // sum() over no rows is null in SQL; coalesce makes a register without sales read as zero.
  FStatTotal = DbScalarCurr(
      QStringLiteral("select coalesce(sum(total), 0) from venda where caixa_id = :c and status = 'finalizada'"),
      {VId(FSale->CaixaId())});
}

// The barrier between the key handler and the operations: a Do method may throw at any step, and
// the exception ends here, not in Qt's event loop, which isn't made to carry one. The steps after
// the throw are skipped, so a success message placed last appears only when the work was done.
void TPdvMainForm::RunAction(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const EPdv& e) {
    // An EPdv already carries a sentence meant for the operator, so it is shown as it is, without
    // the prefix given to other errors.
    ShowMsg(e.Message(), mkError);
  } catch (const std::exception& e) {
    // A refusal of the database reads in Portuguese, never in the server's words.
    ShowMsg(QStringLiteral("Erro: ") + UserErrorText(e), mkError);
  }
  // Runs after success and failure alike, so an operation needn't ask for a redraw itself.
  Redraw();
}

void TPdvMainForm::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  FBox->setGeometry(rect());
  // A window can be shown more than once, for instance after being hidden; the flag keeps the
  // login from starting again. With --shot no login is started from here.
  if (FStarted || HasParam(QStringLiteral("--shot"))) return;
  FStarted = true;
  // The zero timer puts the login off until the event loop is running and this show event has
  // returned. DoLogin blocks on its dialogs and would otherwise hold up the first paint of the
  // window behind them.
  QTimer::singleShot(0, this, [this] {
    bool ok = false;
    try {
      ok = DoLogin();
    } catch (const std::exception& e) {
      // DoLogin handles an EPdv raised while the register is loaded or opened; other failures,
      // such as a database error, arrive here and leave ok false, so the window closes after the
      // message.
      PdvMessage(QStringLiteral("Não foi possível entrar no caixa"), UserErrorText(e));
    }
    if (!ok) close();
  });
}

// Shows the full status message when PaintCodeBox had to cut it. The event's position and
// FMsgHintRect are both in the paint box's coordinates, so they compare directly.
bool TPdvMainForm::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FBox && AEvent->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(AEvent);
    if (!FMsgHint.isEmpty() && FMsgHintRect.contains(he->pos()))
      QToolTip::showText(he->globalPos(), FMsgHint, FBox, FMsgHintRect.toAlignedRect());
    else
      QToolTip::hideText();
    // Returning true ends the event here even when there is nothing to show, so no default tooltip
    // handling follows.
    return true;
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

void TPdvMainForm::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  // The box is in no Qt layout, so it has to be given the new size by hand.
  FBox->setGeometry(rect());
}

void TPdvMainForm::keyPressEvent(QKeyEvent* E) {
  // The switch below doesn't look at modifiers, so the one combination with Ctrl is settled before
  // it.
  if (E->key() == Qt::Key_T && (E->modifiers() & Qt::ControlModifier)) {
    ToggleDarkLook();
    Redraw();
    return;
  }
  switch (E->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: RunAction([this] { DoCodigo(); }); return;
    // Esc drops what was being prepared for the next item: the typed code, the remembered unknown
    // code, the pending quantity and the message. Items already in the sale aren't touched.
    case Qt::Key_Escape:
      FCode.clear();
      FLastNotFound.clear();
      FSale->SetPendingQty(Money());
      FMsg.clear();
      Redraw();
      return;
    case Qt::Key_F2: RunAction([this] { DoCpf(); }); return;
    case Qt::Key_F3: RunAction([this] { DoQuantidade(); }); return;
    // F4 and F5 open the same search; the true of F5 makes it a price check, which adds nothing to
    // the sale.
    case Qt::Key_F4: RunAction([this] { DoBuscar(false); }); return;
    case Qt::Key_F5: RunAction([this] { DoBuscar(true); }); return;
    case Qt::Key_F6: RunAction([this] { DoCancelarItem(); }); return;
    case Qt::Key_F7: RunAction([this] { DoDesconto(); }); return;
    case Qt::Key_F8: RunAction([this] { DoCancelarVenda(); }); return;
    case Qt::Key_F9: RunAction([this] { DoSangria(); }); return;
    case Qt::Key_F10: RunAction([this] { DoReceber(); }); return;
    case Qt::Key_F12: RunAction([this] { DoFecharCaixa(); }); return;
    default: break;
  }
  FormKeyPress(E->text(), E->key());
}

// The code field is no widget: FCode is edited here one key at a time and PaintCodeBox draws it.
// Backspace on an empty field does nothing.
void TPdvMainForm::FormKeyPress(const QString& AText, int AKey) {
  if (AKey == Qt::Key_Backspace) {
    if (!FCode.isEmpty()) FCode.chop(1);
    Redraw();
    return;
  }
  // Shift, arrows and similar keys bring no text, and longer input isn't a single character; both
  // are ignored.
  if (AText.size() != 1) return;
  const QChar ch = AText.at(0);
  // Accepts ASCII letters, digits and the four signs used in quantities and codes. Spaces,
  // accented letters and control characters are dropped without a message.
  const bool ok = ch == u'*' || ch == u',' || ch == u'-' || ch == u'.' || (ch >= u'0' && ch <= u'9') ||
                  (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z');
  // A field of 40 characters takes no more; further keys are ignored and the status message then
  // stays on screen.
  if (!ok || FCode.size() >= 40) return;
  FCode += ch;
  FMsg.clear();
  Redraw();
}

// ---- operations --------------------------------------------------------------

bool TPdvMainForm::AskWeight(const QString& ADescricao, Money& AWeight) {
  // Asks for the weight of a product sold by the kilo. False means the operator gave up, and
  // AWeight is then unchanged.
  QString value;
  if (!PdvAsk(QStringLiteral("Peso"), ADescricao + QStringLiteral(" · produto vendido por quilo"),
              QStringLiteral("Peso em kg (ex.: 0,750)"), tmkNone, value, [](const QString& t) {
                // Unreadable text falls back to zero and so meets the same refusal as a typed
                // zero. The upper limit has its own message and is tested first.
                const Money q = ParseMoney(t, Money());
                if (q > TPdvSale::kQuantidadeMaxima) return TPdvSale::QuantidadeAcimaDoLimite();
                return q <= Money() ? QStringLiteral("Informe o peso.") : QString();
              }))
    return false;
  // PdvAsk hands back the text, not the number, so the text just validated is parsed a second
  // time.
  AWeight = ParseMoney(value, Money());
  return true;
}

// Enter on the code field has three outcomes: a hint when it is empty, a quantity for the next
// item when the text ends in * or x, or an attempt to add the code to the sale. With "3*" the
// quantity 3 is set; "3*1012" ends in a digit and goes whole to AddCode.
void TPdvMainForm::DoCodigo() {
  const QString code = FCode.trimmed();
  if (code.isEmpty()) {
    ShowMsg(FSale->ItemCount() == 0 ? QStringLiteral("Passe o produto no leitor ou digite o código.")
                                    : QStringLiteral("Passe o próximo produto ou tecle F10 para receber."),
            mkInfo);
    return;
  }
  const QChar last = code.back();
  const QString before = code.left(code.size() - 1);
  // Text with letters before the sign is no quantity ("BOX", "1e9*"): it goes on as a code.
  if ((last == u'*' || last == u'x' || last == u'X') &&
      std::none_of(before.begin(), before.end(), [](QChar c) { return c.isLetter(); })) {
    // ParseMoney gives back its second argument when the text can't be read. Asking with -1 and
    // again with -2 tells the cases apart: a readable number comes out equal both times,
    // unreadable text gives two different answers. Zero and negative numbers fail the last test.
    const Money q = ParseMoney(before, Money());
    // Cleared before the checks, so that a refused quantity doesn't stay in the field and run
    // together with the next code.
    FCode.clear();
    if (ParseMoney(before, Money::FromInt(-1)) != ParseMoney(before, Money::FromInt(-2)) || q <= Money()) {
      ShowMsg(QStringLiteral("Quantidade inválida."), mkError);
      return;
    }
    if (q > TPdvSale::kQuantidadeMaxima) {
      ShowMsg(TPdvSale::QuantidadeAcimaDoLimite(), mkError);
      return;
    }
    FSale->SetPendingQty(q);
    ShowMsg(QStringLiteral("Quantidade %1 para o próximo item.").arg(FormatQty(q)), mkInfo);
    return;
  }
  bool needWeight = false;
  TPdvProduto prod;
  int idx = -1;
  try {
    // The first try gives no weight. If the product needs one, needWeight comes back true with
    // prod filled in, and the call is repeated below with the weight. Refusals other than an
    // unknown code go on to RunAction and leave the typed code in the field.
    idx = FSale->AddCode(code, Money(), needWeight, prod);
  } catch (const EPdvNotFound& e) {
    // Remembered so that F4 or F5 can open the search with the code that failed, although the
    // field is emptied for the next scan.
    FLastNotFound = e.Codigo;
    FCode.clear();
    ShowMsg(e.Message(), mkError);
    return;
  }
  FLastNotFound.clear();
  if (needWeight) {
    Money weight;
    // Giving up on the weight returns before the field is cleared, so the code is still there for
    // another Enter.
    if (!AskWeight(prod.Descricao, weight)) return;
    idx = FSale->AddCode(code, weight, needWeight, prod);
  }
  FCode.clear();
  // The old message goes only when a line was really added, shown by an index of zero or more.
  if (idx >= 0) FMsg.clear();
  Redraw();
}

// Opens with the number already on the sale, so it can be corrected, or emptied to take the
// customer off again.
void TPdvMainForm::DoCpf() {
  QString value = FSale->CpfNota();
  if (!PdvAsk(QStringLiteral("CPF/CNPJ na nota"),
              QStringLiteral("Identifica o cliente (crediário, fidelidade) e sai na NFC-e. Vazio tira."),
              QStringLiteral("CPF ou CNPJ"), tmkCpfCnpj, value, [](const QString& t) {
                // Punctuation is stripped before checking, and an empty answer is valid because it
                // means no identification. Anything else must pass as a CPF or as a CNPJ.
                const QString d = OnlyDigits(t);
                return d.isEmpty() || CpfOk(d) || CnpjOk(d) ? QString() : QStringLiteral("CPF/CNPJ inválido.");
              }))
    return;
  FSale->SetCliente(value);
  // A customer found by the number is announced by name; otherwise the number itself is. After the
  // number is taken off neither branch applies and no message is set.
  if (!FSale->ClienteNome().isEmpty())
    ShowMsg(QStringLiteral("Cliente: ") + FSale->ClienteNome(), mkSuccess);
  else if (!FSale->CpfNota().isEmpty())
    ShowMsg(QStringLiteral("CPF/CNPJ na nota: ") + FormatCpfCnpj(FSale->CpfNota()), mkSuccess);
}

// The dialog way to what "3*" does in the code field: the quantity waits in FSale for the next
// item, under the same limits of above zero and up to kQuantidadeMaxima.
void TPdvMainForm::DoQuantidade() {
  QString value;
  if (!PdvAsk(QStringLiteral("Quantidade"), QStringLiteral("Vale para o próximo item. Dica: digite 3* antes do código."),
              QStringLiteral("Quantidade"), tmkNone, value, [](const QString& t) {
                const Money q = ParseMoney(t, Money());
                if (q > TPdvSale::kQuantidadeMaxima) return TPdvSale::QuantidadeAcimaDoLimite();
                return q <= Money() ? QStringLiteral("Informe a quantidade.") : QString();
              }))
    return;
  const Money q = ParseMoney(value, Money());
  FSale->SetPendingQty(q);
  ShowMsg(QStringLiteral("Quantidade %1 para o próximo item.").arg(FormatQty(q)), mkInfo);
}

// Opens the product search, starting from the typed code or, when the field is empty, from the
// last code that wasn't found. Both are used up by the call, whatever the operator then chooses.
void TPdvMainForm::DoBuscar(bool APriceOnly) {
  if (FCode.isEmpty()) FCode = FLastNotFound;
  FLastNotFound.clear();
  TPdvProduto prod;
  bool chosen = false;
  {
    // The inner block destroys the search dialog before a weight prompt may open; the chosen
    // product is copied out first.
    TPdvSearchDialog dlg(this, FSale.get(), APriceOnly, FCode);
    if (dlg.Run()) chosen = dlg.Selected(prod);
  }
  FCode.clear();
  if (APriceOnly || !chosen) return;
  // A quantity set earlier with F3 or "3*" counts here too. For a weighed product it is taken as
  // the weight and no prompt appears; a weighed product without one asks, and a product sold by
  // the piece gets 1.
  Money qty = FSale->PendingQty();
  if (IsWeighed(prod)) {
    if (qty <= Money() && !AskWeight(prod.Descricao, qty)) return;
  } else if (qty <= Money()) {
    qty = Money::FromInt(1);
  }
  FSale->AddProduto(prod, qty);
}

// Offers the last item still active, so cancelling the latest mistake takes only Enter. The
// manager is asked after the number is known, because the number is part of the reason shown to
// them.
void TPdvMainForm::DoCancelarItem() {
  const int last = FSale->LastActive();
  if (last < 0) throw EPdv(QStringLiteral("Não há item para cancelar."));
  QString value = QString::number(FSale->Items()[last].Seq);
  if (!PdvAsk(QStringLiteral("Cancelar item"), QStringLiteral("Número do item na lista (o último já vem preenchido)."),
              QStringLiteral("Item nº"), tmkNone, value))
    return;
  if (!PdvSupervisor(QStringLiteral("Cancelamento do item ") + value)) return;
  bool ok = false;
  int seq = value.trimmed().toInt(&ok);
  // Text that is no whole number goes to CancelItem as -1, not as the 0 that toInt gives on
  // failure.
  if (!ok) seq = -1;
  FSale->CancelItem(seq, PdvSupervisorId);
  ShowMsg(QStringLiteral("Item ") + value + QStringLiteral(" cancelado."), mkSuccess);
}

// Takes a percentage or an amount, works it out in whole cents and calls a manager only above the
// limit.
void TPdvMainForm::DoDesconto() {
  // The base is the subtotal less the item discounts. A discount already on the whole sale isn't
  // subtracted, so pressing F7 again works from the same base, not from a total already reduced.
  const Money net = FSale->Subtotal() - FSale->DescontoItens();
  if (net <= Money()) throw EPdv(QStringLiteral("Lance itens antes de dar desconto."));
  QString value;
  if (!PdvAsk(QStringLiteral("Desconto na venda"),
              QStringLiteral("Total %1. Use % para percentual (ex.: 10%) ou o valor em reais.").arg(FormatMoney(net)),
              QStringLiteral("Desconto"), tmkNone, value))
    return;
  // A % sign anywhere in the text selects the percentage of net; without it the number is an
  // amount in reais. Both ways end rounded to cents.
  const Money desconto = value.contains(QLatin1Char('%')) ? PercentOf(net, ParseMoney(value, Money()))
                                                          : ParseMoney(value, Money()).RoundCents();
  int64_t supervisor = 0;
  // More than 5 % of the net total needs a manager: desconto x 100 > net x 5, exactly.
  if (static_cast<__int128>(desconto.Raw()) * 100 > static_cast<__int128>(net.Raw()) * 5) {
    if (!PdvSupervisor(QStringLiteral("Desconto de %1 (acima de %2%)").arg(FormatMoney(desconto)).arg(5))) return;
    // Copied only on this path, so a small discount is recorded with 0 and not with the manager
    // left over from an earlier authorisation.
    supervisor = PdvSupervisorId;
  }
  FSale->SetDesconto(desconto, supervisor);
  if (desconto > Money()) ShowMsg(QStringLiteral("Desconto de ") + FormatMoney(desconto) + QStringLiteral(" aplicado."), mkSuccess);
}

// The operator confirms first and the manager is called afterwards, so nobody is fetched for a key
// pressed by mistake. Saying no at either step leaves the sale as it was.
void TPdvMainForm::DoCancelarVenda() {
  if (!FSale->HasVenda()) throw EPdv(QStringLiteral("Não há venda em andamento."));
  if (!PdvConfirm(QStringLiteral("Cancelar a venda?"), QStringLiteral("Venda nº %1 com %2 · %3")
                                                           .arg(FSale->Numero())
                                                           .arg(UICount(FSale->ItemCount(), QStringLiteral("item"),
                                                                        QStringLiteral("itens")))
                                                           .arg(FormatMoney(FSale->Total()))))
    return;
  if (!PdvSupervisor(QStringLiteral("Cancelamento da venda ") + QString::number(FSale->Numero()))) return;
  FSale->CancelVenda(PdvSupervisorId);
  ShowMsg(QStringLiteral("Venda cancelada."), mkSuccess);
}

// Handles cash taken out (sangria) and cash put in (suprimento), as chosen in the dialog. Only
// taking out needs a manager.
void TPdvMainForm::DoSangria() {
  QString tipo, motivo;
  Money valor;
  {
    TPdvCashMoveDialog dlg(this);
    if (!dlg.Run()) return;
    tipo = dlg.Tipo();
    valor = dlg.Valor();
    motivo = dlg.Motivo();
  }
  // PdvSupervisorId outlives the authorisation that set it. Without this reset a suprimento, which
  // asks nobody, would be recorded under the manager of some earlier operation.
  PdvSupervisorId = 0;
  const bool sangria = tipo == QLatin1String("sangria");
  // Refused before a manager is called for it.
  if (sangria) FSale->ConferirSangria(valor);
  if (sangria && !PdvSupervisor(QStringLiteral("Sangria de ") + FormatMoney(valor))) return;
  FSale->Movimento(tipo, valor, motivo, PdvSupervisorId);
  ShowMsg(sangria ? QStringLiteral("Sangria de ") + FormatMoney(valor) + QStringLiteral(" registrada.")
                  : QStringLiteral("Suprimento de ") + FormatMoney(valor) + QStringLiteral(" registrado."),
          mkSuccess);
}

// Collects the payments, concludes the sale and shows the receipt. Leaving the payment dialog
// returns with nothing changed; once ConcluirVenda has run, closing the receipt dialog undoes
// nothing.
void TPdvMainForm::DoReceber() {
  if (FSale->Total() <= Money()) throw EPdv(QStringLiteral("Lance os itens antes de receber."));
  std::vector<TPdvPagamento> pagamentos;
  Money troco;
  {
    TPdvPaymentDialog dlg(this, FSale.get());
    if (!dlg.Run()) return;
    // Copied out because the dialog and its list are destroyed at the end of this block.
    pagamentos = dlg.Pagamentos();
    troco = dlg.Troco();
  }
  const TPdvReceipt receipt = ConcluirVenda(pagamentos, troco);
  {
    TPdvReceiptDialog dlg(this, receipt);
    // Printing comes before Run(), which blocks until the receipt is closed.
    if (PdvAutoPrint()) dlg.Print();
    dlg.Run();
  }
  // The number comes from the receipt, since FSale has already moved on to a new sale by now.
  ShowMsg(QStringLiteral("Venda nº %1 concluída. Caixa livre.").arg(receipt.Numero), mkSuccess);
}

// Stores the sale, builds its receipt, tries to issue the fiscal document and makes the till ready
// again. The order matters: the receipt and the fiscal call need the stored sale's data and id,
// which NovaVenda at the end replaces. If Finalizar throws, nothing after it runs and the sale
// stays on screen.
TPdvReceipt TPdvMainForm::ConcluirVenda(const std::vector<TPdvPagamento>& APagamentos, Money ATroco) {
  FSale->Finalizar(APagamentos, ATroco);
  PdvSyncKick();  // the sale goes up to the store server at once
  TPdvReceipt r;
  r.Numero = FSale->Numero();
  r.Items = FSale->Items();
  r.Subtotal = FSale->Subtotal();
  r.Desconto = FSale->DescontoItens();
  r.Total = FSale->Total();
  r.Troco = ATroco;
  r.Pagamentos = APagamentos;
  // Works on the receipt's own copy of the payments, looked up by the id of the stored sale, so it
  // has to follow both Finalizar and the assignment above.
  PdvPreencherVencimentos(FSale->VendaId(), r.Pagamentos);
  r.CpfNota = FSale->CpfNota();
  r.ClienteNome = FSale->ClienteNome();
  r.Loja = TErpSession::Empresa.DisplayName();
  r.Cnpj = TErpSession::Empresa.Cnpj;
  try {
    r.Fiscal = NewFiscal(SharedConnection())->EmitirNFCe(FSale->VendaId());
    // A refusal that comes back as a result and one thrown as an exception both end in FiscalErro.
    // Neither leaves the function: the sale is already stored, so the receipt is still returned
    // and the till still moves on.
    if (!r.Fiscal.Ok && !r.Fiscal.Mensagem.isEmpty()) r.FiscalErro = r.Fiscal.Mensagem;
  } catch (const std::exception& e) {
    r.FiscalErro = QStringLiteral("NFC-e não emitida agora (") + UserErrorText(e) +
                   QStringLiteral("). A venda está gravada; reemita pelo ERP.");
  }
  // The QR text is read back from the stored XML, and only when a document was registered;
  // otherwise QrCode stays empty.
  if (r.Fiscal.DocumentoId > 0)
    r.QrCode = PdvQrCodeOfXml(
        DbScalarStr(QStringLiteral("select xml from documento_fiscal where id = :id"), {VId(r.Fiscal.DocumentoId)}));
  FSale->NovaVenda();
  LoadStats();
  return r;
}

// Closes the register, takes the operator out of the session and goes back to the login. An open
// sale has to be finished or cancelled first.
void TPdvMainForm::DoFecharCaixa() {
  if (FSale->HasVenda()) throw EPdv(QStringLiteral("Termine (F10) ou cancele (F8) a venda antes de fechar o caixa."));
  Money contado;
  {
    TPdvClosingDialog dlg(this, FSale.get());
    if (!dlg.Run()) return;
    // Called while the dialog still exists, because the counted amounts are read from its fields.
    // If it throws, the lines after this block are skipped and the operator stays logged in.
    FSale->FecharCaixa(dlg.Contado());
    contado = dlg.Informado();
  }
  // The blinking caret and the clock stand still while the till is closed; DoLogin starts the
  // timer again.
  FTimer->stop();
  // Nobody is at the till until the next login: the header names no operator.
  TErpSession::User = {};
  FMsg.clear();
  LoadStats();
  // Painted at once, so the closed state is on screen before the message dialog takes over.
  FBox->repaint();
  PdvMessage(QStringLiteral("Caixa fechado"),
             QStringLiteral("PDV %1 · total contado %2.").arg(FSale->Pdv()).arg(FormatMoney(contado)));
  // Leaving the login after a closing closes the window too, as at program start.
  if (!DoLogin()) close();
}

// Asks for the change money in the drawer and opens the register with it for the operator just
// logged in. False when the operator leaves the prompt, which makes DoLogin fail as well.
bool TPdvMainForm::AskAbertura() {
  QString value = QStringLiteral("R$ 150,00");
  if (!PdvAsk(QStringLiteral("Abertura de caixa"),
              QStringLiteral("PDV %1 · operador %2").arg(FSale->Pdv()).arg(TErpSession::User.Nome),
              QStringLiteral("Fundo de troco na gaveta"), tmkCurrency, value))
    return false;
  FSale->AbrirCaixa(TErpSession::User.Id, ParseMoney(value, Money()).RoundCents());
  return true;
}

// Returns true only with an allowed operator logged in and a register open. It repeats the login
// after a refused profile and gives up when a dialog is left or the register is unavailable; both
// callers then close the window.
bool TPdvMainForm::DoLogin() {
  for (;;) {
    {
      TPdvLoginDialog dlg(this, TErpSession::Empresa.DisplayName(), QString());
      if (!dlg.Run()) return false;
    }
    if (TErpSession::User.Perfil == QLatin1String("vendedor")) {
      // The login dialog has already put this user into the session, so a seller must be taken out
      // again; the repaint removes the name from the header before the message appears.
      TErpSession::User = {};
      FBox->repaint();
      PdvMessage(QStringLiteral("Este usuário não opera o caixa"),
                 QStringLiteral("Entre com um operador de caixa ou gerente."));
      continue;
    }
    break;
  }
  try {
    // The opening prompt comes only when LoadCaixa finds no register to continue with.
    if (!FSale->LoadCaixa() && !AskAbertura()) return false;
  } catch (const EPdv& e) {
    PdvMessage(QStringLiteral("Caixa indisponível"), e.Message());
    return false;
  }
  // Starts from an empty sale and then looks for an unfinished one, so an interrupted sale comes
  // back with its number and nothing is left of the previous operator's sale.
  FSale->NovaVenda();
  if (FSale->ResumeVenda())
    ShowMsg(QStringLiteral("Venda nº %1 retomada de onde parou.").arg(FSale->Numero()), mkSuccess);
  else
    ShowMsg(QStringLiteral("Caixa aberto. Bom trabalho, ") + TErpSession::User.Nome + QStringLiteral("!"), mkSuccess);
  LoadStats();
  FTimer->start();
  return true;
}

// ---- painting ------------------------------------------------------------------

TPdvMainForm::TLayout TPdvMainForm::Layout(const QSizeF& ASize) const {
  // Code is fixed to the top of the right column, Summary and Total to its bottom, and LastItem
  // takes what remains. At a height of 768 with a one-row key bar, content runs from 96 to 688:
  // Code 96-228, LastItem 248-412, Summary 432-532, Total 552-688. With a two-row bar and a
  // two-line message LastItem shrinks to 254-388.
  const qreal W = ASize.width(), H = ASize.height();
  TLayout l;
  l.Header = QRectF(0, 0, W, 76);
  // A key bar in two rows (narrow screens) takes its height from the gaps between the cards.
  const qreal barH = KeyBarHeight(W), gap = barH > 64 ? 14 : 20;
  const QRectF content(QPointF(24, 76 + gap), QPointF(W - 24, H - barH - 16));
  const qreal leftW = std::round(0.58 * content.width());
  l.Items = QRectF(content.left(), content.top(), leftW, content.height());
  const QRectF rc(QPointF(content.left() + leftW + 20, content.top()), content.bottomRight());
  // A status line that needs two lines makes the code box taller, the last item shorter.
  const qreal codeH = 132 + (MsgLines(FMsg, rc.width() - 44).size() > 1 ? kMsgLine : 0);
  l.Code = QRectF(rc.left(), rc.top(), rc.width(), codeH);
  l.LastItem = QRectF(QPointF(rc.left(), rc.top() + codeH + gap), QPointF(rc.right(), rc.bottom() - 236 - 2 * gap));
  l.Summary = QRectF(QPointF(rc.left(), rc.bottom() - 236 - gap), QPointF(rc.right(), rc.bottom() - 136 - gap));
  l.Total = QRectF(QPointF(rc.left(), rc.bottom() - 136), rc.bottomRight());
  l.KeyBar = QRectF(0, H - barH, W, barH);
  return l;
}

void TPdvMainForm::PaintScreen(QPainter& p, const QRectF& R) {
  const TUIColorTokens c = PdvTokens();
  p.fillRect(R, ToQColor(c.BGSubtle));
  // Worked out at every paint, because a new message can change the height of the code box without
  // any resize.
  const TLayout l = Layout(R.size());
  PaintHeader(p, l.Header);
  PaintItems(p, l.Items);
  PaintCodeBox(p, l.Code);
  PaintLastItem(p, l.LastItem);
  PaintSummary(p, l.Summary);
  PaintTotal(p, l.Total);
  PaintKeyBar(p, l.KeyBar);
  // Painted last, so the veil covers the whole finished screen; 166 of 255 is about 65 % black.
  if (FDim) p.fillRect(R, QColor(0, 0, 0, 166));
}

// Shortens the station line to AWidth while keeping its alerts longest. AAlert comes from the full
// line, so it stays set whatever is dropped from the text.
QString PdvFitStationLine(int APdv, const TPdvSyncStatus& AStatus, bool& AAlert, const QFont& AFont, qreal AWidth) {
  const QString line = PdvSyncStationLine(APdv, AStatus, AAlert);
  if (MeasureText(line, AFont) <= AWidth) return line;
  const QString sep = QStringLiteral(" · ");
  // Builds the same line as it would read with nothing wrong. A part found in both lines is
  // ordinary information; a part only in the real line is an alert.
  TPdvSyncStatus calm = AStatus;
  calm.Online = true;
  calm.Recusados = 0;
  calm.NaoRecebidos = 0;
  calm.Reenviadas = -1;
  // The calm line needs somewhere to put its own flag; passing AAlert here would overwrite the
  // real one.
  bool ignored = false;
  const QStringList calmParts = PdvSyncStationLine(APdv, calm, ignored).split(sep);
  QStringList parts = line.split(sep);
  auto fits = [&] { return MeasureText(parts.join(sep), AFont) <= AWidth; };
  // Drops ordinary parts from the right, one at a time, until the rest fits. The first part is
  // never dropped here. With parts A, B and C where B is an alert, C goes first and B stays; if "A
  // · B" is still too wide, the code below leaves B alone.
  for (qsizetype i = parts.size() - 1; i >= 1 && !fits(); --i)
    if (calmParts.contains(parts[i])) parts.removeAt(i);
  if (fits()) return parts.join(sep);
  // Still too wide: the alerts alone, then cut at the end.
  QStringList alerts;
  for (const QString& part : parts)
    if (!calmParts.contains(part)) alerts << part;
  return PdvEllipsis((alerts.isEmpty() ? parts : alerts).join(sep), AFont, AWidth);
}

// Places the fixed ends first: the brand from the left, the clock and date from the right, then
// the state pill beside them. The operator and the station get what is left in the middle and are
// cut to fit, so long names can't run into their neighbours.
void TPdvMainForm::PaintHeader(QPainter& p, const QRectF& R) {
  const TUIColorTokens c = PdvTokens();
  const qreal W = R.width();
  const bool narrow = W < 1200;
  p.fillRect(R, ToQColor(c.BG));
  p.fillRect(QRectF(0, R.bottom() - 1, W, 1), ToQColor(c.Border));
  const QRectF badge(QPointF(24, 14), QPointF(72, 62));
  QLinearGradient g(badge.topLeft(), badge.bottomRight());
  g.setColorAt(0, AlphaToColor(c.PrimaryHover));
  g.setColorAt(1, AlphaToColor(c.Primary));
  QPainterPath path;
  path.addRoundedRect(badge, 12, 12);
  p.fillPath(path, g);
  PaintStoreGlyph(p, badge.adjusted(9, 9, -9, -9), AlphaToColor(c.PrimaryFG));
  // Left to right: the brand and the shop, then the operator and the station,
  // the sale's state and the clock; each in its own box, none over another.
  const QFont titleFont = PdvFont(20, 800), shopFont = PdvFont(14, 500);
  const QString title = QStringLiteral("Lojaflux PDV");
  const QString shop = PdvEllipsis(TErpSession::Empresa.DisplayName(), shopFont, narrow ? 200 : 280);
  const qreal brandRight = 86 + std::max(MeasureText(title, titleFont), MeasureText(shop, shopFont));
  PdvTextIn(p, title, QRectF(QPointF(86, 12), QPointF(brandRight + 1, 42)), titleFont, c.FG, TUITextAlign::taLeft);
  PdvTextIn(p, shop, QRectF(QPointF(86, 42), QPointF(brandRight + 1, 62)), shopFont, c.FGSubtle, TUITextAlign::taLeft);
  const QDateTime now = QDateTime::currentDateTime();
  const QFont clockFont = PdvFont(24, 700);
  const QString clock = now.toString(QStringLiteral("HH:mm"));
  const qreal clockLeft = W - 24 - MeasureText(clock, clockFont);
  PdvTextIn(p, clock, QRectF(QPointF(clockLeft, 10), QPointF(W - 24 + 1, 42)), clockFont, c.FG, TUITextAlign::taRight);
  const QFont dateFont = PdvFont(13, 500);
  const QString date = PtBrFormat().Locale.toString(now.date(), QStringLiteral("ddd, dd/MM/yyyy"));
  PdvTextIn(p, date, QRectF(QPointF(W - 24 - MeasureText(date, dateFont) - 1, 44), QPointF(W - 24, 62)), dateFont,
            c.FGMuted, TUITextAlign::taRight);
  // No register open (before the login, after a closing): the till is closed.
  const QString state = FSale->HasVenda()       ? QStringLiteral("VENDA Nº %1 EM ANDAMENTO").arg(FSale->Numero())
                        : FSale->CaixaId() > 0 ? QStringLiteral("CAIXA LIVRE")
                                               : QStringLiteral("CAIXA FECHADO");
  const qreal pw = PdvPillWidth(state, 14);
  // The pill stands clear of whichever reaches further left, the clock or the date below it.
  const qreal pillLeft = std::min(clockLeft, W - 24 - MeasureText(date, dateFont)) - (narrow ? 20 : 40) - pw;
  if (FSale->HasVenda())
    PdvPill(p, pillLeft, 24, state, c.WarningSubtle, c.WarningSubtleFG, 14);
  else if (FSale->CaixaId() > 0)
    PdvPill(p, pillLeft, 24, state, c.SuccessSubtle, c.SuccessSubtleFG, 14);
  else
    PdvPill(p, pillLeft, 24, state, c.BGMuted, c.FGSubtle, 14);
  // The operator's box is at most 640 wide and starts at least 24 right of the brand, so on a
  // narrow screen it is this box that shrinks.
  const qreal textRight = pillLeft - (narrow ? 16 : 24), textLeft = std::max(brandRight + 24, textRight - 640);
  const QFont userFont = PdvFont(16, 700);
  PdvTextIn(p, PdvEllipsis(TErpSession::User.Nome, userFont, textRight - textLeft),
            QRectF(QPointF(textLeft, 14), QPointF(textRight, 40)), userFont, c.FG, TUITextAlign::taRight);
  bool alert = false;
  const QFont stationFont = PdvFont(13, 500);
  const QString station = PdvFitStationLine(FSale->Pdv(), PdvSyncStatus(), alert, stationFont, textRight - textLeft);
  PdvTextIn(p, station, QRectF(QPointF(textLeft, 40), QPointF(textRight, 62)), stationFont,
            alert ? c.Error : c.FGMuted, TUITextAlign::taRight);
}

// Draws the item list in rows of 60 pixels with the newest at the bottom. When the rows don't fit,
// the oldest are left out and a pill tells how many.
void TPdvMainForm::PaintItems(QPainter& p, const QRectF& R) {
  const TUIColorTokens c = PdvTokens();
  const qreal left = R.left(), top = R.top(), right = R.right(), bottom = R.bottom();
  PdvCard(p, R, c.BG, 18, 1);
  const QFont titleFont = PdvFont(20, 700);
  PdvTextAt(p, QStringLiteral("Itens da venda"), left + 24, top + 20, titleFont, c.FG);
  if (FSale->ItemCount() > 0)
    PdvPill(p, left + 24 + MeasureText(QStringLiteral("Itens da venda"), titleFont) + 12, top + 21,
            QString::number(FSale->ItemCount()), c.PrimarySubtle, c.PrimarySubtleFG, 13);
  QString who;
  if (!FSale->ClienteNome().isEmpty())
    who = FSale->ClienteNome();
  else if (!FSale->CpfNota().isEmpty())
    who = QStringLiteral("CPF ") + FormatCpfCnpj(FSale->CpfNota());
  if (!who.isEmpty())
    PdvTextIn(p, who, QRectF(QPointF(left, top + 18), QPointF(right - 24, top + 46)), PdvFont(15, 600), c.Info,
              TUITextAlign::taRight);
  const auto& items = FSale->Items();
  if (items.empty()) {
    PaintEmpty(p, QRectF(QPointF(left, top + 60), QPointF(right, bottom)));
    return;
  }
  FillRoundRect(p, QRectF(QPointF(left + 12, top + 64), QPointF(right - 12, top + 96)), 8, c.BGSubtle);
  // The number columns as wide as their widest value; the product's name takes the rest.
  const QFont capFont = PdvFont(12, 700), qtyFont = PdvFont(17, 600), totalFont = PdvFont(18, 700);
  qreal qtyW = MeasureText(QStringLiteral("QTD"), capFont), unitW = MeasureText(QStringLiteral("UNITÁRIO"), capFont),
        totalW = MeasureText(QStringLiteral("TOTAL"), capFont);
  // Items scrolled out of view are measured as well, so the columns fit the widest value of the
  // whole sale and not just of the visible rows.
  for (const TPdvItem& it : items) {
    qtyW = std::max(qtyW, MeasureText(FormatQty(it.Quantidade) + QLatin1Char(' ') + it.Unidade, qtyFont));
    unitW = std::max(unitW, MeasureText(FormatDecimals2(it.PrecoUnit), qtyFont));
    totalW = std::max(totalW, MeasureText(FormatDecimals2(it.Total), totalFont));
  }
  // Columns are placed from the right edge inwards, each as wide as measured plus a gap of 20.
  // With right at 800 and widths of 80, 70 and 60 the right edges are b = 776, cc = 676, h = 586,
  // and the name ends at 506.
  const qreal b = right - 24, cc = b - std::ceil(totalW) - 20, h = cc - std::ceil(unitW) - 20;
  const qreal nameRight = h - std::ceil(qtyW) - 20;
  const qreal capTop = top + 64, capBottom = top + 96;
  auto cap = [&](const QString& t, qreal l, qreal r, TUITextAlign a) {
    PdvTextIn(p, t, QRectF(QPointF(l, capTop), QPointF(r, capBottom)), capFont, c.FGMuted, a);
  };
  cap(QStringLiteral("Nº"), left + 24, left + 70, TUITextAlign::taLeft);
  cap(QStringLiteral("PRODUTO"), left + 76, nameRight, TUITextAlign::taLeft);
  cap(QStringLiteral("QTD"), nameRight + 10, h, TUITextAlign::taRight);
  cap(QStringLiteral("UNITÁRIO"), h + 10, cc, TUITextAlign::taRight);
  cap(QStringLiteral("TOTAL"), cc + 10, b, TUITextAlign::taRight);
  const qreal areaTop = top + 100, areaH = bottom - 12 - areaTop;
  const int n = int(items.size());
  // At least one row counts as visible, however low the card is.
  const int visible = std::max(1, int(areaH) / 60);
  int first = 0;
  qreal y = areaTop;
  if (n > visible) {
    // The pill takes 36 pixels from the rows, so their number is worked out again. With 500 pixels
    // and 12 items, 8 rows would fit without it; with it 464 / 60 gives 7, so first is 5 and items
    // 6 to 12 are drawn.
    first = std::max(0, n - (int(areaH - 36) / 60));
    PdvPill(p, left + 24, areaTop + 4, QStringLiteral("▲ %1").arg(UICount(first, QStringLiteral("item anterior"), QStringLiteral("itens anteriores"))), c.BGMuted, c.FGSubtle, 12);
    y += 36;
  }
  for (int i = first; i < n; ++i, y += 60) {
    const TPdvItem& it = items[i];
    const QRectF rowR(QPointF(left + 12, y), QPointF(right - 12, y + 56));
    if (i == n - 1)
      FillRoundRect(p, rowR, 12, c.PrimarySubtle);
    else if (i % 2 == 1)
      FillRoundRect(p, rowR, 12, ColorWithAlpha(c.BGSubtle, 0.6f));
    const TAlphaColor fg = it.Cancelado ? c.FGMuted : c.FG;
    // Padded with zeros to three digits, so 7 shows as 007 and the numbers line up.
    PdvTextIn(p, QStringLiteral("%1").arg(it.Seq, 3, 10, QLatin1Char('0')),
              QRectF(QPointF(left + 24, y), QPointF(left + 70, y + 34)), PdvMonoFont(14, 600), c.FGMuted,
              TUITextAlign::taLeft);
    const QFont descFont = PdvFont(18, 600);
    const QString desc = PdvEllipsis(it.Descricao, descFont, nameRight - (left + 76));
    PdvTextAt(p, desc, left + 76, y + 4, descFont, fg);
    // There is room for one note under the name: the cancellation wins over the price rule, and
    // the rule over the EAN.
    if (it.Cancelado) {
      // The strike is as long as the shortened name actually drawn, not the full description.
      p.fillRect(QRectF(left + 76, y + 17, MeasureText(desc, descFont), 2), ToQColor(c.Error));
      PdvPill(p, left + 76, y + 34, QStringLiteral("CANCELADO"), c.ErrorSubtle, c.ErrorSubtleFG, 10);
    } else if (!it.Regra.isEmpty()) {
      PdvPill(p, left + 76, y + 34, it.Regra.toUpper(), c.WarningSubtle, c.WarningSubtleFG, 10);
    } else if (!it.Ean.isEmpty()) {
      PdvTextAt(p, it.Ean, left + 76, y + 36, PdvMonoFont(12, 500), c.FGMuted);
    }
    PdvTextIn(p, FormatQty(it.Quantidade) + QLatin1Char(' ') + it.Unidade,
              QRectF(QPointF(nameRight + 10, y), QPointF(h, y + 34)), qtyFont, fg, TUITextAlign::taRight);
    PdvTextIn(p, FormatDecimals2(it.PrecoUnit), QRectF(QPointF(h + 10, y), QPointF(cc, y + 34)), qtyFont, fg,
              TUITextAlign::taRight);
    PdvTextIn(p, FormatDecimals2(it.Total), QRectF(QPointF(cc + 10, y), QPointF(b, y + 34)), totalFont, fg,
              TUITextAlign::taRight);
    if (!it.Cancelado && it.Desconto > Money())
      PdvTextIn(p, QStringLiteral("−") + FormatDecimals2(it.Desconto), QRectF(QPointF(h + 10, y + 30), QPointF(b, y + 52)),
                PdvFont(13, 600), c.Success, TUITextAlign::taRight);
  }
}

void TPdvMainForm::PaintEmpty(QPainter& p, const QRectF& R) {
  const TUIColorTokens c = PdvTokens();
  const qreal cx = R.center().x(), cy = R.center().y() - 70;
  p.setPen(Qt::NoPen);
  p.setBrush(ToQColor(c.PrimarySubtle));
  p.drawEllipse(QPointF(cx, cy), 70, 70);
  DrawSvg(p, NimboIconSvg(TNimboIcon::niCart), QRectF(cx - 36, cy - 36, 72, 72), 1, c.Primary);
  // An empty list has two meanings: without a register id the till is closed and asks for a login,
  // otherwise it is waiting for the first product.
  if (FSale->CaixaId() <= 0) {
    // Before the login and after a closing: nothing to sell until a register opens.
    PdvTextIn(p, QStringLiteral("Caixa fechado"), QRectF(QPointF(R.left(), cy + 92), QPointF(R.right(), cy + 136)),
              PdvFont(34, 800), c.FG, TUITextAlign::taCenter);
    PdvTextIn(p, QStringLiteral("Entre com seu login para abrir o caixa."),
              QRectF(QPointF(R.left(), cy + 138), QPointF(R.right(), cy + 166)), PdvFont(17, 400), c.FGSubtle,
              TUITextAlign::taCenter);
    return;
  }
  PdvTextIn(p, QStringLiteral("Caixa livre"), QRectF(QPointF(R.left(), cy + 92), QPointF(R.right(), cy + 136)),
            PdvFont(34, 800), c.FG, TUITextAlign::taCenter);
  PdvTextIn(p, QStringLiteral("Passe o primeiro produto no leitor para começar a venda."),
            QRectF(QPointF(R.left(), cy + 138), QPointF(R.right(), cy + 166)), PdvFont(17, 400), c.FGSubtle,
            TUITextAlign::taCenter);
  // Shows the figures LoadStats left in the fields, so they are as fresh as its last call.
  const QString pill = QStringLiteral("Neste caixa: %1 · %2")
                           .arg(UICount(FStatVendas, QStringLiteral("venda"), QStringLiteral("vendas")))
                           .arg(FormatMoney(FStatTotal));
  PdvPill(p, cx - PdvPillWidth(pill, 14) / 2, cy + 190, pill, c.BGMuted, c.FGSubtle, 14);
}

// Draws the code field with its pending quantity, the caret and the status message. It also
// records where a cut message lies, which eventFilter needs for the tooltip.
void TPdvMainForm::PaintCodeBox(QPainter& p, const QRectF& R) {
  const TUIColorTokens c = PdvTokens();
  PdvCard(p, R, c.BG, 18, 1);
  PdvTextAt(p, QStringLiteral("CÓDIGO DO PRODUTO"), R.left() + 22, R.top() + 16, PdvFont(12, 700), c.FGMuted);
  PdvTextIn(p, QStringLiteral("qtd*código · balança · EAN"),
            QRectF(QPointF(R.left(), R.top() + 12), QPointF(R.right() - 22, R.top() + 32)), PdvFont(12, 500), c.FGMuted,
            TUITextAlign::taRight);
  const QRectF box(QPointF(R.left() + 18, R.top() + 38), QPointF(R.right() - 18, R.top() + 100));
  FillRoundRect(p, box, 14, c.BGSubtle);
  DrawRoundBorder(p, box.adjusted(1, 1, -1, -1), 14, c.Primary, 2);
  // x moves right past whatever is drawn: the quantity pill, then the code, and the caret lands at
  // the end. The placeholder doesn't move it, so with an empty field the caret blinks at the
  // placeholder's start.
  qreal x = box.left() + 20;
  if (FSale->PendingQty() > Money())
    x += PdvPill(p, x, box.top() + 19, QStringLiteral("× ") + FormatQty(FSale->PendingQty()), c.Accent, c.AccentFG, 14) +
         14;
  if (!FCode.isEmpty()) {
    const QFont f = PdvMonoFont(32, 700);
    PdvTextIn(p, FCode, QRectF(QPointF(x, box.top()), QPointF(box.right(), box.bottom())), f, c.FG,
              TUITextAlign::taLeft);
    x += MeasureText(FCode, f) + 3;
  } else {
    PdvTextIn(p, QStringLiteral("Passe o produto ou digite o código"),
              QRectF(QPointF(x, box.top()), QPointF(box.right(), box.bottom())), PdvFont(19, 400), c.FGMuted,
              TUITextAlign::taLeft);
  }
  if (FCaret) p.fillRect(QRectF(x, box.top() + 16, 3, box.height() - 32), ToQColor(c.Primary));
  // Rebuilt at each paint; a hint from an earlier message would otherwise show over a new one.
  FMsgHint.clear();
  if (!FMsg.isEmpty()) {
    const QFont f = PdvFont(14, 600);
    const TAlphaColor col = FMsgKind == mkError ? c.Error : FMsgKind == mkSuccess ? c.Success : c.Info;
    // The width must be the same R.width() - 44 that Layout uses to decide the box's height, or
    // the text could wrap to two lines in a box made for one.
    const QStringList lines = MsgLines(FMsg, R.width() - 44);
    const qreal lineH = lines.size() > 1 ? kMsgLine : 22;
    for (int i = 0; i < lines.size(); ++i)
      PdvTextIn(p, lines[i], QRectF(R.left() + 22, box.bottom() + 2 + lineH * i, R.width() - 44, lineH), f, col,
                TUITextAlign::taLeft);
    // Cut after two lines: the whole message under the pointer.
    if (lines.join(QLatin1Char(' ')) != FMsg.simplified()) {
      FMsgHint = FMsg;
      FMsgHintRect = QRectF(QPointF(R.left() + 22, box.bottom()), QPointF(R.right() - 22, R.bottom()));
    }
  }
}

void TPdvMainForm::PaintLastItem(QPainter& p, const QRectF& R) {
  const TUIColorTokens c = PdvTokens();
  PdvCard(p, R, c.BG, 18, 1);
  const QFont capFont = PdvFont(12, 700);
  PdvTextAt(p, QStringLiteral("ÚLTIMO ITEM"), R.left() + 22, R.top() + 18, capFont, c.FGMuted);
  const auto& items = FSale->Items();
  if (items.empty()) {
    PdvTextIn(p, QStringLiteral("Nenhum item ainda"), QRectF(QPointF(R.left(), R.top() + 30), R.bottomRight()),
              PdvFont(17, 500), c.FGMuted, TUITextAlign::taCenter);
    return;
  }
  // The last line of the list even when it is cancelled; the pill beside the caption then says so.
  const TPdvItem& it = items.back();
  const qreal px = R.left() + 22 + MeasureText(QStringLiteral("ÚLTIMO ITEM"), capFont) + 12;
  if (it.Cancelado) {
    PdvPill(p, px, R.top() + 13, QStringLiteral("CANCELADO"), c.ErrorSubtle, c.ErrorSubtleFG, 12);
  } else if (!it.Regra.isEmpty()) {
    QString t = it.Regra.toUpper();
    if (it.Desconto > Money()) t += QStringLiteral(" · −") + FormatMoney(it.Desconto);
    PdvPill(p, px, R.top() + 13, t, c.Warning, c.WarningFG, 12);
  }
  const QFont df = PdvFont(26, 800);
  const qreal width = R.width() - 44;
  // A short card (a two-line status above it on a small screen) closes up around its lines.
  const bool tight = R.height() < 150;
  const qreal descTop = tight ? 40 : 46;
  // Long descriptions wrap, to two lines in a card higher than 200 and to one otherwise. When
  // lines are left over, the next one is joined to the last kept line before cutting, so the
  // ellipsis shows that text is missing.
  QStringList lines = WrapText(it.Descricao, width, df);
  const int maxLines = R.height() > 200 ? 2 : 1;
  if (lines.size() > maxLines) {
    const QString joined = lines[maxLines - 1] + QLatin1Char(' ') + lines[maxLines];
    lines = lines.mid(0, maxLines);
    lines[maxLines - 1] = PdvEllipsis(joined, df, width);
  }
  for (int i = 0; i < lines.size(); ++i) PdvTextAt(p, lines[i], R.left() + 22, R.top() + descTop + 34 * i, df, c.FG);
  const TPdvAmountLine line = PdvLastItemLine(
      FormatQty(it.Quantidade) + QLatin1Char(' ') + it.Unidade + QStringLiteral("  ×  ") + FormatMoney(it.PrecoUnit),
      FormatMoney(it.Total), PdvLastItemRow(R));
  PdvTextIn(p, line.QtyText, line.QtyBox, line.QtyFont, c.FGSubtle, TUITextAlign::taLeft);
  PdvTextIn(p, FormatMoney(it.Total), line.TotalBox, line.TotalFont, c.FG, TUITextAlign::taRight);
}

// The strip of 48 pixels at the foot of the card for quantity and total. Its threshold of 150 is
// the one PaintLastItem uses to close up the description, so both tighten together.
QRectF PdvLastItemRow(const QRectF& ACard) {
  const qreal pad = ACard.height() < 150 ? 10 : 14;
  return QRectF(QPointF(ACard.left() + 22, ACard.bottom() - 48 - pad), QPointF(ACard.right() - 22, ACard.bottom() - pad));
}

// Finds type sizes at which the quantity and the total share one row, then gives the total its
// full measured width and the quantity the rest. If even the smallest sizes are too wide, the
// quantity is cut and the total isn't.
TPdvAmountLine PdvLastItemLine(const QString& AQty, const QString& ATotal, const QRectF& ARow) {
  constexpr qreal kGap = 16, kQty = 19, kTotal = 34, kMinQty = 14, kMinTotal = 20;
  TPdvAmountLine out;
  out.QtyText = AQty;
  QFont qf = PdvFont(kQty, 500), tf = PdvFont(kTotal, 800);
  // Both give way together, a step at a time, down to their smallest sizes.
  for (int step = 0;; ++step) {
    // Each step takes 5 % off the starting sizes: at step 2 the quantity is 17 and the total 31.
    // The lower bounds make the loop end: the quantity reaches 14 at step 5 and the total 20 at
    // step 8.
    const qreal k = 1.0 - 0.05 * step;
    SetFontPixelSize(qf, std::max(kMinQty, std::round(kQty * k)));
    SetFontPixelSize(tf, std::max(kMinTotal, std::round(kTotal * k)));
    const bool smallest = FontSizePx(qf) <= kMinQty && FontSizePx(tf) <= kMinTotal;
    if (MeasureText(AQty, qf) + kGap + MeasureText(ATotal, tf) <= ARow.width() || smallest) break;
  }
  out.QtyFont = qf;
  out.TotalFont = tf;
  const qreal totalW = std::ceil(MeasureText(ATotal, tf));
  out.TotalBox = QRectF(QPointF(ARow.right() - totalW, ARow.top()), ARow.bottomRight());
  out.QtyBox = QRectF(QPointF(ARow.left(), ARow.top() + 6), QPointF(out.TotalBox.left() - kGap, ARow.bottom() - 6));
  // The box can come out with a negative width when the total alone fills the row; the cut then
  // works with zero.
  out.QtyText = PdvEllipsis(AQty, qf, std::max<qreal>(0, out.QtyBox.width()));
  return out;
}

void TPdvMainForm::PaintSummary(QPainter& p, const QRectF& R) {
  const TUIColorTokens c = PdvTokens();
  PdvCard(p, R, c.BG, 18, 1);
  const qreal cw = (R.width() - 22) / 2;
  p.fillRect(QRectF(R.left() + cw + 4, R.top() + 14, 1, R.height() - 28), ToQColor(c.Border));
  // Places one of the 2 x 2 cells: columns cw apart, rows 42 apart, the value 16 below its label
  // and cut so that it stays inside its column.
  auto cell = [&](int col, int row, const QString& label, const QString& value, TAlphaColor color) {
    const qreal x = R.left() + 22 + col * cw, y = R.top() + 12 + row * 42;
    PdvTextAt(p, label, x, y, PdvFont(12, 600), c.FGMuted);
    const QFont vf = PdvFont(17, 700);
    PdvTextAt(p, PdvEllipsis(value, vf, cw - 30), x, y + 16, vf, color);
  };
  cell(0, 0, QStringLiteral("Itens"), QString::number(FSale->ItemCount()), c.FG);
  cell(1, 0, QStringLiteral("Subtotal"), FormatMoney(FSale->Subtotal()), c.FG);
  // Item discounts and the discount on the whole sale are shown as one sum.
  const Money desc = FSale->DescontoItens() + FSale->DescontoVenda();
  if (desc > Money())
    cell(0, 1, QStringLiteral("Descontos"), QStringLiteral("−") + FormatMoney(desc), c.Success);
  else
    cell(0, 1, QStringLiteral("Descontos"), FormatMoney(Money()), c.FGMuted);
  if (!FSale->ClienteNome().isEmpty())
    cell(1, 1, QStringLiteral("Cliente (F2)"), FSale->ClienteNome(), c.Info);
  else if (!FSale->CpfNota().isEmpty())
    cell(1, 1, QStringLiteral("Cliente (F2)"), QStringLiteral("CPF ") + FormatCpfCnpj(FSale->CpfNota()), c.Info);
  else
    cell(1, 1, QStringLiteral("Cliente (F2)"), QStringLiteral("Consumidor final"), c.FGMuted);
}

void TPdvMainForm::PaintTotal(QPainter& p, const QRectF& R) {
  DrawElevation(p, R, 20, TUIThemeEngine::Current()->Tokens().Elevation.Get(2));
  // The station's own primary and its hover shade, both of which its caption reads on.
  const TUIColorTokens c = PdvTokens();
  QLinearGradient g(R.topLeft(), R.bottomRight());
  g.setColorAt(0, AlphaToColor(c.PrimaryHover));
  g.setColorAt(1, AlphaToColor(c.Primary));
  QPainterPath path;
  path.addRoundedRect(R, 20, 20);
  p.fillPath(path, g);
  // The clip keeps the decorative circle inside the rounded card; restore() removes it again
  // before the amount is drawn.
  p.save();
  p.setClipPath(path);
  p.setPen(Qt::NoPen);
  p.setBrush(ToQColor(ColorWithAlpha(c.PrimaryFG, 0.05f)));
  p.drawEllipse(QPointF(R.left() + 40, R.bottom() + 10), 90, 90);
  p.restore();
  PdvTextAt(p, QStringLiteral("TOTAL A PAGAR"), R.left() + 26, R.top() + 20, PdvFont(14, 800), c.PrimaryFG);
  // Every digit stays in the card: the type gives way on a narrow screen.
  const QString total = FormatMoney(FSale->Total());
  const QRectF box(QPointF(R.left() + 26, R.top() + 44), QPointF(R.right() - 26, R.bottom() - 12));
  // The type starts at 62 pixels and may shrink towards 24 to fit the box.
  PdvTextIn(p, total, box, PdvFitFont(total, PdvFont(62, 800), box.width(), 24), c.PrimaryFG, TUITextAlign::taRight);
}

// Measures the key hints, decides on one row or two and, with APlace, gives each hint its
// rectangle. The rectangles count from the top of the bar, so PaintKeyBar adds the bar's own
// position.
std::vector<TPdvMainForm::TKeySlot> TPdvMainForm::KeyBarLayout(qreal AWidth, int& ARows, bool APlace) {
  static const std::pair<const char*, const char*> keys[] = {
      {"F2", "CPF"},          {"F3", "Qtd"},      {"F4", "Buscar"},      {"F5", "Preço"},
      {"F6", "Cancelar item"}, {"F7", "Desconto"}, {"F8", "Cancelar venda"}, {"F9", "Sangria"},
      {"F10", "Receber"},     {"F12", "Fechar caixa"}, {"Ctrl+T", "Tema"}};
  constexpr qreal kMargin = 24, kGap = 16, kRowGap = 8, kChip = 28;
  std::vector<TKeySlot> hints;
  std::vector<qreal> widths;
  qreal total = 0;
  for (const auto& [k, l] : keys) {
    hints.push_back({QString::fromUtf8(k), QString::fromUtf8(l), {}});
    widths.push_back(PdvKeyHintWidth(hints.back().Key, hints.back().Label));
    total += widths.back();
  }
  const int n = int(hints.size());
  // The hints, the gaps between them and both margins must fit in one row; otherwise there are
  // two.
  ARows = total + kGap * (n - 1) + 2 * kMargin <= AWidth ? 1 : 2;
  // KeyBarHeight calls this function with APlace false and this function calls KeyBarHeight
  // further down. Returning here, once the rows are known, keeps the two from calling each other
  // without end.
  if (!APlace) return hints;
  // Two rows: the first holds as many as fit in half the total, so the rows come out even.
  int split = n;
  if (ARows == 2) {
    // A hint joins the first row while its middle lies within half the total. With eleven hints of
    // 100, total is 1100 and the fifth starts at 464: 464 + 50 is within 550, but the sixth gives
    // 580 + 50, so five go above and six below.
    qreal run = 0;
    split = 0;
    while (split < n && run + widths[size_t(split)] / 2 <= total / 2) run += widths[size_t(split++)] + kGap;
  }
  // Centres the rows in the bar. The result is 18 both times: (64 - 28) / 2 for one row and (100 -
  // 64) / 2 for two.
  const qreal top = (KeyBarHeight(AWidth) - (ARows * kChip + (ARows - 1) * kRowGap)) / 2;
  qreal x = kMargin;
  for (int i = 0; i < n; ++i) {
    if (i == split) x = kMargin;
    const qreal y = top + (i < split ? 0 : kChip + kRowGap);
    hints[size_t(i)].Rect = QRectF(x, y, widths[size_t(i)], kChip);
    x += widths[size_t(i)] + kGap;
  }
  return hints;
}

// Breaks a status message into at most two lines. Layout uses the count to size the code box and
// PaintCodeBox draws the lines, so both always see the same breaks for the same width.
QStringList TPdvMainForm::MsgLines(const QString& AMsg, qreal AWidth) {
  if (AMsg.isEmpty()) return {};
  const QFont f = PdvFont(14, 600);
  QStringList lines = WrapText(AMsg.simplified(), AWidth, f);
  if (lines.size() > 2) {
    // All the remaining text goes into the second line before it is cut, so the ellipsis falls at
    // the edge and no words are skipped in between.
    lines[1] = PdvEllipsis(lines.mid(1).join(QLatin1Char(' ')), f, AWidth);
    lines = lines.mid(0, 2);
  }
  return lines;
}

qreal TPdvMainForm::KeyBarHeight(qreal AWidth) {
  int rows = 1;
  KeyBarLayout(AWidth, rows, false);
  return rows == 1 ? 64 : 100;
}

void TPdvMainForm::PaintKeyBar(QPainter& p, const QRectF& R) {
  const TUIColorTokens c = PdvTokens();
  p.fillRect(R, ToQColor(c.BG));
  p.fillRect(QRectF(R.left(), R.top(), R.width(), 1), ToQColor(c.Border));
  int rows = 1;
  for (const TKeySlot& k : KeyBarLayout(R.width(), rows)) {
    // The payment key is highlighted as soon as there is something to be paid for.
    const bool hi = k.Key == QLatin1String("F10") && FSale->ItemCount() > 0;
    PdvKeyHint(p, k.Rect.left(), R.top() + k.Rect.top(), k.Key, k.Label, hi);
  }
}

// ---- screenshot tour ------------------------------------------------------------

void TPdvMainForm::SaveShot(const QString& AFolder, const QString& AName, QWidget* AForm) {
  // The dialogs of the tour are opened with show() and don't block, so time has to pass with
  // events running before their picture is complete.
  WaitPumping(700);
  SaveControlPng(AForm, AFolder + AName + QStringLiteral(".png"));
}

// Walks the till through a whole demo sale and saves a picture at each stage. It works on the real
// FSale and database: it may open a register, cancels an unfinished sale and concludes a new one.
// Each dialog lives in its own block, so it is gone before the next picture.
void TPdvMainForm::RunShots(const QString& AFolder) {
  QString folder = AFolder;
  // SaveShot simply joins folder and file name, so the separator has to be there.
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  QDir().mkpath(folder);
  // The demo passwords come from the test machine's environment, never from the sources.
  if (!TErpSession::Login(QStringLiteral("caixa"), qEnvironmentVariable("LOJAFLUX_PDV_TOUR_SENHA_CAIXA")))
    TErpSession::Login(QStringLiteral("admin"), qEnvironmentVariable("LOJAFLUX_PDV_TOUR_SENHA_ADMIN"));
  // Set before show(), whose event would otherwise start the login.
  FStarted = true;  // no login loop behind the tour
  show();
  FBox->setGeometry(rect());
  {
    TPdvLoginDialog dlg(this, TErpSession::Empresa.DisplayName(), QStringLiteral("caixa"));
    dlg.show();
    SaveShot(folder, QStringLiteral("login"), &dlg);
  }
  {
    FDim = true;
    // Built by hand with the look of the opening prompt, because PdvAsk would wait for an
    // operator.
    TPdvAskDialog dlg(this, 560, 330, QStringLiteral("Abertura de caixa"),
                      QStringLiteral("PDV %1 · operador %2").arg(FSale->Pdv()).arg(TErpSession::User.Nome));
    dlg.FInput = dlg.AddInput(QStringLiteral("Fundo de troco na gaveta"), tmkCurrency, 64);
    dlg.FInput->SetValue(QStringLiteral("R$ 150,00"));
    dlg.SetOnPaintBody([&dlg](QPainter& p, const QRectF&) {
      const qreal w = PdvKeyHint(p, 28, dlg.height() - 56, QStringLiteral("Enter"), QStringLiteral("confirma"), true);
      PdvKeyHint(p, 28 + w + 24, dlg.height() - 56, QStringLiteral("Esc"), QStringLiteral("volta"), false);
    });
    dlg.show();
    SaveShot(folder, QStringLiteral("abertura"), &dlg);
    FDim = false;
  }
  if (!FSale->LoadCaixa()) FSale->AbrirCaixa(TErpSession::User.Id, Money::FromInt(150));
  FSale->NovaVenda();
  // A sale left from an earlier run would add its own items to the pictures; it is cancelled with
  // 0, meaning no manager.
  if (FSale->ResumeVenda()) FSale->CancelVenda(0);
  LoadStats();
  FCaret = true;
  ShowMsg(QStringLiteral("Caixa aberto. Bom trabalho, ") + TErpSession::User.Nome + QStringLiteral("!"), mkSuccess);
  SaveShot(folder, QStringLiteral("caixa-livre"), this);

  // Adds a code straight to the sale, without the field and prompts of DoCodigo. A refusal isn't
  // caught here, so it would end the tour.
  auto scan = [this](const QString& code) {
    bool needWeight = false;
    TPdvProduto prod;
    FSale->AddCode(code, Money(), needWeight, prod);
  };
  scan(QStringLiteral("7891000100103"));
  scan(QStringLiteral("6*1002"));
  scan(QStringLiteral("1004"));
  // Twelve digits go in and CompletarEan13 supplies the thirteenth, the check digit.
  scan(CompletarEan13(QStringLiteral("200010000432")));
  scan(QStringLiteral("1014"));
  scan(QStringLiteral("3*1012"));
  scan(DbScalarStr(QStringLiteral("select g.ean from produto_grade g join produto p on p.id = g.produto_id "
                                  "where p.codigo = '3001' and g.tamanho = 'M' and g.cor = 'Preto'")));
  // Cancels a line before the last scan, so the picture has both a cancelled row and an active
  // last item.
  FSale->CancelItem(5, 0);
  scan(CompletarEan13(QStringLiteral("200100005278")));
  FSale->SetCliente(QStringLiteral("52998224725"));
  FCode = QStringLiteral("78910001");
  FMsg.clear();
  SaveShot(folder, QStringLiteral("venda"), this);

  ApplyDefaultLook(false);
  SaveShot(folder, QStringLiteral("venda-claro"), this);
  ApplyDefaultLook(true);

  FCode.clear();
  FDim = true;
  {
    TPdvSearchDialog dlg(this, FSale.get(), false, QStringLiteral("leite"));
    dlg.show();
    SaveShot(folder, QStringLiteral("busca"), &dlg);
  }
  {
    TPdvSearchDialog dlg(this, FSale.get(), true, QStringLiteral("picanha"));
    dlg.show();
    SaveShot(folder, QStringLiteral("consulta-preco"), &dlg);
  }
  {
    TPdvPaymentDialog dlg(this, FSale.get());
    // Index 3 is the fourth payment form, hence the test for at least four.
    if (dlg.Formas().size() >= 4) dlg.AddPagamento(3, Money::FromInt(50));
    dlg.ShowValueFor(0);
    dlg.show();
    SaveShot(folder, QStringLiteral("pagamento"), &dlg);
  }
  // Builds the payments without the dialog: 50,00 by pix and the rest in cash, rounded up so that
  // there is change to show. A form the shop doesn't have is left out.
  std::vector<TPdvPagamento> pagamentos;
  const Money total = FSale->Total();
  Money pago;
  for (const TPdvForma& f : FSale->Formas()) {
    if (f.Tipo != QLatin1String("pix")) continue;
    pagamentos.push_back({f.Id, f.Nome, f.Tipo, Money::FromInt(50), 1, QString(), {}});
    pago += Money::FromInt(50);
    break;
  }
  for (const TPdvForma& f : FSale->Formas()) {
    if (f.Tipo != QLatin1String("dinheiro")) continue;
    const Money rest = total - pago;
    const int64_t ten = Money::FromInt(10).Raw();
    // Rounds up to the next full ten by adding just under ten before the whole division: 43,20
    // becomes 50,00, while 40,00 stays 40,00.
    const Money up = Money::FromRaw((rest.Raw() + ten - 1) / ten * ten);
    pagamentos.push_back({f.Id, f.Nome, f.Tipo, up, 1, QString(), {}});
    pago += up;
    break;
  }
  const TPdvReceipt receipt = ConcluirVenda(pagamentos, pago - total);
  {
    TPdvReceiptDialog dlg(this, receipt);
    dlg.show();
    SaveShot(folder, QStringLiteral("recibo"), &dlg);
  }
  {
    TPdvCashMoveDialog dlg(this);
    dlg.show();
    SaveShot(folder, QStringLiteral("sangria"), &dlg);
  }
  {
    TPdvClosingDialog dlg(this, FSale.get());
    const auto linhas = FSale->Fechamento();
    // The last two lines get no amount. The size is made an int before subtracting, so a short
    // list gives a negative number and the loop doesn't run, where an unsigned one would wrap
    // round.
    const int fill = int(linhas.size()) - 2;
    for (int i = 0; i < fill; ++i) {
      Money v = linhas[i].Esperado;
      // The first line is entered 5,00 below the expected amount, so the closing picture includes
      // a difference.
      if (i == 0) v -= Money::FromInt(5);
      dlg.Inputs()[i]->SetValue(FormatMoney(v));
    }
    dlg.show();
    SaveShot(folder, QStringLiteral("fechamento"), &dlg);
  }
  FDim = false;
  SaveShot(folder, QStringLiteral("caixa-livre-depois"), this);
}
