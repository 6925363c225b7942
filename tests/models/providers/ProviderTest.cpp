/*
 * Checks the table of command-line tools and the small text conversions around it: how each tool
 * is found and started, how enum values are read from stored text, and how ages and version output
 * become labels. Each test calls static or free functions with fixed input and runs no tool. The
 * conversions are checked mostly at their limits, where a changed comparison shows first.
 */
#include "models/providers/Provider.h"

#include "foundation/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(ProviderTest, TheCatalogueRunsEachToolWithItsOneShotArgumentsAndLooksInTheLinuxInstallFolders)
{
    const auto catalogue = Provider::catalogue(QStringLiteral("/home/u"));
    QStringList ids;
    for (const Provider& provider : catalogue) {
        ids << provider.id;
    }
    // Order is part of the check, and the lookups by index below depend on it.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("gemini"), QStringLiteral("aider"), QStringLiteral("llm")}));
    EXPECT_EQ(catalogue[0].candidatePaths,
              (QStringList{QStringLiteral("/home/u/.local/bin/claude"), QStringLiteral("/home/u/.npm-global/bin/claude"),
                           QStringLiteral("/usr/local/bin/claude"), QStringLiteral("/usr/bin/claude"), QStringLiteral("/home/u/.claude/bin/claude")}));
    EXPECT_EQ(catalogue[1].oneShotArgs,
              (QStringList{QStringLiteral("exec"), QStringLiteral("--skip-git-repo-check"), QStringLiteral("--color"), QStringLiteral("never"), QStringLiteral("-")}));
    // The entry at index 3 is aider, the only one that does not get its prompt on standard input.
    // Its arguments end with --message, which takes the next argument as its value, so another
    // option must go before it.
    EXPECT_FALSE(catalogue[3].promptViaStdin);
    EXPECT_EQ(catalogue[3].oneShotArgs.last(), QStringLiteral("--message"));
    for (const Provider& provider : catalogue) {
        EXPECT_EQ(provider.promptViaStdin, provider.id != u"aider") << provider.id.toStdString();
    }
    EXPECT_EQ(Provider::core().size(), 4u);
    EXPECT_EQ(Provider::byID(QStringLiteral("llm"))->name, QStringLiteral("llm"));
    // Identifiers are matched by exact case; an unknown one gives no provider.
    EXPECT_FALSE(Provider::byID(QStringLiteral("Claude")));
}

// The text is not the enumerator's name: "blind test" has a space, and "blindTest" is rejected.
// Text that does not match gives no value, not a default.
TEST(ProviderTest, RawValuesMatchExactlyAndCaseSensitively)
{
    EXPECT_EQ(taskKindFromRawValue(u"codegen"), TaskKind::Codegen);
    EXPECT_FALSE(taskKindFromRawValue(u"Review"));
    EXPECT_EQ(rawValue(VerdictSource::BlindTest), QStringLiteral("blind test"));
    EXPECT_EQ(verdictSourceFromRawValue(u"split test"), VerdictSource::SplitTest);
    EXPECT_FALSE(verdictSourceFromRawValue(u"blindTest"));
    EXPECT_FALSE(verdictSourceFromRawValue(u"Compare"));
}

TEST(ProviderTest, RelativeAgesUseWholeUnitsWithExclusiveBounds)
{
    const Date now(1'000'000.0);
    struct Case {
        double age;
        const char* label;
    };
    // Ages are in seconds, and each unit begins exactly at its limit: 59.9 is still "just now" and
    // 60 is "1m ago". Parts of a unit are cut off, so 86,399 gives 23 hours. A negative age, a
    // time in the future, counts as "just now".
    for (const Case c : {Case{-30, "just now"}, Case{59.9, "just now"}, Case{60, "1m ago"}, Case{119, "1m ago"},
                         Case{3'600, "1h ago"}, Case{86'399, "23h ago"}, Case{86'400, "yesterday"},
                         Case{47.9 * 3'600, "yesterday"}, Case{172'800, "2d ago"}, Case{10 * 86'400 + 5, "10d ago"}}) {
        EXPECT_EQ(WorkspaceFormat::relative(now.adding(-c.age), now), QString::fromUtf8(c.label)) << c.age;
    }
}

TEST(ProviderTest, VersionLabelsTakeTheFirstVersionNumberOrTheFirstLine)
{
    struct Case {
        const char* output;
        std::optional<QString> label;
    };
    // A number on a later line wins over the text of the first line. At most three parts are kept,
    // and without a number the first line is cut to 24 characters. U+2028 ends a line too, and a
    // leading byte order mark stays in the label.
    for (const Case& c : {Case{"2.1.0\n", QStringLiteral("v2.1.0")},
                          Case{"tool version 10.4 (build 7)", QStringLiteral("v10.4")},
                          Case{"1.2.3.4", QStringLiteral("v1.2.3")},
                          Case{"  no digits here in this long first line\nsecond 1.0",
                               QStringLiteral("v1.0")},
                          Case{"no digits here in this long first line\nsecond line",
                               QStringLiteral("no digits here in this l")},
                          Case{" \n\t", std::nullopt},
                          Case{"Tool for agents\r\nsecond line\r\n", QStringLiteral("Tool for agents")},
                          Case{"\xEF\xBB\xBF" "agent\xE2\x80\xA8next", QStringLiteral("\uFEFFagent")}}) {
        // The strict decoder's result is dereferenced at once, so each output in the table must be
        // valid UTF-8.
        EXPECT_EQ(Provider::versionLabel(*text::decodeUtf8Strictly(c.output)), c.label) << c.output;
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
