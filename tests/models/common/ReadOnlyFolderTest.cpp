/*
 * Checks that a failed access to the data folder becomes a ReadOnlyFolder, whose refusal text is
 * compared word for word. The error code picks the advice, and the feature name passed to refusal
 * opens the sentence.
 */
#include "models/common/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// The words a refusal from the data folder uses: what is wrong with the
// folder and a way out the user can paste, whatever its path holds.
TEST(ReadOnlyFolder, ARefusalNamesTheFolderAndAWayOutThatCanBePasted)
{
    // EACCES and EPERM share the chmod advice, but EROFS needs its own, since a mode change cannot
    // make a read-only mount writable. Only the command quotes the path: the apostrophe in "it's
    // mine" closes the quotes, is written as an escaped quote, and opens them again, while the
    // sentence before it shows the path plain.
    const struct {
        const char* name;
        QString path;
        int code;
        QString refusal;
    } cases[] = {
        {"its mode", QStringLiteral("/home/u/.local/share/Scrivlet"), EACCES,
         QStringLiteral("Improve cannot run: Scrivlet cannot write to its data folder /home/u/.local/share/Scrivlet. "
                        "To let it, make the folder writable with chmod u+w /home/u/.local/share/Scrivlet and start "
                        "Scrivlet again.")},
        {"a path a shell would split", QStringLiteral("/home/u/it's mine/Scrivlet"), EPERM,
         QStringLiteral("Improve cannot run: Scrivlet cannot write to its data folder /home/u/it's mine/Scrivlet. "
                        "To let it, make the folder writable with chmod u+w '/home/u/it'\\''s mine/Scrivlet' and "
                        "start Scrivlet again.")},
        {"a read-only mount", QStringLiteral("/mnt/ro/Scrivlet"), EROFS,
         QStringLiteral("Improve cannot run: Scrivlet's data folder /mnt/ro/Scrivlet is on a read-only file system. "
                        "To let it, mount it writable, or start Scrivlet with XDG_DATA_HOME set to a folder you can "
                        "write.")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::optional<ReadOnlyFolder> folder =
            ReadOnlyFolder::from(row.path, FileError{row.code, QStringLiteral("access")});
        // Stops here on an empty result, because the next line dereferences it.
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->refusal(QStringLiteral("Improve")), row.refusal);
    }
    // Both an error and a path are needed; with either one absent there is nothing to refuse.
    EXPECT_FALSE(ReadOnlyFolder::from(QStringLiteral("/home/u/.local/share/Scrivlet"), std::nullopt))
        << "a folder that can be written";
    EXPECT_FALSE(ReadOnlyFolder::from(QString(), FileError{EACCES, QStringLiteral("access")})) << "no folder";
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
