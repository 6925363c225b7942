#pragma once

#include "components/KitText.h"
#include "ScrivletWorkspaceTheme.h"

#include <QScrollBar>
#include <QWidget>

#include <functional>

class QPainter;

namespace scrivlet {

class StyledButton;

// A Workspace screen's title with a subtitle below it.
class WorkspaceScreenHeader final : public QWidget {
    Q_OBJECT

public:
    // The subtitle shown as it is, plain text.
    WorkspaceScreenHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    // A subtitle view of the caller's; the header takes it.
    WorkspaceScreenHeader(const QString& title, QWidget* subtitle, QWidget* parent = nullptr);

    KitText* title() const { return title_; }
    QWidget* subtitle() const { return subtitle_; }
    // The title and a plain subtitle wrap at the header's width, for a header
    // that shares its row with buttons; they fill that width.
    void setTextWraps();
    // Wrapping, as wide as its texts unwrapped: a layout that places it at
    // the leading edge gives it the width its height was worked out for.
    QSize sizeHint() const override;
    // A place the keys can rest, on a screen whose other controls may all
    // decide or copy at once: a Tab stop marked by a bar under its title
    // (never a field's ring), one heading for assistive tools named by the
    // title and described by a plain subtitle.
    void holdsKeys();

private:
    KitText* title_;
    QWidget* subtitle_;
    bool wraps_ = false;
};

// A card behind some content: a rounded glass fill and a border inside it.
// A band of a Workspace screen: `content` inset `sideMargin` points at the
// sides and `top` points below what is above it; when `maxWidth` is given, at
// most that wide at the leading edge, the rest of the width left empty.
QWidget* workspaceScreenBand(QWidget* content, int top, int maxWidth = 0, int sideMargin = 24);

// Scrolls the scroll area that holds `widget` as little as shows all of it
// (or as much as fits, from its top: scrollIntoView), after the layouts have
// taken in what was just shown or added; at once, a widget added a moment
// ago has no place yet. For what the keys go into next, or what the user
// asked to see.
void revealInScrollArea(QWidget& widget, int margin = 16);
// The same, for what an action has just made appear (a question, a message,
// a line of feedback), while the keys stay where they are: the control with
// them, when it lies in the same area, stays whole in view beside `widget`;
// where the two do not fit together, the keys win and `widget` comes as near
// as they leave room for, so typing never goes into a control out of sight.
void revealBesideKeys(QWidget& widget, int margin = 16);
// That on the event loop's next turn, once what just appeared is laid out.
void revealWhenLaidOut(QWidget& widget, int margin = 16);
// That, and again after every later change of the layout round it (what
// is above it growing, lines wrapping anew, the area resized with its
// window) for as long as it shows, until the user scrolls the area or moves
// the keys into it.
void holdInView(QWidget& widget, int margin = 16);
// Brings a request the user has just started into view on the event loop's
// next turn, scrolling up or down only: `status` (the control that now says
// it runs) down to `result` (the card or the columns it reports in); where
// the view holds not all of that, the head of `result`, with as much above
// it as fits. What stands above stays a scroll away.
void revealStartedRequest(QWidget& status, QWidget& result, int margin = 16);

class GlassCard;
// Puts `content` on a glass card; the card takes the content's place in its
// parent's layout when it has one.
GlassCard* glassCard(QWidget* content, AdaptiveColor borderColor, double cornerRadius);

class GlassCard final : public QWidget {
    Q_OBJECT

public:
    // `content` may be none and given later by glassCard.
    GlassCard(QWidget* content, AdaptiveColor borderColor, double cornerRadius, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend GlassCard* glassCard(QWidget* content, AdaptiveColor borderColor, double cornerRadius);
    void setContent(QWidget* content);

    QWidget* content_;
    AdaptiveColor borderColor_;
    double cornerRadius_;
};

// A Workspace scroll bar: drawn by the style as any other, but copied from a
// picture kept per size, position and look while the pointer is elsewhere.
// The style's gradients down a tall bar go to Qt's thread pool a few rows at
// a time, which costs more than the drawing itself, every time a screen
// shows. Hovered or pressed, the bar is drawn as it is.
class WorkspaceScrollBar final : public QScrollBar {
    Q_OBJECT

public:
    explicit WorkspaceScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A short label in a tinted capsule; never wraps or shrinks.
class PillBadge final : public QWidget {
    Q_OBJECT

public:
    PillBadge(const QString& text, AdaptiveColor color, QWidget* parent = nullptr);

    const QString& text() const { return text_; }

    // The badge drawn straight into a painter, for lists that draw their rows
    // without a widget per row.
    static QSize sizeFor(const QString& text);
    static void paint(QPainter& painter, const QRect& rect, const QString& text, const QColor& color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    AdaptiveColor color_;
};

// A short label in a thin outline; never wraps or shrinks.
class OutlineTag final : public QWidget {
    Q_OBJECT

public:
    explicit OutlineTag(const QString& text, QWidget* parent = nullptr);

    const QString& text() const { return text_; }

    // As PillBadge's, in the colours of `appearance`.
    static QSize sizeFor(const QString& text);
    static void paint(QPainter& painter, const QRect& rect, const QString& text, Appearance appearance);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

// An 8-point dot in a provider's colour, optionally glowing.
class ProviderDot final : public QWidget {
    Q_OBJECT

public:
    explicit ProviderDot(AdaptiveColor color, bool glow = false, QWidget* parent = nullptr);

    bool glows() const { return glow_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateGlow();

    AdaptiveColor color_;
    bool glow_;
};

// What a Workspace panel shows when it has nothing yet: a title, a line of
// explanation and one button, in a dashed outline.
class WorkspaceEmptyState final : public QWidget {
    Q_OBJECT

public:
    WorkspaceEmptyState(const QString& title, const QString& subtitle, const QString& buttonLabel,
                        std::function<void()> action, QWidget* parent = nullptr);

    StyledButton* button() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StyledButton* button_;
};

// A note box: text on the depth colour with an accent stripe at its leading edge.
class InfoCallout final : public QWidget {
    Q_OBJECT

public:
    explicit InfoCallout(const QString& text, QWidget* parent = nullptr);

    KitText* label() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KitText* text_;
};

} // namespace scrivlet
