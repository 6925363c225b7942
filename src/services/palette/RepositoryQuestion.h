#pragma once

#include "foundation/UserDefaults.h"
#include "foundation/Uuid.h"
#include "models/improve/ImprovementConfiguration.h"
#include "models/improve/ImprovementProjectReference.h"
#include "models/improve/ImprovementTarget.h"
#include "models/palette/RepositoryLibrary.h"
#include "models/runtime/AgentFamily.h"
#include "models/runtime/QuirnConsumerConfiguration.h"
#include "models/settings/ExecutableReference.h"
#include "models/settings/ImprovementInstruction.h"
#include "services/jobs/ImprovementJobServicing.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace scrivlet {

class ImprovementCleanupTicket;
class SettingsStore;

// One question about a local folder, answered by an agent of the bundled or
// an external runtime that is given that folder as its project; and the
// library of folders asked about. One instance for the life of the process:
// the application creates it with the palette and collects beginShutdown()'s
// ticket at quit; the palette drives it and its views draw its state.
//
// A question runs through its own Improve service in native mode with the
// chosen target's execution settings pointed at the chosen folder. For the
// bundled runtime it gets a private consumer configuration, allowing only
// that folder, in a new 0700 folder under the temporary base, removed when
// the question ends. At most one question runs; while it does, everything
// but cancel() and beginShutdown() (and the plain setters) does nothing.
//
// Main thread only. Each property's signal follows a change of its value;
// libraryChanged follows every change of the library.
class RepositoryQuestion final : public QObject {
    Q_OBJECT

public:
    // The file-system and agent calls of a question; tests replace them.
    // Empty members are the live ones.
    struct Operations {
        // The user's temporary folder (the live one: appfolders::temporaryBase()).
        std::function<QString()> temporaryFolder;
        // Creates exactly this folder, mode 0700, without missing parents.
        std::function<bool(const QString& path)> createPrivateFolder;
        // Removes the folder and everything in it, never following links.
        std::function<bool(const QString& path)> removeFolder;
        // The agent tool's executable; blocking, runs off the main thread.
        std::function<std::optional<ExecutableReference>(AgentFamily family, const QString& configuredPath)>
            resolveAgent;
        // Writes the tool's consumer configuration allowing only the root;
        // blocking, runs off the main thread.
        std::function<std::expected<void, QuirnConsumerConfigurationError>(
            const QString& directory, const QString& cli, const ExecutableReference& nativeExecutable,
            const std::optional<ImprovementProjectReference>& initialRoot)>
            prepareConsumerConfiguration;

        static Operations live();
    };

    static constexpr qsizetype kMaximumQuestionBytes = 262144;

    // `service` none: an ImprovementService of its own on `settings` with a
    // new generation service. `defaults` is where the library is kept (see
    // standardDefaults()), shared with the run's other readers, whose reset
    // or kept file the question follows at once; `resources` the
    // application's resource folder, which locates the bundled runtime.
    // Loads the library.
    RepositoryQuestion(SettingsStore& settings, std::shared_ptr<ImprovementJobServicing> service,
                       std::shared_ptr<UserDefaults> defaults, std::optional<QString> resources,
                       Operations operations = {}, QObject* parent = nullptr);
    ~RepositoryQuestion() override;

    // The user's defaults file for these values of $XDG_CONFIG_HOME and the
    // home folder: Scrivlet/Scrivlet.conf in the first when it is absolute,
    // else in <home>/.config; empty when neither names a folder.
    static QString standardDefaultsFile(const QString& xdgConfigHome, const QString& home);
    // The defaults of that file for the current environment, read at each call.
    static std::unique_ptr<UserDefaults> standardDefaults();

    // The fixed instruction every question is sent with, made on first use.
    static const ImprovementInstruction& instruction();

    const RepositoryLibrary& library() const;
    const std::optional<QString>& libraryIssue() const;
    const std::optional<ImprovementProjectReference>& folder() const;
    const std::optional<Uuid>& agentID() const;
    const QString& question() const;
    const std::optional<QString>& answer() const;
    const std::optional<QString>& message() const;
    bool running() const;

    // The eligible targets a question can use: runtime backend, native mode.
    QList<ImprovementTarget> agents() const;

    // Plain assignments; a running question keeps what it started with.
    void setQuestion(const QString& question);
    void setFolder(const std::optional<ImprovementProjectReference>& folder);
    void setAgentID(const std::optional<Uuid>& agentID);
    void setMessage(const std::optional<QString>& message);

    // Resets question, answer and message; tries the pinned folder at the
    // first call only; chooses the agent again.
    void begin(const QString& text);
    // A folder from the folder browser.
    void chooseFolder(const QString& path);
    // A folder from the library, accepted only while it is the same folder.
    void selectEntry(const QString& path);
    void forget(const QString& path);
    void toggleDefault();
    // Checks the gates in order and starts the question, or says why not in
    // message().
    void ask();
    void cancel();
    // At quit: cancels the question, shuts the service down and hands over
    // its outstanding cleanup ticket.
    std::shared_ptr<ImprovementCleanupTicket> beginShutdown();

Q_SIGNALS:
    void libraryChanged();
    void libraryIssueChanged();
    void folderChanged();
    void agentIDChanged();
    void questionChanged();
    void answerChanged();
    void messageChanged();
    void runningChanged();

private:
    struct Task;
    struct Run;

    void accept(const ImprovementProjectReference& reference);
    void saveLibrary();
    // The defaults were found kept, or a reset started a new file.
    void followDefaults();
    void setLibrary(RepositoryLibrary library);
    void setLibraryIssue(const std::optional<QString>& issue);
    void setAnswer(const std::optional<QString>& answer);
    void setRunning(bool running);
    // The end of a question's task: its answer or sentence, and whether its
    // folder (if any) is gone.
    void finish(const std::shared_ptr<Task>& task, std::optional<QString> answer, std::optional<QString> message,
                bool removed);

    static QCoro::Task<void> runQuestion(QPointer<RepositoryQuestion> self, std::shared_ptr<Task> task,
                                         std::shared_ptr<ImprovementJobServicing> service, Operations operations,
                                         Run run);

    SettingsStore& settings_;
    std::shared_ptr<ImprovementJobServicing> service_;
    std::shared_ptr<UserDefaults> defaults_;
    std::optional<QString> resources_;
    Operations operations_;
    RepositoryLibrary library_;
    std::optional<QString> libraryIssue_;
    bool appliedInitialDefault_ = false;
    std::optional<ImprovementProjectReference> folder_;
    std::optional<Uuid> agentID_;
    QString question_;
    std::optional<QString> answer_;
    std::optional<QString> message_;
    bool running_ = false;
    std::shared_ptr<Task> task_;
};

} // namespace scrivlet
