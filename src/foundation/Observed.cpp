#include "foundation/Observed.h"

#include <QMetaEnum>
#include <QMetaObject>
#include <QObject>

namespace scrivlet {

// Recordings form a chain through the one they replaced, so they must end in the reverse order of
// their start.
ObservedReads::ObservedReads() : previous_(std::exchange(current_, this)) {}

ObservedReads::~ObservedReads()
{
    current_ = previous_;
}

QString ObservedReads::name(const Read& read)
{
    const QMetaObject* type = read.object->metaObject();
    const QMetaEnum fields = type->enumerator(type->indexOfEnumerator("Field"));
    // Without a "Field" enumeration known to the meta-object, or a matching value, the name ends
    // in the plain number.
    const char* key = fields.isValid() ? fields.valueToKey(read.field) : nullptr;
    return QString::fromLatin1(type->className()).section(QStringLiteral("::"), -1) + QStringLiteral("::")
        + (key != nullptr ? QString::fromLatin1(key) : QString::number(read.field));
}

} // namespace scrivlet
