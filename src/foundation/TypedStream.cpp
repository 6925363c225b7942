#include "foundation/TypedStream.h"

#include <QIODevice>
#include <QMetaType>
#include <QString>
#include <QtEndian>

namespace scrivlet::typedstream {

namespace {

// Longer type names are not looked up.
constexpr qsizetype kLongestTypeName = 256;

// The type a stream's value header names, in today's numbering; -1 for a
// type of the GUI or a user type.
int streamedTypeId(quint32 id, int version)
{
    // Streams before Qt 5 number the types from 128 on 97 higher.
    if (version < QDataStream::Qt_5_0 && id >= 128 && id <= 138) {
        return int(id - 97);
    }
    return id < 64 ? int(id) : -1;
}

// Types whose reading allocates no more than their bytes hold, nothing
// nested: numbers, texts, dates, geometry; an invalid value reads a
// text in old streams.
bool isBoundedStreamedType(int type)
{
    switch (type) {
    case QMetaType::UnknownType:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::SChar:
    case QMetaType::Char16:
    case QMetaType::Char32:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QLocale:
    case QMetaType::QUuid:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
    case QMetaType::QPoint:
    case QMetaType::QPointF: return true;
    default: return false;
    }
}

// Reads a stream as QVariant's reader does, on the same bytes and with Qt's
// own reading of every value that holds no other, taking lists and maps
// apart itself to weigh what they claim before Qt makes room for it. Qt's
// readers say that a value ran out of bytes only in the stream's status, and
// its list readers end a list quietly at the first entry that fails: the
// status is read after every value, and one failure refuses the stream.
class StreamCheck {
public:
    explicit StreamCheck(QDataStream& stream)
        : stream_(stream), variantBytes_(stream.version() >= QDataStream::Qt_4_2 ? 5 : 4)
    {
    }

    // False when the value is refused; the stream has then been read in part.
    bool value(int depth)
    {
        const int type = nextType();
        const bool list = type == QMetaType::QVariantList || type == QMetaType::QStringList;
        const bool map = type == QMetaType::QVariantMap || type == QMetaType::QVariantHash;
        if (!list && !map) {
            if (!isBoundedStreamedType(type)) {
                return false;
            }
            QVariant read;
            stream_ >> read;
            return readWhole();
        }
        if (depth >= kMaximumDepth) {
            return false;
        }
        quint32 id = 0;
        stream_ >> id;
        if (stream_.version() >= QDataStream::Qt_4_2) {
            qint8 null = 0;
            stream_ >> null;
        }
        if (!readWhole()) {
            return false;
        }
        if (type == QMetaType::QStringList) {
            return entries(4, [&] {
                QString item;
                stream_ >> item;
                return readWhole();
            });
        }
        if (type == QMetaType::QVariantList) {
            return entries(variantBytes_, [&] { return value(depth + 1); });
        }
        return entries(4 + variantBytes_, [&] {
            QString key;
            stream_ >> key;
            return readWhole() && value(depth + 1);
        });
    }

private:
    bool readWhole() const { return stream_.status() == QDataStream::Ok; }

    // The type the next value's header names, in today's numbering: by its
    // number, or by its name after the mark of a type named (as Qt writes a
    // QUuid into an old stream); -1 for a type of the GUI, a list or map
    // named, or a name Qt does not know.
    int nextType() const
    {
        QIODevice& device = *stream_.device();
        const QByteArray head = device.peek(4);
        if (head.size() < 4) {
            return QMetaType::UnknownType;
        }
        const quint32 id = qFromBigEndian<quint32>(head.constData());
        const quint32 namedMark = stream_.version() < QDataStream::Qt_5_0 ? 127 : 1024;
        if (stream_.version() >= QDataStream::Qt_6_0 || id != namedMark) {
            return streamedTypeId(id, stream_.version());
        }
        // The mark, whether the value is null, then the name with its NUL.
        const qsizetype nameAt = 4 + (stream_.version() >= QDataStream::Qt_4_2 ? 1 : 0) + 4;
        const QByteArray named = device.peek(nameAt + kLongestTypeName);
        if (named.size() < nameAt) {
            return -1;
        }
        const quint32 length = qFromBigEndian<quint32>(named.constData() + nameAt - 4);
        if (length > quint32(named.size() - nameAt)) {
            return -1;
        }
        QByteArrayView name(named.constData() + nameAt, qsizetype(length));
        if (name.endsWith('\0')) {
            name.chop(1);
        }
        const int type = QMetaType::fromName(name).id();
        return type != QMetaType::UnknownType && isBoundedStreamedType(type) ? type : -1;
    }

    // A list's or map's entries, each at least `entryBytes` long: every one
    // of them read whole.
    template <typename Entry>
    bool entries(qsizetype entryBytes, Entry entry)
    {
        quint32 count = 0;
        stream_ >> count;
        if (!readWhole()) {
            return false;
        }
        // What the open lists and maps still claim must fit the bytes left too.
        const qsizetype claimed = qsizetype(count) * entryBytes;
        if (claimed > stream_.device()->bytesAvailable() - owed_) {
            return false;
        }
        owed_ += claimed;
        for (quint32 index = 0; index < count; ++index) {
            owed_ -= entryBytes;
            if (!entry()) {
                return false;
            }
        }
        return true;
    }

    QDataStream& stream_;
    const qsizetype variantBytes_;  // a value's type, and whether it is null
    qsizetype owed_ = 0;            // the least bytes the entries claimed and not begun take
};

} // namespace

std::optional<QVariant> read(const QByteArray& bytes, QDataStream::Version version)
{
    {
        QDataStream stream(bytes);
        stream.setVersion(version);
        if (!StreamCheck(stream).value(0)) {
            return std::nullopt;
        }
    }
    // Qt's own reading has the last word: a value it reads only in part,
    // and bytes left over, which belong to no value (a length or count that
    // falls short of what follows it, which a save would drop).
    QDataStream stream(bytes);
    stream.setVersion(version);
    QVariant result;
    stream >> result;
    if (stream.status() != QDataStream::Ok || !stream.atEnd()) {
        return std::nullopt;
    }
    return result;
}

} // namespace scrivlet::typedstream
