// The form page of the registration screen: controls by field kind, the
// four-column layout, loading and defaults, dependency rules, and the save
// with its validation.
#include <QColor>
#include <QDate>
#include <QEvent>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <mutex>
#include <optional>

#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Erp.Theme.h"
#include "Nimbo.Crud.h"
#include "Nimbo.Gestao.Base.h"
#include "PgConnection.h"
#include "UI.DataTable.h"
#include "UI.Input.h"
#include "UI.Panel.h"
#include "UI.Select.h"
#include "UI.TextArea.h"
#include "UI.Theme.h"
#include "UI.Toggle.h"
#include "UI.Validation.h"

namespace {

// A colour code typed in the form is named as the list names it.
void ShowColourName(const TErpField& AField, TUIInput* AInput) {
  // The field's own hint comes back when the code is empty or when ColourName returns the code
  // itself, having no name for it.
  const QString code = AInput->Value().trimmed();
  const QString name = ColourName(code);
  AInput->SetHintText(code.isEmpty() || name == code ? AField.Hint : QStringLiteral("Aparece na lista como ") + name);
}

// A colour chosen by its name, as the list names it, or typed as a code after
// "Personalizada…"; the field's value is the code in the input.
class TColourField : public QWidget {
 public:
  // Takes over ACode, which was made as an ordinary input of the form and keeps its own OnChange;
  // here it gets a new parent and label and starts hidden.
  TColourField(QWidget* AParent, const QString& ACaption, TUIInput* ACode) : QWidget(AParent), FCode(ACode) {
    FName = new TUISelect(this);
    FName->SetLabelText(ACaption);
    QStringList items;
    for (const TNamedColour& c : NamedColours()) items << c.Name;
    items << QStringLiteral("Personalizada…");
    FName->SetItems(items);
    Swatches();
    FCode->setParent(this);
    FCode->SetLabelText(QStringLiteral("Código da cor"));
    FCode->hide();
    resize(width(), std::max(FName->height(), FCode->height()));
    FName->OnChange = [this](QObject*) { NameChosen(); };
  }
  TUISelect* Name() const { return FName; }
  TUIInput* Code() const { return FCode; }
  // After the code was put in: the name that stands for it, or "Personalizada…".
  void Sync() {
    // The last item, "Personalizada…", has the index NamedColours().size(). A code that matches no
    // name lands there and an empty one gives -1; a match, whatever its case, overrides both.
    const QString code = FCode->Value().trimmed();
    int index = code.isEmpty() ? -1 : int(NamedColours().size());
    for (int i = 0; i < int(NamedColours().size()); ++i)
      if (NamedColours()[size_t(i)].Hex.compare(code, Qt::CaseInsensitive) == 0) index = i;
    // Setting the index may call NameChosen, which would write a code back; the flag keeps that
    // out while the select only follows the code.
    FSyncing = true;
    FName->SetItemIndex(index);
    FSyncing = false;
    FCode->setVisible(index == int(NamedColours().size()));
    Swatches();
    Place();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { Place(); }

 private:
  void NameChosen() {
    if (FSyncing) return;
    const int i = FName->ItemIndex();
    if (i >= 0 && i < int(NamedColours().size())) {
      FCode->SetValue(NamedColours()[size_t(i)].Hex);
      FCode->hide();
    } else if (i >= 0) {
      // The code in use stays, to be changed from there.
      FCode->show();
    }
    Place();
  }
  // Each name beside its colour; "Personalizada…" beside the code in use, when it is one.
  void Swatches() {
    QList<TAlphaColor> colours;
    // The mask makes the colour opaque. The last item gets 0 instead when the text in the input is
    // not a colour.
    for (const TNamedColour& c : NamedColours()) colours << (QColor::fromString(c.Hex).rgb() | 0xFF000000u);
    const QColor own = QColor::fromString(FCode->Value().trimmed());
    colours << (own.isValid() ? own.rgb() | 0xFF000000u : 0u);
    FName->SetItemSwatches(colours);
  }
  void Place() {
    // With the code shown, the two controls share the width around a gap of 16: at 300, the name
    // gets 142 and the code starts at 158 with another 142.
    const int w = width(), half = (w - 16) / 2;
    // isHidden asks about the input alone; isVisible would also be false for as long as the form
    // itself is not shown.
    const bool code = !FCode->isHidden();
    FName->setGeometry(0, 0, code ? half : w, FName->height());
    FCode->setGeometry(half + 16, 0, w - half - 16, FCode->height());
  }
  TUISelect* FName;
  TUIInput* FCode;
  bool FSyncing = false;
};

// An input or text area with nothing typed in (a kind may still read it as a value: money as 0).
bool NothingTyped(QWidget* AControl) {
  if (auto* in = dynamic_cast<TUIInput*>(AControl)) return in->Value().trimmed().isEmpty();
  if (auto* memo = dynamic_cast<TUITextArea*>(AControl)) return memo->Value().trimmed().isEmpty();
  return false;
}

// The dynamic property that ties a control to its field. FieldOf reads it to tell which field a
// change came from.
const char* const kFieldProperty = "nimboField";

QString FieldOf(const QObject* AControl) {
  return AControl ? AControl->property(kFieldProperty).toString() : QString();
}

bool IsNull(const QVariant& v) { return !v.isValid() || v.isNull(); }

// Gives the text that dependency rules compare, so a rule on a toggle has to name its value as
// "True" or "False"; case does not count.
QString ValueText(const QVariant& v) {
  if (IsNull(v)) return {};
  if (v.metaType().id() == QMetaType::Bool) return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
  if (v.metaType() == QMetaType::fromType<Money>()) return v.value<Money>().ToPlainString();
  if (v.metaType().id() == QMetaType::QDate) return FormatDateBr(v.toDate());
  return v.toString();
}

// Writes a limit the way the field writes its own values, so that the message and the form read
// alike.
QString RangeText(const TErpField& AField, Money AValue) {
  switch (AField.Kind) {
    case fkMoney: return FormatMoney(AValue);
    case fkQty: return FormatQty(AValue);
    case fkInteger: return QString::number(AValue.ToInt());
    default: return FormatDecimals(AValue, AField.Decimals);
  }
}

// Line breaks and tabs pass only in a text area; in a single-line field one pasted tab is enough
// for a refusal.
bool HasControlChar(const QString& AText, bool AMultiLine) {
  for (QChar c : AText)
    if (c.category() == QChar::Other_Control && !(AMultiLine && (c == u'\n' || c == u'\r' || c == u'\t')))
      return true;
  return false;
}

// Empty, half-typed and impossible text such as 31/02/2024 all give an invalid date. ValidateForm
// tells empty from wrong by looking at the typed text.
QDate ParseDateBr(const QString& AText) {
  const QString t = AText.trimmed();
  if (t.isEmpty()) return {};
  return QDate::fromString(t, QStringLiteral("dd/MM/yyyy"));
}

// Column defaults of NOT NULL columns, per table: column -> "type|expression".
// Kept for the life of the program; a table enters only once its query worked.
QHash<QString, QHash<QString, QString>>& DefaultCache() {
  static QHash<QString, QHash<QString, QString>> cache;
  return cache;
}

// Reads the PostgreSQL catalogue once per table. A column declared integer, not null, default 0 is
// kept as "integer|0", and Save turns a null for it into that default. A NOT NULL column without a
// default has no entry, so a null for it reaches the server and is refused there.
const QHash<QString, QString>& ColumnDefaults(const QString& ATable) {
  auto& cache = DefaultCache();
  auto it = cache.constFind(ATable);
  if (it != cache.constEnd()) return *it;
  QHash<QString, QString> cols;
  std::unique_ptr<PgDataSet> ds = DbOpen(
      QStringLiteral("select a.attname, pg_get_expr(d.adbin, d.adrelid), format_type(a.atttypid, a.atttypmod) "
                     "from pg_attribute a join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum "
                     "where a.attrelid = :t::regclass and a.attnotnull and not a.attisdropped"),
      {ATable});
  for (ds->First(); !ds->Eof(); ds->Next())
    cols.insert(ds->Fields(0).AsString(), ds->Fields(2).AsString() + u'|' + ds->Fields(1).AsString());
  return *cache.insert(ATable, cols);
}

}  // namespace

// ---- the frame ---------------------------------------------------------------------

void TErpCrudView::BuildFormFrame() {
  FFormPage = NewPanel(this, this, TUIAlign::alClient, 0);
  FFormPage->hide();
  FFormHeader = NewPanel(this, FFormPage, TUIAlign::alNone, 0);
  FFormDivider = NewPanel(this, FFormPage, TUIAlign::alNone, 0);
  FFormDivider->setAutoFillBackground(true);

  FBtnBack = NewButton(this, FFormHeader, QStringLiteral("Voltar"), bvOutline, [this](TUIButton*) { GuardAction([this] { GoBack(); }); }, 96);
  FBtnBack->setGeometry(16, 22, 96, 38);
  FFormTitle = NewLabel(this, FFormHeader, QString(), 20, true);
  FFormTitle->setGeometry(124, 14, 600, 30);
  FFormSubtitle = NewMutedLabel(this, FFormHeader, QString(), 13);
  FFormSubtitle->setGeometry(124, 48, 600, 20);
  FBtnSave = NewIconButton(this, FFormHeader, QStringLiteral("Salvar"), bvPrimary, [this](TUIButton*) { Save(); },
                           120, niCheck);
  FBtnDelete = NewIconButton(
      this, FFormHeader, QStringLiteral("Excluir"), bvGhost,
      [this](TUIButton*) {
        // A new record has no id yet, so there is nothing to delete.
        if (FEditId > 0) GuardAction([this] { DeleteRecord(FEditId); });
      },
      110, niTrash);

  FScroll = new TUIPanel(FFormPage);
  FScroll->SetScrollEnabled(true);
  FFormBody = NewPanel(this, FScroll->ScrollContent(), TUIAlign::alNone, 0);
  FFormBody->setGeometry(0, 0, 1100, 400);

  // The header is 84 high, the line under it 1, and the scroll area takes the rest from 85. Both
  // buttons are placed from the right edge: 24 of margin and 120 for "Salvar" make 144, then a gap
  // of 8 and 110 for "Excluir" make 118.
  auto layout = [this] {
    const int w = FFormPage->width();
    FFormHeader->setGeometry(0, 0, w, 84);
    FFormDivider->setGeometry(0, 84, w, 1);
    FBtnSave->setGeometry(w - 144, 22, 120, 38);
    FBtnDelete->setGeometry(w - 144 - 118, 22, 110, 38);
    FScroll->setGeometry(0, 85, w, std::max(0, FFormPage->height() - 85));
    LayoutForm();
  };
  OnResize(FFormPage, layout);
  // Places everything once now, without waiting for a resize. LayoutForm returns at once as long
  // as the controls are not built.
  layout();
}

// ---- controls ----------------------------------------------------------------------

QWidget* TErpCrudView::NewFieldControl(const TErpField& AField) {
  // The OnChange of each control leads to ControlChanged, which finds the field by the property
  // set near the end of this method. A control without that property would have its changes
  // ignored.
  QWidget* control = nullptr;
  switch (AField.Kind) {
    case fkBool: {
      auto* t = new TUIToggle(FFormBody);
      t->SetCaption(AField.Caption);
      t->OnChange = [this](TUIToggle* s) { ControlChanged(s); };
      control = t;
      break;
    }
    case fkChoice:
    case fkUF:
    case fkLookup: {
      QStringList items;
      if (AField.Kind == fkChoice)
        for (int i = 0; i < AField.Options.size(); ++i) items << AField.OptionLabel(i);
      else if (AField.Kind == fkUF)
        items = UfCodes();
      TUISelect* s = NewSelect(this, FFormBody, AField.Caption, items, -1);
      s->SetRequired(AField.Required);
      if (AField.Kind == fkLookup) s->SetSearchable(true);
      // A searched field gets its options page by page through this binding; the other look-ups
      // are read whole by LoadLookup once the control is in FControls.
      if (AField.Searched()) BindLookup(s, AField.Search);
      s->OnChange = [this](QObject* sender) { ControlChanged(sender); };
      control = s;
      break;
    }
    case fkMemo: {
      auto* m = new TUITextArea(FFormBody);
      m->SetLabelText(AField.Caption);
      m->SetMaxLength(FieldMaxLength(AField));
      m->OnChange = [this](TUITextArea* s) { ControlChanged(s); };
      control = m;
      break;
    }
    default: {
      TUIInput* i = NewInput(this, FFormBody, AField.Caption);
      i->SetHintText(AField.Hint);
      if (FieldMaxLength(AField) > 0) i->SetMaxLength(FieldMaxLength(AField));
      switch (AField.Kind) {
        case fkMoney:
          // The mask reads zero as empty; a value the form only shows keeps its "R$ 0,00".
          if (FieldWritable(AField)) i->SetTextMask(tmkCurrency);
          break;
        case fkDate:
          i->SetTextMask(tmkDate);
          i->SetSuffixIcon(NimboIconSvg(niCalendar));
          break;
        case fkCpfCnpj:
          i->SetTextMask(tmkCpfCnpj);
          // Runs when the user leaves the field, not at each key.
          i->OnBlur = [this](TUIInput* s) { LookupCnpj(s); };
          break;
        case fkPhone: i->SetTextMask(tmkPhone); break;
        case fkCep:
          i->SetTextMask(tmkCEP);
          if (AField.Hint.isEmpty()) i->SetHintText(QStringLiteral("Preenche o endereço sozinho"));
          i->OnBlur = [this](TUIInput* s) { LookupCep(s); };
          break;
        case fkEmail: i->Rules().Email(); break;
        default: break;
      }
      if (AField.Required) {
        i->Rules().Required();
        i->SetRequired(true);
      }
      i->SetPasswordToggle(AField.Secret);
      if (!FieldWritable(AField)) i->SetReadOnly(true);
      i->OnChange = [this](TUIInput* s) { ControlChanged(s); };
      control = i;
      break;
    }
  }
  // The input goes inside a TColourField, which takes its place in FControls. The inner input
  // carries the property as well, since it is the one that reports a change of code.
  if (auto* code = dynamic_cast<TUIInput*>(control); code && AField.Colour) {
    auto* colour = new TColourField(FFormBody, AField.Caption, code);
    colour->Name()->setProperty(kFieldProperty, AField.Name);
    code->setProperty(kFieldProperty, AField.Name);
    if (!FieldWritable(AField)) SetInert(colour->Name(), true);
    control = colour;
  }
  control->setProperty(kFieldProperty, AField.Name);
  // What Save does not write cannot be changed on the form either. ApplyDependencies leaves these
  // controls alone, so a matching rule does not open them again.
  if (!FieldWritable(AField)) {
    if (dynamic_cast<TUISelect*>(control) || dynamic_cast<TUIToggle*>(control)) SetInert(control, true);
    else control->setEnabled(false);
  }
  return control;
}

void TErpCrudView::BuildControls() {
  QStringList sections;
  for (const TErpField& f : FEntity->Fields)
    if (!sections.contains(f.Section)) sections << f.Section;
  for (const QString& sec : sections) {
    // An unnamed section gets a title too, only hidden, so that positions in FSectionTitles match
    // the section indexes that LayoutForm works out in the same way.
    TUILabel* title = SectionTitle(FFormBody, sec);
    title->setProperty(kFieldProperty, QStringLiteral("#section"));
    title->setVisible(!sec.isEmpty());
    FSectionTitles << title;
    for (const TErpField& f : FEntity->Fields) {
      if (f.Section != sec) continue;
      QWidget* c = NewFieldControl(f);
      FControls.insert(f.Name, c);
      // Comes after the insert, because LoadLookup finds its select through FControls.
      if (f.Kind == fkLookup) LoadLookup(f);
    }
  }
  FBuilt = true;
}

void TErpCrudView::LoadLookup(const TErpField& AField, int64_t AKeep) {
  auto* s = dynamic_cast<TUISelect*>(FControls.value(AField.Name));
  if (!s || AField.Searched()) return;
  QStringList items;
  QList<int64_t> ids;
  // A look-up of active records names ":keep" for the one the record already
  // holds, and says in a third column whether each row is active.
  const bool keeps = AField.LookupSql.contains(QLatin1String(":keep"));
  std::unique_ptr<PgDataSet> ds =
      keeps ? DbOpen(AField.LookupSql, {IdParam(AKeep)}) : DbOpen(AField.LookupSql);
  const bool flagged = ds->FieldCount() > 2;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    ids << ds->Fields(0).AsLargeInt();
    // A look-up of two columns has no flag, and a null flag counts as active; only an explicit
    // false adds the suffix.
    const bool inativo = flagged && !ds->Fields(2).IsNull() && !ds->Fields(2).AsBoolean();
    items << ds->Fields(1).AsString() + (inativo ? QStringLiteral(" (inativo)") : QString());
  }
  s->SetItems(items);
  // Item n of the select stands for ids[n]. ReadControl and PutControl rely on it, so items and
  // ids have to be replaced together.
  FLookupIds.insert(AField.Name, ids);
}

// A field whose look-up was not loaded gives an empty list, so callers need no test for it.
const QList<int64_t>& TErpCrudView::LookupIds(const QString& AFieldName) const {
  static const QList<int64_t> none;
  auto it = FLookupIds.constFind(AFieldName);
  return it == FLookupIds.constEnd() ? none : *it;
}

QWidget* TErpCrudView::ControlOf(const QString& AFieldName) const {
  const int i = FEntity->IndexOf(AFieldName);
  return i < 0 ? nullptr : FControls.value(FEntity->Fields[i].Name);
}

// Finds out which fields of this record are closed to change. A new record has none, but its
// controls are still gone through, since the record shown before may have left some of them
// locked.
void TErpCrudView::LoadLocks(int64_t AId) {
  FLocked.clear();
  QStringList conds, names;
  for (const TErpField& f : FEntity->Fields)
    if (!f.LockSql.isEmpty()) {
      // A condition that comes out null counts as not locked. The conditions read the table as t,
      // hence the alias in the query.
      conds << QStringLiteral("coalesce((%1), false)").arg(f.LockSql);
      names << f.Name;
    }
  if (conds.isEmpty()) return;
  if (AId > 0) {
    std::unique_ptr<PgDataSet> ds = DbOpen(QStringLiteral("select ") + conds.join(QStringLiteral(", ")) +
                                               QStringLiteral(" from ") + FEntity->Table + QStringLiteral(" t where t.id = :id"),
                                           {qlonglong(AId)});
    if (!ds->IsEmpty())
      for (int i = 0; i < names.size(); ++i)
        if (ds->Fields(i).AsBoolean()) FLocked.insert(names[i]);
  }
  for (const QString& name : names) {
    QWidget* c = FControls.value(name);
    if (!c) continue;
    // Asked again now that FLocked holds this record's locks; the control was made before they
    // were known.
    const bool writable = FieldWritable(FEntity->Fields[FEntity->IndexOf(name)]);
    if (auto* in = dynamic_cast<TUIInput*>(c)) in->SetReadOnly(!writable);
    c->setEnabled(writable);
  }
}

// ---- values by kind ------------------------------------------------------------------

QVariant TErpCrudView::ReadControl(const TErpField& AField, QWidget* AControl) const {
  // Turns what the control shows into the value Save writes, with an invalid QVariant for null. It
  // reports no errors: text that is no number or date comes back as zero or null, and ValidateForm
  // looks at the typed text to catch that.
  if (!AControl) return {};
  if (auto* colour = dynamic_cast<TColourField*>(AControl)) AControl = colour->Code();
  if (auto* t = dynamic_cast<TUIToggle*>(AControl)) return t->Checked();
  if (auto* s = dynamic_cast<TUISelect*>(AControl)) {
    // A searched select keeps no list of ids on the form; its chosen key is the id itself. A key
    // of 0, as the First option has, is saved as null.
    if (AField.Searched()) return s->ChosenKey() > 0 ? QVariant(qlonglong(s->ChosenKey())) : QVariant();
    const int i = s->ItemIndex();
    if (i < 0 || i >= s->Items().size()) return {};
    if (AField.Kind == fkChoice) {
      // An option with an empty value is a way to choose nothing, so it is saved as null.
      const QString v = AField.OptionValue(i);
      return v.isEmpty() ? QVariant() : QVariant(v);
    }
    if (AField.Kind == fkUF) return s->Items()[i];
    const QList<int64_t>& ids = LookupIds(AField.Name);
    return i < ids.size() ? QVariant(qlonglong(ids[i])) : QVariant();
  }
  if (auto* m = dynamic_cast<TUITextArea*>(AControl)) {
    const QString t = m->Value().trimmed();
    return t.isEmpty() ? QVariant() : QVariant(t);
  }
  auto* in = dynamic_cast<TUIInput*>(AControl);
  if (!in) return {};
  const QString text = in->Value().trimmed();
  switch (AField.Kind) {
    case fkInteger: {
      const std::optional<qlonglong> n = ParseIntegerText(text);
      return n ? QVariant(*n) : QVariant();
    }
    case fkMoney:
      // An empty amount is null in an optional field and zero in a required one. ValidateForm
      // therefore asks NothingTyped as well, because the zero alone would pass for an answer.
      if (text.isEmpty()) return AField.Required ? QVariant::fromValue(Money()) : QVariant();
      return QVariant::fromValue(ParseMoney(text, Money()));
    case fkDecimal:
    case fkQty:
    case fkPercent:
      if (text.isEmpty()) return {};
      return QVariant::fromValue(ParseMoney(text, Money()));
    case fkDate: {
      const QDate d = ParseDateBr(text);
      return d.isValid() ? QVariant(d) : QVariant();
    }
    case fkCpfCnpj:
    case fkPhone:
    case fkCep: {
      // The mask's signs are dropped: "01310-100" is saved as "01310100".
      const QString d = OnlyDigits(text);
      return d.isEmpty() ? QVariant() : QVariant(d);
    }
    default: return text.isEmpty() ? QVariant() : QVariant(text);
  }
}

void TErpCrudView::PutControl(const TErpField& AField, QWidget* AControl, const QVariant& AValue) {
  if (!AControl) return;
  // The code goes into the inner input through this same method, and Sync then moves the name
  // select to match it.
  if (auto* colour = dynamic_cast<TColourField*>(AControl)) {
    PutControl(AField, colour->Code(), AValue);
    colour->Sync();
    return;
  }
  const bool null = IsNull(AValue);
  if (auto* t = dynamic_cast<TUIToggle*>(AControl)) {
    t->SetChecked(!null && AValue.toBool());
    return;
  }
  if (auto* s = dynamic_cast<TUISelect*>(AControl)) {
    if (AField.Searched()) {
      SetLookupValue(s, null ? 0 : AValue.toLongLong());
      return;
    }
    int index = -1;
    if (!null) {
      if (AField.Kind == fkChoice) index = AField.OptionIndex(AValue.toString());
      else if (AField.Kind == fkUF) index = s->Items().indexOf(AValue.toString().trimmed().toUpper());
      else {
        index = int(LookupIds(AField.Name).indexOf(AValue.toLongLong()));
        // A record made inactive since stays on what already uses it.
        if (index < 0 && AField.Kind == fkLookup && AValue.toLongLong() > 0 &&
            AField.LookupSql.contains(QLatin1String(":keep"))) {
          // The list is read a second time with this id as :keep. If the id is still not in it,
          // the index stays -1 and the select shows no choice.
          LoadLookup(AField, AValue.toLongLong());
          index = int(LookupIds(AField.Name).indexOf(AValue.toLongLong()));
        }
      }
    }
    s->SetItemIndex(index);
    return;
  }
  if (auto* m = dynamic_cast<TUITextArea*>(AControl)) {
    m->SetValue(null ? QString() : AValue.toString());
    return;
  }
  auto* in = dynamic_cast<TUIInput*>(AControl);
  if (!in) return;
  QString text;
  if (!null) switch (AField.Kind) {
      case fkMoney: text = FormatMoney(VariantToMoney(AValue)); break;
      case fkDecimal:
      case fkPercent: text = FormatDecimals(VariantToMoney(AValue), AField.Decimals); break;
      case fkQty: text = FormatQty(VariantToMoney(AValue)); break;
      case fkDate:
        // A value that is not a QDate is shown as its own text, not rewritten.
        text = AValue.metaType().id() == QMetaType::QDate ? FormatDateBr(AValue.toDate()) : AValue.toString();
        break;
      case fkCpfCnpj: text = FormatCpfCnpj(OnlyDigits(AValue.toString())); break;
      case fkPhone: text = FormatPhone(OnlyDigits(AValue.toString())); break;
      case fkCep: text = FormatCep(OnlyDigits(AValue.toString())); break;
      default: text = AValue.toString(); break;
    }
  in->SetValue(text);
  if (AField.Colour) ShowColourName(AField, in);
}

// An unknown name throws here, while SetValue lets it pass without effect. An empty answer would
// look like a real field left blank.
QVariant TErpCrudView::GetValue(const QString& AFieldName) const {
  const int i = FEntity->IndexOf(AFieldName);
  if (i < 0)
    throw Exception(QStringLiteral("Campo %1 não existe em %2").arg(AFieldName, FEntity->Table));
  const TErpField& f = FEntity->Fields[i];
  return ReadControl(f, FControls.value(f.Name));
}

void TErpCrudView::SetValue(const QString& AFieldName, const QVariant& AValue) {
  const int i = FEntity->IndexOf(AFieldName);
  if (i < 0) return;
  const TErpField& f = FEntity->Fields[i];
  PutControl(f, FControls.value(f.Name), AValue);
}

void TErpCrudView::SetFieldError(const QString& AFieldName, const QString& AText) {
  // Has an effect only where the field's control is itself a TUIInput. For selects, toggles and
  // text areas the toast is what tells the user.
  if (auto* in = dynamic_cast<TUIInput*>(ControlOf(AFieldName))) in->SetErrorMessage(AText);
}

void TErpCrudView::SetDirty() {
  // Values put in by OpenRecord and OpenNew are no changes of the user's.
  if (!FLoading) FDirty = true;
}

void TErpCrudView::ClearInputErrors() {
  for (QWidget* c : std::as_const(FControls))
    if (auto* in = dynamic_cast<TUIInput*>(c)) in->SetErrorMessage(QString());
}

// ---- change handling and dependency rules -------------------------------------------

QString TErpCrudView::DependsText(const TErpField& AField) const {
  // The value comes from the control and not from the stored record, so a rule follows what is on
  // the screen. A rule that names an unknown field compares with empty text.
  const int i = FEntity->IndexOf(AField.DependsOn);
  if (i < 0) return {};
  return ValueText(ReadControl(FEntity->Fields[i], FControls.value(FEntity->Fields[i].Name)));
}

void TErpCrudView::ControlChanged(QObject* ASender) {
  // Loading puts a value in each control, and the changes that this may report are not the user's.
  if (FLoading || !ASender) return;
  const QString name = FieldOf(ASender);
  if (name.isEmpty()) return;
  if (const int i = FEntity->IndexOf(name); i >= 0 && FEntity->Fields[i].Colour)
    if (auto* in = dynamic_cast<TUIInput*>(ASender)) ShowColourName(FEntity->Fields[i], in);
  ClearErrorOnceValid(name);
  FDirty = true;
  try {
    // Dependencies are settled first, so FieldChanged finds the right fields shown and enabled. An
    // error from either one becomes a toast and does not escape into the control's event.
    ApplyDependencies();
    FieldChanged(name);
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
  }
}

void TErpCrudView::ClearErrorOnceValid(const QString& AFieldName) {
  const int i = FEntity->IndexOf(AFieldName);
  auto* in = dynamic_cast<TUIInput*>(ControlOf(AFieldName));
  if (i < 0 || !in || in->ErrorMessage().isEmpty()) return;
  const TErpField& f = FEntity->Fields[size_t(i)];
  const QVariant v = ReadControl(f, in);
  // The save's own check, met as soon as the value is typed right.
  bool valid = false;
  // Only these two kinds can have their error lifted here. On other kinds this method leaves the
  // message, which goes when ValidateForm or OpenRecord clears them all.
  if (f.Kind == fkCpfCnpj && !IsNull(v)) {
    const QString d = v.toString();
    valid = (d.size() == 11 && CpfOk(d)) || (d.size() == 14 && CnpjOk(d));
  } else if (f.Kind == fkEmail && !IsNull(v)) {
    valid = IsValidEmail(v.toString());
  }
  if (valid) in->SetErrorMessage(QString());
}

// Runs after each change and at the end of opening. Hiding or disabling a field does not empty it:
// Save still writes what the control holds.
void TErpCrudView::ApplyDependencies() {
  bool relayout = false;
  for (const TErpField& f : FEntity->Fields) {
    if (f.DependsOn.isEmpty()) continue;
    QWidget* c = FControls.value(f.Name);
    if (!c) continue;
    const bool match = DependsText(f).compare(f.DependsValue, Qt::CaseInsensitive) == 0;
    if (f.DependsHide) {
      if (c->isVisibleTo(FFormBody) != match || c->isHidden() == match) {
        c->setVisible(match);
        relayout = true;
      }
    } else {
      // A field that is never written stays as it was made (disabled or inert).
      if (FieldWritable(f)) c->setEnabled(match);
    }
  }
  // Only a field that appears or goes away moves the others; enabling alone needs no new layout.
  if (relayout) LayoutForm();
}

// ---- layout ---------------------------------------------------------------------------

void TErpCrudView::LayoutForm() {
  if (!FBuilt) return;
  // The body keeps 24 of margin on each side and stays between 400 and 1100 wide, so a page of
  // 1000 gives 952.
  const int W = std::clamp(FFormPage->width() - 48, 400, 1100);
  FFormBody->setGeometry(24, 0, W, FFormBody->height());
  // Four columns with three gaps of 16 between them: a width of 1100 gives columns of 263.
  const int C = (W - 48) / 4;
  // Here top is where the current row starts, R its height so far, at least 76, and U how many of
  // its four columns are taken.
  int top = 8, R = 76, U = 0;
  QString current;
  int sectionIndex = -1;
  QStringList sections;
  for (const TErpField& f : FEntity->Fields)
    if (!sections.contains(f.Section)) sections << f.Section;
  // Fields without a section title above them start as far below the header
  // as a section title does.
  if (!FEntity->Fields.empty() && FEntity->Fields.front().Section.isEmpty()) top = 24;
  for (const TErpField& f : FEntity->Fields) {
    // A new section closes the row in progress even when columns are free. The fields of one
    // section have to stand together in the entity: a section that came back later would have its
    // title moved down to the second group.
    if (sectionIndex < 0 || f.Section != current) {
      if (U > 0) top += R;
      U = 0;
      current = f.Section;
      sectionIndex = int(sections.indexOf(current));
      if (!current.isEmpty() && sectionIndex < FSectionTitles.size()) {
        FSectionTitles[sectionIndex]->setGeometry(0, top + 8, W, 24);
        top += 40;
      }
      R = 76;
    }
    QWidget* c = FControls.value(f.Name);
    // A hidden field takes no place, so the fields after it move up.
    if (!c || c->isHidden()) continue;
    const int S = f.Span();
    // A span of 2 with three columns taken would need five, so the field starts the next row.
    if (U + S > 4) {
      top += R;
      R = 76;
      U = 0;
    }
    const int H = f.Kind == fkMemo ? 110 : f.Kind == fkBool ? 32 : c->height();
    // A field covers its columns and the gaps between them. In a body of 1100, a span of 2 after
    // two taken columns starts at 2 * 279 = 558 and is 2 * 263 + 16 = 542 wide, which ends at
    // 1100.
    c->setGeometry(U * (C + 16), top + (f.Kind == fkBool ? 14 : 0), S * C + (S - 1) * 16, H);
    // The tallest field sets the height of the row: a memo of 110 makes it 138.
    R = std::max(R, dynamic_cast<TUIInput*>(c) ? H + 8 : H + 28);
    U += S;
  }
  if (U > 0) top += R;
  // top goes in by reference. What an override adds to it makes the body and the scroll range
  // longer, so extras have to move it past their own end.
  LayoutExtras(FFormBody, top, W);
  FFormBody->resize(W, top + 24);
  FScroll->SetContentHeight(top + 24);
}

// ---- open, new, close --------------------------------------------------------------------

void TErpCrudView::OpenRecord(int64_t AId) {
  // Controls are built on the first opening only; later openings reuse them and replace the
  // values.
  if (!FBuilt) {
    BuildControls();
    FListPage->hide();
    FFormPage->show();
    LayoutForm();
  }
  FEditId = AId;
  // Cleared before anything can fail, so the fingerprint of the record shown before is never sent
  // with this id.
  FRowVersion.clear();
  ClearInputErrors();
  // The catch below has to switch this off again, or the form would ignore each change from then
  // on.
  FLoading = true;
  try {
    // Must come before VersionExpr is built below: locks decide which fields are writable, and the
    // fingerprint covers just those. Save builds the expression again from the same locks, so the
    // two can be compared.
    LoadLocks(AId);
    for (const TErpField& f : FEntity->Fields)
      if (f.Kind == fkLookup) LoadLookup(f);
    // Emptied in either case: a new record starts from these blanks, and nothing of the record
    // shown before stays behind.
    for (const TErpField& f : FEntity->Fields) PutControl(f, FControls.value(f.Name), QVariant());
    if (AId < 1) {
      FFormTitle->SetCaption(FEntity->NewCaption());
      FFormSubtitle->SetCaption(FEntity->Title + QStringLiteral("  ·  preencha e salve (Ctrl+S)"));
    } else {
      QStringList names;
      for (const TErpField& f : FEntity->Fields) names << f.Name;
      const QString version = VersionExpr();
      std::unique_ptr<PgDataSet> ds =
          DbOpen(QStringLiteral("select ") + names.join(QStringLiteral(", ")) +
                     (version.isEmpty() ? QString() : QStringLiteral(", ") + version) + QStringLiteral(" from ") +
                     FEntity->Table + QStringLiteral(" where id = :id"),
                 {qlonglong(AId)});
      // A record with a code field of its own (products, vouchers) is known by that
      // code; the others by their number.
      QString code = QString::number(AId);
      if (!ds->IsEmpty()) {
        for (const TErpField& f : FEntity->Fields) PutControl(f, FControls.value(f.Name), ds->FieldByName(f.Name).AsVariant());
        // The fingerprint is the column after the fields, hence the index names.size().
        if (!version.isEmpty()) FRowVersion = ds->Fields(int(names.size())).AsString();
        if (names.contains(QStringLiteral("codigo"))) code = ds->FieldByName(QStringLiteral("codigo")).AsString().trimmed();
      }
      const QString known = code.isEmpty() ? QStringLiteral("sem código") : QStringLiteral("código ") + code;
      if (CanEditForm()) {
        FFormTitle->SetCaption(QStringLiteral("Editar ") + FEntity->Singular.toLower());
        FFormSubtitle->SetCaption(QStringLiteral("%1  ·  %2").arg(FEntity->Title, known));
      } else {
        FFormTitle->SetCaption(FEntity->Singular);
        FFormSubtitle->SetCaption(QStringLiteral("%1  ·  %2  ·  somente consulta").arg(FEntity->Title, known));
      }
    }
    AfterOpen(AId);
  } catch (...) {
    FLoading = false;
    throw;
  }
  FLoading = false;
  // Needed here because ControlChanged did nothing while the values were loaded. FDirty is cleared
  // after it, so the form opens as unchanged.
  ApplyDependencies();
  FDirty = false;
  FBtnDelete->setVisible(AId >= 1 && !FSingleRecord && TErpSession::Can(QStringLiteral("registro.excluir")));
  FBtnBack->setVisible(!FSingleRecord);
  FBtnSave->setVisible(CanEditForm());
  // With a single record the "Voltar" button is hidden, and the title moves left into its place.
  if (FSingleRecord) {
    FFormTitle->SetCaption(FEntity->Title);
    FFormSubtitle->SetCaption(QStringLiteral("Altere o que precisar e salve (Ctrl+S)"));
    FFormTitle->move(24, FFormTitle->y());
    FFormSubtitle->move(24, FFormSubtitle->y());
  }
  FListPage->hide();
  FFormPage->show();
  FScroll->ScrollTo(0);
  LayoutForm();
  for (const TErpField& f : FEntity->Fields) {
    QWidget* c = FControls.value(f.Name);
    if (!c || c->isHidden()) continue;
    // Only the first visible field may take the focus, and only in the top row. An input there
    // sits at 24 without a section title or at 48 (8 + 40) under one, both within the limit of 60.
    if (c->x() == 0 && c->y() <= 60 && c->isEnabled() && c->focusPolicy() != Qt::NoFocus) c->setFocus();
    break;
  }
}

void TErpCrudView::OpenNew() {
  if (!CanEditForm()) {
    ToastError(QStringLiteral("Seu perfil só pode consultar este cadastro."));
    return;
  }
  OpenRecord(0);
  // OpenRecord switched the flag off at its end; it goes on again so that the defaults do not
  // count as typed.
  FLoading = true;
  try {
    for (const TErpField& f : FEntity->Fields) {
      if (f.DefaultValue.isEmpty()) continue;
      QWidget* c = FControls.value(f.Name);
      const QString& d = f.DefaultValue;
      switch (f.Kind) {
        case fkInteger: {
          bool ok = false;
          const qlonglong n = d.toLongLong(&ok);
          // A default that is not a whole number becomes 0.
          PutControl(f, c, qlonglong(ok ? n : 0));
          break;
        }
        case fkMoney:
        case fkDecimal:
        case fkQty:
        case fkPercent: PutControl(f, c, QVariant::fromValue(ParseMoney(d, Money()))); break;
        case fkDate:
          // "hoje" is the one date default understood; other text leaves the date empty.
          if (d.compare(QLatin1String("hoje"), Qt::CaseInsensitive) == 0) PutControl(f, c, QDate::currentDate());
          break;
        case fkBool: PutControl(f, c, d.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0); break;
        case fkLookup: {
          bool ok = false;
          const qlonglong n = d.toLongLong(&ok);
          PutControl(f, c, qlonglong(ok ? n : 0));
          break;
        }
        default: PutControl(f, c, d); break;
      }
    }
    AfterNew();
  } catch (...) {
    FLoading = false;
    throw;
  }
  FLoading = false;
  ApplyDependencies();
  FDirty = false;
}

void TErpCrudView::CloseForm() {
  FDirty = false;
  FFormPage->hide();
  FListPage->show();
  // Back on the record's row; a new record not saved goes back to where the list was.
  const int row = int(FRowIds.indexOf(FEditId));
  if (FTable->VisibleRowCount() > 0)
    FocusTableRow(FTable, row);
  else if (FSearch->isEnabled())
    FSearch->setFocus();
}

void TErpCrudView::GoBack() {
  if (CanLeave()) CloseForm();
}

// ---- validation and save ------------------------------------------------------------------

bool TErpCrudView::ValidateForm() {
  // The loop goes through all the fields instead of stopping at the first fault, so each wrong
  // input gets its mark at once. The toast carries only the first message.
  ClearInputErrors();
  QStringList messages;
  for (const TErpField& f : FEntity->Fields) {
    // What the save does not write is not the user's to fix.
    if (!FieldWritable(f)) continue;
    QWidget* c = FControls.value(f.Name);
    const QVariant v = ReadControl(f, c);
    // A field under a rule is required only while the rule matches, so one that its rule hides may
    // stay empty.
    const bool required =
        f.Required && (f.DependsOn.isEmpty() || DependsText(f).compare(f.DependsValue, Qt::CaseInsensitive) == 0);
    auto* in = dynamic_cast<TUIInput*>(c);
    auto* memo = dynamic_cast<TUITextArea*>(c);
    const QString typed = in ? in->Value().trimmed() : memo ? memo->Value().trimmed() : QString();
    auto refuse = [&](const QString& AUnderField, const QString& AMessage) {
      SetFieldError(f.Name, AUnderField);
      messages << f.Caption + QStringLiteral(": ") + AMessage;
    };
    // Pasted or filled-in text: one line in a single-line field, no control characters anywhere.
    if (HasControlChar(typed, memo != nullptr)) {
      if (!memo && (typed.contains(u'\n') || typed.contains(u'\r')))
        refuse(QStringLiteral("Texto em uma linha só"), QStringLiteral("texto em uma linha só"));
      else
        refuse(QStringLiteral("Caractere inválido"), QStringLiteral("caractere inválido"));
      continue;
    }
    // A half-typed date reads as empty; say what is wrong with it, required or not.
    if (f.Kind == fkDate && !typed.isEmpty() && IsNull(v)) {
      SetFieldError(f.Name, QStringLiteral("Data inválida"));
      messages << f.Caption + QStringLiteral(": data inválida");
      continue;
    }
    if (required && (IsNull(v) || ValueText(v).isEmpty() || NothingTyped(c))) {
      SetFieldError(f.Name, QStringLiteral("Campo obrigatório"));
      messages << f.Caption + QStringLiteral(": campo obrigatório");
      continue;
    }
    // Eleven digits are checked as a CPF and fourteen as a CNPJ; another length is refused.
    if (f.Kind == fkCpfCnpj && !IsNull(v)) {
      const QString d = v.toString();
      if (!((d.size() == 11 && CpfOk(d)) || (d.size() == 14 && CnpjOk(d)))) {
        SetFieldError(f.Name, QStringLiteral("CPF/CNPJ inválido"));
        messages << f.Caption + QStringLiteral(": inválido");
      }
    } else if (f.Kind == fkEmail && !IsNull(v) && !IsValidEmail(v.toString())) {
      SetFieldError(f.Name, QStringLiteral("E-mail inválido"));
      messages << f.Caption + QStringLiteral(": e-mail inválido");
    } else if (IsNumericKind(f.Kind) && !typed.isEmpty() &&
               (f.Kind == fkInteger ? IsNull(v)
                                    : ParseMoney(typed, Money::FromInt(-1)) != ParseMoney(typed, Money::FromInt(-2)))) {
      // ParseMoney returns its second argument when it cannot read the text. "abc" gives -1 and
      // then -2, so the results differ and the field is refused. A typed -1 gives -1 both times
      // and goes on to the range check, which a single trial could not tell apart.
      refuse(QStringLiteral("Valor inválido"), QStringLiteral("valor inválido"));
    } else if (IsNumericKind(f.Kind) && !IsNull(v)) {
      const auto [lo, hi] = FieldRange(f);
      const bool below = f.Kind == fkInteger ? v.toLongLong() < lo.ToInt() : v.value<Money>() < lo;
      const bool above = f.Kind == fkInteger ? v.toLongLong() > hi.ToInt() : v.value<Money>() > hi;
      // With a range of 0 to 100, -5 is told that it cannot be negative, and 150 gets the message
      // with both limits.
      if (below && lo.IsZero())
        refuse(QStringLiteral("Não pode ser negativo"), QStringLiteral("não pode ser negativo"));
      else if (below || above)
        refuse(QStringLiteral("Entre %1 e %2").arg(RangeText(f, lo), RangeText(f, hi)),
               QStringLiteral("use um valor entre %1 e %2").arg(RangeText(f, lo), RangeText(f, hi)));
    } else if (f.Kind == fkDate && !IsNull(v) && (v.toDate().year() < 1900 || v.toDate().year() > 2099)) {
      refuse(QStringLiteral("Data entre 1900 e 2099"), QStringLiteral("use uma data entre 1900 e 2099"));
    } else if (const int max = FieldMaxLength(f); max > 0 && !IsNull(v) && v.toString().size() > max) {
      refuse(QStringLiteral("Máximo de %1 caracteres").arg(max), QStringLiteral("no máximo %1 caracteres").arg(max));
    } else if (f.DigitsOnly && !IsNull(v) && OnlyDigits(v.toString()) != v.toString()) {
      refuse(QStringLiteral("Só números"), QStringLiteral("só números"));
    }
  }
  Validate(messages);
  if (!messages.isEmpty()) {
    // The first field at fault goes to the top of the form, with the focus,
    // clear of the message that tells of it (toasts come up at the bottom).
    for (const TErpField& f : FEntity->Fields) {
      auto* in = dynamic_cast<TUIInput*>(FControls.value(f.Name));
      if (!in || in->ErrorMessage().isEmpty() || !in->isVisibleTo(FFormBody)) continue;
      // Measured in the scroll content, since that is what ScrollTo counts in; the line below
      // leaves 24 free above the field.
      const int y = in->mapTo(FScroll->ScrollContent(), QPoint(0, 0)).y();
      int top = y - 24;
      // Its section's heading comes along, whole, where the field still shows
      // below it clear of the toasts; a heading never stays half cut at the top.
      for (TUILabel* t : FSectionTitles) {
        if (!t->isVisibleTo(FFormBody)) continue;
        const int ty = t->mapTo(FScroll->ScrollContent(), QPoint(0, 0)).y() - 8;
        // The titles stand in the order of the form, so the first one below the field ends the
        // search, and the field's own section is the last one tried.
        if (ty > y) break;
        // The 96 is the room kept for the toasts. ty lies 8 above the heading. A field in the
        // first row is 40 below ty, so top starts at ty + 16, while the heading ends at ty + 32
        // and would be cut; the second test then takes it along even in a low window.
        if (y + in->height() - ty <= FScroll->height() - 96 || ty + t->height() + 8 > top) top = ty;
      }
      FScroll->ScrollTo(std::max(0, top));
      in->setFocus();
      break;
    }
    ToastError(messages.first());
    return false;
  }
  return true;
}

// Checks rights, then the values, then writes the row and its details in one transaction. A
// refusal along the way returns false and leaves the form open with what was typed.
bool TErpCrudView::Save() {
  try {
    if (!CanEditForm()) {
      ToastError(QStringLiteral("Seu perfil só pode consultar este cadastro."));
      return false;
    }
    if (!ValidateForm()) return false;
    const QHash<QString, QString>& defaults = ColumnDefaults(FEntity->Table);
    QStringList columns, values, assigns;
    QVariantList params, lockParams;
    QString locks;
    for (int n = 0; n < int(FEntity->Fields.size()); ++n) {
      const TErpField& f = FEntity->Fields[n];
      if (!FieldWritable(f)) continue;
      // Named by the field's position in the entity, so fields that are skipped leave gaps in the
      // numbers. The list of values has entries for the used names only, in the same order.
      const QString p = QStringLiteral(":p%1").arg(n);
      QString expr = p;
      auto d = defaults.constFind(f.Name);
      if (d != defaults.constEnd()) {
        // The first bar ends the type; later ones, as in a || of the default, belong to the
        // expression. "integer|0" for field 3 gives coalesce(cast(:p3 as integer), 0).
        const int bar = int(d->indexOf(u'|'));
        expr = QStringLiteral("coalesce(cast(%1 as %2), %3)").arg(p, d->left(bar), d->mid(bar + 1));
      }
      columns << f.Name;
      values << expr;
      assigns << f.Name + QStringLiteral(" = ") + expr;
      QVariant v = ReadControl(f, FControls.value(f.Name));
      if (IsNull(v)) {
        // Typed nulls, so the server never has to guess a parameter's type.
        switch (f.Kind) {
          case fkInteger:
          case fkLookup: v = QVariant(QMetaType::fromType<qlonglong>()); break;
          case fkMoney:
          case fkDecimal:
          case fkQty:
          case fkPercent: v = QVariant(QMetaType::fromType<Money>()); break;
          case fkDate: v = QVariant(QMetaType::fromType<QDate>()); break;
          case fkBool: v = QVariant(QMetaType::fromType<bool>()); break;
          default: v = QVariant(QMetaType::fromType<QString>()); break;
        }
      }
      params << v;
      // A field that became locked meanwhile (a voucher used at a till) may only keep its value.
      if (!f.LockSql.isEmpty()) {
        // The update itself tests the lock, so one that came on after the form was opened still
        // counts. A null condition counts as not locked, as in LoadLocks.
        locks += QStringLiteral(" and (not coalesce((%1), false) or t.%2 is not distinct from %3)")
                     .arg(f.LockSql, f.Name, QString(expr).replace(p, QStringLiteral(":k%1").arg(n)));
        lockParams << v;
      }
    }
    const bool isNew = FEditId < 1;
    QString sql;
    if (isNew)
      sql = QStringLiteral("insert into %1 (%2) values (%3) returning id")
                .arg(FEntity->Table, columns.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
    else {
      // Only while the written columns still hold what the form loaded: a copy
      // that went stale never overwrites another user's change.
      sql = QStringLiteral("update %1%4 set %2 where id = :id and %3 = :versao%5 returning id")
                .arg(FEntity->Table, assigns.join(QStringLiteral(", ")), VersionExpr(),
                     locks.isEmpty() ? QString() : QStringLiteral(" t"), locks);
      // The same order as the names in the update: the fields, :id, :versao, then the second
      // copies for the locks. An insert takes the fields alone.
      params << qlonglong(FEditId) << FRowVersion << lockParams;
    }
    int64_t newId = 0;
    PgConnection& conn = SharedConnection();
    try {
      conn.StartTransaction();
      std::unique_ptr<PgDataSet> ds = conn.Open(sql, params);
      // An update that found nothing: the row was deleted or changed meanwhile; not a success.
      if (ds->IsEmpty()) {
        // Tells a deleted row from one that was changed or became locked meanwhile. The exception
        // thrown next is caught below, where the transaction is rolled back.
        const bool exists = conn.Open(QStringLiteral("select 1 from ") + FEntity->Table + QStringLiteral(" where id = :id"),
                                      {qlonglong(FEditId)})
                                ->RecordCount() > 0;
        throw Exception(exists ? QStringLiteral(
                                     "Este registro foi alterado por outro usuário. Reabra para ver a versão atual.")
                               : QStringLiteral("O registro não existe mais."));
      }
      newId = ds->Fields(0).AsLargeInt();
      SaveDetails(newId);
      conn.Commit();
    } catch (const EDbEngine& e) {
      // Asked first, because StartTransaction itself may be what failed.
      if (conn.InTransaction()) conn.Rollback();
      if (e.GetKind() == EDbEngine::Kind::UniqueViolation) ReportUnique(e);
      else ReportRefusal(e);
      return false;
    } catch (const std::exception& e) {
      if (conn.InTransaction()) conn.Rollback();
      ToastError(UserErrorText(e));
      return false;
    }
    // Set before CloseForm, which looks for the record's row by FEditId. AfterSave comes after the
    // commit, so an error in it does not undo the row.
    FEditId = newId;
    AfterSave(newId);
    ToastSuccess(FEntity->Singular + u' ' + FEntity->Agreeing(QStringLiteral("salvo"), QStringLiteral("salva")));
    // The single record stays open and is read again, which also fetches its new fingerprint. With
    // the old one, the next save after a change would be refused as another user's.
    if (FSingleRecord) OpenRecord(newId);
    else {
      // Reload goes first: CloseForm looks for the record in FRowIds, and a new record is not
      // there until the list is read again.
      Reload();
      CloseForm();
    }
    return true;
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
    return false;
  }
}

const TErpField* TErpCrudView::FieldOfConstraint(const QString& AConstraint) const {
  // For the table produto, "produto_marca_id_fkey" leaves "marca_id_fkey". Fields named marca and
  // marca_id would both fit, and the longer one is the closer match.
  QString rest = AConstraint;
  if (rest.startsWith(FEntity->Table + u'_')) rest = rest.mid(FEntity->Table.size() + 1);
  // "produto_marca_id_fkey", "pessoa_limite_credito_valido": the longest field name the rest starts with.
  const TErpField* best = nullptr;
  for (const TErpField& f : FEntity->Fields)
    if ((rest == f.Name || rest.startsWith(f.Name + u'_')) && (!best || f.Name.size() > best->Name.size())) best = &f;
  return best;
}

// Three kinds of refusal can be tied to a field. For the others, and when no field is found, the
// general database message is shown.
void TErpCrudView::ReportRefusal(const EDbEngine& AError) {
  const TErpField* field = nullptr;
  QString under, message;
  switch (AError.GetKind()) {
    case EDbEngine::Kind::ForeignKeyViolation:
      field = FieldOfConstraint(AError.ConstraintName());
      under = QStringLiteral("Não existe mais");
      message = QStringLiteral("O item escolhido em \"%1\" não existe mais.");
      break;
    case EDbEngine::Kind::NotNullViolation:
      // This error names the column itself, so there is no constraint name to take apart.
      if (const int i = FEntity->IndexOf(AError.ColumnName()); i >= 0) field = &FEntity->Fields[i];
      under = QStringLiteral("Campo obrigatório");
      message = QStringLiteral("Preencha \"%1\".");
      break;
    case EDbEngine::Kind::CheckViolation:
      field = FieldOfConstraint(AError.ConstraintName());
      under = QStringLiteral("Valor não aceito");
      message = QStringLiteral("Valor não aceito em \"%1\".");
      break;
    default: break;
  }
  if (!field) {
    ToastError(DbErrorMessage(AError));
    return;
  }
  SetFieldError(field->Name, under);
  ToastError(message.arg(field->Caption));
}

// Builds a fingerprint of the writable columns. If someone else changes one of them, the md5
// differs and the update finds no row; changes in columns this form does not write do not stand in
// its way. With no writable field it is empty, and OpenRecord leaves it out of the query.
QString TErpCrudView::VersionExpr() const {
  QStringList cols;
  for (const TErpField& f : FEntity->Fields)
    if (FieldWritable(f)) cols << f.Name;
  if (cols.isEmpty()) return {};
  return QStringLiteral("md5(row(%1)::text)").arg(cols.join(QStringLiteral(", ")));
}

void TErpCrudView::ReportUnique(const EDbEngine& AError) {
  QString name = AError.ConstraintName();
  if (name.isEmpty()) {
    const QString msg = AError.Message();
    const int at = int(msg.indexOf(QLatin1String("constraint \"")));
    if (at >= 0) {
      // 12 is the length of the text searched for: the word constraint, a space and the opening
      // quote.
      const int start = at + 12;
      const int end = int(msg.indexOf(u'"', start));
      if (end > start) name = msg.mid(start, end - start);
    }
  }
  const TErpField* field = nullptr;
  if (!name.isEmpty()) {
    if (name.startsWith(FEntity->Table + u'_')) name = name.mid(FEntity->Table.size() + 1);
    // What is left should be the field: "produto_codigo_key" has become "codigo_key" and now
    // becomes "codigo".
    if (name.endsWith(QLatin1String("_uk")) || name.endsWith(QLatin1String("_key"))) name = name.left(name.lastIndexOf(u'_'));
    const int i = FEntity->IndexOf(name);
    if (i >= 0) field = &FEntity->Fields[i];
    else
      for (const TErpField& f : FEntity->Fields)
        if (f.Name.contains(name, Qt::CaseInsensitive)) {
          // No field has exactly that name, so the first one whose name contains it is taken.
          field = &f;
          break;
        }
  }
  if (field) {
    SetFieldError(field->Name, QStringLiteral("Já usado em outro cadastro"));
    ToastError(QStringLiteral("Já existe outro cadastro com este valor em \"%1\".").arg(field->Caption));
  } else {
    ToastError(QStringLiteral("Já existe um registro com esse valor (campo único)."));
  }
}

// Takes the same steps as a user, and Save commits what it writes, so the record stays in the
// database. Returns "-" when there is nothing to try: a new record on a single-record screen, or a
// list without records.
QString TErpCrudView::TestSave(bool ANewRecord) {
  if (ANewRecord) {
    if (FSingleRecord) return QStringLiteral("-");
    OpenNew();
    // Nine digits, down to the millisecond, so that runs one after the other do not clash in
    // unique columns.
    const QString stamp = QTime::currentTime().toString(QStringLiteral("hhmmsszzz"));
    for (const TErpField& f : FEntity->Fields) {
      if (f.ReadOnly || !f.Required) continue;
      const QVariant v = GetValue(f.Name);
      // A value that the defaults put in is kept; only required fields still blank are filled.
      if (!IsNull(v) && !ValueText(v).isEmpty() && !NothingTyped(FControls.value(f.Name))) continue;
      switch (f.Kind) {
        case fkInteger: SetValue(f.Name, qlonglong(1)); break;
        case fkMoney:
        case fkDecimal:
        case fkQty:
        case fkPercent: SetValue(f.Name, QVariant::fromValue(Money::FromInt(1))); break;
        case fkDate: SetValue(f.Name, QDate::currentDate()); break;
        case fkBool: SetValue(f.Name, true); break;
        case fkChoice:
          if (!f.Options.isEmpty()) SetValue(f.Name, f.OptionValue(0));
          break;
        case fkLookup:
          if (auto* s = dynamic_cast<TUISelect*>(FControls.value(f.Name)); s && f.Searched())
            ChooseFirstLookup(s);
          else if (!LookupIds(f.Name).isEmpty())
            SetValue(f.Name, qlonglong(LookupIds(f.Name).first()));
          break;
        case fkCpfCnpj: SetValue(f.Name, MakeTestCpf(stamp)); break;
        case fkPhone: SetValue(f.Name, QStringLiteral("11999990000")); break;
        case fkCep: SetValue(f.Name, QStringLiteral("01310100")); break;
        case fkUF: SetValue(f.Name, QStringLiteral("SP")); break;
        case fkEmail: SetValue(f.Name, QStringLiteral("teste") + stamp + QStringLiteral("@example.com")); break;
        default: {
          QString t = QStringLiteral("Teste ") + stamp;
          // With the stamp 143005123 the text has 15 characters. A field of 10 gets "1430051231"
          // instead, digits alone, so that the part that varies is not cut away.
          if (f.MaxLength > 0 && f.MaxLength < t.size()) t = (stamp + stamp).left(f.MaxLength);
          SetValue(f.Name, t);
          break;
        }
      }
    }
  } else if (!FSingleRecord) {
    const int64_t id = SelectedIdOrFirst();
    if (id == 0) return QStringLiteral("-");
    OpenRecord(id);
  }
  if (ANewRecord) FillForTest();
  // Emptied just before the save, so messages from opening and filling the form are not taken for
  // its result.
  LastErrorText.clear();
  Save();
  return LastErrorText;
}

// ---- default hooks --------------------------------------------------------------------------

void TErpCrudView::LayoutExtras(QWidget*, int&, int) {}
// Called by OpenRecord while FLoading is still on, so values an override sets do not mark the form
// as changed.
void TErpCrudView::AfterOpen(int64_t) {}
// Runs inside the transaction of Save, after the main row is written; an exception thrown here
// rolls both back.
void TErpCrudView::SaveDetails(int64_t) {}
// Called after the checks of the fields. A single message added to the list is enough to refuse
// the save.
void TErpCrudView::Validate(QStringList&) {}
// Called for changes made on the form and not while a record loads, with the dependency rules
// already applied.
void TErpCrudView::FieldChanged(const QString&) {}
// Called once the transaction is committed and before the list is read again.
void TErpCrudView::AfterSave(int64_t) {}
// Called by OpenNew when the defaults are already in, so an override may replace them.
void TErpCrudView::AfterNew() {}
// Called for a new test record after the required fields are filled, as the last step before Save.
void TErpCrudView::FillForTest() {}
