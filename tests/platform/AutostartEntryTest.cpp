/*
 * Covers the autostart desktop entry in two layers. Table-driven tests pass strings to the static
 * functions that work out the entry's path, quote its Exec argument, build its text and decide
 * whether an entry counts as active. The fixture tests then run the live register, unregister and
 * isEnabled operations under a temporary home and compare the file on disk with what those static
 * functions give.
 */
#include "platform/AutostartEntry.h"

#include "support/TemporaryHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(AutostartEntryTest, PathFollowsTheConfigFolder)
{
    // A relative config folder is treated like a missing one: "relative" with home "/home/a" gives
    // a path under /home/a/.config. When home is relative too, nothing absolute is left to build
    // on and the path comes back empty.
    const struct {
        QString config;
        QString home;
        QString path;
    } cases[] = {
        {QStringLiteral("/cfg"), QStringLiteral("/home/a"), QStringLiteral("/cfg/autostart/org.scrivlet.Scrivlet.desktop")},
        {QString(), QStringLiteral("/home/a"), QStringLiteral("/home/a/.config/autostart/org.scrivlet.Scrivlet.desktop")},
        {QStringLiteral("relative"), QStringLiteral("/home/a"),
         QStringLiteral("/home/a/.config/autostart/org.scrivlet.Scrivlet.desktop")},
        {QString(), QStringLiteral("relative"), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutostartEntry::path(c.config, c.home), c.path) << c.config.toStdString();
}

TEST(AutostartEntryTest, ExecArgumentIsQuotedThenKeyFileEscaped)
{
    // Two escapings stack up, in this order. Exec quoting puts a backslash before a quote, dollar,
    // backtick or backslash, then key file escaping doubles each backslash. So /a"b first becomes
    // "/a\"b" and then "/a\\"b". A newline is touched only by the second step and ends as a single
    // \n, while a percent sign is doubled.
    const struct {
        QString argument;
        QString value;
    } cases[] = {
        {QStringLiteral("/usr/bin/scrivlet"), QStringLiteral("\"/usr/bin/scrivlet\"")},
        {QStringLiteral("/opt/My Apps/scrivlet"), QStringLiteral("\"/opt/My Apps/scrivlet\"")},
        {QStringLiteral("/a\"b"), QStringLiteral("\"/a\\\\\"b\"")},
        {QStringLiteral("/a$b`c"), QStringLiteral("\"/a\\\\$b\\\\`c\"")},
        // A literal backslash takes four in the file.
        {QStringLiteral("/a\\b"), QStringLiteral("\"/a\\\\\\\\b\"")},
        {QStringLiteral("/100%/x"), QStringLiteral("\"/100%%/x\"")},
        {QStringLiteral("/a\nb\tc"), QStringLiteral("\"/a\\nb\\tc\"")},
        {QStringLiteral("/caf\u00E9;(x)"), QStringLiteral("\"/caf\u00E9;(x)\"")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutostartEntry::quotedExecArgument(c.argument), c.value) << c.argument.toStdString();
}

TEST(AutostartEntryTest, EntryTextStartsTheExecutable)
{
    const QByteArray text = AutostartEntry::text(QStringLiteral("/opt/My Apps/scrivlet"));
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // The newline on each side pins a whole line, so a longer key that merely ends in "Type" would
    // not match.
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/My Apps/scrivlet\"\n"));
    // The generated text has to pass the module's own reader, or a fresh registration would read
    // as off.
    EXPECT_TRUE(AutostartEntry::isActive(text));
}

TEST(AutostartEntryTest, HiddenOrSwitchedOffEntriesDoNotCount)
{
    // Only keys inside the [Desktop Entry] group count: Hidden=true under a Desktop Action group
    // changes nothing, and an Exec line with no group header is not an active entry.
    const struct {
        QByteArray entry;
        bool active;
    } cases[] = {
        {"[Desktop Entry]\nExec=x\n", true},
        {"[Desktop Entry]\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Action x]\nHidden=true\n[Desktop Entry]\nExec=x\n", true},
        {"Exec=x\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutostartEntry::isActive(c.entry), c.active) << c.entry.toStdString();
}

class AutostartEntryFilesTest : public test::TemporaryHomeTest {};

TEST_F(AutostartEntryFilesTest, LiveOperationsWriteAndRemoveTheEntryInTheConfigFolder)
{
    // Spelled out by hand, so that a wrong result from AutostartEntry::path cannot hide itself
    // here.
    const QString entry = home.configHome() + QStringLiteral("/autostart/org.scrivlet.Scrivlet.desktop");
    const LaunchAtLoginOperations operations = AutostartEntry::launchAtLoginOperations();
    EXPECT_FALSE(operations.isEnabled());

    ASSERT_TRUE(operations.registerItem().has_value());
    EXPECT_TRUE(operations.isEnabled());
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), AutostartEntry::text(QCoreApplication::applicationFilePath()));
    file.close();
    // Registering again leaves one entry, not a second.
    ASSERT_TRUE(operations.registerItem().has_value());
    // QDir::Hidden makes a stray dot file left in the folder count as well.
    EXPECT_EQ(QDir(QFileInfo(entry).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    ASSERT_TRUE(operations.unregisterItem().has_value());
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(operations.isEnabled());
    EXPECT_TRUE(operations.unregisterItem().has_value()) << "already gone is fine";
}

TEST_F(AutostartEntryFilesTest, AFolderInThePlaceOfTheEntryReadsAsOffAndFailsToRegister)
{
    const QString entry = home.configHome() + QStringLiteral("/autostart/org.scrivlet.Scrivlet.desktop");
    // Creates a directory under the entry's own file name, so the path exists but cannot be
    // written as a file. Existence alone must therefore not read as enabled.
    ASSERT_TRUE(QDir().mkpath(entry));
    const LaunchAtLoginOperations operations = AutostartEntry::launchAtLoginOperations();
    EXPECT_FALSE(operations.isEnabled());
    EXPECT_FALSE(operations.registerItem().has_value());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
