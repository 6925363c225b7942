#include "components/WholeLines.h"

#include "components/FocusRing.h"
#include "components/KitText.h"
#include "components/RoundedSurface.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSinglePointEvent>
#include <QTextBlock>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace scrivlet {

namespace {

// A part of the view that is painted over, in the view's coordinates, with
// the fills of the surfaces under it, the outermost first.
struct CoveredLine {
    QRect rect;
    std::vector<QColor> fills;
};

// One pass over a page: the lines its view cuts.
class CutLineFinder {
public:
    explicit CutLineFinder(const QWidget& view) : view_(view), shown_(view.rect()) {}

    std::vector<CoveredLine> find(QWidget& page)
    {
        visit(page, shown_, {});
        // The ring round a control that is not painted goes with it.
        for (const auto& [ring, clip, fills] : rings_) {
            if (ring && std::ranges::find(coveredControls_, ring->target()) != coveredControls_.end()) {
                const QRect shown = placeOf(*ring) & clip & shown_;
                if (!shown.isEmpty()) {
                    covered_.push_back({shown, fills});
                }
            }
        }
        return std::move(covered_);
    }

private:
    QRect placeOf(const QWidget& widget) const { return QRect(widget.mapTo(&view_, QPoint()), widget.size()); }

    // Covers what shows of `line` (view coordinates) unless it shows whole.
    bool cover(const QRect& line, const QRect& clip, const std::vector<QColor>& fills)
    {
        const QRect shown = line & clip & shown_;
        if (shown.isEmpty() || (line.top() >= shown_.top() && line.bottom() <= shown_.bottom())) {
            return false;
        }
        covered_.push_back({shown, fills});
        return true;
    }

    void visit(QWidget& widget, const QRect& clip, std::vector<QColor> fills)
    {
        const QRect place = placeOf(widget);
        if ((place & clip & shown_).isEmpty()) {
            return;
        }
        if (auto* ring = qobject_cast<FocusRing*>(&widget)) {
            rings_.push_back({ring, clip, fills});
            return;
        }
        if (auto* editor = qobject_cast<QPlainTextEdit*>(&widget)) {
            editorLines(*editor, clip, fills);
            return;
        }
        if (auto* text = qobject_cast<KitText*>(&widget)) {
            for (const QRectF& line : text->lineRects()) {
                cover(line.toAlignedRect().translated(place.topLeft()), clip & place, fills);
            }
            return;
        }
        if (auto* label = qobject_cast<QLabel*>(&widget)) {
            labelLines(*label, place, clip, fills);
            return;
        }
        const bool control = qobject_cast<QAbstractButton*>(&widget) || qobject_cast<QComboBox*>(&widget) ||
                             qobject_cast<QLineEdit*>(&widget) || qobject_cast<QAbstractSpinBox*>(&widget);
        std::vector<QWidget*> children;
        if (!control) {
            for (QObject* object : widget.children()) {
                auto* child = qobject_cast<QWidget*>(object);
                if (child && !child->isHidden() && !child->isWindow()) {
                    children.push_back(child);
                }
            }
        }
        if (children.empty()) {
            // A control, or a widget that draws whatever it shows itself: one line.
            if (cover(place, clip, fills)) {
                coveredControls_.push_back(&widget);
            }
            return;
        }
        if (auto* surface = qobject_cast<RoundedSurface*>(&widget); surface && surface->fill()) {
            fills.push_back(surface->fill()->resolve(widget));
        }
        for (QWidget* child : children) {
            visit(*child, clip & place, fills);
        }
    }

    // The lines an editor shows in its own view.
    void editorLines(QPlainTextEdit& editor, const QRect& clip, const std::vector<QColor>& fills)
    {
        const QWidget& port = *editor.viewport();
        const QRect portPlace = placeOf(port);
        const QRect inside = clip & portPlace;
        for (QTextBlock block = editor.cursorForPosition(QPoint(0, 0)).block(); block.isValid();
             block = block.next()) {
            const QTextLayout* layout = block.layout();
            if (!block.isVisible() || !layout || layout->lineCount() == 0) {
                continue;
            }
            QTextCursor start(block);
            const int top = editor.cursorRect(start).top();
            if (top >= port.height()) {
                return;
            }
            const double first = layout->lineAt(0).y();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const QRect placed(0, top + qRound(line.y() - first), port.width(), qCeil(line.height()));
                cover(placed.translated(portPlace.topLeft()), inside, fills);
            }
        }
    }

    // A label's lines, each of its font's line spacing.
    void labelLines(QLabel& label, const QRect& place, const QRect& clip, const std::vector<QColor>& fills)
    {
        const QRect contents = label.contentsRect().translated(place.topLeft());
        const int spacing = std::max(1, label.fontMetrics().lineSpacing());
        const int lines = std::max(1, contents.height() / spacing);
        if (!label.wordWrap() || lines == 1) {
            cover(place, clip, fills);
            return;
        }
        const int top = contents.top() + (contents.height() - lines * spacing) / 2;
        for (int i = 0; i < lines; ++i) {
            cover(QRect(place.left(), top + i * spacing, place.width(), spacing), clip & place, fills);
        }
    }

    struct Ring {
        QPointer<FocusRing> ring;
        QRect clip;
        std::vector<QColor> fills;
    };

    const QWidget& view_;
    const QRect shown_;
    std::vector<CoveredLine> covered_;
    std::vector<const QWidget*> coveredControls_;
    std::vector<Ring> rings_;
};

// Lies over a scroll area's view and paints over every line the view cuts,
// worked out as it paints, so that it is never a step behind a scroll or a
// layout. The pointer passes through it, but a control painted over takes
// no click and no hover: nothing happens where nothing shows.
class LineCover final : public QWidget {
public:
    LineCover(QScrollArea& area, AdaptiveColor ground) : QWidget(&area), area_(area), ground_(ground)
    {
        setObjectName(QStringLiteral("wholeLinesCover"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        area.viewport()->installEventFilter(this);
        // The pointer's events go to the widget under it, anywhere in the page.
        QCoreApplication::instance()->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            if (watched == area_.viewport()) {
                follow();
            }
            break;
        // A release goes through: one that follows a press the control took
        // must end it, and one alone clicks nothing.
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Enter:
            if (const auto* pointer = dynamic_cast<const QSinglePointEvent*>(event)) {
                return pointsAtCoveredPart(watched, pointer->position());
            }
            break;
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        const QColor ground = ground_.resolve(*this);
        for (const CoveredLine& line : coveredLines()) {
            if (!line.rect.intersects(event->rect())) {
                continue;
            }
            painter.fillRect(line.rect, ground);
            for (const QColor& fill : line.fills) {
                painter.fillRect(line.rect, fill);
            }
        }
    }

private:
    std::vector<CoveredLine> coveredLines() const
    {
        QWidget* page = area_.widget();
        if (!page || page->isHidden() || isHidden()) {
            return {};
        }
        return CutLineFinder(*area_.viewport()).find(*page);
    }

    // Whether `at`, in `receiver`'s coordinates, lies on a part painted over.
    bool pointsAtCoveredPart(QObject* receiver, QPointF at) const
    {
        auto* widget = qobject_cast<QWidget*>(receiver);
        QWidget* page = area_.widget();
        if (!widget || !page || !page->isAncestorOf(widget)) {
            return false;
        }
        const QPoint inView = widget->mapTo(area_.viewport(), at.toPoint());
        return std::ranges::any_of(coveredLines(), [&](const CoveredLine& line) { return line.rect.contains(inView); });
    }

    void follow()
    {
        setGeometry(area_.viewport()->geometry());
        setVisible(!area_.viewport()->isHidden());
        raise();
    }

    QScrollArea& area_;
    AdaptiveColor ground_;
};

} // namespace

void keepLinesWhole(QScrollArea& area, AdaptiveColor ground)
{
    new LineCover(area, ground);
}

} // namespace scrivlet
