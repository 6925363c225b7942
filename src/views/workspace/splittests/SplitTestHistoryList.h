#pragma once

#include "services/workspace/splittests/SplitTestsPresentation.h"

#include <QList>
#include <QWidget>

namespace scrivlet {

class Clock;

// The split-test history, newest first. A log may hold thousands of verdicts
// and none is paged away, so the rows are drawn straight into the list and
// only those in the exposed area are painted: no widget per row.
class SplitTestHistoryList final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRowSpacing = 4;

    explicit SplitTestHistoryList(const Clock& clock, QWidget* parent = nullptr);

    void setRows(QList<SplitTestsPresentation::HistoryRow> rows);
    const QList<SplitTestsPresentation::HistoryRow>& rows() const { return rows_; }

    static int rowHeight();
    QRect rowRect(qsizetype index) const;
    // The age text a row shows now.
    QString ageText(qsizetype index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintRow(QPainter& painter, const QRect& rect, const SplitTestsPresentation::HistoryRow& row) const;

    const Clock& clock_;
    QList<SplitTestsPresentation::HistoryRow> rows_;
};

} // namespace scrivlet
