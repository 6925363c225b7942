#pragma once

#include "components/ScrivletTheme.h"

#include <QList>
#include <QPlainTextEdit>
#include <QStringList>
#include <QWidget>

#include <vector>

namespace scrivlet {

class KitText;
class WorkspaceState;

// One column of the before/after preview: a title over a read-only text of
// at most 220 points that scrolls, showing one line per row with the changed
// lines tinted. A new set of lines replaces only the rows that differ from
// the ones shown, so a keystroke in a long prompt touches one row.
class RevisionPreviewColumn final : public QWidget {
    Q_OBJECT

public:
    RevisionPreviewColumn(const QString& title, const QString& changeLabel, AdaptiveColor color,
                          QWidget* parent = nullptr);

    // `lines` keep their terminators; `changed` holds indexes into them.
    // `text` is the column's whole text, for screen readers.
    void show(const QStringList& lines, const QList<qsizetype>& changed, const QString& text);

    static constexpr int kMaximumHeight = 220;
    // Another sheet's columns may be shorter.
    void setMaximumTextHeight(int height) { maximumHeight_ = height; }

    QPlainTextEdit* textView() const { return view_; }
    const QStringList& lines() const { return lines_; }
    const QList<qsizetype>& changed() const { return changed_; }

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // True when any row was replaced.
    bool replaceRows(const QStringList& lines);
    void fitHeight();
    void tint();

    QString changeLabel_;
    AdaptiveColor color_;
    QPlainTextEdit* view_;
    QStringList lines_;
    QList<qsizetype> changed_;
    bool described_ = false;
    int maximumHeight_ = kMaximumHeight;
};

// The composer's before/after preview of the editable revision against the
// session's original: a note without an original, else two columns, with a
// caption when the texts are too long to compare line by line.
class RunRevisionPreview final : public QWidget {
    Q_OBJECT

public:
    explicit RunRevisionPreview(WorkspaceState& state, QWidget* parent = nullptr);

    // Reads the session again; rows that did not change are left alone.
    void refresh();

    RevisionPreviewColumn* before() const { return before_; }
    RevisionPreviewColumn* after() const { return after_; }
    bool showsFallbackCaption() const;
    bool showsNoOriginalNote() const;

private:
    WorkspaceState& state_;
    KitText* noOriginal_;
    KitText* fallback_;
    QWidget* columns_;
    RevisionPreviewColumn* before_;
    RevisionPreviewColumn* after_;
};

} // namespace scrivlet
