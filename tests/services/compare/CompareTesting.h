/*
 * Builds a Compare controller over a job coordinator whose attempts the test answers by hand, and
 * supplies ready-made history entries and responses. The constructor prepares the settings before
 * a controller exists, so a test can still change them; the first call of compare() then creates
 * the controller. runDraft() starts a run through the controller, and settleAll() ends it by
 * answering its services in order. What the controller hands to its callbacks is collected in
 * vectors for the test to look at.
 */
#pragma once

#include "services/jobs/ImprovementJobCoordinatorTesting.h"
#include "services/compare/CompareWindowController.h"

#include <memory>
#include <optional>
#include <vector>

namespace scrivlet::test {

// A Compare controller over the job coordinator's fixture: real settings and
// history stores, fake attempt services. The primary target is switched off
// and `configured` runtime targets are added in their place; the fixture's
// instruction is the default one.
class CompareControllerTest : public JobCoordinatorTest {
protected:
    explicit CompareControllerTest(int configured = 4)
    {
        settings->setImprovementTargetMetadata(ImprovementTarget::defaultID(), false, std::nullopt);
        for (int index = 0; index < configured; ++index) {
            // Counts letters up from A, so the default of four gives Target A to Target D.
            addTarget(QStringLiteral("Target %1").arg(QChar(u'A' + index)));
        }
        // The instruction is added before its id is named as the default, and both happen before a
        // controller reads the settings, so the draft starts with it.
        settings->addInstruction(instruction);
        settings->updateSettings([&](AppSettings& document) { document.defaultInstructionID = instruction.id; });
    }

    // A runtime target on Codex asking for `model`, added to the settings.
    Uuid addTarget(const QString& name, const QString& model = QStringLiteral("gpt-5"))
    {
        ImprovementTargetPreference record;
        record.id = Uuid::generate();
        record.name = name;
        record.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
        record.execution.cli = QStringLiteral("codex");
        record.execution.model = model;
        record.execution.modelSelection = ImprovementModelSelection::explicitModel(model);
        EXPECT_TRUE(settings->setImprovementTarget(record));
        return record.id;
    }

    QList<Uuid> configuredIDs() const
    {
        QList<Uuid> ids;
        // Keeps the order the settings give, on which the tests rely when they pick targets by
        // position.
        for (const ImprovementTarget& target : settings->configuredImprovementTargets()) {
            ids.append(target.id);
        }
        return ids;
    }

    CompareWindowController& compare()
    {
        // Built on first use, so a test may add targets or replace the settings store before it.
        // jobs() is called first because coordinator is dereferenced right after.
        if (!controller) {
            jobs();
            controller = std::make_unique<CompareWindowController>(
                *settings, *coordinator,
                CompareWindowController::Callbacks{
                    .onSave = [this](const SavePromptSource& source) { saves.push_back(source); },
                    .onOpenSettings = [this](PaletteSettingsSection section) { sections.push_back(section); },
                    .onRecovery =
                        [this](const ImprovementRecovery& recovery) {
                            recoveries.push_back(recovery);
                            return recoveryOpens;
                        },
                });
        }
        return *controller;
    }

    // Types a prompt and runs it on the chosen targets.
    void runDraft(const QString& source = QStringLiteral("Fix the login bug"))
    {
        compare().setSource(source);
        compare().submit();
        ASSERT_EQ(compare().guidance(), std::nullopt);
        ASSERT_TRUE(coordinator->group().has_value());
    }

    // Answers the attempts of the current group in turn, the first on service `first`.
    void settleAll(std::size_t first, const std::vector<AttemptOutcome>& outcomes)
    {
        // A later group starts at a higher service number: with first 3 and two outcomes, services
        // 3 and 4 are answered.
        for (std::size_t index = 0; index < outcomes.size(); ++index) {
            answer(first + index, outcomes[index]);
        }
        EXPECT_TRUE(runEventLoopUntil([&] { return !coordinator->isRunning(); }));
    }

    CompareWindowController::Column column(qsizetype index) { return compare().columns().at(index); }

    // As a member of the derived fixture it is destroyed before the base's coordinator and
    // settings, which it was built on.
    std::unique_ptr<CompareWindowController> controller;
    std::vector<SavePromptSource> saves;
    std::vector<PaletteSettingsSection> sections;
    std::vector<ImprovementRecovery> recoveries;
    bool recoveryOpens = true;
};

// A History entry and its responses, built as history stores them.
inline PromptStub historyStub(std::optional<HistoryGroupMetadata> metadata = std::nullopt,
                              std::optional<Uuid> instructionID = std::nullopt)
{
    PromptStub stub;
    stub.id = Uuid::generate();
    stub.text = QStringLiteral("An old prompt");
    stub.instructionID = instructionID;
    stub.createdAt = Date(700'000'000);
    stub.updatedAt = stub.createdAt;
    stub.paletteMetadata = std::move(metadata);
    return stub;
}

inline StubResponse historyResponse(const PromptStub& stub, QString text,
                                    std::optional<HistoryResponseMetadata> metadata = std::nullopt,
                                    std::optional<QString> error = std::nullopt)
{
    StubResponse response;
    response.id = Uuid::generate();
    // showHistory leaves out responses whose stubID is not the entry's, so the link has to be set.
    response.stubID = stub.id;
    response.text = std::move(text);
    response.createdAt = Date(700'000'100);
    // An error that is present but empty still marks the response as failed.
    response.error = std::move(error);
    response.durationMs = 1'200;
    response.paletteMetadata = std::move(metadata);
    return response;
}

inline HistoryResponseMetadata responseMetadata(QString targetName, bool incomplete = false, bool truncated = false)
{
    HistoryResponseMetadata metadata;
    metadata.targetID = Uuid::generate();
    metadata.targetName = std::move(targetName);
    metadata.requestedModel = QStringLiteral("gpt-5");
    metadata.cli = QStringLiteral("codex");
    metadata.incomplete = incomplete;
    metadata.truncated = truncated;
    return metadata;
}

} // namespace scrivlet::test
