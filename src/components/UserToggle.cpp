#include "components/UserToggle.h"

#include <QAbstractButton>

namespace scrivlet {

namespace {

// Above zero while a view shows a state: every toggle meanwhile is the view's
// own, whichever button it reaches. Widgets live on the main thread only.
int showingDepth = 0;

} // namespace

void onUserToggle(QAbstractButton& button, std::function<void(bool)> changed)
{
    QObject::connect(&button, &QAbstractButton::toggled, &button, [changed = std::move(changed)](bool on) {
        if (showingDepth == 0) {
            changed(on);
        }
    });
}

void showChecked(QAbstractButton& button, bool on)
{
    ++showingDepth;
    button.setChecked(on);
    --showingDepth;
}

} // namespace scrivlet
