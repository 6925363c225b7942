/*
 * Shows an EditingSession's text in a plain text edit whose document is a picture of that text,
 * not its owner. Typing, composition, paste, drop and menu commands become edits or commands on
 * the session, and its signals then bring back the stretch to rewrite and the selection to show.
 * Caret and selection moves go the other way, from the widget to the session. While updating_ is
 * above zero the change is the view's own, and the handlers do not report it back. map_ converts
 * between text offsets and document positions, so it has to match the text before a position is
 * converted.
 */
#include "components/editing/SessionTextView.h"

#include "components/ContextMenu.h"
#include "components/KitText.h"
#include "components/ScrivletTheme.h"
#include "foundation/Text.h"
#include "services/editing/PaletteTextSession.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

namespace scrivlet {

using editing::TextRange;

namespace {

// What the document holds for `text`: each line break one block break.
QString documentForm(QStringView text)
{
    QString form;
    form.reserve(text.size());
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar unit = text[index];
        // The pair is tested before the lone characters and its second half is skipped, so
        // "a\r\nb", four units, becomes three: a, one separator, b. Tested later, it would count
        // as two breaks.
        if (unit == u'\r' && index + 1 < text.size() && text[index + 1] == u'\n') {
            ++index;
            form.append(QChar::ParagraphSeparator);
        } else if (unit == u'\r' || unit == u'\n') {
            form.append(QChar::ParagraphSeparator);
        } else {
            form.append(unit);
        }
    }
    return form;
}

// The text of a paste or drop. QMimeData::text() decodes another program's
// bytes with QString::fromUtf8, which drops a leading byte-order mark; the
// text keeps it when the bytes it was read from have one it lacks.
QString mimeText(const QMimeData& source)
{
    const QString text = source.text();
    for (const QString& format : {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain")}) {
        if (source.hasFormat(format)) {
            const QByteArray bytes = source.data(format);
            // The mark is put back only when the bytes behind it decode to exactly what text()
            // gave. Bytes EF BB BF 61 with the text "a" return the mark and "a"; if text() kept
            // the mark or came from other data, the comparison fails and text() stands.
            if (bytes.startsWith("\xEF\xBB\xBF") && text::decodeUtf8Leniently(bytes.sliced(3)) == text) {
                return text::decodeUtf8Leniently(bytes);
            }
            // The first format on offer decides, so text/plain is not looked at when the variant
            // with a charset is present.
            break;
        }
    }
    return text;
}

// Text a key types: printable characters, format characters such as the
// zero-width joiner; never control characters.
bool isTypedText(const QString& text)
{
    // all_of() is true for an empty string, which a bare modifier key sends, so emptiness is
    // refused first. The test sees one code unit at a time, and half of a surrogate pair is not
    // printable by itself, so surrogates are let through explicitly.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar unit) {
        return unit.isPrint() || unit.category() == QChar::Other_Format || unit.isSurrogate();
    });
}

// Shift is left out because it also belongs to ordinary typing; command() reports it as a fact of
// its own.
constexpr auto kCommandModifiers =
    Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier;

// A key that moves the caret or the selection, also where it cannot go
// further (Ctrl+End at the end).
bool movesCaret(const QKeyEvent* event)
{
    static constexpr QKeySequence::StandardKey kMoves[] = {
        QKeySequence::MoveToNextChar,        QKeySequence::MoveToPreviousChar,
        QKeySequence::MoveToNextWord,        QKeySequence::MoveToPreviousWord,
        QKeySequence::MoveToNextLine,        QKeySequence::MoveToPreviousLine,
        QKeySequence::MoveToNextPage,        QKeySequence::MoveToPreviousPage,
        QKeySequence::MoveToStartOfLine,     QKeySequence::MoveToEndOfLine,
        QKeySequence::MoveToStartOfBlock,    QKeySequence::MoveToEndOfBlock,
        QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
        QKeySequence::SelectNextChar,        QKeySequence::SelectPreviousChar,
        QKeySequence::SelectNextWord,        QKeySequence::SelectPreviousWord,
        QKeySequence::SelectNextLine,        QKeySequence::SelectPreviousLine,
        QKeySequence::SelectNextPage,        QKeySequence::SelectPreviousPage,
        QKeySequence::SelectStartOfLine,     QKeySequence::SelectEndOfLine,
        QKeySequence::SelectStartOfBlock,    QKeySequence::SelectEndOfBlock,
        QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument,
        QKeySequence::SelectAll,             QKeySequence::Deselect,
    };
    // matches() asks the platform's key bindings, so a move is recognised by what it does on this
    // desktop and not by a fixed key.
    return std::any_of(std::begin(kMoves), std::end(kMoves), [event](auto move) { return event->matches(move); });
}

} // namespace

SessionTextView::SessionTextView(QWidget* parent) : QPlainTextEdit(parent)
{
    // Undo and redo belong to the session. A history kept by the widget as well would record the
    // rewrites followSession() makes and could take the document away from the session's text.
    setUndoRedoEnabled(false);
    setTabChangesFocus(false);
    setAcceptDrops(true);
    connect(document(), &QTextDocument::contentsChange, this, &SessionTextView::documentChanged);
    // Both signals are needed: a caret moving without a selection does not change the selection,
    // and a selection can collapse onto the caret without moving it. When both fire for one move,
    // the second call selects the same range again.
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &SessionTextView::followWidgetSelection);
    connect(this, &QPlainTextEdit::selectionChanged, this, &SessionTextView::followWidgetSelection);
}

SessionTextView::~SessionTextView()
{
    // QObject's own destructor would drop these connections too, but only after this class's
    // members are gone. Until then a signal from the session could still run code that uses them.
    for (const auto& connection : std::as_const(connections_)) {
        disconnect(connection);
    }
}

void SessionTextView::attach(EditingSession* session)
{
    // The view may be attached again at any time, and signals of the former session must not
    // rewrite a document that now shows another one.
    for (const auto& connection : std::as_const(connections_)) {
        disconnect(connection);
    }
    connections_.clear();
    session_ = session;
    if (session) {
        connections_ << connect(session, &EditingSession::textReplaced, this, &SessionTextView::followSession)
                     << connect(session, &EditingSession::selectionChanged, this,
                                &SessionTextView::showSessionSelection)
                     << connect(session, &EditingSession::markedTextDiscarded, this, [this] {
                            // An empty input method event clears the composition shown in the
                            // widget. The platform's input method keeps a composition of its own,
                            // which reset() ends as well.
                            QInputMethodEvent none;
                            ++updating_;
                            QPlainTextEdit::inputMethodEvent(&none);
                            --updating_;
                            QGuiApplication::inputMethod()->reset();
                        })
                     << connect(session, &QObject::destroyed, this, [this] { attach(nullptr); });
        setAccessibleName(session->accessibleLabel());
        showsLikeItsSession();
    }
    // Runs for a null session too, which empties the document and the map; the lambda on destroyed
    // relies on this.
    rebuild();
}

SessionTextView* SessionTextView::attach(QWidget* container, EditingSession* session)
{
    const auto views = container->findChildren<SessionTextView*>(Qt::FindDirectChildrenOnly);
    for (SessionTextView* view : views) {
        // Asking again for the same session returns the view already there, with its scroll
        // position and focus untouched, so a caller may repeat the call freely.
        if (view->session() == session) {
            return view;
        }
    }
    const auto children = container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        // deleteLater() leaves the child in the container until the event loop runs again, so it
        // is hidden at once to keep it from showing beside the new view.
        child->hide();
        child->deleteLater();
    }
    QLayout* layout = container->layout();
    if (!layout) {
        layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    auto* view = new SessionTextView(container);
    layout->addWidget(view);
    view->attach(session);
    return view;
}

void SessionTextView::showsLikeItsSession()
{
    // Font, margin and palette changes make the document and the widget send change notices; the
    // raised counter keeps documentChanged() and changeEvent() from acting on them.
    ++updating_;
    QFont font = QApplication::font();
    const auto* field = qobject_cast<const PaletteTextSession*>(session_.data());
    if (field) {
        // A one-line palette field gets 17 points and a margin of 5, a longer one 13 points and 3.
        // Other sessions, and no session, keep the application's font size with a margin of 4,
        // because the cast then gives null.
        font.setPointSizeF(field->singleLine() ? 17 : 13);
        document()->setDocumentMargin(field->singleLine() ? 5 : 3);
    } else {
        document()->setDocumentMargin(4);
    }
    // A one-line field keeps its text on its one line and slides sideways
    // under the caret: wrapped, it showed only its last line, cut, with a
    // scroller beside it.
    if (field && field->singleLine()) {
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    setFont(font);
    setFrameShape(QFrame::NoFrame);
    // The text sits on its container's background.
    QPalette colours = palette();
    colours.setColor(QPalette::Text, ink());
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
    viewport()->setAutoFillBackground(false);
    --updating_;
}

QColor SessionTextView::ink() const
{
    // Resolved against this widget at each call and not stored, so followInk() can compare the
    // palette with the colour that is right now.
    return colors_.text.resolve(*this);
}

void SessionTextView::setColors(const EditorColors& colors)
{
    if (colors == colors_) {
        return;
    }
    colors_ = colors;
    if (leaveHint_) {
        leaveHint_->setColor(colors_.hint);
    }
    // Without a session the colours are only stored; attach() applies them later through
    // showsLikeItsSession().
    if (session_) {
        followInk();
    }
}

void SessionTextView::followInk()
{
    // Setting a palette sends another PaletteChange to changeEvent(), which calls back here. The
    // comparison and the raised counter together keep that from going round in circles.
    if (palette().color(QPalette::Text) != ink()) {
        ++updating_;
        QPalette colours = palette();
        colours.setColor(QPalette::Text, ink());
        setPalette(colours);
        --updating_;
    }
}

void SessionTextView::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    // A window that changes appearance changes the text colour with it.
    if (event->type() == QEvent::PaletteChange && session_ && !updating_) {
        followInk();
    }
}

QString SessionTextView::leaveKeysHint()
{
    return QStringLiteral("Ctrl+Tab moves to the next control");
}

void SessionTextView::showLeaveKeysHint()
{
    if (leaveHint_) {
        return;
    }
    auto* hint = new KitText(leaveKeysHint(), Font::lpMeta(), colors_.hint, this);
    hint->setObjectName(QStringLiteral("leaveKeysHint"));
    // Clicks on the hint go through to the editor under it instead of stopping at the label.
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    leaveHint_ = hint;
    // The text never runs under it.
    setViewportMargins(0, 0, 0, hint->sizeHint().height() + 2);
    hint->show();
    // Showing the hint does not resize this widget, so resizeEvent() cannot be relied on for its
    // first placement.
    placeLeaveKeysHint();
}

void SessionTextView::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    placeLeaveKeysHint();
}

void SessionTextView::placeLeaveKeysHint()
{
    if (leaveHint_) {
        const int frame = frameWidth();
        const int inset = frame + static_cast<int>(document()->documentMargin());
        const int height = leaveHint_->sizeHint().height();
        const int scrollBar = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
        // In a view 300 wide and 100 high, with no frame, a margin of 4, a hint 14 high and a
        // scroll bar of 12, the hint sits at x 4 and y 85 and is 284 wide. It ends one pixel above
        // the bottom, inside the 16 pixels showLeaveKeysHint() reserved. A very narrow view gives
        // width 0, not a negative one.
        leaveHint_->setGeometry(inset, this->height() - frame - height - 1,
                                std::max(0, width() - inset - frame - scrollBar), height);
    }
}

void SessionTextView::rebuild()
{
    // setPlainText() puts the caret at the start and signals it. Unguarded,
    // followWidgetSelection() would overwrite the session's selection with that, and the call
    // below would have nothing left to restore.
    ++updating_;
    const QString text = session_ ? session_->text() : QString();
    setPlainText(text);
    map_.reset(text);
    --updating_;
    if (session_) {
        showSessionSelection();
    }
}

void SessionTextView::showSessionSelection()
{
    if (!session_) {
        return;
    }
    const TextRange selection = session_->selection();
    // characterCount() includes the separator that ends the last block, so "abc" counts 4 and its
    // last caret position is 3. setPosition() refuses positions beyond that.
    const int last = std::max(0, document()->characterCount() - 1);
    const int anchor = static_cast<int>(std::clamp<qsizetype>(map_.toDocument(selection.location), 0, last));
    const int position = static_cast<int>(std::clamp<qsizetype>(map_.toDocument(selection.end()), 0, last));
    QTextCursor cursor = textCursor();
    // The session's range has no direction, so the ends are compared in sorted order. A selection
    // dragged from 5 back to 2 matches the range 2 to 5 and is left alone; setting it again would
    // move the caret to 5 and change which end Shift and an arrow key extend.
    if (std::min(cursor.anchor(), cursor.position()) == anchor &&
        std::max(cursor.anchor(), cursor.position()) == position) {
        return;
    }
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    ++updating_;
    setTextCursor(cursor);
    --updating_;
}

void SessionTextView::followSession(qsizetype position, qsizetype removedLength, qsizetype insertedLength)
{
    const QString& text = session_->text();
    // The document still holds the old text here. documentStart and documentEnd say what to
    // replace in it, textStart and textEnd which part of the new text goes there. The map is
    // already the new one afterwards, so this runs once for each change.
    const DocumentPositionMap::Rewrite rewrite = map_.update(text, position, removedLength, insertedLength);
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(rewrite.documentStart));
    cursor.setPosition(static_cast<int>(rewrite.documentEnd), QTextCursor::KeepAnchor);
    // Has to be found before the edit, since the blocks the range spans are merged once it is
    // removed.
    const bool acrossBlocks = cursor.blockNumber() != document()->findBlock(cursor.anchor()).blockNumber();
    ++updating_;
    const QString fragment = text.sliced(rewrite.textStart, rewrite.textEnd - rewrite.textStart);
    if (fragment.isEmpty()) {
        cursor.removeSelectedText();
    } else {
        cursor.insertText(fragment);
    }
    --updating_;
    if (acrossBlocks || fragment.contains(QChar::ParagraphSeparator)) {
        layOutBlocks(static_cast<int>(rewrite.documentStart), cursor.position());
    }
    // Inserting moves the widget's caret along, and the guard kept that from the session, so the
    // session's selection is shown again last.
    showSessionSelection();
}

void SessionTextView::layOutBlocks(int from, int to)
{
    // A change across lines counts each of its wrapped paragraphs as one line
    // until it is drawn, which cuts the scroll range short of the end: lay
    // them out now, so the range and the caret's place are exact at once.
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    const QTextBlock last = document()->findBlock(to);
    for (QTextBlock block = document()->findBlock(from); block.isValid(); block = block.next()) {
        // The rectangle is not used; asking for it is what makes the layout wrap the block.
        layout->blockBoundingRect(block);
        if (block == last) {
            break;
        }
    }
}

void SessionTextView::followWidgetSelection()
{
    if (updating_ || !session_) {
        return;
    }
    const QTextCursor cursor = textCursor();
    // This does not loop: if the session answers with selectionChanged, showSessionSelection()
    // finds the widget already there and returns.
    session_->select(textRange(cursor.anchor(), cursor.position()));
}

TextRange SessionTextView::textRange(int anchor, int position) const
{
    // The ends may come in either order. In "a\r\nb", document positions 1 to 2 cover the single
    // break and give a range at 1 with length 2, so both halves of the pair are taken together.
    const qsizetype start = map_.toText(std::min(anchor, position));
    const qsizetype end = map_.toText(std::max(anchor, position));
    return {start, end - start};
}

void SessionTextView::documentChanged(int, int, int)
{
    if (updating_ || !session_) {
        return;
    }
    // Something changed the document behind the session's back (a path of
    // QPlainTextEdit that bypasses the overrides here). Formatting and
    // composition also report changes; only a change of characters counts,
    // and then the session's text is shown again.
    QString shown = document()->toRawText();
    const QString expected = documentForm(session_->text());
    // The last separator is dropped only when it is the single unit too many. A text that itself
    // ends in a break has the same size as the expected form and keeps it.
    if (shown.size() == expected.size() + 1 && shown.back() == QChar::ParagraphSeparator) {
        shown.chop(1);
    }
    if (shown != expected) {
        rebuild();
    }
}

bool SessionTextView::command(const QString& selector, QKeyEvent* event)
{
    // Collects what the session cannot see of the key and the window. The result tells whether the
    // command was handled; on false the caller does what the key normally does.
    EditingSession::KeyFacts facts;
    facts.tabKeyDown = event->type() == QEvent::KeyPress &&
                       (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab);
    facts.viewHasFocus = hasFocus() && window()->isActiveWindow();
    const QWidget* modal = QApplication::activeModalWidget();
    facts.modalChildOpen = modal && modal != window();
    facts.insideWindow = window() != this;
    facts.commandModifiers = (event->modifiers() & kCommandModifiers) != 0;
    // Backtab counts as Shift even when the event carries no Shift modifier.
    facts.shift = (event->modifiers() & Qt::ShiftModifier) != 0 || event->key() == Qt::Key_Backtab;
    facts.editable = !isReadOnly();
    QPointer<SessionTextView> self(this);
    return session_->performCommand(selector, facts, [self](bool backward) {
        // The command may have destroyed the view; the keys have then left it, which is what true
        // reports.
        if (!self) {
            return true;
        }
        self->focusNextPrevChild(!backward);
        return !self || !self->hasFocus();
    });
}

void SessionTextView::keyPressEvent(QKeyEvent* event)
{
    if (!session_ || isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // The route sees the key before any binding here and is told whether a composition is under
    // way. A true result means it used the key, and nothing below runs.
    if (keyRoute_ && keyRoute_(event, session_->hasMarkedText())) {
        event->accept();
        return;
    }
    QPointer<SessionTextView> self(this);
    // Accepted in advance, because a command below may destroy the view; Escape takes it back when
    // nobody wants the key.
    event->accept();
    const auto modifiers = event->modifiers();
    // Shift may still be held, and the keypad flag is removed so that the same key on the keypad
    // counts as plain.
    const bool plain = (modifiers & kCommandModifiers & ~Qt::KeypadModifier) == 0;
    const bool tabKey = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    // The desktop sends Shift+Tab as Backtab; a synthesised one may come as Tab with Shift.
    const bool backtab = event->key() == Qt::Key_Backtab || (tabKey && (modifiers & Qt::ShiftModifier));
    if (tabKey && (modifiers & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::ControlModifier) {
        // Tab types a tab here, so Ctrl+Tab (with Shift, backwards) is the key that leaves the editor.
        // The text edit's own refuses while Tab types; the widget's moves on.
        QWidget::focusNextPrevChild(!backtab);
    } else if (event == QKeySequence::Undo) {
        session_->undo();
    } else if (event == QKeySequence::Redo) {
        session_->redo();
    } else if (event == QKeySequence::Cut) {
        cutSelection();
    } else if (event->key() == Qt::Key_Backspace && plain) {
        // The session is offered the key as a command first. Handling it may delete the view or
        // detach the session, so both are checked before the default deletion; the branches for
        // Delete, Return and Tab keep the same order.
        if (!command(QStringLiteral("deleteBackward:"), event) && self && session_) {
            session_->deleteBackward();
        }
    } else if (event == QKeySequence::Delete) {
        if (!command(QStringLiteral("deleteForward:"), event) && self && session_) {
            session_->deleteForward();
        }
    } else if (event == QKeySequence::DeleteStartOfWord) {
        deleteByCursorMove(QTextCursor::PreviousWord);
    } else if (event == QKeySequence::DeleteEndOfWord) {
        deleteByCursorMove(QTextCursor::NextWord);
    } else if (event == QKeySequence::DeleteEndOfLine) {
        deleteByCursorMove(QTextCursor::EndOfBlock);
    } else if (event == QKeySequence::InsertParagraphSeparator || event == QKeySequence::InsertLineSeparator) {
        if (!command(QStringLiteral("insertNewline:"), event) && self && session_) {
            session_->insertText(QStringLiteral("\n"), EditingSession::EditKind::Typing);
        }
    } else if (tabKey && !backtab && plain) {
        if (!command(QStringLiteral("insertTab:"), event) && self && session_) {
            session_->insertText(QStringLiteral("\t"), EditingSession::EditKind::Typing);
        }
    } else if (backtab && plain) {
        // Shift+Tab types nothing: it leaves backwards, as Ctrl+Shift+Tab does.
        if (!command(QStringLiteral("insertBacktab:"), event) && self) {
            QWidget::focusNextPrevChild(false);
        }
    } else if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && modifiers == Qt::NoModifier) {
        const QString selector = event->key() == Qt::Key_Up ? QStringLiteral("moveUp:") : QStringLiteral("moveDown:");
        if (!command(selector, event) && self) {
            moveCaret(event);
        }
    } else if (movesCaret(event)) {
        moveCaret(event);
    } else if (event->key() == Qt::Key_Escape) {
        if (!command(QStringLiteral("cancelOperation:"), event) && self) {
            // An Escape nobody handled goes on to the parent widget, so a surrounding dialog can
            // still close on it.
            event->ignore();
        }
    } else if ((modifiers & (Qt::ControlModifier | Qt::MetaModifier)) == 0 && isTypedText(event->text())) {
        // Control and Meta mark shortcuts and are kept out; Alt is not, since some layouts type
        // characters with it.
        session_->insertText(event->text(), EditingSession::EditKind::Typing);
    } else {
        // Moving, selecting, copying and pasting (which comes back through
        // insertFromMimeData); none of it changes the text here.
        QPlainTextEdit::keyPressEvent(event);
    }
}

void SessionTextView::moveCaret(QKeyEvent* event)
{
    QPointer<SessionTextView> self(this);
    // The widget moves its own caret, and followWidgetSelection() carries the new place to the
    // session during this call.
    QPlainTextEdit::keyPressEvent(event);
    // A move that left the caret where it stood still ends the run of typing.
    if (self && session_) {
        session_->breakCoalescing();
    }
}

bool SessionTextView::deleteByCursorMove(QTextCursor::MoveOperation move)
{
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        // At the end of a line EndOfBlock would not move, so the key takes the break itself and
        // joins the next line. An existing selection is deleted as it is, whatever the move.
        if (move == QTextCursor::EndOfBlock && cursor.atBlockEnd()) {
            cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        } else {
            cursor.movePosition(move, QTextCursor::KeepAnchor);
        }
    }
    const TextRange range = textRange(cursor.anchor(), cursor.position());
    // At an end of the document the cursor cannot move, and no empty edit is sent.
    if (range.length == 0) {
        return false;
    }
    return session_->edit({{editing::safeSelection(range, session_->text()), {}}}, EditingSession::EditKind::Deletion);
}

void SessionTextView::cutSelection()
{
    const TextRange selection = session_->selection();
    if (selection.length == 0) {
        return;
    }
    // The copy has to come before the edit, because createMimeDataFromSelection() reads the
    // session's selection, which the edit removes. With nothing selected the clipboard keeps its
    // content.
    QGuiApplication::clipboard()->setMimeData(createMimeDataFromSelection());
    session_->edit({{selection, {}}}, EditingSession::EditKind::Other);
}

void SessionTextView::inputMethodEvent(QInputMethodEvent* event)
{
    if (!session_ || isReadOnly()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QPointer<SessionTextView> self(this);
    // An event can replace text with nothing, so a replacement length alone counts as a commit.
    const bool commits = !event->commitString().isEmpty() || event->replacementLength() > 0;
    if (commits) {
        TextRange range = session_->selection();
        if (event->replacementLength() > 0 || event->replacementStart() != 0) {
            const int caret = textCursor().position();
            // The replacement is given relative to the caret: with the caret at 10, a start of -3
            // and a length of 3 replace document positions 7 to 10. These are document positions
            // and still need textRange().
            const int start = caret + event->replacementStart();
            range = textRange(start, start + event->replacementLength());
        }
        session_->edit({{range, event->commitString()}}, EditingSession::EditKind::Typing);
    } else if (!event->preeditString().isEmpty() && !session_->hasMarkedText() &&
               session_->selection().length > 0) {
        // Composition replaces the selection; the selection goes first, as a user edit.
        session_->edit({{session_->selection(), {}}}, EditingSession::EditKind::Typing);
    }
    // The edit notifies others, who may have deleted the view or detached the session.
    if (!self || !session_) {
        return;
    }
    if (!event->preeditString().isEmpty() && textCursor().hasSelection()) {
        // The widget would delete a selection that the session kept.
        QTextCursor caret = textCursor();
        // The caret goes to the start of the former selection, and the guard keeps this step from
        // reaching the session as a selection.
        caret.setPosition(std::min(caret.anchor(), caret.position()));
        ++updating_;
        setTextCursor(caret);
        --updating_;
    }
    // Only the composition reaches the widget; it is shown, not held as text.
    QInputMethodEvent composition(event->preeditString(), event->attributes());
    // Committed text is left out, since it already came into the document through followSession()
    // and would appear twice. The counter is not raised: documentChanged() compares characters and
    // finds them unchanged.
    QPlainTextEdit::inputMethodEvent(&composition);
    if (!self || !session_) {
        return;
    }
    session_->setMarkedText(!event->preeditString().isEmpty());
    event->accept();
}

bool SessionTextView::canInsertFromMimeData(const QMimeData* source) const
{
    return session_ ? source->hasText() : QPlainTextEdit::canInsertFromMimeData(source);
}

void SessionTextView::insertFromMimeData(const QMimeData* source)
{
    if (!session_) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    if (source && source->hasText() && !isReadOnly()) {
        // The pasted text is not put into the document here; it arrives through the session's
        // textReplaced signal, like typed text.
        session_->edit({{session_->selection(), mimeText(*source)}}, EditingSession::EditKind::Other);
    }
}

QMimeData* SessionTextView::createMimeDataFromSelection() const
{
    if (!session_) {
        return QPlainTextEdit::createMimeDataFromSelection();
    }
    const TextRange selection = session_->selection();
    auto* data = new QMimeData;
    // Taken from the session and not from the document, so a "\r\n" is copied as the two units it
    // is. The caller owns the returned object.
    data->setText(session_->text().sliced(selection.location, selection.length));
    return data;
}

void SessionTextView::dropEvent(QDropEvent* event)
{
    if (!session_ || isReadOnly() || !event->mimeData()->hasText()) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    QDragLeaveEvent leave;
    QPlainTextEdit::dragLeaveEvent(&leave);  // drops the drop caret
    const QString& current = session_->text();
    // The position under the pointer may fall inside a character made of several code units;
    // moving back to its start keeps the drop from splitting it.
    const qsizetype at = text::graphemeBoundaryAtOrBefore(
        current, map_.toText(cursorForPosition(event->position().toPoint()).position()));
    const QString dropped = mimeText(*event->mimeData());
    const TextRange selection = session_->selection();
    event->acceptProposedAction();
    if (event->source() == this && event->dropAction() == Qt::MoveAction && selection.length > 0) {
        // Both ends count as inside, since dropping a selection against its own edge would leave
        // the text as it was.
        if (at >= selection.location && at <= selection.end()) {
            return;  // onto itself
        }
        // Removing the selection shifts what follows it: with 2 to 5 selected, a drop at 8 lands
        // at 5, and a drop at 1 stays at 1. Only the final selection uses this value; the edits
        // keep offsets from before the move.
        const qsizetype landed = at < selection.location ? at : at - selection.length;
        session_->edit({{selection, {}}, {{at, 0}, dropped}}, EditingSession::EditKind::Other,
                       TextRange{landed, dropped.size()});
    } else {
        // A copy, or text from elsewhere, is inserted at the drop point and does not replace the
        // current selection. The new text ends up selected.
        session_->edit({{{at, 0}, dropped}}, EditingSession::EditKind::Other, TextRange{at, dropped.size()});
    }
    setFocus(Qt::MouseFocusReason);
}

void SessionTextView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!session_) {
        QPlainTextEdit::contextMenuEvent(event);
        return;
    }
    // The screen holding the view may be switched away while the menu is open.
    QMenu* menu = makeContextMenu(*this);
    const bool editable = !isReadOnly();
    const bool selected = session_->selection().length > 0;
    using View = SessionTextView;
    // Undo, Redo and Delete act on the session the menu was opened for, and do nothing once it is
    // gone, even if the view shows another by then.
    const QPointer<EditingSession> session(session_);
    runOnOwner(menu->addAction(tr("Undo")), *this, [session](View&) { if (session) session->undo(); })
        ->setEnabled(editable && session_->canUndo());
    runOnOwner(menu->addAction(tr("Redo")), *this, [session](View&) { if (session) session->redo(); })
        ->setEnabled(editable && session_->canRedo());
    menu->addSeparator();
    runOnOwner(menu->addAction(tr("Cut")), *this, [](View& view) { if (view.session_) view.cutSelection(); })
        ->setEnabled(editable && selected);
    runOnOwner(menu->addAction(tr("Copy")), *this, [](View& view) { view.copy(); })->setEnabled(selected);
    runOnOwner(menu->addAction(tr("Paste")), *this, [](View& view) { view.paste(); })
        ->setEnabled(editable && canPaste());
    runOnOwner(menu->addAction(tr("Delete")), *this, [session](View&) {
            if (session) session->edit({{session->selection(), {}}}, EditingSession::EditKind::Deletion);
        })->setEnabled(editable && selected);
    menu->addSeparator();
    runOnOwner(menu->addAction(tr("Select All")), *this, [](View& view) { view.selectAll(); });
    // popup() returns at once and the entries run later, so each has to check again what it works
    // on.
    menu->popup(event->globalPos());
}

void SessionTextView::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    if (focusChanged_) {
        // Focus can arrive while the window is not active, and this is then reported as not
        // focused.
        focusChanged_(window()->isActiveWindow());
    }
}

void SessionTextView::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    // Typing after the keys come back starts an undo step of its own.
    if (session_) {
        session_->breakCoalescing();
    }
    if (focusChanged_) {
        focusChanged_(false);
    }
}

} // namespace scrivlet
