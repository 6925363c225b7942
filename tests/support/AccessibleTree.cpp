#include "support/AccessibleTree.h"

#include "support/EventLoop.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QWidget>

namespace scrivlet::test {

QAccessibleInterface* firstFocusedInTree(QAccessibleInterface* node)
{
    for (int index = 0; node && index < node->childCount(); ++index) {
        QAccessibleInterface* child = node->child(index);
        if (!child) {
            continue;
        }
        if (child->state().focused && child->role() != QAccessible::ListItem) {
            return child;
        }
        if (QAccessibleInterface* inner = firstFocusedInTree(child)) {
            return inner;
        }
    }
    return nullptr;
}

namespace {

// Deeper than any window of ours; a loop in the tree stops here.
constexpr int kDeepest = 60;

} // namespace

// Everything a reader asks of one interface, each answer used.
void AccessibleReader::askAll(QAccessibleInterface& face)
{
    qsizetype answers = 0;
    answers += face.role();
    for (const QAccessible::Text text :
         {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help}) {
        answers += face.text(text).size();
    }
    answers += face.state().focused ? 1 : 0;
    answers += face.rect().width();
    if (QAccessibleInterface* parent = face.parent()) {
        answers += parent->indexOfChild(&face) + parent->role();
    }
    if (QAccessibleInterface* focus = face.focusChild()) {
        answers += focus->role() + focus->text(QAccessible::Name).size();
    }
    for (const auto& [related, relation] : face.relations()) {
        answers += related ? related->role() + int(relation) : 0;
    }
    if (QAccessibleActionInterface* actions = face.actionInterface()) {
        for (const QString& name : actions->actionNames()) {
            answers += name.size() + actions->keyBindingsForAction(name).size();
        }
    }
    if (QAccessibleTextInterface* text = face.textInterface()) {
        answers += text->text(0, text->characterCount()).size() + text->cursorPosition() + text->selectionCount();
    }
    if (QAccessibleValueInterface* value = face.valueInterface()) {
        answers += value->currentValue().toString().size();
    }
    // A count a step behind: the child just past the last. What answers must
    // be a real interface (a tool button's menu is one); read as a widget,
    // memory past a list brings the process down here. The desktop's bridge
    // never passes on a negative index.
    if (QAccessibleInterface* past = face.child(face.childCount())) {
        answers += past->role();
    }
    Q_UNUSED(answers);
}

void AccessibleReader::read(QAccessibleInterface* face, int depth)
{
    if (!face || !face->isValid() || depth > kDeepest) {
        return;
    }
    const QAccessible::Id id = QAccessible::uniqueId(face);
    if (!ids_.contains(id)) {
        ids_.append(id);
    }
    askAll(*face);
    for (int index = 0; index < face->childCount(); ++index) {
        read(face->child(index), depth + 1);
    }
}

void AccessibleReader::readApplication()
{
    read(QAccessible::queryAccessibleInterface(qApp), 0);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        read(QAccessible::queryAccessibleInterface(window), 0);
    }
}

void AccessibleReader::readKept()
{
    QList<QAccessible::Id> still;
    for (const QAccessible::Id id : std::as_const(ids_)) {
        QAccessibleInterface* face = QAccessible::accessibleInterface(id);
        if (face && face->isValid()) {
            askAll(*face);
            still.append(id);
        }
    }
    ids_ = std::move(still);
}

void AccessibleReader::readAgain()
{
    drainPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    readKept();
    readApplication();
}

} // namespace scrivlet::test
