// The records' CSV export on real files.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "QtPrinters.h"
#include "RecordCsv.h"
#include "RecordSamples.h"
#include "RecordStore.h"
#include "TestFiles.h"

using namespace ifb;
using namespace ifb::test;

namespace {

// RFC 4180 reader for the export's own check.
QList<QStringList> ParseCsv(const QString& text) {
    // Rows are closed only by CRLF outside quotes, so a last row without a trailing CRLF is not
    // returned, and a lone CR or LF outside quotes stays inside the field; a quote met outside
    // quotes starts a quoted stretch wherever it falls in the field.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote, and the index skips the second
            // one; for example, "say ""hi""" reads back as say "hi".
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row << field;
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return rows;
}

TEST(RecordCsv, FieldsAreQuotedOnlyWhereTheyMustBe) {
    // The cases cover each reason to quote: a comma, a quote (doubled inside), CR, LF and control
    // characters such as BEL. A leading =, +, -, @, or a tab or CR before =, gets an apostrophe in
    // front. The result is quoted only if it also needs quoting, so "+1" becomes '+1 bare, while a
    // tab after other text is quoted but gets no apostrophe.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rlf", "\"cr\rlf\""},
        {"bell\x07", "\"bell\x07\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@x", "'@x"},
        {"\t=1+2", "\"'\t=1+2\""},
        {"\r=1+2", "\"'\r=1+2\""},
        {"a\t=b", "\"a\t=b\""},
        {"ボード", "ボード"},
    };
    // The raw input is streamed into each failure message, so a failing case can be found in the
    // table.
    for (const auto& c : cases)
        EXPECT_EQ(CsvField(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(RecordCsv, ExportReadsBackAsTheRecords) {
    QTemporaryDir dir;
    RecordStore store(dir.filePath(QStringLiteral("records.sqlite")));
    ASSERT_TRUE(store.open());
    // This model holds a comma, quotes, an embedded CRLF, control bytes and non-ASCII text, all of
    // which must come back unchanged through quoting and UTF-8.
    UpdateRecord odd = Sample(QStringLiteral("u-odd"), QStringLiteral("2026-03-02T10:00:00.000Z"),
                              QStringLiteral("aborted"), QStringLiteral("PL,\"RZ\"\r\n41\x01\x7Fé型"));
    odd.stages = QStringLiteral("{\"join\":120,\"upload\":3400}");
    odd.bytesSent = 4096;
    const UpdateRecord plain = Sample(QStringLiteral("u-plain"), QStringLiteral("2026-03-01T10:00:00.000Z"),
                                      QStringLiteral("ok"), QStringLiteral("PL-RZ41"));
    // The plain record is older and inserted first, yet rows[1] is expected to be the odd one: the
    // export lists the newest first.
    ASSERT_TRUE(store.insert(plain));
    ASSERT_TRUE(store.insert(odd));
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    int count = 0;
    QString why;
    ASSERT_TRUE(ExportRecordsCsv(store, {}, path, count, why)) << why.toStdString();
    EXPECT_EQ(count, 2);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The file starts with the three-byte UTF-8 byte order mark, so it is stripped before parsing.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // The trailing CRLF is needed for ParseCsv to return the last record at all.
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    const QList<QStringList> rows = ParseCsv(QString::fromUtf8(bytes.mid(3)));
    // One header row and two records: the CRLF inside the quoted model must not split its record.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], RecordColumns());
    for (const QStringList& row : rows) EXPECT_EQ(row.size(), RecordColumns().size());
    const QStringList& first = rows[1];
    auto field = [&](const QStringList& row, const char* column) {
        return row[RecordColumns().indexOf(QLatin1String(column))];
    };
    EXPECT_EQ(field(first, "uuid"), QStringLiteral("u-odd"));
    EXPECT_EQ(field(first, "model"), odd.model);
    EXPECT_EQ(field(first, "stages"), odd.stages);
    EXPECT_EQ(field(first, "bytes_sent"), QStringLiteral("4096"));
    EXPECT_EQ(field(first, "outcome_code"), QStringLiteral("1"));
    EXPECT_EQ(field(first, "started_at"), QStringLiteral("2026-03-02T10:00:00.000Z"));
    EXPECT_EQ(field(rows[2], "uuid"), QStringLiteral("u-plain"));
    // The plain record's bytes_sent field is expected to be empty, not "0".
    EXPECT_EQ(field(rows[2], "bytes_sent"), QString());
    // A file that cannot be written is reported and not left half-written.
    EXPECT_FALSE(
        ExportRecordsCsv(store, {}, dir.filePath(QStringLiteral("no/such/dir/out.csv")), count, why));
    // The failure leaves a reason in why.
    EXPECT_FALSE(why.isEmpty());
}

}  // namespace
