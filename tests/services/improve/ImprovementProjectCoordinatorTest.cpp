/*
 * Tests the registry that leases project folders: a reservation yields a token or a rejection, and
 * releasing or marking uncertain acts through that token. The tests make real folders under a
 * temporary root, capture references to them, and move or replace folders between calls to provoke
 * the rejections. Together they fix an order of answers: a stale reference is refused first, then
 * a lease whose folder is no longer in its recorded place blocks the call, and only then is
 * overlap judged. An overlap with an uncertain lease is reported as CleanupUnconfirmed rather than
 * Overlap.
 */
#include "services/improve/ImprovementProjectCoordinator.h"

#include "support/Printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace scrivlet {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace that
// encloses the coordinator and not move into the unnamed one below. A value outside the four
// enumerators, such as the -1 from rejectionOf, prints nothing.
static void PrintTo(ImprovementProjectCoordinator::ReservationRejection rejection, std::ostream* os)
{
    using Rejection = ImprovementProjectCoordinator::ReservationRejection;
    // With no default label, a compiler can warn here once an enumerator is added.
    switch (rejection) {
    case Rejection::ProjectChanged: *os << "projectChanged"; return;
    case Rejection::RetainedLocationUnknown: *os << "retainedLocationUnknown"; return;
    case Rejection::Overlap: *os << "overlap"; return;
    case Rejection::CleanupUnconfirmed: *os << "cleanupUnconfirmed"; return;
    }
}

static void PrintTo(const ImprovementProjectCoordinator::Token& token, std::ostream* os)
{
    PrintTo(token.identity, os);
}

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Coordinator = ImprovementProjectCoordinator;
using Rejection = Coordinator::ReservationRejection;
using Reservation = std::expected<Coordinator::Token, Rejection>;

// A fresh registry per test: a lease marked uncertain in the shared one
// would outlive the test.
class ImprovementProjectCoordinatorTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. canonicalFilePath resolves links in
    // the temporary path and returns an empty string when the path does not exist, hence the
    // second check.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = QFileInfo(dir_.path()).canonicalFilePath();
        ASSERT_FALSE(root_.isEmpty());
    }

    QString pathOf(const QString& name) const { return root_ + u'/' + name; }

    // Creates missing parents as well, and accepts a folder that already exists, so calling it
    // again with the same name simply captures a new reference. ASSERT macros need a void
    // function, so a failure is only recorded and a default reference is returned.
    ImprovementProjectReference folder(const QString& name) const
    {
        const QString path = pathOf(name);
        EXPECT_TRUE(QDir().mkpath(path)) << path.toStdString();
        const auto reference = ImprovementProjectReference::capture(path);
        EXPECT_TRUE(reference) << path.toStdString();
        return reference.value_or(ImprovementProjectReference{});
    }

    // Moves the directory itself: the folder keeps its identity on disk and only its name changes,
    // which a copy and delete would not give. A failed assertion leaves this helper but not the
    // calling test.
    void rename(const QString& from, const QString& to) const
    {
        ASSERT_EQ(::rename(QFile::encodeName(pathOf(from)).constData(), QFile::encodeName(pathOf(to)).constData()),
                  0);
    }

    // The token of a reservation that must succeed.
    Coordinator::Token held(const ImprovementProjectReference& project)
    {
        // A refusal is recorded as a failure and the test goes on with a default token.
        const Reservation reservation = coordinator.reserve(project);
        EXPECT_TRUE(reservation.has_value()) << project.path.toStdString();
        return reservation.value_or(Coordinator::Token{});
    }

    // The value is checked first because calling error() on an expected that holds one is
    // undefined. In that case the cast value is returned, and the expectation above has already
    // failed the test.
    static Rejection rejectionOf(const Reservation& reservation)
    {
        EXPECT_FALSE(reservation.has_value());
        return reservation.has_value() ? static_cast<Rejection>(-1) : reservation.error();
    }

    QTemporaryDir dir_;
    QString root_;
    Coordinator coordinator;
};

TEST_F(ImprovementProjectCoordinatorTest, SharedIsOneInstance)
{
    EXPECT_EQ(&Coordinator::shared(), &Coordinator::shared());
}

TEST_F(ImprovementProjectCoordinatorTest, ReservesAFreeFolderWithAFreshToken)
{
    // Both leases are live at the same time, so the tokens must differ while neither has been
    // released.
    const auto first = coordinator.reserve(folder(QStringLiteral("a")));
    const auto second = coordinator.reserve(folder(QStringLiteral("b")));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_FALSE(first->identity.isNil());
}

TEST_F(ImprovementProjectCoordinatorTest, TheSameFolderTwiceOverlaps)
{
    const auto project = folder(QStringLiteral("project"));
    // Dropping the returned token does not end the lease; the refusals below depend on that.
    held(project);
    EXPECT_EQ(rejectionOf(coordinator.reserve(project)), Rejection::Overlap);
    // Also when captured again, or reached through a link.
    EXPECT_EQ(rejectionOf(coordinator.reserve(folder(QStringLiteral("project")))), Rejection::Overlap);
    // On Unix this makes a symbolic link, so the second path has different text but leads to the
    // leased folder.
    ASSERT_TRUE(QFile::link(pathOf(QStringLiteral("project")), pathOf(QStringLiteral("link"))));
    const auto throughLink = ImprovementProjectReference::capture(pathOf(QStringLiteral("link")));
    ASSERT_TRUE(throughLink);
    EXPECT_EQ(rejectionOf(coordinator.reserve(*throughLink)), Rejection::Overlap);
}

TEST_F(ImprovementProjectCoordinatorTest, InsideAndAboveOverlapButSiblingsDoNot)
{
    held(folder(QStringLiteral("work/project")));
    EXPECT_EQ(rejectionOf(coordinator.reserve(folder(QStringLiteral("work/project/src/deep")))), Rejection::Overlap);
    EXPECT_EQ(rejectionOf(coordinator.reserve(folder(QStringLiteral("work")))), Rejection::Overlap);
    EXPECT_EQ(rejectionOf(coordinator.reserve(*ImprovementProjectReference::capture(root_))), Rejection::Overlap);
    EXPECT_EQ(rejectionOf(coordinator.reserve(*ImprovementProjectReference::capture(QStringLiteral("/")))),
              Rejection::Overlap);

    // The requests for "work", the root and "/" were refused above. Had one of them left a lease,
    // this sibling would lie inside it and be refused too.
    EXPECT_TRUE(coordinator.reserve(folder(QStringLiteral("work/sibling"))));
    // Components, not text: "project-2" does not lie inside "project".
    EXPECT_TRUE(coordinator.reserve(folder(QStringLiteral("work/project-2"))));
    // The reverse of the case above: here the new name is a text prefix of the leased one.
    EXPECT_TRUE(coordinator.reserve(folder(QStringLiteral("work/proj"))));
}

TEST_F(ImprovementProjectCoordinatorTest, AFailedReservationLeavesNothingBehind)
{
    const auto project = folder(QStringLiteral("project"));
    const auto token = held(project);
    EXPECT_FALSE(coordinator.reserve(folder(QStringLiteral("project/inner"))));
    coordinator.release(token);
    // The refused inner folder holds no lease, so everything is free again.
    EXPECT_TRUE(coordinator.reserve(folder(QStringLiteral("project"))));
}

TEST_F(ImprovementProjectCoordinatorTest, ReleaseFreesTheFolder)
{
    const auto project = folder(QStringLiteral("project"));
    const auto token = held(project);
    coordinator.release(token);
    // Reuses the reference captured before the first lease: leasing and releasing do not make it
    // stale.
    const auto again = coordinator.reserve(project);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, token);
}

TEST_F(ImprovementProjectCoordinatorTest, ReleasingTwiceHasNoFurtherEffect)
{
    const auto project = folder(QStringLiteral("project"));
    const auto first = held(project);
    coordinator.release(first);
    // The same folder is leased again under a new token. If release went by folder instead of by
    // token, the stale call below would end this lease and the reservation after it would succeed.
    const auto second = held(project);
    // The old token no longer names a lease: the new one is untouched.
    coordinator.release(first);
    EXPECT_EQ(rejectionOf(coordinator.reserve(project)), Rejection::Overlap);
    coordinator.release(second);
    EXPECT_TRUE(coordinator.reserve(project));
}

TEST_F(ImprovementProjectCoordinatorTest, MarkingUncertainAfterReleaseHasNoEffect)
{
    const auto project = folder(QStringLiteral("project"));
    const auto first = held(project);
    coordinator.release(first);
    // The mark must neither bring the lease back, which would make the next held() fail, nor be
    // remembered for the folder, which would make the last reservation fail.
    coordinator.markUncertain(first);
    const auto second = held(project);
    coordinator.release(second);
    EXPECT_TRUE(coordinator.reserve(project)) << "no uncertain lease was left behind";
}

TEST_F(ImprovementProjectCoordinatorTest, UnknownTokensAreIgnored)
{
    const auto project = folder(QStringLiteral("project"));
    const auto token = held(project);
    const Coordinator::Token stranger{Uuid::generate()};
    coordinator.release(stranger);
    coordinator.markUncertain(stranger);
    // A default token is ignored as well, so passing on the fallback from held() ends no lease.
    coordinator.release(Coordinator::Token{});
    EXPECT_EQ(rejectionOf(coordinator.reserve(project)), Rejection::Overlap);
    coordinator.release(token);
    EXPECT_TRUE(coordinator.reserve(project)) << "the stranger's mark made nothing uncertain";
}

// An uncertain lease is told apart from a running one: no wait ends it.
TEST_F(ImprovementProjectCoordinatorTest, AnUncertainLeaseOutlivesRelease)
{
    const auto project = folder(QStringLiteral("project"));
    const auto token = held(project);
    EXPECT_FALSE(coordinator.holdsUncertainLease());
    coordinator.markUncertain(token);
    EXPECT_TRUE(coordinator.holdsUncertainLease());
    // Neither of the two releases frees the folder once the lease is marked.
    coordinator.release(token);
    coordinator.release(token);
    EXPECT_EQ(rejectionOf(coordinator.reserve(project)), Rejection::CleanupUnconfirmed);
    EXPECT_EQ(rejectionOf(coordinator.reserve(folder(QStringLiteral("project/inner")))),
              Rejection::CleanupUnconfirmed);
    // A second mark does not toggle the first one off, and the release after it is still without
    // effect.
    coordinator.markUncertain(token);
    coordinator.release(token);
    EXPECT_EQ(rejectionOf(coordinator.reserve(project)), Rejection::CleanupUnconfirmed);
    // While its folder is in place, an uncertain lease blocks only what overlaps it.
    EXPECT_TRUE(coordinator.reserve(folder(QStringLiteral("sibling"))));
    EXPECT_TRUE(coordinator.holdsUncertainLease());
}

TEST_F(ImprovementProjectCoordinatorTest, AMovedLeaseBlocksEveryReservationUntilReleased)
{
    const auto token = held(folder(QStringLiteral("leased")));
    const auto unrelated = folder(QStringLiteral("elsewhere/unrelated"));
    rename(QStringLiteral("leased"), QStringLiteral("leased-moved"));

    // The leased folder could now be anywhere, also above or inside the requested one, so even a
    // folder with no visible relation is refused.
    EXPECT_EQ(rejectionOf(coordinator.reserve(unrelated)), Rejection::RetainedLocationUnknown);
    const auto moved = ImprovementProjectReference::capture(pathOf(QStringLiteral("leased-moved")));
    ASSERT_TRUE(moved);
    // The moved folder itself gets the same answer and not Overlap: the lease is looked up at its
    // recorded place, not searched for.
    EXPECT_EQ(rejectionOf(coordinator.reserve(*moved)), Rejection::RetainedLocationUnknown);
    EXPECT_EQ(rejectionOf(coordinator.reserve(*ImprovementProjectReference::capture(QStringLiteral("/")))),
              Rejection::RetainedLocationUnknown);

    // Release needs only the token; the folder does not have to be back in place.
    coordinator.release(token);
    EXPECT_TRUE(coordinator.reserve(unrelated));
    EXPECT_TRUE(coordinator.reserve(*moved));
}

TEST_F(ImprovementProjectCoordinatorTest, ALeaseWhoseFolderWasReplacedCannotBeConfirmed)
{
    held(folder(QStringLiteral("leased")));
    const auto other = folder(QStringLiteral("other"));
    // The same path now names another folder.
    QDir().mkpath(pathOf(QStringLiteral("fresh")));
    // "fresh" was made while "leased" still existed, so the two are distinct directories and no
    // inode can have been reused. After the swap the leased path exists again, so a mere check for
    // existence would wrongly confirm the lease.
    rename(QStringLiteral("leased"), QStringLiteral("leased-old"));
    rename(QStringLiteral("fresh"), QStringLiteral("leased"));
    EXPECT_EQ(rejectionOf(coordinator.reserve(other)), Rejection::RetainedLocationUnknown);
}

TEST_F(ImprovementProjectCoordinatorTest, AMovedUncertainLeaseBlocksUntilItIsBackInPlace)
{
    const auto token = held(folder(QStringLiteral("leased")));
    coordinator.markUncertain(token);
    const auto unrelated = folder(QStringLiteral("unrelated"));
    rename(QStringLiteral("leased"), QStringLiteral("leased-moved"));

    // The lease is uncertain, so this release does not lift the block the way it does for an
    // ordinary moved lease.
    coordinator.release(token);
    EXPECT_EQ(rejectionOf(coordinator.reserve(unrelated)), Rejection::RetainedLocationUnknown);

    // Only its return to the recorded place makes the registry usable again.
    rename(QStringLiteral("leased-moved"), QStringLiteral("leased"));
    EXPECT_TRUE(coordinator.reserve(unrelated));
    EXPECT_EQ(rejectionOf(coordinator.reserve(folder(QStringLiteral("leased")))), Rejection::CleanupUnconfirmed);
}

TEST_F(ImprovementProjectCoordinatorTest, AChangedProjectIsRejectedFirst)
{
    const auto project = folder(QStringLiteral("project"));
    // Replaced at the same path by another folder.
    QDir().mkpath(pathOf(QStringLiteral("replacement")));
    rename(QStringLiteral("project"), QStringLiteral("project-old"));
    rename(QStringLiteral("replacement"), QStringLiteral("project"));
    EXPECT_FALSE(project.isCurrent());
    EXPECT_EQ(rejectionOf(coordinator.reserve(project)), Rejection::ProjectChanged);

    // Before the leases are looked at: a moved lease and an overlap do not change the answer.
    held(folder(QStringLiteral("project")));
    // The stale reference has the same path as the lease just taken, yet the answer is not
    // Overlap.
    EXPECT_EQ(rejectionOf(coordinator.reserve(project)), Rejection::ProjectChanged);
    held(folder(QStringLiteral("leased")));
    rename(QStringLiteral("leased"), QStringLiteral("leased-moved"));
    // With "leased" moved away, a current reference would get RetainedLocationUnknown here.
    EXPECT_EQ(rejectionOf(coordinator.reserve(project)), Rejection::ProjectChanged);

    // A folder that is gone is changed too.
    const auto gone = folder(QStringLiteral("gone"));
    ASSERT_TRUE(QDir().rmdir(pathOf(QStringLiteral("gone"))));
    EXPECT_EQ(rejectionOf(coordinator.reserve(gone)), Rejection::ProjectChanged);
}

TEST_F(ImprovementProjectCoordinatorTest, EveryLeaseIsConfirmedBeforeAnyOverlapIsJudged)
{
    const auto project = folder(QStringLiteral("project"));
    // This lease is taken before "second". A loop that confirmed and compared one lease at a time
    // could answer Overlap here before it reached the moved one.
    held(project);
    held(folder(QStringLiteral("second")));
    rename(QStringLiteral("second"), QStringLiteral("second-moved"));
    // The same folder again would overlap, but the moved lease decides first.
    EXPECT_EQ(rejectionOf(coordinator.reserve(project)), Rejection::RetainedLocationUnknown);
}

TEST_F(ImprovementProjectCoordinatorTest, WorkInsideALeasedFolderDisturbsNothing)
{
    const auto token = held(folder(QStringLiteral("project")));
    // New entries change the leased directory's modification time, so confirming a lease must not
    // depend on it.
    QDir().mkpath(pathOf(QStringLiteral("project/build/out")));
    QFile file(pathOf(QStringLiteral("project/notes")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(coordinator.reserve(folder(QStringLiteral("other"))));
    EXPECT_EQ(rejectionOf(coordinator.reserve(folder(QStringLiteral("project/build")))), Rejection::Overlap);
    coordinator.release(token);
    EXPECT_TRUE(coordinator.reserve(folder(QStringLiteral("project/build"))));
}

TEST_F(ImprovementProjectCoordinatorTest, RegistriesAreIndependent)
{
    const auto project = folder(QStringLiteral("project"));
    held(project);
    Coordinator other;
    EXPECT_TRUE(other.reserve(project));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
