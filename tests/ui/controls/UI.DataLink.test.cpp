/*
 * Connects an in-memory data set, a data source and a data link, and checks the notifications that
 * pass between them and the edit properties. Field changes travel from the set to the link's
 * callbacks, and an edited value travels back through OnUpdateData before it is posted. Lifetimes
 * and change counting are covered too.
 */
#include <gtest/gtest.h>

#include "UI.DataLink.h"
#include "UI.Editor.Properties.h"

TEST(DataLink, SetModifiedEditsWithoutEcho) {
  DataSet D({"nome"});
  D.AppendRecord({"Ana"});
  D.Open();
  DataSource Src;
  Src.SetDataSet(&D);
  TUIDataLink Link;
  int Echo = 0;
  Link.OnDataChange = [&](TUIDataLink*) { ++Echo; };
  Link.SetDataSource(&Src);
  Link.SetModified();
  EXPECT_EQ(D.State(), DataSetState::Edit);
  EXPECT_EQ(Echo, 0) << "the record change caused by Edit does not reload the control";
  Link.SetModified();  // already editing: nothing
  EXPECT_EQ(Echo, 0);
  D.FieldByName("nome")->SetAsString("Bia");
  EXPECT_EQ(Echo, 1) << "other changes still arrive";
}

TEST(DataLink, ImmediatePostWritesAndPosts) {
  DataSet D({"nome"});
  D.AppendRecord({"Ana"});
  D.Open();
  DataSource Src;
  Src.SetDataSet(&D);
  TUIDataLink Link;
  Link.SetDataSource(&Src);
  QString ControlValue = "Carla";
  // The link asks for the value through this callback, so the field already holds Carla by the
  // time the record is posted.
  Link.OnUpdateData = [&](TUIDataLink* L) { L->GetDataSet()->FieldByName("nome")->SetAsString(ControlValue); };
  TUIEditProperties P;
  int Edited = 0;
  P.OnEditValueChanged = [&](QObject*) { ++Edited; };
  P.SetImmediatePost(true);

  NotifyEditValueChanged(&P, nullptr, &Link);
  EXPECT_EQ(Edited, 1);
  EXPECT_EQ(D.PostCount(), 0) << "browse state: nothing is posted";

  Link.SetModified();
  NotifyEditValueChanged(&P, nullptr, &Link);
  EXPECT_EQ(D.PostCount(), 1);
  EXPECT_EQ(D.State(), DataSetState::Browse);
  EXPECT_EQ(D.FieldByName("nome")->AsString(), "Carla");
  NotifyEditValueChanged(nullptr, nullptr, &Link);  // no properties: nothing
}

TEST(DataLink, SourceAndLinkLifetimes) {
  TUIDataLink Link;
  int Active = 0;
  Link.OnActiveChange = [&](TUIDataLink*) { ++Active; };
  {
    // Src outlives D but not Link, so each end is seen to vanish while the object that points to
    // it is still alive.
    DataSource Src;
    Link.SetDataSource(&Src);
    {
      DataSet D({"x"});
      Src.SetDataSet(&D);
      D.Open();
      EXPECT_TRUE(Link.Active());
    }
    EXPECT_EQ(Src.GetDataSet(), nullptr);
    EXPECT_FALSE(Link.Active());
  }
  EXPECT_EQ(Link.GetDataSource(), nullptr);
  EXPECT_GE(Active, 2);
}

TEST(EditProperties, NotificationsAndAssign) {
  TUIEditProperties A, B;
  int Changes = 0;
  B.OnChange = [&] { ++Changes; };
  B.SetMaxLength(10);
  B.SetMaxLength(10);
  B.SetReadOnly(true);
  B.SetWordWrap(true);
  B.SetImmediatePost(true);
  B.SetClearKey("Esc");
  B.Alignment().SetHorz(eaRight);
  B.Alignment().SetHorz(eaRight);
  // Eight calls give only four notifications, so not every call here raises OnChange.
  EXPECT_EQ(Changes, 4);
  A.SetMaxLength(3);
  A.Alignment().SetVert(evTop);
  Changes = 0;
  B.Assign(A);
  EXPECT_EQ(Changes, 2) << "once through the alignment, once after copying";
  EXPECT_EQ(B.MaxLength(), 3);
  // Assign also copies values that A never changed, so ReadOnly and ImmediatePost fall back to
  // false.
  EXPECT_FALSE(B.ReadOnly());
  EXPECT_EQ(B.Alignment().Horz(), eaLeft);
  EXPECT_EQ(B.Alignment().Vert(), evTop);
  EXPECT_FALSE(B.ImmediatePost());
}
