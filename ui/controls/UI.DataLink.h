#pragma once

#include <functional>

#include "DataSet.h"

// Forwards a data source's events to its owning control, and puts the dataset
// into edit mode without echoing the change back to the control.
class TUIDataLink : public DataLink {
 public:
  using TNotify = std::function<void(TUIDataLink*)>;
  TNotify OnDataChange;
  TNotify OnUpdateData;
  TNotify OnActiveChange;

  void SetModified();
  // The control's own field: a change of another field of the record does
  // not make the control reload (it would throw away what it holds unsaved).
  void SetFieldName(const QString& AName) { FFieldName = AName; }

 protected:
  void ActiveChanged() override;
  void DataEvent(DataEventKind Event, qintptr Info) override;
  void UpdateData() override;

 private:
  bool FSuppressChange = false;
  QString FFieldName;
};
