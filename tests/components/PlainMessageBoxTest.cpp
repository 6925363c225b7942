/*
 * Checks that markup passed to setPlainInformativeText() reaches the message box's label
 * unchanged, as plain text.
 */
#include "components/KitTesting.h"
#include "components/PlainMessageBox.h"

#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(PlainMessageBoxTest, InformativeTextThatLooksLikeMarkupStaysPlain)
{
    QMessageBox box;
    box.setTextFormat(Qt::PlainText);
    box.setText(QStringLiteral("Delete this instruction?"));
    const QString name = QStringLiteral("<b>Terse</b> <a href=\"file:///etc\">notes</a>");
    setPlainInformativeText(box, name);

    // Qt gives this label no public accessor, so it is found by Qt's internal object name; the
    // assertion stops the test if that name changes.
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_FALSE(label->openExternalLinks());
    EXPECT_EQ(box.informativeText(), name);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
