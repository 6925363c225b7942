// Tooltips, menu entries and button titles show outside text as written:
// the kit's helpers themselves, and a reading of the sources that finds no
// tooltip, menu entry or button title set any other way.
#include "components/PlainText.h"
#include "support/PlainTextChecks.h"

#include <QAction>
#include <QDirIterator>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Each text goes through setPlainToolTip() and is then read back from what the tooltip would
// display, not from the string stored on the widget, which may be escaped.
TEST(PlainTextTest, ToolTipsShowOutsideTextExactlyAndLoadNothing)
{
    struct Case {
        const char* what;
        QString text;
    };
    const Case cases[] = {
        {"an image a name points at", QStringLiteral("<img src=\"/tmp/scrivlet-fifo\">")},
        {"markup and an ampersand", QStringLiteral("<b>Terse</b> & <i>clear</i>")},
        {"a path with its line break kept", QStringLiteral("<p>/home/me/repo</p>\nsecond  line")},
        {"a link", QStringLiteral("<a href=\"file:///etc/passwd\">docs</a>")},
        {"plain text", QStringLiteral("Claude Code \u00B7 sonnet")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget widget;
        setPlainToolTip(widget, c.text);
        const test::ShownToolTip shown = test::shownToolTip(widget.toolTip());
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.resourcesRequested, 0);
    }
    // The fixture's image is one a tooltip given the text itself would load.
    EXPECT_GT(test::shownToolTip(cases[0].text).resourcesRequested, 0);

    // A tooltip is set first, so that the null text has something to remove.
    QWidget widget;
    setPlainToolTip(widget, QStringLiteral("<b>x</b>"));
    setPlainToolTip(widget, QString());
    EXPECT_TRUE(widget.toolTip().isEmpty()) << "an empty text removes the tooltip";
}

TEST(PlainTextTest, TitlesShowAnAmpersandAndMakeNoShortcut)
{
    // The title is the outside text, and shown is what the user should see after plainTitle(). The
    // \r\n pair counts as one break and leaves one space.
    struct Case {
        QString title;
        QString shown;
    };
    const Case cases[] = {
        {QStringLiteral("R&D \u00B7 gpt-5"), QStringLiteral("R&D \u00B7 gpt-5")},
        {QStringLiteral("A && B"), QStringLiteral("A && B")},
        {QStringLiteral("&"), QStringLiteral("&")},
        // A tab would start the shortcut column; breaks would split the entry.
        {QStringLiteral("name\tCtrl+Q"), QStringLiteral("name Ctrl+Q")},
        {QStringLiteral("one\r\ntwo\rthree\u2029four"), QStringLiteral("one two three four")},
        {QStringLiteral("Compare\u2026"), QStringLiteral("Compare\u2026")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const QString title = plainTitle(c.title);
        EXPECT_EQ(test::shownTitle(title), c.shown);
        // An unescaped "R&D" would give Alt+D here.
        EXPECT_TRUE(QKeySequence::mnemonic(title).isEmpty());
        QAction action(title);
        EXPECT_TRUE(action.shortcut().isEmpty());
    }
}

TEST(PlainTextTest, PlainLabelsShowOutsideTextAsWrittenAndSelectAsAsked)
{
    struct Case {
        const char* what;
        PlainSelection selection;
        Qt::TextInteractionFlags flags;
    };
    // The first case takes its flags from a fresh QLabel, so it expects Qt's own default rather
    // than a fixed value.
    const Case cases[] = {
        {"not selectable", PlainSelection::none, QLabel().textInteractionFlags()},
        {"by the pointer", PlainSelection::byMouse, Qt::TextSelectableByMouse},
        {"by the pointer and the keyboard", PlainSelection::byMouseAndKeyboard,
         Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard},
    };
    const QString text = QStringLiteral("<b>Terse</b> & <img src=\"/tmp/scrivlet-fifo\"> <a href=\"x\">docs</a>");
    QFont font;
    font.setPointSize(17);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The label is made without a parent, so the test has to own it; the one made further down
        // belongs to its parent.
        std::unique_ptr<QLabel> label(plainLabel(text, {.font = font, .selection = c.selection, .wordWrap = true}));
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->font().pointSize(), 17);
        EXPECT_TRUE(label->wordWrap());
        EXPECT_EQ(label->textInteractionFlags(), c.flags);
        // QLabel keeps a selection only when its text is selectable, so the first case skips this.
        if (c.flags & Qt::TextSelectableByMouse) {
            // Every character is there to select and copy, markup included.
            label->setSelection(0, int(text.size()));
            EXPECT_EQ(label->selectedText(), text);
        }
    }

    // Without options the label keeps its parent's font and its own wrapping.
    QWidget parent;
    QFont parentFont;
    parentFont.setPointSize(23);
    parent.setFont(parentFont);
    QLabel* plain = plainLabel(text, {}, &parent);
    EXPECT_EQ(plain->textFormat(), Qt::PlainText);
    EXPECT_EQ(plain->font().pointSize(), 23);
    EXPECT_FALSE(plain->wordWrap());
}

// The first argument of the call whose opening parenthesis is at `open`.
QString firstArgument(const QString& source, qsizetype open)
{
    // Counts brackets opened inside the argument, so that only a comma or closing bracket at depth
    // 0 ends it. For (tr("a, b"), this) the first comma is inside quotes and the second ends the
    // argument, giving tr("a, b").
    int depth = 0;
    bool quoted = false;
    for (qsizetype index = open + 1; index < source.size(); ++index) {
        const QChar c = source.at(index);
        if (quoted) {
            if (c == u'\\') {
                // Steps over the escaped character, so that \" does not end the string.
                ++index;
            } else if (c == u'"') {
                quoted = false;
            }
            continue;
        }
        if (c == u'"') {
            quoted = true;
        } else if (c == u'(' || c == u'{' || c == u'[') {
            ++depth;
        } else if (c == u')' || c == u'}' || c == u']') {
            // At depth 0 this is the call's own closing bracket; a call without arguments gives an
            // empty string.
            if (depth == 0) {
                return source.mid(open + 1, index - open - 1).trimmed();
            }
            --depth;
        } else if (c == u',' && depth == 0) {
            return source.mid(open + 1, index - open - 1).trimmed();
        }
    }
    // Reached only when the call is never closed: the rest of the source is the argument.
    return source.mid(open + 1).trimmed();
}

// Whether a title argument can carry outside text past the kit: a literal
// cannot, nor the kit's own form, nor something that is not a string (a
// parent widget, an action).
bool titleIsSafe(const QString& argument, const QString& source)
{
    // Anchored at both ends, so the literal must be the whole argument: tr("Open") passes,
    // tr("Open ") + name does not.
    static const QRegularExpression literal(
        QStringLiteral(R"(^(QStringLiteral|tr|QLatin1String)\("(?:[^"\\]|\\.)*"\)$)"));
    static const QRegularExpression identifier(QStringLiteral(R"(^[A-Za-z_][A-Za-z0-9_]*$)"));
    // An empty argument is a call such as new QMenu(), which sets no title.
    if (argument.isEmpty() || literal.match(argument).hasMatch() || argument.startsWith(u"plainTitle(")) {
        return true;
    }
    // Any other expression, such as a member access or a concatenation, is refused without looking
    // further.
    if (!identifier.match(argument).hasMatch()) {
        return false;
    }
    // A bare name is refused if the file declares a QString by that name anywhere, whatever the
    // scope; "this" or a parent widget passes. The name holds only word characters, so it needs no
    // escaping in the pattern.
    const QRegularExpression declaredString(QStringLiteral(R"(\bQString\s*&?\s+%1\b)").arg(argument));
    return !declaredString.match(source).hasMatch();
}

// Reads the sources as text and gathers all offences before failing, so one run lists them all.
TEST(PlainTextTest, NoToolTipMenuEntryOrButtonTitleTakesOutsideTextAnyOtherWay)
{
    static const QRegularExpression toolTipSetters(QStringLiteral(R"(\b(setToolTip|setStatusTip|setWhatsThis)\s*\()"));
    // Both patterns end at the opening parenthesis, which firstArgument() relies on. Group 1 is
    // the setter's name for the message.
    static const QRegularExpression titleSetters(QStringLiteral(
        R"((\baddAction|\baddButton|\baddMenu|\bnew\s+(QAction|QPushButton|QToolButton|QCheckBox|QRadioButton|QCommandLinkButton|QMenu))\s*\()"));
    const QString root = QStringLiteral(SCRIVLET_SOURCE_DIR);
    QStringList offences;
    int files = 0;
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        for (QString& line : lines) {
            // Comment lines are emptied, not removed, so that the line numbers reported below
            // still match the file.
            if (line.trimmed().startsWith(u"//")) {
                line.clear();
            }
        }
        const QString source = lines.join(u'\n');
        const auto where = [&](qsizetype at) {
            return relative + u':' + QString::number(source.left(at).count(u'\n') + 1);
        };
        // Only the tooltip rule exempts the helper's own file; the title rule applies there too.
        if (relative != u"components/PlainText.cpp") {
            for (auto match = toolTipSetters.globalMatch(source); match.hasNext();) {
                offences.append(where(match.next().capturedStart()) + QStringLiteral(" sets a tooltip past setPlainToolTip"));
            }
        }
        for (auto match = titleSetters.globalMatch(source); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            // The match's last character is the opening parenthesis, hence the - 1.
            const QString argument = firstArgument(source, found.capturedEnd() - 1);
            if (!titleIsSafe(argument, source)) {
                offences.append(where(found.capturedStart()) + QStringLiteral(" titles ") + found.captured(1) +
                                QStringLiteral(" with ") + argument);
            }
        }
    }
    // With a wrong root the walk would find no files and so no offences, and the test would pass
    // without having checked anything.
    EXPECT_GT(files, 100) << "the sources were found";
    EXPECT_TRUE(offences.isEmpty()) << offences.join(u'\n').toStdString();
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
