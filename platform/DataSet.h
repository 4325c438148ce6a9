/*
 * Declares the chain that joins stored records to controls: a DataSet owns its fields and rows, a
 * DataSource points at one DataSet, and DataLinks register with a DataSource. Events flow down
 * that chain through the links' virtual methods, and control values flow back up through
 * UpdateData. Swapping the DataSet behind a source redirects its links without touching them.
 */
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

#include "Exception.h"

// A small in-memory record set with the state machine, field objects and
// change events that data-aware controls bind to through a DataSource.
enum class DataSetState { Inactive, Browse, Edit, Insert, SetKey };
enum class DataEventKind { FieldChange, RecordChange, DataSetChange, DataSetScroll, LayoutChange, UpdateState, UpdateRecord };

LOJAFLUX_DECLARE_EXCEPTION(EDataSet, Exception);

class DataSet;
class DataSource;

// Holds no value itself: it reads and writes column FIndex of the owner's current row. The owner
// creates and deletes it, so a pointer to a field must not outlive its DataSet.
class DataField {
 public:
  DataField(DataSet* Owner, int Index, QString Name) : FOwner(Owner), FIndex(Index), FName(std::move(Name)) {}
  const QString& FieldName() const { return FName; }
  int Index() const { return FIndex; }
  QString EditMask;
  QVariant Value() const;
  void SetValue(const QVariant& V);
  bool IsNull() const { return Value().isNull(); }
  QString AsString() const;
  // Stores the text as a string, with no conversion to the type the field held before.
  void SetAsString(const QString& S) { SetValue(S); }
  bool AsBoolean() const;
  void SetAsBoolean(bool B) { SetValue(B); }
  // The text a control shows for the value.
  QString DisplayText() const;

 private:
  DataSet* FOwner;
  int FIndex;
  QString FName;
};

class DataSet : public QObject {
  Q_OBJECT
 public:
  explicit DataSet(const QStringList& FieldNames, QObject* Parent = nullptr);
  ~DataSet() override;

  DataSetState State() const { return FState; }
  bool Active() const { return FState != DataSetState::Inactive; }
  void Open();
  void Close();
  void AppendRecord(const QVariantList& Values);
  int RecordCount() const { return int(FRows.size()); }
  // Counts from 1; 0 means there is no current row.
  int RecNo() const { return FCurrent + 1; }
  void First();
  void Next();
  void Edit();
  void Post();
  void Cancel();
  // Asks every bound control to write its value into the fields.
  void UpdateRecord();
  DataField* FindField(const QString& Name) const;
  DataField* FieldByName(const QString& Name) const;
  int FieldCount() const { return int(FFields.size()); }

  // Includes the posts that First and Next make on their own; a cancelled edit does not count.
  int PostCount() const { return FPostCount; }

 private:
  friend class DataField;
  friend class DataSource;
  void Notify(DataEventKind Kind, qintptr Info = 0);
  void NotifyActive();
  QVariant FieldValue(int Index) const;
  void SetFieldValue(int Index, const QVariant& V);

  // A field's position here equals its Index() and its column in a row.
  std::vector<std::unique_ptr<DataField>> FFields;
  std::vector<QVariantList> FRows;
  // Working copy of the current row, meaningful while the state is Edit or Insert.
  QVariantList FBuffer;
  // Counts from 0; -1 means no current row.
  int FCurrent = -1;
  DataSetState FState = DataSetState::Inactive;
  std::vector<QPointer<DataSource>> FSources;
  int FPostCount = 0;
};

class DataLink;

class DataSource : public QObject {
  Q_OBJECT
 public:
  explicit DataSource(QObject* Parent = nullptr) : QObject(Parent) {}
  ~DataSource() override;
  ::DataSet* GetDataSet() const { return FDataSet; }
  void SetDataSet(::DataSet* D);

 private:
  friend class DataLink;
  friend class ::DataSet;
  QPointer<::DataSet> FDataSet;
  // Not owned; a link takes itself out when it is destroyed or moved to another source.
  std::vector<DataLink*> FLinks;
};

// Connects a control to a data source; derived links hear the events.
class DataLink {
 public:
  DataLink() = default;
  virtual ~DataLink();
  // The source's list holds this object's address, so a copy would point to a source that does not
  // know it.
  DataLink(const DataLink&) = delete;
  DataLink& operator=(const DataLink&) = delete;

  DataSource* GetDataSource() const { return FSource; }
  void SetDataSource(DataSource* S);
  ::DataSet* GetDataSet() const { return FSource ? FSource->GetDataSet() : nullptr; }
  bool Active() const { return GetDataSet() && GetDataSet()->Active(); }
  // Has this link write its control's value into the fields (UpdateData).
  void UpdateRecord() { UpdateData(); }

 protected:
  friend class DataSource;
  friend class ::DataSet;
  // Called when the set opens or closes and when the source gets another set; Active() tells which
  // state now holds.
  virtual void ActiveChanged() {}
  // The second argument is the field index for FieldChange and 0 for the other events DataSet
  // sends.
  virtual void DataEvent(DataEventKind, qintptr) {}
  virtual void UpdateData() {}

 private:
  DataSource* FSource = nullptr;
};
