#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "AppModelFixture.h"
#include "app/MainWindow.h"
#include "app/RenderMode.h"
#include "app/RenderScreens.h"
#include "app/SetupView.h"
#include "app/SkillsView.h"

namespace orvek::app {
namespace {

// A button's label keeps at least this much of its face clear on either side.
constexpr int kButtonPadding = 12;

QString describe(const QWidget& widget) {
    const QString name =
        widget.objectName().isEmpty() ? QStringLiteral("(unnamed)") : widget.objectName();
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(widget.metaObject()->className()), name);
}

QString sizeText(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// The content of the scroll area `widget` is drawn in, when it is inside one.
const QWidget* scrolledContent(const QWidget& widget) {
    for (const QWidget* up = widget.parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (const auto* area = qobject_cast<const QScrollArea*>(up)) {
            const QWidget* content = area->widget();
            return content != nullptr && content->isAncestorOf(&widget) ? content : nullptr;
        }
    }
    return nullptr;
}

// What of `label`'s text does not fit the room the layout gave it.
std::optional<QString> labelProblem(const QLabel& label) {
    if (label.text().isEmpty())
        return std::nullopt;
    if (!label.wordWrap()) {
        const QSize needed = label.sizeHint();
        if (needed.width() > label.width() || needed.height() > label.height())
            return QStringLiteral("needs %1, has %2").arg(sizeText(needed), sizeText(label.size()));
        return std::nullopt;
    }
    const int height = label.heightForWidth(label.width());
    if (height > label.height())
        return QStringLiteral("needs %1 points of height at its width of %2, has %3")
            .arg(height)
            .arg(label.width())
            .arg(label.height());
    // Wrapping breaks only between words: a longer word runs past the edge.
    const int room =
        label.contentsRect().width() - 2 * label.margin() - std::max(label.indent(), 0);
    const QFontMetrics metrics(label.font());
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    for (const QString& word : label.text().split(spaces, Qt::SkipEmptyParts)) {
        if (metrics.horizontalAdvance(word) > room)
            return QStringLiteral("the word «%1» is wider than its %2 points").arg(word).arg(room);
    }
    return std::nullopt;
}

std::optional<QString> buttonProblem(const QAbstractButton& button) {
    if (button.text().isEmpty())
        return std::nullopt;
    // A check box's hint is its box and its whole caption.
    const int needed =
        qobject_cast<const QCheckBox*>(&button) != nullptr
            ? button.sizeHint().width()
            : button.fontMetrics().horizontalAdvance(button.text()) + 2 * kButtonPadding;
    if (needed > button.width())
        return QStringLiteral("«%1» needs %2 points of width, has %3")
            .arg(button.text())
            .arg(needed)
            .arg(button.width());
    return std::nullopt;
}

// Everything in `window` that is cut off rather than shown or scrolled to, one line each.
QStringList cutOffIn(const QWidget& window) {
    QStringList problems;
    const auto report = [&](const QWidget& widget, const QString& problem) {
        problems << QStringLiteral("%1: %2").arg(describe(widget), problem);
    };
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->isWindow())
            continue;
        // A parent draws none of a child past its edges; only a scroll area's viewport has
        // more inside than it shows.
        const QWidget* parent = widget->parentWidget();
        const auto* area = parent != nullptr
                               ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget())
                               : nullptr;
        const bool scrolled = area != nullptr && area->viewport() == parent;
        if (parent != nullptr && !scrolled && !parent->rect().contains(widget->geometry()))
            report(*widget, QStringLiteral("ends outside %1").arg(describe(*parent)));
        if (const QWidget* content = scrolledContent(*widget)) {
            const QRect inContent(widget->mapTo(content, QPoint()), widget->size());
            if (!content->rect().contains(inContent))
                report(*widget, QStringLiteral("ends outside its scrolled content (%1 of %2)")
                                    .arg(QStringLiteral("%1,%2 %3")
                                             .arg(inContent.x())
                                             .arg(inContent.y())
                                             .arg(sizeText(inContent.size())),
                                         sizeText(content->size())));
        } else {
            const QRect inWindow(widget->mapTo(&window, QPoint()), widget->size());
            if (!window.rect().contains(inWindow))
                report(*widget, QStringLiteral("ends outside the window"));
        }
        if (const auto* area = qobject_cast<const QScrollArea*>(widget);
            area != nullptr && area->horizontalScrollBar()->maximum() > 0)
            report(*widget, QStringLiteral("scrolls sideways by %1 points")
                                .arg(area->horizontalScrollBar()->maximum()));

        std::optional<QString> problem;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            problem = labelProblem(*label);
        } else {
            if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
                problem = buttonProblem(*button);
            // Squeezed below what it can be drawn in, whatever it shows; a size the code fixed
            // (a thin bar) is the least it needs.
            const QSize hint = widget->minimumSizeHint();
            const QSize least(widget->minimumWidth() > 0 ? widget->minimumWidth() : hint.width(),
                              widget->minimumHeight() > 0 ? widget->minimumHeight()
                                                          : hint.height());
            if (!problem && (widget->width() < least.width() || widget->height() < least.height()))
                problem = QStringLiteral("squeezed to %1, needs %2")
                              .arg(sizeText(widget->size()), sizeText(least));
        }
        if (problem)
            report(*widget, *problem);
    }
    return problems;
}

// A window screen drawn as the render mode draws it: the fixture state, the window, the
// screen laid out at `size`, then the PNG.
struct DrawnScreen {
    DrawnScreen(const QString& screen, QSize size) {
        RenderMode::Hooks hooks;
        hooks.finish = [this](int status, const QString& message) {
            finished = status;
            this->message = message;
        };
        hooks.later = [this](int, std::function<void()> task) { drawing = std::move(task); };
        const auto options = LaunchOptions::parse(
            {QStringLiteral("--render"), screen, folder.filePath(QStringLiteral("screen.png")),
             QStringLiteral("--width"), QString::number(size.width()), QStringLiteral("--height"),
             QString::number(size.height())});
        renderMode =
            std::make_unique<RenderMode>(fixture.model, *options.render, options, std::move(hooks));
        renderMode->start();
        QCoreApplication::processEvents();
        if (drawing)
            drawing();
    }

    [[nodiscard]] const MainWindow& window() const { return *renderMode->window(); }
    [[nodiscard]] const QWidget& view() const {
        if (const SkillsView* skills = window().skillsScreen())
            return *skills;
        return window().setupView();
    }

    QTemporaryDir folder;
    test::AppModelFixture fixture;
    std::unique_ptr<RenderMode> renderMode;
    std::function<void()> drawing;
    std::optional<int> finished;
    QString message;
};

TEST(ScreenFit, NothingIsCutOffOnAnyWindowScreenFromTheSmallestSizeToTheLargest) {
    // The screens' own minimum, the window's minimum content, the skills sheet and the least
    // room of the full form, and the window as it opens.
    const QSize sizes[] = {{440, 400}, {440, 420}, {600, 620}, {650, 550}, {820, 650}};
    for (const QString& screen : RenderScreens::names()) {
        if (const auto content = RenderScreens::contentFor(screen);
            content == RenderScreens::Content::alert || content == RenderScreens::Content::panel)
            continue;
        for (const QSize size : sizes) {
            SCOPED_TRACE((screen + QLatin1Char(' ') + sizeText(size)).toStdString());
            const DrawnScreen drawn(screen, size);
            ASSERT_EQ(drawn.finished, 0) << drawn.message.toStdString();
            // The screen takes the size asked for, below whatever the title bar covers.
            EXPECT_EQ(drawn.view().geometry(),
                      QRect(QPoint(0, drawn.window().titleBarInset()), size));
            EXPECT_EQ(cutOffIn(drawn.window()).join(QLatin1Char('\n')).toStdString(), "");
        }
    }
}

} // namespace
} // namespace orvek::app
