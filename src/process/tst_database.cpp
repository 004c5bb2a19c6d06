#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

#include "database.h"
#include "database_load.h"
#include "description.h"
#include "global_parser.h"
#include "gl_param.h"
#include "log_capture.h"
#include "process_file.h"
#include "tree_builder.h"

/// What -D makes of what it is given: failures of the server or the data, times, connection
/// strings and their timeouts, and the temporary files of the records.
class TstDatabase : public QObject {
    Q_OBJECT
private slots:
    void status_data();
    void status();
    void mtime_data();
    void mtime();
    void conninfo_data();
    void conninfo();
    void timeouts_data();
    void timeouts();
    void temporary_file_named();
};

// Only a fault of the data fails the file (1, quarantined with -e); the server's own stays
// for the next run (75).
void TstDatabase::status_data()
{
    QTest::addColumn<QByteArray>("sqlstate");
    QTest::addColumn<int>("status");
    for (const char *code : {"22P02", "22001", "22003", "23502", "23505", "42P01", "42703"})
        QTest::newRow(code) << QByteArray(code) << 1;
    for (const char *code : {"08006", "57P01", "57014", "55P03", "40001", "40P01", "53100", "53200", "53300",
                             "42501", "XX000", "25P02"})
        QTest::newRow(code) << QByteArray(code) << 75;
    QTest::newRow("no answer") << QByteArray() << 75;
}

void TstDatabase::status()
{
    QFETCH(QByteArray, sqlstate);
    QFETCH(int, status);
    const int reason = reason_of_sqlstate(sqlstate.isNull() ? nullptr : sqlstate.constData());
    QCOMPARE(PROCESS_FILE::status_of(OUTCOME::failed(reason)), status);
}

void TstDatabase::mtime_data()
{
    QTest::addColumn<qlonglong>("ns");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("1970") << 0LL << QByteArray("1970-01-01 00:00:00.000000+00");
    QTest::newRow("-0.5 s") << -500000000LL << QByteArray("1969-12-31 23:59:59.500000+00");
    QTest::newRow("-1 ns") << -1LL << QByteArray("1969-12-31 23:59:59.999999+00");
    QTest::newRow("1960, half a second in") << -315619199500000000LL << QByteArray("1960-01-01 00:00:00.500000+00");
    QTest::newRow("2040") << 2208988800000000000LL << QByteArray("2040-01-01 00:00:00.000000+00");
    QTest::newRow("2024, to the microsecond") << 1704067200123456789LL << QByteArray("2024-01-01 00:00:00.123456+00");
}

void TstDatabase::mtime()
{
    QFETCH(qlonglong, ns);
    QFETCH(QByteArray, text);
    QCOMPARE(mtime_text(ns), text);
}

void TstDatabase::conninfo_data()
{
    QTest::addColumn<QString>("conninfo");
    QTest::addColumn<QString>("fault");
    const QString secret = "it holds a password; give it in PGPASSFILE (~/.pgpass) or PGPASSWORD instead";
    QTest::newRow("password") << "dbname=x password=secret" << secret;
    QTest::newRow("password in a URI") << "postgresql://u:secret@localhost/x" << secret;
    QTest::newRow("password as a URI parameter") << "postgresql:///x?password=secret" << secret;
    QTest::newRow("sslpassword") << "dbname=x sslpassword=secret" << secret;
    QTest::newRow("sslpassword in a URI") << "postgresql:///postgres?sslpassword=x" << secret;
    QTest::newRow("an empty password") << "dbname=x password=''" << QString();
    QTest::newRow("no secret") << "dbname=x sslmode=require options='-c lock_timeout=2s'" << QString();
    QTest::newRow("not a connection string") << "host" << "missing \"=\" after \"host\" in connection info string";
}

void TstDatabase::conninfo()
{
    QFETCH(QString, conninfo);
    QFETCH(QString, fault);
    QCOMPARE(conninfo_fault(conninfo), fault);
}

void TstDatabase::timeouts_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QByteArray>("settings");
    const QByteArray lock = "SET lock_timeout = '60s'", statement = "SET statement_timeout = '10min'";
    QTest::newRow("none") << QString() << lock + "; " + statement;
    QTest::newRow("-c lock_timeout") << "-c lock_timeout=2s" << statement;
    QTest::newRow("-clock_timeout") << "-clock_timeout=2s" << statement;
    QTest::newRow("--lock-timeout and statement_timeout") << "--lock-timeout=2s -c statement_timeout=0" << QByteArray();
    QTest::newRow("deadlock_timeout is another") << "-c deadlock_timeout=2s" << lock + "; " + statement;
    QTest::newRow("an escaped space, a name in capitals") << "-c search_path=a\\ b -c Statement_Timeout=1h" << lock;
    QTest::newRow("-c without a setting") << "-c" << lock + "; " + statement;
}

void TstDatabase::timeouts()
{
    QFETCH(QString, options);
    QFETCH(QByteArray, settings);
    QCOMPARE(timeout_settings(options), settings);
}

// The records' temporary file is named in the failure of its write, though it has no name
// left: the file size limit fails the write as a full disk would.
void TstDatabase::temporary_file_named()
{
    QByteArray config = "GLOBALS { }\nINPUTFILE \"x\" { GENERATES MEASUREMENT { MEASUREMENTNAME \"a\" "
                        "GRANULARITY EVENT MATCH { VOID } COLUMNS { ATTRIBUTE ( \"v\" ) \"v\" } } }\n";
    FILE *in = fmemopen(config.data(), size_t(config.size()), "rb");
    QCOMPARE(parse_configuration(in), 0);
    fclose(in);
    const DESCRIPTIONS descriptions(GL_param.description_root);
    INPUT_FILE input;
    input.source_name = input.base_name = "x_20111110_1345.xml";
    DATABASE_LOAD sink(INPUT_FATE::of_options(0, QString()), "dbname=x", LEDGER_FORM::DIGEST);
    QVERIFY(sink.open(*descriptions.all().front(), input).ok());
    const QString name = sink.output_name(0);
    QVERIFY2(name.startsWith(QDir::tempPath() + "/.strandor.") && name.size() == QDir::tempPath().size() + 17,
             qPrintable(name));
    QVERIFY(!QFile::exists(name));
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const struct rlimit small = {1 << 16, saved.rlim_max};
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    LogCapture capture;
    sink.records(0).append(QByteArray(1 << 20, 'x'));
    const OUTCOME committed = sink.commit({1});
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
    QCOMPARE(committed.error(), EFBIG);
    QCOMPARE(capture.text(), "ERROR: could not write file " + name + "\nHINT: File too large\n");
}

QTEST_APPLESS_MAIN(TstDatabase)
#include "tst_database.moc"
