// The window's flow texts and the cut of a long text.
#include "quorvane/gui/window/window_texts.hpp"

#include <stdexcept>

namespace quorvane::gui {

// flow_text looks a row up by its key from the top, so with a repeated key the first row would
// win. The marks {count} and {name} are filled in by the callers, and both languages of a row must
// spell them alike, or one language would show the bare mark.
const std::array<FlowText, 22> FLOW_TEXT = {{
    {"draft_title", "未適用の入力", "Unapplied inputs"},
    {"draft_leave",
     "各画面に未適用の入力が {count} 件あります。続行すると破棄され、保存にも含まれません。\n「OK」で続行、「キャンセル」で編集に戻ります。",
     "There are {count} unapplied inputs across the editing tabs. Continuing discards them; they will not be "
     "saved.\nChoose OK to continue or Cancel to return to editing."},
    {"draft_cancel", "操作を取り消しました。未適用の入力は保持されています。",
     "Cancelled. Your unapplied inputs have been kept."},
    {"save_title", "変更を保存しますか", "Save changes?"},
    {"save_question",
     "未保存の変更があります。別名で保存してから続けますか？\n「いいえ」は変更を破棄、「キャンセル」は現在の編集を続けます。",
     "There are unsaved changes. Save under a different name before continuing?\nNo discards the changes; Cancel "
     "returns to editing."},
    {"draft_save_title", "未適用の下書きは保存されません", "Unapplied drafts will not be saved"},
    {"draft_save",
     "各画面の未適用の入力 {count} 件は保存に含まれません。適用済みの変更のみを保存し、入力は保持します。\n先に適用する場合は「キャンセル」を選んでください。",
     "The {count} unapplied inputs across the editing tabs will not be included. Only applied changes will be "
     "saved; the inputs will be kept.\nChoose Cancel to apply them first."},
    {"save_cancel", "保存を中止しました。未適用の入力は保持されています。",
     "Save cancelled. Your unapplied inputs have been kept."},
    {"filename_title", "原本と別の名前で保存", "Save under a different name"},
    {"filetype", "DCS ミッション", "DCS mission"},
    {"overwrite_title", "既存出力を置き換えますか", "Replace existing output?"},
    {"overwrite_question", "選択した出力のバックアップを作成してから置き換えます。原本は上書きできません。",
     "A backup of the selected output will be created before replacement. The original mission cannot be "
     "overwritten."},
    {"saving", "検証して別名保存しています…", "Verifying and saving under a different name…"},
    {"saved", "保存しました: {name} — DCS エディターで読込確認してください。",
     "Saved: {name} — check that it opens in the DCS editor."},
    {"failed", "処理に失敗しました。編集内容は保持されています。", "The operation failed. Your edits have been kept."},
    {"failed_title", "処理できませんでした", "Could not complete the operation"},
    {"load_cancel", "読込を取り消しました。開いているミッションは変更されていません。",
     "Load cancelled. The open mission is unchanged."},
    {"busy_title", "処理中です", "Operation in progress"},
    {"busy_close", "現在の処理が終わってから閉じてください。読込中は取消ボタンを使えます。保存中は完了を待ちます。",
     "Wait for the current operation to finish. Loading can be cancelled; saving must finish first."},
    {"unsaved", "● 未保存", "● Unsaved"},
    {"saved_state", "保存済み", "Saved"},
    {"unchanged", "変更なし", "Unchanged"},
}};

// The match is exact: "en" gives English, while "EN", "en-US" and an empty code all give "ja".
std::string resolve_language(std::string_view code) { return code == "en" ? "en" : "ja"; }

// The text comes back with its {count} or {name} mark still in place; the caller replaces it.
QString flow_text(std::string_view key, std::string_view language) {
    const bool english = resolve_language(language) == "en";
    for (const FlowText& row : FLOW_TEXT)
        if (row.key == key) {
            const std::string_view text = english ? row.en : row.ja;
            // The length is passed along because a string_view promises no terminating zero.
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
    // An unknown language falls back to Japanese, but an unknown key has no fallback.
    throw std::out_of_range("no flow text " + std::string(key));
}

// `end` counts UTF-16 units and `characters` counts code points. For "A😀B", four units long, and a
// limit of 2, `end` goes 1, then 3, and the result is "A😀". A limit of 0 gives an empty text, and
// a shorter text comes back whole.
QString cut_text(const QString& text, std::size_t limit) {
    qsizetype end = 0;
    std::size_t characters = 0;
    while (end < text.size() && characters < limit) {
        // The bound on end + 1 keeps a high surrogate at the very end from reading past the text;
        // a surrogate without its partner counts as one character.
        const bool pair = text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
        ++characters;
    }
    return text.left(end);
}

}  // namespace quorvane::gui
