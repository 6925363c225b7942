// Every suite runs under a QApplication on the offscreen platform, so widget
// code and the main thread's event loop behave as in the application.
#include "foundation/ChildProcess.h"
#include "foundation/Log.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// Keeps the log lines of the running test and prints them only when it
// fails, so a failing case's output stands next to its name.
class FailureLog final : public testing::EmptyTestEventListener {
public:
    FailureLog()
    {
        scrivlet::Log::setSink([this](const scrivlet::Log::Entry& entry) {
            const QByteArray line = QStringLiteral("%1[%2] %3: %4")
                                        .arg(QString::fromLatin1(scrivlet::Log::kSubsystem), entry.category,
                                             QString::fromLatin1(scrivlet::Log::levelName(entry.level)),
                                             entry.message)
                                        .toUtf8();
            // A fault stops the process (death tests read it): print it now.
            if (entry.level == scrivlet::Log::Level::Fault) {
                std::fprintf(stderr, "%s\n", line.constData());
                std::fflush(stderr);
            }
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }

    ~FailureLog() override { scrivlet::Log::setSink({}); }

    void OnTestStart(const testing::TestInfo&) override
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

    void OnTestEnd(const testing::TestInfo& info) override
    {
        std::lock_guard lock(mutex_);
        if (info.result()->Failed() && !lines_.empty()) {
            std::fprintf(stderr, "Log of %s.%s:\n", info.test_suite_name(), info.name());
            for (const QByteArray& line : lines_) {
                std::fprintf(stderr, "  %s\n", line.constData());
            }
            std::fflush(stderr);
        }
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<QByteArray> lines_;
};

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The offscreen platform's own screen (800 × 800) is smaller than the
    // Workspace, which would then fit itself to it: a desktop-sized screen,
    // unless a test chose its own.
    std::optional<QTemporaryDir> screens;
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen")) {
        screens.emplace();
        const QString configuration = screens->filePath(QStringLiteral("screens.json"));
        QFile file(configuration);
        if (screens->isValid() && file.open(QIODevice::WriteOnly)) {
            file.write(R"({"screens": [{"name": "Test", "x": 0, "y": 0, "width": 1600, "height": 1000}]})");
            file.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(configuration));
        }
    }
    // As in the application: a child closing a pipe must not end the process.
    scrivlet::ignoreBrokenPipeSignal();
    testing::InitGoogleTest(&argc, argv);
    // Re-executes the binary for death tests: Qt has threads running by now.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::UnitTest::GetInstance()->listeners().Append(new FailureLog);
    QApplication app(argc, argv);
    // The platform has read its screens. A child of these tests that is
    // killed, or a death test's, never gets to remove a folder at exit: it
    // goes now, and each child makes its own.
    if (screens) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        screens.reset();
    }
    return RUN_ALL_TESTS();
}
