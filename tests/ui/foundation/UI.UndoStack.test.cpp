/*
 * Exercises the undo stack: its limit, nested groups, behaviour while a step is being applied,
 * owners, toasts and the lookup of the form a widget belongs to. Pushed commands carry an undo and
 * a redo closure, and undoing or redoing moves a step between two lists. Most checks log the
 * closures as they run, because their order matters as much as the counts.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "UI.UndoStack.h"

namespace {

// Records the order in which closures run.
struct Log {
  QStringList Lines;
  TProc Add(const QString& s) {
    return [this, s] { Lines << s; };
  }
};

}  // namespace

TEST(UndoStack, LimitAndRedoClearing) {
  TUIUndoStack S;
  int Changes = 0;
  S.OnChange = [&](TUIUndoStack*) { ++Changes; };
  // Captions run from 0 to 100; the push of 100 exceeds the limit of 100 and drops the oldest, 0.
  // That drop causes no change notification of its own. Null closures are accepted.
  for (int i = 0; i < 101; ++i) S.Push(QString::number(i), nullptr, nullptr);
  EXPECT_EQ(S.UndoCount(), 100);
  EXPECT_EQ(Changes, 101);
  EXPECT_TRUE(S.Undo());
  EXPECT_EQ(S.RedoCaption(), "100");
  EXPECT_EQ(S.UndoCaption(), "99");
  S.Push("new", nullptr, nullptr);
  EXPECT_EQ(S.RedoCount(), 0) << "a push empties the redo list";
  // Limits below 1 are raised to 1, and trimming removes the oldest steps, so the newest one
  // remains.
  for (int lim : {0, -3}) {
    S.SetLimit(lim);
    EXPECT_EQ(S.Limit(), 1);
    EXPECT_EQ(S.UndoCount(), 1);
    EXPECT_EQ(S.UndoCaption(), "new");
  }
}

TEST(UndoStack, GroupsUndoInReverseAndRedoForward) {
  TUIUndoStack S;
  Log L;
  int Changes = 0;
  S.OnChange = [&](TUIUndoStack*) { ++Changes; };
  // Nested groups merge into a single step that takes the outermost caption and notifies once.
  // Undo runs its children backwards, because later commands may build on earlier ones.
  S.BeginGroup("grupo");
  S.BeginGroup("interno");
  S.Push("a", L.Add("-a"), L.Add("+a"));
  S.Push("b", L.Add("-b"), L.Add("+b"));
  S.EndGroup();
  EXPECT_EQ(S.UndoCount(), 0) << "committed only at the outermost EndGroup";
  S.Push("c", L.Add("-c"), L.Add("+c"));
  S.EndGroup();
  EXPECT_EQ(S.UndoCount(), 1);
  EXPECT_EQ(S.UndoCaption(), "grupo");
  EXPECT_EQ(Changes, 1);
  ASSERT_TRUE(S.Undo());
  EXPECT_EQ(L.Lines, QStringList({"-c", "-b", "-a"}));
  L.Lines.clear();
  ASSERT_TRUE(S.Redo());
  EXPECT_EQ(L.Lines, QStringList({"+a", "+b", "+c"}));

  Changes = 0;
  // An empty group leaves no step and no notification.
  S.BeginGroup("vazio");
  S.EndGroup();
  S.EndGroup();  // unmatched: ignored
  EXPECT_EQ(Changes, 0);
  EXPECT_EQ(S.UndoCount(), 1);
}

TEST(UndoStack, ApplyingGuardAndThrowingClosure) {
  TUIUndoStack S;
  // Starts as true, so a false afterwards proves that the closure ran and the inner undo was
  // refused.
  bool Inner = true;
  S.Push("x", [&] {
    Inner = S.Undo();
    S.Push("recorded while applying", nullptr, nullptr);
  }, nullptr);
  EXPECT_TRUE(S.Undo());
  EXPECT_FALSE(Inner) << "re-entrant undo";
  // The push made inside the closure is discarded too, otherwise this count would be 1 and the
  // redo list would have been cleared.
  EXPECT_EQ(S.UndoCount(), 0);
  EXPECT_EQ(S.RedoCount(), 1);

  TUIUndoStack T;
  T.Push("boom", [] { throw std::runtime_error("falhou"); }, nullptr);
  EXPECT_THROW(T.Undo(), std::runtime_error);
  // The flag must be cleared even when the closure throws, or the stack would refuse all later
  // work, such as the push below.
  EXPECT_FALSE(T.Applying());
  EXPECT_EQ(T.UndoCount() + T.RedoCount(), 0) << "the failed step is dropped, not offered again";
  T.Push("ok", nullptr, nullptr);
  EXPECT_TRUE(T.Undo());
}

TEST(UndoStack, RemoveOwnerAndToast) {
  // Only the addresses of these variables matter, as identities of the owners.
  int Owner1 = 0, Owner2 = 0;
  QStringList Toasts;
  std::function<void()> Action;
  // The hook is global and captures locals, so it is removed at the end of the test. Action keeps
  // the callback of the latest toast.
  SetUndoToastHook([&](const QString& Caption, const QString& Label, std::function<void()> OnAction) {
    Toasts << Caption + "|" + Label;
    Action = std::move(OnAction);
  });

  auto Form = std::make_unique<QWidget>();
  TUIUndoStack* S = UndoStackFor(Form.get());
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(UndoStackFor(Form.get()), S);
  Log L;
  S->Push("Texto apagado", L.Add("undo1"), nullptr, &Owner1, true);
  EXPECT_EQ(Toasts, QStringList({"Texto apagado|Desfazer"}));
  Action();
  EXPECT_EQ(L.Lines, QStringList({"undo1"})) << "a click right away undoes the command";
  // A step without a redo closure can still be redone; it just moves back to the undo list.
  S->Redo();
  S->Push("outro", nullptr, nullptr, &Owner2);
  L.Lines.clear();
  Action();
  EXPECT_TRUE(L.Lines.isEmpty()) << "another command on top: the toast does nothing";

  S->BeginGroup("g");
  S->Push("a", nullptr, nullptr, &Owner2);
  S->Push("b", nullptr, nullptr, &Owner1);
  S->EndGroup();
  EXPECT_EQ(S->UndoCount(), 3);
  // Removes the first command and the whole group, leaving one of three steps.
  UndoRemoveOwner(&Owner1);
  EXPECT_EQ(S->UndoCount(), 1) << "the group with one of its children is removed too";
  EXPECT_EQ(S->UndoCaption(), "outro");

  S->Push("apagado", L.Add("undo2"), nullptr, &Owner2, true);
  // From here S dangles, while the toast callback lives on in Action and must do nothing when
  // called.
  Form.reset();  // the form's stack goes with it
  L.Lines.clear();
  Action();
  EXPECT_TRUE(L.Lines.isEmpty());
  SetUndoToastHook(nullptr);
}

TEST(UndoStack, NearestForm) {
  QWidget Window;
  auto* Page = new QWidget(&Window);
  auto* Box = new QWidget(Page);
  auto* Edit = new QWidget(Box);
  EXPECT_EQ(UndoFormOf(Edit), &Window);
  // A marked page wins over the window because it is nearer to the edit; before that, the search
  // went up to the top-level window.
  MarkUndoForm(Page);
  EXPECT_EQ(UndoFormOf(Edit), Page);
}
