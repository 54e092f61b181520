// Tessivo's preferences in the optional GSettings schema, and readers with built-in fallbacks.
//
// The settings handle is a Ref<GSettings> that is empty when the schema is not
// installed (or is not Tessivo's own, see load). Readers and writers take the
// handle's pointer, nullptr for an absent handle: readers then give their
// built-in value and writers do nothing.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <string_view>

#include "common/gobject_ptr.h"
#include "settings/keys.h"

namespace tessivo::settings {

// The settings of the schema "ai.orvalen.Tessivo". Empty, with one info line,
// when the schema is not installed; empty, with one warn line naming what is
// wrong, when a schema of that id lacks one of the eight keys (or has it with
// another type, or has no path): GLib would abort on first use of such a key.
Ref<GSettings> load();

// The folder for recordings and snapshots: "recordings-dir" exactly as stored
// when not empty, else the Videos directory (or $HOME/Videos) joined with "Tessivo".
// Only computed: the folder is neither made nor checked.
std::filesystem::path recordings_dir(GSettings* settings);

// True when "rtsp-transport" is exactly "udp": UDP with TCP as fallback.
bool rtsp_udp(GSettings* settings);

// Seconds a discovery listens: "discovery-timeout", 4 below 1, at most 300.
int discovery_timeout(GSettings* settings);

// Size of the wall grid: "wall-columns" and "wall-rows", 2 below 1, at most 64.
int wall_columns(GSettings* settings);
int wall_rows(GSettings* settings);

// Writers for the settings page; a value the schema's range refuses, or a
// text that is not UTF-8, is not stored.
void write_int(GSettings* settings, const char* key, int value);
void write_string(GSettings* settings, const char* key, std::string_view value);

// Binds a key to an object property both ways (the main window's size and state).
void bind(GSettings* settings, const char* key, gpointer object, const char* property,
    GSettingsBindFlags flags = G_SETTINGS_BIND_DEFAULT);

} // namespace tessivo::settings
