#include "foundation/ChildKeeperClient.h"

#include "foundation/ChildProcess.h"
#include "foundation/ProcessTable.h"
#include "support/ProcessChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

// The keeper beside the program, else the build's for a program inside the
// build's folder only: a copy elsewhere never reaches back into the build.
TEST(ChildKeeperClient, TheKeeperIsTheOneBesideTheProgramOrTheBuildsInsideTheBuild)
{
    QTemporaryDir root;
    const QString build = root.filePath(QStringLiteral("build"));
    const QString built = build + QStringLiteral("/src/scrivlet-keeper");
    const auto program = [](const QString& path, QFile::Permissions permissions) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(permissions));
    };
    const QFile::Permissions runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    program(built, runnable);
    const QString installed = root.filePath(QStringLiteral("opt/bin"));
    program(installed + QStringLiteral("/scrivlet-keeper"), runnable);
    const QString notRunnable = root.filePath(QStringLiteral("plain"));
    program(notRunnable + QStringLiteral("/scrivlet-keeper"), QFile::ReadOwner | QFile::WriteOwner);
    const QString folderInItsPlace = root.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folderInItsPlace + QStringLiteral("/scrivlet-keeper")));
    const QString inBuildWithOwn = build + QStringLiteral("/own");
    program(inBuildWithOwn + QStringLiteral("/scrivlet-keeper"), runnable);

    const struct {
        const char* name;
        QString folder;  // the program's
        QString builtKeeper;
        QByteArray found;
    } cases[] = {
        {"installed with its keeper", installed, built, QFile::encodeName(installed + QStringLiteral("/scrivlet-keeper"))},
        {"a test inside the build", build + QStringLiteral("/tests"), built, QFile::encodeName(built)},
        {"inside the build with one beside it", inBuildWithOwn, built,
         QFile::encodeName(inBuildWithOwn + QStringLiteral("/scrivlet-keeper"))},
        {"copied out of the build", root.filePath(QStringLiteral("copy")), built, {}},
        {"in a folder whose name begins as the build's", build + QStringLiteral("-copy"), built, {}},
        {"inside the build, whose keeper is gone", build + QStringLiteral("/tests"),
         build + QStringLiteral("/src/gone"), {}},
        {"beside a keeper that cannot run", notRunnable, built, {}},
        {"beside a folder of the keeper's name", folderInItsPlace, built, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const childkeeper::Location location =
            childkeeper::locate(c.folder + QStringLiteral("/scrivlet"), build, c.builtKeeper);
        EXPECT_EQ(location.program, c.found);
        EXPECT_EQ(location.folder, c.folder) << "the keeper is looked for beside the program";
    }
}

class ChildKeeperClientTest : public test::ProcessHygieneTest {};

// Without a keeper nothing starts, and the refusal says where the keeper belongs.
TEST_F(ChildKeeperClientTest, WithoutAKeeperNothingStartsAndTheRefusalSaysWhereItBelongs)
{
    QTemporaryDir folder;
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    const ChildCommand command{test::fixture("sleep-forever"), {QStringLiteral("--pid-file"), pidFile}, {}, {}};
    {
        const test::KeeperAt missing({{}, QStringLiteral("/opt/scrivlet/bin")});
        EXPECT_EQ(childkeeper::missingNotice(),
                  QStringLiteral("scrivlet-keeper is missing beside scrivlet in /opt/scrivlet/bin. No agent tool "
                                 "runs until it is back there."));
        const auto launched = ChildProcess::launch(command, {});
        ASSERT_FALSE(launched);
        EXPECT_EQ(launched.error(), childkeeper::missingError());
        EXPECT_EQ(childkeeper::missingNotice(launched.error()), childkeeper::missingNotice());
        const ChildRun run = runChild(command, {});
        EXPECT_EQ(run.startError, childkeeper::missingError());
        EXPECT_EQ(childkeeper::missingNotice(FileError{ENOENT, QStringLiteral("spawn")}), std::nullopt)
            << "only the missing keeper is said so";
    }
    EXPECT_FALSE(QFile::exists(pidFile)) << "the tool ran";
    EXPECT_EQ(childkeeper::missingNotice(), std::nullopt) << "this build's keeper is found";
}

// What came to us from a keeper that is gone ends; the layer's own keepers
// and what started before that keeper are left alone.
TEST_F(ChildKeeperClientTest, LeftoversEndAndNothingElseOfOurs)
{
    const test::LastResortSubreaper lastResort;
    QTemporaryDir folder;
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    // Started around the layer, as a dead keeper's tool was: its grandchild
    // comes to us when it exits.
    const QByteArray tool = QFile::encodeName(test::fixture("leave-grandchild"));
    const QByteArray pidPath = QFile::encodeName(pidFile);
    char* const argv[] = {const_cast<char*>(tool.constData()), const_cast<char*>(pidPath.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, standard, "/dev/null", O_RDWR, 0);
    }
    pid_t started = -1;
    ASSERT_EQ(::posix_spawn(&started, tool.constData(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto toolStart = processes::readStatus(started);
    ASSERT_EQ(::waitpid(started, nullptr, 0), started);
    ASSERT_TRUE(toolStart);
    const pid_t left = test::pidFrom(pidFile);
    ASSERT_EQ(test::parentOf(left), ::getpid()) << "the grandchild came to us";

    auto kept = ChildProcess::launch({test::fixture("sleep-forever"), {}, {}, {}}, {});
    ASSERT_TRUE(kept);
    childkeeper::endLeftovers(processes::readStatus(left)->startTime + 1);
    EXPECT_FALSE(test::endsWithin(left, 0ms)) << "what started before the keeper that left it stays";
    childkeeper::endLeftovers(toolStart->startTime);
    EXPECT_EQ(processes::readStatus(left), std::nullopt) << "ended and reaped";
    EXPECT_EQ((*kept)->termination(), std::nullopt) << "the layer's own keeper runs on";
    EXPECT_TRUE((*kept)->signalGroup(SIGKILL));
    EXPECT_EQ((*kept)->reap(), (ChildTermination{ChildTermination::Kind::Signaled, SIGKILL}));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
