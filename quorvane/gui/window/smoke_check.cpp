/*
 * Runs a fixed series of checks through the real window and writes the outcome as a JSON report.
 * `run` tests the report path, makes the application, lets `run_checks` fill the report and writes
 * it once the application is gone. One `Session` goes through the checks in order on one hidden
 * window; several of them build on the document and selection left by those before, and the first
 * failure ends the series. Errors shown by the window and exceptions thrown in callbacks gather in
 * one list, which `drain` turns into a failure.
 */
#include "quorvane/gui/window/smoke_check.hpp"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtGlobal>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include <nlohmann/json.hpp>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/tls_runtime.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/edits/properties.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/map/geo_lines.hpp"
#include "quorvane/core/map/map_tiles.hpp"
#include "quorvane/core/mission/localization.hpp"
#include "quorvane/core/mission/zones.hpp"
#include "quorvane/core/update/updater_stage.hpp"
#include "quorvane/gui/look/qt_language.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/window/briefing_tab.hpp"
#include "quorvane/gui/window/detail_forms.hpp"
#include "quorvane/gui/window/group_tab.hpp"
#include "quorvane/gui/window/map_host.hpp"
#include "quorvane/gui/window/read_only_tabs.hpp"
#include "quorvane/gui/window/window.hpp"

namespace quorvane::gui::smoke_check {

namespace fs = std::filesystem;

// `run_all` pairs these names with its methods by index, so a name that is inserted or moved here
// needs the same change there.
const std::vector<std::string> CHECK_NAMES = {
    "native-widgets-and-demo",
    "bulk-radio-undo-redo",
    "multiple-copy-paste",
    "read-only-reference-inspection",
    "typed-unit-properties",
    "typed-zone-geometry",
    "save-reopen-original-unchanged",
    "briefing-direct-and-dictionary-undo-redo-reopen",
    "group-translation-rotation-undo-redo",
    "bundled-natural-earth-lines",
    "online-map-tls-runtime",
};

namespace {

// A check whose condition does not hold.
class CheckFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws on the first condition that does not hold, which ends the whole run, since no check
// catches it; `run_all` turns it into the report's error.
void require(bool condition, const std::string& what) {
    if (!condition) throw CheckFailure(what);
}

std::string type_name(const std::type_info& type) {
    std::string name = type.name();
#if defined(__GNUC__)
    int status = 0;
    // `__cxa_demangle` allocates its result with malloc, so the pointer has to release it with
    // `free`. When demangling fails, the raw name stays.
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                          &std::free);
    if (status == 0 && readable) name = readable.get();
#endif
    return name;
}

std::string utf8(const QString& text) { return text.toStdString(); }

// Where the application that `run` makes reports an exception thrown out of
// a callback (a slot, a timer, an event handler).
std::function<void(const std::string&)>* callback_errors = nullptr;

// Catches what a slot, timer or event handler throws before it can unwind through Qt's event loop,
// which is not made for exceptions. The text goes to the running session, whose next `drain` fails
// with it, so the error is tied to a check instead of ending the program.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            // The pointer is set only while the checks run, hence the null test.
            if (callback_errors != nullptr) (*callback_errors)(error.what());
        } catch (...) {
            if (callback_errors != nullptr) (*callback_errors)("an exception of an unknown type");
        }
        // Reached only after an exception; the event counts as not handled.
        return false;
    }
};

std::string cxx_runtime() {
    // Clang is tested first because it defines `__GNUC__` as well and would otherwise be reported
    // as GCC. The library is tested separately, since clang can be used with either libstdc++ or
    // libc++.
    std::string text;
#if defined(__clang__)
    text = "clang " __clang_version__;
#elif defined(__GNUC__)
    text = "GCC " __VERSION__;
#else
    text = "C++";
#endif
#if defined(_GLIBCXX_RELEASE)
    text += " / libstdc++ " + std::to_string(_GLIBCXX_RELEASE);
#elif defined(_LIBCPP_VERSION)
    text += " / libc++ " + std::to_string(_LIBCPP_VERSION);
#endif
    return text;
}

QByteArray sha256_of(const fs::path& file) {
    // Binary mode, so the hash covers the bytes as stored, without any conversion of line ends.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    return QCryptographicHash::hash(QByteArrayView(data.data(), static_cast<qsizetype>(data.size())),
                                    QCryptographicHash::Sha256);
}

void write_file(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Tested after the close, because buffered bytes may reach the disk only then; a full disk
    // would go unnoticed if the stream were tested right after the write.
    require(out.good(), "could not write " + file.string());
}

// A folder of its own under the system's temporary folder, removed at the end.
fs::path smoke_folder(QTemporaryDir& folder) {
    require(folder.isValid(), "could not make a temporary folder");
    return fs::path(folder.path().toStdString());
}

// QTemporaryDir replaces the six X with characters of its own, so runs side by side get different
// folders.
std::string temporary_template() { return utf8(QDir::tempPath() + QStringLiteral("/quorvane-smoke-XXXXXX")); }

// Compares the last keys of `path` with `tail`. An empty key in `tail` accepts any step, number or
// text; every other key has to be a text step that is equal. A path shorter than `tail` never
// matches, which also keeps the iterator below inside the path.
bool ends_with(const fields::FieldPath& path, const std::vector<std::u32string_view>& tail) {
    if (path.size() < tail.size()) return false;
    auto at = path.end() - static_cast<std::ptrdiff_t>(tail.size());
    for (const std::u32string_view key : tail) {
        if (!key.empty() && (!at->is_text() || at->text() != key)) return false;
        ++at;
    }
    return true;
}

std::map<std::string, Text> field_values(const editor::Editor& document) {
    std::map<std::string, Text> values;
    // A field without a value is left out rather than stored as empty text, so comparing two of
    // these maps tells a missing field from an empty one.
    for (const localization::BriefingField& field : localization::describe_localization(document, "DEFAULT"))
        if (field.value) values[field.field] = *field.value;
    return values;
}

// The bytes of every member but the mission and the DEFAULT dictionary.
std::map<Text, std::string> other_members(const editor::Editor& document) {
    std::map<Text, std::string> members;
    for (const archive::ArchiveMember& member : document.archive().members())
        if (member.name != U"mission" && member.name != U"l10n/DEFAULT/dictionary") members[member.name] = member.data;
    return members;
}

// One run of the checks over one hidden window.
class Session {
public:
    explicit Session(Report& report) : report_(report) {}

    // Makes the window, sends its errors to `captured_`, runs the checks and takes everything down
    // again in the reverse order. No exception from a check leaves this method: each ends up in
    // the report's state, type and message.
    void run_all() {
        Quorvane window;
        window_ = &window;
        window.root()->hide();
        hooks_kept_ = window.hooks().error;
        // Errors the window would show are kept as text instead, and the next `drain` fails with
        // them.
        window.hooks().error = [this](const QString& title, const QString& text) {
            captured_.push_back(utf8(title) + ": " + utf8(text));
        };
        std::function<void(const std::string&)> sink = [this](const std::string& text) { captured_.push_back(text); };
        // Points at a local function object, so it has to be set back to null before this method
        // returns.
        callback_errors = &sink;
        try {
            // The order is part of the checks: the first one opens the demo document, and the
            // paste check counts on the two groups selected by the radio check.
            const std::vector<std::pair<std::string, void (Session::*)()>> checks = {
                {CHECK_NAMES[0], &Session::native_widgets_and_demo},
                {CHECK_NAMES[1], &Session::bulk_radio_undo_redo},
                {CHECK_NAMES[2], &Session::multiple_copy_paste},
                {CHECK_NAMES[3], &Session::read_only_reference_inspection},
                {CHECK_NAMES[4], &Session::typed_unit_properties},
                {CHECK_NAMES[5], &Session::typed_zone_geometry},
                {CHECK_NAMES[6], &Session::save_reopen_original_unchanged},
                {CHECK_NAMES[7], &Session::briefing_undo_redo_reopen},
                {CHECK_NAMES[8], &Session::group_translation_rotation},
                {CHECK_NAMES[9], &Session::bundled_lines},
                {CHECK_NAMES[10], &Session::online_map_tls},
            };
            for (const auto& [name, check] : checks) {
                (this->*check)();
                // Added only after the check returned, so on a failure the list ends just before
                // the failing check: if the zone check fails, the report holds the five names
                // ahead of it.
                report_.checks.push_back(name);
            }
            report_.state = "pass";
        } catch (const CheckFailure& failure) {
            // Has to come before the `std::exception` handler, which would catch this derived type
            // too and report its demangled name instead of the plain one.
            fail("CheckFailure", failure.what());
        } catch (const std::exception& error) {
            fail(type_name(typeid(error)), error.what());
        } catch (...) {
            fail("unknown", "");
        }
        callback_errors = nullptr;
        window.hooks().error = hooks_kept_;
        window._destroy_window();
        // Lets events posted by the closing run while the window object still exists.
        QCoreApplication::processEvents();
        window_ = nullptr;
    }

private:
    // Leaves the names of the checks already passed in the report, so a reader sees how far the
    // run came.
    void fail(const std::string& type, const std::string& message) {
        report_.state = "fail";
        report_.error_type = type;
        report_.error = message;
    }

    Quorvane& window() { return *window_; }
    const editor::Editor& document() {
        // Fails the check instead of dereferencing a null editor.
        require(window().editor() != nullptr, "no document is open");
        return *window().editor();
    }
    GroupTab& groups() { return window().group_tab(); }

    static void process() { QCoreApplication::processEvents(); }

    // Lets the window's job end (20 s at most), then fails on anything
    // captured since the last wait.
    void drain() {
        const auto start = std::chrono::steady_clock::now();
        while (window().busy() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            // The loop has to process events itself: a job's result comes back on this thread, and
            // without them the window would stay busy until the limit. The 10 ms sleep keeps the
            // wait from using a whole core.
            process();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Joins the captured errors instead of throwing at once, so the message also shows what
        // went wrong before the time ran out.
        if (window().busy()) captured_.push_back("a job ran longer than 20 s");
        if (!captured_.empty()) {
            std::string message;
            for (const std::string& text : captured_) message += (message.empty() ? "" : "; ") + text;
            // Emptied before the throw, so the same errors are not reported twice.
            captured_.clear();
            throw CheckFailure(message);
        }
        // One more round for events posted as the job ended. An error captured here is reported by
        // the next `drain`.
        process();
    }

    void select_rows(const std::vector<int>& rows) {
        QTreeWidget* tree = groups().ui().group_tree;
        // The rows given replace the earlier selection instead of adding to it.
        tree->clearSelection();
        for (const int row : rows) {
            require(row < tree->topLevelItemCount(), "the group list has too few rows");
            tree->topLevelItem(row)->setSelected(true);
        }
        process();
    }

    static void press(QPushButton* button, const std::string& what) {
        // Clicking a disabled button does nothing in Qt and gives no sign of it, so without this
        // test a check would go on as if the action had run.
        require(button != nullptr && button->isEnabled(), what + " is not available");
        button->click();
    }

    void native_widgets_and_demo() {
        const std::string bytes = demo::create_demo_bytes();
        // Puts the demo in the window straight from memory, without a file. The checks that use
        // the window all work on this document and on the edits made to it so far.
        window().set_editor(std::make_shared<editor::Editor>(archive::MissionArchive::from_bytes(bytes)));
        process();
        require(groups().ui().group_tree->topLevelItemCount() == 4 && groups().rows().size() == 4,
                "the group list does not show the demo's 4 groups");
    }

    void bulk_radio_undo_redo() {
        select_rows({0, 1});
        const CompactText kept = document().text();
        groups().ui().frequency_var->set(QStringLiteral("253.025"));
        press(groups().ui().apply_button, "the radio card's apply");
        // The edit runs as a job; reading the document before it has ended would still see the old
        // frequency.
        drain();
        const auto& read = document().groups();
        require(read.size() >= 2, "the demo lost groups");
        // Rows 0 and 1 are taken to be the document's first two groups. The small tolerance allows
        // for 253.025 having no exact binary value.
        for (std::size_t at = 0; at < 2; ++at)
            require(read[at].frequency && std::abs(*read[at].frequency - 253.025) < 1e-9,
                    "a selected group's frequency is not 253.025 MHz");
        press(window().ui().undo_button, "undo");
        drain();
        require(document().text() == kept, "undo did not restore the mission text");
        // Ends on the redo, so the following checks start from the edited document.
        press(window().ui().redo_button, "redo");
        drain();
    }

    void multiple_copy_paste() {
        press(groups().ui().copy_button, "copy");
        process();
        press(groups().ui().paste_button, "paste");
        drain();
        // The two groups selected by the radio check are still the ones copied: 4 + 2 = 6.
        require(document().groups().size() == 6, "the mission does not have 6 groups after the paste");
    }

    void read_only_reference_inspection() {
        const CompactText kept = document().text();
        const std::vector<std::string> history = document().history();
        ReadOnlyTabs& tabs = window().read_only_tabs();
        press(tabs.ui().reference_button, "the reference check");
        drain();
        require(tabs.ui().reference_tree->topLevelItemCount() >= 1, "the reference check shows no row");
        // The history is compared as well as the text, because a step that changes nothing would
        // leave the text equal.
        require(document().text() == kept && document().history() == history,
                "the reference check changed the mission or its history");
    }

    void typed_unit_properties() {
        select_rows({0});
        // Takes the first entry of `rows()` to be the group shown in row 0.
        const editor::GroupInfo group = groups().rows().begin()->second;
        DetailForms& forms = window().part<DetailForms>();
        const DetailForms::Form& form = forms.form(detail_forms::FormMode::properties);
        const fields::FieldPath* path = nullptr;
        // Looks for a path that ends in `units`, the number 1 and `skill`. The length is tested
        // first, so that the index two from the end exists.
        for (const DetailForms::ShownField& field : form.specs)
            if (field.path.size() >= 3 && ends_with(field.path, {U"units", U"", U"skill"}) &&
                field.path[field.path.size() - 2].is_integer() && field.path[field.path.size() - 2].number() == 1) {
                path = &field.path;
                break;
            }
        require(path != nullptr, "the properties form shows no skill of unit 1");
        // A copy, because `path` points into the form's own list, which a rebuild of the form may
        // replace.
        const fields::FieldPath skill = *path;
        form.values.at(skill)->set(QStringLiteral("Excellent"));
        press(form.apply, "the properties form's apply");
        drain();
        bool found = false;
        // Reads the value back from the document and not from the form, where the typed text would
        // stand even if the apply had changed nothing.
        for (const properties::PropertySpec& spec : properties::describe_properties(document(), group.selector))
            if (spec.path.size() >= 3 && ends_with(spec.path, {U"units", U"", U"skill"}) &&
                spec.path[spec.path.size() - 2].is_integer() && spec.path[spec.path.size() - 2].number() == 1)
                found = spec.value == "Excellent";
        require(found, "unit 1's skill is not Excellent");
    }

    void typed_zone_geometry() {
        DetailForms& forms = window().part<DetailForms>();
        const DetailForms::Form& form = forms.form(detail_forms::FormMode::zones);
        const fields::FieldPath* path = nullptr;
        // Takes the first field whose last key is `radius`; the check below then expects the new
        // value in the document's first zone.
        for (const DetailForms::ShownField& field : form.specs)
            if (ends_with(field.path, {U"radius"})) {
                path = &field.path;
                break;
            }
        require(path != nullptr, "the zone form shows no radius");
        const fields::FieldPath radius = *path;
        form.values.at(radius)->set(QStringLiteral("1250"));
        press(form.apply, "the zone form's apply");
        drain();
        const std::vector<zones::ZoneInfo> read = zones::describe_zones(document());
        // The zone has to keep its ID through the edit. The empty test comes first, as `front`
        // needs an element.
        require(!read.empty() && read.front().id == 1, "trigger zone 1 lost its zoneId");
        bool found = false;
        // The value is compared as text, so 1250 written in another form, such as 1250.0, would
        // fail.
        for (const fields::FieldSpec& field : read.front().fields)
            if (ends_with(field.path, {U"radius"})) found = field.value == "1250";
        require(found, "trigger zone 1's radius is not 1250");
    }

    // Works on files and editors of its own, apart from the window's document. All of it runs
    // directly on this thread, so there is no job to wait for.
    void save_reopen_original_unchanged() {
        QTemporaryDir temporary(QString::fromStdString(temporary_template()));
        const fs::path folder = smoke_folder(temporary);
        const fs::path source = folder / "source.miz";
        write_file(source, demo::create_demo_bytes());
        // Taken before the file is opened and compared after the save, so a change made by either
        // would show.
        const QByteArray before = sha256_of(source);
        editor::Editor edited = editor::Editor::open(source);
        const std::vector<editor::GroupRef> first = {editor::GroupRef(edited.groups().front())};
        // Gives the saved file a content that differs from the source; otherwise a save that
        // merely copied the source would pass.
        editor::set_frequency(edited, first, editor::Value(Text(U"254")));
        const fs::path saved = edited.save_as(folder / "saved.miz");
        const editor::Editor reopened = editor::Editor::open(saved);
        require(reopened.text() == edited.text(), "the saved mission reads back differently");
        require(sha256_of(source) == before, "the source file changed");
    }

    // Edits two briefing fields that are stored differently, `sortie` in the dictionary and
    // `descriptionText` directly in the mission, and applies them as one step. Undo, redo and a
    // save with reopening then each have to treat both together, and everything else in the
    // archive has to stay as it was.
    void briefing_undo_redo_reopen() {
        BriefingTab& tab = window().part<BriefingTab>();
        const CompactText kept_mission = document().text();
        const CompactText kept_dictionary = document().member_text(U"l10n/DEFAULT/dictionary");
        const std::map<Text, std::string> kept_members = other_members(document());
        const std::size_t steps = document().history().size();

        choose_field(tab, "sortie");
        require(tab.record("sortie") != nullptr && tab.record("sortie")->source == localization::FieldSource::dictionary,
                "sortie is not read from the dictionary");
        require(!tab.ui().text->isReadOnly(), "the briefing text box is not editable");
        // The Japanese characters and the line break below have to survive the writing, the save
        // and the reading back in both ways of storing.
        const Text sortie = U"Smoke sortie 合成";
        const Text situation = U"Smoke situation\n二行目";
        tab.ui().text->setPlainText(QString::fromStdU32String(sortie));

        choose_field(tab, "descriptionText");
        require(tab.record("descriptionText") != nullptr &&
                    tab.record("descriptionText")->source == localization::FieldSource::direct,
                "descriptionText is not stored in the mission");
        // Leaving the field is what has to turn typed text into a draft. The description has not
        // been touched yet, so exactly one entry is expected.
        const briefing_tab::Drafts expected = {{{"DEFAULT", "sortie"}, sortie}};
        require(tab.drafts() == expected, "the drafts do not hold exactly the sortie");
        tab.ui().text->setPlainText(QString::fromStdU32String(situation));

        // Applies the `sortie` draft together with the text still in the box for the current
        // field.
        press(tab.ui().apply, "the briefing apply");
        drain();
        // Two fields but one step, so that a single undo takes both back.
        require(document().history().size() == steps + 1, "the briefing apply did not record one step");
        require(tab.drafts().empty(), "a briefing draft is left");
        std::map<std::string, Text> applied = field_values(document());
        require(applied["sortie"] == sortie && applied["descriptionText"] == situation,
                "the briefing fields do not read back as typed");
        // Only the DEFAULT texts were edited; another language's dictionary must not follow.
        require(document().member_text(U"l10n/JP/dictionary") == text::from_utf8(demo::DEMO_DICTIONARY_JP),
                "the JP dictionary changed");

        press(window().ui().undo_button, "undo");
        drain();
        require(document().text() == kept_mission &&
                    document().member_text(U"l10n/DEFAULT/dictionary") == kept_dictionary,
                "undo did not restore the mission and the dictionary");
        // The description is still the chosen field, so the box has to follow the undo and not
        // keep the typed text.
        require(tab.ui().text->toPlainText() == QStringLiteral("Synthetic Quorvane demo; validate in DCS before use."),
                "the text box does not show the restored description");

        press(window().ui().redo_button, "redo");
        drain();
        require(field_values(document()) == applied, "redo did not bring the briefing back");
        require(tab.ui().text->toPlainText() == QString::fromStdU32String(situation),
                "the text box does not show the redone description");

        QTemporaryDir temporary(QString::fromStdString(temporary_template()));
        const fs::path folder = smoke_folder(temporary);
        // The save writes the editor from this thread: the background
        // analyses of the last edit end first, so nothing reads it meanwhile.
        window().jobs().settle_follow_ups(true);
        const fs::path saved = window().editor()->save_as(folder / "briefing.miz");
        const editor::Editor reopened = editor::Editor::open(saved);
        require(reopened.text() == document().text(), "the saved briefing mission reads back differently");
        require(field_values(reopened) == applied, "the saved briefing fields read back differently");
        require(reopened.member_text(U"l10n/DEFAULT/dictionary") == document().member_text(U"l10n/DEFAULT/dictionary"),
                "the saved DEFAULT dictionary reads back differently");
        // Compares the members that the briefing edit has no reason to touch, byte for byte, with
        // those noted before it.
        require(other_members(reopened) == kept_members, "another member's bytes changed");
    }

    // Finds the row by the field name stored in its user data, so the check does not depend on the
    // row's position or shown label.
    void choose_field(BriefingTab& tab, const QString& field) {
        QTreeWidget* list = tab.ui().field_list;
        QTreeWidgetItem* row = nullptr;
        for (int at = 0; at < list->topLevelItemCount(); ++at)
            if (list->topLevelItem(at)->data(0, Qt::UserRole).toString() == field) row = list->topLevelItem(at);
        require(row != nullptr, "the briefing list has no row " + utf8(field));
        list->setCurrentItem(row);
        // Called outright, so the field is taken up even when the row was current already and Qt
        // signals no change.
        tab._briefing_field_changed();
        process();
    }
    void choose_field(BriefingTab& tab, const char* field) { choose_field(tab, QString::fromUtf8(field)); }

    // The group's own x or y as written, or nothing when it is no number.
    std::optional<std::string> group_number(const editor::Selector& group, const char32_t* key) {
        editor::Selector path = group;
        path.emplace_back(key);
        const lua::Node* node = document().document()->lookup(path);
        if (node == nullptr || node->as<lua::LuaNumber>() == nullptr) return std::nullopt;
        // Answers the number as it is spelled in the mission text, so the callers compare digits
        // and not rounded values.
        return text::u8(document().document()->source(node));
    }

    void group_translation_rotation() {
        QTreeWidget* tree = groups().ui().group_tree;
        int row = -1;
        // The item's user data is the key into `rows()`, which leads to the group ID. The loop
        // stops at the first match, and a row of -1 means that none was found.
        for (int at = 0; at < tree->topLevelItemCount() && row < 0; ++at) {
            const auto found = groups().rows().find(tree->topLevelItem(at)->data(0, Qt::UserRole).toInt());
            if (found != groups().rows().end() && found->second.group_id == 2) row = at;
        }
        require(row >= 0, "the group list has no group with ID 2");
        select_rows({row});
        MapHost& map = window().part<MapHost>();
        const auto& page = map.ui();
        require(map.summary() && map.summary()->translatable() && map.summary()->rotatable(),
                "the move and rotate tab does not allow moving and rotating group 2");
        const editor::Selector group = window().selected().at(0);
        // Noted before the move; the second undo has to arrive at exactly this text.
        const CompactText start = document().text();
        const std::size_t history = document().history().size();
        page.values[MapHost::dx]->set(QStringLiteral("25"));
        page.values[MapHost::dy]->set(QStringLiteral("-10"));
        press(page.translate, "the move button");
        drain();
        // The move adds 25 to x and -10 to y, so the group is expected to have stood at x 3000, y
        // 3000.
        require(group_number(group, U"x") == "3025" && group_number(group, U"y") == "2990",
                "group 2 is not at x 3025, y 2990 after the move");
        require(document().history().size() == history + 1, "the move did not record one step");
        const CompactText moved = document().text();
        press(page.pivot, "the pivot button");
        page.values[MapHost::degrees]->set(QStringLiteral("90"));
        press(page.rotate, "the rotate button");
        drain();
        // Only asks that the text differs; the place and heading after the turn are not compared.
        require(document().text() != moved, "the rotation changed nothing");
        require(document().history().size() == history + 2, "the rotation did not record one step");
        // Two undos go back over the rotation and then the move. The one redo brings back only the
        // move, so each step has to be separate in the history.
        press(window().ui().undo_button, "undo");
        drain();
        require(document().text() == moved, "undo did not bring back the moved text");
        press(window().ui().undo_button, "undo");
        drain();
        require(document().text() == start, "undo did not bring back the text before the move");
        press(window().ui().redo_button, "redo");
        drain();
        require(document().text() == moved, "redo did not bring back the moved text");
    }

    void bundled_lines() {
        // The files are looked for below the program's own folder, so this also shows that they
        // were installed with it.
        const fs::path folder = platform::program_folder() / geo_lines::DATA_DIR;
        const geo_lines::ClipBox box{41.0, 47.0, 36.0, 42.0};
        for (const geo_lines::LineSource& source : geo_lines::SOURCES) {
            const geo_lines::LineRead read = geo_lines::open_shp_lines(folder / source.file, box);
            // The box has to overlap each source: a file without a line inside it fails just as
            // one that gives no lines at all.
            require(!read.lines.empty(), "no line read from " + std::string(source.file));
        }
    }

    void online_map_tls() {
        const tls_runtime::TlsRuntime tls = tls_runtime::inspect_default_client();
        require(tls.checks_host_name && tls.verifies_peer,
                "the default TLS client context does not verify certificates and host names");
        require(tls.root_certificates > 0, "no trusted root certificates were read from the system store");
        // The dot belongs to the test: it pins the major version 3 and leaves the minor one open.
        require(tls.version.starts_with("OpenSSL 3."), "the TLS library is not OpenSSL 3: " + tls.version);
        require(map_tiles::USER_AGENT.starts_with("Quorvane/"), "the tile requests' User-Agent is not Quorvane's");
        // Set last, so the report carries the version only when every condition above held.
        report_.openssl = tls.version;
    }

    Report& report_;
    // Points at the local window of `run_all` and is valid only while that method runs.
    Quorvane* window_ = nullptr;
    std::vector<std::string> captured_;
    std::function<void(const QString&, const QString&)> hooks_kept_;
};

}  // namespace

// Refuses a path that is not a new `.json` file by throwing `ReportPathError`. Upper case is
// accepted, so `Report.JSON` passes.
void check_report_path(const fs::path& path) {
    std::string name = path.filename().string();
    // The cast comes first because `tolower` is undefined for negative values, which a plain char
    // can hold for letters outside ASCII.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::error_code error;
    // Looks at a link itself and not at its target, so a link that leads nowhere counts as
    // present. A path whose status cannot be read counts as present too, since its type is then
    // not `not_found`.
    const bool present = fs::symlink_status(path, error).type() != fs::file_type::not_found;
    if (!name.ends_with(".json") || present)
        throw ReportPathError("Self-test report must be a new .json file");
}

std::string report_json(const Report& report) {
    // The ordered kind keeps the keys in the order they are set here instead of sorting them.
    nlohmann::ordered_json json;
    json["frozen"] = report.frozen;
    json["cxx_runtime"] = report.cxx_runtime;
    json["qt"] = report.qt;
    json["checks"] = report.checks;
    // A pass has no error keys and a failure has no `openssl` key, even if the version had been
    // read.
    if (report.state == "pass") {
        if (report.openssl) json["openssl"] = *report.openssl;
        json["state"] = report.state;
    } else {
        json["state"] = report.state;
        json["error_type"] = report.error_type;
        json["error"] = report.error;
    }
    // Escapes everything outside ASCII and replaces invalid UTF-8. With the default handler a
    // broken byte in an error message would throw, and the report would be lost.
    return json.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
}

void write_report(const fs::path& path, const Report& report) {
    // Folders are made only now, after the checks, so a path refused at the start leaves nothing
    // behind. A bare file name has no parent and skips this.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    platform::File file = platform::create_exclusive(path);
    file.write_all(report_json(report));
    file.close();
}

// Needs a QApplication in place, because the session creates widgets. Clears the list and the
// version first, so a report that was used before does not carry old results over.
int run_checks(Report& report) {
    report.frozen = updater::running_packaged();
    report.cxx_runtime = cxx_runtime();
    report.qt = qVersion();
    report.checks.clear();
    report.openssl.reset();
    Session(report).run_all();
    return report.state == "pass" ? 0 : 1;
}

int run(const fs::path& report_path, int argc, char** argv) {
    // Comes before anything else, so a bad path throws before an application or window is made.
    check_report_path(report_path);
    Report report;
    {
        // Lives in a block of its own: the application is gone before the report is written, so a
        // crash while it closes cannot leave a report that says pass.
        GuardedApplication application(argc, argv);
        qt_language::keep_c_numbers();
        theme::apply();
        run_checks(report);
    }
    write_report(report_path, report);
    // A failed check still writes its report and then answers 1; a report that cannot be written
    // throws instead.
    return report.state == "pass" ? 0 : 1;
}

}  // namespace quorvane::gui::smoke_check
