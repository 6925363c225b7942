/*
 * Pins the default database file of three stores to a fixed name in the data folder, since a
 * changed name would leave the existing data behind unread.
 */
#include "stores/DatabaseStoreCore.h"

#include "foundation/AppFolders.h"
#include "stores/HistoryStore.h"
#include "stores/RecipeStore.h"
#include "stores/VerdictStore.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {

// The database files stay where earlier versions left them.
TEST(DatabaseStoreCore, EachStoreKeepsItsOwnFileInTheDataFolder)
{
    const auto folder = appfolders::dataFolder();
    ASSERT_TRUE(folder.has_value());
    // The names are written out, not derived: VerdictStore's file is cockpit.sqlite. A failed
    // lookup stops the test before its path is dereferenced.
    const struct {
        std::expected<QString, FileError> url;
        const char* fileName;
    } cases[] = {
        {HistoryStore::defaultDatabaseURL(), "history.sqlite"},
        {VerdictStore::defaultDatabaseURL(), "cockpit.sqlite"},
        {RecipeStore::defaultDatabaseURL(), "recipes.sqlite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        ASSERT_TRUE(c.url.has_value());
        EXPECT_EQ(*c.url, *folder + QLatin1Char('/') + QLatin1String(c.fileName));
    }
}

} // namespace
} // namespace scrivlet
