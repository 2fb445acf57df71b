/*
 * Turns the AI task model of a group's route points into the texts and rows a dialog shows, and
 * turns the user's drafts back into a list of changes. point_choices gives one label per route
 * point and task_rows one row per task. Both pass the model's English reasons through explain,
 * which translates them for Japanese and otherwise returns them as they are. parse_whole_number
 * reads typed numbers. collect_changes then checks the drafts against the model it is given and
 * keeps only real, permitted differences. The only data held between calls is constant lookup
 * tables.
 */
#include "quorvane/core/models/ai_task_dialog_model.hpp"

#include <algorithm>
#include <cctype>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/models/form_digits_internal.hpp"

namespace quorvane::ai_task_dialog {

namespace {

using ai_tasks::TypedValue;

// One row of a key-to-text table. Both members are views, so a row must refer to text that
// outlives the table, as the string literals below do.
struct Label {
    std::string_view key;
    std::string_view label;
};

// Japanese names by option name; English output uses the option name itself. The read-only remarks
// inside some labels are display text only: whether an option can be edited comes from the
// `editable` field of the model, so changing a label here does not lock or unlock anything.
constexpr auto OPTION_LABELS_JA = std::to_array<Label>({
    {"NO_OPTION", "空のオプション"},
    {"ROE", "交戦規則 (ROE)"},
    {"REACTION_ON_THREAT", "脅威への反応"},
    {"RADAR_USING", "レーダーの使用"},
    {"FLARE_USING", "フレアの使用"},
    {"FORMATION", "編隊 (読み取り専用)"},
    {"RTB_ON_BINGO", "燃料ビンゴ時の帰投"},
    {"RTB_ON_OUT_OF_AMMO", "弾薬切れ時の帰投 (読み取り専用)"},
    {"SILENCE", "AI報告の抑止"},
    {"DISPERSE_ON_ATTACK", "攻撃時の分散"},
    {"ALARM_STATE", "警戒状態 (SAM)"},
    {"AWARNESS_LEVEL", "警戒レベル (読み取り専用)"},
    {"ECM_USING", "ECMの使用"},
    {"PROHIBIT_AA", "空対空攻撃の禁止"},
    {"PROHIBIT_JETT", "兵装の投下の禁止"},
    {"PROHIBIT_AB", "アフターバーナーの禁止"},
    {"PROHIBIT_AG", "空対地攻撃の禁止"},
    {"MISSILE_ATTACK", "空対空ミサイルの射程"},
    {"PROHIBIT_WP_PASS_REPORT", "経由点通過時の報告の抑止"},
    {"ENGAGE_AIR_WEAPONS", "空中兵器による交戦"},
    {"RADIO_USAGE_CONTACT", "接触時の無線使用 (読み取り専用)"},
    {"RADIO_USAGE_ENGAGE", "交戦時の無線使用 (読み取り専用)"},
    {"RADIO_USAGE_KILL", "撃墜時の無線使用 (読み取り専用)"},
    {"AIRCRAFT_INTERCEPT_RANGE", "迎撃範囲"},
    {"JETT_TANKS_IF_EMPTY", "空の増槽の投棄"},
    {"FORCED_ATTACK", "強制攻撃"},
    {"ALT_RESTRICTION_MIN", "高度制限 下限 (読み取り専用)"},
    {"RESTRICT_TARGET", "交戦対象の制限"},
    {"ALT_RESTRICTION_MAX", "高度制限 上限 (読み取り専用)"},
    {"OPTION_SET_COLUMN_INTERVAL", "隊列間隔"},
    {"EVASION_OF_ARM", "対レーダーミサイルの回避"},
    {"PREFER_VERTICAL", "垂直機動の優先"},
    {"ALLOW_FORMATION_SIDE_SWAP", "編隊の左右入れ替えの許可"},
    {"LANDING_OPTIONS", "着陸方式"},
    {"ALLOW_LINE_UP_RW", "滑走路への整列の許可"},
    {"DISENGAGE_AND_RTB", "編隊喪失後の離脱帰投"},
});

// Label of one stored value. A row applies only when option, tag and literal all match, which lets
// one option give separate meanings to a boolean and an integer.
struct ValueLabel {
    std::string_view option;
    std::string_view tag;
    std::string_view literal;
    std::string_view label;
};

// The literal column has to equal the text that literal() gives for the value, since value_label
// compares strings. RTB_ON_BINGO shows why the tag is needed: it has rows for the booleans false
// and true and for the integer 2, while an integer 1 matches no row and falls through to the later
// cases in value_label.
constexpr auto VALUE_LABELS_JA = std::to_array<ValueLabel>({
    {"ROE", "int", "0", "兵器自由"},
    {"ROE", "int", "1", "優先指定の目標に交戦"},
    {"ROE", "int", "2", "指定された目標のみ交戦"},
    {"ROE", "int", "3", "反撃のみ"},
    {"ROE", "int", "4", "交戦禁止"},
    {"REACTION_ON_THREAT", "int", "0", "回避行動なし"},
    {"REACTION_ON_THREAT", "int", "1", "受動防御"},
    {"REACTION_ON_THREAT", "int", "2", "回避しつつ射撃"},
    {"REACTION_ON_THREAT", "int", "3", "迂回して離脱（ME の表示は N/A）"},
    {"REACTION_ON_THREAT", "int", "4", "任務中止を許可"},
    {"REACTION_ON_THREAT", "int", "5", "水平方向の対空砲火を回避しつつ射撃"},
    {"RADAR_USING", "int", "0", "使用しない"},
    {"RADAR_USING", "int", "1", "攻撃時のみ使用"},
    {"RADAR_USING", "int", "2", "必要に応じて捜索に使用"},
    {"RADAR_USING", "int", "3", "継続的に捜索に使用"},
    {"FLARE_USING", "int", "0", "使用しない"},
    {"FLARE_USING", "int", "1", "被発射ミサイルへの使用"},
    {"FLARE_USING", "int", "2", "SAM射程内の飛行時に使用"},
    {"FLARE_USING", "int", "3", "敵の近くの飛行時に使用（ME の表示は N/A）"},
    {"RTB_ON_BINGO", "bool", "false", "RTBしない"},
    {"RTB_ON_BINGO", "bool", "true", "空中給油を試みてからRTB"},
    {"RTB_ON_BINGO", "int", "2", "給油を無視してRTB"},
    {"ALARM_STATE", "int", "0", "自動"},
    {"ALARM_STATE", "int", "1", "緑警戒"},
    {"ALARM_STATE", "int", "2", "赤警戒"},
    {"ECM_USING", "int", "0", "使用しない"},
    {"ECM_USING", "int", "1", "ロックされた時のみ使用"},
    {"ECM_USING", "int", "2", "探知またはロックされた時に使用"},
    {"ECM_USING", "int", "3", "常時使用"},
    {"MISSILE_ATTACK", "int", "0", "最大射程で発射"},
    {"MISSILE_ATTACK", "int", "1", "NEZ射程で発射"},
    {"MISSILE_ATTACK", "int", "2", "最大射程とNEZの中間で発射"},
    {"MISSILE_ATTACK", "int", "3", "脅威推定に基づいて発射"},
    {"MISSILE_ATTACK", "int", "4", "最大射程とNEZの間でランダムに発射"},
    {"RESTRICT_TARGET", "int", "0", "全目標に交戦"},
    {"RESTRICT_TARGET", "int", "1", "空中目標のみ交戦"},
    {"RESTRICT_TARGET", "int", "2", "地上目標のみ交戦"},
    {"LANDING_OPTIONS", "int", "0", "直進着陸"},
    {"LANDING_OPTIONS", "int", "1", "強制ペア着陸"},
    {"LANDING_OPTIONS", "int", "2", "ペア着陸を制限"},
    {"LANDING_OPTIONS", "int", "3", "1機ずつオーバーヘッドブレイクで着陸"},
});

constexpr auto GROUP_TYPE_LABELS_JA = std::to_array<Label>({
    {"plane", "固定翼機"},
    {"helicopter", "ヘリコプター"},
    {"vehicle", "車両"},
    {"ship", "艦船"},
    {"static", "静的"},
});

// number_suffix picks between the Japanese and English unit tables in one conditional expression,
// so both must keep the same number of rows; otherwise their std::array types differ and that line
// no longer compiles. The same holds for the two caption tables.
constexpr auto UNIT_LABELS_JA = std::to_array<Label>({{"s", "秒"}, {"m", "m（保存値）"}, {"%", "%"}, {"", ""}});
constexpr auto UNIT_LABELS_EN = std::to_array<Label>({{"s", "s"}, {"m", "m (stored)"}, {"%", "%"}, {"", ""}});
// Captions are keyed by option name, not by unit, for a number whose unit alone would not tell the
// user what is being counted.
constexpr auto CAPTION_JA = std::to_array<Label>({{"DISENGAGE_AND_RTB", "損失機数"}});
constexpr auto CAPTION_EN = std::to_array<Label>({{"DISENGAGE_AND_RTB", "losses"}});

// Keys must match the model's reason strings character for character. If a reason is reworded on
// one side only, the lookup in explain misses and the user sees the English text. The table is
// built on the first call and shared by later ones.
const std::map<std::string_view, std::string_view>& explain_ja() {
    static const std::map<std::string_view, std::string_view> table = {
        {"target-type option; its stored values are not modelled",
         "目標種別を選ぶオプションのため、このアプリでは変更できません"},
        {"the stored value is not a whole number within the ME range for this option",
         "保存値がこのオプションの ME の範囲内の整数ではないため、変更できません"},
        {ai_tasks::AA_REASON_MIN,
         "このオプションは AA_flak の対空砲を含むグループが必要です（ME の判定、me_action_db.lua:3372-3392）。"
         "このツールは部隊の属性を読まないため、読み取り専用です"},
        {ai_tasks::AA_REASON_MAX,
         "このオプションは AA_flak の対空砲を含むグループが必要です（ME の判定、me_action_db.lua:3395-3415）。"
         "このツールは部隊の属性を読まないため、読み取り専用です"},
        {ai_tasks::DECIMAL_STORED, "保存値が小数のため、読み取り専用にしており、このツールでは書き換えません"},
        {ai_tasks::DECIMAL_FEET,
         "ME の高度単位をフィートに設定すると、保存時にメートルへ換算されます（getValue は 1 / 0.3048 で割ります）。"
         "そのため小数になることがあり、ここでは読み取り専用にしています"},
        {"empty option carries no value", "空のオプションには値がありません"},
        {"formation values are database identifiers that this module does not model",
         "編隊の値は DCS のデータベース識別子のため、このアプリでは変更できません"},
        {"weapon-type list comes from the weapon table; not modelled",
         "兵装種別の一覧は兵装表から作られるため、このアプリでは変更できません"},
        {"ME declares no action for it (declaration commented out, me_action_db.lua:3227-3233)",
         "ME にこのオプションの定義がないため変更できません"},
        {"the entry has no enabled field", "有効/無効の項目がないエントリです（項目は追加しません）"},
        {"enabled is not a plain boolean", "有効/無効の値が true / false ではないため変更できません"},
        {"the task or its action is not one ME defines", "ME が定義しないタスクまたはアクションのため変更できません"},
        {"option parameters are not a table", "オプションのパラメーターが表ではないため変更できません"},
        {"unknown option name", "不明なオプション番号のため変更できません"},
        {"static groups have no option actions in ME", "静的グループにはオプションがありません"},
        {"static groups have no AI tasks in ME", "静的グループには AI タスクがありません"},
        {"nested inside ControlledTask; not editable in this step",
         "条件付きタスク（ControlledTask）の内側のため変更できません"},
        {"the option carries fields other than name and value; it is shown read-only",
         "名前と値以外の項目を持つオプションのため、読み取り専用で表示しています"},
        {"the option has no stored value", "値が保存されていないオプションのため変更できません"},
        {"the stored value is not an ME value of this option for this group type",
         "保存値がこのグループ種別の ME の選択肢にないため変更できません"},
        {"the entry is not a task table", "タスクの表ではないエントリです"},
        {"the route point is not a table", "経路点が表ではありません"},
        {"the point task is not a table", "経路点のタスクが表ではありません"},
        {"the point task is not a ComboTask list; its entries are not shown",
         "タスク一覧（ComboTask）ではないため、中身は表示しません"},
        {"the ComboTask has no tasks table", "タスク一覧に tasks の表がありません"},
        {"Changes must be a sequence of TaskChange items", "変更内容の指定が正しくありません"},
        {"Changes must be TaskChange items", "変更内容の指定が正しくありません"},
        {"Route point and task keys must be integers or identifiers", "経路点とタスクの指定が正しくありません"},
        {"Each change must set a value or enabled", "変更内容の指定が正しくありません"},
        {"enabled must be a boolean", "有効/無効の指定が正しくありません"},
        {"The same task entry is listed more than once", "同じエントリが二重に指定されています"},
        {"Route point is missing; select the group again", "経路点が見つかりません。グループを選び直してください"},
        {"Route point has no ComboTask list", "経路点にタスク一覧がありません。グループを選び直してください"},
        {"Task entry is missing; select the group again", "タスクが見つかりません。グループを選び直してください"},
        {"the entry is not an Option action", "オプションのエントリではありません"},
        {"the option value must be a boolean or an integer", "オプションの値の指定が正しくありません"},
    };
    return table;
}

// Linear search that returns the first matching row. A miss gives nullopt rather than a default,
// because callers differ in their fallback: a generic "unknown" text, the key itself, or another
// table.
template <std::size_t N>
std::optional<std::string_view> find_label(const std::array<Label, N>& table, std::string_view key) {
    for (const Label& row : table)
        if (row.key == key) return row.label;
    return std::nullopt;
}

// Only the exact code "ja" counts; a longer form such as "ja-JP" takes the English branch wherever
// this is tested.
bool is_ja(std::string_view language) { return language == "ja"; }

// An optionally signed run of ASCII digits.
bool whole_text(std::string_view text) {
    // Only one minus sign is removed, so "-5" passes, while "-" alone becomes empty and "--5"
    // keeps a minus, and both fail. A plus sign is not accepted either.
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string utf8(const Text& text) { return text::to_utf8(text); }

// The written form of a value. It serves both as the search key into VALUE_LABELS_JA and as the
// text shown to the user, so the two cannot drift apart.
std::string literal(const TypedValue& value) { return utf8(ai_tasks::written(value)); }

// Converts a Lua table key to the form a TaskChange uses to name its route point and task. Text
// keys stay text, and the others become 64-bit integers.
ai_tasks::EntryKey entry_key(const lua::LuaKey& key) {
    if (key.is_text()) return key.text();
    return key.as_int64().value_or(0);
}

// Task IDs are shown untranslated in both languages. The two wrapper tasks say little by
// themselves, so the ID of the action or task inside is appended, with "?" standing in for an ID
// that is absent.
std::string task_text(const ai_tasks::TaskView& task) {
    if (!task.task_id) return "?";
    const std::string id = utf8(*task.task_id);
    if (id == "WrappedAction") return "WrappedAction · " + (task.action_id ? utf8(*task.action_id) : "?");
    if (id == "ControlledTask")
        return "ControlledTask · " + (task.nested_task_id ? utf8(*task.nested_task_id) : "?");
    return id;
}

// A task without an option gives empty text. An option whose name is not known is identified by
// its number, or "?" without one, so that the user can still tell which entry it is.
std::string detail_text(const ai_tasks::OptionView* option, std::string_view language) {
    if (option == nullptr) return {};
    if (!option->name) {
        const std::string number = option->number ? std::to_string(*option->number) : "?";
        return is_ja(language) ? "不明なオプション (" + number + ")" : "Unknown option (" + number + ")";
    }
    return is_ja(language) ? std::string(option_label(*option->name)) : *option->name;
}

// The label a value has of its own, if any.
std::optional<std::string> own_label(std::string_view option, const TypedValue& value, std::string_view kind) {
    // value_label always returns some text, so a miss is recognised by comparing with its
    // fallback. The literal on the next line must stay identical to the one value_label returns
    // last, or unknown values would be shown as if they had a label.
    const std::string label = value_label(option, ai_tasks::tag_of(value), value, kind);
    if (label == "不明な値") return std::nullopt;
    return label;
}

// Text for the value column. A decimal goes first because its text is shown whether or not `value`
// is set; after that, a missing value gives a dash. Japanese adds the meaning before the literal,
// so ROE with the integer 4 and a meaning set reads "交戦禁止（4）". Numeric options without a meaning,
// and all English output, show the bare literal.
std::string option_text(const ai_tasks::OptionView* option, std::string_view language) {
    if (option != nullptr && option->decimal) return *option->decimal;
    if (option == nullptr || !option->value) return "—";
    if (is_ja(language) && (option->meaning || option->kind == "flag") && option->name) {
        if (const auto label = own_label(*option->name, *option->value, option->kind))
            return *label + "（" + literal(*option->value) + "）";
    }
    return literal(*option->value);
}

// Decides whether a drafted value may be sent for this option. A number must be an integer between
// both limits, ends included, and is refused if either limit is absent, as is a boolean. The other
// kinds accept only a value listed in `allowed` with the same tag, so an empty list refuses
// everything.
bool offered(const ai_tasks::OptionView& option, const TypedValue& value) {
    if (option.kind == "number") {
        const auto* integer = std::get_if<mpz_class>(&value);
        return integer != nullptr && option.minimum && option.maximum && *integer >= *option.minimum &&
               *integer <= *option.maximum;
    }
    return std::any_of(option.allowed.begin(), option.allowed.end(), [&](const ai_tasks::OptionValue& allowed) {
        return allowed.tag == ai_tasks::tag_of(value) && allowed.value == value;
    });
}

}  // namespace

// Each key holds the Japanese text first and the English second. Callers pass one set of
// parameters whatever the language, so a placeholder such as {position} must have the same name in
// both texts.
const form_dialog::TextTable TEXT = {
    {"button", {"AI タスク（経路点）…", "AI tasks (route points)…"}},
    {"frame", {"経路点の AI タスク", "Route point AI tasks"}},
    {"title", {"経路点の AI タスク", "Route point AI tasks"}},
    {"heading", {"{group} · {type}", "{group} · {type}"}},
    {"point", {"経路点", "Route point"}},
    {"point_tasks", {"経路点 {position} · タスク {count} 件", "Route point {position} · {count} task(s)"}},
    {"point_none", {"経路点 {position} · タスクなし", "Route point {position} · no task"}},
    {"point_reason", {"経路点 {position} · {reason}", "Route point {position} · {reason}"}},
    {"col_number", {"#", "#"}},
    {"col_task", {"タスク", "Task"}},
    {"col_detail", {"内容", "Detail"}},
    {"col_value", {"値", "Value"}},
    {"col_enabled", {"有効", "Enabled"}},
    {"col_status", {"状態", "Status"}},
    {"note",
     {"既存のオプションの値と、既存エントリの有効/無効だけを変更します。タスクの追加・削除・並べ替え、目標・座標・周波数・スクリプトは変更しません。全経路点の変更を 1 回の履歴として適用します。数値は保存されている単位（秒・メートル・%）で、整数を入力します。",
      "Only the values of existing options and the enabled flag of existing entries change. Tasks are not added, "
      "removed or reordered; targets, coordinates, frequencies and scripts are not touched. All route points "
      "apply as one history step. Numbers are whole numbers in the stored unit (seconds, metres, percent)."}},
    {"no_points", {"このグループには経路点がありません。", "This group has no route points."}},
    {"no_tasks", {"この経路点には一覧で表示できるタスクがありません。", "This route point has no task list to show."}},
    {"apply", {"適用", "Apply"}},
    {"close", {"閉じる", "Close"}},
    {"no_change", {"変更された値はありません。", "No value was changed."}},
    {"none", {"—", "—"}},
    {"number_range",
     {"値は {low} から {high} までの整数で入力してください", "Enter a whole number from {low} to {high}"}},
    {"invalid_where",
     {"経路点 {point} · {option}（タスク {task}）: {message}。この項目を直すまで適用できません。",
      "Route point {point} · {option} (task {task}): {message}. Apply is refused until it is fixed."}},
    {"busy",
     {"別の処理が実行中です。完了後にもう一度適用してください。",
      "Another job is running; apply again when it finishes."}},
    {"stale", {"ミッションが変更されました。ダイアログを開き直してください。", "The mission changed; reopen the dialog."}},
    {"applied", {"AI タスクを {count} 件変更しました。", "Changed {count} AI task field(s)."}},
    {"rejected", {"AI タスクは変更されませんでした。", "The AI tasks were not changed."}},
    {"failed",
     {"AI タスクの適用中に予期しないエラーが起きました。詳細はエラーの表示を確認してください。",
      "An unexpected error occurred while applying the AI tasks; see the error message."}},
    {"select_one",
     {"飛行機・ヘリコプター・車両・艦船のグループを 1 つ選ぶと、経路点の既存 AI タスクを変更できます。",
      "Select one plane, helicopter, vehicle or ship group to change its existing route point AI tasks."}},
    {"static", {"静的グループには AI タスクがありません。", "Static groups have no AI tasks."}},
    {"ready",
     {"既存のオプションの値と有効/無効だけを変更します（タスクの追加・削除は未対応）。",
      "Only existing option values and enabled flags change (no task is added or removed)."}},
};

std::string text(std::string_view key, std::string_view language, const TextParams& params) {
    return form_dialog::lookup_text(TEXT, key, language, params);
}

// Gives Japanese text only, with a generic phrase for a name not in the table. For English,
// detail_text uses the option name and does not call this.
std::string_view option_label(std::string_view name) {
    return find_label(OPTION_LABELS_JA, name).value_or("不明なオプション");
}

// The table is searched before the on/off wording, so a specific row wins: RTB_ON_BINGO with the
// boolean true gives its refuelling text even if the kind is "flag". SILENCE has no row, so its
// true becomes "オン" when the kind is "flag". The final fallback text is what own_label tests for.
std::string value_label(std::string_view option, std::string_view tag, const TypedValue& value,
                        std::string_view kind) {
    const std::string written = literal(value);
    for (const ValueLabel& row : VALUE_LABELS_JA)
        if (row.option == option && row.tag == tag && row.literal == written) return std::string(row.label);
    if (kind == "flag") {
        if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "オン" : "オフ";
    }
    return "不明な値";
}

// An unknown group type is returned unchanged, so the sentence built around it in explain still
// names something.
std::string group_type_label(std::string_view group_type) {
    return std::string(find_label(GROUP_TYPE_LABELS_JA, group_type).value_or(group_type));
}

// Translates a reason in stages: a route point and task prefix first, then an exact table match,
// then the messages with a variable part. English, or any language other than "ja", gets the
// reason back untouched.
std::string explain(std::string_view reason, std::string_view language) {
    if (!is_ja(language) || reason.empty()) return std::string(reason);
    constexpr std::string_view point_prefix = "Route point ";
    constexpr std::string_view task_infix = ", task ";
    // Splits off the location and explains the remainder by calling itself. "Route point 2, task
    // 3: unknown option name" gives point "2" and entry "3", and the text after ": " goes through
    // the table. Some table keys also start with "Route point " but have no colon, such as "Route
    // point has no ComboTask list", so a failed split must fall through to the exact lookup below
    // instead of returning.
    if (reason.starts_with(point_prefix)) {
        const std::size_t colon = reason.find(": ");
        if (colon != std::string_view::npos) {
            const std::string_view head = reason.substr(0, colon);
            const std::size_t task = head.find(task_infix);
            if (task != std::string_view::npos) {
                const std::string_view point = head.substr(point_prefix.size(), task - point_prefix.size());
                const std::string_view entry = head.substr(task + task_infix.size());
                return "経路点 " + std::string(point) + " / タスク " + std::string(entry) + ": " +
                       explain(reason.substr(colon + 2), language);
            }
        }
    }
    if (const auto found = explain_ja().find(reason); found != explain_ja().end()) return std::string(found->second);
    constexpr std::string_view not_offered = "ME does not offer this option for ";
    if (reason.starts_with(not_offered)) {
        std::string_view rest = reason.substr(not_offered.size());
        // Takes the first word after the fixed part as the group type, so "ship" becomes "艦船". If
        // no space follows, the whole remainder is used.
        const std::string_view word = rest.substr(0, rest.find(' '));
        return "ME は" + group_type_label(word) + "のグループにこのオプションを提供していません";
    }
    // The group type at the end of this message is dropped, since the Japanese sentence refers to
    // it only in general terms.
    if (reason.starts_with("the value is not in the ME list for this option on a "))
        return "この値は、このグループ種別の ME の選択肢にありません";
    constexpr std::string_view range_head = "the value must be a whole number from ";
    constexpr std::string_view range_tail = " for this option";
    // Both fixed ends must match before the limits are cut out. For "the value must be a whole
    // number from 0 to 100 for this option" the middle is "0 to 100", and the 4 below skips " to
    // ", leaving "0" and "100".
    if (reason.starts_with(range_head) && reason.ends_with(range_tail)) {
        const std::string_view middle =
            reason.substr(range_head.size(), reason.size() - range_head.size() - range_tail.size());
        const std::size_t to = middle.find(" to ");
        if (to != std::string_view::npos) {
            const std::string_view low = middle.substr(0, to);
            const std::string_view high = middle.substr(to + 4);
            // If either side is not a plain whole number, the message is not of the expected form
            // and stays in English rather than being quoted wrongly.
            if (whole_text(low) && whole_text(high))
                return "値は " + std::string(low) + " から " + std::string(high) + " までの整数で入力してください";
        }
    }
    // Matched by its beginning only, so whatever follows "Stale plan" is replaced by the dialog's
    // own request to reopen.
    if (reason.starts_with("Stale plan")) return text("stale", "ja");
    // An unrecognised reason is still shown, in English, so that no explanation gets lost.
    return std::string(reason);
}

// The option's caption takes priority over its unit: DISENGAGE_AND_RTB shows "losses" in English
// whatever unit is passed. A unit without a label is returned as it is.
std::string number_suffix(std::string_view option, std::string_view unit, std::string_view language) {
    if (const auto caption = find_label(is_ja(language) ? CAPTION_JA : CAPTION_EN, option)) return std::string(*caption);
    if (const auto label = find_label(is_ja(language) ? UNIT_LABELS_JA : UNIT_LABELS_EN, unit)) return std::string(*label);
    return std::string(unit);
}

// Reads a typed number and returns it only if it lies from low to high, both included. Blank text,
// text that digits_value does not accept and values out of range all give nullopt, so the caller
// cannot tell these cases apart from the result.
std::optional<std::int64_t> parse_whole_number(std::string_view text, std::int64_t low, std::int64_t high) {
    const Text whole = text::from_utf8(text);
    std::size_t begin = 0;
    std::size_t end = whole.size();
    // Covers Unicode spaces and separators as well as the ASCII ones, including the full-width
    // space U+3000 that Japanese input produces. Only the two ends are trimmed; a blank between
    // digits is left for digits_value to judge.
    const auto blank = [](char32_t c) { return c == U' ' || (c >= U'\t' && c <= U'\r') || c == U'\u3000' ||
                                               c == U'\u00A0' || c == U'\u2028' || c == U'\u2029' ||
                                               (c >= U'\u2000' && c <= U'\u200A') || c == U'\u1680' ||
                                               c == U'\u202F' || c == U'\u205F' || c == U'\u0085' ||
                                               (c >= U'\u001C' && c <= U'\u001F'); };
    while (begin < end && blank(whole[begin])) ++begin;
    while (end > begin && blank(whole[end - 1])) --end;
    // Text made up of blanks alone ends here, because the first loop has then moved begin up to
    // end.
    if (begin == end) return std::nullopt;
    // Returning here means that digits_value is never handed a negative upper bound.
    if (high < 0) return std::nullopt;
    const std::optional<std::int64_t> value =
        form_digits::detail::digits_value(TextView(whole).substr(begin, end - begin), high);
    // digits_value is given only the upper limit, so the lower one has to be tested separately.
    if (!value || *value < low) return std::nullopt;
    return value;
}

// Builds one row per task, in the order of the point's task list. Each row carries the texts to
// show, the limits or choices an editor needs, and the joined reasons why something cannot be
// changed.
std::vector<TaskRow> task_rows(const ai_tasks::RoutePointTasks& point, std::string_view language) {
    std::vector<TaskRow> rows;
    for (const ai_tasks::TaskView& task : point.tasks) {
        // An option directly on the task may be edited, while one nested inside another task is
        // only displayed. Keeping `direct` apart from `option` is what enforces this: the editing
        // fields are filled from `direct`, the display fields from either. Both point into
        // `point`, so no option is copied.
        const ai_tasks::OptionView* direct = task.option ? &*task.option : nullptr;
        const ai_tasks::OptionView* option = direct != nullptr ? direct
                                             : task.nested_option ? &*task.nested_option
                                                                  : nullptr;
        TaskRow row;
        // Together with the key of the route point, this key is what collect_changes uses to look
        // up a draft, so it must be passed on unchanged.
        row.key = task.key;
        row.position = task.position;
        row.task = task_text(task);
        row.detail = detail_text(option, language);
        // For a read-only or nested option the block is skipped, and kind, choices and limits keep
        // their defaults.
        if (direct != nullptr && direct->editable) {
            row.kind = direct->kind;
            if (direct->kind == "enum") {
                for (const ai_tasks::OptionValue& allowed : direct->allowed) {
                    const std::string name = is_ja(language) && direct->name
                                                 ? value_label(*direct->name, allowed.tag, allowed.value, direct->kind)
                                                 : allowed.meaning;
                    // Each choice pairs its label with the typed value instead of the label text,
                    // because offered later compares tag and value. In Japanese, an allowed
                    // integer 2 of ALARM_STATE reads "赤警戒（2）"; in English the model's own meaning
                    // takes the place of the label.
                    row.choices.emplace_back(name + "（" + literal(allowed.value) + "）", allowed.value);
                }
            } else if (direct->kind == "number") {
                row.minimum = direct->minimum;
                row.maximum = direct->maximum;
                row.unit = direct->unit;
                row.suffix = number_suffix(direct->name.value_or(""), direct->unit, language);
            }
        }
        if (option != nullptr) row.value = option->value;
        row.value_text = option_text(option, language);
        row.enabled = task.enabled;
        row.enabled_editable = task.enabled_editable;

        std::vector<std::string> reasons;
        const auto add = [&](std::string_view reason) {
            std::string read = explain(reason, language);
            // Duplicates are compared after translation, since different English reasons can share
            // one Japanese sentence, and the user should not read the same text twice.
            if (read.empty() || std::find(reasons.begin(), reasons.end(), read) != reasons.end()) return;
            reasons.push_back(std::move(read));
        };
        add(task.shape_reason);
        if (option != nullptr && !option->editable) add(option->reason);
        // The decimal explanations are added even if the option's own reason was already given; if
        // that reason was the same one, the duplicate test above drops it.
        if (option != nullptr && option->decimal) {
            add(ai_tasks::DECIMAL_STORED);
            if (option->decimal_note) add(*option->decimal_note);
        }
        // When the entry itself is malformed, the shape reason already explains why the flag is
        // locked, so the separate reason is left out.
        if (!task.enabled_editable && task.shape_reason.empty()) add(task.enabled_reason);
        // The separator goes before every reason except the first, so two reasons read "A / B" and
        // a single one stands alone.
        for (std::size_t i = 0; i < reasons.size(); ++i) row.reason += (i ? " / " : "") + reasons[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

// Pairs the key of each route point with its label, in model order. The key is the real table key,
// whereas the position appears only in the text.
std::vector<std::pair<lua::LuaKey, std::string>> point_choices(std::span<const ai_tasks::RoutePointTasks> model,
                                                                std::string_view language) {
    std::vector<std::pair<lua::LuaKey, std::string>> choices;
    for (const ai_tasks::RoutePointTasks& point : model) {
        const std::string position = std::to_string(point.position);
        std::string label;
        // A reason about the point's shape takes precedence over the task count, so a point that
        // has one is labelled with it even if tasks were read.
        if (!point.shape_reason.empty())
            label = text("point_reason", language, {{"position", position}, {"reason", explain(point.shape_reason, language)}});
        else if (!point.tasks.empty())
            label = text("point_tasks", language, {{"position", position}, {"count", std::to_string(point.tasks.size())}});
        else
            label = text("point_none", language, {{"position", position}});
        choices.emplace_back(point.key, std::move(label));
    }
    return choices;
}

// Walks the model rather than the drafts. The changes therefore come out in model order, and a
// draft whose route point or task is not in the model is ignored. An empty result means that
// nothing differs.
std::vector<ai_tasks::TaskChange> collect_changes(std::span<const ai_tasks::RoutePointTasks> model,
                                                   const Drafts& drafts) {
    std::vector<ai_tasks::TaskChange> changes;
    for (const ai_tasks::RoutePointTasks& point : model) {
        for (const ai_tasks::TaskView& task : point.tasks) {
            const auto found = drafts.find({point.key, task.key});
            if (found == drafts.end()) continue;
            const Draft& draft = found->second;
            ai_tasks::TaskChange change{entry_key(point.key), entry_key(task.key), std::nullopt, std::nullopt};
            // A drafted value counts only for a direct, editable option that offers it, and only
            // if it differs from the stored one. The comparison includes the type, so the boolean
            // true and the integer 1 are different values. An option with no stored value has
            // nothing to compare with, so an offered draft is then taken as a change.
            if (draft.value && task.option && task.option->editable && offered(*task.option, *draft.value) &&
                (!task.option->value || !(*task.option->value == *draft.value))) {
                if (const auto* flag = std::get_if<bool>(&*draft.value))
                    change.value = editor::Value(*flag);
                else
                    change.value = editor::Value(std::get<mpz_class>(*draft.value));
            }
            // Requires an existing flag, so a change never adds `enabled` to an entry that lacks
            // it. This is independent of the value test above, and one change may carry both.
            if (draft.enabled && task.enabled_editable && task.enabled && *task.enabled != *draft.enabled)
                change.enabled = *draft.enabled;
            // Drafts that match the stored state, or that were refused above, leave both fields
            // empty and produce no change.
            if (change.value || change.enabled) changes.push_back(std::move(change));
        }
    }
    return changes;
}

}  // namespace quorvane::ai_task_dialog
