// Every page of the menu, rendered with the demo store in the window size the
// screenshots use: no line of text may be drawn wider than the cell or label
// box it was laid out for (texts that do not fit end in an ellipsis instead).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>
#include <functional>
#include <typeinfo>

#include "Erp.Format.h"
#include "Erp.Wheel.h"
#include "Erp.Migrate.h"
#include "Erp.Session.h"
#include "Erp.Theme.h"
#include "Nimbo.Dashboard.h"
#include "Nimbo.Main.h"
#include "Nimbo.Pages.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Ui.h"
#include "ShellTestSupport.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "Nimbo.Crud.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Nicho.Moda.h"
#include "Nimbo.Nicho.Servicos.h"
#include "Nimbo.Recibos.h"
#include "Nimbo.Vendas.Pedidos.h"
#include "UI.Card.h"
#include "UI.Core.h"
#include "UI.DataTable.h"
#include "UI.Input.h"
#include "UI.PageControl.h"
#include "UI.Panel.h"
#include "UI.ScrollArea.h"
#include "UI.Select.h"
#include "UI.TextArea.h"
#include "UI.Painter.h"
#include "UI.Toast.h"
#include "MainWindowSupport.h"

namespace {


class TextFitDb : public DemoStorePagesDb {
 protected:
  void TearDown() override {
    SetTextOverflowProbe({});
    DemoStorePagesDb::TearDown();
  }
};

// A text that holds an identifier, which is never shown cut: a CPF or CNPJ,
// an access key, or a number alone (a coupon's, a note's).
bool IsIdentifier(const QString& AText) {
  static const QRegularExpression id(QStringLiteral(
      "\\d{3}\\.\\d{3}\\.\\d{3}-\\d{2}|\\d{2}\\.\\d{3}\\.\\d{3}/\\d{4}-\\d{2}|\\d{44}|(\\d{4} ){10}\\d{4}|^\\d+$"));
  return id.match(AText.trimmed()).hasMatch();
}

QString Where(const QWidget* AWidget) {
  QString name = QString::fromLatin1(typeid(*AWidget).name());
  if (auto* l = dynamic_cast<const TUILabel*>(AWidget)) name += QStringLiteral(" \"%1\"").arg(l->Caption());
  if (auto* i = dynamic_cast<const TUIInput*>(AWidget)) name += QStringLiteral(" \"%1\"").arg(i->LabelText());
  if (auto* b = dynamic_cast<const TUIButton*>(AWidget)) name += QStringLiteral(" \"%1\"").arg(b->Caption());
  return name;
}

// What a control covers: an input's line under its field only while a hint
// or an error is written there (a link may sit in an empty one).
QRect Covered(const QWidget* AWidget) {
  QRect r = AWidget->geometry();
  if (auto* i = dynamic_cast<const TUIInput*>(AWidget); i && i->HintText().isEmpty() && i->ErrorMessage().isEmpty())
    r.setHeight(std::min(r.height(), ControlHeight()));
  return r.adjusted(1, 1, -1, -1);
}

// The pairs of shown sibling controls that lie over one another (by more than
// a pixel each way) anywhere under ARoot.
QStringList OverlappingControls(QWidget* ARoot) {
  QStringList out;
  std::function<void(QWidget*)> walk = [&](QWidget* AParent) {
    QList<QWidget*> kids;
    for (QObject* o : AParent->children())
      if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow() && w->isVisibleTo(ARoot)) kids << w;
    for (int i = 0; i < kids.size(); ++i) {
      if (!dynamic_cast<TUIBaseComponent*>(kids[i])) continue;
      // Nor past the right edge of what holds it.
      if (kids[i]->geometry().right() > AParent->width() + 1 && !dynamic_cast<TUIScrollContainer*>(AParent))
        out << QStringLiteral("%1 passa da borda (%2 > %3)").arg(Where(kids[i])).arg(kids[i]->geometry().right()).arg(AParent->width());
      for (int j = i + 1; j < kids.size(); ++j) {
        if (!dynamic_cast<TUIBaseComponent*>(kids[j])) continue;
        const QRect both = Covered(kids[i]) & Covered(kids[j]);
        // Only where it shows: inside the parent's own box.
        if (!both.isEmpty() && both.intersects(AParent->rect()))
          out << QStringLiteral("%1 sobre %2").arg(Where(kids[i]), Where(kids[j]));
      }
    }
    for (QWidget* w : kids) walk(w);
  };
  walk(ARoot);
  // A text (a subtitle on two lines, say) over a control in another part of the page.
  std::vector<QWidget*> leaves;
  for (QWidget* w : ARoot->findChildren<QWidget*>()) {
    // Panels and cards hold other controls, through a container of their own.
    if (!dynamic_cast<TUIBaseComponent*>(w) || dynamic_cast<TUIPanel*>(w) || dynamic_cast<TUICard*>(w) ||
        !w->isVisibleTo(ARoot))
      continue;
    bool leaf = true;
    for (QObject* o : w->children())
      if (dynamic_cast<TUIBaseComponent*>(o) && static_cast<QWidget*>(o)->isVisibleTo(ARoot)) leaf = false;
    if (leaf) leaves.push_back(w);
  }
  const auto global = [](QWidget* AWidget) { return QRect(AWidget->mapToGlobal(QPoint()), AWidget->size()); };
  for (QWidget* l : leaves) {
    auto* label = dynamic_cast<TUILabel*>(l);
    if (!label || label->Caption().isEmpty()) continue;
    for (QWidget* c : leaves)
      if (c != l && c->parentWidget() != l->parentWidget() &&
          !(global(l).adjusted(1, 1, -1, -1) & global(c).adjusted(1, 1, -1, -1)).isEmpty())
        out << QStringLiteral("%1 sobre %2").arg(Where(l), Where(c));
  }
  return out;
}

// The item rows shown whole: inside the table's rows area, above its sideways
// scroll bar, and inside what the window shows of the table.
int RowsInView(TUIDataTable* ATable) {
  const QRect seen = ATable->visibleRegion().boundingRect();
  int bottom = int(ATable->DataAreaRect().bottom());
  if (ATable->MaxScrollX() > 0) bottom = std::min(bottom, int(ATable->HScrollBarRects(ATable->rect()).Track.top()));
  int n = 0;
  for (int v = 0; v < ATable->VisibleRowCount(); ++v) {
    const QRect row(0, ATable->RowTop(v), ATable->width(), ATable->RowHeight());
    if (row.top() >= ATable->DataAreaRect().top() && row.bottom() <= bottom && seen.contains(row)) ++n;
  }
  return n;
}

}  // namespace

// The till sales, the issued notes, the product form, a registration list and
// a report at the widths the back office is used at: no identifier nor column
// title cut, no text past its box, no control over another; the wheel over a
// grey read-only field scrolls the form.
TEST_F(TextFitDb, IdentifiersWholeAndControlsApartFrom1024Up) {
  QString where;
  QStringList problems;
  SetTextOverflowProbe([&](const QString& AText, const QRectF& ABox, qreal AWidth) {
    const QString line = QStringLiteral("%1: \"%2\" %3 px em %4 px").arg(where, AText).arg(AWidth, 0, 'f', 1).arg(
        ABox.width(), 0, 'f', 1);
    if (!problems.contains(line)) problems << line;
  });
  QStringList titles;  // the column titles of the page in sight, never cut either
  SetTextCutProbe([&](const QString& AText) {
    const QString line = QStringLiteral("%1: cortado \"%2\"").arg(where, AText);
    if ((IsIdentifier(AText) || titles.contains(AText)) && !problems.contains(line)) problems << line;
  });
  // Notes issued to a person and to a company, whose keys and documents fill their columns.
  DbExec(QStringLiteral(
      "insert into documento_fiscal (modelo, serie, numero, chave, status, origem, origem_id, destinatario, valor) "
      "values ('55', 1, 101, '35251211222333000181550010000001011000001019', 'autorizada', 'pedido_venda', 1, "
      "'52998224725', 1234.5), "
      "('65', 1, 102, '35251211222333000181650010000001021000001027', 'simulada', 'venda', 1, '11222333000181', 89.9)"));
  struct Reset {
    ~Reset() { SetTextCutProbe({}); }
  } reset;
  // What the probe counts as an identifier.
  for (const char* id : {"529.982.247-25", "Maria · 11.222.333/0001-81", "000123", "35250112345678000190650010000001231000001230"})
    EXPECT_TRUE(IsIdentifier(QString::fromUtf8(id))) << id;
  for (const char* text : {"Maria Aparecida", "R$ 1.234,56", "18/12 10:30"}) EXPECT_FALSE(IsIdentifier(QString::fromUtf8(text))) << text;

  const TErpCatalogueHooks& crud = CatalogueHooks();
  for (const QSize size : {QSize(1024, 768), QSize(1366, 768), QSize(1440, 900)}) {
    TFrmMain w;
    ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, size.width(), size.height()));
    TUIToastManager::SetHostForm(&w);
    const QString at = QStringLiteral(" em %1×%2").arg(size.width()).arg(size.height());
    auto look = [&](const QString& AWhat, TErpPage* APage) {
      where = AWhat + at;
      titles.clear();
      // Columns wholly in view; one the list scrolls sideways to reach may show part of its title.
      for (QWidget* c : APage->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<TUIDataTable*>(c); t && t->isVisibleTo(APage))
          for (int i = 0; i < t->ColumnCount(); ++i)
            if (const TUIColumnDef& col = t->Columns()[size_t(i)];
                col.Visible && t->ColumnX(i) >= 0 && t->ColumnX(i) + col.Width <= t->width() - 38)
              titles << col.Header;
      QCoreApplication::processEvents();
      // Kept for a look: test-output/<program>/larguras/<page>-<width>.png
      QString file = AWhat;
      file.replace(QStringLiteral(" ("), QStringLiteral("-")).remove(u')');
      w.grab().save(TestOutputDir(QStringLiteral("larguras")) + QStringLiteral("/%1-%2.png").arg(file).arg(size.width()));
      for (const QString& o : OverlappingControls(APage)) problems << where + QStringLiteral(": ") + o;
      // The page's name in the top bar ends before the search box.
      if (w.Crumb()->geometry().right() >= w.SearchButton()->x())
        problems << where + QStringLiteral(": o caminho da página passa sob a busca");
    };
    for (const char* id : {"vendas-pdv", "documentos-fiscais", "produtos", "fornecedores", "ranking-clientes",
                           "categorias", "promocoes", "ordens-servico", "condicionais", "trocas", "pedidos-venda",
                           "pedidos-compra", "caixas", "crediario", "empresa", "formas-pagamento", "contas-pagar", "balanca",
                           "painel", "sugestao-compra", "etiquetas", "servicos"}) {
      const QString page = QString::fromLatin1(id);
      w.NavigateTo(page);
      TErpPage* p = w.PageById(page);
      ASSERT_NE(p, nullptr) << id;
      // What it draws while it loads is its own, not the last page's.
      where = page + at;
      titles.clear();
      // A page that loads off the main thread is looked at with its rows in.
      if (auto* grid = dynamic_cast<TErpGridPage*>(p)) {
        ASSERT_TRUE(grid->WaitLoaded()) << id;
      }
      look(page, p);
      // Lists whose figures fit beside what gives way show them without a sideways scroll.
      if (page == u"caixas" || page == u"balanca")
        for (QWidget* c : p->findChildren<QWidget*>())
          if (auto* t = dynamic_cast<TUIDataTable*>(c); t && t->isVisibleTo(p))
            EXPECT_EQ(t->MaxScrollX(), 0) << id << qPrintable(at);
      // What asks for attention shows its first rows without scrolling.
      if (auto* painel = dynamic_cast<TErpDashboard*>(p)) {
        painel->WaitLoaded();
        QCoreApplication::processEvents();
        EXPECT_GE(RowsInView(painel->AlertTable()), 2) << qPrintable(at);
      }
      if (auto* vendas = dynamic_cast<TErpVendasPdvView*>(p)) {
        // The list alone has the page's width; with a coupon chosen, its detail beside it.
        EXPECT_FALSE(vendas->Detail()->isVisibleTo(p)) << qPrintable(at);
        EXPECT_GE(vendas->Table()->width(), p->width() - 48) << qPrintable(at);
        p->PrepareShot();
        look(page + QStringLiteral(" (cupom)"), p);
        if (size.width() >= 1366) {
          // Beside the detail the list still shows its totals, the last column, without a sideways scroll.
          TUIDataTable* t = vendas->Table();
          const int last = t->ColumnCount() - 1;
          EXPECT_LE(t->ColumnX(last) + t->Columns()[size_t(last)].Width, t->width() - 38) << qPrintable(at);
        }
      }
      if (page == QLatin1String("produtos")) {
        // The product with variants: its stock is theirs.
        auto* v = dynamic_cast<TErpCrudView*>(p);
        ASSERT_NE(v, nullptr);
        const int64_t grade = DbScalarInt(QStringLiteral("select min(id) from produto where tem_grade"), {}, 0);
        ASSERT_GT(grade, 0);
        v->OpenRecord(grade);
        look(page + QStringLiteral(" (ficha)"), p);
        // The wheel over the grey stock field moves the form, as over any other field.
        auto* estoque = dynamic_cast<TUIInput*>(v->ControlOf(QStringLiteral("estoque")));
        ASSERT_NE(estoque, nullptr);
        EXPECT_FALSE(estoque->isEnabled());
        TUIPanel* form = nullptr;
        for (QWidget* c = estoque->parentWidget(); c && !form; c = c->parentWidget()) form = dynamic_cast<TUIPanel*>(c);
        ASSERT_NE(form, nullptr);
        form->ScrollTo(estoque->mapTo(form->ScrollContent(), QPoint()).y() - 40);
        const int before = form->ScrollY();
        const bool up = before > 0;
        RouteWheel(estoque, up ? 120 : -120, Qt::NoModifier, estoque->mapToGlobal(estoque->rect().center()));
        EXPECT_NE(form->ScrollY(), before) << qPrintable(at);
        EXPECT_EQ(form->ScrollY() < before, up) << qPrintable(at);
        // Its stock is the sum of its variants', as the list shows it, and it says so.
        EXPECT_EQ(estoque->Value(),
                  FormatQty(DbScalarCurr(QStringLiteral("select sum(estoque) from produto_grade where produto_id = :p"),
                                         {qlonglong(grade)})));
        EXPECT_EQ(estoque->HintText(), QStringLiteral("Soma do saldo das variações da grade"));
        // Known by its code, not by the number the database gave it.
        EXPECT_EQ(v->FormSubtitle()->Caption(),
                  QStringLiteral("Produtos  ·  código ") +
                      DbScalarStr(QStringLiteral("select codigo from produto where id = :p"), {qlonglong(grade)}));
        crud.OpenNew(p);
        look(page + QStringLiteral(" (novo)"), p);
      } else if (crud.IsRegistrationScreen(p)) {
        crud.OpenFirstRecord(p);
        look(page + QStringLiteral(" (ficha)"), p);
      } else if (auto* pedidos = dynamic_cast<TErpPedidoView*>(p)) {
        pedidos->OpenNew();
        look(page + QStringLiteral(" (editor)"), p);
      } else if (page != QLatin1String("vendas-pdv")) {
        // What the screenshots show of it: an order or a sale open.
        p->PrepareShot();
        look(page + QStringLiteral(" (detalhe)"), p);
      }
      if (page != u"painel") w.Pages()->RemoveTab(w.Pages()->ActiveTabIndex());
      TUIToastManager::DismissAll();
    }
    w.CloseAllPages();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TUIToastManager::SetHostForm(nullptr);
  }
  EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.join(QLatin1Char('\n')));
}

// A window made narrower lays its pages out as one opened at that width: no
// wrapped instruction under a table, no body left where a taller header ends.
TEST_F(TextFitDb, PagesFollowAResizeAsTheyDoAFirstRender) {
  const auto layout = [](TErpPage* APage) {
    QStringList out;
    for (QWidget* c : APage->findChildren<QWidget*>())
      if (dynamic_cast<TUIBaseComponent*>(c) && c->isVisibleTo(APage)) {
        const QRect r(c->mapTo(APage, QPoint()), c->size());
        out << QStringLiteral("%1 %2,%3 %4x%5").arg(Where(c)).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
      }
    return out;
  };
  for (const char* id : {"trocas", "ordens-servico", "vendas-pdv", "formas-pagamento"}) {
    SCOPED_TRACE(id);
    const QString page = QString::fromLatin1(id);
    QStringList resized, fresh;
    for (const bool wide : {true, false}) {
      TFrmMain w;
      ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, wide ? 1440 : 1024, wide ? 900 : 768));
      w.NavigateTo(page);
      TErpPage* p = w.PageById(page);
      ASSERT_NE(p, nullptr);
      p->PrepareShot();
      QCoreApplication::processEvents();
      if (wide) {
        w.resize(1024, 768);
        QCoreApplication::processEvents();
      }
      (wide ? resized : fresh) = layout(p);
      w.CloseAllPages();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QStringList differ;
    for (int i = 0; i < std::max(resized.size(), fresh.size()); ++i)
      if (resized.value(i) != fresh.value(i)) differ << resized.value(i) + QStringLiteral("  ≠  ") + fresh.value(i);
    EXPECT_TRUE(differ.isEmpty()) << qPrintable(differ.join(QLatin1Char('\n')));
  }
}

TEST_F(TextFitDb, NoPageDrawsATextPastItsBox) {
  QString where;
  QStringList overflows, cut;
  SetTextOverflowProbe([&](const QString& AText, const QRectF& ABox, qreal AWidth) {
    const QString line = QStringLiteral("%1: \"%2\" %3 px em %4 px").arg(where, AText).arg(AWidth, 0, 'f', 1).arg(
        ABox.width(), 0, 'f', 1);
    if (!overflows.contains(line)) overflows << line;
  });
  SetTextCutProbe([&](const QString& AText) {
    const QString line = where + QStringLiteral(": ") + AText;
    if (!cut.contains(line)) cut << line;
  });
  struct Reset {
    ~Reset() { SetTextCutProbe({}); }
  } reset;
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  TUIToastManager::SetHostForm(&w);
  const TErpCatalogueHooks& crud = CatalogueHooks();
  int pages = 0;
  for (const TMenuEntry& e : std::vector<TMenuEntry>(w.Entries())) {
    if (e.Parent.isEmpty() && e.Id != QLatin1String("painel")) continue;
    where = e.Id;
    w.NavigateTo(e.Id);
    TErpPage* page = w.PageById(e.Id);
    ASSERT_NE(page, nullptr) << qPrintable(e.Id);
    page->PrepareShot();
    QCoreApplication::processEvents();
    w.grab();
    ++pages;
    // A registration screen also with a record open in its form and with a new one.
    if (crud.IsRegistrationScreen && crud.IsRegistrationScreen(page)) {
      where = e.Id + QStringLiteral(" (ficha)");
      crud.OpenFirstRecord(page);
      QCoreApplication::processEvents();
      w.grab();
      where = e.Id + QStringLiteral(" (novo)");
      crud.OpenNew(page);
      QCoreApplication::processEvents();
      w.grab();
    }
    if (e.Id != QLatin1String("painel")) w.Pages()->RemoveTab(w.Pages()->ActiveTabIndex());
    TUIToastManager::DismissAll();
  }
  EXPECT_GE(pages, 40);
  EXPECT_TRUE(overflows.isEmpty()) << qPrintable(overflows.join(QLatin1Char('\n')));
  // Texts once found cut at this size read whole: a column's title, a
  // category, a promotion's kind, the dashboard's comparison, the exchanges' instructions.
  SetTextCutProbe({});
  QStringList wrong;
  for (const QString& line : cut) {
    const QString text = line.section(QStringLiteral(": "), 1);
    if (text == u"Destinatário" || text == u"Limpeza e higiene" || text == u"Oferta (preço promocional)" ||
        text.contains(QStringLiteral(" vs. ")) || text.contains(QStringLiteral("Devolver agora")))
      wrong << line;
  }
  EXPECT_TRUE(wrong.isEmpty()) << qPrintable(wrong.join(QLatin1Char('\n'))) << "\n--- todos os cortes:\n"
                               << qPrintable(cut.join(QLatin1Char('\n')));
  w.CloseAllPages();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  TUIToastManager::SetHostForm(nullptr);
}

// The same demo store, used by the keyboard.
class PageKeysDb : public TextFitDb {};

// Esc leaves a service order for the list wherever the keyboard is in it,
// and whatever the order's state.
TEST_F(PageKeysDb, EscLeavesAServiceOrderForTheList) {
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  QApplication::setActiveWindow(&w);
  w.NavigateTo(QStringLiteral("ordens-servico"));
  auto* page = dynamic_cast<TOrdensPage*>(w.ActivePage());
  ASSERT_NE(page, nullptr);
  const int64_t aberta = DbScalarInt(QStringLiteral("select min(id) from ordem_servico where status = 'aberta'"), {}, 0);
  const int64_t entregue =
      DbScalarInt(QStringLiteral("select min(id) from ordem_servico where status in ('entregue', 'concluida')"), {}, 0);
  ASSERT_GT(aberta, 0);
  struct Case {
    const char* where;
    int64_t order;
    std::function<QWidget*()> focus;
  } cases[] = {
      {"cliente", aberta, [&] { return static_cast<QWidget*>(page->Cliente()); }},
      {"laudo", aberta, [&] { return static_cast<QWidget*>(page->Laudo()); }},
      {"peça", aberta, [&] { return static_cast<QWidget*>(page->Peca()); }},
      {"itens", aberta, [&] { return static_cast<QWidget*>(page->Lines()); }},
      {"nova", 0, [&] { return static_cast<QWidget*>(page->Equipamento()); }},
      {"entregue", entregue, [&] { return static_cast<QWidget*>(page->Equipamento()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    page->AbrirOrdem(c.order);
    ASSERT_TRUE(page->EditorVisible());
    c.focus()->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    QTest::keyClick(w.windowHandle(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->EditorVisible());
  }
  // Right after delivering by mouse, the button pressed gone from the screen.
  const int64_t concluida = DbScalarInt(QStringLiteral("insert into ordem_servico (cliente_id, status) select "
                                                       "min(id), 'concluida' from pessoa where cliente returning id"),
                                        {}, 0);
  ASSERT_GT(concluida, 0);
  page->AbrirOrdem(concluida);
  ScreenTestMode = true;  // the question answers yes
  QTest::mouseClick(page->BtnAvancar(), Qt::LeftButton);
  ScreenTestMode = false;
  ASSERT_EQ(page->Status(), QStringLiteral("entregue"));
  QTest::keyClick(w.windowHandle(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_FALSE(page->EditorVisible());
  w.CloseAllPages();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

// An amount, a quantity or a count as the screens show it: "R$ 1.234,56",
// "-R$ 3,50", "0,721", "12,5%", "26 produtos".
bool IsFigure(const QString& AText) {
  static const QRegularExpression figure(QStringLiteral("^-?(R\\$ ?)?-?\\d[\\d.]*(,\\d+)?( ?%| \\p{L}+)?$"));
  return figure.match(AText.trimmed()).hasMatch();
}

// Whatever the page still loads off the window's thread, arrived.
void Settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QThreadPool::globalInstance()->waitForDone(10000);
  }
  QCoreApplication::processEvents();
}

}  // namespace

class FigureFitDb : public TextFitDb {};

// Every page of the menu, as it opens and with what the screenshots open of
// it, in the real main window at the widths a shop uses: no amount, quantity
// or count ends in "…". First the demo store in the light look, then, dark,
// the pages reached by a sale of R$ 999.999,99 (and a weighed item of
// 0,721 kg), its note, titles of the same size and a stock worth millions.
TEST_F(FigureFitDb, FiguresWholeFrom1024Up) {
  for (const char* text : {"R$ 1.234,56", "-R$ 3,50", "0,721", "12,5%", "26 produtos", "193", "R$ 9.999.999,99"})
    EXPECT_TRUE(IsFigure(QString::fromUtf8(text))) << text;
  for (const char* text : {"Maria Aparecida", "18/12 10:30", "inclui 193 vendas do PDV", "R$ 3.200,00 a pagar no mês"})
    EXPECT_FALSE(IsFigure(QString::fromUtf8(text))) << text;
  QString where;
  QStringList cut;
  // What the window shows once the page has settled (a count cut while the page
  // was still taking its size is cut again to fit when it gets it).
  const auto look = [&](TFrmMain& AWindow) {
    SetTextCutProbe([&](const QString& AText) {
      const QString line = QStringLiteral("%1: \"%2\"").arg(where, AText);
      if (IsFigure(AText) && !cut.contains(line)) cut << line;
    });
    AWindow.grab();
    SetTextCutProbe({});
  };
  struct Reset {
    ~Reset() {
      SetTextCutProbe({});
      ApplyDefaultLook(false);
    }
  } reset;
  const auto run = [&](const QString& AStore, const QStringList& APages) {
    for (const QSize size : {QSize(1024, 768), QSize(1366, 768), QSize(1440, 900)}) {
      TFrmMain w;
      ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, size.width(), size.height()));
      TUIToastManager::SetHostForm(&w);
      for (const TMenuEntry& e : std::vector<TMenuEntry>(w.Entries())) {
        if (e.Parent.isEmpty() && e.Id != QLatin1String("painel")) continue;
        if (!APages.isEmpty() && !APages.contains(e.Id)) continue;
        where = QStringLiteral("%1 em %2, %3").arg(e.Id).arg(size.width()).arg(AStore);
        w.NavigateTo(e.Id);
        TErpPage* page = w.PageById(e.Id);
        ASSERT_NE(page, nullptr) << qPrintable(e.Id);
        Settle();
        if (auto* vendas = dynamic_cast<TErpVendasPdvView*>(page)) {
          // The list alone keeps its totals in view without a sideways scroll.
          w.grab();
          EXPECT_EQ(vendas->Table()->MaxScrollX(), 0) << qPrintable(where);
        }
        page->PrepareShot();
        Settle();
        look(w);
        if (e.Id != QLatin1String("painel")) w.Pages()->RemoveTab(w.Pages()->ActiveTabIndex());
        TUIToastManager::DismissAll();
      }
      w.CloseAllPages();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      TUIToastManager::SetHostForm(nullptr);
    }
  };
  run(QStringLiteral("loja de demonstração"), {});
  DbExec(QStringLiteral(R"(
do $$
declare
  v_venda bigint;
  v_kg bigint := (select min(id) from produto where unidade = 'KG');
  v_un bigint := (select min(id) from produto where unidade = 'UN');
begin
  insert into venda (pdv, operador_id, status) values (1, (select min(id) from usuario), 'aberta') returning id into v_venda;
  insert into venda_item (venda_id, seq, produto_id, descricao, unidade, quantidade, preco_unit, total)
  values (v_venda, 1, v_kg, 'Picanha', 'KG', 0.721, 59.90, 43.19),
         (v_venda, 2, v_un, 'Lote de geradores', 'UN', 1, 999956.80, 999956.80);
  insert into venda_pagamento (venda_id, forma_pagamento_id, valor, parcelas)
  values (v_venda, (select min(id) from forma_pagamento where tipo = 'pix'), 999999.99, 1);
  insert into documento_fiscal (modelo, serie, numero, chave, status, origem, origem_id, valor)
  values ('65', 1, 9001, '35251211222333000181650010000090011000090015', 'autorizada', 'venda', v_venda, 999999.99);
  update venda set status = 'finalizada', subtotal = 999999.99, total = 999999.99, finalizada_em = now(),
                   documento_fiscal_id = (select max(id) from documento_fiscal) where id = v_venda;
  insert into titulo (tipo, descricao, vencimento, valor)
  values ('R', 'Venda a prazo', current_date + 3, 999999.99), ('P', 'Compra de geradores', current_date + 3, 999999.99);
  update produto set estoque = 600000 where id = v_un;
end $$)"));
  ApplyDefaultLook(true);
  // The pages those figures reach.
  run(QStringLiteral("venda de R$ 999.999,99, escuro"),
      {"painel", "vendas-pdv", "documentos-fiscais", "contas-receber", "contas-pagar", "posicao-estoque", "produtos",
       "relatorio-vendas", "curva-abc"});
  EXPECT_TRUE(cut.isEmpty()) << qPrintable(cut.join(QLatin1Char('\n')));
}


// At 1024×768, in the main window as it starts (menu open), every editor with a
// list of lines shows at least three of them; an order's title and status are
// whole and clear of its buttons, and its product field takes a code and a name.
TEST_F(FigureFitDb, EditorsShowThreeItemRowsAt1024) {
  // Leaving an editor with lines added asks first: the question answers yes.
  ScreenTestMode = true;
  struct Reset {
    ~Reset() { ScreenTestMode = false; }
  } reset;
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1024, 768));
  TUIToastManager::SetHostForm(&w);
  const auto opened = [&](const char* APage) {
    w.NavigateTo(QString::fromLatin1(APage));
    Settle();
    return w.PageById(QString::fromLatin1(APage));
  };
  const auto check = [&](const char* AWhat, TUIDataTable* ATable) {
    Settle();
    w.grab();
    ASSERT_GE(ATable->VisibleRowCount(), 3) << AWhat;
    EXPECT_GE(RowsInView(ATable), 3) << AWhat;
  };
  struct Order {
    const char* Page;
    const char* Sql;
  } orders[] = {
      {"pedidos-venda", "select pedido_id from pedido_venda_item i join pedido_venda p on p.id = i.pedido_id "
                        "where p.status = 'aberto' group by 1 having count(*) >= 3 order by 1 limit 1"},
      {"orcamentos", "select pedido_id from pedido_venda_item i join pedido_venda p on p.id = i.pedido_id "
                     "where p.status = 'orcamento' group by 1 having count(*) >= 3 order by 1 limit 1"},
      {"pedidos-compra", "select pedido_id from pedido_compra_item i join pedido_compra p on p.id = i.pedido_id "
                         "where p.status = 'aberto' group by 1 having count(*) >= 3 order by 1 limit 1"},
  };
  for (const Order& o : orders) {
    auto* p = dynamic_cast<TErpPedidoView*>(opened(o.Page));
    ASSERT_NE(p, nullptr) << o.Page;
    const int64_t id = DbScalarInt(QString::fromLatin1(o.Sql), {}, 0);
    ASSERT_GT(id, 0) << o.Page;
    p->OpenPedido(id);
    check(o.Page, p->Editor()->Items);
    TPedidoEditorPanel* e = p->Editor();
    // The title whole, the status under it, neither under a button.
    EXPECT_EQ(e->Title->Caption().toStdString(), FittedCaption(e->Title).toStdString()) << o.Page;
    for (TUIButton* b : {e->BtnPrincipal, e->BtnVirar, e->BtnSalvar, e->BtnImprimir, e->BtnDuplicar, e->BtnCancelar}) {
      if (!b->isVisibleTo(p)) continue;
      for (QWidget* t : std::initializer_list<QWidget*>{e->Title, e->Badge})
        EXPECT_FALSE(b->geometry().intersects(t->geometry())) << o.Page << " " << qPrintable(b->toolTip());
    }
    EXPECT_GE(e->Produto->width(), 260) << o.Page;
    // The keys' hint says less rather than end in "…".
    EXPECT_EQ(e->Sub->Caption().toStdString(), FittedCaption(e->Sub).toStdString()) << o.Page;
    // A button showing its icon alone is heard by its caption, and shows it on hover.
    for (TUIButton* b : {e->BtnSalvar, e->BtnImprimir, e->BtnDuplicar, e->BtnCancelar})
      if (b->isVisibleTo(p) && b->Caption().isEmpty()) {
        EXPECT_FALSE(b->toolTip().isEmpty()) << o.Page;
        EXPECT_EQ(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name), b->toolTip()) << o.Page;
      }
    w.Pages()->RemoveTab(w.Pages()->ActiveTabIndex());
  }

  // A service order with a few more services chosen than it had.
  auto* os = dynamic_cast<TOrdensPage*>(opened("ordens-servico"));
  ASSERT_NE(os, nullptr);
  os->AbrirOrdem(DbScalarInt(QStringLiteral("select min(id) from ordem_servico where status = 'aberta'"), {}, 0));
  ASSERT_TRUE(os->EntryRow()->isVisibleTo(os));
  os->Servico()->SetItemIndex(0);
  for (int i = 0; i < 3; ++i) QTest::mouseClick(os->BtnServico(), Qt::LeftButton);
  check("ordens-servico", os->Lines());
  os->Servico()->SetItemIndex(-1);
  w.Pages()->RemoveTab(w.Pages()->ActiveTabIndex());

  auto* cond = dynamic_cast<TCondicionaisPage*>(opened("condicionais"));
  ASSERT_NE(cond, nullptr);
  cond->AbrirCondicional(DbScalarInt(
      QStringLiteral("select condicional_id from condicional_item group by 1 having count(*) >= 3 order by 1 limit 1"), {}, 0));
  check("condicionais", cond->Items());
  w.Pages()->RemoveTab(w.Pages()->ActiveTabIndex());

  auto* trocas = dynamic_cast<TTrocasPage*>(opened("trocas"));
  ASSERT_NE(trocas, nullptr);
  trocas->BuscarVenda(true, DbScalarStr(QStringLiteral("select max(v.numero)::text from venda v where v.status = 'finalizada' "
                                                        "and (select count(*) from venda_item i where i.venda_id = v.id) >= 3"),
                                        {}));
  check("trocas", trocas->Items());

  w.CloseAllPages();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  TUIToastManager::SetHostForm(nullptr);
}
