// The Japanese texts of the trigger rules dialog, its form model and the
// window's trigger rules flow.
#include <map>
#include <string_view>

#include "quorvane/core/models/trigger_rules_dialog_model.hpp"

namespace quorvane::trigger_rules_dialog {

using Table = std::map<std::string_view, std::string_view>;

// The table is a function-local static: the first call builds it, C++ makes that step thread-safe,
// and later calls return the same object. The reference therefore stays valid until program exit.
// Names in braces, such as {index}, are matched by name when the text is filled, so renaming one
// here means renaming the parameter at the caller too.
const Table& TEXT() {
    // Keys and values are views of string literals, which live as long as the program, so nothing
    // is copied and no view can dangle. A view of a temporary string must not be added. If a key
    // is listed twice, std::map silently keeps the first entry.
    static const Table table = {
        {"title", "トリガーの引数・構造を編集"},
        {"heading", "トリガー {index}（{comment}）"},
        {"heading.plain", "トリガー {index}"},
        {"note", "値を変えると trig 文字列も再生成されます。構造の変更（削除・順序）は 1 回ごとに適用します。"},
        {"empty", "このトリガーに編集できる引数はありません。"},
        {"structure", "構造（条件・アクション・トリガー）"},
        {"whole", "トリガー全体"},
        {"condition", "条件"},
        {"action", "アクション"},
        {"delete", "削除"},
        {"up", "上へ"},
        {"down", "下へ"},
        {"apply", "適用"},
        {"close", "閉じる"},
        {"range", "{low} 〜 {high}"},
        {"range.none", "制限なし"},
        {"hint.int", "整数（{range}）"},
        {"hint.decimal", "数値（{range}、小数点以下 {places} 桁まで）"},
        {"hint.flag", "0 以上の整数（9 桁まで）"},
        {"shown.unset", "（未設定）"},
        {"err.int", "整数で入力してください（例: 12、-3）。"},
        {"err.decimal", "数値で入力してください（小数点以下 {places} 桁まで）。"},
        {"err.places", "小数点以下は {places} 桁までです。"},
        {"err.flag", "0 以上の整数で入力してください（先頭に 0 は付けず、9 桁まで）。"},
        {"err.domain", "{range} の範囲で入力してください。"},
        {"err.choice", "一覧から選んでください。"},
        {"applied", "{count} 項目を変更しました（1 回の履歴、元に戻せます）。"},
        {"no_change", "変更はありません。"},
        {"structure_applied", "トリガーの構造を変更しました（元に戻せます）。"},
        {"pending_values", "値の変更を適用するか元に戻してから、構造を変更してください。"},
        {"probing", "構造の変更可否を確認しています…"},
        {"probe_failed", "構造の変更可否を確認できませんでした（ミッションは変更されていません）。"},
        {"failed", "トリガーの変更に失敗しました（ミッションは変更されていません）。"},
        {"busy", "別の処理が終わるまで待ってください。"},
        {"reading", "トリガーを読んでいます…"},
        {"stale", "ミッションが変わったため適用しません。開き直してください。"},
        {"rejected", "引数・構造を変更できませんでした。入力は保持されています。"},
        {"no_trigger", "このトリガーは見つかりません。トリガーを選び直してください。"},
        {"reason.other", "理由: {code}"},
    };
    return table;
}

// Codes are matched exactly. "stale" and "no_change" are also keys of TEXT() with different
// sentences: here "no_change" says a reordering left the list as it was, there it says nothing was
// edited. Look a refusal code up here, not there.
const Table& REASON_JA() {
    // The map sorts by key, so the order of the entries serves the reader only and can change
    // freely.
    static const Table table = {
        {"stale", "ミッションが変わったため、開き直してください。"},
        {"not_derived",
         "ミッション全体の trig 文字列が ME の生成結果と一致していないため、このミッションのトリガーは編集できません。"},
        {"shape", "トリガー一覧の形式が想定と違うため、編集できません。"},
        {"not_offered", "この引数は編集の対象ではありません。"},
        {"unknown_argument", "指定された引数が見つかりません。開き直してください。"},
        {"missing_field", "この項目は保存されていません（ME の既定値が使われます）。項目の追加はできません。"},
        {"duplicate_field", "この項目が保存内に複数あるため、編集できません。"},
        {"value_class", "保存されている値の型が、この項目では扱えません。"},
        {"unset_reference", "参照先が未選択のため、編集できません。"},
        {"value_invalid", "入力値の型または形式が、この項目に合いません。"},
        {"domain", "入力値が、この項目の ME の範囲外です。"},
        {"entity_missing", "参照先（ユニット・グループ・ゾーン）がミッション内にありません。"},
        {"entity_ambiguous", "参照先の ID が複数あるため、編集できません。"},
        {"entity_static", "このグループは静的グループのため、この動作では選べません。"},
        {"compile", "編集後の内容から trig を生成できないため、変更していません。"},
        {"derived_after", "編集後の trig 文字列が生成結果と一致しないため、変更していません。"},
        {"trig_structure", "trig の内部構造が想定と違うため、変更していません。"},
        {"scope_invalid", "構造の変更の種類または対象は対応していません。"},
        {"position_range", "位置が一覧の範囲外です。"},
        {"no_change", "並べ替えても一覧が変わらないため、変更していません。"},
        {"resource_side_effect",
         "この削除は、ファイル（リソース）を使うアクションを含みます。ME は削除時にそのリソースをミッションから取り除きますが、このツールはそれを再現しないため、削除できません。"},
        {"trig_index_refs", "他の場所がトリガー番号を参照しているため、トリガーの削除と並べ替えはできません。"},
        {"trig_custom",
         "trig.custom または customStartup に、トリガー番号を参照する記述があるため、トリガーの削除と並べ替えはできません。"},
        {"trig_section", "trig の一部のセクションがないため、保存形式を再現できません。"},
        {"duplicate_change", "同じ引数が複数回指定されています。"},
    };
    return table;
}

// Keys are matched with their case, as in "unitType" and "coalitionlist". A unit in a label, such
// as the (m) of "altitude", is display text only; no value is converted here.
const Table& FIELD_JA() {
    static const Table table = {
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
        {"clearview", "表示前に画面をクリア"},
        {"start_delay", "開始までの遅延 (秒)"},
        {"winner", "勝者"},
        {"min_value", "最小値"},
        {"max_value", "最大値"},
        {"life_percents", "体力 (%)"},
        {"meters", "増減量 (m)"},
        {"volume", "音量"},
    };
    return table;
}

// The keys are stored values and are case-sensitive: "ALL" has a reading, "all" has none. A choice
// carries the stored value beside this text, so a reading can be reworded freely while a changed
// key would no longer match.
const Table& ENUM_JA() {
    static const Table table = {
        {"", "未指定"},       {"red", "赤"},      {"blue", "青"},         {"neutrals", "中立"},
        {"ALL", "全て"},      {"AIRPLANE", "飛行機"}, {"HELICOPTER", "ヘリコプター"}, {"NAVAL", "艦船"},
        {"GROUND", "地上"},
    };
    return table;
}

}  // namespace quorvane::trigger_rules_dialog
