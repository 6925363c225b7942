#pragma once

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <utility>

class QWidget;

namespace scrivlet {

// Menus and dialogs of widgets that can go while they are open (a card
// replaced when its run finishes, a screen switched away, a sheet its state
// took down) are never stack objects run by exec(): a nested loop can delete
// their owner, and the owner's children with it, under their feet. They live
// on the heap, show without a loop of their own, delete themselves once they
// close, and hold their owner weakly.

// A context menu for `owner`: its child, so it goes with the owner, and
// deleted once it closes. Show it with popup(), never exec().
QMenu* makeContextMenu(QWidget& owner);

// Makes `action` run `run` with `owner` when triggered, and do nothing once
// the owner is gone. Returns the action.
template <typename Owner, typename Run>
QAction* runOnOwner(QAction* action, Owner& owner, Run run)
{
    const QPointer<Owner> held(&owner);
    QObject::connect(action, &QAction::triggered, &owner, [held, run = std::move(run)] {
        if (held) {
            run(*held);
        }
    });
    return action;
}

} // namespace scrivlet
