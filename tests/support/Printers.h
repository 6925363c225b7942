/*
 * Overloads that GoogleTest finds by argument-dependent lookup, which is why those for Qt's types
 * stand in the global namespace and the others in scrivlet. Each must be visible wherever a test
 * compares such values, or GoogleTest falls back to its generic printing.
 */
#pragma once

// Lets GoogleTest print our values and Qt's in failure messages.
#include "foundation/Date.h"
#include "foundation/Files.h"
#include "foundation/Uuid.h"

#include <QByteArray>
#include <QString>

#include <ostream>

inline void PrintTo(const QString& value, std::ostream* os)
{
    *os << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QByteArray& value, std::ostream* os)
{
    *os << '"' << value.toStdString() << '"';
}

namespace scrivlet {

inline void PrintTo(const Uuid& uuid, std::ostream* os)
{
    *os << uuid.upperText().toStdString();
}

inline void PrintTo(const Date& date, std::ostream* os)
{
    *os << date.secondsSinceReferenceDate();
}

inline void PrintTo(const FileError& error, std::ostream* os)
{
    *os << error.operation.toStdString() << ": " << error.name().toStdString();
}

} // namespace scrivlet
