// The texts of the trigger view and its readings, (Japanese, English).
#include <array>
#include <map>
#include <string_view>

#include "quorvane/core/models/trigger_view_model.hpp"

namespace quorvane::trigger_view {

// Each message id maps to a Japanese text followed by an English one, so swapping the halves of an
// entry swaps the languages. Names in braces are slots to fill, and both halves of an entry use
// the same names: a new slot has to go into both, and renaming one also means changing the code
// that supplies its value. For "group.rules" with n = 3 the English half reads "Conditions (3)".
const form_dialog::TextTable& TEXT() {
    // The table is built on the first call and shared by later ones; C++ runs this initialisation
    // once even when threads race. Code that runs during static initialisation can therefore call
    // this without depending on link order, which a table at namespace scope would not guarantee.
    static const form_dialog::TextTable table = {
        {"locked",
         {"このミッションは、保存されているトリガーのコード（trig）が ME の生成結果と一致しないため、条件・アクションの引数と構造は編集できません。メッセージの文言は編集できます。",
          "This mission's saved trigger code (trig) does not match what the ME generates, so the arguments and the "
          "structure of conditions and actions cannot be edited. Message texts can still be edited."}},
        {"warning.incomplete",
         {"参照一覧は未対応の述語を含むため不完全です。ID の改名・削除の判断には使わないでください",
          "The reference list is incomplete because it includes unmodelled predicates. Do not use it to decide ID "
          "renames or deletions."}},
        {"summary",
         {"トリガー {triggers} 件 / ゴール {goals} 件 / 版 {version} / 未対応の述語のパラメータ {unmodeled} 箇所",
          "Triggers {triggers} / goals {goals} / version {version} / unmodelled parameters {unmodeled}"}},
        {"summary.absent", {"このミッションにはトリガーがありません。", "This mission has no triggers."}},
        {"tab.triggers", {"トリガー", "Triggers"}},
        {"tab.references", {"参照", "References"}},
        {"col.trigger", {"トリガー（番号. 名前）", "Trigger (number. name)"}},
        {"col.type", {"種類", "Type"}},
        {"col.call", {"条件・アクション", "Condition / action"}},
        {"col.detail", {"内容", "Details"}},
        {"col.note", {"注意", "Note"}},
        {"col.namespace", {"種類", "Kind"}},
        {"col.value", {"値", "Value"}},
        {"global_issue", {"トリガー全体の注意: {reason}", "Whole trigger list: {reason}"}},
        {"col.where", {"位置", "Location"}},
        {"col.origin", {"由来", "Origin"}},
        {"group.rules", {"条件 ({n})", "Conditions ({n})"}},
        {"group.actions", {"アクション ({n})", "Actions ({n})"}},
        {"trigger", {"トリガー {index}", "Trigger {index}"}},
        {"trigger.named", {"{index}. {comment}", "{index}. {comment}"}},
        {"detail.none",
         {"左の一覧からトリガーを選ぶと、条件とアクションを表示します。",
          "Select a trigger on the left to show its conditions and actions."}},
        {"detail.kind", {"種類: {kind}", "Kind: {kind}"}},
        {"detail.event", {"イベント: {event}", "Event: {event}"}},
        {"detail.issues", {"注意: {reasons}", "Note: {reasons}"}},
        {"filter.name", {"名前で絞り込み", "Filter by name"}},
        {"filter.clear", {"クリア", "Clear"}},
        {"filter.count", {"{shown} / {total} 件", "{shown} of {total}"}},
        {"filter.none",
         {"「{query}」に一致するトリガーはありません。「クリア」で全件に戻します。",
          "No trigger matches \"{query}\". Clear the filter to list them all."}},
        {"param.unset", {"{key}: 未設定", "{key}: not set"}},
        {"param.named", {"{key} = {value}（{name}）", "{key} = {value} ({name})"}},
        {"param.text", {"{key} = 「{text}」", "{key} = \"{text}\""}},
        {"filter.all", {"すべて", "All"}},
        {"filter", {"種類で絞り込み", "Filter by kind"}},
        {"refs.count", {"表示 {shown} / 全 {total} 件（上限 {limit} 件）", "Showing {shown} of {total} (limit {limit})"}},
        {"refs.none", {"該当する参照はありません。", "No matching references."}},
        {"origin.schema", {"項目", "field"}},
        {"origin.extra", {"保存キー", "stored key"}},
        {"where.trigger",
         {"トリガー {item} / {slot} {position} / {predicate}.{key}",
          "Trigger {item} / {slot} {position} / {predicate}.{key}"}},
        {"where.goal",
         {"ゴール {item} / {slot} {position} / {predicate}.{key}", "Goal {item} / {slot} {position} / {predicate}.{key}"}},
        {"value.none", {"—", "—"}},
        {"reason.other", {"理由: {code}", "reason: {code}"}},
        {"reason.eventlist", {"イベント指定の型が想定と違います", "event list has an unexpected type"}},
        {"value.class", {"値（{cls}）", "value ({cls})"}},
        {"text.edit", {"文言を編集…", "Edit text…"}},
        {"text.current", {"文言（{locale}）: {text}", "Text ({locale}): {text}"}},
        {"text.unreadable", {"文言（{locale}）: 読み取れません", "Text ({locale}): cannot be read"}},
        {"text.refused", {"文言は編集できません: {reason}", "The text cannot be edited: {reason}"}},
        {"text.none",
         {"メッセージのアクションを選ぶと、ここに文言を表示します。行のダブルクリックか Enter でも編集を開きます。",
          "Select a message action to show its text here. Double-click a row or press Enter to edit it."}},
        {"rules.edit", {"引数・構造を編集…", "Edit arguments and structure…"}},
    };
    return table;
}

// These codes explain why a message text cannot be edited. The entries have no slots, so each can
// stand alone or go into the {reason} slot of "text.refused" in TEXT. The four codes beginning
// with "shared_" tell apart where the other use of the key was found: another reference, another
// file in the mission, another dictionary entry, or the compiled trig.
const form_dialog::TextTable& TEXT_REASONS() {
    static const form_dialog::TextTable table = {
        {"trigger_shape", {"トリガーの形式が想定と違うため編集できません", "trigger shape is not supported"}},
        {"not_message_key",
         {"文言が辞書キーではなく直接保存されているため編集できません",
          "the text is stored directly, not as a dictionary key"}},
        {"loader_rewrites",
         {"読込時に ME が辞書の項目を書き換えるため編集できません", "the ME rewrites this dictionary field on load"}},
        {"script", {"スクリプトで使われているため編集できません", "used by a script"}},
        {"locale_missing", {"この言語の辞書がないため編集できません", "the locale has no dictionary"}},
        {"locale_unreadable",
         {"辞書を読めないため、参照を確認できず編集できません",
          "a dictionary cannot be read, so its references cannot be counted"}},
        {"key_missing",
         {"辞書にこのキーの項目がないため編集できません（キーは作成しません）",
          "the dictionary has no entry for this key (keys are never created)"}},
        {"entry_not_string", {"辞書の項目が文字列ではないため編集できません", "the dictionary entry is not a string"}},
        {"chained", {"辞書の項目が別の参照のため編集できません", "the dictionary entry is a reference"}},
        {"shared_mission",
         {"同じキーを他の参照も使っているため編集できません", "the key is shared with another reference"}},
        {"shared_member",
         {"ミッション内の別のファイルがこのキーを使っているため編集できません", "another file in the mission uses this key"}},
        {"shared_dictionary",
         {"別の辞書の項目がこのキーを参照しているため編集できません", "another dictionary entry refers to this key"}},
        {"shared_compiled",
         {"コンパイル済みの trig で複数回参照されているため編集できません",
          "the compiled trig refers to the key more than once"}},
        {"text_not_plain", {"現在の文言が通常のテキストではないため編集できません", "the current text is not plain text"}},
        {"text_invalid", {"入力された文言を使えません", "the new text is not valid"}},
        {"stale", {"辞書が変更されたため、開き直してください", "the dictionary changed; reopen the dialog"}},
        {"unknown_key", {"このキーを使うメッセージのアクションがありません", "no message action uses this key"}},
    };
    return table;
}

// A status says how far a predicate is understood, and with that whether its values appear.
// "unknown" and "family_mismatch" both tell the user that values are withheld, while "opaque" only
// says that they are read-only. If the display rule for a status changes, its wording in both
// languages has to change with it.
const form_dialog::TextTable& STATUS_LABELS() {
    static const form_dialog::TextTable table = {
        {"modeled", {"対応済み", "modelled"}},
        {"pseudo", {"擬似述語", "pseudo predicate"}},
        {"opaque", {"読み取りのみ（内部シリアライズ）", "read-only (internal serializer)"}},
        {"unknown", {"未対応の述語（値は表示しません）", "unmodelled predicate (values not shown)"}},
        {"family_mismatch", {"系統の異なる述語（値は表示しません）", "predicate of another family (values not shown)"}},
    };
    return table;
}

// The codes cover several levels: the whole list ("trigrules_not_table"), one trigger
// ("unknown_trigger_kind"), its rules or actions, and single fields changed on load.
// "family_mismatch" is also a key of STATUS_LABELS with other wording, so a lookup must use the
// table that fits the kind of code: here it gives "the name belongs to another predicate family",
// there "predicate of another family (values not shown)".
const form_dialog::TextTable& REASON_LABELS() {
    static const form_dialog::TextTable table = {
        {"unmodeled_predicate", {"未対応の述語（値は表示しません）", "unmodelled predicate (values not shown)"}},
        {"family_mismatch", {"同名の述語が別の系統にあります", "the name belongs to another predicate family"}},
        {"missing_predicate", {"述語名がありません", "predicate name is missing"}},
        {"malformed_entry", {"規則の項目が不正です", "malformed rule entry"}},
        {"serializer_table", {"内部の表示用シリアライズのため読み取りのみ", "read-only: internal display serializer"}},
        {"display_only", {"表示専用のため読み取りのみ", "read-only: display only"}},
        {"trigrules_not_table", {"trigrules がテーブルではありません", "trigrules is not a table"}},
        {"trigrules_non_contiguous", {"トリガー番号が 1 から連続していません", "trigger indices are not contiguous from 1"}},
        {"trigger_not_table", {"トリガーがテーブルではありません", "trigger is not a table"}},
        {"unknown_trigger_kind", {"トリガーの種類が不明です", "unknown trigger kind"}},
        {"rules_absent", {"条件（rules）がありません", "rules are absent"}},
        {"rules_not_table", {"条件（rules）がテーブルではありません", "rules is not a table"}},
        {"actions_absent", {"アクション（actions）がありません", "actions are absent"}},
        {"actions_not_table", {"アクション（actions）がテーブルではありません", "actions is not a table"}},
        {"malformed_trigger", {"トリガーの形式が不正です", "malformed trigger"}},
        {"unknown_version", {"mission.version が不明です", "mission.version is unknown"}},
        {"fixdict_on_load", {"読込時に辞書 ID が書き換わる項目があります", "a dictionary field is rewritten on load"}},
        {"dict_default_on_load",
         {"読込時に辞書の既定値へ置き換わる項目があります", "a dictionary field is replaced by its default on load"}},
        {"resource_on_load",
         {"読込時にファイル名が新しいリソース ID に置き換わる項目があります（版 8 未満）",
          "a file name is moved into a new resource id on load (version below 8)"}},
        {"side_not_compiled", {"この陣営のゴールは生成対象外です", "goal for a side the editor does not generate"}},
        {"unknown_value", {"値の種類が不明です", "unknown value kind"}},
    };
    // For a code without an entry here, TEXT has the general message "reason.other", which takes
    // the bare code in its {code} slot: "abc" would read "reason: abc" in English.
    return table;
}

// These labels name the kind of thing a reference points to; dictionary keys for text and for
// scripts count as two kinds. The key "script" also exists in TEXT_REASONS, where it is a refusal,
// so the two tables cannot be merged without a clash.
const form_dialog::TextTable& NAMESPACE_LABELS() {
    static const form_dialog::TextTable table = {
        {"zone", {"ゾーン", "zone"}},
        {"group", {"グループ", "group"}},
        {"unit", {"ユニット", "unit"}},
        {"flag", {"フラグ", "flag"}},
        {"dict_key", {"辞書キー（テキスト）", "dictionary key (text)"}},
        {"dict_key_script", {"辞書キー（スクリプト）", "dictionary key (script)"}},
        {"res_key", {"リソースキー", "resource key"}},
        {"script", {"スクリプト", "script"}},
        {"ai_task_group", {"AI タスクのグループ", "AI task group"}},
        {"country", {"国", "country"}},
        {"coalition", {"陣営", "coalition"}},
        {"winner", {"勝者", "winner"}},
    };
    return table;
}

// Each array holds the short Japanese label, the long Japanese text, the short English label and
// the long English text, in that order. With 0 for Japanese and 1 for English, the short one is at
// 2 * index and the long one at 2 * index + 1: for "triggerOnce" the English "once" is element 2
// and its explanation element 3.
const std::map<std::string_view, std::array<std::string_view, 4>>& KIND_LABELS() {
    // An array of four accepts fewer initialisers without an error and fills the rest with empty
    // views, so a text forgotten in a new entry would show as a blank. Keys are compared character
    // by character: "triggerContinious" must keep exactly this spelling to match the kind being
    // looked up.
    static const std::map<std::string_view, std::array<std::string_view, 4>> table = {
        {"triggerOnce",
         {"1 回", "1 回（ONCE）: 条件が真になったとき、1 回だけ実行", "once", "ONCE: runs once when the conditions are true"}},
        {"triggerContinious",
         {"連続", "連続（CONTINUOUS）: 条件が真の間、くり返し実行", "continuous",
          "CONTINUOUS: runs again and again while the conditions are true"}},
        {"triggerStart",
         {"開始時", "開始時（MISSION START）: ミッション開始時に条件を調べて実行", "mission start",
          "MISSION START: checked and run when the mission starts"}},
        {"triggerFront",
         {"切替時", "切替時（FRONT CONDITION）: 条件が偽から真に変わるたびに実行", "front",
          "FRONT CONDITION: runs each time the conditions turn from false to true"}},
    };
    // The views point to string literals, which live as long as the program, so a view may be
    // copied out and kept. An entry made from a temporary std::string would dangle.
    return table;
}

// Parameter names map to Japanese labels alone, so English output has to take its wording from
// elsewhere. Two names may share a label, as "coalition" and "coalitionlist" do, so a label cannot
// be turned back into a parameter name.
const std::map<std::string_view, std::string_view>& PARAM_JA() {
    // Some labels carry the unit: metres for "altitude" and "meters", seconds for "start_delay",
    // percent for "life_percents". A value shown beside one of them must be in that unit.
    static const std::map<std::string_view, std::string_view> table = {
        {"unit", "ユニット"},
        {"group", "グループ"},
        {"zone", "ゾーン"},
        {"seconds", "秒数"},
        {"flag", "フラグ"},
        {"flag2", "比べるフラグ"},
        {"value", "値"},
        {"altitude", "高度 (m)"},
        {"coalitionlist", "陣営"},
        {"unitType", "ユニット種別"},
        {"clearview", "画面をクリア"},
        {"start_delay", "開始までの遅延 (秒)"},
        {"winner", "勝者"},
        {"min_value", "最小値"},
        {"max_value", "最大値"},
        {"life_percents", "体力 (%)"},
        {"meters", "増減量 (m)"},
        {"volume", "音量"},
        {"text", "文言"},
        {"radiotext", "無線メニュー"},
        {"speedU", "速度"},
        {"file", "ファイル"},
        {"ai_task", "AI タスク"},
        {"coalition", "陣営"},
        {"country", "国"},
    };
    return table;
}

}  // namespace quorvane::trigger_view
