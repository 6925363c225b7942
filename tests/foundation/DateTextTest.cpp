/*
 * Checks the two text forms of a date by turning one local time into seconds since 1970 and
 * comparing both results with fixed strings for four locales.
 */
#include "foundation/DateText.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Both forms in a few locales, at a local time with seconds, which a short
// time never shows.
TEST(DateText, EachFormFollowsTheLocaleAndShowsNoSeconds)
{
    struct Case {
        const char* locale;
        QString abbreviated;
        QString numeric;
    };
    const std::vector<Case> cases = {
        {"C", QStringLiteral("15 Dec 2026, 00:45"), QStringLiteral("2026-12-15 00:45")},
        {"en_US", QStringLiteral("Dec 15, 2026, 12:45 AM"), QStringLiteral("12/15/26 12:45 AM")},
        {"de_DE", QStringLiteral("15. Dez. 2026, 00:45"), QStringLiteral("15.12.26 00:45")},
        {"en_GB", QStringLiteral("15 Dec 2026, 00:45"), QStringLiteral("15/12/2026 00:45")},
    };
    // The value 44 occurs in none of the expected strings, so finding it in a result can only mean
    // that the seconds were shown.
    const QDateTime local(QDate(2026, 12, 15), QTime(0, 45, 44));
    // The time is built in the machine's own zone before it becomes seconds, so the expected 00:45
    // does not depend on where the test runs.
    const Date date = Date::fromSecondsSince1970(static_cast<double>(local.toSecsSinceEpoch()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const QLocale locale(QString::fromLatin1(c.locale));
        EXPECT_EQ(dateText::abbreviated(date, locale), c.abbreviated);
        EXPECT_EQ(dateText::numeric(date, locale), c.numeric);
        for (const QString& shown : {dateText::abbreviated(date, locale), dateText::numeric(date, locale)}) {
            EXPECT_FALSE(shown.contains(QStringLiteral("44"))) << shown.toStdString();
        }
    }
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
