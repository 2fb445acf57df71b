// The main window and its hosts in one include: the frame `Quorvane`
// (window.hpp), its job runner, the host interface and every host.
#pragma once

#include "quorvane/gui/window/briefing_tab.hpp"
#include "quorvane/gui/window/detail_forms.hpp"
#include "quorvane/gui/window/document_flows.hpp"
#include "quorvane/gui/window/group_operations.hpp"
#include "quorvane/gui/window/group_tab.hpp"
#include "quorvane/gui/window/job_runner.hpp"
#include "quorvane/gui/window/placement_host.hpp"
#include "quorvane/gui/window/read_only_tabs.hpp"
#include "quorvane/gui/window/recovery_host.hpp"
#include "quorvane/gui/window/renumber_consent.hpp"
#include "quorvane/gui/window/trigger_tab.hpp"
#include "quorvane/gui/window/update_controller.hpp"
#include "quorvane/gui/window/weather_host.hpp"
#include "quorvane/gui/window/window.hpp"
#include "quorvane/gui/window/window_host.hpp"
#include "quorvane/gui/window/zone_tab.hpp"
