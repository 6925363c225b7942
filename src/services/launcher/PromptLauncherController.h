#pragma once

#include "foundation/Uuid.h"
#include "models/prompts/RecipeModels.h"
#include "services/clipboard/ClipboardBroker.h"
#include "services/launcher/LauncherCancellation.h"
#include "services/launcher/LauncherTargetAdapter.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace scrivlet {

class SettingsStore;

// Why the prompt was left on the clipboard without a paste.
struct PromptLauncherCopyReason {
    enum class Kind {
        Target,         // the target check refused, or clipboard authority was lost
        PasteDisabled,  // automatic paste is off, or was switched off meanwhile
        CopyRequested,  // the user asked for a copy only
    };
    Kind kind = Kind::CopyRequested;
    std::optional<LauncherTargetAdapter::CopyReason> target;  // with Target only

    static PromptLauncherCopyReason ofTarget(LauncherTargetAdapter::CopyReason reason)
    {
        return {Kind::Target, reason};
    }
    static PromptLauncherCopyReason pasteDisabled() { return {Kind::PasteDisabled, std::nullopt}; }
    static PromptLauncherCopyReason copyRequested() { return {Kind::CopyRequested, std::nullopt}; }

    bool operator==(const PromptLauncherCopyReason&) const = default;
};

struct PromptLauncherOutcome {
    struct CopiedOnly {
        PromptLauncherCopyReason reason;
        bool operator==(const CopiedOnly&) const = default;
    };
    // The clipboard was not written; the broker's refusal.
    struct FailedBeforeCopy {
        ClipboardBroker::Outcome refusal = ClipboardBroker::Outcome::Stale;
        bool operator==(const FailedBeforeCopy&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    struct PasteSent {
        bool operator==(const PasteSent&) const = default;
    };

    std::variant<CopiedOnly, FailedBeforeCopy, Cancelled, PasteSent> value;

    static PromptLauncherOutcome copiedOnly(PromptLauncherCopyReason reason) { return {CopiedOnly{reason}}; }
    static PromptLauncherOutcome failedBeforeCopy(ClipboardBroker::Outcome refusal)
    {
        return {FailedBeforeCopy{refusal}};
    }
    static PromptLauncherOutcome cancelled() { return {Cancelled{}}; }
    static PromptLauncherOutcome pasteSent() { return {PasteSent{}}; }

    bool operator==(const PromptLauncherOutcome&) const = default;
};

// Turns the pick of one saved literal prompt in the palette into a clipboard
// write that keeps the previous clipboard for one restore and, when automatic
// paste is on and every check of the target passes, a synthetic paste into
// the application that was in front when the palette opened. One session at a
// time: it opens with the palette, captures the front application, accepts
// one selection, runs one copy-then-paste task and ends with one Outcome.
// Main thread only.
class PromptLauncherController final : public QObject {
    Q_OBJECT

public:
    using CopyReason = PromptLauncherCopyReason;
    using Outcome = PromptLauncherOutcome;

    enum class InputSource {
        KeyboardLayout,  // a plain keyboard layout
        Composing,       // an input method that composes text
        Unknown,
    };

    using Snapshot = RecipeStoreSnapshot;

    // Literal prompts above this many UTF-8 bytes are refused.
    static constexpr qsizetype kMaximumPromptBytes = 262'144;

    PromptLauncherController(ClipboardBroker& broker, LauncherTargetAdapter targetAdapter,
                             std::function<bool()> pasteEnabled, std::function<void(const Uuid&)> onSuccessfulWrite,
                             QObject* parent = nullptr);
    ~PromptLauncherController() override;

    // The application's callbacks over its settings store, held weakly: the
    // automatic-paste setting (absent or no store: off), and one counted
    // launcher write per call, a failed save only logged.
    static std::function<bool()> automaticPasteSetting(SettingsStore& settings);
    static std::function<void(const Uuid&)> usageRecorder(SettingsStore& settings);

    bool waitingForModifierRelease() const;
    InputSource inputSource() const;
    const std::optional<Outcome>& lastOutcome() const;
    const std::optional<ClipboardBroker::RestoreReceipt>& restoreReceipt() const;
    bool isShutdown() const;
    std::optional<Uuid> sessionID() const;
    bool isChoosing() const;
    bool canRestore() const;

    // Set by the palette: orders its panel out while a selection is pending.
    void setOnHideChooser(std::function<void()> onHideChooser);

    // Opens a session and captures the front application; with a session
    // open it ends that one instead and opens none. No clipboard ticket is
    // taken here in either form of the call, so `deferClipboardAuthority`
    // changes nothing.
    bool activate(Qt::KeyboardModifiers modifiers, bool deferClipboardAuthority);
    void cancel();
    void shutdown();
    bool prepareExactSelection();
    void abandonExactSelection();
    bool selectExact(const Snapshot& snapshot, bool copyOnly);
    // A receipt is spent by the first attempt, whatever it gives.
    ClipboardBroker::RestoreOutcome restorePreviousClipboard();
    void updateModifiers(Qt::KeyboardModifiers modifiers);
    void inputSourceChanged(InputSource source);

    // The slot a typed character selects: one ASCII letter (either case) or digit.
    static std::optional<RecipeSlot> selector(const std::optional<QString>& characters);

Q_SIGNALS:
    void waitingForModifierReleaseChanged();
    void inputSourceUpdated();
    void lastOutcomeChanged();
    void sessionChanged();
    void restoreReceiptChanged();
    void isShutdownChanged();

private:
    struct Session;

    static QCoro::Task<void> run(QPointer<PromptLauncherController> self, std::shared_ptr<Session> session,
                                 QString text, Uuid recipeID, ClipboardBroker::Ticket ticket, bool copyOnly,
                                 LauncherCancellation cancellation);

    bool matches(const std::shared_ptr<Session>& session, const std::optional<Uuid>& id = std::nullopt) const;
    bool hasPasteIntent(const std::shared_ptr<Session>& session, const std::optional<Uuid>& id = std::nullopt);
    void finish(std::shared_ptr<Session> session, const Outcome& outcome);

    void setSession(std::shared_ptr<Session> session);
    void setLastOutcome(std::optional<Outcome> outcome);
    void setRestoreReceipt(std::optional<ClipboardBroker::RestoreReceipt> receipt);
    void setWaitingForModifierRelease(bool waiting);

    ClipboardBroker& broker_;
    LauncherTargetAdapter targetAdapter_;
    std::function<bool()> pasteEnabled_;
    std::function<void(const Uuid&)> onSuccessfulWrite_;
    std::function<void()> onHideChooser_;

    bool waitingForModifierRelease_ = false;
    InputSource inputSource_ = InputSource::Unknown;
    std::optional<Outcome> lastOutcome_;
    std::shared_ptr<Session> session_;
    // The running task's cancellation.
    std::optional<LauncherCancellation> writeTask_;
    std::optional<ClipboardBroker::RestoreReceipt> restoreReceipt_;
    bool isShutdown_ = false;
};

} // namespace scrivlet
