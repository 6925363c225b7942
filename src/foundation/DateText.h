#pragma once

#include "foundation/Date.h"

#include <QLocale>
#include <QString>

// The two ways a date shown to the user is worded, in the user's locale and
// time zone. Every view that shows a recorded date uses one of these, so a
// date reads the same wherever it appears.
namespace scrivlet::dateText {

// An abbreviated date with a short time: "Dec 15, 2026, 12:45 AM" in en_US,
// "15. Dez. 2026, 00:45" in de_DE.
QString abbreviated(Date date, const QLocale& locale = QLocale());

// The default date-and-time style, a numeric date with a short time:
// "12/15/26 12:45 AM" in en_US, "2026-12-15 00:45" in the C locale.
QString numeric(Date date, const QLocale& locale = QLocale());

} // namespace scrivlet::dateText
