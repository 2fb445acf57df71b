// Recovery copies in the window: when a copy of the open document's unsaved
// edits is due, how its texts are captured on the main thread and written by
// the one writer thread, how the copy follows the document (another
// document, a save, the window's end), the start-up listing of copies left
// by earlier sessions, the File menu's "復旧ファイル…", and restoring or
// discarding a copy from the recovery dialog.
//
// Copies exist only for a document opened from a file. A window built
// without a recovery store keeps none and says nothing; a store whose folder
// fails the folder rule turns recovery off for the session, with a start-up
// notice.
//
// Timing: a copy is due 30 s after the last change and at the latest 120 s
// after the first change no copy has taken yet (`WriteSchedule`); one due
// while a job runs is tried again every 1000 ms; the writer's results are
// polled every 50 ms. Captures and releases queue in order and run one at a
// time; a capture waits while a job runs, so the writer never meets an
// editor a job is changing.
//
// Threads: everything here runs on the main thread except the store's
// `write`, which runs on the writer thread on a `RecoveryDocument` the main
// thread does not touch until that write's result is collected.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvane/core/local/recovery.hpp"
#include "quorvane/core/local/recovery_writer.hpp"
#include "quorvane/core/local/settings.hpp"
#include "quorvane/gui/dialogs/recovery_dialog.hpp"
#include "quorvane/gui/window/window_host.hpp"

class QTimer;

namespace quorvane::gui {

inline constexpr double RECOVERY_DEBOUNCE_SECONDS = 30.0;
inline constexpr double RECOVERY_MAX_SECONDS = 120.0;
inline constexpr double RECOVERY_SHUTDOWN_SECONDS = 5.0;
inline constexpr int RECOVERY_POLL_MS = 50;
inline constexpr int RECOVERY_RETRY_MS = 1000;

class RecoveryHost : public QObject, public WindowPart {
public:
    // Checks the store's folder: a problem turns recovery off for the session.
    explicit RecoveryHost(WindowHost& host);
    ~RecoveryHost() override;

    void build() override;
    // Notes the open document's state (arms the due timer or releases the
    // copy) and follows the busy state in the dialog.
    void update_controls() override;
    QString document_note() const override;
    void shutdown() override;

    // The File menu's "復旧ファイル…": lists the copies as a job.
    void open_recovery_dialog();
    // Restores a copy (the leave flow, then a load job) or discards one.
    void restore(const recovery::RecoveryEntry& entry);
    void discard(const recovery::RecoveryEntry& entry);

    // Tests: a shorter schedule and retry.
    void set_timing(double debounce, double max_wait, int retry_ms = RECOVERY_RETRY_MS);

    // Whether copies are kept in this session.
    bool enabled() const { return store_ != nullptr; }
    // The folder rule's problem; empty when fine.
    const std::string& problem() const { return problem_; }
    // This session's copy of the open document, when the last write left one.
    const std::optional<std::filesystem::path>& own() const { return own_; }
    // A write runs or a request waits.
    bool pending() const { return writing_.has_value() || !wants_.empty(); }
    recovery_dialog::RecoveryDialog* dialog() const { return dialog_.data(); }

private:
    enum class Action { capture, release };
    struct Token {
        std::shared_ptr<recovery::RecoveryDocument> document;
        bool dirty = false;
    };
    // The noted state of the open document: its editor, revision and dirty
    // mark (a save makes it clean without a new revision).
    struct Signature {
        const editor::Editor* editor = nullptr;
        std::uint64_t revision = 0;
        bool dirty = false;
        bool operator==(const Signature&) const = default;
    };
    struct Restored {
        std::uint64_t epoch = 0;
        recovery::RecoveryEntry entry;
    };

    void _recovery_note_state();
    void _recovery_switch();
    void _arm();
    void _tick();
    void _request(Action action, const std::shared_ptr<recovery::RecoveryDocument>& document);
    void _pump();
    void _write(const std::shared_ptr<recovery::RecoveryDocument>& document);
    void _ensure_poll();
    void _poll();
    void _recovery_listed(std::vector<recovery::RecoveryEntry> entries, bool startup);
    void _list(bool startup, std::function<void()> on_finished);
    void _restore_loaded(std::shared_ptr<editor::Editor> restored, const recovery::RecoveryEntry& entry,
                         const QPointer<recovery_dialog::RecoveryDialog>& asking);
    std::shared_ptr<recovery::RecoveryDocument> _document();

    WindowHost& host_;
    bool present_ = false;  // a store was given
    std::shared_ptr<const recovery::RecoveryStore> store_;
    std::string problem_;
    std::unique_ptr<recovery::RecoveryWriter> worker_;
    std::uint64_t counter_ = 0;
    std::map<std::uint64_t, Token> tokens_;
    std::optional<std::uint64_t> writing_;
    std::deque<std::pair<Action, std::shared_ptr<recovery::RecoveryDocument>>> wants_;
    settings::WriteSchedule schedule_{RECOVERY_DEBOUNCE_SECONDS, RECOVERY_MAX_SECONDS};
    int retry_ms_ = RECOVERY_RETRY_MS;
    std::shared_ptr<recovery::RecoveryDocument> doc_;
    std::uint64_t doc_epoch_ = 0;
    bool doc_written_ = false;
    std::optional<Signature> signature_;
    QTimer* timer_ = nullptr;
    QTimer* poll_ = nullptr;
    std::optional<std::filesystem::path> own_;
    std::optional<Restored> restored_;
    std::set<std::string> warned_;
    QPointer<recovery_dialog::RecoveryDialog> dialog_;
};

}  // namespace quorvane::gui
