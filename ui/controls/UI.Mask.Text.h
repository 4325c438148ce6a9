#pragma once

#include <QString>

class TUITextBuffer;

// Brazilian text masks (CPF, CNPJ, phone, CEP, plate, currency, date) and the
// template;store-literals;blank edit-mask strings. Positions are 1-based.
enum TUITextMaskKind { tmkNone, tmkCPF, tmkCNPJ, tmkCpfCnpj, tmkPhone, tmkCEP, tmkPlate, tmkCurrency, tmkDate };

struct TUITextMaskEdit {
  QString Text;
  int Cursor = 1;
};

struct TUIMaskRaw {
  QString Raw;
  int RawCaret = 0;
  bool Overflow = false;
};

int MaskMaxRawLength(TUITextMaskKind Kind);
bool IsMaskChar(TUITextMaskKind Kind, QChar Ch);
bool MaskAcceptsAt(TUITextMaskKind Kind, int RawPos, QChar Ch);
QString MaskTemplate(TUITextMaskKind Kind, const QString& Raw);
QString ApplyMaskTemplate(const QString& Template, const QString& Raw);
QString FormatCurrencyMask(const QString& Digits);
TUIMaskRaw FilterMaskRaw(TUITextMaskKind Kind, const QString& Text, int Caret);
QString UnmaskText(TUITextMaskKind Kind, const QString& Text);
QString ApplyTextMask(TUITextMaskKind Kind, const QString& Text);
int CaretFromRaw(TUITextMaskKind Kind, const QString& Masked, int RawCount);
int CaretFromRight(const QString& Masked, int DigitsAfter);
TUITextMaskEdit MaskEditStep(TUITextMaskKind Kind, const QString& PrevText, int PrevCaret, const QString& NewText,
                             int NewCaret);

// Edit-mask strings ("99/99;0").
struct TUIEditMask {
  QString Template;
  bool StoreLiterals = true;
};
TUIEditMask ParseEditMask(const QString& Mask);
bool IsTemplateSlot(QChar Ch);
int TemplateSlotCount(const QString& Template);
// Whether a typed character may stand at caret position Caret under Template.
bool TemplateAcceptsAt(const QString& Template, int Caret, QChar Ch);
QString FormatWithTemplate(const QString& Template, const QString& Raw);
QString StripTemplateLiterals(const QString& Template, const QString& Value);
// Position in the displayed (templated) text of buffer position Pos.
int TemplateDisplayPos(const QString& Template, const QString& Raw, int Pos);
// Buffer position of display position DisplayPos.
int TemplateRawPos(const QString& Template, const QString& Raw, int DisplayPos);

// What an input keeps between two notifications of its buffer to run the
// edit step: the masked text and caret before the edit, and a re-entrancy flag.
struct TUIMaskEditState {
  QString PrevText;
  int PrevCursor = 1;
  bool Applying = false;
  // After a change notification (ignored while Applying): runs the edit step
  // when the text changed, puts its result into the buffer and stores the new
  // previous state. Returns whether the final text differs from the previous one.
  bool AfterChange(TUITextBuffer& B, TUITextMaskKind Kind);
  void Store(const TUITextBuffer& B);
};
