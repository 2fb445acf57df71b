// The route table's texts and the reading of the route edit's refusals.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/base/regex.hpp"
#include "quorvane/core/models/route_table_model.hpp"

namespace quorvane::route_table {

// Supplies the route table's wording in Japanese and English, and turns the English refusal of a
// route edit into a message key plus a sentence in the requested language. The wording sits in
// static lookup tables, built on first use and not changed afterwards. explain_rejection tries an
// ordered list of patterns on the refusal, takes the key of the first match and hands the captured
// pieces to text, which fills that key's row in this table. Timing reason codes and number
// complaints are translated on the way. The risk helpers use a separate label table to describe
// scripts and references that an edit may affect.
const form_dialog::TextTable& TEXT() {
    // Rows hold Japanese first and English second, the order that language_index selects by. Both
    // versions of a row use the same placeholders, so one parameter set serves either language;
    // keep them equal when editing one side. The blank lines that introduce ack.references belong
    // to that row and not to ack.body, so the references slot can be filled with nothing and leave
    // no extra gap.
    static const form_dialog::TextTable table = {
    {"title", {"経路表 — {name}", "Route table — {name}"}},
    {"language", {"言語", "Language"}},
    {"instructions", {"行 1–2 は固定です（純正エディターが初期位置・速度・高度・向きの基準にします）。3 行目以降だけ追加・削除・並べ替え・数値変更できます。単位: X / Y / 高度 = m、速度 = m/s。入力は「適用」までローカルの下書きです。適用は 1 回の履歴として記録されます。ショートカット: Ctrl+Enter 適用、Esc キャンセル、表で Delete 削除、Alt+↑ / Alt+↓ 移動。初期配置は変更しません。ETA は、保存済みの ETA が純正エディターの規則と一致する経路だけ再計算します。航路点の番号を参照するタスクは同じ履歴で番号を付け直します。", "Rows 1–2 are fixed (the official editor derives initial position, speed, altitude and heading from them). Only rows 3 and later can be added, deleted, reordered or changed. Units: X / Y / altitude = m, speed = m/s. Inputs are local drafts until Apply, which records one history step. Shortcuts: Ctrl+Enter apply, Esc cancel, Delete in the table deletes, Alt+Up / Alt+Down move. Initial placement is never changed; ETA is recalculated only for routes whose stored ETAs match the official editor's rule; tasks that refer to point numbers are renumbered in the same history step."}},
    {"ack.title", {"スクリプトを含むミッション", "Mission with scripts"}},
    {"ack.body", {"このミッションには、航路点の番号を参照し得るスクリプトや自動生成のトリガー文があります。スクリプトは自動では変更しません。適用すると、スクリプト内の航路点番号がずれる可能性があります。\n\n{items}{references}\n\nそれでも適用しますか？", "This mission contains scripts or generated trigger code that may refer to route point numbers. Scripts are never changed automatically, so applying may leave point numbers in scripts out of step.\n\n{items}{references}\n\nApply anyway?"}},
    {"ack.references", {"\n\n同じ履歴で番号を付け直す参照:\n{lines}", "\n\nReferences renumbered in the same history step:\n{lines}"}},
    {"col.final", {"最終 #", "Final #"}},
    {"col.origin", {"元 #", "Orig #"}},
    {"col.x", {"X (m)", "X (m)"}},
    {"col.y", {"Y (m)", "Y (m)"}},
    {"col.alt", {"高度 (m)", "Alt (m)"}},
    {"col.alt_type", {"高度基準", "Alt ref"}},
    {"col.speed", {"速度 (m/s)", "Speed (m/s)"}},
    {"col.state", {"状態", "State"}},
    {"state.fixed", {"固定（読み取り専用）", "fixed (read-only)"}},
    {"state.kept", {"既存", "existing"}},
    {"state.changed", {"● 変更", "● changed"}},
    {"state.new", {"＋ 新規", "+ new"}},
    {"editor.title", {"選択した行の数値（選択中に編集した内容は保持されます）", "Selected row values (edits are kept when you change rows)"}},
    {"editor.fixed", {"行 1–2 は読み取り専用です。", "Rows 1–2 are read-only."}},
    {"editor.none", {"3 行目以降を 1 行選ぶと数値を編集できます。", "Select one row from row 3 on to edit its values."}},
    {"editor.multi", {"複数行を選択中: 削除・移動のみできます。", "Multiple rows selected: delete and move only."}},
    {"editor.alt_type_existing", {"高度基準（既存値・この API では変更不可）", "Altitude reference (existing; not changeable here)"}},
    {"new.title", {"新しい Turning Point を末尾に追加（全項目を明示入力）", "Add a new Turning Point at the end (all values explicit)"}},
    {"new.alt_type", {"高度基準", "Alt ref"}},
    {"add", {"追加", "Add"}},
    {"delete", {"選択行を削除", "Delete selected"}},
    {"up", {"↑ 上へ", "↑ Up"}},
    {"down", {"↓ 下へ", "↓ Down"}},
    {"apply", {"適用（Ctrl+Enter）", "Apply (Ctrl+Enter)"}},
    {"cancel", {"キャンセル（Esc）", "Cancel (Esc)"}},
    {"count", {"経路点: {total} / 最大 {maximum}（固定 2 + 末尾 {tail}）", "Points: {total} / max {maximum} (fixed 2 + tail {tail})"}},
    {"field.x", {"X (m)", "X (m)"}},
    {"field.y", {"Y (m)", "Y (m)"}},
    {"field.alt", {"高度 (m)", "Alt (m)"}},
    {"field.speed", {"速度 (m/s)", "Speed (m/s)"}},
    {"ranges", {"範囲（アプリの入力制限）: X / Y ±10,000,000、高度 0–30,000、速度 0.1–1,000。小数 6 桁まで。", "Ranges (application limits): X / Y ±10,000,000, altitude 0–30,000, speed 0.1–1,000. Up to 6 decimals."}},
    {"original", {"元のメッセージ（英語）: ", "Original message: "}},
    {"draft.fixed", {"行 1–2 は固定です。選択から外してから削除・移動してください。", "Rows 1–2 are fixed. Deselect them before deleting or moving."}},
    {"draft.none_selected", {"3 行目以降の行を選択してください。", "Select rows from row 3 on."}},
    {"draft.limit", {"経路点は最大 {maximum} 点です。これ以上追加できません（切り捨てはしません）。", "A route holds at most {maximum} points. Nothing was added or truncated."}},
    {"draft.new_required", {"新しい点の {field} を明示的に入力してください（既定値はありません）。", "Enter the new point's {field} explicitly (there is no default)."}},
    {"draft.new_alt_type", {"新しい点の高度基準は BARO か RADIO を明示的に選んでください。", "Choose BARO or RADIO explicitly for the new point."}},
    {"session.stale", {"ミッションのテキストが経路表を開いた後に変わりました。適用していません。閉じて開き直してください。", "The mission text changed after this route table was opened. Nothing was applied; close and reopen it."}},
    {"session.closed", {"この経路表の対象ドキュメントは閉じられたか置き換えられました。適用していません。", "The document this route table belonged to was closed or replaced. Nothing was applied."}},
    {"session.busy", {"アプリが処理中です。終わってから適用してください。適用していません。", "The application is busy. Apply after it finishes. Nothing was applied."}},
    {"session.unknown", {"予期しないエラーで適用できませんでした。下書きとミッションは保持されています。", "An unexpected error prevented applying. Drafts and the mission are kept."}},
    {"session.ack_declined", {"スクリプトを含むため、適用を取りやめました。下書きとミッションは保持されています。", "Not applied because the mission contains scripts. Drafts and the mission are kept."}},
    {"core.stale", {"ミッションのテキストが変わったため、この下書きは適用できません。", "The mission text changed, so this draft cannot be applied."}},
    {"core.eta", {"元の経路点 {point} に 0 以外の ETA があり、{cause}ため、この経路は変更できません。", "Original point {point} has a nonzero ETA, and {cause}, so this route cannot be changed."}},
    {"core.eta_locked", {"元の経路点 {point} は ETA_locked=true で、{cause}ため、この経路は変更できません。", "Original point {point} has ETA_locked=true, and {cause}, so this route cannot be changed."}},
    {"core.timed_verify", {"編集後の経路が純正エディターの検証規則に合格しないため、変更を拒否しました（{detail}）。", "The edited route would not verify under the official editor's rule, so the change was refused ({detail})."}},
    {"core.timed_recompute", {"編集後の時刻を純正エディターの規則で計算できないため、変更を拒否しました（{detail}）。", "The edited route's times cannot be computed under the official editor's rule, so the change was refused ({detail})."}},
    {"core.timed_before_start", {"編集後にミッション開始より前の時刻になるため、変更を拒否しました。", "The edited route would have a time before the mission start, so the change was refused."}},
    {"core.start_time", {"グループの start_time が、点 1 の保存済み ETA と一致しないため、変更を拒否しました。", "The group start_time does not equal point 1's stored ETA, so the change was refused."}},
    {"core.speed_locked", {"元の経路点 {point} に明示的な speed_locked=true がありません。速度ロックのない経路は未対応です（自動では付けません）。", "Original point {point} lacks an explicit speed_locked=true. Routes without a speed lock are unsupported (it is not added automatically)."}},
    {"core.relative_tot", {"routeRelativeTOT が有効です。相対時刻の同期は未対応です。", "routeRelativeTOT is enabled. Relative timing synchronization is unsupported."}},
    {"core.dtc", {"DTC（データカートリッジ）の同期データがあります（{label}）。DTC との整合は未対応のため変更を拒否しました。", "DTC (data cartridge) synchronization data is present ({label}). Keeping DTC consistent is unsupported, so the change was refused."}},
    {"core.ext_loader", {"ext_loader が設定されています。有効化・保存の制約が不明なため変更を拒否しました。", "ext_loader is set. Its activation/save constraint is unknown, so the change was refused."}},
    {"core.flight_plan", {"リンクされた飛行計画（{key}）があります。同期は未対応です。", "A linked flight plan ({key}) is present. Synchronization is unsupported."}},
    {"core.group_task", {"グループの役割（task）が文字列ではありません（例: CAP）。形式が不正のため拒否しました。", "A group role (task) is not a string (for example CAP). It is malformed, so the change was refused."}},
    {"core.group_tasks", {"グループの tasks に未対応の項目があります（{detail}）。対応するのは既知の WrappedAction と ControlledTask だけです。", "A group tasks entry is unsupported ({detail}). Only known WrappedAction and ControlledTask entries are supported."}},
    {"core.point_task", {"経路点のタスクに未対応の形式があります（{detail}）。空の ComboTask / NoTask と、既知の命令（SwitchWaypoint など）だけ対応します。", "A waypoint task has an unsupported shape ({detail}). Only empty ComboTask / NoTask and known commands (such as SwitchWaypoint) are supported."}},
    {"core.task_location", {"未知の位置に task フィールドがあります。参照の有無を判断できないため拒否しました。", "A task field exists at an unknown location. Its references cannot be verified, so the change was refused."}},
    {"core.reference", {"経路点を参照しうるフィールド {key} がミッション内にあります。参照先を再配線できないため拒否しました。", "Field {key} in the mission may reference waypoints. References are not rewired, so the change was refused."}},
    {"core.id_field", {"未知の ID / タスク形式のフィールド（{detail}）があります。構造編集を拒否しました。", "An unrecognized ID / task-shaped field ({detail}) exists. Structural editing was refused."}},
    {"core.trigger", {"トリガー構造が未知か未対応です（{detail}）。経路点を参照しうる未知の規則は変更を拒否します。", "A trigger structure is unknown or unsupported ({detail}). Unknown rules that may reference route points are refused."}},
    {"core.script", {"初期化スクリプト（{key}）が文字列ではないか、認識できない位置にあるため、内容を検証できず変更を拒否しました。", "The change was refused: the initialization script ({key}) is not a string or sits in an unrecognized location, so its content cannot be verified."}},
    {"core.goals_result", {"goals / result の構造が未対応です（{detail}）。既知の条件・結果だけを読み取ります。", "goals / result structure is unsupported ({detail}). Only known conditions and results are read."}},
    {"core.control", {"制御形式のフィールドが空ではありません（{detail}）。", "A control-shaped field is not empty ({detail})."}},
    {"core.route_shape", {"選択した経路の形式が対応外です（{detail}）。", "The selected route has an unsupported shape ({detail})."}},
    {"core.count", {"最終的な経路点数は 2 〜 {maximum} 点でなければなりません。", "The final route must hold 2 to {maximum} points."}},
    {"core.number", {"数値を確認してください — {label}: {detail}", "Check the number — {label}: {detail}"}},
    {"core.alt_type", {"新しい点 {point} の高度基準は BARO か RADIO です。", "New point {point}: altitude reference must be BARO or RADIO."}},
    {"core.selector", {"選択したグループは構造編集の対象外です。", "The selected group is outside structural editing support."}},
    {"core.unknown", {"変更を拒否しました（理由は原文のみ）。", "The change was refused (reason shown in the original message only)."}},
    };
    // The rows above must include each key that KNOWN can yield, and core.unknown as well, because
    // explain_rejection asks for them without first checking that they exist.
    return table;
}

namespace {

// The labels of the script and reference kinds (18 rows; the two group
// kinds without a row show their kind text).
const form_dialog::TextTable& RISK_LABELS() {
    // The keys are the spellings that route_risk::to_text returns, since risk_label searches by
    // them. If a spelling changes there and not here, the label is still produced, but as the bare
    // kind text in both languages.
    static const form_dialog::TextTable table = {
    {"trigger-script", {"トリガーの DO SCRIPT / DO SCRIPT FILE", "Trigger DO SCRIPT / DO SCRIPT FILE"}},
    {"trigger-lua-predicate", {"トリガー条件の LUA PREDICATE", "Trigger LUA PREDICATE condition"}},
    {"start-condition-script", {"タスク開始条件の Lua", "Task start-condition Lua"}},
    {"stop-condition-script", {"タスク停止条件の Lua", "Task stop-condition Lua"}},
    {"group-script", {"グループのスクリプトコマンド", "Group script command"}},
    {"group-script-file", {"グループのスクリプトファイル", "Group script file"}},
    {"point-script", {"航路点のスクリプトコマンド", "Route point script command"}},
    {"point-script-file", {"航路点のスクリプトファイル", "Route point script file"}},
    {"init-script", {"初期化スクリプト", "Initialization script"}},
    {"custom-startup", {"カスタム起動処理", "Custom startup"}},
    {"ext-loader", {"外部ローダー", "External loader"}},
    {"derived-unverified", {"自動生成されたトリガー・勝敗の文（内容は未照合）", "Generated trigger/goal code (not verified)"}},
    {"derived-without-source", {"元の定義がない自動生成文", "Generated code without a source definition"}},
    {"point-switch-waypoint", {"航路点の SwitchWaypoint", "Route point SwitchWaypoint"}},
    {"point-switch-waypoint-nested", {"ControlledTask 内の SwitchWaypoint", "SwitchWaypoint inside ControlledTask"}},
    {"point-stop-last-waypoint", {"タスク停止条件の最終航路点", "Task stop condition last waypoint"}},
    {"group-switch-waypoint", {"グループタスクの SwitchWaypoint", "Group task SwitchWaypoint"}},
    {"cross-group-last-waypoint", {"他グループの護衛・追従の最終航路点", "Other groups' escort/follow last waypoint"}},
    };
    return table;
}

// The clauses that explain the reason codes of the ETA rule (19 rows).
const form_dialog::TextTable& TIMING_CAUSE() {
    // These are clauses and not sentences: they replace {cause} in the middle of core.eta and
    // core.eta_locked. The English form therefore starts in lower case and has no full stop, and
    // the Japanese form must read on into the word that follows the placeholder. Several codes
    // share the same wording on purpose of lookup by code, for example no_eta_field and
    // missing_eta. The general row must stay, because timing_cause falls back to it without a
    // further check.
    static const form_dialog::TextTable table = {
    {"general", {"保存済みの ETA が純正エディターの規則と一致しない", "the stored ETAs do not match the official editor's rule"}},
    {"eta_mismatch", {"保存済みの ETA が純正エディターの規則と一致しない", "the stored ETAs do not match the official editor's rule"}},
    {"speed_mismatch", {"保存済みの速度が、丸めた純正エディターの値と一致しない", "the stored speed of an unlocked-speed point does not match the official editor's rounded speed"}},
    {"number_spelling", {"ETA または座標が 10 進数でない表記（16 進数など）で書かれている", "an ETA or coordinate is not written as a decimal literal (for example hexadecimal)"}},
    {"no_eta_field", {"ETA のない経路点がある", "a route point has no ETA field"}},
    {"missing_eta", {"ETA のない経路点がある", "a route point has no ETA field"}},
    {"spans", {"経路に spans があり、純正エディターの長さの規則が対応外である", "the route has spans, so the official editor's length rule is unsupported"}},
    {"points_shape", {"経路点の並び・キーの形式が対応外である", "the route point table has an unsupported shape"}},
    {"number_type", {"時刻・速度・座標の型が対応外である", "a timing value has an unsupported type"}},
    {"flag_type", {"時刻・速度のロックフラグの型が対応外である", "a lock flag is not an explicit boolean"}},
    {"late_first_unlocked", {"遅延有効化なのに最初の点の時刻がロックされていない", "late activation is set but the first point has no locked time"}},
    {"late_without_start_time", {"遅延有効化なのに最初の点の時刻がロックされていない", "late activation is set but the first point has no locked time"}},
    {"locked_pair_all_speed_locked", {"時刻がロックされた二点の間に、速度が未ロックの点がない", "two locked times have no unlocked-speed point between them"}},
    {"unlocked_speed_in_mixed_segment", {"時刻が片方だけロックされた区間に、速度が未ロックの点がある", "an unlocked-speed point lies next to a single locked time"}},
    {"no_locked_time", {"時刻がロックされた点がない", "the route has no locked time"}},
    {"unlocked_speed_branch", {"速度が未ロックの点の両側に、時刻がロックされた点がない", "an unlocked-speed point has no locked time on both sides"}},
    {"zero_length_interval", {"時刻がロックされた二点の間に、速度が未ロックの区間がない", "the locked times have no unlocked-speed length between them"}},
    {"nonpositive_interval", {"時刻がロックされた二点の間に、正の所要時間がない", "the locked times leave no positive travel time"}},
    {"nonfinite", {"距離の二乗などがオーバーフローして、有限の値にならない", "a distance or computed time overflows to a non-finite value"}},
    };
    return table;
}

// The details of a number refusal shown in each language (3 rows).
const form_dialog::TextTable& NUMBER_DETAIL() {
    // The keys must equal, character for character, the alternatives in the core.number pattern,
    // because the captured detail is looked up here as it stands. A key that drifts from the
    // pattern leaves the English detail inside a Japanese sentence. Range complaints have no row,
    // since they carry limits that vary; explain_rejection rewrites only their opening words.
    static const form_dialog::TextTable table = {
        {"enter a finite decimal number", {"有限の 10 進数を入力してください", "enter a finite decimal number"}},
        {"use at most 6 decimal places and a bounded exponent",
         {"小数は 6 桁まで、指数も制限内で入力してください", "use at most 6 decimal places and a bounded exponent"}},
        {"enter a whole number", {"整数を入力してください", "enter a whole number"}},
    };
    return table;
}

// Pairs a compiled pattern with the TEXT row it selects. The names of the pattern's groups double
// as placeholder names in that row, so renaming a group means renaming the placeholder in both
// languages too.
struct Known {
    regex::Regex pattern;
    std::string key;
};

// The ordered patterns of explain_rejection (27), each matched from the
// refusal's first character.
const std::vector<Known>& KNOWN() {
    // The patterns are compiled once, on the first refusal explained, and reused for later ones.
    // Initialization of a local static is thread-safe in C++, so simultaneous first calls still
    // build one table.
    static const std::vector<Known> table = [] {
        // Order matters because patterns overlap and the first match wins. For example, "Linked
        // DTC: only an absent or empty table" fits core.dtc and also the broad Linked alternative
        // of core.route_shape; the earlier row gives the more specific explanation. Put a narrow
        // new pattern before any broad one that would also accept its message. Raw strings keep
        // the regex backslashes literal, and their ~ delimiter allows a closing parenthesis and
        // quote inside a pattern.
        const std::vector<std::pair<const char*, const char*>> rows = {
        {R"~(^Stale plan)~", "core.stale"},
        {R"~(^Point (?<point>\d+): nonzero ETA requires unsupported timing recalculation(?: \[(?<reason>[a-z_]+)\])?)~", "core.eta"},
        {R"~(^Point (?<point>\d+): ETA_locked=true requires unsupported timing synchronization(?: \[(?<reason>[a-z_]+)\])?)~", "core.eta_locked"},
        {R"~(^Timed route would not verify after the edit: (?<detail>.*)$)~", "core.timed_verify"},
        {R"~(^Timed route cannot be recomputed after the edit: (?<detail>.*)$)~", "core.timed_recompute"},
        {R"~(^Timed route would start before the mission start after the edit)~", "core.timed_before_start"},
        {R"~(^Group start_time does not equal the first point ETA)~", "core.start_time"},
        {R"~(^Point (?<point>\d+): speed_locked=true must be explicit)~", "core.speed_locked"},
        {R"~(^routeRelativeTOT)~", "core.relative_tot"},
        {R"~(^(?<label>.*DTC[^:]*): only an absent or empty table)~", "core.dtc"},
        {R"~(^ext_loader)~", "core.ext_loader"},
        {R"~(^(?<key>\S+): unsupported linked flight-plan)~", "core.flight_plan"},
        {R"~(^group\.task:)~", "core.group_task"},
        {R"~(^group\.tasks:)~", "core.group_tasks"},
        {R"~(^(?<detail>routepoint\.task:.*|Point \d+: only an exact empty ComboTask/NoTask.*)$)~", "core.point_task"},
        {R"~(^task: unrecognized storage location)~", "core.task_location"},
        {R"~(^Unverified waypoint/index-like reference field (?<key>.*?); structural)~", "core.reference"},
        {R"~(^Unrecognized ID/task-shaped field (?<detail>.*?); structural)~", "core.id_field"},
        {R"~(^(?<detail>(Active or unrecognized trigger structure .*?)|Unrecognized trig structure|trigrules: .*|Unrecognized triggers structure.*|triggers\.zones: .*)$)~", "core.trigger"},
        {R"~(^(?<key>initScript|initScriptFile):)~", "core.script"},
        {R"~(^(?<detail>(goals|result)[.:].*)$)~", "core.goals_result"},
        {R"~(^(?<detail>Nonempty or unrecognized control-shaped field .*?|action: unsupported action structure)$)~", "core.control"},
        {R"~(^(?<detail>Unknown route field .*|Route points? .*|Point \d+: (unknown field|.* must be a (boolean|number|string)|properties|long-bracket).*|The route must already hold.*|Linked.*|Only routes consisting.*|Every route point requires.*|Unknown route altitude.*|An existing route\.points.*|Route point indices.*)$)~", "core.route_shape"},
        {R"~(^(Final route must hold|Routes above))~", "core.count"},
        {R"~(^New point (?<point>\d+): alt_type must be)~", "core.alt_type"},
        {R"~(^(?<label>(Point \d+|New point \d+): [^:]+): (?<detail>enter a finite decimal number|use at most 6 decimal places and a bounded exponent|enter a whole number|application range is .+)$)~", "core.number"},
        {R"~(^(selector:|Route details support|Group ID is missing|Selection no longer exists))~", "core.selector"},
        };
        std::vector<Known> out;
        out.reserve(rows.size());
        for (const auto& [pattern, key] : rows) out.push_back(Known{regex::Regex(pattern), key});
        return out;
    }();
    return table;
}

// Limits each captured piece separately from the limit on the whole refusal. Several groups are
// open-ended, so without this a capture could carry nearly the entire message into the middle of a
// sentence.
constexpr std::size_t MAX_GROUP_CHARS = 300;
// Must remain the opening of the range alternative in the core.number pattern. It has no trailing
// space, which is why the code that strips it skips one character more than its length.
constexpr std::string_view RANGE = "application range is";

}  // namespace

// Binds the shared lookup to this table. Placeholder values come from params, whose names must
// match those written in the row.
std::string text(std::string_view message_id, std::string_view language, const form_dialog::TextParams& params) {
    return form_dialog::lookup_text(TEXT(), message_id, language, params);
}

// Finds the label through the kind's text form and not its enum value. A kind without a row is not
// an error: its text form is returned unchanged, whichever language was asked for.
std::string risk_label(route_risk::RiskKind kind, std::string_view language) {
    const std::size_t index = form_dialog::language_index(language);
    const std::string_view name = route_risk::to_text(kind);
    const auto found = RISK_LABELS().find(name);
    return std::string(found == RISK_LABELS().end() ? name : found->second[index]);
}

// Builds one bullet of a list, without a line break, so the caller joins the lines. A kind whose
// text is point-script with a count of 2 reads "・Route point script command × 2" in English.
std::string risk_line(const route_risk::KindCount& pair, std::string_view language) {
    return "・" + risk_label(pair.first, language) + " × " + std::to_string(pair.second);
}

// Gives the clause that explains an ETA reason code. A missing code and one that has no row both
// end in the general clause, so a newly introduced code still yields a complete sentence, only a
// less precise one.
std::string timing_cause(std::optional<std::string_view> reason, std::string_view language) {
    const std::size_t index = form_dialog::language_index(language);
    // A missing reason is given the same end iterator that a failed search returns, which lets the
    // single test below handle both cases.
    auto found = reason ? TIMING_CAUSE().find(*reason) : TIMING_CAUSE().end();
    if (found == TIMING_CAUSE().end()) found = TIMING_CAUSE().find("general");
    return std::string(found->second[index]);
}

// Returns the key together with the finished sentence, so a caller can react to the kind of
// refusal without reading translated text. A refusal such as "Point 3: nonzero ETA requires
// unsupported timing recalculation [no_eta_field]" gives core.eta, with point 3 and the clause
// saying that a route point has no ETA field. Without the bracketed code the pattern still matches
// and the general clause is used. The patterns depend on the refusals' English wording, so a
// change to that wording must be made in KNOWN as well.
std::pair<std::string, std::string> explain_rejection(std::string_view detail, std::string_view language) {
    const std::size_t index = form_dialog::language_index(language);
    // Bounded before matching, so that both the regex work and the fallback detail parameter are
    // limited whatever the length of the refusal.
    const std::string bounded = form_dialog::_bounded(detail, MAX_DETAIL_CHARS);
    // The regex class matches on Text, so the UTF-8 is decoded here and each capture is encoded
    // again below. The function named text in this namespace does not get in the way: a name
    // before :: is looked up only among namespaces and types.
    const Text subject = text::from_utf8(bounded);
    for (const Known& known : KNOWN()) {
        const std::optional<std::map<std::string, Text>> groups = known.pattern.match_start(subject);
        if (!groups) continue;
        form_dialog::TextParams params;
        // Each named group becomes the parameter of the same name, which is how point, key, label
        // and detail reach their placeholders.
        for (const auto& [name, value] : *groups) params[name] = form_dialog::_bounded(text::to_utf8(value), MAX_GROUP_CHARS);
        // Serves rows that show a detail although their pattern captures none. core.group_tasks is
        // such a case: its pattern tests only the prefix, so the whole bounded refusal appears in
        // the parentheses.
        if (!params.contains("detail")) params["detail"] = bounded;
        // The refusal's own wording is not searched for the limit; core.count takes it from
        // MAX_POINTS, so the sentence follows the constant.
        if (!params.contains("maximum")) params["maximum"] = std::to_string(MAX_POINTS);
        // Only these two rows contain {cause}, so the reason code is turned into a clause for them
        // alone.
        if (known.key == "core.eta" || known.key == "core.eta_locked") {
            std::optional<std::string> reason;
            if (auto it = params.find("reason"); it != params.end()) {
                // Copied before the erase, which destroys the string inside the map. The view
                // passed to timing_cause then refers to this local copy. The code is removed
                // because the rows show the clause and not the code itself.
                reason = it->second;
                params.erase(it);
            }
            params["cause"] = timing_cause(reason ? std::optional<std::string_view>(*reason) : std::nullopt, language);
        }
        if (known.key == "core.number") {
            // A reference into params, so the assignments below change what text will insert. This
            // pattern always has a detail group, hence the value is the captured complaint and not
            // the whole refusal.
            std::string& number = params["detail"];
            if (number.starts_with(RANGE)) {
                // Keeps the limits and replaces only the words before them. From "application
                // range is 0 to 5" the substring is "0 to 5". The pattern demands a space and at
                // least one more character after the prefix, so the start position lies within the
                // string.
                number = (index == 0 ? "入力範囲は " : "application range is ") + number.substr(RANGE.size() + 1);
            } else if (auto it = NUMBER_DETAIL().find(number); it != NUMBER_DETAIL().end()) {
                number = std::string(it->second[index]);
            }
        }
        // Stops at the first matching row; later patterns are not tried, even if they would match
        // too.
        return {known.key, text(known.key, language, params)};
    }
    // Reached when no pattern fits. The row has no placeholders and refers the reader to the
    // original message, so the caller needs to show that message beside it.
    return {"core.unknown", text("core.unknown", language)};
}

}  // namespace quorvane::route_table
