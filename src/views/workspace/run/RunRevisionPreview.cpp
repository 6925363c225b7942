#include "views/workspace/run/RunRevisionPreview.h"

#include "components/FocusRing.h"

#include "components/KitText.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "models/workspace/WorkspaceResults.h"
#include "services/workspace/run/RunScreenPresentation.h"
#include "services/workspace/WorkspaceState.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace scrivlet {

namespace {

namespace PreviewColors = ScrivletWorkspaceTheme::Colors;
namespace PreviewFonts = ScrivletWorkspaceTheme::Fonts;

// The text as rows, each keeping its terminator, for showing a text too
// long to compare: the preview's own split without its budget.
QStringList previewDisplayLines(const QString& text)
{
    return WorkspaceRevisionPreview::lines(text, std::numeric_limits<qsizetype>::max()).value_or(QStringList{text});
}

// A row's text: its line without the terminator, which the row break shows.
QString rowText(const QString& line)
{
    if (line.endsWith(QStringLiteral("\r\n"))) {
        return line.first(line.size() - 2);
    }
    if (!line.isEmpty() && WorkspaceRevisionPreview::isLineTerminator(line.back().unicode())) {
        return line.first(line.size() - 1);
    }
    return line;
}

QString joinedRows(const QStringList& lines, qsizetype from, qsizetype to)
{
    QString joined;
    for (qsizetype index = from; index < to; ++index) {
        if (index > from) {
            joined += QChar::ParagraphSeparator;
        }
        joined += rowText(lines[index]);
    }
    return joined;
}

} // namespace

// ---- column ----

RevisionPreviewColumn::RevisionPreviewColumn(const QString& title, const QString& changeLabel, AdaptiveColor color,
                                             QWidget* parent)
    : QWidget(parent), changeLabel_(changeLabel), color_(color), view_(new QPlainTextEdit(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new KitText(title, PreviewFonts::labelMedium(), PreviewColors::fg1, this));

    view_->setReadOnly(true);
    view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view_->setUndoRedoEnabled(false);
    view_->setFont(PreviewFonts::codeSmall());
    view_->setFrameShape(QFrame::NoFrame);
    view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    view_->viewport()->setAutoFillBackground(false);
    view_->setStyleSheet(QString());
    column->addWidget(view_);
    // Tab reaches it, for the keys that scroll and select.
    rizidezaFocusRing(view_, 4);
    // Rows are laid out as they are shown, and a row that wraps makes the text
    // taller than counted before: the height follows, after the frame.
    connect(view_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &RevisionPreviewColumn::fitHeight, Qt::QueuedConnection);
    QPalette colours = view_->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    view_->setPalette(colours);
    lines_ << QString();
}

void RevisionPreviewColumn::show(const QStringList& lines, const QList<qsizetype>& changed, const QString& text)
{
    const bool replaced = replaceRows(lines);
    fitHeight();
    if (changed != changed_ || !described_) {
        changed_ = changed;
        described_ = true;
        view_->setAccessibleDescription(RunScreenPresentation::previewColumnHint(changeLabel_, changed_));
        tint();
    } else if (replaced) {
        tint();
    }
    view_->setAccessibleName(text.isEmpty() ? QStringLiteral("Empty prompt") : text);
}

bool RevisionPreviewColumn::replaceRows(const QStringList& lines)
{
    // The rows shown now are `lines_`, one block each: only the run between
    // the common head and tail is replaced.
    const qsizetype oldCount = lines_.size();
    const qsizetype newCount = lines.size();
    qsizetype head = 0;
    while (head < oldCount && head < newCount && lines_[head] == lines[head]) {
        ++head;
    }
    qsizetype tail = 0;
    while (tail < oldCount - head && tail < newCount - head
           && lines_[oldCount - 1 - tail] == lines[newCount - 1 - tail]) {
        ++tail;
    }
    const qsizetype oldEnd = oldCount - tail;
    const qsizetype newEnd = newCount - tail;
    if (head == oldEnd && head == newEnd) {
        lines_ = lines;
        return false;
    }
    QTextDocument* document = view_->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    const QString replacement = joinedRows(lines, head, newEnd);
    const auto blockStart = [&](qsizetype row) { return document->findBlockByNumber(int(row)).position(); };
    const auto blockEnd = [&](qsizetype row) {
        const QTextBlock block = document->findBlockByNumber(int(row));
        return block.position() + block.length() - 1;
    };
    if (head < oldEnd && head < newEnd) {
        cursor.setPosition(blockStart(head));
        cursor.setPosition(blockEnd(oldEnd - 1), QTextCursor::KeepAnchor);
        cursor.insertText(replacement);
    } else if (head < newEnd) {
        // Rows inserted before row `head`, or after the last row.
        if (head < oldCount) {
            cursor.setPosition(blockStart(head));
            cursor.insertText(replacement + QChar::ParagraphSeparator);
        } else {
            cursor.setPosition(blockEnd(oldCount - 1));
            cursor.insertText(QChar::ParagraphSeparator + replacement);
        }
    } else if (head > 0) {
        // Rows removed after row `head - 1`.
        cursor.setPosition(blockEnd(head - 1));
        cursor.setPosition(blockEnd(oldEnd - 1), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else {
        cursor.setPosition(blockStart(0));
        cursor.setPosition(blockStart(oldEnd), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
    lines_ = lines;
    return true;
}

void RevisionPreviewColumn::fitHeight()
{
    // As tall as its rows at its width, up to its maximum; longer texts
    // scroll. Only the rows that fit are laid out to be measured.
    QPlainTextEdit& view = *view_;
    QTextDocument* document = view.document();
    QAbstractTextDocumentLayout* rows = document->documentLayout();
    // The last row's rectangle holds the bottom margin.
    double height = document->documentMargin() + 2 * view.frameWidth() + 1;
    for (QTextBlock block = document->firstBlock(); block.isValid() && height <= maximumHeight_;
         block = block.next()) {
        height += rows->blockBoundingRect(block).height();
    }
    view.setFixedHeight(std::min(maximumHeight_, static_cast<int>(std::ceil(height))));
}

void RevisionPreviewColumn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width wraps the rows anew.
    fitHeight();
}

void RevisionPreviewColumn::tint()
{
    // A changed row carries the tint as its block's background, which the
    // view paints across the row's whole width and every line it wraps into,
    // and which rides with the row through edits and new wrapping. Only rows
    // whose background is not what it should be are touched, so a keystroke
    // in one row of a long text costs a walk over the blocks and nothing more.
    QColor tintColor = color_.resolve(*this);
    tintColor.setAlphaF(0.12F);
    const QBrush tintBrush(tintColor);
    QTextDocument* document = view_->document();
    std::vector<bool> wanted(std::size_t(document->blockCount()), false);
    for (const qsizetype row : changed_) {
        if (row >= 0 && row < qsizetype(wanted.size())) {
            wanted[std::size_t(row)] = true;
        }
    }
    QTextCursor cursor(document);
    bool editing = false;
    std::size_t row = 0;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next(), ++row) {
        const QBrush shown = block.blockFormat().background();
        const bool tinted = row < wanted.size() && wanted[row];
        if (tinted ? shown == tintBrush : shown.style() == Qt::NoBrush) {
            continue;
        }
        if (!editing) {
            cursor.beginEditBlock();
            editing = true;
        }
        QTextBlockFormat format = block.blockFormat();
        if (tinted) {
            format.setBackground(tintBrush);
        } else {
            format.clearBackground();
        }
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
    if (editing) {
        cursor.endEditBlock();
    }
}

void RevisionPreviewColumn::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        QPalette colours = view_->palette();
        colours.setColor(QPalette::Text, PreviewColors::fg1.resolve(*this));
        colours.setColor(QPalette::Base, Qt::transparent);
        view_->setPalette(colours);
        tint();
    }
}

// ---- preview ----

RunRevisionPreview::RunRevisionPreview(WorkspaceState& state, QWidget* parent) : QWidget(parent), state_(state)
{
    setObjectName(QStringLiteral("runRevisionPreview"));
    setAccessibleName(QStringLiteral("Before and after prompt preview"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    noOriginal_ = new KitText(
        QStringLiteral("No original yet. Your first submitted revision becomes the immutable original."),
        PreviewFonts::bodySmall(), PreviewColors::fg2, this);
    noOriginal_->setWordWrap(true);
    column->addWidget(noOriginal_);
    fallback_ = new KitText(QStringLiteral("Large prompt: plain before/after preview (over 2000 combined lines)."),
                            PreviewFonts::caption(), PreviewColors::fg2, this);
    fallback_->setWordWrap(true);
    column->addWidget(fallback_);
    columns_ = new QWidget(this);
    auto* row = new QHBoxLayout(columns_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    before_ = new RevisionPreviewColumn(QStringLiteral("Before \u00B7 Original"), QStringLiteral("Removed"),
                                        PreviewColors::error, columns_);
    before_->setObjectName(QStringLiteral("runPreviewBefore"));
    after_ = new RevisionPreviewColumn(QStringLiteral("After \u00B7 Editable revision"), QStringLiteral("Added"),
                                       PreviewColors::signal, columns_);
    after_->setObjectName(QStringLiteral("runPreviewAfter"));
    row->addWidget(before_, 1, Qt::AlignTop);
    row->addWidget(after_, 1, Qt::AlignTop);
    column->addWidget(columns_);
    refresh();
}

bool RunRevisionPreview::showsFallbackCaption() const
{
    return !fallback_->isHidden();
}

bool RunRevisionPreview::showsNoOriginalNote() const
{
    return !noOriginal_->isHidden();
}

void RunRevisionPreview::refresh()
{
    const std::optional<PromptSession>& session = state_.session();
    if (!session || !session->originalText) {
        noOriginal_->show();
        fallback_->hide();
        columns_->hide();
        return;
    }
    noOriginal_->hide();
    columns_->show();
    const QString& original = *session->originalText;
    const QString revision = state_.prompt();
    const WorkspaceRevisionPreview preview(original, revision);
    fallback_->setVisible(preview.usesPlainFallback());
    const auto indexes = [](const auto& set) {
        QList<qsizetype> list;
        list.reserve(qsizetype(set.size()));
        for (const auto index : set) {
            list << qsizetype(index);
        }
        return list;
    };
    if (preview.usesPlainFallback()) {
        before_->show(previewDisplayLines(original), {}, original);
        after_->show(previewDisplayLines(revision), {}, revision);
        return;
    }
    before_->show(*preview.originalLines(), indexes(preview.removed()), original);
    after_->show(*preview.revisionLines(), indexes(preview.added()), revision);
}

} // namespace scrivlet
