// Text editing: a run of edits on a single-line buffer, optionally under a
// Brazilian input mask, and the edit-mask template helpers. The caret and the
// selection stay within the text, never split a surrogate pair, and the
// masked text is always in its own masked form.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "UI.Mask.Text.h"
#include "UI.TextBuffer.h"

namespace {

void Invariants(const TUITextBuffer& b) {
  const int n = int(b.Text().size());
  FUZZ_CHECK(b.CursorPos() >= 1 && b.CursorPos() <= n + 1);
  FUZZ_CHECK(b.SelAnchor() == -1 || (b.SelAnchor() >= 1 && b.SelAnchor() <= n + 1));
  FUZZ_CHECK(b.SelectionStart() >= 1 && b.SelectionStart() + b.SelectionLength() <= n + 1);
  const int p = b.CursorPos();
  if (p > 1 && p <= n) FUZZ_CHECK(!(b.Text().at(p - 2).isHighSurrogate() && b.Text().at(p - 1).isLowSurrogate()));
  if (b.MaxLength() > 0) FUZZ_CHECK(n <= b.MaxLength());
}

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  QString Text() {
    const size_t len = Byte() % 8;
    QString s;
    for (size_t i = 0; i < len && n >= 2; ++i) {
      const uint8_t lo = Byte(), hi = Byte();
      const uint16_t u = uint16_t(lo | (hi << 8));
      // Mostly ASCII digits and letters, with room for anything.
      s += (u & 0x8000) ? QChar(char16_t(u)) : QChar(char16_t(0x20 + (u % 0x5F)));
    }
    return s;
  }
};

void Templates(const QString& mask, const QString& raw) {
  const TUIEditMask m = ParseEditMask(mask);
  const QString shown = FormatWithTemplate(m.Template, raw);
  if (raw.size() <= TemplateSlotCount(m.Template) && !m.Template.isEmpty())
    FUZZ_CHECK(StripTemplateLiterals(m.Template, shown) == raw);
  if (!m.Template.isEmpty() && !raw.isEmpty()) {
    for (int d = 0; d <= shown.size() + 2; ++d) {
      const int r = TemplateRawPos(m.Template, raw, d);
      FUZZ_CHECK(r >= 1 && r <= raw.size() + 1);
    }
  }
  for (int i = 0; i <= raw.size() + 1 && i < 64; ++i) TemplateAcceptsAt(m.Template, i, i < raw.size() ? raw.at(i) : QChar(u'x'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  Reader in{data, size};
  const auto kind = TUITextMaskKind(in.Byte() % 9);
  TUITextBuffer b;
  TUIMaskEditState state;
  b.OnChanged = [&](TUITextBuffer* buf) { state.AfterChange(*buf, kind); };
  const uint8_t max = in.Byte();
  // A mask sets its own length (its literals come on top of what was typed).
  if (kind == tmkNone) b.SetMaxLength(max < 200 ? 0 : max - 200);
  while (in.n > 0) {
    const uint8_t op = in.Byte();
    const bool extend = op & 0x80;
    switch (op % 16) {
      case 0: {
        const uint8_t lo = in.Byte(), hi = in.Byte();
        b.InsertChar(QChar(char16_t(lo | (hi << 8))));
        break;
      }
      case 1: b.InsertText(in.Text()); break;
      case 2: b.ReplaceSelection(in.Text()); break;
      case 3: b.DeleteBack(); break;
      case 4: b.DeleteForward(); break;
      case 5: b.MoveLeft(extend); break;
      case 6: b.MoveRight(extend); break;
      case 7: b.MoveHome(extend); break;
      case 8: b.MoveEnd(extend); break;
      case 9: b.MoveWordLeft(extend); break;
      case 10: b.MoveWordRight(extend); break;
      case 11: b.SetCursorPos(int(int8_t(in.Byte())), extend); break;
      case 12: b.SelectRange(int(int8_t(in.Byte())), int(int8_t(in.Byte()))); break;
      case 13: b.SelectAll(); break;
      case 14: {
        // A value set from outside goes in masked, as an input sets it.
        QString t = ApplyTextMask(kind, in.Text());
        if (b.MaxLength() > 0) t.truncate(b.MaxLength());
        b.SetText(t);
        state.Store(b);
        break;
      }
      case 15: b.ClearSelection(); break;
    }
    Invariants(b);
    if (kind != tmkNone) FUZZ_CHECK(ApplyTextMask(kind, b.Text()) == b.Text());
  }

  // The masks on their own, over text made of the whole input.
  const QString all = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  for (int k = 0; k < 9; ++k) {
    const auto K = TUITextMaskKind(k);
    const QString masked = ApplyTextMask(K, all);
    FUZZ_CHECK(ApplyTextMask(K, masked) == masked);
    FUZZ_CHECK(UnmaskText(K, masked).size() <= MaskMaxRawLength(K));
    const int caret = 1 + int(size % (all.size() + 1));
    const TUITextMaskEdit e = MaskEditStep(K, masked, 1, all, caret);
    FUZZ_CHECK(e.Cursor >= 1 && e.Cursor <= e.Text.size() + 1);
  }
  const qsizetype cut = all.indexOf(u'|');
  if (cut >= 0) Templates(all.left(cut), all.mid(cut + 1));
  return 0;
}
