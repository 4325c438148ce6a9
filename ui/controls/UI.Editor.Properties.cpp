/*
 * Stores editor settings and tells the owning control when they change, then handles the report of
 * an edited value. Changes to the alignment travel through its own callback into that of the
 * properties.
 */
#include "UI.Editor.Properties.h"

#include "UI.DataLink.h"

void TUIEditAlignment::SetHorz(TUIEditAlign V) {
  if (V == FHorz) return;
  FHorz = V;
  if (OnChange) OnChange();
}

void TUIEditAlignment::SetVert(TUIEditVAlign V) {
  if (V == FVert) return;
  FVert = V;
  if (OnChange) OnChange();
}

void TUIEditAlignment::Assign(const TUIEditAlignment& Source) {
  FHorz = Source.FHorz;
  FVert = Source.FVert;
  if (OnChange) OnChange();
}

TUIEditProperties::TUIEditProperties() {
  FAlignment.OnChange = [this] { Changed(); };
}

void TUIEditProperties::SetReadOnly(bool V) {
  if (V == FReadOnly) return;
  FReadOnly = V;
  Changed();
}

void TUIEditProperties::SetMaxLength(int V) {
  if (V == FMaxLength) return;
  FMaxLength = V;
  Changed();
}

void TUIEditProperties::SetWordWrap(bool V) {
  if (V == FWordWrap) return;
  FWordWrap = V;
  Changed();
}

// The callbacks are not copied. The plain fields are set before the alignment, whose Assign
// already notifies, so a listener sees the new values at that first call; a second call follows at
// the end.
void TUIEditProperties::Assign(const TUIEditProperties& Source) {
  if (&Source == this) return;
  FReadOnly = Source.FReadOnly;
  FMaxLength = Source.FMaxLength;
  FWordWrap = Source.FWordWrap;
  FImmediatePost = Source.FImmediatePost;
  FClearKey = Source.FClearKey;
  FAlignment.Assign(Source.FAlignment);
  Changed();
}

void NotifyEditValueChanged(TUIEditProperties* P, QObject* Sender, TUIDataLink* Link) {
  if (!P) return;
  // The handler must not destroy P, which is read again right after it.
  if (P->OnEditValueChanged) P->OnEditValueChanged(Sender);
  if (!P->ImmediatePost() || !Link) return;
  ::DataSet* D = Link->GetDataSet();
  if (!D) return;
  const DataSetState S = D->State();
  // Post is meant for a record being edited, so other states end here.
  if (S != DataSetState::Edit && S != DataSetState::Insert && S != DataSetState::SetKey) return;
  Link->UpdateRecord();
  D->Post();
}
