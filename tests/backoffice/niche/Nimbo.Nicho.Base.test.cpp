/*
 * Exercises the base parts that niche pages share: the scripted screenshot run with its per-page
 * instructions, flow log and automatic confirmations, then the page shell with its header, detail
 * mode and leave question, and last the flexible table and small layout and number helpers. The
 * screenshot tests feed an argument list to ResetShotIds, which replaces state that outlives a
 * test, so they end with another reset. The layout tests give a page or table a size and show it
 * before reading geometry, since positions are derived from that width. Where a question may
 * appear, a dialog answerer lives for one block, so its count covers a single step.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "Erp.Db.h"
#include "NichoTestSupport.h"
#include "Nimbo.Nicho.Base.h"
#include "Nimbo.Nicho.Pdf.h"
#include "Nimbo.Ui.h"
#include "TestDb.h"
#include "UI.Modal.h"

namespace {

// Shaped like a real command line, with the program name first. An empty AIds gives a screenshot
// run that has a folder but no page instructions, which is enough for the log and confirmation
// tests.
QStringList ShotArgs(const QString& AFolder, const QString& AIds) {
  return {QStringLiteral("Lojaflux"), QStringLiteral("--shot"), AFolder, QStringLiteral("--ids"), AIds};
}

}  // namespace

TEST(NichoShotHarness, InstructionsAreTakenPerPageInOrder) {
  // Commas and spaces both separate entries, and page keys match without regard to case. So the
  // two entries for condicionais are "novo" and, from the upper-case key, "Fluxo"; the text after
  // the colon keeps its own case.
  ResetShotIds(ShotArgs(QStringLiteral("/tmp"), QStringLiteral("condicionais:novo,painel,CONDICIONAIS:Fluxo trocas \"etiquetas:a b\"")));
  EXPECT_EQ(NextShotId(QStringLiteral("condicionais")), QStringLiteral("novo"));
  EXPECT_EQ(NextShotId(QStringLiteral("condicionais")), QStringLiteral("Fluxo"));
  // A call uses up the entry it returns. The third one finds none left and gets an empty text,
  // equal to what a key without a value gives.
  EXPECT_EQ(NextShotId(QStringLiteral("condicionais")), QString());
  EXPECT_EQ(NextShotId(QStringLiteral("trocas")), QString()) << "a bare key gives an empty text";
  EXPECT_EQ(NextShotId(QStringLiteral("etiquetas")), QStringLiteral("a b")) << "quotes group an entry";
  EXPECT_EQ(NextShotId(QStringLiteral("cond")), QString()) << "a prefix of another key is no match";
  EXPECT_EQ(NextShotId(QStringLiteral("painel")), QString());
  ResetShotIds();
}

TEST(NichoShotHarness, FlowLogAppendsLinesOnlyUnderTheScreenshotRun) {
  QTemporaryDir dir;
  // A command line without the shot option is a normal run, in which logging must do nothing.
  ResetShotIds({QStringLiteral("Lojaflux")});
  LogShotFlow(QStringLiteral("nada"));
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("fluxos.txt"))));

  ResetShotIds(ShotArgs(dir.path(), QString()));
  LogShotFlow(QStringLiteral("condicional 1: saída de 5 peças"));
  // A second reset on the same folder stands for a later start of the run: the next line must be
  // added after the first one, not replace the file.
  ResetShotIds(ShotArgs(dir.path(), QString()));
  LogShotFlow(QStringLiteral("devolução: 2"));
  QFile f(dir.filePath(QStringLiteral("fluxos.txt")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The log is UTF-8 without a byte order mark, with CRLF after every line, the last one included.
  // The literal is split after \xad and \xa7 because the letters that follow are hex digits and
  // would be read as part of the escape.
  EXPECT_EQ(f.readAll(), QByteArray("condicional 1: sa\xc3\xad" "da de 5 pe\xc3\xa7" "as\r\ndevolu\xc3\xa7\xc3\xa3o: 2\r\n"));

  // A folder the run has not made yet is made; one that cannot be made raises.
  ResetShotIds(ShotArgs(dir.filePath(QStringLiteral("nova")), QString()));
  LogShotFlow(QStringLiteral("x"));
  EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("nova/fluxos.txt"))));
  // The path runs through fluxos.txt, by now a regular file, so creating the folder fails whatever
  // rights the test runs with.
  ResetShotIds(ShotArgs(dir.filePath(QStringLiteral("fluxos.txt/pasta")), QString()));
  EXPECT_ANY_THROW(LogShotFlow(QStringLiteral("x")));
  ResetShotIds();
}

TEST(NichoShotHarness, TheNewestConfirmationIsAcceptedFirst) {
  QTemporaryDir dir;
  ResetShotIds(ShotArgs(dir.path(), QString()));
  EnsureAutoConfirm();
  QStringList order;
  bool inner = false;
  // ConfirmDialog blocks in its own event loop. The timer fires inside the first dialog's loop, so
  // the second dialog opens nested above it, and the first call cannot return until the nested one
  // has. Both answers come from EnsureAutoConfirm; no NichoDialogs is used here.
  QTimer::singleShot(50, [&] {
    inner = ConfirmDialog(QStringLiteral("Segunda"), QStringLiteral("?"), QStringLiteral("Devolver"), false);
    order << QStringLiteral("segunda");
  });
  const bool outer = ConfirmDialog(QStringLiteral("Primeira"), QStringLiteral("?"), QStringLiteral("Fechar"), false);
  order << QStringLiteral("primeira");
  EXPECT_TRUE(outer);
  EXPECT_TRUE(inner);
  EXPECT_EQ(order, (QStringList{QStringLiteral("segunda"), QStringLiteral("primeira")}));
  ResetShotIds();
}

TEST(NichoDocumentos, FoldersAreCreatedBesideTheProgram) {
  // The returned path ends in a slash, so callers append a file name to it directly, as the last
  // step here does.
  const QString dir = PastaDocumentos(QStringLiteral("etiquetas"));
  EXPECT_TRUE(dir.endsWith(QStringLiteral("/documentos/etiquetas/")));
  EXPECT_TRUE(QDir(dir).exists());
  AbrirDocumento(dir + QStringLiteral("nao-existe.pdf"));  // nothing to open, nothing happens
}

TEST(NichoPage, HeaderButtonsLineUpFromTheRightAndFollowTheHeader) {
  TNichoPage page(nullptr, QStringLiteral("Condicionais"), QStringLiteral("Peças para provar"));
  page.resize(1000, 600);
  page.show();
  ASSERT_EQ(page.Header()->width(), 1000);
  // Positions run leftwards from a 24 px right margin with 8 px between buttons. On 1000 px: 1000
  // - 24 - 180 = 796, then 796 - 8 - 160 = 628, then 628 - 8 - 120 = 500. The first button added
  // is therefore the rightmost one.
  struct Case {
    int Width;
    int X;
  } cases[] = {{180, 796}, {160, 628}, {120, 500}};
  for (const Case& c : cases) {
    TUIButton* b = page.AddHeaderButton(QStringLiteral("Botão"), bvPrimary, niPlus, nullptr, c.Width);
    EXPECT_EQ(b->geometry(), QRect(c.X, 26, c.Width, 38));
  }
  // Anchored to the right edge: a wider page moves them all by the same amount.
  page.resize(1200, 600);
  // 200 px more width moves the first button from 796 to 996 and the third from 500 to 700.
  EXPECT_EQ(page.HeaderButtons()[0]->x(), 996);
  EXPECT_EQ(page.HeaderButtons()[2]->x(), 700);
  // The body keeps 24 px on the left, right and bottom under the 88-px header.
  EXPECT_EQ(page.Body()->geometry(), QRect(24, 88, 1152, 600 - 88 - 24));
}

TEST(NichoPage, DetailModeSwapsTheHeaderAndTheListSubtitleWaits) {
  TNichoPage page(nullptr, QStringLiteral("Condicionais"), QStringLiteral("Peças para provar"));
  page.resize(1000, 600);
  page.show();
  TUIButton* nova = page.AddHeaderButton(QStringLiteral("Nova"), bvPrimary, niPlus, nullptr, 180);
  page.ShowDetail(QStringLiteral("Condicional nº 7"), QStringLiteral("Aberta"));
  EXPECT_TRUE(page.InDetail());
  EXPECT_FALSE(page.BackButton()->isHidden());
  EXPECT_TRUE(nova->isHidden());
  // Title and subtitle move from 24 to 124 px to leave room for the back button, and return to 24
  // in list mode.
  EXPECT_EQ(page.TitleLabel()->x(), 124);
  EXPECT_EQ(page.SubtitleLabel()->x(), 124);
  EXPECT_EQ(page.TitleLabel()->Caption(), QStringLiteral("Condicional nº 7"));

  // The list subtitle is stored while the detail is open and is applied by ShowList, so a refresh
  // of the list in the background does not overwrite the detail's own subtitle.
  page.SetListSubtitle(QStringLiteral("2 condicionais com prazo vencido: ligue para quem levou"));
  EXPECT_EQ(page.SubtitleLabel()->Caption(), QStringLiteral("Aberta"));  // nothing changes on screen
  page.ShowList();
  EXPECT_TRUE(page.BackButton()->isHidden());
  EXPECT_FALSE(nova->isHidden());
  EXPECT_EQ(page.TitleLabel()->x(), 24);
  EXPECT_EQ(page.TitleLabel()->Caption(), QStringLiteral("Condicionais"));
  EXPECT_EQ(page.SubtitleLabel()->Caption(), QStringLiteral("2 condicionais com prazo vencido: ligue para quem levou"));
  page.SetListSubtitle(QStringLiteral("Peças para provar"));
  EXPECT_EQ(page.SubtitleLabel()->Caption(), QStringLiteral("Peças para provar"));  // shown at once in list mode
}

TEST(NichoPage, LongTitlesEndInAnEllipsisWithTheWholeTextAsHint) {
  TNichoPage page(nullptr, QStringLiteral("Condicionais"), QString());
  page.resize(1000, 600);
  page.show();
  const QString longo = QStringLiteral("Condicional nº 12 de Maria Aparecida dos Santos Oliveira Albuquerque "
                                       "Cavalcanti de Souza e Silva Pereira Gonçalves");
  page.ShowDetail(longo, QString());
  const QString shown = page.TitleLabel()->Caption();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
  // Dropping the ellipsis, and a space that the cut may have left before it, must give an exact
  // beginning of the full title.
  EXPECT_TRUE(longo.startsWith(shown.chopped(1).trimmed()));
  EXPECT_LE(MeasureText(shown, page.TitleLabel()->LabelFont()), page.TitleLabel()->width());
  EXPECT_EQ(page.TitleLabel()->toolTip(), longo);
  // Room enough after a resize: the whole text, no hint.
  page.ShowDetail(QStringLiteral("Condicional nº 12"), QString());
  // The shorter title fits the same label, so it appears whole and the hint left by the long title
  // has to be cleared.
  EXPECT_EQ(page.TitleLabel()->Caption(), QStringLiteral("Condicional nº 12"));
  EXPECT_TRUE(page.TitleLabel()->toolTip().isEmpty());
}

// A subtitle that takes two lines pushes the page's body down, clear of it;
// back on one line the body comes up again.
TEST(NichoPage, ATwoLineSubtitleKeepsClearOfTheBody) {
  TNichoPage page(nullptr, QStringLiteral("Condicionais"), QStringLiteral("Peças para provar"));
  page.resize(700, 600);
  page.show();
  struct Case {
    QString Text;
    bool TwoLines;
  } cases[] = {{QStringLiteral("Escolha o cliente, leia as peças e registre a saída (baixa do estoque); o que voltar "
                               "entra de novo no estoque"),
                true},
               {QStringLiteral("Peças para provar"), false}};
  // The order of the cases matters: the same page gets the long text first, so the second round
  // proves that the body returns to 88 px and does not stay pushed down.
  for (const Case& c : cases) {
    page.ShowDetail(QStringLiteral("Condicional nº 3"), c.Text);
    // Lets posted events run before the geometry is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(page.SubtitleLabel()->WordWrap(), c.TwoLines);
    // QRect's bottom() is the last row inside the rectangle, so this asks for at least 7 free rows
    // between the subtitle and the body.
    EXPECT_GE(page.Body()->y(), page.SubtitleLabel()->geometry().bottom() + 8) << c.TwoLines;
    EXPECT_EQ(page.Body()->y() == 88, !c.TwoLines);
  }
}

TEST(NichoPage, LeavingAsksOnlyInDetailModeWithUnsavedChanges) {
  NichoWindow w;
  // The page is on the stack but has a parent, so it must be declared after the window. It is then
  // destroyed first and leaves the parent's list of children; in the reverse order the window
  // would delete an object it did not allocate. It must also sit under this window because
  // NichoDialogs searches there.
  TNichoPage page(&w.top, QStringLiteral("Condicionais"), QString());
  page.SetDirty();
  // List mode: no question, even when dirty.
  {
    NichoDialogs dialogs(w, false);
    EXPECT_TRUE(page.CanLeave());
    EXPECT_EQ(dialogs.Seen, 0);
    // Leaving from list mode drops the dirty mark without asking, which also gives the detail
    // check below a clean start.
    EXPECT_FALSE(page.Dirty());
  }
  page.ShowDetail(QStringLiteral("Condicional nº 1"), QString());
  // Detail mode, clean: no question.
  {
    NichoDialogs dialogs(w, false);
    EXPECT_TRUE(page.CanLeave());
    EXPECT_EQ(dialogs.Seen, 0);
  }
  // Detail mode, dirty: asked once; declining keeps the changes and the detail.
  page.SetDirty();
  {
    NichoDialogs dialogs(w, false);
    // The answerer was built with false, so it picks the dialog's last action. GoBack then leaves
    // both the mode and the dirty mark untouched.
    page.GoBack();
    EXPECT_EQ(dialogs.Seen, 1);
    EXPECT_EQ(dialogs.Titles.value(0), QStringLiteral("Descartar alterações?"));
    EXPECT_TRUE(page.Dirty());
    EXPECT_TRUE(page.InDetail());
  }
  {
    NichoDialogs dialogs(w, true);
    page.GoBack();
    EXPECT_EQ(dialogs.Seen, 1);
    EXPECT_FALSE(page.Dirty());
    EXPECT_FALSE(page.InDetail());
  }
}

TEST(FlexTable, FlexibleColumnsShareTheFreeWidthNeverBelow160) {
  TFlexTable t;
  t.show();
  // Zero marks a flexible column. The fixed ones add up to 580 px and the table keeps another 44
  // px back, so 800 - 580 - 44 = 176 and 1000 - 580 - 44 = 376. At 600 the result would be
  // negative, and the minimum of 160 applies.
  const int widths[] = {70, 0, 100, 110, 120, 70, 110};
  for (int i = 0; i < 7; ++i) t.AddColumn(QStringLiteral("c%1").arg(i), QString(), QString(), widths[i]);
  auto width = [&](int i) { return t.Columns()[size_t(i)].Width; };
  struct Case {
    int TableWidth;
    int Flexible;
  } cases[] = {{800, 176}, {600, 160}, {1000, 376}};
  for (const Case& c : cases) {
    t.resize(c.TableWidth, 300);
    EXPECT_EQ(width(1), c.Flexible) << c.TableWidth;
    EXPECT_EQ(width(0), 70);
  }
  // Hiding a fixed column widens the flexible one at once; hiding the only
  // flexible column leaves every other width as declared.
  t.resize(800, 300);
  // Column c2 frees its 100 px, so the flexible one grows from 176 to 276.
  SetColumnVisible(&t, QStringLiteral("c2"), false);
  EXPECT_EQ(width(1), 276);
  SetColumnVisible(&t, QStringLiteral("C2"), true);  // ids compare exactly: nothing happens
  EXPECT_EQ(width(1), 276);
  SetColumnVisible(&t, QStringLiteral("c2"), true);
  SetColumnVisible(&t, QStringLiteral("c1"), false);
  // The hidden column still reports 176, the width it had once c2 was back.
  EXPECT_EQ(width(1), 176);
  for (int i : {0, 2, 3, 4, 5, 6}) EXPECT_EQ(width(i), widths[i]);

  // Two flexible columns beside 300 px of fixed ones on 1000 px: 328 each.
  TFlexTable two;
  two.AddColumn(QStringLiteral("a"), QString(), QString(), 0);
  two.AddColumn(QStringLiteral("b"), QString(), QString(), 300);
  two.AddColumn(QStringLiteral("c"), QString(), QString(), 0);
  two.show();
  two.resize(1000, 300);
  // 1000 - 300 - 44 leaves 656 px, halved between the two.
  EXPECT_EQ(two.Columns()[0].Width, 328);
  EXPECT_EQ(two.Columns()[2].Width, 328);
}

// Needs the database connection but no rows of its own: the queries below read literal values.
class NichoTable : public DbTest {};

TEST_F(NichoTable, FillFromQueryKeepsTheIdsAndTheCellsFromTheGivenField) {
  TFlexTable t;
  t.AddColumn(QStringLiteral("a"), QString(), QString(), 0);
  t.AddColumn(QStringLiteral("b"), QString(), QString(), 100);
  // A row from before the fill, which must be gone afterwards: the fill replaces the content and
  // does not append.
  t.AddMemRow({QStringLiteral("old"), QStringLiteral("row")});
  auto q = DbOpen(QStringLiteral("select * from (values (7::bigint, 'x', 'um', 'extra'), (9, 'y', null, 'z')) "
                                 "v(id, skip, a, b) order by id"));
  // Field 0 holds the id and cells start at field 2, so "skip" appears in neither. A null becomes
  // an empty cell.
  const QList<int64_t> ids = FillTableFromQuery(&t, *q, 2);
  EXPECT_EQ(ids, (QList<int64_t>{7, 9}));
  ASSERT_EQ(t.MemRowCount(), 2);
  EXPECT_EQ(t.GetMemCellValue(0, 0), QStringLiteral("um"));
  EXPECT_EQ(t.GetMemCellValue(0, 1), QStringLiteral("extra"));
  EXPECT_EQ(t.GetMemCellValue(1, 0), QString());
  // Fewer fields than columns: the missing cells stay empty.
  auto narrow = DbOpen(QStringLiteral("select 5::bigint, 'só'"));
  EXPECT_EQ(FillTableFromQuery(&t, *narrow, 1), (QList<int64_t>{5}));
  EXPECT_EQ(t.GetMemCellValue(0, 0), QStringLiteral("só"));
  EXPECT_EQ(t.GetMemCellValue(0, 1), QString());
  // Both fills must close the update they opened on the table.
  EXPECT_EQ(t.UpdateCount(), 0);
}

TEST(NichoHelpers, DecimalsAndPlacement) {
  // Two decimals with a comma and no thousands separator. Ties round away from zero on both sides:
  // 2.005 gives 2,01 and -3.335 gives -3,34.
  struct Case {
    const char* Value;
    const char* Text;
  } cases[] = {{"0", "0,00"}, {"1234.5", "1234,50"}, {"2.005", "2,01"}, {"-3.335", "-3,34"}, {"29.9", "29,90"}};
  for (const Case& c : cases)
    EXPECT_EQ(FormatDecimal2(Money::Parse(QString::fromLatin1(c.Value))), QString::fromUtf8(c.Text)) << c.Value;
  EXPECT_EQ(FormatDecimal2(59.8), QStringLiteral("59,80"));
  EXPECT_EQ(EntryRowHeight(), ControlHeight() + 28);
  // Centres a 38 px button beside a control whose top is at 64.
  EXPECT_EQ(CenterButtonTop(64), 64 + (ControlHeight() - 38) / 2);
  QWidget host;
  TUIInput* in = NewInput(&host, &host, QStringLiteral("Código"));
  const int own = in->height();
  // PlaceControl leaves an input its own height but sets a button to the common control height, so
  // the input's height is read before placing it.
  PlaceControl(in, 10, 20, 300);
  EXPECT_EQ(in->geometry(), QRect(10, 20, 300, own));
  TUIButton* b = NewButton(&host, &host, QStringLiteral("Ok"), bvPrimary, nullptr, 90);
  PlaceControl(b, 5, 6, 120);
  EXPECT_EQ(b->geometry(), QRect(5, 6, 120, ControlHeight()));
}
