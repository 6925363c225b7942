#include "support/ProcessChecks.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace scrivlet::test {

QString fixture(const char* name)
{
    return QStringLiteral(SCRIVLET_TEST_FIXTURES_DIR "/") + QLatin1String(name);
}

int openDescriptorCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

bool hasUnreapedChildren()
{
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

bool endsWithin(pid_t pid, std::chrono::milliseconds bound)
{
    if (pid <= 0) {
        return false;
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return errno == ESRCH;
    }
    pollfd exit{pidfd, POLLIN, 0};
    const bool ended = ::poll(&exit, 1, static_cast<int>(bound.count())) == 1;
    ::close(pidfd);
    return ended;
}

pid_t pidFrom(const QString& file)
{
    QFile pidFile(file);
    if (!pidFile.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no pid file " << file.toStdString();
        return 0;
    }
    return static_cast<pid_t>(pidFile.readAll().trimmed().toInt());
}

void ProcessHygieneTest::SetUp()
{
    descriptors_ = openDescriptorCount();
}

void ProcessHygieneTest::TearDown()
{
    EXPECT_EQ(openDescriptorCount(), descriptors_) << "a descriptor leaked";
    EXPECT_FALSE(hasUnreapedChildren()) << "a child was left unreaped";
}

} // namespace scrivlet::test
