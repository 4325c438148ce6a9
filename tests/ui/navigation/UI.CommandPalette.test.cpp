/*
 * Drives a command palette through a real top-level window and checks what a user would notice:
 * which commands match, which row is selected, what runs and where things are drawn. Most tests
 * build a Form, open its palette, send keys or mouse events to the window and then read the search
 * rows, the canvas geometry or the Form's log. Handlers write the palette's open state into that
 * log, so one line of text proves both what ran and that the popup had closed by then. The first
 * two tests use a bare palette without a window and check parsing and ranking. Closing leaves work
 * in the event queue, so Settle comes before checks on focus or open overlays.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QWheelEvent>

#include "TestSupport.h"
#include "UI.CommandPalette.h"
#include "UI.Core.Qt.h"
#include "UI.Theme.h"

namespace {

const char* const kIcon =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><circle cx='12' cy='12' r='9' fill='#000'/></svg>";

// The window's size matters: the geometry, mouse and pixel checks count on 1200 x 800. The field
// exists only to hold the keyboard focus before the palette opens, so that a test can see the
// focus return to it.
struct Form {
  QWidget top;
  QWidget* field;
  std::unique_ptr<TUICommandPalette> palette;
  QStringList log;
  Form() {
    top.resize(1200, 800);
    field = new QWidget(&top);
    field->setFocusPolicy(Qt::StrongFocus);
    field->setGeometry(10, 10, 100, 30);
    palette = std::make_unique<TUICommandPalette>(&top);
    palette->SetShortcut(QStringLiteral("Ctrl+K"));
    // Logs the open state next to the id. A command with its own handler leaves two lines, "run"
    // and then "select"; an item without one leaves only "select".
    palette->OnItemSelect = [this](QObject*, const QString& id) {
      log << QStringLiteral("select %1 open=%2").arg(id).arg(palette->IsOpen());
    };
    top.show();
    // The window must be on screen before the field can take the focus and before keys sent to its
    // handle arrive.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    field->setFocus();
  }
  // Members die in reverse order, so the log would go before the palette whose callbacks write to
  // it. Resetting the palette here ends it while both the log and the parent window still exist.
  ~Form() { palette.reset(); }
  QWindow* win() { return top.windowHandle(); }
  void Add(const QString& path, const QString& shortcut = QString()) {
    palette->AddCommand(
        path, [this, path] { log << QStringLiteral("run %1 open=%2").arg(path).arg(palette->IsOpen()); },
        QString::fromUtf8(kIcon), shortcut);
  }
  // Keys go to the window and not to a widget, so Qt delivers them to whatever has the focus, as
  // with a real keyboard. The text is sent byte by byte and must therefore be plain ASCII.
  void Type(const char* text) {
    for (const char* c = text; *c; ++c) QTest::keyClick(win(), *c);
  }
  // Null while there is no popup host. box() and rowCentre() use the result unchecked, so call
  // them only with the palette open.
  TUICommandCanvas* canvas() { return palette->PopupHost() ? palette->PopupHost()->Canvas_ : nullptr; }
  QRectF box() { return canvas()->PaletteRect(canvas()->LocalBounds()); }
  QPoint rowCentre(int row) { return canvas()->RowRect(row, box()).center().toPoint(); }
  void Settle() {
    // processEvents() alone does not run deferred deletions posted at this loop level, so they are
    // sent explicitly. The second call then handles what they and the closing left in the queue.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
};

// A second group beside the palette's own commands. A blank query scores 1 on any title, so it
// returns all three clients in this order; tests that count rows rely on it.
struct Extra : IUICommandSearchProvider {
  QString GroupName() override { return QStringLiteral("Clientes"); }
  QString GroupIconSvg() override { return QString::fromUtf8(kIcon); }
  TUISearchHits Search(const QString& AQuery, int) override {
    TUISearchHits r;
    for (const char* t : {"Clínica Vida", "Clube do Livro", "Cliente balcão"}) {
      TUISearchHit h;
      h.ID = QString::fromUtf8(t);
      h.Title = h.ID;
      h.Subtitle = QStringLiteral("Cliente");
      TUISearchRanges ignored;
      h.Score = UISearchFuzzyScore(AQuery, h.Title, ignored);
      if (h.Score > 0) r.push_back(h);
    }
    return r;
  }
};

QColor Over(TAlphaColor fg, TAlphaColor bg) {
  const QColor f = QColor::fromRgba(fg), b = QColor::fromRgba(bg);
  const double a = f.alphaF();
  return QColor(int(f.red() * a + b.red() * (1 - a) + 0.5), int(f.green() * a + b.green() * (1 - a) + 0.5),
                int(f.blue() * a + b.blue() * (1 - a) + 0.5));
}

}  // namespace

TEST(CommandPalette, CommandsFromPathsAndTheirScores) {
  TUICommandPalette p;
  p.AddCommand(QStringLiteral("Cadastros / Clientes"), nullptr);
  p.AddCommand(QStringLiteral("a/b/c"), nullptr, QString(), QStringLiteral("F5"));
  p.AddCommand(QStringLiteral("  Clientes "), nullptr, QString(), QStringLiteral("Ctrl+Banana"));
  p.AddItem(QStringLiteral("x"), QStringLiteral("Caixa"), QString(), QString(), QStringLiteral("Ctrl+Shift+X"));
  // The id keeps the path exactly as given, blanks included, while the label is the trimmed last
  // part and the category whatever stands before it. A shortcut text that names no known key gives
  // 0 instead of an error.
  const struct {
    const char *id, *category, *label;
    TUIShortCut key;
  } items[] = {{"Cadastros / Clientes", "Cadastros", "Clientes", 0},
               {"a/b/c", "a/b", "c", Qt::Key_F5},
               {"  Clientes ", "", "Clientes", 0},
               {"x", "", "Caixa", int(Qt::Key_X) | int(Qt::ControlModifier) | int(Qt::ShiftModifier)}};
  ASSERT_EQ(p.ItemCount(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.Item(i).ID, QString::fromUtf8(items[i].id));
    EXPECT_EQ(p.Item(i).Category, QString::fromUtf8(items[i].category));
    EXPECT_EQ(p.Item(i).Label_, QString::fromUtf8(items[i].label));
    EXPECT_EQ(p.Item(i).ShortcutKey, items[i].key) << i;
  }
  // The keypad flag is ignored in the comparison, but a lacking Shift is not.
  EXPECT_TRUE(UIShortCutMatches(p.Item(3).ShortcutKey, Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier));
  EXPECT_FALSE(UIShortCutMatches(p.Item(3).ShortcutKey, Qt::Key_X, Qt::ControlModifier));
  // Qt reports Shift+Tab as Key_Backtab, so the parsed shortcut has to match that key as well.
  EXPECT_TRUE(UIShortCutMatches(UITextToShortCut("Shift+Tab"), Qt::Key_Backtab, Qt::ShiftModifier));

  // The label ranks first; the category helps only when it scores higher, and
  // its highlights never land on the label.
  const struct {
    const char* query;
    // "cli" scores 52 for the C (16 plus 20 for a word start plus 16 for the first character) and
    // 44 for each adjacent letter, 140 in all. "cadastros" is found only through the category: 52
    // + 8 x 44 = 404.
    int score;
    // Positions are one-based within the label. "cad cli" matches "Cadastros Clientes" at 1 to 3
    // and 11 to 13; the first range lies in the category and is dropped, the second becomes {1,
    // 3}.
    TUISearchRanges ranges;
  } cases[] = {{"cli", 140, {{1, 3}}}, {"cad cli", 250, {{1, 3}}}, {"cadastros", 404, {}}};
  p.ClearItems();
  p.AddCommand(QStringLiteral("Cadastros / Clientes"), nullptr);
  for (const auto& c : cases) {
    p.Search()->Run(QString::fromUtf8(c.query));
    ASSERT_EQ(p.Search()->RowCount(), 1) << c.query;
    const TUISearchHit h = p.Search()->HitAt(0);
    EXPECT_EQ(h.Score, c.score) << c.query;
    EXPECT_EQ(h.Ranges, c.ranges) << c.query;
    EXPECT_EQ(h.Subtitle, QStringLiteral("Cadastros"));
  }
  auto extra = std::make_shared<Extra>();
  p.AddProvider(extra);
  // The palette's own commands already come from one provider, so one added provider makes two.
  EXPECT_EQ(p.Search()->ProviderCount(), 2);
  p.RemoveProvider(extra);
  EXPECT_EQ(p.Search()->ProviderCount(), 1);
}

TEST(CommandPalette, OnlyTheKeptCommandsAreBuiltAndTheyMatchAFullRanking) {
  TUICommandPalette p;
  const char* const cats[] = {"", "Cadastros", "Vendas", "Cadastros / Fiscal", "Caixa"};
  const char* const words[] = {"Clientes", "Caixa", "Notas", "Cliques", "Contas a pagar", "Ca", "Cc", "Vendas do dia"};
  // The steps 5, 8, 3 and 11 mix categories, words and number suffixes so that many commands tie
  // in score and length. Item 1, for example, is "Vendas do dia 1" under "Cadastros". Ties are
  // where a shortcut that keeps only the best could differ from a full sort.
  for (int i = 0; i < 600; ++i) {
    const QString cat = QString::fromUtf8(cats[i % 5]);
    const QString label = QString::fromUtf8(words[(i * 7) % 8]) + (i % 3 ? QStringLiteral(" %1").arg(i % 11) : QString());
    p.AddItem(QString::number(i), label, QString(), cat, QString());
  }
  // The ranking written out: every command scored, all sorted, then cut.
  const auto ranking = [&](const QString& q, int keep) {
    TUISearchHits all;
    for (int i = 0; i < p.ItemCount(); ++i) {
      const TUICommandItem& it = p.Item(i);
      TUISearchHit h;
      h.ID = it.ID;
      h.Title = it.Label_;
      h.Score = UISearchFuzzyScore(q, it.Label_, h.Ranges);
      if (!it.Category.isEmpty()) {
        TUISearchRanges both;
        const int s = UISearchFuzzyScore(q, it.Category + QLatin1Char(' ') + it.Label_, both);
        // Strictly greater: on a tie the label's own score and highlights stay.
        if (s > h.Score) {
          h.Score = s;
          const int L = int(it.Category.size());
          h.Ranges.clear();
          for (const TUISearchRange& r : both) {
            // The joined text is the category of L characters, one blank, then the label from
            // one-based position L + 2. With "Cadastros" L is 9, so the range {11, 3} gives start
            // 11 and end 14 and is stored as {1, 3}. A range {1, 3} ends at 4, before the label,
            // and is left out.
            const int start = std::max(r.Start, L + 2), end = r.Start + r.Count;
            if (end > start) h.Ranges.push_back({start - (L + 1), end - start});
          }
        }
      }
      if (h.Score > 0) all.push_back(h);
    }
    if (!q.trimmed().isEmpty()) {
      // A hit that scored through its category may have no highlight left although its label
      // matches too. For "a", item 1 scores 15 in "Cadastros" against 12 in its label, so the
      // range in the category is dropped and the label's own {5, 1} is filled in. The returned
      // score is ignored: the rank stays at 15.
      for (TUISearchHit& h : all)
        if (h.Ranges.empty()) UISearchFuzzyScore(q, h.Title, h.Ranges);
      UISearchSortHits(all);
    }
    // A keep of 0 means no limit. The cut comes after sorting; for a blank query, which is not
    // sorted, it takes the first items in the order they were added.
    if (keep > 0 && int(all.size()) > keep) all.resize(std::size_t(keep));
    return all;
  };
  for (int keep : {50, 3, 0}) {
    p.Search()->SetMaxResults(keep);
    for (const char* query : {"c", "a", "ca", "cad cli", "cli 1", "vendas", "  ", "", "zz"}) {
      const QString q = QString::fromUtf8(query);
      p.Search()->Run(q);
      const TUISearchHits want = ranking(q, keep);
      // Group 0 holds all the kept hits, not just the rows on display, so it can be compared with
      // the full ranking.
      const TUISearchHits got = p.Search()->Group(0).Hits;
      ASSERT_EQ(got.size(), want.size()) << keep << " '" << query << "'";
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].ID, want[i].ID) << keep << " '" << query << "' " << i;
        ASSERT_EQ(got[i].Score, want[i].Score) << keep << " '" << query << "' " << i;
        ASSERT_EQ(got[i].Ranges, want[i].Ranges) << keep << " '" << query << "' " << i;
      }
    }
  }
}

TEST(CommandPalette, ShortcutTogglesAndTypingFilters) {
  Form f;
  f.Add(QStringLiteral("Cadastros / Clientes"));
  f.Add(QStringLiteral("Cadastros / Produtos"));
  f.Add(QStringLiteral("Fiscal / Notas fiscais"));
  f.palette->SetShortcut(QStringLiteral("Alt+K"));
  QTest::keyClick(f.win(), Qt::Key_K, Qt::AltModifier);  // a system key: never the palette
  EXPECT_FALSE(f.palette->IsOpen());
  f.palette->SetShortcut(QStringLiteral("Ctrl+K"));
  QTest::keyClick(f.win(), Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(f.palette->IsOpen());
  EXPECT_EQ(f.palette->PopupHost()->geometry(), QRect(0, 0, 1200, 800));
  EXPECT_EQ(f.palette->Search()->RowCount(), 3);  // the empty query lists everything
  EXPECT_EQ(QApplication::focusWidget(), f.palette->PopupHost()->Edit_);

  // Only "Notas fiscais" has an n followed by an f. Removing the f lets "Clientes" in, while
  // "Produtos" has no n in either its label or its category.
  f.Type("nf");
  EXPECT_EQ(f.palette->SearchText(), QStringLiteral("nf"));
  EXPECT_EQ(f.canvas()->Filter, QStringLiteral("nf"));
  EXPECT_EQ(f.canvas()->CaretPos, 2);
  ASSERT_EQ(f.palette->Search()->RowCount(), 1);
  EXPECT_EQ(f.palette->Search()->HitAt(0).Title, QStringLiteral("Notas fiscais"));
  QTest::keyClick(f.win(), Qt::Key_Backspace);
  EXPECT_EQ(f.palette->Search()->RowCount(), 2);  // "n": Clientes too
  // Text set from code takes the same way as typed text: it runs the search at once. "cad" finds
  // both commands through their category.
  f.palette->SetSearchText(QStringLiteral("cad"));
  EXPECT_EQ(f.palette->Search()->Query(), QStringLiteral("cad"));
  EXPECT_EQ(f.palette->Search()->RowCount(), 2);

  // Ctrl+K closes, before the query line could take it; Esc too, and neither runs anything.
  QTest::keyClick(f.win(), Qt::Key_K, Qt::ControlModifier);
  EXPECT_FALSE(f.palette->IsOpen());
  f.Settle();
  EXPECT_EQ(QApplication::focusWidget(), f.field);  // the keyboard goes back where it was
  QTest::keyClick(f.win(), Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(f.palette->IsOpen());
  EXPECT_TRUE(f.palette->SearchText().isEmpty());  // each opening starts empty
  QTest::keyClick(f.win(), Qt::Key_Escape);
  EXPECT_FALSE(f.palette->IsOpen());
  EXPECT_TRUE(f.log.isEmpty());
  // The static count covers overlay hosts beyond this palette, so it is read after pending
  // deletions have run and must be back at 0.
  f.Settle();
  EXPECT_EQ(TUIOverlayHost::OpenCount(), 0);
}

TEST(CommandPalette, EnterRunsTheHighlightedCommandOnceAfterClosing) {
  Form f;
  f.Add(QStringLiteral("Cadastros / Clientes"));
  f.Add(QStringLiteral("Fiscal / Notas fiscais"), QStringLiteral("F5"));
  f.palette->AddItem(QStringLiteral("sobre"), QStringLiteral("Sobre o sistema"), QString(), QString(), QString());
  f.palette->Open();
  // Two commands match: "Clientes" with 140 and "Fiscal / Notas fiscais" with 27, whose letters
  // are spread over category and label. The best hit is selected, so Enter needs no arrow key
  // first.
  f.Type("cli");
  QTest::keyClick(f.win(), Qt::Key_Return);
  EXPECT_EQ(f.log, (QStringList{"run Cadastros / Clientes open=0", "select Cadastros / Clientes open=0"}));
  // The query outlives the closing, so a handler can still read what the user had typed.
  EXPECT_EQ(f.palette->Query(), QStringLiteral("cli"));
  QTest::keyClick(f.win(), Qt::Key_Return);  // closed: nothing more runs
  EXPECT_EQ(f.log.size(), 2);

  // A command's own shortcut runs it; a plain letter only types.
  f.log.clear();
  f.Settle();
  f.palette->Open();
  // The query is empty and the first command, "Clientes", is the selected one. F5 still runs the
  // fiscal command, so a shortcut does not depend on the selection.
  QTest::keyClick(f.win(), Qt::Key_F5);
  EXPECT_EQ(f.log, (QStringList{"run Fiscal / Notas fiscais open=0", "select Fiscal / Notas fiscais open=0"}));
  f.log.clear();
  f.palette->Open();
  f.Type("sob");
  EXPECT_EQ(f.palette->SearchText(), QStringLiteral("sob"));
  QTest::keyClick(f.win(), Qt::Key_Return);  // an item without handler only tells OnItemSelect
  EXPECT_EQ(f.log, (QStringList{"select sobre open=0"}));

  // A failing command: the palette is closed, OnItemSelect is skipped, the failure reported.
  f.log.clear();
  QStringList reported;
  // The reporter is global and this one captures a local list by reference. The old one must be
  // put back before the list goes out of scope.
  auto old = SetUIExceptionReporter([&](QObject*, const QString&, const QString& m) { reported << m; });
  f.palette->ClearItems();
  // The exception must not come out of keyClick: it is caught on the way and handed to the
  // reporter.
  f.palette->AddCommand(QStringLiteral("Quebra"), [] { throw Exception(QStringLiteral("sem conexão")); });
  f.Settle();
  f.palette->Open();
  QTest::keyClick(f.win(), Qt::Key_Return);
  SetUIExceptionReporter(old);
  EXPECT_FALSE(f.palette->IsOpen());
  EXPECT_TRUE(f.log.isEmpty());
  EXPECT_EQ(reported, QStringList{"sem conexão"});
}

TEST(CommandPalette, KeysMoveTheSelectionAndTabNeverLeaves) {
  Form f;
  for (int i = 0; i < 3; ++i) f.Add(QStringLiteral("Menu / Página %1").arg(i));
  f.palette->AddProvider(std::make_shared<Extra>());
  f.palette->Open();
  TUICommandSearch* s = f.palette->Search();
  // Headers, 3 commands, then 3 clients: Page Down stops on the last row.
  ASSERT_EQ(s->RowCount(), 8);
  EXPECT_EQ(s->Selected(), 1);
  QTest::keyClick(f.win(), Qt::Key_PageDown);
  EXPECT_EQ(s->Selected(), 7);
  QTest::keyClick(f.win(), Qt::Key_Up);
  EXPECT_EQ(s->Selected(), 6);
  QTest::keyClick(f.win(), Qt::Key_Tab);  // next group wraps to the first
  EXPECT_EQ(s->Selected(), 1);
  QTest::keyClick(f.win(), Qt::Key_Tab, Qt::ShiftModifier);
  // Backwards from row 1 wraps to the last group and lands on its first hit, row 5, not on its
  // last row.
  EXPECT_EQ(s->Selected(), 5);
  EXPECT_TRUE(f.palette->SearchText().isEmpty());
  EXPECT_EQ(QApplication::focusWidget(), f.palette->PopupHost()->Edit_);

  // Screen readers see the hits of a group at level 2 under its header.
  IUIAccessible* acc = f.palette->Accessible();
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(acc->AccItemCount(), 8);
  TUIAccInfo info;
  acc->GetAccItemInfo(6, info);
  EXPECT_EQ(info.Role, TUIAccRole::arListItem);
  EXPECT_EQ(info.Name, QStringLiteral("Clube do Livro"));
  EXPECT_EQ(info.HelpText, QStringLiteral("Cliente"));
  EXPECT_EQ(info.Level, 2);
  EXPECT_EQ(info.PositionInSet, 2);
  EXPECT_EQ(info.SizeOfSet, 3);
  EXPECT_FALSE(info.Bounds.isEmpty());
  TUIAccInfo header;
  acc->GetAccItemInfo(4, header);
  EXPECT_EQ(header.Role, TUIAccRole::arGroup);
  // A header's bounds reach down to the end of its last hit, row 7, so the group encloses its
  // items on screen.
  EXPECT_EQ(header.Bounds.bottom(), f.canvas()->RowRect(7, f.box()).bottom());
  TUIAccInfo sel;
  acc->GetAccItemInfo(5, sel);
  // The keyboard focus stays in the edit, yet the selected row reports itself as focused; this is
  // how a screen reader follows the arrow keys.
  EXPECT_TRUE(sel.States.Has(TUIAccState::asFocused));
  auto* tree = dynamic_cast<IUIAccessibleTree*>(acc);
  ASSERT_NE(tree, nullptr);
  // Row 6 belongs to the header in row 4. A header has no parent and an index out of range gives
  // -1 as well.
  EXPECT_EQ(tree->AccParentIndex(6), 4);
  EXPECT_EQ(tree->AccParentIndex(4), -1);
  EXPECT_EQ(tree->AccParentIndex(99), -1);
  // Invoking an item has the same effect as Enter on it: the palette closes, the command runs and
  // OnItemSelect follows.
  EXPECT_TRUE(acc->AccItemDoAction(2, TUIAccAction::aaInvoke, QString()));
  EXPECT_EQ(f.log, (QStringList{"run Menu / Página 1 open=0", "select Menu / Página 1 open=0"}));
}

TEST(CommandPalette, GeometryScrollingAndWheel) {
  Form f;
  for (int i = 0; i < 7; ++i) f.Add(QStringLiteral("Menu / Item %1").arg(i));
  f.palette->Open();
  TUICommandCanvas* c = f.canvas();
  TUICommandSearch* s = f.palette->Search();
  const float H = c->InputHeight();  // the theme's field height, at least 44
  ASSERT_GE(H, 44);
  // A full box is the query line H, 16 of padding, a 336 list and a 34 footer, hence H + 386. With
  // H = 44 the top is 400 - 215 = 185. The top is worked out from that full height, so the box
  // does not jump when the list gets shorter.
  const qreal top = 400 - (H + 386) / 2;  // where a full list would be centred
  // Five hits and a more row: 5 x 42 + 32.
  QRectF P = f.box();
  EXPECT_EQ(P, QRectF(290, top, 620, H + 16 + 242 + 34));
  // The box is centred, (1200 - 620) / 2 = 290. Rows are inset by 4 on each side, and the list
  // begins 8 below the query line, half of the 16.
  EXPECT_EQ(c->RowRect(0, P), QRectF(294, top + H + 8, 612, 42));
  EXPECT_EQ(c->RowRect(5, P).bottom(), top + H + 8 + 242);
  f.palette->SetSearchText(QStringLiteral("zzz"));
  EXPECT_EQ(f.box().height(), H + 16 + 72 + 34);  // no rows: the list keeps 72
  EXPECT_EQ(f.box().top(), top);
  f.top.resize(1000, 700);  // the window changes under the open palette
  // The host follows a resize of its window through events, so the new geometry is waited for and
  // not read at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.palette->PopupHost()->geometry() == QRect(0, 0, 1000, 700); }, 2000));
  f.top.resize(1200, 800);
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.palette->PopupHost()->geometry() == QRect(0, 0, 1200, 800); }, 2000));

  // Expanded, 7 hits overflow the 336 list: the cut eighth row still counts.
  f.palette->SetSearchText(QString());
  s->SetSelected(5);
  QTest::keyClick(f.win(), Qt::Key_Return);  // the more row expands in place
  ASSERT_TRUE(f.palette->IsOpen());
  EXPECT_EQ(s->RowCount(), 7);
  // The selection stays on index 5, which now is the sixth hit in place of the more row.
  EXPECT_EQ(s->Selected(), 5);
  P = f.box();
  EXPECT_EQ(P.height(), H + 16 + 294 + 34);
  for (int i = 0; i < 3; ++i) f.Add(QStringLiteral("Mais / Extra %1").arg(i));
  // A single blank counts as an empty query, so the three commands just added are listed with the
  // seven old ones.
  f.palette->SetSearchText(QStringLiteral(" "));
  s->Expand(0);
  ASSERT_EQ(s->RowCount(), 10);
  P = f.box();
  EXPECT_EQ(c->RowsShown(), 8);  // 8 x 42 fill the 336 list
  // A row outside the visible part has an empty rectangle, which also means that nothing can be
  // hit there.
  EXPECT_TRUE(c->RowRect(8, P).isEmpty());

  // Down from the last fully visible row scrolls it into view.
  s->SetSelected(6);
  QTest::keyClick(f.win(), Qt::Key_Down);
  EXPECT_EQ(s->Selected(), 7);
  EXPECT_EQ(c->FirstIdx, 0);  // 8 x 42 = 336 fits exactly
  QTest::keyClick(f.win(), Qt::Key_Down);
  EXPECT_EQ(c->FirstIdx, 1);

  // Wheel: 3 rows per notch, never past the first row from which all the rest fit.
  c->FirstIdx = 0;
  const QPoint at = P.center().toPoint();
  auto wheel = [&](int delta) {
    // Only the angle delta is filled in, where 120 is one notch. The event goes straight to the
    // canvas and does not depend on where the pointer is.
    QWheelEvent e(at, f.top.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(c, &e);
  };
  // Three rows down would be row 3, but 10 rows with 8 visible allow at most 2. The way back is
  // limited at 0 in the same manner.
  wheel(-120);
  EXPECT_EQ(c->FirstIdx, 2);  // 10 rows, 8 fit from row 2 on
  wheel(120);
  EXPECT_EQ(c->FirstIdx, 0);
  // Each event is a third of a notch. If the remainder were thrown away between events, slow
  // touchpad scrolling would never move the list.
  for (int i = 0; i < 3; ++i) wheel(-40);  // touchpad parts of a notch add up
  EXPECT_EQ(c->FirstIdx, 2);
}

TEST(CommandPalette, MouseHoversRunsAndClosesOutside) {
  Form f;
  f.Add(QStringLiteral("Cadastros / Clientes"));
  f.Add(QStringLiteral("Cadastros / Produtos"));
  f.palette->AddProvider(std::make_shared<Extra>());
  f.palette->Open();
  TUICommandSearch* s = f.palette->Search();
  ASSERT_EQ(s->RowCount(), 7);  // header, 2 commands, header, 3 clients
  // Moving the pointer selects the row under it, without a click.
  QTest::mouseMove(f.win(), f.rowCentre(2));
  EXPECT_EQ(s->Selected(), 2);
  const QRectF P = f.box();
  // Query line, header and footer: nothing.
  for (QPoint pt : {QPointF(P.center().x(), P.top() + 20).toPoint(), f.rowCentre(0),
                    QPointF(P.center().x(), P.bottom() - 10).toPoint()}) {
    QTest::mouseClick(f.win(), Qt::LeftButton, {}, pt);
    EXPECT_TRUE(f.palette->IsOpen());
  }
  EXPECT_EQ(s->Selected(), 2);
  // Beside the box, level with a row, is outside: it closes and runs nothing.
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, QPoint(int(P.right()) + 40, f.rowCentre(1).y()));
  EXPECT_FALSE(f.palette->IsOpen());
  EXPECT_TRUE(f.log.isEmpty());
  f.Settle();
  f.palette->Open();
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, QPoint(600, 60));  // above the box
  EXPECT_FALSE(f.palette->IsOpen());
  f.Settle();
  f.palette->Open();
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, f.rowCentre(5));
  EXPECT_FALSE(f.palette->IsOpen());
  // Row 5 is the second client. It comes from a provider and has no handler of its own, so only
  // OnItemSelect hears of it.
  EXPECT_EQ(f.log, (QStringList{"select Clube do Livro open=0"}));
}

TEST(CommandPalette, RendersLightAndDark) {
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    // Set before the Form is built, so the window and palette are created under the mode being
    // tested.
    TUIThemeEngine::Current()->SetMode(mode);
    Form f;
    for (const char* path : {"Cadastros / Clientes", "Cadastros / Produtos", "Fiscal / Notas fiscais",
                             "Financeiro / Contas a pagar", "Financeiro / Contas a receber", "Vendas / Caixa",
                             "Vendas / Orçamentos", "Estoque / Contagem", "Estoque / Transferências"})
      f.Add(QString::fromUtf8(path), QString::fromUtf8(path).startsWith(QStringLiteral("Fiscal")) ? "F5" : "");
    f.palette->Open();
    f.Type("c");
    // Until the tween reaches 1 the colours are still changing, and the pixel comparisons below
    // would depend on timing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.palette->ShowValue() == 1.0f; }, 3000));  // the show tween
    const TUICommandSearch* s = f.palette->Search();
    // Each path has a c in its label or category; the ç of "Orçamentos" and the c in the category
    // "Estoque / Transferências" label count through folding and plain matching.
    ASSERT_EQ(s->TotalHits(), 9);  // more than 8: the count shows in the footer
    const QImage shot = f.top.grab().toImage();
    const QString name = mode == TUIThemeMode::tmDark ? QStringLiteral("command-palette-dark.png")
                                                      : QStringLiteral("command-palette-light.png");
    shot.save(TestOutputDir(QStringLiteral("controls")) + QLatin1Char('/') + name);
    const TUIColorTokens& tk = TUIThemeEngine::Current()->Tokens().Color;
    const QRectF P = f.box();
    // A spot in the query line close to the right edge, where only the box background is painted.
    const QColor box = shot.pixelColor(int(P.right()) - 6, int(P.top()) + 30);
    EXPECT_EQ(box.rgb(), QColor::fromRgba(tk.BG).rgb()) << name.toStdString();
    // The bottom left corner lies outside the box and shows the window through the dimming layer,
    // which must darken it by more than 60 steps of lightness.
    const QColor dim = shot.pixelColor(20, 780);
    EXPECT_LT(dim.lightness(), f.top.palette().color(QPalette::Window).lightness() - 60) << name.toStdString();
    const QRectF sel = f.canvas()->RowRect(s->Selected(), P);
    const QColor selBg = shot.pixelColor(int(sel.left()) + 6, int(sel.center().y()));
    // The highlight colour may be translucent, so the expected pixel is the blend over the box
    // background. The tolerance of 2 covers rounding in the painter.
    const QColor want = Over(tk.PrimarySubtle, tk.BG);
    EXPECT_NEAR(selBg.red(), want.red(), 2) << name.toStdString();
    EXPECT_NEAR(selBg.green(), want.green(), 2) << name.toStdString();
    EXPECT_NEAR(selBg.blue(), want.blue(), 2) << name.toStdString();
    // The results count: some pixel of the text in the footer's right end.
    bool inked = false;
    // Looks at an area of 104 x 22 inside the 34 high footer. Any colour other than the background
    // counts, because antialiased text need not contain its exact colour.
    for (int x = int(P.right()) - 120; x < int(P.right()) - 16 && !inked; ++x)
      for (int y = int(P.bottom()) - 28; y < int(P.bottom()) - 6 && !inked; ++y)
        inked = shot.pixelColor(x, y).rgb() != box.rgb();
    EXPECT_TRUE(inked) << name.toStdString();
  }
  // The theme engine is shared by the whole process, so later tests must find the light mode
  // again.
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}
