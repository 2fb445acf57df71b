// The window's parts: one line each, in the order the frame makes and
// builds them. A part's tab takes its placeholder's place whatever the
// order; a tab without one goes after the tabs there are.
#include "quorvane/gui/window/window.hpp"

#include "quorvane/gui/window/briefing_tab.hpp"
#include "quorvane/gui/window/detail_forms.hpp"
#include "quorvane/gui/window/map_host.hpp"
#include "quorvane/gui/window/placement_host.hpp"
#include "quorvane/gui/window/read_only_tabs.hpp"
#include "quorvane/gui/window/recovery_host.hpp"
#include "quorvane/gui/window/trigger_tab.hpp"
#include "quorvane/gui/window/update_controller.hpp"
#include "quorvane/gui/window/weather_host.hpp"
#include "quorvane/gui/window/zone_tab.hpp"

namespace quorvane::gui {

std::vector<PartMaker> Quorvane::standard_parts() {
    return {
        make_part<DetailForms>,
        make_part<ZoneTab>,
        make_part<BriefingTab>,
        make_part<ReadOnlyTabs>,
        make_part<RecoveryHost>,
        make_part<TriggerTab>,
        make_part<UpdateController>,
        make_part<MapHost>,
        make_part<WeatherHost>,
        make_part<PlacementHost>,
    };
}

ReadOnlyTabs& Quorvane::read_only_tabs() { return part<ReadOnlyTabs>(); }

}  // namespace quorvane::gui
