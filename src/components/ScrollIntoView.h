#pragma once

#include <QRect>
#include <QScrollArea>

#include <optional>

class QWidget;

namespace scrivlet {

// Scrolls `area` the least that shows `rect` (in the coordinates of the
// area's page), along each of `orientations` on its own. Nothing moves while
// it shows with `ring` to spare (a focus ring round it); else it shows with
// `margin` to spare, or `ring`, or nothing, whichever first fits. Longer than
// the view along one of them, it shows from its leading edge, unless that
// edge shows already or the view lies wholly inside it: Qt's own scrolling
// shows its middle, and a screen wider than its window jumps sideways.
void scrollIntoView(QScrollArea& area, const QRect& rect, int margin, int ring = 0,
                    Qt::Orientations orientations = Qt::Horizontal | Qt::Vertical);

// Lays out what was just shown, added or resized before its place is read:
// each layout that grew asks its parent's in turn, and a scroll area sizes
// its page last, so the posted requests run for three rounds.
void settlePostedLayouts();

// Where `widget`, inside the area's page, lies in the page.
QRect placeInPage(const QScrollArea& area, const QWidget& widget);

// Where the caret of `widget` (a field or an editor) lies in the area's
// page; none for a widget without a caret of its own.
std::optional<QRect> caretInPage(const QScrollArea& area, const QWidget& widget);

// A scroll area that leaves following the keys to keepFocusInView: Qt's own
// Tab inside it shows a control wider or taller than the view from its
// middle, with 50 points to spare, before keepFocusInView sees the move.
class KeysFollowingScrollArea final : public QScrollArea {
    Q_OBJECT

public:
    using QScrollArea::QScrollArea;

protected:
    bool focusNextPrevChild(bool next) override;
};

} // namespace scrivlet
