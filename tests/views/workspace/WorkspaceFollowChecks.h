#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

class QWidget;

namespace scrivlet {
class ScreenRedraw;
}

namespace scrivlet::test {

// The observed fields a view names through its redraws' follow(), as
// "RunState::RunPhase".
QStringList followedFields(const QList<ScreenRedraw*>& redraws);

// Each part of each redraw drawn alone while the observed fields it reads are
// recorded: "RunState::RunText, read by part 0x40" for every field that a
// part reads and a change of which would redraw neither that part nor a part
// it brings along. A view that follows all it shows gives none. Only what the
// state's present values make the parts read is seen, so a test asks in every
// state it reaches.
QStringList unfollowedReads(const QList<ScreenRedraw*>& redraws);

// What a reader sees of a view: every visible text, and every control with
// its text and whether it is enabled and checked, in reading order.
QStringList visibleLook(const QWidget& view);

// Carries out `change` on a shown view and lets the event loop turn: the view
// then shows something else, and what a whole redraw of it would show now.
::testing::AssertionResult followsChange(QWidget& view, const QList<ScreenRedraw*>& redraws,
                                         const std::function<void()>& change);

// A row of a view's table of changes: the observed fields it changes, what
// brings the view to where they show (may be empty), and the change.
struct FieldChange {
    QStringList fields;
    std::function<void()> given;
    std::function<void()> change;
};

// A view shown afresh over a new state, and its redraws.
struct ShownView {
    QWidget* view = nullptr;
    QList<ScreenRedraw*> redraws;
};

// For each row, on a view shown afresh: the view follows the row's change,
// and in the state the change leaves no part reads a field it does not
// follow. Every field the view follows is named by a row.
void expectFollowsEachField(const std::function<ShownView()>& show, const QList<FieldChange>& changes);

} // namespace scrivlet::test
