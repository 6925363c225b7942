#pragma once

#include "components/editing/DocumentPositionMap.h"
#include "components/editing/EditorColors.h"
#include "services/editing/EditingSession.h"

#include <QPlainTextEdit>
#include <QPointer>

#include <functional>

namespace scrivlet {

class KitText;

// A plain-text widget that shows an EditingSession. The session's text is the
// only text: every change a user can make here (typing, input-method commit,
// paste, drop, cut, delete, undo, redo) goes to the session as a replacement
// of ranges and reaches the document only after the session applied it, and
// copies and drags carry the session's own characters. Line breaks, U+2028,
// U+00A0 and the rest survive because nothing is ever read back from the
// document. Composed (marked) text stays in the widget until committed.
// A caret key, also one that leaves the caret where it stood, and the keys
// leaving the view end the session's run of typing (one undo step).
class SessionTextView final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit SessionTextView(QWidget* parent = nullptr);
    ~SessionTextView() override;

    // Shows `session` (its text, selection and undo history); none detaches.
    void attach(EditingSession* session);
    EditingSession* session() const { return session_; }

    // The view showing `session` in `container`: the one already there, or a
    // new one that replaces whatever the container held and fills it. A
    // session's state lives in the session, so screens rebuilt around it
    // keep their text, selection and undo history.
    static SessionTextView* attach(QWidget* container, EditingSession* session);

    // Keys offered to the owner before any editing (the palette's key
    // handling): true consumes the key. Told whether text is being composed.
    using KeyRoute = std::function<bool(QKeyEvent* event, bool hasMarkedText)>;
    void setKeyRoute(KeyRoute route) { keyRoute_ = std::move(route); }
    // Told when the view gains (true, in the active window) or loses the focus.
    void setFocusChanged(std::function<void(bool)> focusChanged) { focusChanged_ = std::move(focusChanged); }

    // The colours its host draws it in.
    void setColors(const EditorColors& colors);
    const EditorColors& colors() const { return colors_; }

    // A Workspace prompt editor's foot says once, in one line under its text,
    // which keys leave it, since Tab types a tab here.
    static QString leaveKeysHint();
    void showLeaveKeysHint();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showsLikeItsSession();
    void placeLeaveKeysHint();
    // The text colour, in the window's appearance.
    QColor ink() const;
    // Gives the widget's text the ink when it has another colour.
    void followInk();
    void rebuild();
    void showSessionSelection();
    void followSession(qsizetype position, qsizetype removedLength, qsizetype insertedLength);
    void followWidgetSelection();
    void layOutBlocks(int from, int to);
    void documentChanged(int position, int removed, int added);
    editing::TextRange textRange(int anchor, int position) const;
    bool command(const QString& selector, QKeyEvent* event);
    void moveCaret(QKeyEvent* event);
    void cutSelection();
    bool deleteByCursorMove(QTextCursor::MoveOperation move);

    QPointer<EditingSession> session_;
    QList<QMetaObject::Connection> connections_;
    DocumentPositionMap map_;
    int updating_ = 0;
    KeyRoute keyRoute_;
    std::function<void(bool)> focusChanged_;
    EditorColors colors_;
    KitText* leaveHint_ = nullptr;
};

} // namespace scrivlet
