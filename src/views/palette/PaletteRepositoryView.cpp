/*
 * Draws the palette's repository section as one of three faces, a question form, an answer or a
 * library of folders, with a shared issue line and message below. The constructor builds the
 * widgets once, apart from the library's rows, and refresh is the way state reaches them: it takes
 * a new PaletteRepositoryContent and sets texts, visibility and enabled states from it. Signals of
 * the controller, its question and the settings lead to refresh. Clicks do not alter the widgets
 * themselves; they call the controller or the question, whose change signals come back here.
 */
#include "views/palette/PaletteRepositoryView.h"

#include "components/ButtonStyles.h"
#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/Motion.h"
#include "components/PlainText.h"
#include "components/RoundedSurface.h"
#include "components/ScrivletTheme.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/editing/PaletteNativeEditor.h"
#include "models/common/PlatformWording.h"
#include "services/palette/CommandPaletteController.h"
#include "services/palette/RepositoryQuestion.h"
#include "stores/SettingsStore.h"
#include "views/palette/AgentPicker.h"
#include "views/palette/PaletteLineField.h"
#include "views/palette/PaletteViewElements.h"

#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QtMath>
#include <QVBoxLayout>

namespace scrivlet {

namespace Colors = ScrivletTheme::Colors;

namespace {

using Face = PaletteRepositoryContent::Face;

// A button of the desktop's own style. Titles are plain text: none holds an
// ampersand, so none makes a shortcut.
QPushButton* repositoryButton(const QString& title, const char* name)
{
    auto* made = new QPushButton(plainTitle(title));
    made->setObjectName(QString::fromLatin1(name));
    made->setAccessibleName(title);
    made->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // An auto-default push button clicks on Return, a key the palette uses for its own actions.
    made->setAutoDefault(false);
    return made;
}

// Hands the layout back through the pointer so the caller can fill it. The box has no parent yet;
// the layout it is added to provides one.
QWidget* column(int spacing, QVBoxLayout** layout)
{
    auto* box = new QWidget;
    *layout = new QVBoxLayout(box);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return box;
}

// With a parent the layout installs itself on that widget; without one it must be added to another
// layout, which then owns it.
QHBoxLayout* row(QWidget* parent = nullptr)
{
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

KitText* wrapped(const QString& text, const QFont& font, AdaptiveColor color, const char* name)
{
    auto* label = new KitText(text, font, color);
    label->setWordWrap(true);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Starts empty; refresh supplies the text.
SelectableText* repositorySelectable(const QFont& font, const char* name)
{
    auto* label = new SelectableText(QString(), font, Colors::textPrimary);
    label->setWordWrap(true);
    label->setObjectName(QString::fromLatin1(name));
    // A long path must not widen the section; it wraps where it can.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

// ---- PaletteRepositoryEntry ----

PaletteRepositoryEntry::PaletteRepositoryEntry(const RepositoryLibrary::Entry& entry, bool isDefault, QWidget* parent)
    : QAbstractButton(parent), name_(entry.name()), path_(entry.path), isDefault_(isDefault)
{
    setObjectName(QStringLiteral("repositoryEntry"));
    setText(name_);
    // Carries the whole path, which the painted line may shorten. A default folder reads "notes,
    // Default, /srv/notes", any other "notes, /srv/notes".
    setAccessibleName(isDefault_ ? name_ + QStringLiteral(", Default, ") + path_ : name_ + QStringLiteral(", ") + path_);
    // Tab reaches the entry but a click does not focus it, so the keyboard stays where it was, for
    // instance in the filter.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Must match the lines paintEvent draws: name, a gap of 3, path, and one pixel above and below.
// Heights of 17 and 14 give 36. The vertical policy is fixed, so this is the row's real height,
// while 200 is only a starting width that the layout may stretch.
QSize PaletteRepositoryEntry::sizeHint() const
{
    const double name = QFontMetricsF(Font::lpRowStrong()).height();
    const double meta = QFontMetricsF(Font::lpMeta()).height();
    return QSize(200, qCeil(name + 3 + meta) + 2);
}

void PaletteRepositoryEntry::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF nameMetrics(Font::lpRowStrong());
    const QFontMetricsF labelMetrics(Font::lpLabel());
    const QFontMetricsF metaMetrics(Font::lpMeta());
    // One pixel is left free on either side; the texts below start at x = 1 to match.
    const double width = this->width() - 2;
    QString defaultLabel;
    double labelWidth = 0;
    if (isDefault_) {
        defaultLabel = PaletteElements::symbol(QStringLiteral("pin.fill")) + QStringLiteral(" Default");
        // The 8 is the gap between name and label, counted here so the name gives up that room
        // too. At a width of 298, a label of 52 takes 60 and leaves the name 238.
        labelWidth = labelMetrics.horizontalAdvance(defaultLabel) + 8;
    }
    const double nameHeight = nameMetrics.height();
    painter.setFont(Font::lpRowStrong());
    painter.setPen(Colors::textPrimary.resolve(*this));
    // Held at zero or more, because in a very narrow row the label alone can be wider than the
    // space there is.
    const QString name = nameMetrics.elidedText(name_, Qt::ElideRight, std::max(0.0, width - labelWidth));
    // Measured after shortening, so the label follows what is really drawn: a name 100 wide puts
    // it at x = 109.
    const double nameWidth = nameMetrics.horizontalAdvance(name);
    painter.drawText(QRectF(1, 1, nameWidth + 1, nameHeight), Qt::AlignLeft | Qt::AlignVCenter, name);
    if (isDefault_) {
        painter.setFont(Font::lpLabel());
        painter.drawText(QRectF(1 + nameWidth + 8, 1, labelWidth, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         defaultLabel);
    }
    painter.setFont(Font::lpMeta());
    painter.setPen(Colors::textSecondary.resolve(*this));
    // Shortened in the middle, so both the start of the path and its last folder stay readable.
    painter.drawText(QRectF(1, 1 + nameHeight + 3, width, metaMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     metaMetrics.elidedText(path_, Qt::ElideMiddle, width));
    // Drawn last, so the ring lies over the texts and not under them.
    if (hasFocus()) {
        kit::strokeRoundedRect(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 4, Colors::focusRing.resolve(*this), 2);
    }
}

// ---- PaletteRepositoryView ----

PaletteRepositoryView::PaletteRepositoryView(CommandPaletteController& palette, SettingsStore& settings,
                                             std::optional<QString> homeDirectory, QWidget* parent)
    : QWidget(parent), palette_(palette), settings_(settings), home_(homeDirectory.value_or(QDir::homePath())),
      reduceMotion_(Motion::reduceMotion())
{
    setObjectName(QStringLiteral("paletteRepository"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);

    auto* header = row();
    title_ = new KitText(QString(), Font::lpRowStrong(), Colors::textPrimary);
    title_->setObjectName(QStringLiteral("repositoryTitle"));
    header->addWidget(title_);
    header->addStretch(1);
    QPushButton* back = repositoryButton(QStringLiteral("Back"), "repositoryBack");
    // Back has two meanings: from the library it returns to what lay beneath, and from the
    // question or the answer it leaves for a new prompt.
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (palette_.libraryOpen()) {
            palette_.closeRepositoryLibrary();
        } else {
            palette_.newPrompt();
        }
    });
    header->addWidget(back);
    layout->addLayout(header);

    // All three faces sit in the same layout. A hidden widget takes no room there, so the one that
    // refresh shows gets the space to itself.
    form_ = buildForm();
    answer_ = buildAnswer();
    library_ = buildLibrary();
    layout->addWidget(form_);
    layout->addWidget(answer_);
    layout->addWidget(library_);

    issue_ = wrapped(QString(), Font::lpLabel(), Colors::textPrimary, "repositoryIssue");
    layout->addWidget(issue_);
    message_ = repositorySelectable(Font::lpLabel(), "repositoryMessage");
    layout->addWidget(message_);
    // Takes up spare height, so the content stays together at the top.
    layout->addStretch(1);

    for (auto signal : {&CommandPaletteController::libraryOpenChanged,
                        &CommandPaletteController::repositoryFilterChanged, &CommandPaletteController::modeChanged}) {
        connect(&palette_, signal, this, &PaletteRepositoryView::refresh);
    }
    // Not checked for null: the controller must have its question before this view is built, and
    // refresh and the button handlers rely on it later too.
    RepositoryQuestion& question = *palette_.repositoryQuestion();
    for (auto signal : {&RepositoryQuestion::libraryChanged, &RepositoryQuestion::libraryIssueChanged,
                        &RepositoryQuestion::folderChanged, &RepositoryQuestion::agentIDChanged,
                        &RepositoryQuestion::questionChanged, &RepositoryQuestion::answerChanged,
                        &RepositoryQuestion::messageChanged, &RepositoryQuestion::runningChanged}) {
        connect(&question, signal, this, &PaletteRepositoryView::refresh);
    }
    connect(&settings_, &SettingsStore::settingsChanged, this, &PaletteRepositoryView::refresh);
    // Comes last because it touches members from all the build methods, which leave many labels
    // empty and every face visible.
    refresh();
}

// Builds the question form once. What depends on state, such as the pin's title, the folder line
// and whether Ask is enabled, is left for refresh.
QWidget* PaletteRepositoryView::buildForm()
{
    QVBoxLayout* layout = nullptr;
    QWidget* form = column(12, &layout);
    form->setObjectName(QStringLiteral("repositoryForm"));

    auto* controls = row();
    QPushButton* library = repositoryButton(QStringLiteral("Repository Library\u2026"), "repositoryOpenLibrary");
    connect(library, &QAbstractButton::clicked, this, [this] { palette_.openRepositoryLibrary(); });
    controls->addWidget(library);
    QPushButton* browse = repositoryButton(QStringLiteral("Browse\u2026"), "repositoryBrowse");
    connect(browse, &QAbstractButton::clicked, this, [this] { palette_.browseRepository(); });
    controls->addWidget(browse);
    pin_ = repositoryButton(QString(), "repositoryPin");
    // Acts on the question directly; its signals bring the new pin state back through refresh.
    connect(pin_, &QAbstractButton::clicked, this, [this] { palette_.repositoryQuestion()->toggleDefault(); });
    controls->addWidget(pin_);
    controls->addStretch(1);
    layout->addLayout(controls);

    folderLine_ = repositorySelectable(Font::lpMeta(), "repositoryFolder");
    layout->addWidget(folderLine_);
    scopeWarning_ = wrapped(QString(), Font::lpLabel(), Colors::textPrimary, "repositoryScopeWarning");
    layout->addWidget(scopeWarning_);

    setUpAgents_ = repositoryButton(QStringLiteral("Set Up Agents"), "repositorySetUpAgents");
    connect(setUpAgents_, &QAbstractButton::clicked, this, [this] { palette_.openRecovery(std::nullopt); });
    layout->addWidget(setUpAgents_);

    picker_ = AgentPicker::forQuestion(*palette_.repositoryQuestion(), settings_);
    picker_->setObjectName(QStringLiteral("repositoryAgentPicker"));
    // Aligned left so the picker keeps its own width and is not stretched across the form.
    layout->addWidget(picker_, 0, Qt::AlignLeft);

    auto* well = new RoundedSurface(Colors::input, 6);
    well->setObjectName(QStringLiteral("repositoryQuestionWell"));
    auto* wellLayout = new QVBoxLayout(well);
    wellLayout->setContentsMargins(8, 8, 8, 8);
    auto* container = new QWidget;
    // A fixed height keeps the form from growing with the question.
    container->setFixedHeight(75);
    wellLayout->addWidget(container);
    // The editor is attached to the controller's questionEditor. This view has no use for the
    // callback's value, so the callback is empty.
    editor_ = PaletteNativeEditor::attach(container, palette_.questionEditor(), [](bool) {});
    // A child of the well but not part of its layout, so that it can lie over the editor. That is
    // why its place and size are set by hand below.
    placeholder_ = new KitText(PaletteRepositoryContent::placeholder(), Font::lpBody(), Colors::textSecondary, well);
    placeholder_->setObjectName(QStringLiteral("repositoryPlaceholder"));
    // Clicks on the hint go through to what lies beneath, so it does not block the editor.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->setAccessibleName(QString());
    // Two pixels inside the well's margin of 8, over the container that holds the editor.
    placeholder_->move(10, 10);
    placeholder_->resize(placeholder_->sizeHint());
    layout->addWidget(well);

    layout->addWidget(wrapped(PaletteRepositoryContent::note(), Font::lpLabel(), Colors::textSecondary,
                              "repositoryNote"));

    ask_ = new StyledButton(linuxKeyGlyphs(u"Ask \u2318\u23CE"), std::make_unique<AmberButtonStyle>());
    ask_->setObjectName(QStringLiteral("repositoryAsk"));
    connect(ask_, &QAbstractButton::clicked, this, [this] { palette_.repositoryQuestion()->ask(); });
    layout->addWidget(ask_, 0, Qt::AlignLeft);
    return form;
}

// One face serves both while the question runs and afterwards: refresh shows either the running
// row or the answer with New Question, while the folder and the question stay above.
QWidget* PaletteRepositoryView::buildAnswer()
{
    QVBoxLayout* layout = nullptr;
    QWidget* answer = column(12, &layout);
    answer->setObjectName(QStringLiteral("repositoryAnswerFace"));
    answerFolder_ = repositorySelectable(Font::lpMeta(), "repositoryAnswerFolder");
    layout->addWidget(answerFolder_);
    answerQuestion_ = wrapped(QString(), Font::lpRow(), Colors::textPrimary, "repositoryAnswerQuestion");
    layout->addWidget(answerQuestion_);

    runningRow_ = new QWidget;
    runningRow_->setObjectName(QStringLiteral("repositoryRunning"));
    QHBoxLayout* running = row(runningRow_);
    // The spinner and the hourglass share this place. refresh shows exactly one of them, the still
    // hourglass when motion is reduced.
    spinner_ = new NeonSpinner(Colors::amberInk);
    spinner_->setObjectName(QStringLiteral("repositorySpinner"));
    running->addWidget(spinner_);
    hourglass_ = new KitText(PaletteElements::symbol(QStringLiteral("hourglass")), Font::lpLabel(), Colors::amberInk);
    hourglass_->setAccessibleName(QString());
    hourglass_->setObjectName(QStringLiteral("repositoryHourglass"));
    running->addWidget(hourglass_);
    running->addWidget(new KitText(QStringLiteral("Reading repository\u2026"), QFont(), Colors::textPrimary));
    QPushButton* cancel = repositoryButton(QStringLiteral("Cancel"), "repositoryCancel");
    // Only asks the question to stop; the row goes away once running changes and refresh follows.
    connect(cancel, &QAbstractButton::clicked, this, [this] { palette_.repositoryQuestion()->cancel(); });
    running->addWidget(cancel);
    running->addStretch(1);
    layout->addWidget(runningRow_);

    answerText_ = repositorySelectable(Font::lpBody(), "repositoryAnswer");
    layout->addWidget(answerText_);
    newQuestion_ = repositoryButton(QStringLiteral("New Question"), "repositoryNewQuestion");
    connect(newQuestion_, &QAbstractButton::clicked, this, [this] { palette_.openRepositoryQuestion(true); });
    layout->addWidget(newQuestion_);
    return answer;
}

// Builds the filter row, the line for an empty list and an empty container. The rows themselves
// come from rebuildList, through list_.
QWidget* PaletteRepositoryView::buildLibrary()
{
    QVBoxLayout* layout = nullptr;
    QWidget* library = column(10, &layout);
    library->setObjectName(QStringLiteral("repositoryLibrary"));
    auto* filterRow = row();
    // Return accepts the filter in the controller. PaletteLineField keeps that key from the panel,
    // which would otherwise run the primary action.
    filter_ = new PaletteLineField([this] { palette_.acceptRepositoryFilter(); });
    filter_->setObjectName(QStringLiteral("repositoryFilter"));
    filter_->setPlaceholderText(QStringLiteral("Search repositories by name"));
    filter_->setAccessibleName(QStringLiteral("Search repositories by name"));
    // textEdited reports the user's typing only. With textChanged, the setText in refresh would be
    // sent back to the controller as if typed.
    connect(filter_, &QLineEdit::textEdited, this, [this](const QString& text) { palette_.setRepositoryFilter(text); });
    filterRow->addWidget(filter_, 1);
    QPushButton* browse = repositoryButton(QStringLiteral("Browse\u2026"), "repositoryLibraryBrowse");
    connect(browse, &QAbstractButton::clicked, this, [this] { palette_.browseRepository(); });
    filterRow->addWidget(browse);
    layout->addLayout(filterRow);

    emptyList_ = wrapped(QString(), Font::lpLabel(), Colors::textSecondary, "repositoryEmptyList");
    layout->addWidget(emptyList_);
    auto* list = column(6, &list_);
    list->setObjectName(QStringLiteral("repositoryList"));
    layout->addWidget(list);
    return library;
}

// The kit's setting is read once, at construction; later changes arrive through this call.
void PaletteRepositoryView::setReduceMotion(bool on)
{
    reduceMotion_ = on;
    refresh();
}

bool PaletteRepositoryView::placeholderShown() const
{
    // Asks whether the hint itself was hidden. isVisible would also be false whenever the form or
    // the window is not on screen.
    return !placeholder_->isHidden();
}

// Only the question form names a widget for the keys. For the library, refresh focuses the filter
// itself, and the answer needs no field. The face is the one from the last refresh.
QWidget* PaletteRepositoryView::keysOnShow() const
{
    return content_.face == Face::Question ? editor_ : nullptr;
}

// Rewrites everything from current state, so it does not matter which signal led here or how many
// came. Only three things depend on what was there before: the filter's text, the library's rows
// and the focus.
void PaletteRepositoryView::refresh()
{
    // Taken once at the top, so the face, the texts and the list below all describe the same
    // moment.
    content_ = PaletteRepositoryContent::of(palette_, home_);
    const RepositoryQuestion& question = *palette_.repositoryQuestion();
    title_->setText(content_.title);
    form_->setVisible(content_.face == Face::Question);
    answer_->setVisible(content_.face == Face::Answer);
    library_->setVisible(content_.face == Face::Library);

    // The question form.
    pin_->setVisible(content_.showsPin);
    const QString pinTitle = PaletteElements::symbol(content_.pinSymbol) + QLatin1Char(' ') + content_.pinTitle;
    pin_->setText(pinTitle);
    // The spoken name leaves out the symbol, which is only there to be seen.
    pin_->setAccessibleName(content_.pinTitle);
    folderLine_->setVisible(content_.folderPath.has_value());
    folderLine_->setText(content_.folderPath.value_or(QString()));
    scopeWarning_->setVisible(content_.scopeWarning.has_value());
    scopeWarning_->setText(content_.scopeWarning.value_or(QString()));
    // The button needs both: no agent to ask, and a controller that offers a setup.
    setUpAgents_->setVisible(content_.agentsMissing && palette_.offersAgentSetup());
    placeholder_->setVisible(content_.placeholderShown);
    // Raised on each refresh so that the editor's widgets cannot cover it.
    placeholder_->raise();
    ask_->setEnabled(content_.askEnabled);

    // The answer.
    answerFolder_->setText(content_.folderPath.value_or(QString()));
    // Read from the question itself and not from the content, as are the running state, the
    // answer, the issue and the message.
    answerQuestion_->setText(question.question());
    runningRow_->setVisible(question.running());
    spinner_->setVisible(!reduceMotion_);
    spinner_->setReduceMotion(reduceMotion_);
    hourglass_->setVisible(reduceMotion_);
    answerText_->setVisible(!question.running());
    answerText_->setText(question.answer().value_or(QString()));
    newQuestion_->setVisible(!question.running());

    // The library.
    if (filter_->text() != palette_.repositoryFilter()) {
        filter_->setText(palette_.repositoryFilter());
    }
    emptyList_->setVisible(content_.emptyListText.has_value());
    emptyList_->setText(content_.emptyListText.value_or(QString()));
    // The rows are replaced only when something they show has changed; otherwise an unrelated
    // signal, such as one for a running question, would destroy an entry that has the focus.
    // listBuilt_ forces the first build, when the remembered values do not yet stand for any rows.
    if (!listBuilt_ || listedMatches_ != content_.matches || listedPin_ != content_.pinnedPath ||
        listedForget_ != content_.showsForget) {
        rebuildList();
    }

    issue_->setVisible(question.libraryIssue().has_value());
    issue_->setText(question.libraryIssue().value_or(QString()));
    message_->setVisible(question.message().has_value());
    message_->setText(question.message().value_or(QString()));

    // The filter takes the keyboard each time the library comes into view.
    const bool libraryAppeared = content_.face == Face::Library && shownFace_ != Face::Library;
    // Recorded on every refresh, whichever face is shown. Going from library to question and back
    // focuses the filter again, while refreshes within the library leave the focus alone.
    shownFace_ = content_.face;
    if (libraryAppeared) {
        filter_->setFocus(Qt::OtherFocusReason);
    }
}

// Replaces all rows, having first noted the matches, the pin and the forget setting they are made
// from; refresh compares against these the next time.
void PaletteRepositoryView::rebuildList()
{
    listBuilt_ = true;
    listedMatches_ = content_.matches;
    listedPin_ = content_.pinnedPath;
    listedForget_ = content_.showsForget;
    // These are plain pointers to rows about to be deleted, so they are dropped first.
    entries_.clear();
    // The entry whose click led here goes once the click is over.
    while (QLayoutItem* item = list_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, and until then an old row would still be drawn
            // among the new ones.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over the layout item, which does not own its widget, so the two are
        // disposed of separately.
        delete item;
    }
    for (const RepositoryLibrary::Entry& entry : content_.matches) {
        auto* item = new QWidget;
        QHBoxLayout* line = row(item);
        line->setSpacing(8);
        auto* select = new PaletteRepositoryEntry(entry, content_.isDefault(entry));
        // The path is copied into the handler, because the entry belongs to content_, which the
        // next refresh replaces.
        connect(select, &QAbstractButton::clicked, this, [this, path = entry.path] { palette_.selectRepository(path); });
        line->addWidget(select, 1);
        entries_.push_back(select);
        if (content_.showsForget) {
            auto* forget = new PalettePlainButton(PaletteElements::symbol(QStringLiteral("minus.circle")),
                                                  Font::lpRow(), Colors::textSecondary);
            forget->setObjectName(QStringLiteral("repositoryForget"));
            // Names the path and not just the folder's name, since two folders may share a name.
            forget->setAccessibleName(QStringLiteral("Forget ") + entry.path);
            setPlainToolTip(*forget, QStringLiteral("Remove this folder from the library"));
            // Forgetting changes the library, whose signal rebuilds the list while this button is
            // still handling its click. That is why the loop above defers deletion.
            connect(forget, &QAbstractButton::clicked, this,
                    [this, path = entry.path] { palette_.repositoryQuestion()->forget(path); });
            line->addWidget(forget);
        }
        list_->addWidget(item);
        // Follows every row, the last one too. It is an item of list_ in its own right, so the
        // loop above clears it along with the rows.
        list_->addWidget(PaletteElements::separator());
    }
}

} // namespace scrivlet
