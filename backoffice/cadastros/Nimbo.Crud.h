#pragma once
// Registration screens built from metadata: the entity and its fields, and the
// generic screen that lists an entity's rows and edits one row in a generated
// form. Main thread only.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Money.h"
#include "Nimbo.Busca.h"
#include "Nimbo.Icons.h"
#include "Nimbo.Ui.h"

class TUIDataTable;
class TUIPanel;
class PgDataSet;
class PgConnection;
class IUILoaderLife;

enum TErpFieldKind {
  fkText,
  fkInteger,
  fkMoney,
  fkDecimal,
  fkQty,
  fkPercent,
  fkDate,
  fkBool,
  fkChoice,
  fkLookup,
  fkCpfCnpj,
  fkPhone,
  fkCep,
  fkEmail,
  fkMemo,
  fkUF
};

// fkInteger to fkPercent.
bool IsNumericKind(TErpFieldKind AKind);
// The 27 state codes, in the order the UF select lists them.
const QStringList& UfCodes();

// One column of an entity's table as the list and the form show it. A value
// type: the builders return modified copies so a definition reads as a chain.
struct TErpField {
  QString Name;
  QString Caption;
  TErpFieldKind Kind = fkText;
  bool Required = false;
  int GridWidth = 0;
  int Cols = 1;
  QString Section;
  QStringList Options;  // "value|label"
  QString LookupSql;
  // A look-up over a long table, searched as the user types instead of read whole.
  TErpLookup Search;
  QString GridSql;
  QString DefaultValue;
  bool ReadOnly = false;
  QString Hint;
  int Decimals = 2;
  int MaxLength = 0;
  QString DependsOn;
  QString DependsValue;
  bool DependsHide = false;
  bool Secret = false;
  // Action (TErpSession::Can) a user needs to change this field; empty: the
  // screen's own edit right is enough.
  QString EditRight;
  // Numeric kinds: the accepted range when HasRange, else the kind's (FieldRange).
  bool HasRange = false;
  Money MinValue;
  Money MaxValue;
  // Text of decimal digits only (NCM, EAN).
  bool DigitsOnly = false;
  // A colour as "#rrggbb": listed as a swatch with the colour's name.
  bool Colour = false;
  // A condition on the stored row (alias t) under which the field no longer
  // changes, e.g. a voucher's value once it was used.
  QString LockSql;

  TErpField Req() const;
  TErpField InGrid(int AWidth) const;
  TErpField Wide(int AColumns) const;
  TErpField Sec(const QString& ASection) const;
  TErpField Opts(const QStringList& AOptions) const;
  TErpField Lookup(const QString& ASql) const;
  TErpField Lookup(const TErpLookup& ALookup) const;
  bool Searched() const { return !Search.Table.isEmpty(); }
  TErpField GridAs(const QString& ASql) const;
  TErpField Def(const QString& AText) const;
  TErpField Hidden() const;
  TErpField RO() const;
  TErpField Tip(const QString& AText) const;
  TErpField Dec(int ADecimals) const;
  TErpField MaxLen(int ALength) const;
  TErpField ShowIf(const QString& AFieldName, const QString& AValue) const;
  TErpField EnableIf(const QString& AFieldName, const QString& AValue) const;
  TErpField OnlyWith(const QString& AAction) const;
  TErpField ColourSwatch() const;
  TErpField Range(Money AMin, Money AMax) const;
  TErpField Digits() const;
  TErpField LockIf(const QString& ASql) const;

  QString OptionValue(int AIndex) const;
  QString OptionLabel(int AIndex) const;
  // First option whose value equals the text without regard to case; -1 for none.
  int OptionIndex(const QString& AText) const;
  // Form columns spanned, at most 4.
  int Span() const { return Cols > 4 ? 4 : (Cols < 1 ? 1 : Cols); }
};

TErpField NewField(const QString& AName, const QString& ACaption, TErpFieldKind AKind);

class TErpEntity {
 public:
  TErpEntity(const QString& AId, const QString& ATable, const QString& ATitle, const QString& ASingular,
             TNimboIcon AIcon);

  QString Id;
  QString Table;
  QString Title;
  QString Singular;
  QString Subtitle;
  TNimboIcon Icon;
  QString ListFrom;
  QString ListWhere;
  QString OrderBy;
  bool Feminine = false;
  std::vector<TErpField> Fields;

  void Add(const TErpField& AField) { Fields.push_back(AField); }
  int IndexOf(const QString& AName) const;
  bool HasField(const QString& AName) const { return IndexOf(AName) >= 0; }
  // "Nova forma de pagamento", "Novo cliente".
  QString NewCaption() const;
  // The word that agrees with the entity's gender: "salvo" or "salva".
  QString Agreeing(const QString& AMasculine, const QString& AFeminine) const {
    return Feminine ? AFeminine : AMasculine;
  }
};

// The longest text a form accepts in the field: its MaxLength, else a limit by
// kind for the free-text kinds; 0 for kinds whose text a mask or a list bounds.
int FieldMaxLength(const TErpField& AField);
// The values a numeric field accepts: its own range, else one by kind (none
// negative). Dates are accepted from 1900 to 2099.
std::pair<Money, Money> FieldRange(const TErpField& AField);

// The Portuguese name of a colour code ("#ef4444" is "Vermelho"); other text as it is.
QString ColourName(const QString& AHex);
// The colours a form offers by name, each with its code; every code is named
// as its name by ColourName.
struct TNamedColour {
  QString Name, Hex;
};
const std::vector<TNamedColour>& NamedColours();
// The list-cell text of a non-null database value, by the field's kind.
QString CrudListCell(const TErpField& AField, const QVariant& AValue);

// The CPF made of the seed's first digits (padded with 1..9) and valid check digits.
QString MakeTestCpf(const QString& ASeed);

// The entity of a screen that owns it. Listed as a screen's first base, so the
// entity is freed only after the screen's own destruction.
struct TErpEntityOwner {
  explicit TErpEntityOwner(TErpEntity* AEntity) : FOwned(AEntity) {}
  std::unique_ptr<TErpEntity> FOwned;
};

// The generic registration screen. Pages are made through Create (or, for a
// subclass, its constructor followed by Build), so that the virtual
// operations below reach the subclass while the screen is being built.
class TErpCrudView : public TErpPage {
 public:
  TErpCrudView(QWidget* AOwner, TErpEntity* AEntity);
  ~TErpCrudView() override;
  // Constructs and builds a generic screen; a failing list query propagates.
  static TErpCrudView* Create(QWidget* AOwner, TErpEntity* AEntity);
  // The same for a subclass: constructed, then built, freed when building fails.
  template <class TView, class... TArgs>
  static TView* CreateAs(TArgs&&... AArgs) {
    std::unique_ptr<TView> v(new TView(std::forward<TArgs>(AArgs)...));
    v->Build();
    return v.release();
  }
  // The constructor's steps that call virtual operations: the list page, the
  // form frame, the theme, the first load.
  void Build();

  // ---- TErpPage ----
  void ApplyTheme() override;
  bool HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift) override;
  void Activated() override;
  void PrepareShot() override {}
  bool CanLeave() override;

  // ---- list ----
  void Reload();
  int64_t SelectedId() const;
  int64_t SelectedIdOrFirst() const;
  int64_t RowIdAt(int AStoredRow) const;
  bool Editing() const;
  void DeleteRecord(int64_t AId);
  // The export of the list to a file: ".csv" (any case) writes CSV, anything else XLSX.
  void ExportTo(const QString& AFileName);

  // ---- form ----
  void OpenNew();
  void OpenRecord(int64_t AId);
  void CloseForm();
  QWidget* ControlOf(const QString& AFieldName) const;
  QVariant GetValue(const QString& AFieldName) const;
  void SetValue(const QString& AFieldName, const QVariant& AValue);
  void SetFieldError(const QString& AFieldName, const QString& AText);
  void SetDirty();
  void LayoutForm();
  // Validates and saves the form; true when the record was written.
  bool Save();
  // "-" when the test does not apply; otherwise the text of the error toast
  // that stopped the save, empty when it was saved.
  QString TestSave(bool ANewRecord);

  // ---- look-ups on leaving an input (postal code, company registry) ----
  void LookupCep(class TUIInput* AInput);
  void LookupCnpj(class TUIInput* AInput);

  TErpEntity* Entity() const { return FEntity; }
  TUIDataTable* Table() const { return FTable; }
  TUIInput* SearchBox() const { return FSearch; }
  QWidget* ListPage() const { return FListPage; }
  QWidget* FormPage() const { return FFormPage; }
  TUILabel* CountLabel() const { return FCountLabel; }
  TUILabel* FormTitle() const { return FFormTitle; }
  TUILabel* FormSubtitle() const { return FFormSubtitle; }
  TUIButton* DeleteButton() const { return FBtnDelete; }
  TUIButton* SaveButton() const { return FBtnSave; }
  TUIButton* BackButton() const { return FBtnBack; }
  TUIButton* NewButton_() const { return FBtnNew; }
  TUIButton* ExportButton() const { return FBtnExport; }
  int64_t EditId() const { return FEditId; }
  bool Dirty() const { return FDirty; }
  bool Loading() const { return FLoading; }
  const QList<int64_t>& LookupIds(const QString& AFieldName) const;
  // Whether the user may change this screen's records (TErpSession::CanEdit of
  // the entity's id); without it the form only shows the record.
  bool CanEditForm() const;
  // Whether a save writes the field: not read-only, and the user holds the
  // screen's edit right and the field's own right.
  bool FieldWritable(const TErpField& AField) const;

  // Where the export button asks for a file; empty cancels. Replaceable (tests).
  static std::function<QString(const QString& ADefaultName)> ChooseExportFile;
  // Rows a list loads at most.
  static constexpr int kListLimit = 5000;
  // Pause after the last keystroke before a search goes to the database.
  static inline int SearchDelayMs = 300;
  // The list holds only the first kListLimit rows of more; its search then
  // goes through the database.
  bool ListPartial() const { return FFullCount > 0; }
  // The text searched through the database whose rows the list shows (empty: none).
  const QString& DbSearch() const { return FDbSearch; }
  // True while a search is on its way from the database.
  bool Searching() const { return FSearching; }
  // The count under the title, whole (the label may show it shortened).
  const QString& CountText() const { return FCountText; }

 protected:
  // ---- the contract of subclasses ----
  virtual void AddListColumns(TUIDataTable* ATable);
  virtual QString ListSql();
  virtual QString FormatCell(const TErpField& AField, const PgDataSet& ADataSet, int AColumn);
  virtual void LayoutExtras(QWidget* AParent, int& ATop, int AWidth);
  virtual void AfterOpen(int64_t AId);
  virtual void SaveDetails(int64_t AId);
  virtual void Validate(QStringList& AMessages);
  virtual void FieldChanged(const QString& AFieldName);
  virtual void AfterSave(int64_t AId);
  virtual void AfterNew();
  virtual void AddListButtons(QWidget* AHeader, int& ARight);
  virtual void FillForTest();

  // The condition on the listed columns for the database search, with the
  // parameters :busca and :digitos; empty while nothing is searched there.
  // Subclasses with their own ListSql add it to their where-clause.
  QString ListSearchWhere() const;

  bool FSingleRecord = false;
  TErpEntity* FEntity;

 private:
  void BuildListPage();
  void BuildFormFrame();
  void BuildControls();
  void LoadLocks(int64_t AId);
  QWidget* NewFieldControl(const TErpField& AField);
  void LoadLookup(const TErpField& AField, int64_t AKeep = 0);
  void ControlChanged(QObject* ASender);
  void ApplyDependencies();
  // Takes a CPF/CNPJ's or e-mail's error away once the field holds a valid value.
  void ClearErrorOnceValid(const QString& AFieldName);
  QString DependsText(const TErpField& AField) const;
  QVariant ReadControl(const TErpField& AField, QWidget* AControl) const;
  void PutControl(const TErpField& AField, QWidget* AControl, const QVariant& AValue);
  bool ValidateForm();
  void ReportUnique(const class EDbEngine& AError);
  void ReportRefusal(const class EDbEngine& AError);
  const TErpField* FieldOfConstraint(const QString& AConstraint) const;
  QString VersionExpr() const;
  void GoBack();
  void ExportClick();
  void MapBoolBadges();
  // Colour fields: one swatch badge per colour name in the list, its code as the hint.
  void MapColourBadges();
  void ClearInputErrors();
  void SearchChanged();
  void ShowCount(const QString& AText);
  // The rows of a search typed in the list, read off the window's thread on
  // a connection of its own; a newer search or reload drops them.
  void SearchInBackground(const QString& AText);
  struct TListRows;
  // The list's statement and the count of all its rows, for a search text.
  void ListStatements(const QString& ASearch, QString& ASql, QString& ACountSql);
  static TListRows FetchList(PgConnection& AConn, const QString& ASql, const QString& ACountSql,
                             const QString& ASearch);
  void ShowList(TListRows& ARows, const QString& ASearch);

  QWidget* FListPage = nullptr;
  QWidget* FFormPage = nullptr;
  QWidget* FListHeader = nullptr;
  TUILabel* FTitleLabel = nullptr;
  TUILabel* FCountLabel = nullptr;
  TUIInput* FSearch = nullptr;
  TUIButton* FBtnNew = nullptr;
  TUIButton* FBtnExport = nullptr;
  TUIDataTable* FTable = nullptr;
  QList<int64_t> FRowIds;
  QList<QHash<int, QString>> FRowColours;  // by row: field index -> the stored colour code
  class QTimer* FSearchTimer = nullptr;
  QString FDbSearch;
  QString FSqlSearch;  // the text the list's statements are being built for
  int FListGeneration = 0;
  bool FSearching = false;
  std::shared_ptr<IUILoaderLife> FLife;
  int64_t FFullCount = 0;
  QString FCountText;
  QWidget* FFormHeader = nullptr;
  QWidget* FFormDivider = nullptr;
  TUILabel* FFormTitle = nullptr;
  TUILabel* FFormSubtitle = nullptr;
  TUIButton* FBtnBack = nullptr;
  TUIButton* FBtnSave = nullptr;
  TUIButton* FBtnDelete = nullptr;
  TUIPanel* FScroll = nullptr;
  QWidget* FFormBody = nullptr;
  QHash<QString, QWidget*> FControls;
  QHash<QString, QList<int64_t>> FLookupIds;
  QList<TUILabel*> FSectionTitles;
  int64_t FEditId = 0;
  // Digest of the written columns as the form loaded them: a save refuses to
  // overwrite a record whose columns changed meanwhile.
  QString FRowVersion;
  // Fields whose LockSql held for the open record.
  QSet<QString> FLocked;
  bool FBuilt = false;
  bool FLoading = false;
  bool FDirty = false;
  bool FLayoutQueued = false;
};
