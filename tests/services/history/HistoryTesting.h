/*
 * Gives history tests a real store over a SQLite file, driven by a fake clock. SetUp opens the
 * store, entry() and respond() put data in through it, and stub() finds an entry again by its id.
 * Writes run on the store's queue and may post steps to the main thread, so a test calls settle()
 * before it relies on their results. open() and sql() both go through path(), which lets a test
 * change the file behind the store and then load it again.
 */
#pragma once

#include "stores/HistoryStore.h"

#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

namespace scrivlet::test {

// A real history store over history.sqlite in a temporary home; a second
// connection stands in for damage between the store's operations.
class HistoryStoreFixture : public TemporaryHomeTest {
protected:
    FakeClock clock;
    std::unique_ptr<HistoryStore> store;

    void SetUp() override { store = open(); }

    QString path() const { return home.path() + QStringLiteral("/history.sqlite"); }

    std::unique_ptr<HistoryStore> open(std::optional<StorageIssue> initialIssue = std::nullopt)
    {
        auto db = SQLiteDatabase::open(path());
        // Not an ASSERT, since those return without a value and this function must return a store.
        // After a failed open the store is built over a null database and the test goes on with
        // the failure recorded.
        EXPECT_TRUE(db.has_value());
        return std::make_unique<HistoryStore>(db ? std::move(*db) : nullptr, StorageHealth::Mode::Persistent,
                                              initialIssue, clock);
    }

    void sql(const QString& statement)
    {
        auto db = SQLiteDatabase::open(path());
        // An ASSERT leaves this helper but not the test that called it, so the test continues with
        // the statement not run.
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE((*db)->run(statement.toStdString()).has_value());
    }

    // Runs everything queued and the main-thread steps it posted.
    void settle()
    {
        // The flush comes first because the queued work is what posts the main-thread steps;
        // draining before it would miss them.
        store->flush();
        drainPostedEvents();
    }

    Uuid entry(const QString& text, std::optional<HistoryGroupMetadata> metadata = std::nullopt)
    {
        return store->beginStub(text, std::nullopt, std::move(metadata));
    }

    static HistoryResponseMetadata target(bool incomplete = false, bool truncated = false)
    {
        HistoryResponseMetadata metadata;
        metadata.targetID = Uuid::generate();
        metadata.targetName = QStringLiteral("Primary");
        metadata.requestedModel = QStringLiteral("sonnet");
        metadata.reportedModel = QStringLiteral("claude-sonnet-4");
        metadata.cli = QStringLiteral("claude");
        metadata.incomplete = incomplete;
        metadata.truncated = truncated;
        return metadata;
    }

    // Appended to the entry in memory; written on the store's queue.
    StubResponse respond(const Uuid& stubID, QString text, std::optional<HistoryResponseMetadata> metadata = target(),
                         std::optional<QString> error = std::nullopt)
    {
        StubResponse response;
        response.id = Uuid::generate();
        response.stubID = stubID;
        response.text = std::move(text);
        response.createdAt = Date(800'000'000.0);
        response.error = std::move(error);
        response.durationMs = 1234;
        response.paletteMetadata = std::move(metadata);
        EXPECT_TRUE(store->appendPaletteResponse(response));
        return response;
    }

    const PromptStub& stub(const Uuid& id) const
    {
        for (const auto& stub : store->stubs()) {
            if (stub.id == id) {
                return stub;
            }
        }
        // The function has to return a reference, so an unknown id records a failure and hands
        // back the first entry.
        ADD_FAILURE() << "no such entry";
        return store->stubs().front();
    }
};

} // namespace scrivlet::test
