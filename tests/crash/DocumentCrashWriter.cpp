// The child that scripts/crashtest kills with SIGKILL while it saves the
// settings, the Workspace session and the local prompt draft, and the checker
// it runs after every kill.
//
//   document_crash_writer write <data folder> <seed>   saves in a loop until killed
//   document_crash_writer check <data folder>          prints "<bad files> <writes cut short>"
//   document_crash_writer type <data folder>           types a key every 40 ms until killed
//   document_crash_writer typed <data folder> <kill>   prints "<documents behind> <keys due>"
//
// Every write of the three stores goes through a journal beside the data
// folder: the exact bytes are recorded as "<name>.intent" before the store's
// own atomic write starts, and renamed to "<name>.committed" once it has
// returned. After a kill each document must therefore be byte for byte the
// committed one (the old document) or the intent (the new one), and a store
// opened over it must accept it.
//
// Typing goes through the stores' own debounced saves, as the Run editor, the
// local prompt editor and the palette do. Each key is noted beside the data
// folder with the time it was typed; after a kill at <kill> (milliseconds
// since the epoch) each document must hold every key typed until 2.5 s before
// it: the saves wait at most 2 s while typing goes on.
#include "foundation/Date.h"
#include "foundation/Descriptor.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Uuid.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/PromptSessionStore.h"
#include "stores/SettingsStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

using namespace scrivlet;

const QStringList kDocuments = {QStringLiteral("settings.json"), QStringLiteral("current-session.json"),
                                QStringLiteral("local-prompt-draft.json")};

QString journalOf(const QString& folder)
{
    return folder + QStringLiteral(".journal");
}

std::optional<QByteArray> contents(const QString& path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

// A plain write: a kill cannot lose what write(2) has taken, only the rest.
void record(const QString& path, const QByteArray& bytes)
{
    Descriptor file(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.valid() || !writeAll(file.get(), bytes)) {
        std::fprintf(stderr, "cannot record %s\n", qPrintable(path));
        std::exit(2);
    }
}

// The store's own file operations, with every write journaled around it.
template <class Operations>
Operations journaled(Operations files, const QString& journal)
{
    files.write = [write = files.write, journal](const QByteArray& bytes, const QString& path) {
        const QString name = path.section(QLatin1Char('/'), -1);
        const QString intent = journal + QLatin1Char('/') + name + QStringLiteral(".intent");
        record(intent, bytes);
        auto result = write(bytes, path);
        if (result) {
            const QString committed = journal + QLatin1Char('/') + name + QStringLiteral(".committed");
            ::rename(QFile::encodeName(intent).constData(), QFile::encodeName(committed).constData());
        }
        return result;
    };
    return files;
}

// A slice of one random text made at start, so that the loop spends its time
// saving rather than making texts.
QString randomText(QRandomGenerator& random, qsizetype maximumBytes)
{
    static const QString pool = [&] {
        const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz /\n\"\\\u00E9\u20AC");
        QString text;
        text.reserve(SessionText::kPromptBytes);
        for (qsizetype index = 0; index < SessionText::kPromptBytes; ++index) {
            text.append(letters.at(random.bounded(int(letters.size()))));
        }
        return text;
    }();
    // Mostly short, now and then up to the limit (at most three bytes a
    // character), so that the file steps take a fair share of the loop.
    const double share = random.generateDouble();
    const auto length = qsizetype(double(maximumBytes / 3) * share * share * share);
    return pool.mid(random.bounded(int(pool.size() - length) + 1), length);
}

Date now()
{
    return Date::fromSystemTime(std::chrono::system_clock::now());
}

PromptSession randomSession(QRandomGenerator& random)
{
    auto session = PromptSession::create(randomText(random, SessionText::kPromptBytes), SessionProvenance::typed(),
                                         Uuid::generate(), now());
    const auto submitted = session->addSubmission(SessionAction::Run, std::nullopt, std::nullopt, Uuid::generate(), now());
    SessionResult result;
    result.requestID = Uuid::generate();
    result.submissionID = submitted->id;
    result.createdAt = submitted->createdAt;
    result.status = SessionResultStatus::Completed;
    result.setOutput(randomText(random, 2 * SessionText::kOutputBytes));
    result.completedAt = submitted->createdAt;
    (void)session->addResult(result);
    return *session;
}

LocalPromptDraft freshDraft(QRandomGenerator& random)
{
    RecipeRevision source;
    source.id = Uuid::generate();
    source.recipeID = Uuid::generate();
    source.templateText = QStringLiteral("Literal ") + randomText(random, 4'096);
    source.createdAt = now();
    source.contentKind = RecipeContentKind::LiteralPrompt;
    return *LocalPromptDraft::create(source, QStringLiteral("Crash test"), Uuid::generate(), now());
}

[[noreturn]] void writeForever(const QString& folder, quint32 seed)
{
    QRandomGenerator random(seed);
    const QString journal = journalOf(folder);
    QDir().mkpath(journal);
    SettingsStore settings(folder + QStringLiteral("/settings.json"),
                           journaled(SettingsStore::FileOperations::live(), journal), std::chrono::milliseconds(500));
    PromptSessionStore sessions(folder + QStringLiteral("/current-session.json"),
                                journaled(PromptSessionStore::FileOperations::live(), journal));
    LocalPromptDraftStore drafts(folder + QStringLiteral("/local-prompt-draft.json"),
                                 journaled(LocalPromptDraftStore::FileOperations::live(), journal));
    if (settings.isWriteProtected() || sessions.isWriteProtected() || drafts.isWriteProtected()) {
        std::fprintf(stderr, "a document was refused at start\n");
        std::exit(3);
    }
    std::optional<LocalPromptDraft> draft = drafts.draft();
    for (;;) {
        sessions.save(randomSession(random), sessions.generation() + 1, PromptSessionStore::SaveMode::Immediate);
        sessions.flush();

        if (!draft) {
            draft = freshDraft(random);
            drafts.replace(*draft, true);
        } else {
            (void)draft->edit(randomText(random, LocalPromptDraft::kCandidateBytes));
            (void)drafts.checkpoint(*draft, LocalPromptDraftStore::SaveMode::Immediate);
        }
        drafts.flush();

        settings.updateSettings([&](AppSettings& value) {
            value.pendingDraft = AppSettings::PendingDraft{.text = randomText(random, 512 * 1024), .savedAt = now()};
        });
        settings.flush();
        QCoreApplication::processEvents();
    }
}

// ---- steady typing ----

const QString kTypedPrefix = QStringLiteral("Typed: ");
constexpr qint64 kLongestLagMilliseconds = 2'500;

QString typingJournalOf(const QString& folder)
{
    return folder + QStringLiteral(".typing");
}

[[noreturn]] void typeForever(const QString& folder)
{
    QDir().mkpath(folder);
    SettingsStore settings(folder + QStringLiteral("/settings.json"), SettingsStore::FileOperations::live(),
                           std::chrono::milliseconds(500));
    PromptSessionStore sessions(folder + QStringLiteral("/current-session.json"));
    LocalPromptDraftStore drafts(folder + QStringLiteral("/local-prompt-draft.json"));
    RecipeRevision source;
    source.id = Uuid::generate();
    source.recipeID = Uuid::generate();
    source.templateText = QStringLiteral("Literal");
    source.createdAt = now();
    source.contentKind = RecipeContentKind::LiteralPrompt;
    auto draft = *LocalPromptDraft::create(source, QStringLiteral("Crash test"), Uuid::generate(), now());
    if (sessions.isWriteProtected() || drafts.replace(draft, true)) {
        std::fprintf(stderr, "a document was refused at start\n");
        std::exit(3);
    }
    Descriptor journal(::open(QFile::encodeName(typingJournalOf(folder)).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
    std::optional<PromptSession> session;
    int key = 0;
    QTimer typist;
    typist.setTimerType(Qt::PreciseTimer);
    QObject::connect(&typist, &QTimer::timeout, [&] {
        ++key;
        const QString typed(key, QLatin1Char('k'));
        if (!session) {
            session = *PromptSession::create(typed, SessionProvenance::typed(), Uuid::generate(), now());
        } else {
            (void)session->edit(typed, now());
        }
        sessions.save(*session, sessions.generation() + 1, PromptSessionStore::SaveMode::Debounced);
        (void)draft.edit(kTypedPrefix + typed);
        (void)drafts.checkpoint(draft, LocalPromptDraftStore::SaveMode::Debounced);
        settings.updateSettings([&](AppSettings& value) {
            value.pendingDraft = AppSettings::PendingDraft{.text = typed, .savedAt = now()};
        });
        const QByteArray line = QByteArray::number(key) + ' '
            + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + '\n';
        (void)writeAll(journal.get(), line);
    });
    typist.start(40);
    QCoreApplication::exec();
    std::exit(0);
}

// The keys each document holds after a kill at `killedAt`, against the keys
// typed until kLongestLagMilliseconds before it.
int checkTyped(const QString& folder, qint64 killedAt)
{
    int due = 0;
    QFile journal(typingJournalOf(folder));
    if (journal.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : journal.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 2 && fields.at(1).toLongLong() <= killedAt - kLongestLagMilliseconds) {
                due = std::max(due, fields.at(0).toInt());
            }
        }
    }
    QTemporaryDir scratch;
    const auto copy = [&](const char* name) {
        const QString to = scratch.path() + QLatin1Char('/') + QLatin1String(name);
        QFile::copy(folder + QLatin1Char('/') + QLatin1String(name), to);
        return to;
    };
    const auto settings = SettingsStore(copy("settings.json"), SettingsStore::FileOperations::live(),
                                        std::chrono::milliseconds(500))
                              .settings()
                              .pendingDraft;
    const auto session = PromptSessionStore(copy("current-session.json")).session();
    const auto draft = LocalPromptDraftStore(copy("local-prompt-draft.json")).draft();
    const struct {
        const char* name;
        qsizetype keys;
    } stored[] = {
        {"settings.json", settings ? settings->text.size() : 0},
        {"current-session.json", session ? session->editableText.size() : 0},
        {"local-prompt-draft.json", draft ? draft->candidate.size() - kTypedPrefix.size() : 0},
    };
    int behind = 0;
    for (const auto& document : stored) {
        if (document.keys < due) {
            ++behind;
            std::fprintf(stderr, "%s holds %lld keys, %d were due\n", document.name,
                         static_cast<long long>(document.keys), due);
        }
    }
    std::printf("%d %d\n", behind, due);
    return 0;
}

// One document after a kill: none when it is the old or the new document and
// a store accepts it; otherwise why not. Brings the journal up to date.
std::optional<QString> checkDocument(const QString& folder, const QString& name, bool& cutShort)
{
    const QString journal = journalOf(folder);
    const QString intentPath = journal + QLatin1Char('/') + name + QStringLiteral(".intent");
    const QString committedPath = journal + QLatin1Char('/') + name + QStringLiteral(".committed");
    const auto current = contents(folder + QLatin1Char('/') + name);
    const auto committed = contents(committedPath);
    const auto intent = contents(intentPath);
    cutShort = intent.has_value();
    if (intent && current == intent) {
        QFile::remove(committedPath);
        QFile::rename(intentPath, committedPath);
        return std::nullopt;
    }
    QFile::remove(intentPath);
    if (current == committed) {
        return std::nullopt;
    }
    if (!current) {
        return QStringLiteral("lost: the file is gone");
    }
    return QStringLiteral("damaged: neither the old nor the new document");
}

// Whether a store opened over a copy of the document accepts it.
std::optional<QString> checkLoads(const QString& folder, const QString& name)
{
    const QString path = folder + QLatin1Char('/') + name;
    if (!QFile::exists(path)) {
        return std::nullopt;  // never written: nothing to load
    }
    QTemporaryDir scratch;
    const QString copy = scratch.path() + QLatin1Char('/') + name;
    QFile::copy(path, copy);
    bool refused = false;
    if (name == u"settings.json") {
        SettingsStore store(copy, SettingsStore::FileOperations::live(), std::chrono::milliseconds(500));
        refused = store.isWriteProtected();
    } else if (name == u"current-session.json") {
        refused = PromptSessionStore(copy).isWriteProtected();
    } else {
        refused = LocalPromptDraftStore(copy).isWriteProtected();
    }
    if (refused) {
        return QStringLiteral("refused at the next start");
    }
    return std::nullopt;
}

int check(const QString& folder)
{
    int bad = 0;
    int cutShort = 0;
    for (const QString& name : kDocuments) {
        bool interrupted = false;
        auto problem = checkDocument(folder, name, interrupted);
        if (!problem) {
            problem = checkLoads(folder, name);
        }
        if (problem) {
            ++bad;
            std::fprintf(stderr, "%s %s\n", qPrintable(name), qPrintable(*problem));
        }
        cutShort += interrupted ? 1 : 0;
    }
    std::printf("%d %d\n", bad, cutShort);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The stores log every refusal; the checker says what matters itself.
    Log::setSink([](const Log::Entry&) {});
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments.at(1) == u"write") {
        writeForever(arguments.at(2), arguments.at(3).toUInt());
    }
    if (arguments.size() == 3 && arguments.at(1) == u"check") {
        return check(arguments.at(2));
    }
    if (arguments.size() == 3 && arguments.at(1) == u"type") {
        typeForever(arguments.at(2));
    }
    if (arguments.size() == 4 && arguments.at(1) == u"typed") {
        return checkTyped(arguments.at(2), arguments.at(3).toLongLong());
    }
    std::fprintf(stderr, "usage: document_crash_writer write <folder> <seed> | check <folder>"
                         " | type <folder> | typed <folder> <kill>\n");
    return 2;
}
