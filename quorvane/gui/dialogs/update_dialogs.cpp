/*
 * Holds the texts and the two windows of the update flow. update_text() looks strings up by key
 * and fills their {name} marks, and both dialogs take their wording from it. OfferDialog shows a
 * release and blocks in run() until an answer arrives: buttons, Escape and the title bar's close
 * all go through press(), which records the answer and schedules the dialog's deletion, and that
 * deletion ends the wait. ProgressDialog does not block: its owner feeds it through update() and
 * ends it with close_dialog(), while the user's cancel only sets a shared flag. Both dialogs
 * delete themselves with deleteLater(), so they must live on the heap.
 */
#include "quorvane/gui/dialogs/update_dialogs.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStringList>
#include <QTextDocument>
#include <QTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/look/widgets.hpp"

namespace quorvane::update_dialogs {

namespace {

// Passes the length explicitly, because a string_view need not end in a null character.
QString update_qs(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Every text of the update flow, by key.
constexpr std::pair<std::string_view, std::string_view> UPDATE_TEXT[] = {
    {"help_menu", "ヘルプ"},
    {"settings_menu", "設定"},
    {"check_menu", "更新を確認..."},
    {"startup_menu", "起動時に更新を確認する"},
    {"title", "更新の確認"},
    {"checking", "更新を確認しています…"},
    {"busy", "更新の処理中です。終わるまでお待ちください。"},
    {"latest", "最新です（v{version}）。"},
    {"available", "新しい版があります。"},
    {"current", "現在の版: {version}"},
    {"new", "新しい版: {version}"},
    {"size", "ダウンロードの大きさ: 約 {size}"},
    {"notes", "この版の内容:"},
    {"no_notes", "（説明はありません）"},
    {"how", "［更新する］を押すと、更新ファイルを取得して SHA-256 を確かめます。そのあと、いったん終了して同じフォルダーの中身"
            "を入れ替え、起動し直します。設定と復旧ファイルはそのまま残ります。"},
    {"page", "配布ページ: {url}"},
    {"update", "更新する"},
    {"later", "あとで"},
    {"close", "閉じる"},
    {"skip", "この版はスキップ"},
    {"skipped", "{version} は起動時の確認では知らせません（「更新を確認...」では表示します）。"},
    {"download_title", "更新ファイルの取得"},
    {"downloading", "{version} を取得しています… {received} / {total}"},
    {"cancel", "取消"},
    {"cancelled", "更新ファイルの取得を取り消しました。"},
    {"verifying", "更新ファイルを確かめています…"},
    {"failed", "更新できませんでした。"},
    {"ready_title", "更新の準備ができました"},
    {"ready", "{version} の取得と確認が終わりました。\n\nQuorvane をいったん終了し、同じフォルダーの中身を新しい版に入れ替えて、"
              "起動し直します。未保存の変更があれば、終了の前に保存するかどうかを確認します。\n\n続けますか？"},
    {"postponed", "更新を見送りました。"},
    {"not_closed", "終了しなかったため、更新を取りやめました。"},
    {"helper_failed", "更新の手順を始められませんでした。元の版のまま続けます。"},
    {"applied", "{version} に更新しました。"},
    {"apply_failed_title", "更新を適用できませんでした"},
    {"kept", "前の版のファイルのうち、配布物の一覧にないものを {name} に残しました。"},
    {"kept_whole", "インストール先のファイルが配布物の一覧と一致しないため、前の版をそのまま {path} に残しました。"},
    {"unfinished", "前回の更新は途中で終わりました。元の版のファイルは {path} にあります。"},
    {"unfinished_intact", "前回の更新は途中で終わりました。元の版のままです。"},
    {"not_applied", "保存されなかったため、更新を適用しませんでした。ヘルプの「更新を確認...」からもう一度始められます。"},
    {"startup_on", "起動時に更新を確認します（24 時間に 1 回）。"},
    {"startup_off", "起動時の更新の確認をやめました。"},
};

// A button whose Return presses it when it has the focus.
QPushButton* offer_button(QWidget* parent, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(true);
    return button;
}

}  // namespace

// Scans the table from the top and throws std::out_of_range for an unknown key, so a mistyped key
// fails at the call instead of showing an empty label.
QString update_text(std::string_view key) {
    for (const auto& [name, text] : UPDATE_TEXT) {
        if (name == key) return update_qs(text);
    }
    throw std::out_of_range("no update text " + std::string(key));
}

// Copies the pattern from left to right and swaps each mark for its value. With version "1.2", the
// "latest" pattern's "v{version}" becomes "v1.2". The lookup throws for an unknown key, as in the
// overload without values.
QString update_text(std::string_view key, std::initializer_list<std::pair<std::string_view, QString>> values) {
    const QString pattern = update_text(key);
    // One pass, so that a value holding a mark such as "{size}" stays as it is.
    QString out;
    qsizetype i = 0;
    while (i < pattern.size()) {
        bool replaced = false;
        if (pattern[i] == QLatin1Char('{')) {
            for (const auto& [name, value] : values) {
                const QString mark = QLatin1Char('{') + update_qs(name) + QLatin1Char('}');
                // Near the end of the pattern mid() returns a shorter string, which simply fails
                // to match, so no bounds check is needed.
                if (pattern.mid(i, mark.size()) == mark) {
                    out += value;
                    i += mark.size();
                    replaced = true;
                    break;
                }
            }
        }
        // A brace that opens no supplied mark is copied like any other character, so a mark
        // without a value stays visible in the result. Either this step or the replacement
        // advances i, which is what ends the loop.
        if (!replaced) out += pattern[i++];
    }
    return out;
}

std::string_view to_text(OfferAnswer answer) {
    switch (answer) {
        case OfferAnswer::update: return "update";
        case OfferAnswer::later: return "later";
        case OfferAnswer::skip: return "skip";
    }
    // Reached only by a value outside the enumerators; it reads as "later", the answer that
    // neither updates nor skips.
    return "later";
}

// ---------------------------------------------------------------------------
// The offer

OfferDialog::OfferDialog(QWidget* parent, const updater::CheckResult& result, bool manual, const QString& support)
    : QDialog(parent) {
    setWindowTitle(update_text("title"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(PADDING, PADDING, PADDING, PADDING);
    column->setSpacing(6);

    ui_.heading = widgets::plain_label(this, update_text("available"));
    QFont heading = theme::font(11);
    heading.setBold(true);
    ui_.heading->setFont(heading);
    column->addWidget(ui_.heading);
    const auto qs = [](const std::string& utf8) { return QString::fromStdString(utf8); };
    ui_.current = widgets::plain_label(this, update_text("current", {{"version", qs(result.current)}}));
    ui_.latest = widgets::plain_label(this, update_text("new", {{"version", qs(result.release.version)}}));
    ui_.size = widgets::plain_label(
        this, update_text("size", {{"size", qs(updater::format_size(result.release.size))}}));
    for (QLabel* line : {ui_.current, ui_.latest, ui_.size}) {
        line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        column->addWidget(line);
    }

    column->addSpacing(6);
    column->addWidget(widgets::plain_label(this, update_text("notes")));
    const std::string excerpt = updater::notes_excerpt(result.release.notes);
    notes_text_ = excerpt.empty() ? update_text("no_notes") : qs(excerpt);
    ui_.notes = new QTextEdit(this);
    ui_.notes->setReadOnly(true);
    // Together with setPlainText() this keeps release notes as literal text, so markup inside them
    // is displayed and not interpreted.
    ui_.notes->setAcceptRichText(false);
    ui_.notes->setFont(theme::font(9));
    ui_.notes->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    ui_.notes->setLineWrapMode(QTextEdit::WidgetWidth);
    ui_.notes->setFrameShape(QFrame::Box);
    ui_.notes->setLineWidth(1);
    ui_.notes->setPlainText(notes_text_);
    // As tall as the lines shown (3 to 13), measured by the same layout the
    // box uses (a Japanese line is taller than the font's own metrics say).
    const int lines = std::clamp(static_cast<int>(notes_text_.count(QLatin1Char('\n'))) + 1, NOTES_MIN_LINES,
                                 NOTES_MAX_LINES);
    // The line count above comes from newlines only: notes with 5 newlines ask for 6 rows, and a
    // single line is raised to the minimum. A long line that wraps still counts once, and the box
    // scrolls for the rest.
    const int width = QFontMetrics(ui_.notes->font()).horizontalAdvance(QLatin1Char('0')) * NOTES_WIDTH_CHARS;
    QTextDocument measure;
    measure.setDefaultFont(ui_.notes->font());
    // The measuring document needs the box's own margin and font, or the computed height would not
    // match what the box lays out.
    measure.setDocumentMargin(ui_.notes->document()->documentMargin());
    QStringList rows;
    for (int i = 0; i < lines; ++i) rows << QStringLiteral("変更 Ag");
    measure.setPlainText(rows.join(QLatin1Char('\n')));
    measure.setTextWidth(width);
    // setFixedSize() sets the outer size while the document measures only the inside, so the frame
    // is added once for each of the two opposite edges.
    const int frame = 2 * ui_.notes->frameWidth();
    ui_.notes->setFixedSize(width + frame, static_cast<int>(std::ceil(measure.size().height())) + frame);
    column->addWidget(ui_.notes);

    column->addSpacing(6);
    // A non-empty `support` text takes the place of the update instructions and is followed by the
    // page address. The same condition below leaves out the update button and labels the remaining
    // one "close".
    const QString how = support.isEmpty()
                            ? update_text("how")
                            : support + QLatin1Char('\n') + update_text("page", {{"url", update_qs(updater::PAGE_URL)}});
    ui_.how = widgets::plain_label(this, how);
    ui_.how->setWordWrap(true);
    ui_.how->setFixedWidth(WRAP_PIXELS);
    ui_.how->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(ui_.how);

    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    if (!manual) {
        buttons_[OfferAnswer::skip] = offer_button(this, update_text("skip"));
        row->addWidget(buttons_[OfferAnswer::skip]);
    }
    row->addStretch(1);
    if (support.isEmpty()) {
        buttons_[OfferAnswer::update] = offer_button(this, update_text("update"));
        theme::set_look(buttons_[OfferAnswer::update], theme::Look::Accent);
        row->addWidget(buttons_[OfferAnswer::update]);
    }
    buttons_[OfferAnswer::later] = offer_button(this, update_text(support.isEmpty() ? "later" : "close"));
    row->addWidget(buttons_[OfferAnswer::later]);
    column->addSpacing(6);
    column->addLayout(row);
    for (const auto& [answer, button] : buttons_) {
        // The lambda captures this plain copy because a structured binding cannot be captured
        // before C++20.
        const OfferAnswer said = answer;
        connect(button, &QPushButton::clicked, this, [this, said] { press(said); });
    }
    layout()->setSizeConstraint(QLayout::SetFixedSize);  // not resizable

    // The condition for choosing the update button must imply the one under which it was created:
    // operator[] on a missing answer would insert a null pointer, which the next lines
    // dereference. When `manual` is false the default is "later", so a stray Return does not start
    // an update.
    QPushButton* first = manual && support.isEmpty() ? buttons_[OfferAnswer::update] : buttons_[OfferAnswer::later];
    first->setDefault(true);
    first->setFocus(Qt::OtherFocusReason);
    setFocusProxy(nullptr);
}

// Only the first answer counts. done_ is set before QDialog::done() so that closeEvent() lets the
// resulting close through, and answer_ is set before it because the `finished` handler in run()
// copies it. The dialog result is Accepted whichever button was pressed, so callers need run()'s
// return value to tell the answers apart.
void OfferDialog::press(OfferAnswer answer) {
    if (done_) return;
    done_ = true;
    answer_ = answer;
    QDialog::done(QDialog::Accepted);
    deleteLater();
}

OfferAnswer OfferDialog::run() {
    QPointer<OfferDialog> alive(this);
    // The answer is kept outside the dialog because the dialog is normally gone when the loop
    // ends. It starts as "later", which is also what run() returns if the dialog is destroyed
    // unanswered, for example along with its parent.
    const std::shared_ptr<OfferAnswer> said = std::make_shared<OfferAnswer>(OfferAnswer::later);
    connect(this, &QDialog::finished, this, [this, said] { *said = answer_; });
    const QWidget* parent = parentWidget();
    // Under a hidden parent the dialog is not shown, but run() still waits below until it is
    // answered or destroyed.
    if (parent == nullptr || parent->isVisible()) {
        setWindowModality(Qt::ApplicationModal);
        show();
        raise();
        activateWindow();
    }
    // Showing the window may already process events, so an answer or a deletion can have happened
    // by now. Entering the loop after the dialog is gone would leave nothing to quit it.
    if (!alive.isNull() && !done_) {
        QEventLoop loop;
        connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return alive.isNull() ? *said : answer_;
}

void OfferDialog::keyPressEvent(QKeyEvent* event) {
    // Handled here because QDialog's own Escape would reject the dialog without going through
    // press().
    if (event->key() == Qt::Key_Escape) {
        press(OfferAnswer::later);
        return;
    }
    // Return acts on the focused push button only. With the focus elsewhere the key is swallowed,
    // so QDialog never presses the default button on its behalf.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); focused != nullptr) {
            focused->click();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void OfferDialog::closeEvent(QCloseEvent* event) {
    // The close that a button's answer makes goes through; the window's own
    // close button answers "later".
    if (done_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    press(OfferAnswer::later);
}

// ---------------------------------------------------------------------------
// The progress

ProgressDialog::ProgressDialog(QWidget* parent, const updater::Release& release,
                               std::shared_ptr<std::atomic<bool>> cancel_flag, std::function<void()> raise_modal,
                               std::function<void()> lower_modal)
    : QDialog(parent), release_(release), cancel_(std::move(cancel_flag)), lower_modal_(std::move(lower_modal)) {
    setWindowTitle(update_text("download_title"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(PADDING, PADDING, PADDING, PADDING);
    column->setSpacing(10);
    ui_.label = widgets::plain_label(this);
    // The window follows its content's size, so a minimum label width keeps it from jumping as the
    // received amount changes length.
    ui_.label->setMinimumWidth(QFontMetrics(ui_.label->font()).horizontalAdvance(QLatin1Char('0')) * PROGRESS_LABEL_CHARS);
    column->addWidget(ui_.label);
    ui_.bar = new QProgressBar(this);
    ui_.bar->setTextVisible(false);
    ui_.bar->setFixedWidth(PROGRESS_BAR_PIXELS);
    ui_.bar->setRange(0, 1000);
    column->addWidget(ui_.bar);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    ui_.cancel = new QPushButton(update_text("cancel"), this);
    connect(ui_.cancel, &QPushButton::clicked, this, [this] { cancel(); });
    row->addWidget(ui_.cancel);
    column->addLayout(row);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    update(0, release_.size);
    // Each raise is matched by a single lower, made by close_dialog() or the destructor, whichever
    // comes first; closed_ keeps the other from repeating it.
    if (raise_modal) raise_modal();
}

ProgressDialog::~ProgressDialog() {
    // Covers a dialog destroyed without close_dialog(), such as by its parent, so that the modal
    // state is still lowered.
    if (!closed_) {
        closed_ = true;
        if (lower_modal_) lower_modal_();
    }
}

// Returns at once, unlike OfferDialog::run(). Under a hidden parent the window stays hidden,
// though update() and cancel() keep working.
void ProgressDialog::present() {
    const QWidget* parent = parentWidget();
    if (parent == nullptr || parent->isVisible()) {
        setWindowModality(Qt::ApplicationModal);
        show();
    }
}

void ProgressDialog::update(std::int64_t received, std::int64_t total) {
    // A report that arrives between close_dialog() and the deferred deletion is dropped.
    if (closed_) return;
    const auto qs = [](const std::string& utf8) { return QString::fromStdString(utf8); };
    ui_.label->setText(update_text("downloading", {{"version", qs(release_.version)},
                                                   {"received", qs(updater::format_size(received))},
                                                   {"total", qs(updater::format_size(total))}}));
    // The bar counts thousandths of the size (a size may pass an int).
    const std::int64_t maximum = std::max<std::int64_t>(release_.size, 1);
    const std::int64_t at = std::clamp<std::int64_t>(received, 0, maximum);
    ui_.bar->setValue(static_cast<int>(at * 1000 / maximum));
}

// Only requests the stop: the window remains, with its button disabled, until the owner calls
// close_dialog(). Repeated calls do no harm, and a null flag is tolerated.
void ProgressDialog::cancel() {
    if (cancel_) *cancel_ = true;
    ui_.cancel->setEnabled(false);
}

// Repeat calls return early, so the modal state is lowered once. Deletion is deferred, which lets
// this be called from one of the dialog's own handlers.
void ProgressDialog::close_dialog() {
    if (closed_) return;
    closed_ = true;
    if (lower_modal_) lower_modal_();
    hide();
    deleteLater();
}

void ProgressDialog::keyPressEvent(QKeyEvent* event) {
    // QDialog would hide the window on Escape; here it must stay until the owner has seen the
    // cancel flag and closed it.
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
    // The title bar's close counts as a cancel request too, so the event is refused and the window
    // stays open.
    event->ignore();
    cancel();
}

}  // namespace quorvane::update_dialogs
