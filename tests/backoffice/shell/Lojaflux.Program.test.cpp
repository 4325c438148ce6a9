// The real Lojaflux program in its unattended modes, each run staged in a
// folder of its own (program, db/ and an erp.ini that points at a scratch
// database of the test cluster), as a table of cases per mode.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "Erp.Session.h"
#include "FakeHttpServer.h"
#include "LojafluxStage.h"
#include "Erp.Migrate.h"
#include "PgConnection.h"
#include "TestDb.h"

namespace {

// Average brightness from 0 to 255, weighted by how strongly the eye sees each colour (the Rec.
// 709 weights). Every fourth pixel in each direction is enough: a 1440 x 900 picture gives 360 x
// 225 = 81000 samples.
double MeanLuminance(const QImage& AImage) {
  double sum = 0;
  // A fixed format gives pixel() plain RGB values whatever format the picture was loaded in.
  const QImage img = AImage.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < img.height(); y += 4)
    for (int x = 0; x < img.width(); x += 4) {
      const QRgb c = img.pixel(x, y);
      sum += 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c);
    }
  return sum / ((img.height() / 4.0) * (img.width() / 4.0));
}

}  // namespace

class LojafluxProgram : public DbTest {};

// Runs the whole screen test and reads its report from the end: an empty piece after the last CR
// LF, the verdict, then the screens that have no form to test.
TEST_F(LojafluxProgram, ScreenTestReportsEveryScreen) {
  const QString db = DemoDatabase();
  LojafluxStage s;
  // The ini names a different database, so the run can only succeed if --banco takes precedence
  // over it.
  s.WriteIni(QStringLiteral("outro_banco_qualquer"));
  const ProgramRun r = s.Start({"--testar-telas", "r.txt", "--banco", db});
  ASSERT_EQ(r.Code, 0) << qPrintable(r.Out) << s.Read("r.txt").constData();
  const QByteArray report = s.Read("r.txt");
  ASSERT_TRUE(report.startsWith("\xEF\xBB\xBF"));
  // Skips the three bytes of the UTF-8 byte order mark checked just above.
  const QStringList lines = QString::fromUtf8(report.mid(3)).split(QStringLiteral("\r\n"));
  // Guards the reads of the second and third lines from the end.
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines.last(), QString());  // every line ends with CR LF
  EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("TUDO OK"));
  const QString without = lines[lines.size() - 3];
  EXPECT_TRUE(without.startsWith(QStringLiteral("Sem cadastro para testar (relatórios e telas próprias): ")));
  // Splits at spaces and compares whole words, so an id that is merely part of a longer one does
  // not count.
  for (const char* id : {"aparencia", "curva-abc", "contas-receber", "balanca"})
    EXPECT_TRUE(without.split(QLatin1Char(' ')).contains(QLatin1String(id))) << id;
  EXPECT_FALSE(without.split(QLatin1Char(' ')).contains(QStringLiteral("painel")));
  EXPECT_FALSE(QString::fromUtf8(report).contains(kStageAdminPassword));
  DropDatabase(db);
}

// A screen whose save the database refuses is reported, and the run ends with exit 1.
TEST_F(LojafluxProgram, ScreenTestReportsAFailureWithExitOne) {
  const QString db = DemoDatabase();
  {
    auto conn = PgConnection::Connect(DbTest::RoleParams(db));
    // "not valid" spares the rows already in the table, while check (false) refuses every later
    // insert or update. Saving a brand therefore fails and the existing data stays in place.
    conn->Exec(QStringLiteral("alter table marca add constraint marca_sem_gravacao check (false) not valid"));
  }
  LojafluxStage s;
  s.WriteIni(QStringLiteral("outro_banco_qualquer"));
  const ProgramRun r = s.Start({"--testar-telas", "r.txt", "--banco", db});
  EXPECT_EQ(r.Code, 1) << qPrintable(r.Out);
  const QString report = QString::fromUtf8(s.Read("r.txt"));
  EXPECT_TRUE(report.contains(QStringLiteral("FALHOU marcas novo"))) << qPrintable(report);
  // One screen's failure must not stop the run: the others are still tested and reported.
  EXPECT_TRUE(report.contains(QStringLiteral("ok     clientes novo"))) << qPrintable(report);
  EXPECT_FALSE(report.contains(QStringLiteral("TUDO OK")));
  EXPECT_TRUE(report.trimmed().endsWith(QStringLiteral("FALHA(S)"))) << qPrintable(report);
  DropDatabase(db);
}

// Each way a mode can fail before it starts must end with exit 1 and a readable message in the
// file that mode writes, without any password in the file or the output. The shop's database is
// also counted before and after, to show that nothing was added.
TEST_F(LojafluxProgram, ModeErrorsEndWithTheirMessageAndNeverThePassword) {
  const QString db = DemoDatabase();
  // A shop's database (data, no scratch mark): the screen test writes nothing into it.
  const QString loja = CreateDatabase(true);
  // Counted before any run and compared at the end. Sales, exchange vouchers and paid titles are
  // added into one figure, as a change in any one of them is enough to fail.
  qlonglong marcas = 0, vendas = 0;
  {
    auto conn = PgConnection::Connect(RoleParams(loja));
    LoadDemoData(*conn);
    marcas = conn->Scalar(QStringLiteral("select count(*) from marca")).toLongLong();
    vendas = conn->Scalar(QStringLiteral("select (select count(*) from vale_troca) + (select count(*) from venda) + "
                                         "(select count(*) from titulo where status = 'pago')"))
                 .toLongLong();
  }
  struct Case {
    const char* Name;
    QStringList Args;
    // Null and wrong are separate cases: without the variable the program must also stop at the
    // login.
    QString Password;  // null: unset
    // False makes WriteIni describe a server that cannot be reached, which gives the database
    // engine's error instead of a login failure.
    bool Reachable;
    const char* File;
    QString Expected;  // the start of the file
    QString IniDb = {};  // the database of erp.ini; empty: the scratch one
  };
  const QString wrong = QStringLiteral("senha-errada-9876");
  const std::vector<Case> cases = {
      {"sem --banco", {"--testar-telas", "r.txt"}, kStageAdminPassword, true, "r.txt",
       "Exception: Informe --banco <banco descartável>"},
      {"senha errada", {"--testar-telas", "r.txt", "--banco", db}, wrong, true, "r.txt",
       "Exception: O login do administrador falhou no modo --testar-telas"},
      {"senha ausente", {"--testar-telas", "r.txt", "--banco", db}, QString(), true, "r.txt",
       "Exception: O login do administrador falhou no modo --testar-telas"},
      {"banco inalcançável", {"--testar-telas", "r.txt", "--banco", db}, kStageAdminPassword, false, "r.txt",
       "EDbEngine: "},
      {"banco com dados", {"--testar-telas", "r.txt", "--banco", loja}, kStageAdminPassword, true, "r.txt",
       QStringLiteral("Exception: O banco %1 tem dados e não é um banco descartável de teste").arg(loja)},
      {"shot, senha errada", {"--shot", "fotos", "--ids", "painel"}, wrong, true, "fotos/erro.txt",
       "Exception: O login do administrador falhou no modo --shot"},
      {"shot, banco inalcançável", {"--shot", "fotos", "--ids", "painel"}, kStageAdminPassword, false, "fotos/erro.txt",
       "EDbEngine: "},
      {"shot, banco com dados", {"--shot", "fotos", "--ids", "trocas:fluxo,contas-receber:fluxo"}, kStageAdminPassword,
       true, "fotos/erro.txt",
       QStringLiteral("Exception: O banco %1 tem dados e não é um banco descartável de teste: --shot grava").arg(loja),
       loja},
  };
  // Each case gets its own stage, so a file left by an earlier run cannot pass for this one's.
  for (const Case& c : cases) {
    LojafluxStage s;
    s.WriteIni(c.IniDb.isEmpty() ? db : c.IniDb, c.Reachable);
    const ProgramRun r = s.Start(c.Args, c.Password);
    EXPECT_EQ(r.Code, 1) << c.Name << ": " << qPrintable(r.Out);
    const QByteArray file = s.Read(QString::fromLatin1(c.File));
    // Unlike the successful report, the error file starts directly with the message, without a
    // byte order mark.
    EXPECT_FALSE(file.startsWith("\xEF\xBB\xBF")) << c.Name;
    EXPECT_TRUE(QString::fromUtf8(file).startsWith(c.Expected)) << c.Name << ": " << file.constData();
    const PgConnectParams p = RoleParams(db);
    // The database role's password is looked for as well, because connection errors are a place
    // where it could slip out.
    for (const QString& secret : {kStageAdminPassword, wrong, p.password}) {
      EXPECT_FALSE(file.contains(secret.toUtf8())) << c.Name;
      EXPECT_FALSE(r.Out.contains(secret)) << c.Name;
    }
    // No picture may be taken once the mode has been refused.
    EXPECT_FALSE(QFile::exists(s.Dir + QStringLiteral("/fotos/painel.png"))) << c.Name;
  }
  // The point of sale's tour finishes a sale with its NFC-e: not in a shop's database either.
  {
    LojafluxStage s;
    s.WriteIni(loja);
    EXPECT_EQ(s.StartPdv({QStringLiteral("--shot"), QStringLiteral("fotos")}).Code, 1);
    EXPECT_TRUE(QString::fromUtf8(s.Read("fotos/erro.txt"))
                    .startsWith(QStringLiteral("Exception: O banco %1 tem dados e não é um banco descartável").arg(loja)))
        << s.Read("fotos/erro.txt").constData();
  }
  {
    auto conn = PgConnection::Connect(RoleParams(loja));
    EXPECT_EQ(conn->Scalar(QStringLiteral("select count(*) from marca")).toLongLong(), marcas);
    EXPECT_EQ(conn->Scalar(QStringLiteral("select (select count(*) from vale_troca) + (select count(*) from venda) + "
                                          "(select count(*) from titulo where status = 'pago')"))
                  .toLongLong(),
              vendas);
    // The refused runs must not have marked the shop's database as a scratch one either, or the
    // next run would accept it.
    EXPECT_FALSE(IsScratchDatabase(*conn));
  }
  DropDatabase(loja);
  DropDatabase(db);
}

namespace {

// The database `AFrom` copied into a new one the way a shop restores its
// server in one transaction: a custom dump through "pg_restore
// --single-transaction", or a plain one through "psql -1 -f". Every row of
// the copy, the migrations' records included, carries the same transaction id.
QString Restaurado(const QString& AFrom, bool APgRestore, const QString& ADir) {
  // Created with false, unlike the databases that are filled directly, because the dump brings its
  // own tables. The caller has to drop the result.
  const QString to = DbTest::CreateDatabase(false);
  const PgConnectParams p = DbTest::RoleParams(AFrom);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The PostgreSQL tools take the password from this variable; without it they could stop to ask
  // for one.
  env.insert(QStringLiteral("PGPASSWORD"), p.password);
  const QStringList conn{QStringLiteral("-h"), p.host, QStringLiteral("-p"), QString::number(p.port),
                         QStringLiteral("-U"), p.user};
  // The name depends only on the format, so calls that share a folder overwrite the earlier dump.
  // That works because each call restores its file before it returns.
  const QString file = ADir + (APgRestore ? QStringLiteral("/loja.dump") : QStringLiteral("/loja.sql"));
  const auto run = [&](const QString& AProgram, const QStringList& AArgs) {
    QProcess proc;
    proc.setProcessEnvironment(env);
    // Joins the error output to the normal one, so the failure message below shows what the tool
    // complained about.
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(AProgram, conn + AArgs);
    EXPECT_TRUE(proc.waitForFinished(60000)) << qPrintable(AProgram);
    EXPECT_EQ(proc.exitCode(), 0) << qPrintable(AProgram) << ": " << proc.readAll().constData();
  };
  // The custom format (-Fc) is read by pg_restore, the plain one (-Fp) is a script for psql.
  run(QStringLiteral("pg_dump"), {APgRestore ? QStringLiteral("-Fc") : QStringLiteral("-Fp"), QStringLiteral("-f"), file, AFrom});
  if (APgRestore)
    run(QStringLiteral("pg_restore"), {QStringLiteral("--single-transaction"), QStringLiteral("-d"), to, file});
  else
    run(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                 QStringLiteral("-1"), QStringLiteral("-f"), file, QStringLiteral("-d"), to});
  return to;
}

}  // namespace

// A shop set up on a new database (company, certificate, CSC, its
// administrator) but with no products yet is no empty database, and neither
// is one that sells, nor their copies restored in one transaction. The
// back office's two modes and the till's tour refuse each, name what they
// found and write nothing, though the administrator's password is right; a
// fresh database (its own restored copy too) is still taken.
TEST_F(LojafluxProgram, AShopIsKnownByWhatItHoldsAndRefusedUntouchedByEveryMode) {
  // Stands for a shop that is configured but has sold nothing: only the company and the user are
  // filled in, so checks that look at products or sales alone would take it for empty.
  const QString montada = CreateDatabase(true);
  {
    auto conn = PgConnection::Connect(RoleParams(montada));
    conn->Exec(QStringLiteral("update empresa set razao_social = 'Armarinho da Dona Ltda', cnpj = '11222333000181', "
                              "fiscal_modo = 'local', csc_id = '000001', csc_token = 'CSC-DA-LOJA-0123456789', "
                              "certificado_pfx = '\\x3082'::bytea, certificado_titular = 'ARMARINHO DA DONA LTDA'"));
    // Hashes the password the stage really uses, so the login would succeed and a refusal can only
    // come from the contents of the database.
    conn->Exec(QStringLiteral("insert into usuario (nome, login, perfil, senha_hash) values ('Dona', 'admin', 'admin', :h)"),
               {TErpSession::PasswordHash(QStringLiteral("admin"), kStageAdminPassword)});
  }
  const QString vendendo = CreateDatabase(true);
  {
    auto conn = PgConnection::Connect(RoleParams(vendendo));
    // Each insert selects from tables that hold a single row, so every statement adds exactly one:
    // one sale and one line of 2 x 4.5 = 9.
    conn->ExecScript(QStringLiteral(
        "insert into usuario (nome, login, perfil) values ('Dona', 'dona', 'admin');"
        "insert into produto (codigo, descricao, preco_venda) values ('L1', 'Linha', 4.5);"
        "insert into venda (pdv, operador_id, status, subtotal, total, finalizada_em) "
        "  select 1, id, 'finalizada', 9, 9, now() from usuario;"
        "insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, total) "
        "  select v.id, 1, p.id, 'Linha', 2, 4.5, 9 from venda v, produto p;"));
  }
  const QString vazio = CreateDatabase(true);
  // Holds the dump files and is deleted with them at the end of the test.
  QTemporaryDir dumps;
  struct Banco {
    const char* what;
    QString name;
    const char* found;  // named in the refusal; empty: taken
  };
  std::vector<Banco> bancos;
  // Both shops go through both ways of restoring, which makes four databases to refuse; the empty
  // one added after the loop must be accepted.
  for (bool pgRestore : {true, false}) {
    bancos.push_back({pgRestore ? "montada, pg_restore -1" : "montada, psql -1", Restaurado(montada, pgRestore, dumps.path()),
                      "Há registros em: empresa, usuario."});
    bancos.push_back({pgRestore ? "vendendo, pg_restore -1" : "vendendo, psql -1",
                      Restaurado(vendendo, pgRestore, dumps.path()),
                      "Há registros em: produto, usuario, venda, venda_item."});
  }
  bancos.push_back({"vazio, psql -1", Restaurado(vazio, false, dumps.path()), ""});
  // Sums a database up as one text: the company's whole row, the logins, several row counts and
  // the comment on the database itself. Comparing it before and after shows changes in any of
  // these. The coalesce calls are needed because one null would turn the whole concatenation into
  // null.
  const auto estado = [](const QString& ABanco) {
    auto conn = PgConnection::Connect(RoleParams(ABanco));
    return conn->Scalar(QStringLiteral("select (select row(e.*)::text from empresa e) || ' ' || "
                                       "coalesce((select string_agg(login, ',' order by id) from usuario), '-') || ' ' || "
                                       "(select count(*) from venda) || ' ' || (select count(*) from titulo) || ' ' || "
                                       "(select count(*) from pessoa) || ' ' || (select count(*) from produto) || ' ' || "
                                       "(select count(*) from estoque_mov) || ' ' || (select count(*) from caixa) || ' ' || "
                                       "coalesce(shobj_description((select oid from pg_database "
                                       "where datname = current_database()), 'pg_database'), '-')"))
        .toString();
  };
  struct Modo {
    const char* name;
    bool pdv;
    QStringList args;  // "%b": the database
    const char* file;
    const char* mode;
  } modos[] = {
      {"testar-telas", false, {"--testar-telas", "r.txt", "--banco", "%b"}, "r.txt", "--testar-telas"},
      {"shot", false, {"--shot", "fotos", "--ids", "painel"}, "fotos/erro.txt", "--shot"},
      {"shot do PDV", true, {"--shot", "fotos"}, "fotos/erro.txt", "--shot"},
  };
  for (const Banco& b : bancos) {
    SCOPED_TRACE(b.what);
    // An empty text marks the database that must be accepted.
    if (!*b.found) {
      // Taken: judged and prepared as the modes do, without running a tour.
      auto conn = PgConnection::Connect(RoleParams(b.name));
      // The restored tables do hold rows, but those came from the migrations and must not be taken
      // for a shop's data, even though the restore gave them all one transaction id.
      EXPECT_EQ(TablesWrittenBeyondMigrations(*conn), QStringList());
      // Accepting the database also marks it as scratch, which the next line confirms.
      RequireScratchDatabase(*conn, QStringLiteral("--shot"), b.name);
      EXPECT_TRUE(IsScratchDatabase(*conn));
      continue;
    }
    // Taken once before the modes run, so each of them is compared with the untouched state.
    const QString antes = estado(b.name);
    for (const Modo& m : modos) {
      SCOPED_TRACE(m.name);
      LojafluxStage s;
      s.WriteIni(b.name);
      QStringList args = m.args;
      // Only --testar-telas names its database in the arguments; the others get it from the
      // erp.ini written above.
      args.replaceInStrings(QStringLiteral("%b"), b.name);
      const ProgramRun r = m.pdv ? s.StartPdv(args) : s.Start(args);
      EXPECT_EQ(r.Code, 1) << qPrintable(r.Out);
      const QString erro = QString::fromUtf8(s.Read(QString::fromLatin1(m.file)));
      EXPECT_TRUE(erro.startsWith(QStringLiteral("Exception: O banco %1 tem dados e não é um banco descartável de teste: %2")
                                      .arg(b.name, QLatin1String(m.mode))))
          << qPrintable(erro);
      // The tables found come last in the message, so this also fails if an extra one is listed.
      EXPECT_TRUE(erro.endsWith(QString::fromUtf8(b.found))) << qPrintable(erro);
      EXPECT_EQ(estado(b.name), antes);
    }
  }
  for (const Banco& b : bancos) DropDatabase(b.name);
  DropDatabase(montada);
  DropDatabase(vendendo);
  DropDatabase(vazio);
}

TEST_F(LojafluxProgram, ShotsWriteExactlyTheStepsAskedFor) {
  const QString db = DemoDatabase();
  struct Case {
    QString Ids;
    QStringList Files;
  };
  // The first list mixes commas, a space and quotes as separators and names painel twice, which
  // must still give one file. tema-escuro and recarregar-modulos are steps that act without
  // leaving a picture.
  const std::vector<Case> cases = {
      {"painel,aparencia,\"curva-abc\" tema-escuro,painel,lotes,recarregar-modulos",
       {"aparencia.png", "curva-abc.png", "lotes.png", "painel.png"}},
      {"login,painel", {"login.png", "painel.png"}},
  };
  for (const Case& c : cases) {
    LojafluxStage s;
    s.WriteIni(db);
    const ProgramRun r = s.Start({"--shot", "fotos", "--ids", c.Ids, "--modulos", "basico"});
    ASSERT_EQ(r.Code, 0) << qPrintable(c.Ids + ": " + r.Out) << s.Read("fotos/erro.txt").constData();
    // Sorted by name, so the expected lists are written alphabetically and not in the order of the
    // steps.
    QStringList files = QDir(s.Dir + QStringLiteral("/fotos")).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, c.Files) << qPrintable(c.Ids);
    for (const QString& f : files) {
      const QImage img(s.Dir + QStringLiteral("/fotos/") + f);
      EXPECT_EQ(img.size(), f == "login.png" ? QSize(1000, 620) : QSize(1440, 900)) << qPrintable(f);
    }
  }
  // The dark steps are darker than the light ones.
  LojafluxStage s;
  s.WriteIni(db);
  // The steps run in order: those before tema-escuro are light and those after it dark. The suffix
  // in curva-abc:x gives the second picture of the same screen a file name of its own.
  const ProgramRun dark = s.Start({"--shot", "fotos", "--ids", "aparencia,curva-abc,tema-escuro,painel,curva-abc:x"});
  ASSERT_EQ(dark.Code, 0) << qPrintable(dark.Out) << s.Read("fotos/erro.txt").constData();
  const QString f = s.Dir + QStringLiteral("/fotos/");
  // The margin of 40 on a scale of 255 keeps small differences in content from passing for a
  // change of theme.
  EXPECT_LT(MeanLuminance(QImage(f + "curva-abc-x.png")) + 40, MeanLuminance(QImage(f + "curva-abc.png")));
  EXPECT_LT(MeanLuminance(QImage(f + "painel.png")) + 40, MeanLuminance(QImage(f + "aparencia.png")));
  DropDatabase(db);
}

// Runs two flows that really operate the screens, then checks the log they write: two lines for
// each flow.
TEST_F(LojafluxProgram, NicheFlowsRunAndLogWhatTheyObserved) {
  const QString db = DemoDatabase();
  LojafluxStage s;
  s.WriteIni(db);
  const ProgramRun r = s.Start({"--shot", "fotos", "--ids", "condicionais:fluxo,trocas:fluxo", "--modulos",
                                "grade,condicional,troca"});
  ASSERT_EQ(r.Code, 0) << qPrintable(r.Out) << s.Read("fotos/erro.txt").constData();
  const QStringList lines = QString::fromUtf8(s.Read("fotos/fluxos.txt")).split(QStringLiteral("\r\n"));
  // Four lines and the empty piece after the last CR LF. It is an ASSERT because the lines are
  // read by index below.
  ASSERT_EQ(lines.size(), 5) << qPrintable(lines.join(u'|'));
  EXPECT_EQ(lines[0], "condicionais: Espaço na 1ª peça -> devolvido 1 de 1; alterada=True");
  // Numbers given by the database are matched by pattern, while the wording around them must be
  // exact.
  EXPECT_TRUE(lines[1].contains(QRegularExpression("^condicionais: Condicional nº \\d+ -> Fechada · virou o pedido \\d+$")))
      << qPrintable(lines[1]);
  EXPECT_TRUE(lines[2].startsWith("trocas: Espaço -> devolver ")) << qPrintable(lines[2]);
  EXPECT_TRUE(lines[3].contains(QRegularExpression("^trocas: venda \\d+, já devolvido do 1º item = \\d+, vale VT\\d{6} ")))
      << qPrintable(lines[3]);
  EXPECT_EQ(lines[4], QString());
  for (const char* f : {"condicionais-fluxo.png", "trocas-fluxo.png"})
    EXPECT_TRUE(QFile::exists(s.Dir + "/fotos/" + f)) << f;
  DropDatabase(db);
}

TEST_F(LojafluxProgram, SyncExportsToTheServiceAndKeepsItsRefusal) {
  struct Case {
    int Status;
    int ExitCode;
    bool ErrorKept;
  };
  // An accepted export and a refused key. Each case has its own database, so the error kept by one
  // cannot be seen by the other.
  for (const Case& c : {Case{201, 0, false}, Case{401, 1, true}}) {
    const QString db = DemoDatabase();
    FakeHttpServer service([&](const FakeHttpRequest&) {
      return c.Status == 201 ? FakeHttpResponse::Json(201, R"({"data":{"created":1,"failed":0,"errors":[]}})")
                             : FakeHttpResponse::Json(401, R"({"message":"Unauthenticated."})");
    });
    {
      auto conn = PgConnection::Connect(RoleParams(db));
      // Points the store at the local fake server, so the program makes real HTTP requests without
      // leaving the machine.
      conn->Exec(QStringLiteral("update empresa set lojaflux_ativo = true, lojaflux_url = :u,"
                                " lojaflux_chave = 'chave-de-teste'"),
                 {service.BaseUrl()});
    }
    LojafluxStage s;
    s.WriteIni(db);
    // The null password leaves the variable unset: synchronising has to work without an
    // administrator's login.
    const ProgramRun r = s.Start({"--sincronizar"}, QString());
    EXPECT_EQ(r.Code, c.ExitCode) << c.Status << ": " << qPrintable(r.Out);
    EXPECT_GE(service.RequestCount(), 1u) << c.Status;
    auto conn = PgConnection::Connect(RoleParams(db));
    // The coalesce makes "no error recorded" an empty string, which the successful case expects.
    const QString erro =
        conn->Scalar(QStringLiteral("select coalesce(erro, '') from sync_cursor where nome = 'lojaflux'")).toString();
    if (c.ErrorKept)
      EXPECT_EQ(erro, QStringLiteral("Chave de integração do Lojaflux recusada (revogada ou errada)."));
    else
      EXPECT_EQ(erro, QString());
    EXPECT_FALSE(r.Out.contains(QStringLiteral("chave-de-teste")));
    // Closes the connection first, because PostgreSQL does not drop a database that still has a
    // session open.
    conn.reset();
    DropDatabase(db);
  }
}

// Uses no database at all: the two programs must print their help and end before they look for a
// server or a display.
TEST(LojafluxPrograms, HelpPrintsTheModesAndOpensNothing) {
  struct Case {
    const char* Program;
    const char* Switch;
    QStringList Mentions;
  };
  const std::vector<Case> cases = {
      {"Lojaflux", "--help", {"--testar-telas", "--banco", "--shot", "--ids", "--modulos", "--sincronizar", "--help"}},
      {"Lojaflux", "-h", {"--shot"}},
      {"LojafluxPdv", "--help", {"--shot", "--help", "erp.ini"}},
  };
  for (const Case& c : cases) {
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The tests may themselves run with a platform plugin chosen in the environment; the child
    // would inherit it and hide a dependence on a window system.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));  // no window system: help needs none
    proc.setProcessEnvironment(env);
    proc.setWorkingDirectory(QDir::tempPath());
    proc.start(QCoreApplication::applicationDirPath() + u'/' + QLatin1String(c.Program), {QLatin1String(c.Switch)});
    ASSERT_TRUE(proc.waitForFinished(30000)) << c.Program;
    // Checked apart from the code, because the exit code means nothing after a crash.
    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit) << c.Program;
    EXPECT_EQ(proc.exitCode(), 0) << c.Program;
    const QString out = QString::fromUtf8(proc.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith(QStringLiteral("Uso: ") + QLatin1String(c.Program))) << qPrintable(out);
    for (const QString& m : c.Mentions) EXPECT_TRUE(out.contains(m)) << c.Program << " " << qPrintable(m);
    EXPECT_TRUE(proc.readAllStandardError().isEmpty()) << c.Program;
  }
}

// The real program on an empty store database, driven by real clicks and keys:
// the first start makes the store's first administrator (and its payment
// forms), the next one logs in as always.
TEST_F(LojafluxProgram, AnEmptyStoreMakesItsFirstAdministratorThenLogsInAsAlways) {
  const QString db = CreateDatabase(false);
  LojafluxStage s;
  s.WriteIni(db);
  // One command per line: wait for a text, click a control, type, press a key, wait for a window,
  // close. The confirmation is first typed as abce to provoke the mismatch message; Backspace and
  // d then turn it into abcd.
  s.UseScript(QStringLiteral("espera Primeiro administrador\n"
                             "clica Nome\ndigita Dona Maria\n"
                             "clica Login\ndigita dona\n"
                             "clica Senha\ndigita abcd\n"
                             "clica Confirme a senha\ndigita abce\n"
                             "tecla Return\n"
                             "espera As senhas não conferem\n"
                             "clica Confirme a senha\ntecla Backspace\ndigita d\n"
                             "clica Criar administrador\n"
                             "janela Lojaflux — Minha empresa\n"
                             "fecha\n"));
  // Started without arguments, as a user would open it; the steps come from the script.
  ProgramRun r = s.Start({});
  ASSERT_EQ(r.Code, 0) << qPrintable(r.Out);
  // The program echoes each step it runs, so finding the wait and the final close in the output
  // shows that the script got through to its end.
  EXPECT_TRUE(r.Out.contains(QStringLiteral("roteiro: espera As senhas não conferem"))) << qPrintable(r.Out);
  EXPECT_TRUE(r.Out.contains(QStringLiteral("roteiro: fecha"))) << qPrintable(r.Out);
  {
    auto conn = PgConnection::Connect(RoleParams(db));
    auto u = conn->Open(QStringLiteral("select login, nome, perfil, senha_hash from usuario"));
    ASSERT_EQ(u->RecordCount(), 1);
    EXPECT_EQ(u->Fields(0).AsString(), QStringLiteral("dona"));
    EXPECT_EQ(u->Fields(1).AsString(), QStringLiteral("Dona Maria"));
    EXPECT_EQ(u->Fields(2).AsString(), QStringLiteral("admin"));
    // Hashing takes the login as well as the password, so both are needed to check what was
    // stored.
    EXPECT_TRUE(TErpSession::PasswordMatches(QStringLiteral("dona"), QStringLiteral("abcd"), u->Fields(3).AsString()));
    EXPECT_EQ(conn->Scalar(QStringLiteral("select count(*) from forma_pagamento")).toLongLong(), 6);
  }
  // Second start on the same stage and database. It types the login created by the first one and
  // must reach the same window.
  s.UseScript(QStringLiteral("espera Use seu usuário e senha do Lojaflux\n"
                             "clica Usuário\ndigita dona\n"
                             "clica Senha\ndigita abcd\n"
                             "tecla Return\n"
                             "janela Lojaflux — Minha empresa\n"
                             "fecha\n"));
  r = s.Start({});
  ASSERT_EQ(r.Code, 0) << qPrintable(r.Out);
  EXPECT_FALSE(r.Out.contains(QStringLiteral("Primeiro administrador"))) << qPrintable(r.Out);
  {
    auto conn = PgConnection::Connect(RoleParams(db));
    // The count shows that the second start created no further user.
    EXPECT_EQ(conn->Scalar(QStringLiteral("select count(*) from usuario")).toLongLong(), 1);
  }
  DropDatabase(db);
}
