#include "foundation/DateText.h"

#include <QDateTime>
#include <QRegularExpression>

namespace scrivlet::dateText {

namespace {

QDateTime shownLocalTime(Date date)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.secondsSince1970() * 1000.0)).toLocalTime();
}

// The locale's short time without seconds: Qt's C locale puts them even in
// its short form.
QString shownShortTimeFormat(const QLocale& locale)
{
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
    return locale.timeFormat(QLocale::ShortFormat).remove(seconds);
}

// The locale's long date without its weekday and with the month's short
// name: Qt has no abbreviated style of its own.
QString shownAbbreviatedDateFormat(const QLocale& locale)
{
    static const QRegularExpression weekday(QStringLiteral("dddd[,\\s]*|[,\\s]*dddd"));
    return locale.dateFormat(QLocale::LongFormat).remove(weekday).replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
}

} // namespace

QString abbreviated(Date date, const QLocale& locale)
{
    const QDateTime time = shownLocalTime(date);
    return locale.toString(time.date(), shownAbbreviatedDateFormat(locale)) + QStringLiteral(", ")
        + locale.toString(time.time(), shownShortTimeFormat(locale));
}

QString numeric(Date date, const QLocale& locale)
{
    const QDateTime time = shownLocalTime(date);
    // The C locale's short date spells the month out; its numeric form is ISO's.
    const QString dateFormat = locale.language() == QLocale::C ? QStringLiteral("yyyy-MM-dd")
                                                               : locale.dateFormat(QLocale::ShortFormat);
    return locale.toString(time.date(), dateFormat) + QStringLiteral(" ")
        + locale.toString(time.time(), shownShortTimeFormat(locale));
}

} // namespace scrivlet::dateText
