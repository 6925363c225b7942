/*
 * Checks the ordered set of up to three identifiers picked for a comparison, and the step back
 * between the window's stages. Building from a list and toggling one identifier at a time share
 * the same limits: no repeats and no fourth entry. Reconciling then drops identifiers that are no
 * longer available. Throughout, order is part of the value, so results are compared as whole
 * lists.
 */
#include "models/compare/CompareTargetSelection.h"

#include <gtest/gtest.h>

#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Stage = ComparePresentationStage;

// Generated afresh on each run, so the expectations refer to these names and never to literal
// text. The repeat cases rely on all four being different.
const Uuid A = Uuid::generate();
const Uuid B = Uuid::generate();
const Uuid C = Uuid::generate();
const Uuid D = Uuid::generate();

TEST(CompareTargetSelectionTest, BuildingKeepsTheFirstThreeDistinctIdentifiers)
{
    struct Case {
        const char* name;
        QList<Uuid> given;
        QList<Uuid> kept;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"repeats and a fourth", {A, B, A, C, D}, {A, B, C}},
        {"only repeats", {B, B, B}, {B}},
        {"a repeat after the third", {A, B, C, A, D}, {A, B, C}},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(CompareTargetSelection(item.given).ids(), item.kept) << item.name;
    }
}

TEST(CompareTargetSelectionTest, ToggleRemovesOrAppendsAndRefusesAFourth)
{
    CompareTargetSelection selection({A, B, C});
    EXPECT_FALSE(selection.toggle(D));
    EXPECT_EQ(selection.ids(), (QList<Uuid>{A, B, C}));
    EXPECT_TRUE(selection.toggle(B));
    EXPECT_EQ(selection.ids(), (QList<Uuid>{A, C}));
    EXPECT_TRUE(selection.toggle(B));
    EXPECT_EQ(selection.ids(), (QList<Uuid>{A, C, B})) << "a re-added identifier goes to the end";
    // Taking A out of {A, C, B} frees a place, so D, refused at the start, is now accepted at the
    // end.
    EXPECT_TRUE(selection.toggle(A));
    EXPECT_TRUE(selection.toggle(D));
    EXPECT_EQ(selection.ids(), (QList<Uuid>{C, B, D}));
}

TEST(CompareTargetSelectionTest, ReconcileKeepsTheChosenOrder)
{
    struct Case {
        const char* name;
        QList<Uuid> available;
        QList<Uuid> kept;
    };
    const std::vector<Case> cases = {
        {"availability order is ignored", {C, A}, {A, C}},
        {"nothing available", {}, {}},
        {"all available", {D, C, B, A}, {A, B, C}},
        {"only others available", {D}, {}},
    };
    for (const Case& item : cases) {
        // Built anew for each case because reconcile changes the selection in place.
        CompareTargetSelection selection({A, B, C});
        selection.reconcile(item.available);
        EXPECT_EQ(selection.ids(), item.kept) << item.name;
    }
}

TEST(CompareTargetSelectionTest, EqualityFollowsOrder)
{
    // The repeated A is dropped while building, which leaves {A, B} on both sides.
    EXPECT_EQ(CompareTargetSelection({A, B}), CompareTargetSelection({A, B, A}));
    EXPECT_NE(CompareTargetSelection({A, B}), CompareTargetSelection({B, A}));
}

TEST(CompareTargetSelectionTest, EachStageStepsBackOnce)
{
    EXPECT_EQ(ComparePresentationStages::previous(Stage::Compose), std::nullopt);
    EXPECT_EQ(ComparePresentationStages::previous(Stage::Results), Stage::Compose);
    EXPECT_EQ(ComparePresentationStages::previous(Stage::Diff), Stage::Results);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
