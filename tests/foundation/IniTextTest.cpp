#include "foundation/IniText.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// "a//b/" as QSettings::value() looks it up: "a/b".
QString plainKey(const QString& key)
{
    return key.split(u'/', Qt::SkipEmptyParts).join(u'/');
}

// Qt's own INI text with every key spelled plainly: in the text Qt writes, a
// backslash in a key stands for a slash.
QByteArray withPlainKeys(const QByteArray& written)
{
    QList<QByteArray> lines = written.split('\n');
    for (QByteArray& line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (line.startsWith('[') || equals < 0) {
            continue;
        }
        const QByteArray key = line.first(equals).split('\\').join('/');
        const QByteArray plain = plainKey(QString::fromUtf8(key)).replace(u'/', u'\\').toUtf8();
        if (!plain.isEmpty()) {
            line = plain + line.sliced(equals);
        }
    }
    return lines.join('\n');
}

// What QSettings itself reads from a file holding `bytes`.
struct QtRead {
    QVariantMap values;
    bool error = false;
    // Keys whose values are known only from what Qt writes back for them,
    // which may change a type (a list of texts read as a list of values).
    QStringList writtenBack;
    // Keys whose values Qt writes back over each other: they are not compared.
    QStringList untold;
};

QtRead readByQt(const QByteArray& bytes)
{
    static int serial = 0;
    QTemporaryDir folder;
    // A new name each time: QSettings caches what it read by file name.
    const QString path = folder.filePath(QStringLiteral("read-%1.conf").arg(++serial));
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QSettings ini(path, QSettings::IniFormat);
    QtRead read;
    const QStringList keys = ini.allKeys();
    QStringList unreachable;
    for (const QString& key : keys) {
        const QString plain = plainKey(key);
        if (plain != key && !plain.isEmpty() && !keys.contains(plain)) {
            unreachable.append(key);
        } else if (!key.isEmpty()) {
            read.values.insert(key, ini.value(key));
        }
    }
    read.error = ini.status() != QSettings::NoError;
    if (unreachable.isEmpty()) {
        return read;
    }
    // value() finds no key spelled with a slash too many, but Qt keeps its
    // value and writes it back: Qt writes the file again, and reads what it
    // wrote with every key spelled plainly.
    const QString probe = QStringLiteral("~probe~");
    ini.setValue(probe, 0);
    ini.sync();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QtRead rewritten = readByQt(withPlainKeys(file.readAll()));
    for (const QString& key : std::as_const(unreachable)) {
        const QString plain = plainKey(key);
        const bool shared = std::ranges::count_if(unreachable, [&](const QString& other) {
                                return plainKey(other) == plain;
                            }) > 1;
        if (shared) {
            read.untold.append(key);
        } else {
            read.values.insert(key, rewritten.values.value(plain));
            read.writtenBack.append(key);
        }
    }
    return read;
}

// What QSettings writes into a new file for these values.
QByteArray writtenByQt(const QVariantMap& values)
{
    static int serial = 0;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("write-%1.conf").arg(++serial));
    {
        QSettings ini(path, QSettings::IniFormat);
        for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
            ini.setValue(entry.key(), entry.value());
        }
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string shown(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toPercentEncoding(" =[]@\",;()/%")).toStdString();
}

std::string shown(const QVariantMap& values)
{
    QString out;
    for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
        out += entry.key() + u'=' + QString::fromLatin1(entry.value().metaType().name()) + u':' +
               entry.value().toString() + QStringLiteral("; ");
    }
    return out.toStdString();
}

// Our reading of `bytes` is Qt's, and text we call whole Qt reads without error.
void expectReadsAsQt(const QByteArray& bytes)
{
    const QtRead qt = readByQt(bytes);
    initext::Read ours = initext::read(bytes);
    for (const QString& key : qt.untold) {
        ours.values.remove(key);
    }
    for (const QString& key : qt.writtenBack) {
        if (ours.values.contains(key)) {
            const QString plain = QStringLiteral("k");
            ours.values[key] = readByQt(writtenByQt({{plain, ours.values[key]}})).values.value(plain);
        }
    }
    EXPECT_EQ(ours.values, qt.values) << shown(bytes) << "\n ours: " << shown(ours.values)
                                      << "\n Qt's: " << shown(qt.values);
    if (ours.whole) {
        EXPECT_FALSE(qt.error) << "whole, though Qt finds an error: " << shown(bytes);
    }
}

// Text in Qt's INI form, made of the pieces that its reader treats apart:
// headers, keys with escapes, values with quotes, escapes of every kind,
// typed values, lists, comments and line breaks, some of them cut short.
QByteArray someIniText(std::mt19937& generator)
{
    static const QList<QByteArray> pieces = {
        "a", "B", "%41", "%U00e9", "%+f", "%-1", "\\", "%", "=", "\"", "\\\"", "\\x4", "\\x41", "\\x1f600", "\\0",
        "\\07", "\\n", "\\\n", "\\\r\n", ",", ", ", " ", "\t", ";", "@", "@@", "@ByteArray(", "@Variant(", "@Rect(",
        "@Size(1 2)", "@Point(3", ")", "@Invalid()", "@String(", "\xc3\xa9", "\\x", "\\q", "[", "]", "general",
        "%General", "/"};
    const auto piece = [&](int among) { return pieces[int(generator() % unsigned(among))]; };
    QByteArray text;
    for (int line = int(generator() % 5) + 1; line > 0; --line) {
        if (generator() % 4 == 0) {
            text += '[';
            for (int count = int(generator() % 3); count > 0; --count) {
                text += piece(int(pieces.size()));
            }
            text += generator() % 5 != 0 ? "]" : "";
        } else {
            for (int count = int(generator() % 3) + 1; count > 0; --count) {
                text += piece(6);
            }
            text += generator() % 7 != 0 ? "=" : "";
            for (int count = int(generator() % 6); count > 0; --count) {
                text += piece(int(pieces.size()));
            }
        }
        const unsigned end = generator() % 6;
        text += end == 0 ? "\r\n" : end == 1 ? "" : "\n";
    }
    return text;
}

// Every value as Qt reads it, for the texts whose reading has a twist and for
// texts made of the pieces Qt's reader treats apart.
TEST(IniText, ReadsAsQSettingsReads)
{
    const QByteArray cases[] = {
        "[General]\nframe=\"@ByteArray(\\x1\\xd9=\\0)\"\nlist=a, \"b, c\" , d\\x20  \n",
        // a comment after a value, a quoted value over two lines, a line going on
        "k=v ; note\nq=\"a\nb\"\nlong=one \\\n two\n",
        // a section met twice; a key two sections spell; a group called General
        "[a]\nx=1\n[b]\ny=2\n[a]\nz=3\n[General]\na\\x=4\n[%General]\nk=5\n[gEnErAl]\nroot=6\n",
        "%U00e9%41=\xc3\xa9\n%-1=a\n%+f=b\n% f=c\n%0x=d\n\\lead=e\n",
        "[Workspace]\nscreen=@@run\nsize=@Size(3 4)\nrect=@Rect(1 -2 3 4)\npoint=@Point(5 6)\nnone=@Invalid()\n"
        "text=@String(a\\0b)\n",
        "a=\\x41\\x1f600\\101\\08\\q\\\"\\?\\'\n",
        "=5\nno key\n# no comment\n[open\nk=\"unclosed, x\n",
        // keys spelled with a slash too many, some also spelled plainly
        "/myKey=1\n\\other=2\n\\\\twice=3\nend\\=4\n[a]\n\\b=5\n\\c=6\nc=7\n[d/]\ne=8\n[/]\nf=9\n",
        // a byte-order mark inside the text, after an escape, a quote or a comma, and leading a key or a group
        "lead=\xef\xbb\xbf" "a\nesc=D\\x44\xef\xbb\xbf\xef\xbb\xbf\"\"DA\nq=\"\xef\xbb\xbf" "b\"\nl=x,\xef\xbb\xbf"
        "y\n\xef\xbb\xbfkey=1\n[\xef\xbb\xbfg]\nk=2\n",
    };
    for (const QByteArray& text : cases) {
        expectReadsAsQt(text);
    }
    std::mt19937 generator(85);
    for (int round = 0; round < 400 && !HasFailure(); ++round) {
        expectReadsAsQt(someIniText(generator));
    }
}

// The bytes QSettings writes for values of every kind it knows, and for maps
// of texts with every character its writer escapes or quotes; what is written
// reads back as it reads with Qt, whole.
TEST(IniText, WritesTheBytesQSettingsWrites)
{
    std::mt19937 generator(86);
    const QString alphabet = QStringLiteral("ab=,;\"\\ \t\n\r[]%@()xU0179AFfg/\u00e9\u20ac") + QChar(0) + QChar(0x7f) +
                             QString::fromUtf8("\xf0\x9f\x98\x80");
    const auto someText = [&] {
        QString text;
        for (int count = int(generator() % 12); count > 0; --count) {
            const qsizetype at = qsizetype(generator() % unsigned(alphabet.size()));
            if (!alphabet[at].isLowSurrogate()) {
                text += alphabet[at];
                if (alphabet[at].isHighSurrogate()) {
                    text += alphabet[at + 1];
                }
            }
        }
        return text;
    };
    QList<QVariantMap> maps = {
        {
            {QStringLiteral("CockpitWindow"), QByteArray("\x01\xd9\xd0\xcb\x00\x03=,; ", 10)},
            {QStringLiteral("repositoryQuestion.library.v1"), QByteArray(R"({"entries":[{"path":"/src/app"}]})")},
            {QStringLiteral("repositoryQuestion.recentPaths"),
             QStringList{QStringLiteral("/a"), QStringLiteral("/b, c")}},
            {QStringLiteral("Workspace/screen"), QStringLiteral("@run; \"quoted\"\n")},
            {QStringLiteral("general/x"), true},
            {QStringLiteral("General"), 2.5},
            {QStringLiteral("kinds/float"), 1.5f},
            {QStringLiteral("kinds/unsigned"), 7u},
            {QStringLiteral("kinds/long"), qint64(-1) << 40},
            {QStringLiteral("kinds/size"), QSize(3, 4)},
            {QStringLiteral("kinds/point"), QPoint(-5, 6)},
            {QStringLiteral("kinds/rect"), QRect(1, 2, 3, 4)},
            {QStringLiteral("kinds/url"), QUrl(QStringLiteral("file:///tmp/a b"))},
            {QStringLiteral("kinds/map"), QVariantMap{{QStringLiteral("k"), 1}}},
            {QStringLiteral("kinds/date"), QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC)},
            {QStringLiteral("kinds/nothing"), QVariant()},
            {QStringLiteral("kinds/empty list"), QStringList()},
            {QStringLiteral("kinds/one item"), QVariantList{QStringLiteral("x")}},
            {QStringLiteral("//kinds///slashes/"), QStringLiteral(" spaced ")},
        },
        {},
    };
    for (int round = 0; round < 150; ++round) {
        QVariantMap values;
        for (int count = int(generator() % 4) + 1; count > 0; --count) {
            QVariant value;
            switch (generator() % 8) {
            case 0: value = someText(); break;
            case 1: value = someText().toUtf8(); break;
            case 2: value = QStringList{someText(), someText()}; break;
            case 3: value = int(generator()); break;
            case 4: value = QVariantList{someText(), 5, QByteArray("\x01")}; break;
            case 5: value = QVariantList{someText()}; break;
            case 6: value = QStringList{}; break;
            default: value = QDateTime::fromMSecsSinceEpoch(qint64(generator()) * 1000, Qt::UTC); break;
            }
            const QString key = generator() % 3 == 0 ? someText() + u'/' + someText() : someText();
            // Qt writes a line without a key for a key of slashes alone; it is left out.
            if (!QString(key).remove(u'/').isEmpty()) {
                values.insert(key, value);
            }
        }
        maps.append(values);
    }
    for (const QVariantMap& values : std::as_const(maps)) {
        const std::optional<QByteArray> ours = initext::written(values);
        ASSERT_TRUE(ours) << shown(values);
        const QByteArray qt = writtenByQt(values);
        EXPECT_EQ(*ours, qt) << shown(*ours) << "\n Qt's: " << shown(qt);
        expectReadsAsQt(*ours);
        EXPECT_TRUE(initext::read(*ours).whole) << shown(*ours);
        if (HasFailure()) {
            return;
        }
    }
}

// A U+FEFF that would begin a value's text is what Qt's reader takes for a
// byte-order mark and drops, and half of a surrogate pair has no UTF-8 form,
// which Qt writes as "?": both are written as escapes, which Qt and we read
// back. Anywhere else, and a whole pair, is written as QSettings writes it.
TEST(IniText, ACharacterQtWouldLoseReadsBack)
{
    const QString mark(QChar(0xFEFF));
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    const struct {
        const char* name;
        QVariant value;
        bool asQt;
    } cases[] = {
        {"leading", QString(mark + u'a'), false},
        {"two leading", QString(mark + mark), false},
        {"leading, before a hex digit", QString(mark + u'1'), false},
        {"after an escape only", QString(u'\n' + mark), false},
        {"quoted", QString(mark + QStringLiteral(" a ")), false},
        {"leading the first item", QStringList{mark + u'y', QStringLiteral("x")}, false},
        {"after an empty item", QStringList{QString(), mark + u'y'}, false},
        {"inside", QString(u'a' + mark), true},
        {"leading the second item", QStringList{QStringLiteral("x"), mark + u'y'}, true},
        {"half a pair, first", QString(u'a' + QString(high) + u'b'), false},
        {"half a pair, second, before a hex digit", QString(QString(low) + u'1'), false},
        {"halves the wrong way round", QString(QString(low) + high), false},
        {"a pair", QString(QString(high) + low), true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const QVariantMap values{{QStringLiteral("k"), test.value}};
        const std::optional<QByteArray> ours = initext::written(values);
        ASSERT_TRUE(ours);
        EXPECT_EQ(*ours == writtenByQt(values), test.asQt) << shown(*ours);
        EXPECT_EQ(readByQt(*ours).values, values) << shown(*ours);
        EXPECT_EQ(initext::read(*ours).values, values) << shown(*ours);
    }
}

// Text that Qt's writer never leaves is not whole, though Qt reads some of it
// without an error; what Qt writes, comments and lines going on are.
TEST(IniText, TellsTextCutShortOrWrittenOver)
{
    const struct {
        const char* name;
        QByteArray text;
        bool whole;
    } cases[] = {
        {"the window frame as Qt writes it, quoted", "[General]\nCockpitWindow=\"@ByteArray(\\x1\\xd9=\\0)\"\n", true},
        {"comments, blank lines, a line going on", "; mine\n\n[General]\r\nnote=one \\\n two ; why\n", true},
        {"a quoted typed value cut short", "[General]\nCockpitWindow=\"@ByteArray(\\x1\\xd9=", false},
        {"a quoted value cut after its )", "[General]\nCockpitWindow=\"@ByteArray(\\x1\\xd9=)", false},
        {"a typed value cut short", "[General]\nCockpitWindow=@ByteArray(\\x1\\xd9", false},
        {"a typed item of a list cut short", "[General]\nlist=a, @Variant(\\0\\0", false},
        {"an escape cut short", "[General]\nk=a\\", false},
        {"a numeric escape without its digits", "[General]\nk=a\\x", false},
        {"a header without its ]", "[Workspace\nscreen=run\n", false},
        {"a header with more after its ]", "[Workspace] more\nscreen=run\n", false},
        {"a line without =", "[General]\nCockpitWin", false},
        {"an empty key", "=5\n", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(initext::read(test.text).whole, test.whole);
        expectReadsAsQt(test.text);
    }
}

// "k=@Variant(...)" (or "@DateTime(...)") for these stream bytes, each byte escaped.
QByteArray streamLine(const char* tag, const QByteArray& hex)
{
    QByteArray line = QByteArray("k=@") + tag + '(';
    for (const char byte : QByteArray::fromHex(hex)) {
        line += "\\x" + QByteArray::number(uchar(byte), 16);
    }
    return line + ")\n";
}

// Lists inside lists, `levels` of them, around the number 5.
QByteArray nestedLists(int levels)
{
    return QByteArray("0000000900000001").repeated(levels) + "0000000200000005";
}

// A typed value's stream is read only as far as its bytes go: a value or a
// list entry that runs out of bytes, a list or map claiming more entries
// than the bytes left could hold, bytes left over, values nested past any
// the app stores, or a type whose reading is not known to stay within its
// bytes is no whole line and no value, where Qt would make room for what is
// claimed first or read an empty value. Streams within their bytes read as
// Qt reads them.
TEST(IniText, AStreamClaimingMoreThanItsBytesHoldIsNotWhole)
{
    const struct {
        const char* name;
        QByteArray text;
        bool whole;
        // Qt reads it without making room for gigabytes: it is asked too.
        bool askQt;
    } cases[] = {
        {"a list claiming 2^31 entries", streamLine("Variant", "000000097fffffff"), false, false},
        {"the same in a date's stream, with its null flag", streamLine("DateTime", "00000009007fffffff"), false,
         false},
        {"a text list claiming 2^32 - 1 entries", streamLine("Variant", "0000000bffffffff"), false, false},
        {"a map claiming 2^31 entries", streamLine("Variant", "000000087fffffff"), false, false},
        {"a list read after a map's key that is cut short", streamLine("Variant", "0000000800000001"
                                                                                  "00000001"
                                                                                  "000000097fffffff"),
         false, false},
        {"a list of lists whose last entry is missing", streamLine("Variant", "00000009000000020000000900000001"
                                                                              "0000000200000005"),
         false, false},
        // Qt's readers say that a value ran out only in the stream's status:
        // read as whole, the next save would write an empty value over it.
        {"a byte array claiming 2^31 - 1 bytes, three there", streamLine("Variant", "0000000c7fffffff616263"), false,
         false},
        {"a text claiming 2^31 - 2 bytes, two there", streamLine("Variant", "0000000a7ffffffe0061"), false, false},
        {"a text of an odd number of bytes", streamLine("Variant", "0000000a000000030061ff"), false, false},
        {"a URL whose text runs out", streamLine("Variant", "000000117ffffffe0061"), false, false},
        {"a locale whose name runs out", streamLine("Variant", "000000127ffffffe0061"), false, false},
        {"a date cut short", streamLine("DateTime", "00000010000000000000258c"), false, false},
        {"a number cut short", streamLine("Variant", "000000020000"), false, false},
        {"no value at all", "k=@Variant()\n", false, false},
        {"a list whose second entry runs out", streamLine("Variant", "0000000900000002" "0000000200000005"
                                                                    "0000000c7fffffff61"),
         false, false},
        {"a text list whose second entry runs out", streamLine("Variant", "0000000b00000002" "000000020061"
                                                                         "7ffffffe0061"),
         false, false},
        {"a map whose value runs out", streamLine("Variant", "0000000800000001" "000000020061" "0000000a7ffffffe"),
         false, false},
        {"a list's count cut short", streamLine("Variant", "000000090000"), false, false},
        // Bytes no value takes are the rest of a value whose length or count
        // falls short: a save would drop them.
        {"a number with bytes left over", streamLine("Variant", "000000020000000500"), false, false},
        {"a list holding one entry more than it counts", streamLine("Variant", "0000000900000001"
                                                                             "0000000200000005"
                                                                             "0000000200000006"),
         false, false},
        {"texts, bytes, a URL, a locale and a date as Qt writes them",
         *initext::written({{QStringLiteral("k"),
                             QVariantList{QString(), QStringLiteral(""), QByteArray(), QByteArray("\0x", 2),
                                          QUrl(QStringLiteral("https://example.org/a b")),
                                          QLocale(QLocale::German, QLocale::Switzerland),
                                          QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC), QVariant()}}}),
         true, true},
        {"lists nested as deep as is read", streamLine("Variant", nestedLists(32)), true, true},
        {"lists nested deeper", streamLine("Variant", nestedLists(33)), false, false},
        {"a type of the GUI", streamLine("Variant", "00000040"), false, false},
        // An old stream names a type it did not number: Qt writes a QUuid so.
        {"a type named, as Qt writes a QUuid",
         *initext::written({{QStringLiteral("k"), QUuid(QStringLiteral("{40446174-6554-696d-6528-000000110000}"))}}),
         true, true},
        {"a QUuid named in a date's stream", streamLine("DateTime", "0000040000" "00000006" "515575696400"
                                                                    "40446174655469"
                                                                    "6d652800000011" "0000"),
         true, true},
        {"a list named", streamLine("Variant", "0000007f" "0000000d" "5156617269616e744c69737400" "7fffffff"), false,
         false},
        {"a name Qt does not know", streamLine("Variant", "0000007f" "00000004" "466f6f00"), false, false},
        {"nested values as Qt writes them",
         *initext::written({{QStringLiteral("k"),
                             QVariantMap{{QStringLiteral("a"),
                                          QVariantList{1, QStringLiteral("x"),
                                                       QVariantHash{{QStringLiteral("b"),
                                                                     QStringList{QStringLiteral("c"), {}}}}}}}}}),
         true, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const initext::Read read = initext::read(test.text);
        EXPECT_EQ(read.whole, test.whole) << shown(test.text);
        if (!test.whole) {
            EXPECT_EQ(read.values.value(QStringLiteral("k")), QVariant());
        }
        if (test.askQt) {
            expectReadsAsQt(test.text);
        }
    }
}

// Past the most keys and list items the file ever holds, the rest of the
// text is not read: read, each costs a hundred times its text.
TEST(IniText, ReadsNoMoreValuesThanItsMost)
{
    const auto list = [](qsizetype items) {
        return "[General]\nk=" + QByteArray("a,").repeated(items - 1) + "a\n";
    };
    const initext::Read most = initext::read(list(initext::kMaximumValues));
    EXPECT_TRUE(most.whole);
    EXPECT_EQ(most.values.value(QStringLiteral("k")).toStringList().size(), initext::kMaximumValues);
    EXPECT_FALSE(initext::read(list(initext::kMaximumValues + 1)).whole);

    QByteArray keys = "[General]\n";
    for (qsizetype index = 0; index <= initext::kMaximumValues; ++index) {
        keys += "k" + QByteArray::number(index) + "=1\n";
    }
    const initext::Read more = initext::read(keys);
    EXPECT_FALSE(more.whole);
    EXPECT_EQ(more.values.size(), initext::kMaximumValues) << "the keys before are read";
}

// A value that has no text form is refused, not written half.
TEST(IniText, RefusesAValueWithoutATextForm)
{
    QObject object;
    const QVariant pointer = QVariant::fromValue(&object);
    for (const QVariant& value : {pointer, QVariant(QVariantList{pointer, 1})}) {
        EXPECT_EQ(initext::written({{QStringLiteral("a"), 1}, {QStringLiteral("b"), value}}), std::nullopt);
    }
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
