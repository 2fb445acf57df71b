// The update flow's texts and its two dialogs: the offer of a newer version
// and the progress of its download.
//
// Neither dialog touches the network or a file: the update controller
// (gui/window/update_controller.hpp) gives the offer a check's result and
// reads its answer, and feeds the progress dialog the download's progress;
// the progress dialog's cancel only sets the download's cancel flag.
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/core/update/updater.hpp"

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QTextEdit;
class QProgressBar;
class QPushButton;

namespace quorvane::update_dialogs {

// One text of the flow by its key (see the table in the source); an unknown
// key is a programming error (std::out_of_range).
QString update_text(std::string_view key);
// The text with each "{name}" replaced by its value.
QString update_text(std::string_view key, std::initializer_list<std::pair<std::string_view, QString>> values);

// The offer's answers.
enum class OfferAnswer { update, later, skip };
// "update", "later" or "skip".
std::string_view to_text(OfferAnswer answer);

inline constexpr int PADDING = 16;
inline constexpr int NOTES_WIDTH_CHARS = 64;
inline constexpr int NOTES_MIN_LINES = 3;
inline constexpr int NOTES_MAX_LINES = 13;
inline constexpr int WRAP_PIXELS = 470;
inline constexpr int PROGRESS_LABEL_CHARS = 56;
inline constexpr int PROGRESS_BAR_PIXELS = 420;

// The offer of a newer version: the versions, the download size, the notes
// and either how the update goes or why this copy cannot be replaced in
// place. `support` is that reason (empty when the update can be applied).
class OfferDialog : public QDialog {
public:
    OfferDialog(QWidget* parent, const updater::CheckResult& result, bool manual, const QString& support);

    // Shows the dialog over its parent (modal while the parent is shown) and
    // waits until it is gone; the answer ("later" unless a button said
    // otherwise).
    OfferAnswer run();

    // The notes as shown (the excerpt, or the no-notes text).
    const QString& notes_text() const { return notes_text_; }
    // The buttons by answer; a button the dialog does not have is absent.
    const std::map<OfferAnswer, QPushButton*>& buttons() const { return buttons_; }
    OfferAnswer answer() const { return answer_; }
    // A button's answer: recorded, then the dialog goes.
    void press(OfferAnswer answer);

    struct Widgets {
        QLabel* heading = nullptr;
        QLabel* current = nullptr;
        QLabel* latest = nullptr;
        QLabel* size = nullptr;
        QTextEdit* notes = nullptr;
        QLabel* how = nullptr;
    };
    const Widgets& ui() const { return ui_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Widgets ui_;
    QString notes_text_;
    std::map<OfferAnswer, QPushButton*> buttons_;
    OfferAnswer answer_ = OfferAnswer::later;
    bool done_ = false;
};

// What the update controller keeps of an open progress display: the real
// dialog, or a stand-in of a caller that watches it.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    // New text and bar at `received` of `total` bytes.
    virtual void update(std::int64_t received, std::int64_t total) = 0;
    // Closes the display; only the first call counts.
    virtual void close() = 0;
};

// The download's progress: a label, a bar whose maximum is the package size
// and a cancel button. While it is open it counts as a modal dialog of the
// window (`raise_modal` when it opens, `lower_modal` once when it closes) and
// holds the input.
class ProgressDialog : public QDialog {
public:
    ProgressDialog(QWidget* parent, const updater::Release& release, std::shared_ptr<std::atomic<bool>> cancel,
                   std::function<void()> raise_modal, std::function<void()> lower_modal);
    ~ProgressDialog() override;

    // Shows the dialog (not waiting).
    void present();
    void update(std::int64_t received, std::int64_t total);
    // Sets the cancel flag and disables the cancel button; the dialog stays
    // until the download ends. Also Escape and the window's close button.
    void cancel();
    // Lowers the modal count, lets the input go and destroys the dialog
    // (later); only the first call counts.
    void close_dialog();

    struct Widgets {
        QLabel* label = nullptr;
        QProgressBar* bar = nullptr;
        QPushButton* cancel = nullptr;
    };
    const Widgets& ui() const { return ui_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Widgets ui_;
    updater::Release release_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::function<void()> lower_modal_;
    bool closed_ = false;
};

}  // namespace quorvane::update_dialogs
