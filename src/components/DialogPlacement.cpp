#include "components/DialogPlacement.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

void centreOnOwner(QWidget& dialog)
{
    QWidget* owner = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    if (owner && !owner->isVisible()) {
        owner = nullptr;
    }
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::screenAt(QCursor::pos());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const QPoint centre = owner ? owner->frameGeometry().center() : area.center();
    // The frame's own size is known only once mapped; before that it is the
    // window's.
    const QRect frame = dialog.frameGeometry();
    QRect placed(QPoint(), frame.size());
    placed.moveCenter(centre);
    if (area.isValid()) {
        placed.moveLeft(std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() - placed.width() + 1)));
        placed.moveTop(std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() - placed.height() + 1)));
    }
    dialog.move(placed.topLeft());
}

class CentresOnShow final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The show event comes after the size is settled and before the window
        // is mapped, so the window manager is handed the position.
        if (event->type() == QEvent::Show && watched == parent()) {
            centreOnOwner(*static_cast<QWidget*>(watched));
        }
        return false;
    }
};

}  // namespace SCRIVLET_FILE_LOCAL
using namespace SCRIVLET_FILE_LOCAL;
} // namespace

void centreOnOwnerWhenShown(QWidget& dialog)
{
    static const QString name = QStringLiteral("scrivlet_centresOnShow");
    if (dialog.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) {
        return;
    }
    auto* filter = new CentresOnShow(&dialog);
    filter->setObjectName(name);
    dialog.installEventFilter(filter);
}

} // namespace scrivlet
