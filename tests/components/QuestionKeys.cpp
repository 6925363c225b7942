/*
 * Drives an open message box by key presses alone, checking which button holds the focus on the
 * way to the answering key.
 */
#include "components/QuestionKeys.h"

#include "support/EventLoop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace scrivlet::test {

std::string focusedButtonTitle()
{
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    return button ? button->text().toStdString() : std::string("no button");
}

void answerQuestionByKeys(QMessageBox& question, const QString& action, int tabs, int key)
{
    QApplication::setActiveWindow(&question);
    drainPostedEvents();
    EXPECT_EQ(focusedButtonTitle(), "Cancel") << "it opens on Cancel";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focusedButtonTitle(), action.toStdString());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // ASSERT leaves this function at once, so the answering key is not sent when the focus has
    // strayed; the caller still runs on.
    ASSERT_EQ(focusedButtonTitle(), "Cancel");
    // Tab goes between two buttons here: 0 or 2 presses end on Cancel, 1 on the action.
    for (int tab = 0; tab < tabs; ++tab) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    drainPostedEvents();
}

} // namespace scrivlet::test
