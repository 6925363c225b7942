// Every document Scrivlet reads from its data and config folders takes one
// leading UTF-8 byte-order mark as an editor's mark, not as content: the
// document reads as it does without it, and loading leaves the file as it is.
// A mark anywhere else is what it always was: a text's own leading U+FEFF
// stays, and a mark between or after the JSON values is refused.
#include "database/SQLiteDatabase.h"
#include "foundation/AppFolders.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "models/improve/ImprovementTarget.h"
#include "models/palette/RepositoryLibrary.h"
#include "models/runtime/QuirnConsumerConfiguration.h"
#include "models/session/SessionTesting.h"
#include "stores/DocumentStoreTesting.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/PromptSessionStore.h"
#include "stores/SettingsStore.h"
#include "support/DatabaseTesting.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace std::chrono_literals;

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// The UTF-8 form of U+FEFF, put before, into or after the bytes of a file.
const QByteArray kMark("\xEF\xBB\xBF");
// The same character as text, used inside a document, where it is content and must survive
// reading.
const QString kMarkText = QStringLiteral("\uFEFF");

// A file that cannot be opened reads as empty, so the comparison with the bytes written fails
// instead of passing unnoticed.
QByteArray readBack(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A private file holding exactly `bytes`, in a private folder.
void writePrivately(const QString& path, const QByteArray& bytes)
{
    // Everything before the last slash, that is the path without the file name.
    const QString folder = path.section(u'/', 0, -2);
    ASSERT_TRUE(QDir().mkpath(folder));
    // mkpath() leaves the mode to the umask and keeps an existing folder as it is, so the mode is
    // set in any case.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // One write has to take all the bytes; a short write counts as a failure.
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    // The mode given to open() applies only to a newly created file, and the umask can narrow it.
    // This sets it for an existing file too.
    ASSERT_EQ(::fchmod(fd, 0600), 0);
    ::close(fd);
}

// A valid document, and what its reader makes of it: a text of the document
// that itself starts with U+FEFF wherever the reader hands texts out.
struct Document {
    // Must not start with the mark itself; the tests add it where they need it.
    QByteArray bytes;
    // What read() has to return for these bytes, with and without a leading mark.
    QString reading;
};

// One reader of a document file, as the application reads it.
class DocumentReader {
public:
    // The tests own the readers through pointers to this base, so deleting one must reach the
    // derived class.
    virtual ~DocumentReader() = default;
    virtual Document document() = 0;
    // What the reader makes of a file holding `file`; none when it refuses
    // the bytes. Checks on the way that reading left the file as it was.
    virtual std::optional<QString> read(const QByteArray& file) = 0;
};

// Reads a real file in the temporary home, because SettingsStore gets its live file operations
// here.
class SettingsFile final : public DocumentReader {
public:
    explicit SettingsFile(const test::TemporaryHome& home)
        : path_(home.dataHome() + QStringLiteral("/Scrivlet/settings.json"))
    {
    }

    Document document() override
    {
        AppSettings settings = AppSettings::makeDefault();
        settings.primaryImprovementTargetID = ImprovementTarget::defaultID();
        settings.selectedImprovementTargetID = ImprovementTarget::defaultID();
        // The text's own U+FEFF follows a quote inside the JSON. Code that strips marks from texts
        // as well would lose it, and the comparison would show that.
        settings.instructions.first().instructionText = kMarkText + QStringLiteral("Improve this.");
        return {QByteArray::fromStdString(nlohmann::json(settings).dump()),
                settings.instructions.first().instructionText};
    }

    std::optional<QString> read(const QByteArray& file) override
    {
        writePrivately(path_, file);
        // Creating the store loads the file. The scheduler hangs on a fake clock that nothing here
        // moves forward, so no delayed write can change the file before it is compared.
        const SettingsStore store(path_, SettingsStore::FileOperations::live(), 500ms, &scheduler_);
        EXPECT_EQ(readBack(path_), file) << "loading never rewrites the file";
        // Write protection is how this store shows a refused file. Without the check, the text of
        // whatever settings it holds instead would pass for a reading.
        if (store.isWriteProtected()) {
            return std::nullopt;
        }
        return store.settings().instructions.first().instructionText;
    }

private:
    QString path_;
    // Declared before the scheduler, which is built from it; members are created in the order they
    // are declared.
    test::FakeClock clock_;
    test::ManualScheduler scheduler_{clock_};
};

// Works on a folder held in memory, so the path below need not exist on disk.
class SessionFile final : public DocumentReader {
public:
    Document document() override
    {
        PromptSession session = test::improvedSession();
        session.editableText = kMarkText + QStringLiteral("Write a strict parser");
        return {PromptSessionEnvelope(session, 7).boundedData()->data, session.editableText};
    }

    std::optional<QString> read(const QByteArray& file) override
    {
        const QString path = QStringLiteral("/data/Scrivlet/current-session.json");
        // Declared before the store, so it outlives the store that works through its operations.
        test::FakeDocumentFolder folder;
        folder.put(path, file);
        const PromptSessionStore store(path, folder.operations<SessionFileOperations>(),
                                       StorageHealth::Mode::Persistent, &scheduler_, acknowledgements_.function(),
                                       &clock_);
        EXPECT_EQ(folder.file(path), file) << "loading never rewrites the file";
        // Either sign counts as a refusal, and the session must be there before its text is taken.
        if (store.isWriteProtected() || !store.session()) {
            return std::nullopt;
        }
        return store.session()->editableText;
    }

private:
    test::FakeClock clock_{test::at(1000)};
    test::ManualScheduler scheduler_{clock_};
    test::HeldAcknowledgements acknowledgements_;
};

// Like the session reader, but for the draft: the text to compare is the candidate, which starts
// with U+FEFF and goes on with ordinary words.
class DraftFile final : public DocumentReader {
public:
    Document document() override
    {
        const LocalPromptDraft draft = test::draft(kMarkText + QStringLiteral("See https://example.org/x"));
        return {*LocalPromptDraftEnvelope(draft, 2).boundedData(), draft.candidate};
    }

    std::optional<QString> read(const QByteArray& file) override
    {
        const QString path = QStringLiteral("/data/Scrivlet/local-prompt-draft.json");
        test::FakeDocumentFolder folder;
        folder.put(path, file);
        const LocalPromptDraftStore store(path, folder.operations<DraftFileOperations>(),
                                          StorageHealth::Mode::Persistent, &scheduler_,
                                          acknowledgements_.function());
        EXPECT_EQ(folder.file(path), file) << "loading never rewrites the file";
        if (store.isWriteProtected() || !store.draft()) {
            return std::nullopt;
        }
        return store.draft()->candidate;
    }

private:
    test::FakeClock clock_;
    test::ManualScheduler scheduler_{clock_};
    test::HeldAcknowledgements acknowledgements_;
};

// The runtime's file for codex, granting a project folder whose name starts
// with U+FEFF: the grant holds only while that text is read as written.
class ConsumerConfigurationFile final : public DocumentReader {
public:
    // Sets up what a grant refers to: the data folder, the project folder with the mark in its
    // name, and an executable. They are made once and then used by both document() and read().
    explicit ConsumerConfigurationFile(const test::TemporaryHome& home)
        : home_(home.path()), project_(home.path() + QStringLiteral("/") + kMarkText + QStringLiteral("project"))
    {
        const auto data = appfolders::prepareDataFolder(home.dataHome(), home.path());
        EXPECT_TRUE(data.has_value());
        // On failure the value falls back to an empty text, so the failed check above is reported
        // without dereferencing an error.
        directory_ = data.value_or(QString()) + QStringLiteral("/Quirn/cli_clients");
        EXPECT_TRUE(QDir().mkpath(project_));
        const QString tool = home_ + QStringLiteral("/bin/codex");
        writePrivately(tool, "#!/bin/sh\nexit 0\n");
        // writePrivately() leaves the file at 0600, which cannot be run. The mode is changed
        // before the identity is taken, so that the identity describes the finished file.
        EXPECT_EQ(::chmod(QFile::encodeName(tool).constData(), 0755), 0);
        executable_ = AppSettings::executableIdentity(tool);
    }

    Document document() override
    {
        // A fresh file exactly as the application writes it.
        const auto bytes = QuirnConsumerConfiguration::document(
            QStringLiteral("codex"), text::shellQuoted(executable_.path), project_);
        EXPECT_TRUE(bytes.has_value());
        // This reader hands out no text, so the outcome of the inspection stands for the reading.
        return {bytes.value_or(QByteArray()), QStringLiteral("allowed")};
    }

    std::optional<QString> read(const QByteArray& file) override
    {
        const QString path = directory_ + QStringLiteral("/codex.json");
        writePrivately(path, file);
        // writePrivately() sets the mode of the innermost folder only. Its parent may have been
        // created by mkpath() under the umask, so it is made private here.
        EXPECT_EQ(::chmod(QFile::encodeName(directory_.section(u'/', 0, -2)).constData(), 0700), 0);
        const auto project = ImprovementProjectReference::capture(project_);
        EXPECT_TRUE(project.has_value());
        const auto inspected = QuirnConsumerConfiguration::inspect(directory_, QStringLiteral("codex"), executable_,
                                                                   project.value_or(ImprovementProjectReference{}));
        EXPECT_EQ(readBack(path), file) << "the file is never rewritten";
        if (!inspected) {
            return std::nullopt;
        }
        // The inspection hands back the file byte for byte, a leading mark included, although it
        // reads the document without it.
        EXPECT_EQ(inspected->bytes, std::optional(file));
        // A file that is read but does not match gives a third result, neither the expected
        // reading nor a refusal. Losing the U+FEFF of the project's name would end here.
        return inspected->allowed ? QStringLiteral("allowed") : QStringLiteral("not allowed");
    }

private:
    QString home_;
    QString project_;
    QString directory_;
    ExecutableReference executable_;
};

// The library's JSON under its key in the user-defaults file.
class RepositoryLibraryValue final : public DocumentReader {
public:
    Document document() override
    {
        // The mark belongs to the path itself, so an entry that comes back as plain "/a" would be
        // wrong.
        const RepositoryLibrary library{.entries = {RepositoryLibrary::Entry{.path = kMarkText + QStringLiteral("/a")}},
                                        .pinnedPath = std::nullopt};
        return {library.encoded().value_or(QByteArray()), library.entries.first().path};
    }

    std::optional<QString> read(const QByteArray& file) override
    {
        const QString key = QString::fromLatin1(RepositoryLibrary::kStorageKey);
        {
            // Written and synced through one object that is gone at the end of the block; the load
            // below then works on a newly opened one.
            const auto defaults = userdefaults::standardDefaults();
            defaults->setValue(key, file);
            defaults->sync();
        }
        const auto defaults = userdefaults::standardDefaults();
        const RepositoryLibrary::Loaded loaded = RepositoryLibrary::load(*defaults);
        EXPECT_EQ(defaults->value(key).toByteArray(), file) << "loading never rewrites the value";
        // An empty library counts as a refusal too, because the document always has one entry and
        // first() needs one.
        if (loaded.issue || loaded.library.entries.isEmpty()) {
            return std::nullopt;
        }
        return loaded.library.entries.first().path;
    }
};

// A saved prompt's provenance, stored as JSON text in the recipes database.
class RecipeProvenanceColumn final : public DocumentReader {
public:
    Document document() override
    {
        // The mark opens the source label, the one text of the provenance that is compared.
        const auto provenance =
            RecipeProvenance::create(QStringLiteral("paletteOutput"), Uuid::generate(), std::nullopt, std::nullopt,
                                     kMarkText + QStringLiteral("Claude"), std::nullopt, std::nullopt, false, false);
        EXPECT_TRUE(provenance.has_value());
        if (!provenance) {
            return {};
        }
        return {provenance->encoded().value_or(QByteArray()), *provenance->sourceLabel};
    }

    std::optional<QString> read(const QByteArray& file) override
    {
        // A new database in memory for each reading, so nothing of an earlier reading is left in
        // it.
        auto opened = SQLiteDatabase::open(QStringLiteral(":memory:"));
        EXPECT_TRUE(test::succeeded(opened));
        if (!opened) {
            return std::nullopt;
        }
        SQLiteDatabase& db = **opened;
        // Creates a valid recipe without provenance first; the bytes under test are then put
        // directly into its revision, past the encoder.
        const auto created = db.createRecipe(QStringLiteral("Name"), QStringLiteral("text"), 1,
                                             RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, Date(1),
                                             Uuid::generate(), Uuid::generate(), std::nullopt, std::nullopt);
        EXPECT_TRUE(test::succeeded(created));
        if (!created) {
            return std::nullopt;
        }
        // Hex digits carry any bytes without quoting, and the cast stores them as text unchanged:
        // a leading mark becomes X'efbbbf... in the statement. No WHERE is needed, since the
        // database holds just this one recipe.
        EXPECT_TRUE(test::succeeded(db.run("UPDATE recipe_revisions SET provenance = CAST(X'"
                                           + file.toHex().toStdString() + "' AS TEXT)")));
        const auto revision = db.queryRecipeRevision(created->recipe.id, created->revision.id);
        // A failed query, a missing revision and a revision without provenance all count as a
        // refusal.
        if (!revision || !*revision || !(*revision)->provenance) {
            return std::nullopt;
        }
        return (*revision)->provenance->sourceLabel;
    }
};

// Describes a reader without building it, because the temporary home it may need exists only once
// a test runs.
struct ReaderCase {
    const char* name;
    // A plain function pointer, so the lambdas in the list below must not capture anything.
    std::unique_ptr<DocumentReader> (*make)(const test::TemporaryHome& home);
};

// GoogleTest finds this by the argument's type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const ReaderCase& value, std::ostream* os)
{
    *os << value.name;
}

class DocumentByteOrderMarkTest : public test::TemporaryHomeTest, public ::testing::WithParamInterface<ReaderCase> {
protected:
    // The home comes from the base class and is ready by now, so readers can place their files in
    // it.
    void SetUp() override { reader = GetParam().make(home); }

    test::LogCapture log;  // the refusals are logged; keep them off stderr
    std::unique_ptr<DocumentReader> reader;
};

// The plain document is read first, which shows that it is valid by itself. The marked one must
// then give the same text, including the U+FEFF the text starts with.
TEST_P(DocumentByteOrderMarkTest, ALeadingMarkReadsAsTheDocumentWithout)
{
    const Document document = reader->document();
    // Otherwise the marked reading below would hold two marks, which is the refused case of the
    // other test.
    ASSERT_FALSE(document.bytes.startsWith(kMark));
    EXPECT_EQ(reader->read(document.bytes), document.reading);
    EXPECT_EQ(reader->read(kMark + document.bytes), document.reading);
}

// Only a single mark at the very start is skipped. Everywhere else it is a character that JSON
// does not allow between its tokens.
TEST_P(DocumentByteOrderMarkTest, AMarkAnywhereElseIsRefusedAsBefore)
{
    const QByteArray bytes = reader->document().bytes;
    // The second case splits the document after its first byte, so the mark stands behind the
    // opening brace. In the last one the JSON is complete and only the mark follows.
    const std::pair<const char*, QByteArray> cases[] = {
        {"a second mark", kMark + kMark + bytes},
        {"inside the first object", bytes.first(1) + kMark + bytes.sliced(1)},
        {"after the document", bytes + kMark},
    };
    for (const auto& [where, file] : cases) {
        SCOPED_TRACE(where);
        EXPECT_EQ(reader->read(file), std::nullopt);
    }
}

// Six readers and two tests give twelve test runs. The function at the end turns each case's name
// into the last part of the test name, so names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryDocumentReader, DocumentByteOrderMarkTest,
    ::testing::Values(
        ReaderCase{"SettingsFile",
                   [](const test::TemporaryHome& home) -> std::unique_ptr<DocumentReader> {
                       return std::make_unique<SettingsFile>(home);
                   }},
        ReaderCase{"SessionFile",
                   [](const test::TemporaryHome&) -> std::unique_ptr<DocumentReader> {
                       return std::make_unique<SessionFile>();
                   }},
        ReaderCase{"LocalDraftFile",
                   [](const test::TemporaryHome&) -> std::unique_ptr<DocumentReader> {
                       return std::make_unique<DraftFile>();
                   }},
        ReaderCase{"ConsumerConfigurationFile",
                   [](const test::TemporaryHome& home) -> std::unique_ptr<DocumentReader> {
                       return std::make_unique<ConsumerConfigurationFile>(home);
                   }},
        ReaderCase{"RepositoryLibraryValue",
                   [](const test::TemporaryHome&) -> std::unique_ptr<DocumentReader> {
                       return std::make_unique<RepositoryLibraryValue>();
                   }},
        ReaderCase{"RecipeProvenanceColumn",
                   [](const test::TemporaryHome&) -> std::unique_ptr<DocumentReader> {
                       return std::make_unique<RecipeProvenanceColumn>();
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
