// Internals shared by the sources of the window: the worker of a job with its
// one-slot result, the running job's record, the hover text and the
// top-level window that hands its close button to the window object.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "quorvane/gui/window/gui.hpp"

namespace quorvane::gui::detail {

// A core text (code points) as a toolkit string.
inline QString from_text(TextView text) { return QString::fromStdU32String(std::u32string(text)); }

// What the worker hands back: the result, or the error it raised.
struct Outcome {
    bool ok = false;
    std::any result;
    std::exception_ptr error;
};

// The one-slot result of a job: written once by the worker, taken once by
// the poll, both under the lock.
class ResultSlot {
public:
    void put(Outcome outcome) {
        std::lock_guard lock(mutex_);
        outcome_ = std::move(outcome);
    }
    std::optional<Outcome> take() {
        std::lock_guard lock(mutex_);
        std::optional<Outcome> taken = std::move(outcome_);
        outcome_.reset();
        return taken;
    }

private:
    std::mutex mutex_;
    std::optional<Outcome> outcome_;
};

// A worker thread of one job; joined when its result is taken or when the
// window goes.
struct Worker {
    std::uint64_t token = 0;
    std::thread thread;
};

struct RunningJob {
    std::uint64_t token = 0;
    Job job;  // on_finished already runs at most once
    std::shared_ptr<ResultSlot> slot;
    QString previous_status;
};

// Wraps a callback so that it runs at most once, however many paths reach it.
std::function<void()> _once(std::function<void()> callback);

// What a document flow keeps from its start: the open document and the
// document epoch, the flow's language and its end notification, which runs
// at most once. The flow is current while that document is still the open
// one and the caller's own test, when given, agrees.
class FlowGuard {
public:
    FlowGuard(Quorvane& owner, std::function<void()> on_finished, const std::optional<std::string>& code,
              std::function<bool()> is_current);

    std::shared_ptr<editor::Editor> origin;
    std::uint64_t epoch = 0;
    std::string language;
    std::function<void()> notify;
    std::function<bool()> current;

    // Ends the flow: the notification runs; answers false.
    bool stop() const;
    // The unapplied-inputs question (OK/Cancel with the count): true to go
    // on. Otherwise the flow has stopped: it is no longer current, or Cancel
    // was chosen, which shows the cancel text.
    bool drafts_question(std::size_t count, std::string_view title, std::string_view question,
                         std::string_view cancelled) const;

private:
    Quorvane* window_;
};

// The hover text of one widget: it appears 500 ms after the pointer enters,
// reading its text from the callable each time, and goes when the pointer
// leaves or a button is pressed.
class Tooltip : public QObject {
public:
    Tooltip(QWidget* widget, std::function<QString()> text);
    ~Tooltip() override;
    bool shown() const { return !label_.isNull() && label_->isVisible(); }
    // The label shown (tests).
    QLabel* label() const { return label_.data(); }
    // Cancels a pending appearance and removes a shown text.
    void dismiss();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void appear();

    QPointer<QWidget> widget_;
    std::function<QString()> text_;
    QTimer timer_;
    QPointer<QLabel> label_;
};

// The top-level window: its close button asks the window object, which may
// refuse; it reports its own size changes.
class RootWindow : public QMainWindow {
public:
    explicit RootWindow(Quorvane* owner) : owner_(owner) {}
    void forget_owner() { owner_ = nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Quorvane* owner_;
};

// The text of an error held in an exception pointer.
QString error_text(const std::exception_ptr& error);
// Whether the error is an EditorError.
bool is_editor_error(const std::exception_ptr& error);

QString qs(std::string_view utf8);

// A label in a colour of its own.
QLabel* coloured_label(const QString& text, std::string_view colour, QWidget* parent);
// A secondary, wrapping, left-aligned note.
QLabel* note(const QString& text, QWidget* parent);
// A tab of a later stage: its frame with one note saying it is not offered.
QWidget* placeholder_page(const QString& what, QWidget* parent);

}  // namespace quorvane::gui::detail
