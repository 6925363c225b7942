/*
 * Checks how a history response is put into words: whether it counts as complete, its state word,
 * its model label and its elapsed time. Small builders make a StubResponse with the fields a rule
 * reads, and tables of cases pass it to the static functions of HistoryResponsePresentation. Each
 * table loop sets a SCOPED_TRACE, so a failure names its row. The last test changes locale
 * settings shared by the whole process, so a guard has to put them back before another test runs.
 */
#include "models/history/HistoryResponsePresentation.h"

#include "support/Printers.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using P = HistoryResponsePresentation;

// The three names differ, so a label shows which field it came from. With both flags left at false
// the metadata itself gives no reason to call a response unfinished.
HistoryResponseMetadata target(bool incomplete = false, bool truncated = false)
{
    HistoryResponseMetadata metadata;
    metadata.targetName = QStringLiteral("Primary");
    metadata.requestedModel = QStringLiteral("requested-model");
    metadata.reportedModel = QStringLiteral("reported-model");
    metadata.incomplete = incomplete;
    metadata.truncated = truncated;
    return metadata;
}

// The optionals keep absent apart from empty: passing QString() as the error stores an error with
// no text, while std::nullopt stores no error.
StubResponse response(std::optional<QString> error, QString text, std::optional<HistoryResponseMetadata> metadata)
{
    StubResponse value;
    value.text = std::move(text);
    value.error = std::move(error);
    value.paletteMetadata = std::move(metadata);
    return value;
}

// Leaves the other fields at the stub's defaults, since the elapsed cases vary by time alone.
StubResponse duration(std::optional<std::int64_t> durationMs)
{
    StubResponse value;
    value.durationMs = durationMs;
    return value;
}

struct StateCase {
    std::string name;
    StubResponse response;
    bool complete;
    QString state;
};

// The rows pin the order of the rules: an error first, then the truncated flag, then the
// incomplete flag or empty text, and Complete when none of these applies. With target(true, true)
// the word is Failed if there is an error and Truncated if there is not. Without metadata the text
// decides.
TEST(HistoryResponsePresentationTest, CompletenessAndStateWordFollowTheFirstRuleThatApplies)
{
    const std::vector<StateCase> cases = {
        {"error outranks everything", response(QStringLiteral("boom"), QStringLiteral("x"), target(true, true)),
         false, QStringLiteral("Failed")},
        {"an empty error is still an error", response(QString(), QStringLiteral("text"), std::nullopt), false,
         QStringLiteral("Failed")},
        {"legacy response with text", response(std::nullopt, QStringLiteral("text"), std::nullopt), true,
         QStringLiteral("Complete")},
        {"legacy response without text", response(std::nullopt, QString(), std::nullopt), false,
         QStringLiteral("Incomplete")},
        {"white space counts as text", response(std::nullopt, QStringLiteral(" \n"), target()), true,
         QStringLiteral("Complete")},
        {"truncated outranks incomplete", response(std::nullopt, QStringLiteral("x"), target(true, true)), false,
         QStringLiteral("Truncated")},
        {"truncated only", response(std::nullopt, QStringLiteral("x"), target(false, true)), false,
         QStringLiteral("Truncated")},
        {"incomplete only", response(std::nullopt, QStringLiteral("x"), target(true, false)), false,
         QStringLiteral("Incomplete")},
        {"neither flag", response(std::nullopt, QStringLiteral("x"), target()), true, QStringLiteral("Complete")},
        {"empty text with metadata", response(std::nullopt, QString(), target()), false,
         QStringLiteral("Incomplete")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P::isComplete(c.response), c.complete);
        EXPECT_EQ(P::stateLabel(c.response), c.state);
        // The card colours the word by completeness, so the two must agree.
        EXPECT_EQ(P::stateLabel(c.response) == QStringLiteral("Complete"), P::isComplete(c.response));
    }
}

// Presence decides, not content. The order is reported model, requested model, target name, and a
// fixed phrase when there is no metadata.
TEST(HistoryResponsePresentationTest, ModelLabelUsesTheFirstPresentValueUnchanged)
{
    struct Case {
        std::string name;
        std::optional<HistoryResponseMetadata> metadata;
        QString label;
    };
    // Assigning QString() leaves the optional filled with an empty string, whereas reset() below
    // empties the optional itself. The first must give an empty label, the second must move on to
    // the next field.
    HistoryResponseMetadata emptyReported = target();
    emptyReported.reportedModel = QString();
    HistoryResponseMetadata requestedOnly = target();
    requestedOnly.reportedModel.reset();
    // Copied from requestedOnly, so the reported model is already gone and one more reset leaves
    // just the target name.
    HistoryResponseMetadata targetOnly = requestedOnly;
    targetOnly.requestedModel.reset();
    const std::vector<Case> cases = {
        {"no metadata", std::nullopt, QStringLiteral("Unknown model")},
        {"reported wins", target(), QStringLiteral("reported-model")},
        {"present but empty reported model", emptyReported, QString()},
        {"requested without reported", requestedOnly, QStringLiteral("requested-model")},
        {"target name last", targetOnly, QStringLiteral("Primary")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P::modelLabel(response(std::nullopt, QStringLiteral("x"), c.metadata)), c.label);
    }
}

TEST(HistoryResponsePresentationTest, ElapsedShowsOneDecimalWithinADay)
{
    // The accepted range is 0 to 86'400'000 ms, both ends included, which is 24 * 60 * 60 * 1000.
    // Values round to the nearest tenth: 59'999 ms is 59.999 s and shows as 60.0s, still in
    // seconds. 1'250 ms is exactly 1.25 s, a tie that goes to the even digit, 1.2. The smallest
    // int64 has no positive counterpart, so negating it before the range check would overflow.
    const std::vector<std::pair<std::optional<std::int64_t>, QString>> cases = {
        {std::nullopt, QStringLiteral("time unknown")},
        {-1, QStringLiteral("time unknown")},
        {0, QStringLiteral("0.0s")},
        {49, QStringLiteral("0.0s")},
        {1'234, QStringLiteral("1.2s")},
        {1'250, QStringLiteral("1.2s")},
        {1'350, QStringLiteral("1.4s")},
        {59'999, QStringLiteral("60.0s")},
        {86'400'000, QStringLiteral("86400.0s")},
        {86'400'001, QStringLiteral("time unknown")},
        {std::numeric_limits<std::int64_t>::min(), QStringLiteral("time unknown")},
    };
    for (const auto& [milliseconds, text] : cases) {
        SCOPED_TRACE(milliseconds ? std::to_string(*milliseconds) : std::string("absent"));
        EXPECT_EQ(P::elapsed(duration(milliseconds)), text);
    }
}

// Puts back the process's locales however the test ends.
class LocaleGuard {
public:
    // A null name asks for the current locale without changing it. The returned text may be
    // overwritten by a later setlocale call, so numeric_ keeps a copy. A default-constructed
    // QLocale takes the default in force at this moment.
    LocaleGuard() : numeric_(std::setlocale(LC_NUMERIC, nullptr)) {}
    ~LocaleGuard()
    {
        std::setlocale(LC_NUMERIC, numeric_.c_str());
        QLocale::setDefault(qt_);
    }
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

private:
    std::string numeric_;
    QLocale qt_;
};

TEST(HistoryResponsePresentationTest, ElapsedKeepsTheFullStopUnderACommaDecimalLocale)
{
    // Has to exist before the first change below, or it would save the German default instead of
    // the earlier one. Its destructor also runs when the skip returns early.
    const LocaleGuard guard;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(P::elapsed(duration(1'234)), QStringLiteral("1.2s"));

    // The C library's numeric locale needs one installed on this machine.
    bool commaLocale = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "nl_NL.utf8",
                             "es_ES.UTF-8", "es_ES.utf8", "it_IT.UTF-8", "it_IT.utf8", "ru_RU.UTF-8", "ru_RU.utf8"}) {
        // A successful setlocale has already switched the process, so the loop can stop with that
        // locale in force. The decimal point is checked as well, because a locale's name does not
        // prove that it uses a comma.
        if (std::setlocale(LC_NUMERIC, name) != nullptr && std::string_view(std::localeconv()->decimal_point) == ",") {
            commaLocale = true;
            break;
        }
    }
    // Without such a locale the checks below would pass without testing anything. The Qt half has
    // already been checked by now.
    if (!commaLocale) {
        GTEST_SKIP() << "no locale with a comma as decimal separator is installed";
    }
    EXPECT_EQ(P::elapsed(duration(1'234)), QStringLiteral("1.2s"));
    // The longest number in the range, so a grouping separator would show here as well as a
    // decimal comma.
    EXPECT_EQ(P::elapsed(duration(86'400'000)), QStringLiteral("86400.0s"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
