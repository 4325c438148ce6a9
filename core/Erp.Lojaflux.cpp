/*
 * Copies changed rows from the database to the web service, page by page. LojafluxBatches supplies
 * SQL that already builds the JSON, ExportToLojaflux runs it within one snapshot and hands each
 * non-empty page to PostLojafluxImport, and the cursor is saved only after the last page.
 * RunLojafluxExport wraps such a run and turns a failure into a stored message; both the
 * command-line loop and TLojafluxThread go through it. The thread sleeps on a condition variable
 * between runs and shares just the wake and terminate flags with its callers. The process-wide
 * instance is guarded by a mutex of its own.
 */
#include "Erp.Lojaflux.h"

#include <pthread.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <climits>
#include <cmath>

#include "Erp.Db.h"
#include "Erp.Migrate.h"
#include "Erp.Sync.h"
#include "HttpClient.h"
#include "PgConnection.h"

namespace {

// Names the row in sync_cursor. Reading, saving and recording an error must all use the same name,
// as another one would address a different row.
const QString kCursor = QStringLiteral("lojaflux");
constexpr int kRowsPerPage = 1000;
constexpr int kDocumentsPerPage = 200;
constexpr int kItemsPerPage = 1000;
constexpr int kHttpTimeoutMs = 60000;

// The product's reference in the service: its code, else its EAN, else one of ours.
QString Sku(const QString& p) {
  // Empty strings count as missing, like null. Products and the rows that refer to them must both
  // build the reference here, or a sale's product_sku would not match the product's sku.
  return QStringLiteral("coalesce(nullif(%1.codigo, ''), nullif(%1.ean, ''), 'nimbo-' || %1.id)").arg(p);
}

// Closes a page query: the rows as one JSON array text, the count and the last id.
QString PageColumns(const QString& rowsExpr) {
  // Expects a preceding "pg" CTE with an id column. json_agg over no rows is null, which becomes
  // "[]", the text ExportToLojaflux compares with. Count and last id come from pg rather than from
  // the JSON rows, so paging moves on even when a join or filter drops some of them.
  return QStringLiteral("select coalesce((%1), '[]')::text as linhas, "
                        "(select count(*) from pg) as n, (select coalesce(max(id), 0) from pg) as ultimo")
      .arg(rowsExpr);
}

// Documents of a page: at most kDocumentsPerPage, whose counted items add up to
// at most kItemsPerPage; the first document always goes.
QString DocumentPage(const QString& table, const QString& statusList, const QString& itemCount) {
  // The running sum does not fall as ids rise, so a page is an unbroken run of documents and its
  // highest id is a valid start for the next. With 600, 300 and 200 items the sums are 600, 900
  // and 1100, and two documents go. One with 1500 items goes alone; without the exception for the
  // first, the page would be empty and the batch would end there.
  return QStringLiteral(
             "with docs as ("
             " select d.id, (%3) as itens from %1 d"
             " where d.status in (%2) and d.sync_xid >= :c::xid8 and d.id > :u"
             " order by d.id limit %4),"
             " acumulado as (select id, row_number() over (order by id) as ordem,"
             " sum(itens) over (order by id) as soma from docs),"
             " pg as (select id from acumulado where ordem = 1 or soma <= %5)")
      .arg(table, statusList, itemCount)
      .arg(kDocumentsPerPage)
      .arg(kItemsPerPage);
}

QString PeopleSql() {
  // The cursor comparison is inclusive, so rows whose sync_xid equals it are sent again. A repeat
  // carries the same external_id, since that is the row's id.
  return QStringLiteral(
             "with pg as (select * from pessoa where sync_xid >= :c::xid8 and id > :u order by id limit %1) ")
             .arg(kRowsPerPage) +
         PageColumns(QStringLiteral(
             "select json_agg(json_build_object("
             "'external_id', p.id::text, 'name', p.nome, 'trade_name', p.fantasia, 'kind', p.tipo,"
             " 'document', nullif(p.cpf_cnpj, ''), 'phone', coalesce(nullif(p.celular, ''), p.fone),"
             " 'email', p.email, 'city', p.cidade, 'uf', p.uf,"
             " 'is_customer', p.cliente::text, 'is_supplier', p.fornecedor::text) order by p.id) from pg p"));
}

QString ProductsSql() {
  // Prices and flags are cast to text and travel as JSON strings, with the decimal digits the
  // database holds. The left join keeps products without a category.
  return QStringLiteral(
             "with pg as (select * from produto where sync_xid >= :c::xid8 and id > :u order by id limit %1) ")
             .arg(kRowsPerPage) +
         PageColumns(QStringLiteral(
                         "select json_agg(json_build_object("
                         "'external_id', p.id::text, 'name', p.descricao, 'sku', %1, 'ean', nullif(p.ean, ''),"
                         " 'unit', lower(p.unidade), 'price', p.preco_venda::text, 'cost', p.preco_custo::text,"
                         " 'category', c.nome, 'track_stock', p.controla_estoque::text,"
                         " 'min_stock', p.estoque_minimo::text, 'ncm', p.ncm) order by p.id)"
                         " from pg p left join categoria c on c.id = p.categoria_id")
                         .arg(Sku(QStringLiteral("p"))));
}

// Type 'E' becomes "entrada" and any other type "saida". The "mov-" prefix is part of the
// external_id, so changing it would give movements already sent a new identity.
QString StockSql() {
  // The page counts every movement; only those of stock-controlled products are sent.
  return QStringLiteral(
             "with pg as (select * from estoque_mov where sync_xid >= :c::xid8 and id > :u order by id limit %1) ")
             .arg(kRowsPerPage) +
         PageColumns(QStringLiteral(
                         "select json_agg(json_build_object("
                         "'external_id', 'mov-' || m.id, 'product_sku', %1,"
                         " 'kind', case when m.tipo = 'E' then 'entrada' else 'saida' end,"
                         " 'quantity', m.quantidade::text, 'unit_cost', m.custo_unit::text,"
                         " 'date', to_char(m.criado_em at time zone 'America/Sao_Paulo', 'YYYY-MM-DD')) order by m.id)"
                         " from pg m join produto p on p.id = m.produto_id where p.controla_estoque")
                         .arg(Sku(QStringLiteral("p"))));
}

QString PurchasesSql() {
  // Gives one JSON row per item, all under the purchase's external_id. As the page is cut between
  // documents, the items of one purchase are not spread over two posts. A purchase without a
  // supplier still goes, with a null name and document.
  return DocumentPage(QStringLiteral("pedido_compra"), QStringLiteral("'recebido'"),
                      QStringLiteral("select count(*) from pedido_compra_item i where i.pedido_id = d.id")) +
         QStringLiteral(" ") +
         PageColumns(QStringLiteral(
                         "select json_agg(json_build_object("
                         "'external_id', 'compra-' || d.id, 'date', to_char(d.data, 'YYYY-MM-DD'),"
                         " 'person_document', nullif(f.cpf_cnpj, ''),"
                         " 'person_name', coalesce(nullif(f.fantasia, ''), f.nome),"
                         " 'product_sku', %1, 'product_name', i.descricao, 'quantity', i.quantidade::text,"
                         " 'unit_price', i.custo_unit::text, 'discount', '0', 'status', null::text)"
                         " order by d.id, i.id)"
                         " from pg join pedido_compra d on d.id = pg.id"
                         " join pedido_compra_item i on i.pedido_id = d.id"
                         " join produto p on p.id = i.produto_id"
                         " left join pessoa f on f.id = d.fornecedor_id")
                         .arg(Sku(QStringLiteral("p"))));
}

// The order's (or sale's) own discount beyond its items' goes on its last item.
QString RemainderOnLast(const QString& lastFirst) {
  // Row number 1 in the reversed order is the last item. With an order discount of 10 and item
  // discounts of 2 and 3, the last item sends 3 + (10 - 5) = 8, and the total is 10. If the items
  // already exceed the order's discount, greatest() adds 0 instead of a negative amount.
  return QStringLiteral(
             "i.desconto + case when row_number() over (partition by d.id order by %1) = 1"
             " then greatest(d.desconto - sum(i.desconto) over (partition by d.id), 0) else 0 end")
      .arg(lastFirst);
}

QString OrdersSql() {
  // Cancelled orders are selected too, so that they are sent with the status "cancelled" rather
  // than left out. The discount is worked out in the "linhas" CTE because PostgreSQL does not
  // allow a window function inside an aggregate call such as json_agg.
  return DocumentPage(QStringLiteral("pedido_venda"), QStringLiteral("'aberto', 'faturado', 'cancelado'"),
                      QStringLiteral("select count(*) from pedido_venda_item i where i.pedido_id = d.id")) +
         QStringLiteral(
             ", linhas as ("
             " select d.id as doc, i.id as item, d.data, d.status, c.cpf_cnpj, c.nome, %1 as sku,"
             " i.descricao, i.quantidade, i.preco_unit, %2 as desconto"
             " from pg join pedido_venda d on d.id = pg.id"
             " join pedido_venda_item i on i.pedido_id = d.id"
             " join produto p on p.id = i.produto_id"
             " left join pessoa c on c.id = d.cliente_id) ")
             .arg(Sku(QStringLiteral("p")), RemainderOnLast(QStringLiteral("i.id desc"))) +
         PageColumns(QStringLiteral(
             "select json_agg(json_build_object("
             "'external_id', 'pedido-' || l.doc, 'date', to_char(l.data, 'YYYY-MM-DD'),"
             " 'person_document', nullif(l.cpf_cnpj, ''),"
             " 'person_name', coalesce(nullif(l.nome, ''), 'Consumidor final'),"
             " 'product_sku', l.sku, 'product_name', l.descricao, 'quantity', l.quantidade::text,"
             " 'unit_price', l.preco_unit::text, 'discount', l.desconto::text,"
             " 'status', case l.status when 'cancelado' then 'cancelled' when 'aberto' then 'confirmed'"
             " else 'delivered' end) order by l.doc, l.item) from linhas l"));
}

QString PosSalesSql() {
  // Cancelled items are excluded both in this count and in the join below. The two conditions must
  // agree: the page limit then counts the items really sent, and the discount remainder falls on
  // an item that is kept.
  return DocumentPage(
             QStringLiteral("venda"), QStringLiteral("'finalizada', 'cancelada'"),
             QStringLiteral("select count(*) from venda_item i where i.venda_id = d.id and not i.cancelado")) +
         QStringLiteral(
             ", linhas as ("
             " select d.id as doc, i.seq, coalesce(d.finalizada_em, d.criado_em) as quando, d.status,"
             " coalesce(nullif(c.cpf_cnpj, ''), nullif(d.cpf_nota, '')) as documento, c.nome, %1 as sku,"
             " i.descricao, i.quantidade, i.preco_unit, %2 as desconto"
             " from pg join venda d on d.id = pg.id"
             " join venda_item i on i.venda_id = d.id and not i.cancelado"
             " join produto p on p.id = i.produto_id"
             " left join pessoa c on c.id = d.cliente_id) ")
             .arg(Sku(QStringLiteral("p")), RemainderOnLast(QStringLiteral("i.seq desc, i.id desc"))) +
         PageColumns(QStringLiteral(
             "select json_agg(json_build_object("
             "'external_id', 'pdv-' || l.doc,"
             " 'date', to_char(l.quando at time zone 'America/Sao_Paulo', 'YYYY-MM-DD'),"
             " 'person_document', l.documento,"
             " 'person_name', coalesce(nullif(l.nome, ''), 'Consumidor final'),"
             " 'product_sku', l.sku, 'product_name', l.descricao, 'quantity', l.quantidade::text,"
             " 'unit_price', l.preco_unit::text, 'discount', l.desconto::text,"
             " 'status', case when l.status = 'cancelada' then 'cancelled' else 'delivered' end)"
             " order by l.doc, l.seq) from linhas l"));
}

// The JSON text of one value, as the service wrote it (strings keep their quotes).
QString JsonValueText(const QJsonValue& v) {
  if (v.isObject()) return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
  // A QJsonDocument holds only an object or an array, so a plain value is wrapped in an array and
  // the two brackets are cut off: ["x"] becomes "x" in quotes.
  const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// Keeps the joined address from getting a double slash before "api", however many slashes the
// setting ends with.
QString BaseWithoutSlash(QString base) {
  base = base.trimmed();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base;
}

void SetThreadName(const QString& name) {
  // Linux keeps 15 bytes; cut without splitting a character.
  QByteArray utf8 = name.toUtf8();
  if (utf8.size() > 15) {
    // utf8[cut] is the first byte dropped. While it is a continuation byte (10xxxxxx), its
    // character began earlier, so the cut moves back: a two-byte letter at bytes 14 and 15 is
    // dropped whole, leaving 14 bytes. After the prefix "Lojaflux: ", five bytes remain for an
    // error text.
    int cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    utf8.truncate(cut);
  }
  pthread_setname_np(pthread_self(), utf8.constData());
}

}  // namespace

std::vector<TLojafluxLote> LojafluxBatches() {
  // People and products go ahead of the rows that refer to them by document and sku. Orders and
  // point-of-sale sales share the kind "sales"; the prefixes "pedido-" and "pdv-" keep order 7 and
  // sale 7 apart.
  return {
      {QStringLiteral("people"), PeopleSql()},     {QStringLiteral("products"), ProductsSql()},
      {QStringLiteral("stock"), StockSql()},       {QStringLiteral("purchases"), PurchasesSql()},
      {QStringLiteral("sales"), OrdersSql()},      {QStringLiteral("sales"), PosSalesSql()},
  };
}

int PostLojafluxImport(const QString& baseUrl, const QString& key, const QString& kind, const QByteArray& rowsJson,
                       QString& error, const LojafluxAbort& abort) {
  const QString base = BaseWithoutSlash(baseUrl);
  // The key travels in a header: never over an unencrypted link to another machine.
  if (!HttpUrlIsSecureOrLocal(base)) {
    throw ELojaflux(QStringLiteral("O endereço do Lojaflux (%1) precisa começar com https://, para que a chave de "
                                   "integração não trafegue sem criptografia.")
                        .arg(HttpUrlForDisplay(base)));
  }
  HttpRequest rq;
  rq.Method = "POST";
  rq.Url = base + QStringLiteral("/api/v1/imports");
  rq.ConnectTimeoutMs = kHttpTimeoutMs;
  rq.ResponseTimeoutMs = kHttpTimeoutMs;
  rq.Abort = abort;
  rq.SetHeader("Content-Type", "application/json");
  rq.SetHeader("Accept", "application/json");
  rq.SetHeader("X-Api-Key", key.toUtf8());
  // The body is joined as text, with no escaping: kind must be a plain word, as those of
  // LojafluxBatches are, and rowsJson a complete JSON array.
  rq.Body = "{\"kind\":\"" + kind.toUtf8() + "\",\"source\":\"nimbo\",\"rows\":" + rowsJson + "}";

  HttpResponse resp;
  try {
    resp = HttpSend(rq);
  } catch (const EHttpTransport& e) {
    if (e.Kind() == HttpFailure::Aborted) throw ELojaflux(QStringLiteral("Exportação ao Lojaflux interrompida."));
    throw ELojaflux(QStringLiteral("Lojaflux fora do ar (%1): %2").arg(HttpUrlForDisplay(base), e.Message()));
  }
  if (resp.Status == 401) throw ELojaflux(QStringLiteral("Chave de integração do Lojaflux recusada (revogada ou errada)."));
  if (resp.Status == 403) throw ELojaflux(QStringLiteral("A chave do Lojaflux não tem o escopo imports:write."));
  // Just 201 counts as success; any other status, 200 included, ends the run with an exception.
  if (resp.Status != 201) {
    throw ELojaflux(QStringLiteral("Lojaflux respondeu HTTP %1 ao importar %2: %3")
                        .arg(resp.Status)
                        .arg(kind, HttpBodyPrefix(resp.Body, 300)));
  }

  const QJsonDocument doc = QJsonDocument::fromJson(resp.Body);
  // An answer without a "data" object counts as no failed rows and leaves error untouched.
  if (!doc.isObject() || !doc.object().value(QStringLiteral("data")).isObject()) return 0;
  const QJsonObject data = doc.object().value(QStringLiteral("data")).toObject();
  int failed = 0;
  const QJsonValue f = data.value(QStringLiteral("failed"));
  if (f.isDouble()) {
    const double d = f.toDouble();
    // The range is tested before the cast, since converting a double that does not fit an int is
    // undefined. A fractional or out-of-range count is ignored and failed stays 0.
    if (std::isfinite(d) && d == std::trunc(d) && d >= INT_MIN && d <= INT_MAX) failed = static_cast<int>(d);
  }
  const QJsonValue errors = data.value(QStringLiteral("errors"));
  if (errors.isArray() && !errors.toArray().isEmpty()) {
    error = kind + QStringLiteral(": ") + JsonValueText(errors.toArray().first());
  }
  return failed;
}

TLojafluxResultado ExportToLojaflux(PgConnection& conn, const LojafluxAbort& abort) {
  TLojafluxResultado res;
  auto cfg = conn.Open(QStringLiteral(
      "select lojaflux_ativo, lojaflux_url, coalesce(lojaflux_chave, '') as chave from empresa order by id limit 1"));
  if (cfg->Eof()) return res;
  const bool on = cfg->FieldByName(QStringLiteral("lojaflux_ativo")).AsBoolean();
  const QString url = cfg->FieldByName(QStringLiteral("lojaflux_url")).AsString().trimmed();
  const QString key = cfg->FieldByName(QStringLiteral("chave")).AsString();
  // Without an address there is nowhere to send: the same as switched off.
  if (!on || key.isEmpty() || url.isEmpty()) return res;

  // The next cursor is obtained before the first page is read but saved only once all pages are
  // through. An exception in between keeps the old cursor, so the following run repeats the pages
  // already sent.
  const QString cursor = ReadSyncCursor(conn, kCursor);
  const QString next = BeginSyncSnapshot(conn);
  try {
    for (const TLojafluxLote& lote : LojafluxBatches()) {
      // Starts over for each batch, because ids belong to the batch's own table.
      qint64 last = 0;
      for (;;) {
        if (abort && abort()) throw ELojaflux(QStringLiteral("Exportação ao Lojaflux interrompida."));
        auto page = conn.Open(lote.Sql, {cursor, QVariant::fromValue<qint64>(last)});
        const QByteArray rows = page->Fields(0).AsString().toUtf8();
        const int n = page->Fields(1).AsInteger();
        last = page->Fields(2).AsLargeInt();
        // A page can hold only movements of products without stock control: rows is then "[]"
        // while n is above zero. Nothing is posted, but the loop goes on from the new last id.
        if (rows != "[]") {
          QString error;
          res.Recusadas += PostLojafluxImport(url, key, lote.Kind, rows, error, abort);
          if (res.Erro.isEmpty()) res.Erro = error;
        }
        res.Enviadas += n;
        // Ends on an empty page, not on a short one, as document pages are often short. 2500
        // people take four queries: 1000, 1000, 500 and 0 rows.
        if (n == 0) break;
      }
    }
  } catch (...) {
    // The snapshot is closed on failure as well, because RunLojafluxExport then writes the error
    // through the same connection.
    try {
      EndSyncSnapshot(conn);
    } catch (...) {
      // The run's own failure is the one worth reporting.
    }
    // The inner handler has ended by now, so this rethrows the original exception even if closing
    // the snapshot failed too.
    throw;
  }
  EndSyncSnapshot(conn);
  // Rows the service refused do not throw, so such a run gets here as well and stores its first
  // error along with the new cursor.
  SaveSyncCursor(conn, kCursor, next, res.Erro);
  return res;
}

bool RunLojafluxExport(PgConnection& conn, const LojafluxAbort& abort) {
  try {
    ExportToLojaflux(conn, abort);
    return true;
  } catch (const std::exception& e) {
    const QString message = dynamic_cast<const Exception*>(&e) ? static_cast<const Exception&>(e).Message()
                                                               : QString::fromUtf8(e.what());
    try {
      // An existing row changes only its error and keeps its xid, so the cursor stays. A first run
      // that fails creates the row with '0', which no xid8 is below.
      conn.Exec(QStringLiteral("insert into sync_cursor (nome, xid, erro) values (:n, '0', :e) "
                               "on conflict (nome) do update set erro = excluded.erro"),
                {kCursor, message});
    } catch (...) {
      // A lost connection cannot record anything; the next run tries again.
    }
    return false;
  }
}

int RunLojafluxSyncMode(PgConnection& conn, const QString& switchValue) {
  RunMigrations(conn);
  const bool loop = switchValue.compare(QStringLiteral("loop"), Qt::CaseInsensitive) == 0;
  for (;;) {
    // In loop mode a failed run does not end the program: its code is dropped and another run
    // follows after the interval. An exception from RunMigrations, however, leaves the function.
    const int code = RunLojafluxExport(conn) ? 0 : 1;
    if (!loop) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(TLojafluxThread::kIntervalMs));
  }
}

TLojafluxThread::TLojafluxThread(ConnectionFactory connect) : connect_(std::move(connect)) {
  // Must come before the thread starts, since Execute reads connect_ without a lock.
  if (!connect_) connect_ = [] { return NewConfiguredConnection(); };
  thread_ = std::thread([this] { Execute(); });
}

TLojafluxThread::~TLojafluxThread() {
  // The join cannot be left out: Execute uses this object's members, and destroying a joinable
  // std::thread ends the process.
  Terminate();
  WaitFor();
}

void TLojafluxThread::Kick() {
  {
    // Setting the flag under the mutex closes the gap between the waiter's test of wake_ and its
    // sleep, where a notification would be lost.
    std::lock_guard lock(mutex_);
    wake_ = true;
  }
  wakeCv_.notify_all();
}

void TLojafluxThread::Terminate() {
  // Set before the kick. In the other order the thread could wake, still read false, finish
  // another run and then sleep the whole interval, with WaitFor blocked meanwhile.
  terminated_ = true;
  Kick();
}

void TLojafluxThread::WaitFor() {
  // The test lets the destructor call this again after an explicit WaitFor.
  if (thread_.joinable()) thread_.join();
}

void TLojafluxThread::Execute() {
  SetThreadName(QStringLiteral("Lojaflux"));
  const LojafluxAbort abort = [this] { return terminated_.load(); };
  while (!terminated_) {
    try {
      // The factory must return a connection or throw, as the result is dereferenced unchecked.
      // The connection is closed at the end of the try block, so none is held during the wait.
      // Failures of the export itself are recorded by RunLojafluxExport; the handlers below mainly
      // serve a failed connect.
      std::unique_ptr<PgConnection> conn = connect_();
      RunLojafluxExport(*conn, abort);
    } catch (const Exception& e) {
      SetThreadName(QStringLiteral("Lojaflux: ") + e.Message());
    } catch (const std::exception& e) {
      SetThreadName(QStringLiteral("Lojaflux: ") + QString::fromUtf8(e.what()));
    }
    std::unique_lock lock(mutex_);
    // The predicate ignores spurious wake-ups and returns at once if a kick came during the run.
    // Several kicks before this point merge into one run, as wake_ is a flag and not a count.
    wakeCv_.wait_for(lock, std::chrono::milliseconds(kIntervalMs), [this] { return wake_; });
    wake_ = false;
  }
}

namespace {
std::mutex gThreadMutex;
std::unique_ptr<TLojafluxThread> gThread;
}  // namespace

void StartLojafluxThread() {
  std::lock_guard lock(gThreadMutex);
  // A second start while a thread exists changes nothing; after a stop, a new one can be started.
  if (!gThread) gThread = std::make_unique<TLojafluxThread>();
}

void StopLojafluxThread() {
  // The pointer is moved out under the lock but destroyed after it is released. Joining may take a
  // while, and a concurrent start or kick would otherwise block until the thread has ended.
  std::unique_ptr<TLojafluxThread> thread;
  {
    std::lock_guard lock(gThreadMutex);
    thread = std::move(gThread);
  }
  thread.reset();  // terminates, wakes and waits
}

void KickLojafluxThread() {
  std::lock_guard lock(gThreadMutex);
  // Without a running thread the kick is dropped, not remembered; a thread started later runs at
  // once anyway.
  if (gThread) gThread->Kick();
}
