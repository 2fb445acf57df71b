// The recovery dialog: a non-modal window over the main window that lists
// the recovery copies left by earlier sessions and offers to restore one
// (only one without a problem) or to discard one (any, after a question whose
// default is No).
//
// It never holds the Editor and never touches a file: the window gives it the
// entries and the callables that run the restore and the discard as jobs, and
// tells it when an entry is gone (`forget`) or the busy state changed
// (`update_buttons`). "後で" and the window's close button close it; the
// window then forgets it.
#pragma once

#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/local/recovery.hpp"

class QCloseEvent;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace quorvane::recovery_dialog {

inline constexpr int WRAP_WIDTH = 640;
inline constexpr int VISIBLE_ROWS = 8;
// The note under the list.
inline constexpr std::string_view NOTE_COLOUR = "#8a4c19";

// The recovery texts as the window shows them: one text by its key, with its
// "{name}" placeholders filled in (the recovery host's texts too).
QString text_of(std::string_view key, std::initializer_list<std::pair<std::string_view, std::string>> values = {});

struct Actions {
    // Restores an entry without a problem.
    std::function<void(const recovery::RecoveryEntry&)> restore;
    // Discards an entry the user confirmed.
    std::function<void(const recovery::RecoveryEntry&)> discard;
    // The discard question (title, text) over the dialog; true for Yes, and
    // No is the default.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask;
    // Whether a job runs now.
    std::function<bool()> busy;
    // The dialog closes ("後で" or the close button).
    std::function<void()> closed;
};

class RecoveryDialog : public QWidget {
public:
    RecoveryDialog(QWidget* parent, std::vector<recovery::RecoveryEntry> entries, Actions actions);
    ~RecoveryDialog() override;
    RecoveryDialog(const RecoveryDialog&) = delete;
    RecoveryDialog& operator=(const RecoveryDialog&) = delete;

    // Shows these entries (rows e0, e1, … in their order) and selects the
    // first.
    void set_entries(std::vector<recovery::RecoveryEntry> entries);
    // Removes the row of the entry at `path`, if shown.
    void forget(const std::filesystem::path& path);
    // Enables the buttons for the selection and the busy state; shows the
    // selected entry's problem.
    void update_buttons();
    void restore();
    void discard();
    // Closes the dialog (once, however often asked); the window forgets it.
    void later();

    const std::vector<recovery::RecoveryEntry>& entries() const { return entries_; }
    std::optional<recovery::RecoveryEntry> selected() const;

    struct Widgets {
        QLabel* intro = nullptr;
        QTreeWidget* tree = nullptr;
        QLabel* note = nullptr;
        QPushButton* restore = nullptr;
        QPushButton* discard = nullptr;
        QPushButton* later = nullptr;
    };
    const Widgets& ui() const { return ui_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fill();

    std::vector<recovery::RecoveryEntry> entries_;
    Actions actions_;
    Widgets ui_;
    bool closing_ = false;
};

}  // namespace quorvane::recovery_dialog
