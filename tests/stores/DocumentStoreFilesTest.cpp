/*
 * Runs the session and draft stores against real files and checks the bytes, permission bits and
 * links that end up on disk. Each test has its own temporary root, and the stores work in a
 * subfolder of it that does not exist until a store or the test creates it. Tests either let a
 * store write and then reopen it, or plant damaged, oversized, linked or stale items first and
 * look at what opening refuses, narrows, removes or leaves alone. Round trips end the first
 * store's scope before reopening, so the second store can only know what reached the disk.
 */
#include "stores/LocalPromptDraftStore.h"
#include "stores/PromptSessionStore.h"

#include "models/session/SessionTesting.h"
#include "stores/DocumentStoreTesting.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

// The two document stores over real files in a temporary folder.
namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet::test;
using Operation = StorageIssue::Operation;
using Reason = StorageIssue::Reason;

// A missing or unreadable file gives the same empty array as an empty one, so a comparison proves
// something only when the expected bytes are not empty.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT returns from this helper only; the calling test records the failure and carries
// on.
void writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

mode_t modeOf(const QString& path)
{
    struct stat status {};
    // lstat describes a link itself, not its target. The mask drops the file type bits, so a
    // regular file's 0100600 compares as 0600.
    EXPECT_EQ(::lstat(native(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

// Also true for a dangling link, because lstat does not look at the target. Nothing at the path
// gives false, so a true result shows that the link was neither removed nor replaced by a file.
bool isLink(const QString& path)
{
    struct stat status {};
    return ::lstat(native(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

class DocumentStoreFilesTest : public ::testing::Test {
protected:
    // One level below the root, so that a test can put foreign files beside the folder, outside
    // the stores' reach, and still have them deleted with the root.
    QString folderPath() const { return root.path() + QStringLiteral("/Scrivlet"); }
    QString sessionPath() const { return folderPath() + QStringLiteral("/current-session.json"); }
    QString draftPath() const { return folderPath() + QStringLiteral("/local-prompt-draft.json"); }

    std::unique_ptr<PromptSessionStore> openSession()
    {
        return std::make_unique<PromptSessionStore>(sessionPath());
    }
    std::unique_ptr<LocalPromptDraftStore> openDraft() { return std::make_unique<LocalPromptDraftStore>(draftPath()); }

    QTemporaryDir root;
    LogCapture log;
};

TEST_F(DocumentStoreFilesTest, SessionRoundTripsThroughPrivateFiles)
{
    {
        const auto store = openSession();
        // The test has not created the folder, so this mode comes from opening the store.
        EXPECT_EQ(modeOf(folderPath()), 0700u);
        EXPECT_EQ(store->save(improvedSession(), 1, PromptSessionStore::SaveMode::Immediate), std::nullopt);
        EXPECT_EQ(store->flush(), std::nullopt);
    }
    EXPECT_EQ(modeOf(sessionPath()), 0600u);
    // The expected bytes come from encoding the same session and generation directly, which makes
    // this a byte for byte check and not just a check that the file can be parsed.
    EXPECT_EQ(contents(sessionPath()), PromptSessionEnvelope(improvedSession(), 1).boundedData()->data);
    const auto reopened = openSession();
    EXPECT_EQ(reopened->session(), improvedSession());
    EXPECT_EQ(reopened->generation(), 1u);
    // No temporary file is left beside the documents.
    EXPECT_EQ(QDir(folderPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("current-session.json")});
}

TEST_F(DocumentStoreFilesTest, SessionResetKeepsAPrivateVerifiedCopy)
{
    // QFile creates no missing folders, so the folder has to exist before a document can be
    // planted in it.
    ASSERT_TRUE(QDir().mkpath(folderPath()));
    // Cut off before the value, so it is not valid JSON. The store must refuse to write over it
    // until the reset.
    writeRaw(sessionPath(), QByteArray("{\"damaged\""));
    const auto store = openSession();
    ASSERT_TRUE(store->isWriteProtected());
    EXPECT_EQ(store->protectedReset(1, true, false), std::nullopt);
    const QString recovery = sessionPath() + QStringLiteral(".recovery");
    EXPECT_EQ(contents(recovery), QByteArray("{\"damaged\""));
    EXPECT_EQ(modeOf(recovery), 0600u);
    // The new document carries the generation handed to the reset, 1, and no session.
    EXPECT_EQ(contents(sessionPath()), QByteArray(R"({"generation":1,"schemaVersion":1})"));
}

TEST_F(DocumentStoreFilesTest, SessionReadsWithinTheBoundAndOnlyRegularFiles)
{
    ASSERT_TRUE(QDir().mkpath(folderPath()));
    // The live read function is called directly, so the size bound can be tested apart from
    // parsing: a file of spaces is no document, yet it reads successfully at exactly the limit.
    const auto read = SessionFileOperations::live().read;
    const QString path = folderPath() + QStringLiteral("/bound");
    writeRaw(path, QByteArray(PromptSessionEnvelope::kMaximumBytes, ' '));
    EXPECT_EQ(read(path, PromptSessionEnvelope::kMaximumBytes).value()->size(), PromptSessionEnvelope::kMaximumBytes);
    writeRaw(path, QByteArray(PromptSessionEnvelope::kMaximumBytes + 1, ' '));
    const auto refused = [&](const QString& at) {
        const auto result = read(at, PromptSessionEnvelope::kMaximumBytes);
        // The alternative is checked before std::get, which throws if the error holds a FileError
        // instead.
        return !result && std::holds_alternative<StorageIssueError>(result.error())
            && std::get<StorageIssueError>(result.error()).issue == issue(Operation::Read, Reason::InvalidFormat);
    };
    EXPECT_TRUE(refused(path));
    // A folder is refused with the same issue as a file one byte over the limit.
    EXPECT_TRUE(refused(folderPath()));
    // Nothing at the path is a success without a value, not an error. That keeps a first run apart
    // from a damaged document. Removing a missing file succeeds as well.
    EXPECT_EQ(read(folderPath() + QStringLiteral("/missing"), 10).value(), std::nullopt);
    EXPECT_TRUE(SessionFileOperations::live().remove(folderPath() + QStringLiteral("/missing")));
}

TEST_F(DocumentStoreFilesTest, DraftRoundTripsThroughPrivateFiles)
{
    {
        const auto store = openDraft();
        // Opening the draft store without a file writes an empty document at once, with generation
        // 0 and no draft.
        EXPECT_EQ(contents(draftPath()), QByteArray(R"({"generation":0,"schemaVersion":1})"));
        EXPECT_EQ(store->replace(draft(), true), std::nullopt);
    }
    EXPECT_EQ(modeOf(draftPath()), 0600u);
    EXPECT_EQ(openDraft()->draft(), draft());
}

// What may stand where a document belongs and cannot be read as one. Each
// store has one confirmed way out that always works: the session's clear, and
// the draft's reset, which keeps what it cannot copy as the recovery copy.
struct UnreadableDocument {
    const char* name;
    const char* linkTo;  // a link to this file name beside the folder, or a file:
    QByteArray bytes;
    // Applies to regular files only. The link cases return before chmod, which would follow the
    // link and change its target.
    mode_t mode = 0600;

    void place(const QString& path) const
    {
        if (linkTo) {
            // The link leads out of the documents' folder through "..", so elsewhere.json is the
            // file the test writes in the root, while gone.json is never created and the link
            // dangles.
            const QString target = QFileInfo(path).dir().absolutePath() + QStringLiteral("/../") + QLatin1String(linkTo);
            ASSERT_EQ(::symlink(native(target).constData(), native(path).constData()), 0);
            return;
        }
        writeRaw(path, bytes);
        // Comes after the write, because a file already at mode 0000 could not be opened for
        // writing by an ordinary user.
        ASSERT_EQ(::chmod(native(path).constData(), mode), 0);
    }
};

TEST_F(DocumentStoreFilesTest, OneConfirmedActionRecoversFromAnyRefusedDocument)
{
    const UnreadableDocument cases[] = {
        {"a link to a file elsewhere", "elsewhere.json", {}},
        {"a dangling link", "gone.json", {}},
        {"a file over its size limit", nullptr, QByteArray(PromptSessionEnvelope::kMaximumBytes + 1, ' ')},
        // Damaged too, so that it is refused also where permissions do not apply.
        {"a file of mode 0000", nullptr, QByteArray("{\"damaged\""), 0},
    };
    const QString elsewhere = root.path() + QStringLiteral("/elsewhere.json");
    const QByteArray theirs("theirs");
    for (const UnreadableDocument& c : cases) {
        SCOPED_TRACE(c.name);
        // Also removes the recovery copy of the previous case. On the first round there is no
        // folder yet, which removeRecursively counts as success.
        ASSERT_TRUE(QDir(folderPath()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(folderPath()));
        writeRaw(elsewhere, theirs);

        c.place(sessionPath());
        {
            const auto store = openSession();
            ASSERT_TRUE(store->isWriteProtected());
            // Compared with the store's own health instead of one fixed issue, since the cases
            // need not be refused for the same reason. Clearing lifts the protection, and the
            // retry below must then succeed.
            EXPECT_EQ(store->clear(1), store->storageHealth().issue());
            EXPECT_FALSE(store->isWriteProtected());
            EXPECT_EQ(store->retry(true), std::nullopt);
            // Generation 2 follows the 1 used for the clear.
            EXPECT_EQ(store->save(improvedSession(), 2, PromptSessionStore::SaveMode::Immediate), std::nullopt);
            EXPECT_EQ(store->flush(), std::nullopt);
        }
        EXPECT_EQ(modeOf(sessionPath()), 0600u);
        EXPECT_EQ(contents(sessionPath()), PromptSessionEnvelope(improvedSession(), 2).boundedData()->data);
        EXPECT_FALSE(openSession()->isWriteProtected());

        c.place(draftPath());
        {
            const auto store = openDraft();
            ASSERT_TRUE(store->isWriteProtected());
            EXPECT_EQ(store->discard(true), store->storageHealth().issue()) << "discarding is refused while protected";
            EXPECT_EQ(store->protectedReset(true, false), std::nullopt);
            EXPECT_FALSE(store->isWriteProtected());
            // A replace that succeeds shows that the reset left the store writable, not merely
            // unprotected.
            EXPECT_EQ(store->replace(draft(), true), std::nullopt);
        }
        EXPECT_EQ(modeOf(draftPath()), 0600u);
        EXPECT_EQ(openDraft()->draft(), draft());
        // Nothing the refused item held is lost, and no link was followed.
        const QString recovery = draftPath() + QStringLiteral(".recovery");
        // For a link the recovery copy must be the link itself; a regular file here would mean
        // that the target had been read through it.
        if (c.linkTo) {
            EXPECT_TRUE(isLink(recovery));
        } else {
            // The kept item may still have mode 0000, and contents() would then return an empty
            // array.
            ASSERT_EQ(::chmod(native(recovery).constData(), 0600), 0);
            EXPECT_EQ(contents(recovery), c.bytes);
        }
        // Saving through the link would have replaced these bytes with a document.
        EXPECT_EQ(contents(elsewhere), theirs);
    }
}

TEST_F(DocumentStoreFilesTest, OpeningRemovesOnlyItsOwnStaleTemporariesAndNarrowsItsFiles)
{
    ASSERT_TRUE(QDir().mkpath(folderPath()));
    const auto at = [&](const char* name) { return folderPath() + QLatin1Char('/') + QLatin1String(name); };
    const auto place = [&](const char* name, mode_t mode) {
        writeRaw(at(name), QByteArray("partial copy of the user's text"));
        ASSERT_EQ(::chmod(native(at(name)).constData(), mode), 0);
    };
    // What kills during the stores' atomic writes leave behind.
    const char* stale[] = {".current-session.json.Ab3dEf6hIj9K", ".current-session.json.recovery.0123456789ab",
                           ".local-prompt-draft.json.ZZZZZZZZZZZZ", ".local-prompt-draft.json.recovery.q1w2e3r4t5y6"};
    // These names share one shape: a dot, the document's name with or without ".recovery", another
    // dot and twelve letters or digits.
    for (const char* name : stale) {
        place(name, 0600);
    }
    // Names that only look like them, or belong to another store.
    const char* others[] = {".current-session.json.Ab3dEf6hIj9", ".current-session.json.Ab3dEf6hIj9K0",
                            ".current-session.json.Ab3dEf6hIj-K", "current-session.json.Ab3dEf6hIj9K",
                            ".current-session.json.backup-Ab3dEf6hIj9K", ".settings.json.Ab3dEf6hIj9K",
                            ".history.sqlite.Ab3dEf6hIj9K", "notes.txt"};
    for (const char* name : others) {
        // Each name below breaks that shape in one respect, such as eleven or thirteen characters,
        // a hyphen, no leading dot or another document's name. Mode 0644 makes an unwanted
        // narrowing as visible as a removal.
        place(name, 0644);
    }
    // A link named like a temporary is not followed, and a folder is left alone.
    const QString outside = root.path() + QStringLiteral("/outside.json");
    writeRaw(outside, QByteArray("theirs"));
    ASSERT_EQ(::chmod(native(outside).constData(), 0644), 0);
    // "LinkLinkLink" has the twelve letters of a real temporary, so only its being a link can
    // spare it.
    ASSERT_EQ(::symlink(native(outside).constData(), native(at(".current-session.json.LinkLinkLink")).constData()), 0);
    // Narrowing this recovery copy with a call that follows links would turn the outside file's
    // 0644 into 0600.
    ASSERT_EQ(::symlink(native(outside).constData(), native(at("local-prompt-draft.json.recovery")).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(at(".local-prompt-draft.json.FolderFolder")));
    // The folder's name fits the shape too; the file inside shows that it was not emptied either.
    writeRaw(at(".local-prompt-draft.json.FolderFolder") + QStringLiteral("/inside"), QByteArray("kept"));
    // The documents and a recovery copy that others could read.
    writeRaw(sessionPath(), PromptSessionEnvelope(improvedSession(), 4).boundedData()->data);
    ASSERT_EQ(::chmod(native(sessionPath()).constData(), 0644), 0);
    place("current-session.json.recovery", 0640);
    writeRaw(draftPath(), QByteArray(R"({"generation":2,"schemaVersion":1})"));
    ASSERT_EQ(::chmod(native(draftPath()).constData(), 0604), 0);

    {
        const auto session = openSession();
        // Both stores are open over the same folder, so each also has to leave the other's
        // documents intact.
        const auto draftStore = openDraft();
        EXPECT_FALSE(session->isWriteProtected());
        EXPECT_EQ(session->session(), improvedSession());
        EXPECT_FALSE(draftStore->isWriteProtected());
    }
    for (const char* name : stale) {
        EXPECT_FALSE(QFileInfo::exists(at(name))) << name;
    }
    for (const char* name : others) {
        EXPECT_EQ(modeOf(at(name)), 0644u) << name << " is not theirs to remove or narrow";
    }
    EXPECT_TRUE(isLink(at(".current-session.json.LinkLinkLink")));
    EXPECT_TRUE(isLink(at("local-prompt-draft.json.recovery")));
    EXPECT_EQ(modeOf(outside), 0644u);
    EXPECT_EQ(contents(outside), QByteArray("theirs"));
    EXPECT_EQ(contents(at(".local-prompt-draft.json.FolderFolder") + QStringLiteral("/inside")), QByteArray("kept"));
    // Nothing was saved above, so opening alone narrowed 0644, 0640 and 0604 to 0600.
    EXPECT_EQ(modeOf(sessionPath()), 0600u);
    EXPECT_EQ(modeOf(at("current-session.json.recovery")), 0600u);
    EXPECT_EQ(modeOf(draftPath()), 0600u);
}

TEST_F(DocumentStoreFilesTest, DraftReadsWithinTheBound)
{
    ASSERT_TRUE(QDir().mkpath(folderPath()));
    const auto read = DraftFileOperations::live().read;
    writeRaw(draftPath(), QByteArray(LocalPromptDraftEnvelope::kMaximumBytes, ' '));
    // Exactly the limit is accepted and one byte more is refused, as with the session.
    EXPECT_TRUE(read(draftPath(), LocalPromptDraftEnvelope::kMaximumBytes).has_value());
    writeRaw(draftPath(), QByteArray(LocalPromptDraftEnvelope::kMaximumBytes + 1, ' '));
    const auto result = read(draftPath(), LocalPromptDraftEnvelope::kMaximumBytes);
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<StorageIssueError>(result.error()).issue, issue(Operation::Read, Reason::InvalidFormat));
    // The oversized file is still in place, so the store opened on it must show the issue that the
    // plain read returned.
    EXPECT_EQ(openDraft()->storageHealth().issue(), issue(Operation::Read, Reason::InvalidFormat));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
