/*
 * Runs whole launcher picks in a test, with a real controller and clipboard broker over fakes.
 * select() takes the controller through opening, preparing and selecting; pick() then turns the
 * event loop until the session has ended and returns its outcome. What the controller does on the
 * way shows in counted, hides and the fake pasteboard.
 */
#pragma once

#include "LauncherTesting.h"
#include "services/clipboard/ClipboardBroker.h"
#include "services/launcher/PromptLauncherController.h"
#include "support/FakeClipboard.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

#include <memory>
#include <ostream>
#include <vector>

namespace scrivlet {

// GoogleTest finds PrintTo through the namespace of the printed type, so it stands in scrivlet and
// not in test.
inline void PrintTo(const PromptLauncherController::Outcome& outcome, std::ostream* os)
{
    using O = PromptLauncherController::Outcome;
    using Kind = PromptLauncherController::CopyReason::Kind;
    // Alternatives are tested one by one and the last branch prints pasteSent for whatever
    // remains, so a new alternative needs a branch of its own.
    if (const auto* copied = std::get_if<O::CopiedOnly>(&outcome.value)) {
        *os << "copiedOnly(";
        switch (copied->reason.kind) {
        // The one kind printed with a target; value() throws if the reason holds none.
        case Kind::Target:
            *os << "target(" << LauncherTargetAdapter::rawValue(copied->reason.target.value()).toStdString() << ")";
            break;
        case Kind::PasteDisabled:
            *os << "pasteDisabled";
            break;
        case Kind::CopyRequested:
            *os << "copyRequested";
            break;
        }
        *os << ")";
    } else if (const auto* failed = std::get_if<O::FailedBeforeCopy>(&outcome.value)) {
        *os << "failedBeforeCopy(" << static_cast<int>(failed->refusal) << ")";
    } else if (std::holds_alternative<O::Cancelled>(outcome.value)) {
        *os << "cancelled";
    } else {
        *os << "pasteSent";
    }
}

namespace test {

// A launcher over a real broker on a clipboard in memory, with the target
// adapter's operations given by the caller and time moved by hand.
class LauncherControllerRig {
public:
    using Controller = PromptLauncherController;
    using Outcome = Controller::Outcome;
    using CopyReason = Controller::CopyReason;

    explicit LauncherControllerRig(LauncherTargetAdapter::Operations operations)
    {
        auto board = std::make_unique<FakePasteboard>();
        // Both fakes pass to the broker below, so these raw pointers are valid only while the
        // broker lives.
        pasteboard = board.get();
        auto reader = std::make_unique<FakeMaterializer>();
        materializer = reader.get();
        materializer->setResult(previous);
        broker = std::make_unique<ClipboardBroker>(std::move(board), std::move(reader),
                                                   std::make_unique<ClipboardScheduler>(scheduler), clock);
        // pasteOn is read each time the controller asks, so a test can switch it after
        // construction.
        controller = std::make_unique<Controller>(
            *broker, LauncherTargetAdapter(std::move(operations)), [this] { return pasteOn; },
            [this](const Uuid& id) { counted.push_back(id); });
        controller->setOnHideChooser([this] {
            // Counted before the hook, so onHide already sees the new number.
            ++hides;
            if (onHide) {
                onHide();
            }
        });
    }

    ~LauncherControllerRig()
    {
        // Lets a held read go on while the materializer still exists, as it belongs to the broker.
        // The controller refers to the broker and is destroyed before it.
        materializer->release();
        controller.reset();
        broker.reset();
        drainPostedEvents();
    }

    RecipeStoreSnapshot snapshot(QString text = QStringLiteral("Summarise this.\r\n"),
                                 RecipeContentKind kind = RecipeContentKind::LiteralPrompt)
    {
        RecipeStoreSnapshot loaded;
        // Recipe and revision carry the rig's one recipeID, so a test can look for it in counted;
        // the revision id is new on each call.
        loaded.recipe.id = recipeID;
        loaded.recipe.name = QStringLiteral("Summary");
        loaded.revision.id = Uuid::generate();
        loaded.revision.recipeID = recipeID;
        loaded.revision.templateText = std::move(text);
        loaded.revision.contentKind = kind;
        return loaded;
    }

    // Opens, prepares and selects; the task runs on.
    bool select(bool copyOnly = false, std::optional<RecipeStoreSnapshot> loaded = std::nullopt)
    {
        controller->activate(Qt::NoModifier, true);
        controller->prepareExactSelection();
        // The result only tells whether the selection was accepted; the outcome comes later, on
        // the event loop.
        return controller->selectExact(loaded.value_or(snapshot()), copyOnly);
    }

    // One whole pick; the outcome it ended with.
    std::optional<Outcome> pick(bool copyOnly = false)
    {
        // A refused selection gives std::nullopt at once, as there is no outcome to wait for.
        if (!select(copyOnly)) {
            return std::nullopt;
        }
        // The session id is cleared when the pick is over, and only then is lastOutcome() the
        // result of this pick.
        EXPECT_TRUE(runEventLoopUntil([this] { return !controller->sessionID(); }));
        return controller->lastOutcome();
    }

    FakeClock clock;
    ManualScheduler scheduler{clock};
    // What the materializer returns as the clipboard's content from before the launch.
    ClipboardSnapshot previous =
        snapshotOf({{{ClipboardSnapshot::kPlainText.toString(), QByteArrayLiteral("before")}}});
    FakePasteboard* pasteboard = nullptr;
    FakeMaterializer* materializer = nullptr;
    std::unique_ptr<ClipboardBroker> broker;
    bool pasteOn = true;
    std::vector<Uuid> counted;
    int hides = 0;
    std::function<void()> onHide;
    Uuid recipeID = Uuid::generate();
    std::unique_ptr<Controller> controller;
};

} // namespace test
} // namespace scrivlet
