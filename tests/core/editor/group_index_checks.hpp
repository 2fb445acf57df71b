// The group index an editor keeps, checked against a scan of its document.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "support/fixtures.hpp"

namespace quorvane_test {

// The index's records, path and ID lookups equal `scanned`, a scan of the
// index's own document (`same_document`: the records then share its nodes)
// or of a fresh parse of the same text (records at the same places, and each
// node the one the index's document finds at the record's path). `scanned`
// holds nodes of `scanned_document`.
inline void expect_index_matches(const quorvane::editor::detail::GroupIndex& index,
                                 const std::vector<quorvane::editor::GroupInfo>& scanned,
                                 const quorvane::lua::LuaDocument& scanned_document, bool same_document) {
    using quorvane::editor::GroupInfo;
    ASSERT_EQ(index.groups.size(), scanned.size());
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        const GroupInfo& a = index.groups[i];
        const GroupInfo& b = scanned[i];
        SCOPED_TRACE(quorvane::text::to_utf8(b.name));
        EXPECT_EQ(a.selector, b.selector);
        EXPECT_EQ(a.coalition, b.coalition);
        EXPECT_EQ(a.country, b.country);
        EXPECT_EQ(a.category, b.category);
        EXPECT_EQ(a.group_id, b.group_id);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.unit_count, b.unit_count);
        EXPECT_EQ(a.frequency, b.frequency);
        EXPECT_EQ(a.modulation, b.modulation);
        EXPECT_EQ(a.radio_reason, b.radio_reason);
        EXPECT_EQ(a.scan_position, i);
        EXPECT_EQ(a.clone_block_reason(), b.clone_block_reason());
        if (same_document) {
            EXPECT_EQ(a.node.get(), b.node.get());
        } else {
            EXPECT_EQ(index.document->start(*a.node), scanned_document.start(*b.node));
            EXPECT_EQ(a.node.get(), index.document->lookup(a.selector));
        }
        ASSERT_TRUE(index.by_path.contains(b.selector));
        EXPECT_EQ(index.by_path.at(b.selector), i);
    }
    EXPECT_EQ(index.by_path.size(), scanned.size());
    std::map<std::int64_t, std::optional<std::size_t>> by_id;
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        if (!scanned[i].group_id) continue;
        auto [it, added] = by_id.emplace(*scanned[i].group_id, i);
        if (!added) it->second.reset();
    }
    EXPECT_EQ(index.by_id, by_id);
}

// The index's records and lookups equal those of a fresh editor opened on
// the same text, and so do its answers by ID and by path.
inline void expect_as_fresh_editor(const quorvane::editor::Editor& ed) {
    using quorvane::editor::EditorError;
    using quorvane::editor::GroupInfo;
    using quorvane::editor::Selector;
    const quorvane::editor::Editor fresh(make_archive(quorvane::text::to_utf8(ed.text().to_text())));
    ASSERT_NO_FATAL_FAILURE(expect_index_matches(quorvane::editor::detail::group_lookup(ed), fresh.groups(),
                                                 *fresh.document(), false));
    for (const GroupInfo& g : fresh.groups()) {
        EXPECT_EQ(ed.select_group(g.selector).selector, g.selector);
        if (!g.group_id) continue;
        std::optional<Selector> by_id;
        std::optional<Selector> fresh_by_id;
        try {
            by_id = ed.select_group(*g.group_id).selector;
        } catch (const EditorError&) {
        }
        try {
            fresh_by_id = fresh.select_group(*g.group_id).selector;
        } catch (const EditorError&) {
        }
        EXPECT_EQ(by_id, fresh_by_id) << *g.group_id;
    }
}

}  // namespace quorvane_test
