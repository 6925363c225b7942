#pragma once

#include "foundation/Observed.h"
#include "foundation/Uuid.h"
#include "models/providers/Provider.h"
#include "models/workspace/TaskClassifier.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QObject>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace scrivlet {

class WorkspaceState;

// The Split Tests screen: the pair of agents set up, the blind switch, and
// the test being judged with its two outcomes. Owned by the Workspace state,
// whose request engine shows a test's start and outcomes here. Main thread only.
class SplitTestsState final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        TestMode,
        TestAID,
        TestBID,
        BlindTests,
        TestOutcomeA,
        TestOutcomeB,
        TestVerdictSlot,
        TestSubmissionID,
        TestTask,
        TestProviderAID,
        TestProviderBID,
        TestWasBlind,
    };
    Q_ENUM(Field)

    enum class TestMode { List, Setup, Judging };

    // Reads the blind switch from the owner's settings.
    explicit SplitTestsState(WorkspaceState& owner);

    TestMode testMode() const { return read(testMode_, Field::TestMode); }
    const QString& testAID() const { return read(testAID_, Field::TestAID); }
    const QString& testBID() const { return read(testBID_, Field::TestBID); }
    bool blindTests() const { return read(blindTests_, Field::BlindTests); }
    // Every assignment, also of the same value, is copied into the settings.
    void setBlindTests(bool blind);
    const ProviderOutcome& testOutcomeA() const { return read(testOutcomeA_, Field::TestOutcomeA); }
    const ProviderOutcome& testOutcomeB() const { return read(testOutcomeB_, Field::TestOutcomeB); }
    const std::optional<QString>& testVerdictSlot() const { return read(testVerdictSlot_, Field::TestVerdictSlot); }
    // The submission the screen follows.
    const std::optional<Uuid>& testSubmissionID() const { return read(testSubmissionID_, Field::TestSubmissionID); }
    const std::optional<TaskKind>& testTask() const { return read(testTask_, Field::TestTask); }
    const std::optional<QString>& testProviderAID() const { return read(testProviderAID_, Field::TestProviderAID); }
    const std::optional<QString>& testProviderBID() const { return read(testProviderBID_, Field::TestProviderBID); }
    bool testWasBlind() const { return read(testWasBlind_, Field::TestWasBlind); }

    // The agents of slots A and B, as the screen's menus pick them.
    void setTestAID(const QString& providerID);
    void setTestBID(const QString& providerID);
    // Both outcomes are done.
    bool testReady() const;
    // Nothing runs any more and a slot failed.
    bool testFailed() const;
    bool canJudgeTest() const;
    // The blind and split test verdicts, newest first.
    std::vector<WorkspaceVerdict> testHistory() const;
    // The setup face with a fresh pair of installed agents.
    void beginTestSetup();
    void cancelTestSetup();
    void startTest();
    // "A", "B" or "tie".
    void judgeTest(const QString& slot);
    // The setup face again after a judged test.
    void runAnotherTest();

Q_SIGNALS:
    void changed(SplitTestsState::Field field);

private:
    friend class WorkspaceState;
    friend class WorkspaceRequestEngine;
    friend class WorkspaceStateTesting;

    // A test has just started with the agents of slots A and B.
    void presentStart(const Uuid& submissionID, const std::optional<TaskKind>& task,
                      const std::optional<QString>& providerA, const std::optional<QString>& providerB);
    // An event of the test `submissionID` for the agent `providerID`; the
    // same agent may fill both slots.
    void presentOutcome(const Uuid& submissionID, const QString& providerID, const ProviderOutcome& outcome);
    // The stored test shown again, to be judged.
    void restore(const Uuid& submissionID, const std::optional<TaskKind>& task,
                 const std::optional<QString>& providerA, const std::optional<QString>& providerB,
                 const ProviderOutcome& outcomeA, const ProviderOutcome& outcomeB);
    // The list face with nothing of a test shown.
    void resetPresentation();
    // A running slot stops showing as running.
    void stopRunning();

    template <class T>
    void assign(T& stored, T value, Field field)
    {
        assignIfChanged(stored, std::move(value), [&] { Q_EMIT changed(field); });
    }
    // What a view may show reads its field through this (see ObservedReads).
    template <class T>
    const T& read(const T& stored, Field field) const
    {
        ObservedReads::note(*this, static_cast<int>(field));
        return stored;
    }

    WorkspaceState& owner_;
    TestMode testMode_ = TestMode::List;
    QString testAID_ = QStringLiteral("claude");
    QString testBID_ = QStringLiteral("codex");
    bool blindTests_ = true;
    ProviderOutcome testOutcomeA_ = ProviderOutcome::idle();
    ProviderOutcome testOutcomeB_ = ProviderOutcome::idle();
    std::optional<QString> testVerdictSlot_;
    std::optional<Uuid> testSubmissionID_;
    std::optional<TaskKind> testTask_;
    std::optional<QString> testProviderAID_;
    std::optional<QString> testProviderBID_;
    bool testWasBlind_ = false;
};

} // namespace scrivlet
