#pragma once

// The palette over a repository question that can run: a native agent of the
// bundled runtime whose tool is a small script, the build's runtime, and the
// question's Improve service answered by the test.
#include "CommandPaletteTesting.h"

#include "foundation/AppFolders.h"
#include "foundation/UserDefaults.h"

#include <QDir>

namespace scrivlet::test {

class RepositoryPaletteTest : public PaletteTest {
public:
    RepositoryPaletteTest()
    {
        repository = folder.filePath(QStringLiteral("work/MyApp"));
        other = folder.filePath(QStringLiteral("work/Other"));
        temporary = folder.filePath(QStringLiteral("run"));
        for (const QString& path : {repository, other, temporary, folder.filePath(QStringLiteral("tools"))}) {
            EXPECT_TRUE(QDir().mkpath(path));
        }
        tool = folder.filePath(QStringLiteral("tools/claude"));
        writeFile(tool, "#!/bin/sh\nexit 0\n", 0755);
        questionFactory = [this] {
            RepositoryQuestion::Operations operations;
            operations.temporaryFolder = [this] { return temporary; };
            return std::make_unique<RepositoryQuestion>(
                *settings, questionService,
                UserDefaults::open(folder.filePath(QStringLiteral("defaults.conf"))),
                appfolders::resourcesFolder(), operations);
        };
    }

    ~RepositoryPaletteTest() override
    {
        if (question && question->running()) {
            question->cancel();
            runEventLoopUntil([&] { return !question->running(); });
        }
    }

    // Makes the settings offer one native agent of the bundled runtime.
    void offerAgent()
    {
        ImprovementExecutionSettings execution;
        execution.backend = ImprovementExecutionSettings::Backend::Quirn;
        execution.cli = QStringLiteral("claude");
        execution.runtime = ImprovementExecutionSettings::Runtime::Bundled;
        execution.nativeExecutablePath = tool;
        execution.executionMode = QStringLiteral("native");
        settings->updateSettings([&](AppSettings& document) { document.improvementExecution = execution; });
    }

    // Asks the question typed and waits until the service has it.
    void askAndWait()
    {
        const std::size_t before = questionService->calls.size();
        question->ask();
        ASSERT_TRUE(question->running()) << question->message().value_or(QString()).toStdString();
        ASSERT_TRUE(runEventLoopUntil([&] { return questionService->calls.size() > before; }));
    }

    void answer(const QString& text)
    {
        questionService->answer(resultOf(text));
        ASSERT_TRUE(runEventLoopUntil([&] { return !question->running(); }));
    }

    QString repository;
    QString other;
    QString temporary;
    QString tool;
};

} // namespace scrivlet::test
