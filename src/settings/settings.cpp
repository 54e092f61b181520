// Loading the settings handle with a check of the installed schema, and the readers of its keys.
#include "settings/settings.h"

#include <algorithm>
#include <format>
#include <string>

#include "common/logging.h"

namespace tessivo::settings {
namespace {

// Looks up the installed schema, checks it against a table of key names and GVariant types, and
// gives out a settings handle when everything matches. The readers and writers take that handle as
// a plain pointer and treat null as absent settings, so callers need no branch of their own. The
// check has to come before the first read, because GLib ends the program on an unknown key.
// Integer readers share one clamp, and integer writes pass the schema's range check before they
// are stored.
struct KeyType {
    const char* name;
    const char* type;
};

// Every key the program reads, writes or binds, with its GVariant type.
constexpr KeyType required_keys[] = {
    {key::recordings_dir, "s"},
    {key::rtsp_transport, "s"},
    {key::discovery_timeout, "i"},
    {key::wall_columns, "i"},
    {key::wall_rows, "i"},
    {key::window_width, "i"},
    {key::window_height, "i"},
    {key::window_maximized, "b"},
};

struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;

// What keeps this schema from being Tessivo's own, empty when nothing does.
std::string schema_faults(GSettingsSchema* schema)
{
    std::string faults;
    // Puts the separator before each fault but the first, so two faults read "no path; no key
    // wall-rows (i)".
    auto add = [&](std::string fault) {
        faults += faults.empty() ? "" : "; ";
        faults += fault;
    };
    // A schema without a path is relocatable, and load passes no path when it creates the
    // settings, which GLib does not accept for such a schema.
    if (!g_settings_schema_get_path(schema))
        add("no path");
    for (const auto& [name, type] : required_keys) {
        // The lookup below aborts on an unknown name, so presence is tested first and a missing
        // key skips the type check.
        if (!g_settings_schema_has_key(schema, name)) {
            add(std::format("no key {} ({})", name, type));
            continue;
        }
        GSettingsSchemaKey* key = g_settings_schema_get_key(schema, name);
        const GVariantType* found = g_settings_schema_key_get_value_type(key);
        if (!g_variant_type_equal(found, G_VARIANT_TYPE(type))) {
            // The type belongs to the key, so its text is copied before the key is released below.
            g_autofree char* found_text = g_variant_type_dup_string(found);
            add(std::format("key {} has type {}, not {}", name, found_text, type));
        }
        g_settings_schema_key_unref(key);
    }
    return faults;
}

// A value below 1 gives the fallback, not 1, while one above the maximum is cut to it: with
// fallback 4 and maximum 300, 0 gives 4 and 1000 gives 300.
int read_int(GSettings* settings, const char* key, int fallback, int maximum)
{
    if (!settings)
        return fallback;
    int value = g_settings_get_int(settings, key);
    // A value set past the schema (dconf write) must not hang the program.
    return value < 1 ? fallback : std::min(value, maximum);
}

// Whether the schema's range (if any) takes this value.
bool in_range(GSettings* settings, const char* key, GVariant* value)
{
    g_autoptr(GSettingsSchema) schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    GSettingsSchemaKey* schema_key = g_settings_schema_get_key(schema, key);
    bool ok = g_settings_schema_key_range_check(schema_key, value);
    g_settings_schema_key_unref(schema_key);
    return ok;
}

} // namespace

Ref<GSettings> load()
{
    if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
        // TRUE also searches the parent sources, so a schema found through GSETTINGS_SCHEMA_DIR
        // does not hide the system ones.
        if (SchemaPtr schema{g_settings_schema_source_lookup(source, schema_id, TRUE)}) {
            if (auto faults = schema_faults(schema.get()); !faults.empty()) {
                log::settings().warn("GSettings schema {} does not match Tessivo ({}); using defaults",
                    schema_id, faults);
                return {};
            }
            return Ref<GSettings>::adopt(g_settings_new_full(schema.get(), nullptr, nullptr));
        }
    }
    log::settings().info("GSettings schema {} not installed; using defaults", schema_id);
    return {};
}

std::filesystem::path recordings_dir(GSettings* settings)
{
    if (settings) {
        // The returned path copies the text before g_autofree releases it.
        g_autofree char* stored = g_settings_get_string(settings, key::recordings_dir);
        if (*stored)
            return stored;
    }
    std::filesystem::path base;
    if (const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS)) {
        base = videos;
    } else {
        // Without a usable HOME the result is relative to the working directory:
        // "./Videos/Tessivo".
        const char* home = g_getenv("HOME");
        base = std::filesystem::path(home && g_utf8_validate(home, -1, nullptr) ? home : ".") / "Videos";
    }
    return base / "Tessivo";
}

bool rtsp_udp(GSettings* settings)
{
    if (!settings)
        return false;
    g_autofree char* transport = g_settings_get_string(settings, key::rtsp_transport);
    return std::string_view(transport) == "udp";
}

int discovery_timeout(GSettings* settings)
{
    return read_int(settings, key::discovery_timeout, 4, 300);
}

int wall_columns(GSettings* settings)
{
    return read_int(settings, key::wall_columns, 2, 64);
}

int wall_rows(GSettings* settings)
{
    return read_int(settings, key::wall_rows, 2, 64);
}

void write_int(GSettings* settings, const char* key, int value)
{
    if (!settings)
        return;
    // A new variant is floating; sinking it gives this function its own reference, which lasts
    // through both the range check and the store.
    g_autoptr(GVariant) variant = g_variant_ref_sink(g_variant_new_int32(value));
    if (in_range(settings, key, variant))
        g_settings_set_value(settings, key, variant);
}

void write_string(GSettings* settings, const char* key, std::string_view value)
{
    if (!settings)
        return;
    std::string text(value);
    // GSettings strings are UTF-8; a folder name that is not cannot be stored as text.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        g_settings_set_string(settings, key, text.c_str());
}

void bind(GSettings* settings, const char* key, gpointer object, const char* property, GSettingsBindFlags flags)
{
    if (settings)
        g_settings_bind(settings, key, object, property, flags);
}

} // namespace tessivo::settings
