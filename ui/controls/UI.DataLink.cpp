/*
 * Passes dataset events on to the control's callbacks, dropping changes to other fields and those
 * raised while SetModified starts an edit.
 */
#include "UI.DataLink.h"

void TUIDataLink::ActiveChanged() {
  if (OnActiveChange) OnActiveChange(this);
}

void TUIDataLink::DataEvent(DataEventKind Event, qintptr Info) {
  if (FSuppressChange) return;
  switch (Event) {
    case DataEventKind::FieldChange:
      if (!FFieldName.isEmpty()) {
        const ::DataSet* D = GetDataSet();
        const ::DataField* F = D ? D->FindField(FFieldName) : nullptr;
        // Info carries the index of the changed field. When the own field cannot be found, the
        // event is passed on.
        if (F && F->Index() != int(Info)) break;
      }
      [[fallthrough]];
    case DataEventKind::RecordChange:
    case DataEventKind::DataSetChange:
    case DataEventKind::DataSetScroll:
    case DataEventKind::LayoutChange:
      if (OnDataChange) OnDataChange(this);
      break;
    default: break;
  }
}

void TUIDataLink::UpdateData() {
  if (OnUpdateData) OnUpdateData(this);
}

void TUIDataLink::SetModified() {
  ::DataSet* D = GetDataSet();
  if (!D || D->State() != DataSetState::Browse) return;
  // Clears the flag on leaving the scope, even if Edit throws.
  struct Guard {
    bool& F;
    ~Guard() { F = false; }
  } G{FSuppressChange};
  FSuppressChange = true;
  D->Edit();
}
