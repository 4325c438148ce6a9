/*
 * Keeps rows in memory with one current row and passes changes on to linked controls. A
 * DataField's reads and writes end in FieldValue and SetFieldValue, which choose by state between
 * the stored rows and an edit buffer. Edit fills that buffer, Post collects the links' pending
 * values before storing it, and Cancel goes back to the stored row. Events travel from the DataSet
 * through its sources to their links. The lists in between hold unowned pointers, so setters and
 * destructors must unhook both ends.
 */
#include "DataSet.h"

#include <QDate>
#include <QDateTime>
#include <algorithm>

QVariant DataField::Value() const { return FOwner->FieldValue(FIndex); }
void DataField::SetValue(const QVariant& V) { FOwner->SetFieldValue(FIndex, V); }

QString DataField::AsString() const {
  const QVariant V = Value();
  return V.isNull() ? QString() : V.toString();
}

// Null reads as false. Text is trimmed and lowercased before matching, so " Sim " is true while
// "N" and "yes" are false; other types use QVariant's own conversion.
bool DataField::AsBoolean() const {
  const QVariant V = Value();
  if (V.isNull()) return false;
  if (V.typeId() == QMetaType::QString) {
    const QString S = V.toString().trimmed().toLower();
    return S == QLatin1String("true") || S == QLatin1String("t") || S == QLatin1String("1") ||
           S == QLatin1String("s") || S == QLatin1String("sim");
  }
  return V.toBool();
}

QString DataField::DisplayText() const {
  const QVariant V = Value();
  if (V.isNull()) return QString();
  switch (V.typeId()) {
    case QMetaType::QDate: return V.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    case QMetaType::QDateTime: return V.toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    case QMetaType::Bool: return V.toBool() ? QStringLiteral("Sim") : QStringLiteral("Não");
    default: return V.toString();
  }
}

DataSet::DataSet(const QStringList& FieldNames, QObject* Parent) : QObject(Parent) {
  for (int i = 0; i < FieldNames.size(); ++i) FFields.push_back(std::make_unique<DataField>(this, i, FieldNames.at(i)));
}

DataSet::~DataSet() {
  // Clears the pointer directly because SetDataSet would erase from FSources while this loop walks
  // it. The links get no ActiveChanged from here.
  for (auto& S : FSources)
    if (S && S->FDataSet == this) S->FDataSet = nullptr;
}

void DataSet::Notify(DataEventKind Kind, qintptr Info) {
  // Both lists are copied because a handler may attach or detach links. The search below skips a
  // link that an earlier handler removed.
  const auto Sources = FSources;
  for (const auto& S : Sources) {
    if (!S) continue;
    const auto Links = S->FLinks;
    for (DataLink* L : Links)
      if (std::find(S->FLinks.begin(), S->FLinks.end(), L) != S->FLinks.end()) L->DataEvent(Kind, Info);
  }
}

void DataSet::NotifyActive() {
  const auto Sources = FSources;
  for (const auto& S : Sources) {
    if (!S) continue;
    const auto Links = S->FLinks;
    for (DataLink* L : Links) L->ActiveChanged();
  }
}

void DataSet::Open() {
  if (Active()) return;
  // State and current row are set before the events, so a link that reads fields in its handler
  // already sees the first row.
  FState = DataSetState::Browse;
  FCurrent = FRows.empty() ? -1 : 0;
  NotifyActive();
  Notify(DataEventKind::DataSetChange);
}

void DataSet::Close() {
  if (!Active()) return;
  // An edit in progress is not posted. The rows stay in memory, and the next Open starts again at
  // the first one.
  FState = DataSetState::Inactive;
  NotifyActive();
}

void DataSet::AppendRecord(const QVariantList& Values) {
  // Short rows are padded with nulls: with three fields, one value gains two nulls. SetFieldValue
  // relies on this when it indexes the buffer by field.
  QVariantList Row = Values;
  while (Row.size() < qsizetype(FFields.size())) Row.append(QVariant());
  FRows.push_back(Row);
  // The first row added becomes current; later ones leave the position alone.
  if (FCurrent < 0) FCurrent = 0;
  if (Active()) Notify(DataEventKind::DataSetChange);
}

void DataSet::First() {
  // A pending edit must be posted before FCurrent moves, as Post writes the buffer to the row
  // FCurrent points at.
  if (FState == DataSetState::Edit || FState == DataSetState::Insert) Post();
  FCurrent = FRows.empty() ? -1 : 0;
  Notify(DataEventKind::DataSetScroll);
}

void DataSet::Next() {
  if (FState == DataSetState::Edit || FState == DataSetState::Insert) Post();
  // On the last row the position stays put, yet the scroll event still goes out.
  if (FCurrent + 1 < int(FRows.size())) ++FCurrent;
  Notify(DataEventKind::DataSetScroll);
}

void DataSet::Edit() {
  if (FState == DataSetState::Edit || FState == DataSetState::Insert) return;
  if (FState != DataSetState::Browse) throw EDataSet(QStringLiteral("O conjunto de dados não está aberto."));
  if (FCurrent < 0) throw EDataSet(QStringLiteral("Não há registro para editar."));
  // Edits go to this copy, so the stored row is unchanged until Post.
  FBuffer = FRows[size_t(FCurrent)];
  FState = DataSetState::Edit;
  Notify(DataEventKind::UpdateState);
  Notify(DataEventKind::RecordChange);
}

// Each link's UpdateData may call back into SetFieldValue, which is why the set has to be in an
// editing state here.
void DataSet::UpdateRecord() {
  if (FState != DataSetState::Edit && FState != DataSetState::Insert)
    throw EDataSet(QStringLiteral("O registro não está em edição."));
  const auto Sources = FSources;
  for (const auto& S : Sources) {
    if (!S) continue;
    const auto Links = S->FLinks;
    for (DataLink* L : Links) L->UpdateData();
  }
}

void DataSet::Post() {
  if (FState != DataSetState::Edit && FState != DataSetState::Insert) return;
  // Must run before the buffer is stored, or values still held by controls would be lost. If a
  // link throws, nothing is stored and the edit stays open.
  UpdateRecord();
  FRows[size_t(FCurrent)] = FBuffer;
  FState = DataSetState::Browse;
  ++FPostCount;
  Notify(DataEventKind::UpdateState);
  Notify(DataEventKind::RecordChange);
}

void DataSet::Cancel() {
  if (FState != DataSetState::Edit && FState != DataSetState::Insert) return;
  // The buffer needs no clearing: FieldValue ignores it in Browse and the next Edit overwrites it.
  FState = DataSetState::Browse;
  Notify(DataEventKind::UpdateState);
  Notify(DataEventKind::RecordChange);
}

// Ignores case and returns null when no name matches; FieldByName throws instead.
DataField* DataSet::FindField(const QString& Name) const {
  for (const auto& F : FFields)
    if (F->FieldName().compare(Name, Qt::CaseInsensitive) == 0) return F.get();
  return nullptr;
}

DataField* DataSet::FieldByName(const QString& Name) const {
  if (DataField* F = FindField(Name)) return F;
  throw EDataSet(QStringLiteral("Campo '%1' não encontrado.").arg(Name));
}

// While editing, reads see unposted values. A closed set or one without a current row gives null,
// as does an index past the row's end.
QVariant DataSet::FieldValue(int Index) const {
  if (FState == DataSetState::Edit || FState == DataSetState::Insert) return FBuffer.value(Index);
  if (FCurrent < 0 || !Active()) return QVariant();
  return FRows[size_t(FCurrent)].value(Index);
}

void DataSet::SetFieldValue(int Index, const QVariant& V) {
  if (FState != DataSetState::Edit && FState != DataSetState::Insert)
    throw EDataSet(QStringLiteral("O registro não está em edição."));
  // Writing back an unchanged value sends no event. Equal values that differ in being null still
  // count as a change.
  if (FBuffer.value(Index) == V && FBuffer.value(Index).isNull() == V.isNull()) return;
  FBuffer[Index] = V;
  Notify(DataEventKind::FieldChange, Index);
}

DataSource::~DataSource() {
  const auto Links = FLinks;
  // Links can outlive the source, so they are unhooked first; the ActiveChanged calls that
  // SetDataSet may then make find them without a data set.
  for (DataLink* L : Links) L->FSource = nullptr;
  SetDataSet(nullptr);
}

void DataSource::SetDataSet(::DataSet* D) {
  if (FDataSet == D) return;
  if (FDataSet) {
    auto& V = FDataSet->FSources;
    V.erase(std::remove(V.begin(), V.end(), QPointer<DataSource>(this)), V.end());
  }
  FDataSet = D;
  if (D) D->FSources.push_back(this);
  const auto Links = FLinks;
  for (DataLink* L : Links) L->ActiveChanged();
}

DataLink::~DataLink() { SetDataSource(nullptr); }

// Leaves the old source's list before joining the new one, so a link is never in two lists. Unlike
// DataSource::SetDataSet, it sends no ActiveChanged.
void DataLink::SetDataSource(DataSource* S) {
  if (FSource == S) return;
  if (FSource) {
    auto& V = FSource->FLinks;
    V.erase(std::remove(V.begin(), V.end(), this), V.end());
  }
  FSource = S;
  if (S) S->FLinks.push_back(this);
}
