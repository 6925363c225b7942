/*
 * Drives one banner widget through setInputs, which takes a subject such as "Settings", a
 * StorageHealth (where data is kept plus how the last operation went) and, optionally, a button
 * label with its action. The tests then read back the status line, the guidance text and the
 * button. They cover when the button exists, what a second setInputs removes, and an action that
 * calls setInputs itself. A last pass draws four states in each look.
 */
#include "views/settings/StorageStatusBanner.h"

#include "components/KitText.h"
#include "components/StyledButton.h"

#include "components/KitTesting.h"

#include <QTest>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Mode = StorageHealth::Mode;
using State = StorageHealth::State;

const StorageIssue kUnreadable{StorageIssue::Operation::Read, StorageIssue::Reason::Unreadable};

TEST(StorageStatusBannerTest, ButtonOnlyWithTitleAndAction)
{
    // Every pairing of label and action, so a button that depended on only one of them would fail
    // a row: "title only" has a label but passes an empty function, and must give no button.
    const struct {
        const char* name;
        std::optional<QString> label;
        bool withAction;
        bool button;
    } cases[] = {
        {"both", QStringLiteral("Retry"), true, true},
        {"title only", QStringLiteral("Retry"), false, false},
        {"action only", std::nullopt, true, false},
        {"neither", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StorageStatusBanner banner;
        int calls = 0;
        banner.setInputs(QStringLiteral("Settings"), StorageHealth(Mode::Persistent, State::failed(kUnreadable)),
                         c.label, c.withAction ? std::function<void()>([&calls] { ++calls; }) : nullptr);
        // Fatal on a mismatch, because the lines below dereference the button.
        ASSERT_EQ(banner.actionButton() != nullptr, c.button);
        if (c.button) {
            EXPECT_EQ(banner.actionButton()->title(), QStringLiteral("Retry"));
            banner.show();
            QTest::mouseClick(banner.actionButton(), Qt::LeftButton);
            EXPECT_EQ(calls, 1);
        }
    }
}

TEST(StorageStatusBannerTest, GuidanceShowsOnlyForAFailureAndTheButtonGoesWithItsInputs)
{
    StorageStatusBanner banner;
    // Shown first, since isVisible() is false for any child of a hidden window and the guidance
    // check would fail whatever the inputs.
    banner.show();
    banner.setInputs(QStringLiteral("History"), StorageHealth(Mode::MemoryOnly, State::failed(kUnreadable)),
                     QStringLiteral("Retry"), [] {});
    EXPECT_TRUE(banner.guidanceText()->isVisible());
    EXPECT_EQ(banner.guidanceText()->text(), kUnreadable.guidance());
    // The failure does not change this line: memory-only storage decides the status, and the
    // failure shows in the guidance alone.
    EXPECT_EQ(banner.line().status, QStringLiteral("History: kept for this session only"));
    ASSERT_TRUE(banner.actionButton());

    // Leaving out label and action must drop the button set above, not keep it.
    banner.setInputs(QStringLiteral("History"), StorageHealth(Mode::Persistent, State::saved()));
    EXPECT_FALSE(banner.guidanceText()->isVisible());
    EXPECT_FALSE(banner.actionButton());
}

TEST(StorageStatusBannerTest, ActionMayReplaceTheBannersOwnInputs)
{
    StorageStatusBanner banner;
    banner.show();
    const StorageHealth failed(Mode::Persistent, State::failed(kUnreadable));
    // A retry that succeeds takes the button away while its click is running.
    banner.setInputs(QStringLiteral("Settings"), failed, QStringLiteral("Retry"), [&banner] {
        // Runs inside the banner's own action, so setInputs replaces the inputs that action came
        // with before the click has returned.
        banner.setInputs(QStringLiteral("Settings"), StorageHealth(Mode::Persistent, State::saved()));
    });
    QTest::mouseClick(banner.actionButton(), Qt::LeftButton);
    EXPECT_FALSE(banner.actionButton());
    EXPECT_EQ(banner.line().status, QStringLiteral("Settings saved"));
}

TEST(StorageStatusBannerTest, Renders)
{
    for (Appearance appearance : test::kAppearances) {
        test::KitWindow window(appearance);
        auto* saved = window.add(new StorageStatusBanner);
        saved->setInputs(QStringLiteral("Settings"), StorageHealth(Mode::Persistent, State::saved()));
        auto* saving = window.add(new StorageStatusBanner);
        saving->setInputs(QStringLiteral("Settings"), StorageHealth(Mode::Persistent, State::saving()));
        auto* failed = window.add(new StorageStatusBanner);
        failed->setInputs(QStringLiteral("Settings"), StorageHealth(Mode::Persistent, State::failed(kUnreadable)),
                          QStringLiteral("Retry"), [] {});
        auto* memory = window.add(new StorageStatusBanner);
        memory->setInputs(QStringLiteral("History"), StorageHealth(Mode::MemoryOnly, State::saved()));
        const QImage image = window.render(QStringLiteral("storage-status-banner"), appearance, QSize(520, 260));
        // Checks only that an image was produced; its content is not compared here.
        EXPECT_FALSE(image.isNull());
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
