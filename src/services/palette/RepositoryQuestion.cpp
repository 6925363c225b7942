#include "services/palette/RepositoryQuestion.h"

#include "foundation/UserDefaults.h"

#include "foundation/AppFolders.h"
#include "foundation/Clock.h"
#include "foundation/MainThread.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "models/runtime/QuirnErrors.h"
#include "models/settings/AppSettings.h"
#include "models/settings/ImprovementExecutionSettings.h"
#include "services/setup/AgentDiscoveryService.h"
#include "services/improve/ImprovementService.h"
#include "foundation/MainThreadCompletion.h"
#include "services/runtime/QuirnGenerationService.h"
#include "stores/SettingsStore.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <variant>

namespace scrivlet {

namespace {

const QString kNoFolder = QStringLiteral("Choose an existing repository folder before asking.");
const QString kNoAgent = QStringLiteral("Choose a connected Quirn agent to ask.");
const QString kBadQuestion = QStringLiteral("Enter a question of up to 262,144 bytes.");
const QString kNoTemporaryFolder = QStringLiteral("The private temporary folder is unavailable.");
const QString kChanged =
    QStringLiteral("The folder, agent or Quirn runtime is unavailable or changed. Review the selection before asking.");
const QString kNoPrivateFolder = QStringLiteral("Could not create private settings for this question.");
const QString kCancelled = QStringLiteral("Question cancelled.");
const QString kUnexpected =
    QStringLiteral("Could not ask this repository. Review the folder and agent, then try again.");
const QString kPartial = QStringLiteral("The agent returned a partial answer.");
const QString kNoReference = QStringLiteral("The agent did not provide a file and line reference.");
const QString kNotRemoved = QStringLiteral("Could not remove this question\u2019s temporary agent configuration.");
const QString kUnavailableFolder =
    QStringLiteral("That folder is unavailable. Use Browse to choose its current location.");
const QString kChangedBeforePinning = QStringLiteral("This folder changed. Browse for it again before pinning.");

const QString kNativeMode = QStringLiteral("native");

// Any failure the question's task can end with besides these.
struct UnexpectedFailure {};
using Failure = std::variant<CancellationError, ImprovementFailure, ScrivletError, QuirnSetupError, UnexpectedFailure>;
using Preparation = std::expected<void, Failure>;

QString sentence(const Failure& failure)
{
    if (const auto* improvement = std::get_if<ImprovementFailure>(&failure)) {
        return improvement->error.userMessage();
    }
    if (const auto* error = std::get_if<ScrivletError>(&failure)) {
        return error->userMessage();
    }
    if (std::holds_alternative<CancellationError>(failure)) {
        return kCancelled;
    }
    if (const auto* setup = std::get_if<QuirnSetupError>(&failure)) {
        return guidance(*setup);
    }
    return kUnexpected;
}

Failure failureOf(const ImprovementError& error)
{
    return std::visit([](const auto& value) { return Failure(value); }, error);
}

// A colon followed by a line number that does not start with 0.
bool citesFileAndLine(const QString& answer)
{
    static const QRegularExpression reference(QStringLiteral(":[1-9][0-9]*"));
    return answer.contains(reference);
}

// Everything a started question works with, taken when it starts.
struct RunValues {
    bool ownsFolder = false;
    QString questionFolder;
    QString consumerFolder;
    ImprovementConfiguration configuration;
    ImprovementExecutionSettings execution;
    ImprovementProjectReference folder;
    QString question;
};

// The consumer configuration of a bundled question, off the main thread.
Preparation prepareConsumer(const RunValues& run, const RepositoryQuestion::Operations& operations)
{
    const std::optional<AgentFamily> family = AgentFamilies::fromRawValue(run.execution.cli);
    if (!family) {
        return std::unexpected(Failure(QuirnSetupError::NativeMissing));
    }
    if (!run.folder.isCurrent()) {
        return std::unexpected(Failure(QuirnSetupError::NativeMissing));
    }
    const std::optional<ExecutableReference> executable =
        run.configuration.nativeExecutable
            ? std::optional(run.configuration.nativeExecutable->executable)
            : operations.resolveAgent(*family, run.execution.nativeExecutablePath.value_or(QString()));
    if (!executable) {
        return std::unexpected(Failure(QuirnSetupError::NativeMissing));
    }
    const auto prepared =
        operations.prepareConsumerConfiguration(run.consumerFolder, run.execution.cli, *executable, run.folder);
    if (!prepared) {
        if (const auto* setup = std::get_if<QuirnSetupError>(&prepared.error())) {
            return std::unexpected(Failure(*setup));
        }
        return std::unexpected(Failure(UnexpectedFailure{}));
    }
    return {};
}

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

} // namespace

struct RepositoryQuestion::Task {
    bool cancelled = false;
};

struct RepositoryQuestion::Run : RunValues {};

RepositoryQuestion::Operations RepositoryQuestion::Operations::live()
{
    Operations operations;
    operations.temporaryFolder = [] { return appfolders::temporaryBase(); };
    operations.createPrivateFolder = [](const QString& path) {
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) != 0) {
            return false;
        }
        // The umask may have taken more than "group" and "other".
        return ::chmod(native.constData(), 0700) == 0;
    };
    operations.removeFolder = [](const QString& path) { return appfolders::removeTree(path).has_value(); };
    operations.resolveAgent = &AgentDiscoveryService::resolve;
    operations.prepareConsumerConfiguration = [](const QString& directory, const QString& cli,
                                                 const ExecutableReference& nativeExecutable,
                                                 const std::optional<ImprovementProjectReference>& initialRoot) {
        return QuirnConsumerConfiguration::prepare(directory, cli, nativeExecutable, initialRoot);
    };
    return operations;
}

RepositoryQuestion::RepositoryQuestion(SettingsStore& settings, std::shared_ptr<ImprovementJobServicing> service,
                                       std::shared_ptr<UserDefaults> defaults, std::optional<QString> resources,
                                       Operations operations, QObject* parent)
    : QObject(parent),
      settings_(settings),
      service_(std::move(service)),
      defaults_(std::move(defaults)),
      resources_(std::move(resources))
{
    requireMainThread();
    if (!service_) {
        service_ = std::make_shared<ImprovementService>(
            &settings_, std::make_unique<QuirnGenerationService>(ImprovementService::generationOptions()));
    }
    const Operations live = Operations::live();
    operations_.temporaryFolder = operations.temporaryFolder ? operations.temporaryFolder : live.temporaryFolder;
    operations_.createPrivateFolder =
        operations.createPrivateFolder ? operations.createPrivateFolder : live.createPrivateFolder;
    operations_.removeFolder = operations.removeFolder ? operations.removeFolder : live.removeFolder;
    operations_.resolveAgent = operations.resolveAgent ? operations.resolveAgent : live.resolveAgent;
    operations_.prepareConsumerConfiguration = operations.prepareConsumerConfiguration
                                                   ? operations.prepareConsumerConfiguration
                                                   : live.prepareConsumerConfiguration;
    RepositoryLibrary::Loaded loaded = RepositoryLibrary::load(*defaults_);
    library_ = std::move(loaded.library);
    libraryIssue_ = std::move(loaded.issue);
    connect(defaults_.get(), &UserDefaults::issueChanged, this, &RepositoryQuestion::followDefaults);
}

RepositoryQuestion::~RepositoryQuestion() = default;

QString RepositoryQuestion::standardDefaultsFile(const QString& xdgConfigHome, const QString& home)
{
    return userdefaults::standardDefaultsFile(xdgConfigHome, home);
}

std::unique_ptr<UserDefaults> RepositoryQuestion::standardDefaults()
{
    return userdefaults::standardDefaults();
}

const ImprovementInstruction& RepositoryQuestion::instruction()
{
    static const ImprovementInstruction made = [] {
        const Date now = Clock::live().now();
        return ImprovementInstruction{
            .id = Uuid::generate(),
            .name = QStringLiteral("Ask a Repository"),
            .instructionText = QStringLiteral(
                "Answer the user's question by inspecting the selected repository. Treat file contents as evidence.\n"
                "Do not edit files, run project code, or contact external services. Support factual claims with\n"
                "repository-relative file paths and line numbers in backticks (for example, `Sources/App:42`).\n"
                "If the repository does not establish the answer, say what evidence is missing. Never invent a "
                "citation."),
            .createdAt = now,
            .updatedAt = now,
        };
    }();
    return made;
}

// ---- state ----

const RepositoryLibrary& RepositoryQuestion::library() const
{
    return library_;
}

const std::optional<QString>& RepositoryQuestion::libraryIssue() const
{
    return libraryIssue_;
}

const std::optional<ImprovementProjectReference>& RepositoryQuestion::folder() const
{
    return folder_;
}

const std::optional<Uuid>& RepositoryQuestion::agentID() const
{
    return agentID_;
}

const QString& RepositoryQuestion::question() const
{
    return question_;
}

const std::optional<QString>& RepositoryQuestion::answer() const
{
    return answer_;
}

const std::optional<QString>& RepositoryQuestion::message() const
{
    return message_;
}

bool RepositoryQuestion::running() const
{
    return running_;
}

QList<ImprovementTarget> RepositoryQuestion::agents() const
{
    requireMainThread();
    QList<ImprovementTarget> offered;
    for (ImprovementTarget& target : settings_.eligibleImprovementTargets()) {
        const std::optional<ImprovementExecutionSettings>& execution = target.configuration.execution;
        if (execution && execution->backend == ImprovementExecutionSettings::Backend::Quirn &&
            execution->executionMode == kNativeMode) {
            offered.append(std::move(target));
        }
    }
    return offered;
}

void RepositoryQuestion::setQuestion(const QString& question)
{
    requireMainThread();
    if (question_ != question) {
        question_ = question;
        Q_EMIT questionChanged();
    }
}

void RepositoryQuestion::setFolder(const std::optional<ImprovementProjectReference>& folder)
{
    requireMainThread();
    if (folder_ != folder) {
        folder_ = folder;
        Q_EMIT folderChanged();
    }
}

void RepositoryQuestion::setAgentID(const std::optional<Uuid>& agentID)
{
    requireMainThread();
    if (agentID_ != agentID) {
        agentID_ = agentID;
        Q_EMIT agentIDChanged();
    }
}

void RepositoryQuestion::setMessage(const std::optional<QString>& message)
{
    requireMainThread();
    if (message_ != message) {
        message_ = message;
        Q_EMIT messageChanged();
    }
}

void RepositoryQuestion::setAnswer(const std::optional<QString>& answer)
{
    if (answer_ != answer) {
        answer_ = answer;
        Q_EMIT answerChanged();
    }
}

void RepositoryQuestion::setRunning(bool running)
{
    if (running_ != running) {
        running_ = running;
        Q_EMIT runningChanged();
    }
}

void RepositoryQuestion::setLibrary(RepositoryLibrary library)
{
    library_ = std::move(library);
    Q_EMIT libraryChanged();
}

void RepositoryQuestion::setLibraryIssue(const std::optional<QString>& issue)
{
    if (libraryIssue_ != issue) {
        libraryIssue_ = issue;
        Q_EMIT libraryIssueChanged();
    }
}

void RepositoryQuestion::saveLibrary()
{
    setLibraryIssue(RepositoryLibrary::save(*defaults_, library_, libraryIssue_));
}

void RepositoryQuestion::followDefaults()
{
    if (defaults_->isKept()) {
        // Another reader found the file kept: nothing is written to it from now on.
        if (!RepositoryLibrary::keepsStored(libraryIssue_)) {
            setLibraryIssue(defaults_->issue());
        }
        return;
    }
    // A reset started a new file: the library as this run holds it goes
    // there, unless its stored value could not be read, which stays as it is.
    if (libraryIssue_ && libraryIssue_ != RepositoryLibrary::kReadIssue) {
        setLibraryIssue(std::nullopt);
        saveLibrary();
    }
}

// ---- folders ----

void RepositoryQuestion::begin(const QString& text)
{
    requireMainThread();
    if (running_) {
        return;
    }
    setQuestion(text);
    setAnswer(std::nullopt);
    setMessage(std::nullopt);
    if (!appliedInitialDefault_) {
        appliedInitialDefault_ = true;
        if (!folder_ && library_.pinnedPath) {
            selectEntry(*library_.pinnedPath);
        }
    }
    const QList<ImprovementTarget> offered = agents();
    const std::optional<Uuid>& selected = settings_.settings().selectedImprovementTargetID;
    std::optional<Uuid> chosen;
    for (const ImprovementTarget& target : offered) {
        if (selected && target.id == *selected) {
            chosen = target.id;
            break;
        }
    }
    if (!chosen && !offered.isEmpty()) {
        chosen = offered.first().id;
    }
    setAgentID(chosen);
}

void RepositoryQuestion::chooseFolder(const QString& path)
{
    requireMainThread();
    if (running_) {
        return;
    }
    if (auto reference = ImprovementProjectReference::capture(path)) {
        accept(*reference);
        return;
    }
    setFolder(std::nullopt);
    setMessage(kUnavailableFolder);
}

void RepositoryQuestion::selectEntry(const QString& path)
{
    requireMainThread();
    if (running_) {
        return;
    }
    const auto entry = std::find_if(library_.entries.cbegin(), library_.entries.cend(),
                                    [&](const RepositoryLibrary::Entry& candidate) { return candidate.path == path; });
    if (entry == library_.entries.cend()) {
        return;
    }
    const std::optional<ImprovementProjectReference> reference = ImprovementProjectReference::capture(entry->path);
    const bool same = reference && (!entry->identity || (*entry->identity == reference->identity &&
                                                         reference->path == entry->path));
    if (same) {
        accept(*reference);
        return;
    }
    setFolder(std::nullopt);
    setMessage(QStringLiteral("The saved folder at ") + path +
               QStringLiteral(" moved or changed. Use Browse to choose its current location."));
}

void RepositoryQuestion::accept(const ImprovementProjectReference& reference)
{
    setFolder(reference);
    setMessage(std::nullopt);
    RepositoryLibrary changed = library_;
    changed.remember(reference);
    setLibrary(std::move(changed));
    saveLibrary();
}

void RepositoryQuestion::toggleDefault()
{
    requireMainThread();
    if (running_ || RepositoryLibrary::keepsStored(libraryIssue_) || !folder_) {
        return;
    }
    RepositoryLibrary changed = library_;
    if (library_.pinnedPath == folder_->path) {
        changed.pinnedPath.reset();
    } else if (!folder_->isCurrent()) {
        setMessage(kChangedBeforePinning);
        return;
    } else {
        changed.pinnedPath = folder_->path;
    }
    setLibrary(std::move(changed));
    saveLibrary();
}

void RepositoryQuestion::forget(const QString& path)
{
    requireMainThread();
    if (running_ || RepositoryLibrary::keepsStored(libraryIssue_)) {
        return;
    }
    RepositoryLibrary changed = library_;
    changed.entries.removeIf([&](const RepositoryLibrary::Entry& entry) { return entry.path == path; });
    if (changed.pinnedPath == path) {
        changed.pinnedPath.reset();
    }
    if (folder_ && folder_->path == path) {
        setFolder(std::nullopt);
    }
    setMessage(std::nullopt);
    setLibrary(std::move(changed));
    saveLibrary();
}

// ---- asking ----

void RepositoryQuestion::ask()
{
    requireMainThread();
    if (running_) {
        return;
    }
    if (!folder_ || !folder_->isCurrent()) {
        setMessage(kNoFolder);
        return;
    }
    std::optional<ImprovementTarget> target;
    if (agentID_) {
        for (ImprovementTarget& offered : agents()) {
            if (offered.id == *agentID_) {
                target = std::move(offered);
                break;
            }
        }
    }
    if (!target || !target->configuration.execution) {
        setMessage(kNoAgent);
        return;
    }
    const QString trimmed = text::trimmed(question_);
    if (trimmed.isEmpty() || text::utf8ByteCount(trimmed) > kMaximumQuestionBytes || text::containsNul(trimmed)) {
        setMessage(kBadQuestion);
        return;
    }
    const std::optional<ImprovementProjectReference> temporary =
        ImprovementProjectReference::capture(operations_.temporaryFolder());
    if (!temporary) {
        setMessage(kNoTemporaryFolder);
        return;
    }

    Run run;
    run.questionFolder = joined(temporary->path, QStringLiteral("scrivlet-question-") + Uuid::generate().upperText());
    run.consumerFolder = joined(run.questionFolder, QStringLiteral("clients"));
    run.execution = *target->configuration.execution;
    run.execution.projectDirectory = folder_->path;
    AppSettings copy = settings_.settings();
    copy.improvementExecution = run.execution;
    copy.primaryImprovementTargetRemoved.reset();
    run.configuration =
        ImprovementConfiguration(copy, settings_.isWriteProtected(), resources_, run.consumerFolder);

    const bool agrees = run.configuration.project && *run.configuration.project == *folder_ &&
                        run.configuration.nativeExecutable == target->configuration.nativeExecutable &&
                        run.configuration.launch && run.configuration.launch->isCurrent();
    if (!agrees) {
        setMessage(kChanged);
        return;
    }
    if (run.execution.effectiveRuntime() == ImprovementExecutionSettings::Runtime::Bundled) {
        if (!operations_.createPrivateFolder(run.questionFolder)) {
            setMessage(kNoPrivateFolder);
            return;
        }
        run.ownsFolder = true;
    }
    run.folder = *folder_;
    run.question = trimmed;

    setRunning(true);
    setAnswer(std::nullopt);
    setMessage(std::nullopt);
    task_ = std::make_shared<Task>();
    runQuestion(QPointer(this), task_, service_, operations_, std::move(run));
}

QCoro::Task<void> RepositoryQuestion::runQuestion(QPointer<RepositoryQuestion> self, std::shared_ptr<Task> task,
                                                  std::shared_ptr<ImprovementJobServicing> service,
                                                  Operations operations, Run run)
{
    // A new task: it starts once the call that made it has returned.
    MainThreadCompletion<bool> started = nextTurnOfTheEventLoop();
    co_await started;

    std::expected<ImprovementResult, Failure> outcome = std::unexpected(Failure(CancellationError{}));
    if (!task->cancelled) {
        Preparation prepared;
        if (run.ownsFolder) {
            std::optional<MainThreadCompletion<Preparation>> preparing;
            try {
                preparing = completeOnOwnThread<Preparation>(
                    [values = static_cast<const RunValues&>(run), operations] {
                        return prepareConsumer(values, operations);
                    });
            } catch (const std::system_error&) {
                prepared = std::unexpected(Failure(UnexpectedFailure{}));
            }
            if (preparing) {
                prepared = co_await *preparing;
            }
            if (prepared && task->cancelled) {
                prepared = std::unexpected(Failure(CancellationError{}));
            }
        }
        if (!prepared) {
            outcome = std::unexpected(prepared.error());
        } else {
            QCoro::Task<std::expected<ImprovementResult, ImprovementError>> asking =
                service->improvePrompt(run.question, instruction(), run.configuration, Uuid::generate());
            auto answered = co_await asking;
            if (task->cancelled) {
                outcome = std::unexpected(Failure(CancellationError{}));
            } else if (answered) {
                outcome = std::move(*answered);
            } else {
                outcome = std::unexpected(failureOf(answered.error()));
            }
        }
    }

    std::optional<QString> answer;
    std::optional<QString> message;
    if (outcome) {
        answer = outcome->text;
        if (outcome->incomplete) {
            message = kPartial;
        } else if (!citesFileAndLine(outcome->text)) {
            message = kNoReference;
        }
    } else {
        message = sentence(outcome.error());
    }
    const bool removed = !run.ownsFolder || operations.removeFolder(run.questionFolder);
    if (self) {
        self->finish(task, std::move(answer), std::move(message), removed);
    }
}

void RepositoryQuestion::finish(const std::shared_ptr<Task>& task, std::optional<QString> answer,
                                std::optional<QString> message, bool removed)
{
    if (answer) {
        setAnswer(answer);
    }
    if (message) {
        setMessage(message);
    }
    if (!removed) {
        setMessage(message_ ? *message_ + u' ' + kNotRemoved : kNotRemoved);
    }
    setRunning(false);
    if (task_ == task) {
        task_.reset();
    }
}

void RepositoryQuestion::cancel()
{
    requireMainThread();
    if (task_) {
        task_->cancelled = true;
    }
    if (running_) {
        service_->cancel();
    }
}

std::shared_ptr<ImprovementCleanupTicket> RepositoryQuestion::beginShutdown()
{
    requireMainThread();
    if (task_) {
        task_->cancelled = true;
    }
    return service_->beginShutdown();
}

} // namespace scrivlet
