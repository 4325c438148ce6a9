#pragma once
// The market niche: shelf and clothing label sheets of chosen products or of a
// received purchase order, and the item file of a label-printing scale (Toledo
// MGV "ITENSMGV.TXT" or Filizola "CADTXT.TXT") with the barcode layout the
// point of sale reads from the scale's labels. Main thread only.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "Money.h"
#include "Nimbo.Nicho.Base.h"
#include "Nimbo.Nicho.Pdf.h"

class TBalancaPreview;

// ---- scale item files ------------------------------------------------------------

// n in decimal with leading zeros to AWidth digits; a negative n gives zeros
// and one too wide gives AWidth nines.
QString NumeroFixo(int64_t ANumero, int AWidth);
// The 48 accented Latin letters to their base letter, in the same case.
QString RemoverAcentos(const QString& AText);
// RemoverAcentos, a-z in upper case, padded with blanks or cut to AWidth.
// Control characters become blanks (a line break would split the record) and
// characters outside the basic plane "?", so every character is one byte in
// the file.
QString TextoFixo(const QString& AText, int AWidth);
// The price in cents, halves to the even cent.
int64_t PrecoCentavos(Money APreco);

struct TBalancaItem {
  int64_t Plu = 0;
  QString Descricao;
  bool Pesavel = false;
  Money Preco;
  int64_t ValidadeDias = 0;
};

// One record of each format, without its line end: 114 and 39 characters.
QString LinhaToledoMgv(const TBalancaItem& AItem, const QString& ADepartamento);
QString LinhaFilizola(const TBalancaItem& AItem);

// The largest price in cents each format's price field holds.
constexpr int64_t MaxCentavosToledo = 999999;
constexpr int64_t MaxCentavosFilizola = 9999999;
// The label's barcode (2 PLU X VVVVVV D) carries four PLU digits.
constexpr int64_t MaxPluEtiqueta = 9999;

// Why an item cannot go to the scale file faithfully (a PLU the label cannot
// carry, a price its field cannot hold); empty when it can.
QString MotivoForaDoArquivo(const TBalancaItem& AItem, bool AFilizola);

// The file's lines of the items, in their order, in the Filizola format or
// the Toledo one with the department text; an item that cannot go to the file
// is left out and named in AForaDoArquivo ("description (PLU n): reason").
QStringList LinhasBalanca(const std::vector<TBalancaItem>& AItens, bool AFilizola, const QString& ADepartamento,
                          QStringList& AForaDoArquivo);
// Active products with a scale code and a current price, by scale code.
std::vector<TBalancaItem> LerItensBalanca();
// The file's bytes: every line and CR LF, in Windows-1252, no byte-order mark.
QByteArray ArquivoBalanca(const QStringList& ALinhas);
// Creates the folder with its missing parents and replaces the file in it
// whole (a scale program reading it meanwhile sees the old file or the new
// one, never half of one). Returns the file's path. Raises on failure.
QString GravarArquivoBalanca(const QString& APasta, const QString& ANome, const QStringList& ALinhas);
// Upserts the parameter "balanca_formato" ('preco' or 'peso').
void GravarBalancaFormato(const QString& AFormato);

// ---- pages ----------------------------------------------------------------------------

// One row of the label list.
struct TEtqRow {
  int64_t ProdutoId = 0;
  int64_t GradeId = 0;  // 0: no variant
  TEtiqueta Etiqueta;
};

// "etiquetas": products collected by code or from a received purchase order,
// printed as a sheet of shelf labels or clothing tags.
class TEtiquetasPage : public TNichoPage {
 public:
  explicit TEtiquetasPage(QWidget* AOwner);

  bool HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift) override;
  void Activated() override;
  void PrepareShot() override;

  // At most 50 received purchase orders, newest first.
  void CarregarPedidos();
  // Appends the label of a product (and variant) with its current price; a
  // product without one adds nothing.
  void DadosEtiqueta(int64_t AProdutoId, int64_t AGradeId, int AQuantidade);
  void AdicionarCodigo();
  void ImportarPedido();
  // Rebuilds the table and the summary from the rows.
  void Resumo();
  void GerarPdfClick();
  void Remover(int ARow);
  void Limpar();

  const std::vector<TEtqRow>& Rows() const { return FRows; }
  TUISelect* Modelo() const { return FModelo; }
  TUIInput* Codigo() const { return FCodigo; }
  TUIInput* Qtd() const { return FQtd; }
  TUISelect* Pedido() const { return FPedido; }
  TUIButton* BtnAdd() const { return FBtnAdd; }
  TUIButton* BtnImportar() const { return FBtnImportar; }
  const QList<int64_t>& PedidoIds() const { return FPedidoIds; }
  TFlexTable* Items() const { return FItems; }
  TUILabel* Info() const { return FInfo; }
  // The sheet the last "Gerar PDF" wrote.
  const QString& UltimoPdf() const { return FUltimoPdf; }

 private:
  void Layout();

  std::vector<TEtqRow> FRows;
  QList<int64_t> FPedidoIds;
  QWidget* FTop = nullptr;
  TUISelect* FModelo = nullptr;
  TUIInput* FCodigo = nullptr;
  TUIInput* FQtd = nullptr;
  TUIButton* FBtnAdd = nullptr;
  TUISelect* FPedido = nullptr;
  TUIButton* FBtnImportar = nullptr;
  TFlexTable* FItems = nullptr;
  TUILabel* FInfo = nullptr;
  QString FUltimoPdf;
};

// "balanca": the scale's item file and the label layout the point of sale reads.
class TBalancaPage : public TNichoPage {
 public:
  explicit TBalancaPage(QWidget* AOwner);

  void ApplyTheme() override;
  void Activated() override;
  void PrepareShot() override;

  // "CADTXT.TXT" for Filizola, "ITENSMGV.TXT" otherwise.
  QString NomeArquivo() const;
  // Reads the items again into the table, the file lines and the preview.
  void Rebuild();
  // Writes the file into the chosen folder, then stores the barcode layout.
  void Exportar();

  const QStringList& Lines() const { return FLines; }
  const QStringList& ForaDoArquivo() const { return FFora; }
  TUISelect* Layout() const { return FLayout; }
  TUISelect* Formato() const { return FFormato; }
  TUIInput* Depto() const { return FDepto; }
  TUIInput* Pasta() const { return FPasta; }
  TFlexTable* Items() const { return FItems; }
  TUILabel* PreviewTitle() const { return FPreviewTitle; }
  TBalancaPreview* Preview() const { return FPreview; }
  TUILabel* Info() const { return FInfo; }

 private:
  void LayoutBody();
  void ShowInfo();

  QStringList FLines;
  QStringList FFora;
  bool FPreviewBelow = false;
  QWidget* FTop = nullptr;
  TUISelect* FLayout = nullptr;
  TUISelect* FFormato = nullptr;
  TUIInput* FDepto = nullptr;
  TUIInput* FPasta = nullptr;
  TFlexTable* FItems = nullptr;
  QWidget* FPreviewPanel = nullptr;
  TUILabel* FPreviewTitle = nullptr;
  TBalancaPreview* FPreview = nullptr;
  TUILabel* FInfo = nullptr;
};

// The file's lines as read-only monospaced text, scrolled both ways, in the
// theme's subtle background.
class TBalancaPreview : public QWidget {
 public:
  explicit TBalancaPreview(QWidget* AParent);
  void SetLines(const QStringList& ALines);
  const QStringList& Lines() const { return FLines; }
  QPoint ScrollPos() const { return {FScrollX, FScrollY}; }

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  QFont TextFont() const;
  QSize ContentSize() const;
  void ScrollTo(int AX, int AY);

  QStringList FLines;
  int FScrollX = 0;
  int FScrollY = 0;
};

// Registers "etiquetas" and "balanca" with the page registry.
void RegisterMercadoPages();
