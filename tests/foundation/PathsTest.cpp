/*
 * Checks the account lookup, the choice of home folder, tilde expansion and the resolving of paths
 * to their real place. Expected account values come straight from getpwuid, so the code under test
 * is not measured against itself. Home and tilde rules are tried both with the home passed in and
 * with $HOME changed through ScopedHome. That change affects the whole process, so nothing else
 * may depend on the variable meanwhile.
 */
#include "foundation/Paths.h"

#include "support/FileTesting.h"
#include "support/Printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Sets or unsets $HOME and puts it back afterwards.
class ScopedHome {
public:
    explicit ScopedHome(const std::optional<QByteArray>& value)
    {
        // The value is copied before anything changes, because setenv may invalidate the pointer
        // from getenv. If the variable was not set, saved_ stays empty and the destructor unsets
        // it again.
        if (const char* old = std::getenv("HOME")) {
            saved_ = QByteArray(old);
        }
        apply(value);
    }
    ~ScopedHome() { apply(saved_); }

    // A copy would restore the variable a second time, possibly over a value set since.
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    static void apply(const std::optional<QByteArray>& value)
    {
        // Unset and empty are different states: no value removes the variable, while an empty byte
        // array sets it to empty text.
        if (value) {
            ::setenv("HOME", value->constData(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

    std::optional<QByteArray> saved_;
};

// The account as the user database has it, read here without the code under test.
QString databaseHome()
{
    // The entry lies in storage that a later getpwuid call may overwrite, so the folder is turned
    // into a QString right away.
    const struct passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? QFile::decodeName(entry->pw_dir) : QString();
}

TEST(Paths, CurrentAccountIsTheUserDatabaseEntry)
{
    const struct passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    const auto account = paths::currentAccount();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->name, QFile::decodeName(entry->pw_name));
    EXPECT_EQ(account->home, QFile::decodeName(entry->pw_dir));
}

TEST(Paths, HomeIsAnAbsoluteHomeVariableElseTheAccountsFolder)
{
    const QString account = databaseHome();
    ASSERT_TRUE(account.startsWith(u'/')) << "the rule falls back to an absolute account folder";

    struct Case {
        const char* name;
        std::optional<QByteArray> variable;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"set", QByteArray("/srv/home/zoë"), QStringLiteral("/srv/home/zoë")},
        {"root", QByteArray("/"), QStringLiteral("/")},
        {"empty", QByteArray(), account},
        {"unset", std::nullopt, account},
        // Paths built on it would be resolved in a child's working folder.
        {"relative", QByteArray("projects/me"), account},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the difference between an empty and an unset variable, so that both ways into the
        // fallback are tried.
        const std::optional<QString> variable =
            c.variable ? std::optional<QString>(QString::fromUtf8(*c.variable)) : std::nullopt;
        EXPECT_EQ(paths::homeFolder(variable), c.expected);
        // The live form reads the process's own variable on every call.
        const ScopedHome home(c.variable);
        EXPECT_EQ(paths::homeFolder(), c.expected);
    }
}

TEST(Paths, OnlyALeadingTildeOfTheUsersOwnHomeIsExpanded)
{
    const QString home = QStringLiteral("/home/zoë");
    struct Case {
        QString path;
        QString home;
        QString expected;
    };
    // The tilde is replaced only when it stands alone or before a slash, and the rest is kept as
    // written: "~/" becomes "/home/zoë/" with its slash.
    const std::vector<Case> cases = {
        {QStringLiteral("~"), home, home},
        {QStringLiteral("~/"), home, home + u'/'},
        {QStringLiteral("~/bin/tool"), home, home + QStringLiteral("/bin/tool")},
        // Another user's home, and a tilde anywhere else, stay as written.
        {QStringLiteral("~root"), home, QStringLiteral("~root")},
        {QStringLiteral("~root/bin"), home, QStringLiteral("~root/bin")},
        {QStringLiteral("a~b"), home, QStringLiteral("a~b")},
        {QStringLiteral("/srv/~/x"), home, QStringLiteral("/srv/~/x")},
        {QStringLiteral(" ~/x"), home, QStringLiteral(" ~/x")},
        {QString(), home, QString()},
        // No known home: "~/x" must not become "/x".
        {QStringLiteral("~/x"), QString(), QStringLiteral("~/x")},
        {QStringLiteral("~"), QString(), QStringLiteral("~")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths::expandingTilde(c.path, c.home), c.expected) << c.path.toStdString();
    }

    const ScopedHome live(QByteArray("/srv/home/live"));
    EXPECT_EQ(paths::expandingTilde(QStringLiteral("~/x")), QStringLiteral("/srv/home/live/x"));
    // The home folder's last part is "live" here, but "~live" still names a user and is left
    // alone.
    EXPECT_EQ(paths::expandingTilde(QStringLiteral("~live/x")), QStringLiteral("~live/x"));
}

class PathsResolutionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        // The temporary folder may itself lie behind a symbolic link. Resolved paths would then
        // not match the expected ones if those were built on the plain path.
        base_ = QDir(root_.path()).canonicalPath();
    }

    // Joins text without tidying it, so dots and doubled slashes reach the code under test.
    QString at(const QString& relative) const { return base_ + u'/' + relative; }

    // Deletes the folder and its content when the fixture goes.
    QTemporaryDir root_;
    QString base_;
};

TEST_F(PathsResolutionTest, ResolvesLinksDotsAndDoubleDots)
{
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("real/inner"))));
    ASSERT_TRUE(QFile::link(at(QStringLiteral("real")), at(QStringLiteral("link"))));
    // The target is relative to the folder that holds the link, and it passes through the other
    // link: relative leads to link/inner, which leads to real/inner.
    ASSERT_TRUE(QFile::link(QStringLiteral("link/inner"), at(QStringLiteral("relative"))));

    const QString inner = at(QStringLiteral("real/inner"));
    for (const QString& path : {inner, at(QStringLiteral("link/inner")), at(QStringLiteral("relative")),
                                at(QStringLiteral("real/./inner/../inner/")), at(QStringLiteral("link//inner"))}) {
        // A failure becomes empty text, so it is reported as a mismatch for this path and the loop
        // goes on.
        EXPECT_EQ(paths::resolvedPath(path).value_or(QString()), inner) << path.toStdString();
    }
}

TEST_F(PathsResolutionTest, RefusesWhatWouldNameAnotherFile)
{
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("real"))));
    // A folder whose name is not UTF-8 has no faithful text; reached here through a link.
    const test::RawNamedFolder foreign(QFile::encodeName(base_) + "/\xff");
    ASSERT_TRUE(foreign.made());
    // Calls symlink with raw bytes, because the byte FF in the target would not survive the
    // QString that QFile::link takes.
    ASSERT_EQ(::symlink(foreign.path().constData(), QFile::encodeName(at(QStringLiteral("to-foreign"))).constData()),
              0);

    struct Case {
        const char* name;
        QString path;
        int code;
    };
    // As a C string, the path with the NUL would end at "real", a folder that exists, and the
    // wrong file would be named. A lone surrogate has no UTF-8 form. The last path is fine as
    // text, but what it resolves to is not, hence a different code.
    const std::vector<Case> cases = {
        {"relative", QStringLiteral("real"), EINVAL},
        {"empty", QString(), EINVAL},
        {"NUL", at(QStringLiteral("real")) + QChar(u'\0') + QStringLiteral("x"), EINVAL},
        {"lone surrogate", at(QStringLiteral("real")) + QChar(0xD800), EINVAL},
        {"missing", at(QStringLiteral("missing")), ENOENT},
        {"not UTF-8", at(QStringLiteral("to-foreign")), EILSEQ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto resolved = paths::resolvedPath(c.path);
        // Must stop here if there is a value, since error() may only be read when there is none.
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error(), (FileError{c.code, QStringLiteral("realpath")}));
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
