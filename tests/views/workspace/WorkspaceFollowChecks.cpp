/*
 * Checks that a view redraws itself when the state it observes changes. One path turns the visible
 * widgets into sorted text entries and compares them before a change, after it, and after a forced
 * redraw of every known part. The other draws the parts one at a time, records which observed
 * fields are read meanwhile, and looks for those whose change would redraw none of the parts
 * drawn. The table-driven check at the end runs both for each row. Posted work is settled around
 * these steps, so that a comparison does not catch a view halfway through an update.
 */
#include "views/workspace/WorkspaceFollowChecks.h"

#include "components/KitText.h"
#include "components/ScreenRedraw.h"
#include "components/SelectableTextBlock.h"
#include "components/StyledButton.h"
#include "components/workspace/WorkspaceViews.h"
#include "foundation/Observed.h"
#include "support/EventLoop.h"
#include "views/workspace/WorkspaceSidebar.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>
#include <tuple>
#include <vector>

namespace scrivlet::test {

namespace {

// Runs what the view posted, deletions included; a redraw may post another.
void settleView()
{
    for (int round = 0; round < 3; ++round) {
        drainPostedEvents();
        // Qt can leave deferred deletions pending when events are processed outside a running
        // loop, so they are sent by type. A widget still awaiting deletion would otherwise be
        // found among the view's children and counted in its look.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QString partName(unsigned part)
{
    return QStringLiteral("0x") + QString::number(part, 16);
}

// The first cast that matches decides the text, so the order of the branches matters. A matched
// widget with blank text still gives an entry, such as "QLabel: "; only an unmatched kind gives an
// empty string, which visibleLook() drops.
QString lookOf(const QWidget& widget)
{
    const QString kind = QString::fromLatin1(widget.metaObject()->className()).section(QStringLiteral("::"), -1);
    const auto state = [&](const QString& text) {
        QString entry = kind + QStringLiteral(": ") + text;
        if (!widget.isEnabled()) {
            entry += QStringLiteral(" [disabled]");
        }
        if (const auto* button = qobject_cast<const QAbstractButton*>(&widget); button && button->isCheckable()) {
            entry += button->isChecked() ? QStringLiteral(" [on]") : QStringLiteral(" [off]");
        }
        return entry;
    };
    if (const auto* kit = qobject_cast<const KitText*>(&widget)) {
        return state(kit->text());
    }
    if (const auto* block = qobject_cast<const SelectableTextBlock*>(&widget)) {
        return state(block->text());
    }
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        return state(label->text());
    }
    if (const auto* row = qobject_cast<const WorkspaceSidebarRow*>(&widget)) {
        const std::optional<qsizetype> badge = row->badgeCount();
        // A badge of 0 is written " (0)" and so differs from having no badge.
        return state(row->text() + (row->isSelectedScreen() ? QStringLiteral(" [selected]") : QString())
                     + (badge ? QStringLiteral(" (%1)").arg(*badge) : QString()));
    }
    if (const auto* styled = qobject_cast<const StyledButton*>(&widget)) {
        return state(styled->title());
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        // A button without text, such as one showing only an icon, is told apart by its accessible
        // name.
        return state(button->text().isEmpty() ? button->accessibleName() : button->text());
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(&widget)) {
        return state(line->text());
    }
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(&widget)) {
        return state(plain->toPlainText());
    }
    if (const auto* rich = qobject_cast<const QTextEdit*>(&widget)) {
        return state(rich->toPlainText());
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
        QStringList items;
        for (int index = 0; index < combo->count(); ++index) {
            items << combo->itemText(index);
        }
        // All the choices are listed, so a changed list is seen even when the current item stays:
        // "B of A | B" becomes "B of A | B | C".
        return state(combo->currentText() + QStringLiteral(" of ") + items.join(QStringLiteral(" | ")));
    }
    if (const auto* badge = qobject_cast<const PillBadge*>(&widget)) {
        return state(badge->text());
    }
    return QString();
}

} // namespace

QStringList followedFields(const QList<ScreenRedraw*>& redraws)
{
    QStringList fields;
    for (const ScreenRedraw* redraw : redraws) {
        for (const QObject* state : redraw->followed()) {
            const QMetaObject* type = state->metaObject();
            // A type without a Field enumeration gives an invalid QMetaEnum with no keys, so the
            // loop below skips it.
            const QMetaEnum enumerators = type->enumerator(type->indexOfEnumerator("Field"));
            for (int index = 0; index < enumerators.keyCount(); ++index) {
                const int field = enumerators.value(index);
                if (redraw->partsFollowing(*state, field) != 0) {
                    const QString name = ObservedReads::name({state, field});
                    if (!fields.contains(name)) {
                        fields << name;
                    }
                }
            }
        }
    }
    return fields;
}

QStringList unfollowedReads(const QList<ScreenRedraw*>& redraws)
{
    settleView();
    QStringList unfollowed;
    for (ScreenRedraw* redraw : redraws) {
        const unsigned known = redraw->knownParts();
        // Walks the bits upwards: with known parts 0x5 it draws 0x1, skips 0x2, draws 0x4 and
        // stops at 0x8. The test for zero ends the loop when the highest bit is shifted out, since
        // 0 <= known would hold for ever.
        for (unsigned part = 1; part != 0 && part <= known; part <<= 1U) {
            if ((known & part) == 0) {
                continue;
            }
            // Created before the draw and anew for each part, so that the reads are charged to the
            // right part.
            ObservedReads reads;
            redraw->refreshNow(part);
            // A part never drawn without those it brings along may leave a field to them.
            const unsigned drawn = redraw->lastDrawn();
            for (const ObservedReads::Read& read : reads.reads()) {
                // If drawing 0x1 also drew 0x4, drawn is 0x5: a field followed by 0x4 passes,
                // while one followed only by 0x2 is reported.
                if ((redraw->partsFollowing(*read.object, read.field) & drawn) == 0) {
                    unfollowed << ObservedReads::name(read) + QStringLiteral(", read by part ") + partName(part);
                }
            }
        }
    }
    settleView();
    return unfollowed;
}

QStringList visibleLook(const QWidget& view)
{
    // In reading order, so that a mark moving to another row is seen.
    struct Placed {
        int top;
        int left;
        QString entry;
        bool operator<(const Placed& other) const
        {
            // The entry breaks ties between widgets at the same point, such as a parent and its
            // first child, so equal views always sort alike.
            return std::tie(top, left, entry) < std::tie(other.top, other.left, other.entry);
        }
    };
    std::vector<Placed> placed;
    for (const QWidget* widget : view.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&view)) {
            continue;
        }
        if (QString entry = lookOf(*widget); !entry.isEmpty()) {
            // Positions are taken in the view's coordinates, because those of widgets with
            // different parents cannot be compared.
            const QPoint at = widget->mapTo(&view, QPoint(0, 0));
            placed.push_back(Placed{at.y(), at.x(), std::move(entry)});
        }
    }
    std::sort(placed.begin(), placed.end());
    QStringList look;
    for (Placed& each : placed) {
        look << std::move(each.entry);
    }
    return look;
}

::testing::AssertionResult followsChange(QWidget& view, const QList<ScreenRedraw*>& redraws,
                                         const std::function<void()>& change)
{
    settleView();
    const QStringList before = visibleLook(view);
    change();
    settleView();
    const QStringList after = visibleLook(view);
    for (ScreenRedraw* redraw : redraws) {
        redraw->refreshNow(redraw->knownParts());
    }
    settleView();
    const QStringList redrawn = visibleLook(view);
    if (after != redrawn) {
        QStringList stale;
        // Only entries missing from the other list are shown, "-" for what the view still had and
        // "+" for what the redraw brought. If nothing is listed, just the order or the number of
        // equal entries differs.
        for (const QString& entry : after) {
            if (!redrawn.contains(entry)) {
                stale << QStringLiteral("- ") + entry;
            }
        }
        for (const QString& entry : redrawn) {
            if (!after.contains(entry)) {
                stale << QStringLiteral("+ ") + entry;
            }
        }
        return ::testing::AssertionFailure()
            << "the view did not follow; a whole redraw changes:\n" << stale.join(u'\n').toStdString();
    }
    // Without this a change with no visible effect would pass, as both later looks would agree.
    if (after == before) {
        return ::testing::AssertionFailure() << "the change did not show";
    }
    return ::testing::AssertionSuccess();
}

void expectFollowsEachField(const std::function<ShownView()>& show, const QList<FieldChange>& changes)
{
    QStringList named;
    QStringList followed;
    for (const FieldChange& row : changes) {
        SCOPED_TRACE(row.fields.join(QStringLiteral(", ")).toStdString());
        named << row.fields;
        const ShownView shown = show();
        // A null view ends the whole check here, later rows and the closing comparison included.
        ASSERT_NE(shown.view, nullptr);
        if (row.given) {
            row.given();
        }
        EXPECT_TRUE(followsChange(*shown.view, shown.redraws, row.change));
        EXPECT_EQ(unfollowedReads(shown.redraws), QStringList());
        followed = followedFields(shown.redraws);
    }
    QStringList unnamed;
    // Compares one way only: a field that a row names but the view does not follow is not reported
    // here.
    for (const QString& field : std::as_const(followed)) {
        if (!named.contains(field)) {
            unnamed << field;
        }
    }
    EXPECT_EQ(unnamed, QStringList()) << "followed fields that no row changes";
}

} // namespace scrivlet::test
