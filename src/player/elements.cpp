// Making, adding and linking GStreamer elements, with the error texts the user sees when that fails.
#include "player/elements.h"

#include <format>
#include <vector>

namespace tessivo::elements {

// Wraps GStreamer's element calls so that failures come back as a Result with a readable text. The
// property helpers each fill a GValue that make() hands to the new element and then unsets, so a
// Property belongs in one make() call. The elements made are then put into a bin, linked by
// element or by pad, and finally released with their pipeline by end_pipeline().
Property string_property(const char* name, const std::string& value)
{
    Property property{name, G_VALUE_INIT};
    g_value_init(&property.value, G_TYPE_STRING);
    g_value_set_string(&property.value, value.c_str());
    return property;
}

Property uint_property(const char* name, guint value)
{
    Property property{name, G_VALUE_INIT};
    g_value_init(&property.value, G_TYPE_UINT);
    g_value_set_uint(&property.value, value);
    return property;
}

Property bool_property(const char* name, bool value)
{
    Property property{name, G_VALUE_INIT};
    g_value_init(&property.value, G_TYPE_BOOLEAN);
    g_value_set_boolean(&property.value, value);
    return property;
}

Result<Ref<GstElement>> make(const char* factory_name, std::initializer_list<Property> properties)
{
    std::vector<const char*> names;
    std::vector<GValue> values;
    for (const auto& property : properties) {
        names.push_back(property.name);
        values.push_back(property.value);
    }
    // The values were copied bit for bit: they are released once, here.
    auto release_values = [&values] {
        for (auto& value : values)
            g_value_unset(&value);
    };

    auto factory = Ref<GstElementFactory>::adopt(gst_element_factory_find(factory_name));
    if (!factory) {
        release_values();
        return fail(std::format("Failed to find element factory with name '{}' for creating element", factory_name));
    }
    // Loading may return a different feature object than the one found, so the element is created
    // from `loaded`.
    auto loaded = Ref<GstPluginFeature>::adopt(gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory.get())));
    if (!loaded) {
        release_values();
        return fail(std::format("Failed to load element factory '{}' for creating element", factory_name));
    }
    // Names and values are parallel arrays: entry i of one belongs to entry i of the other.
    GstElement* element = gst_element_factory_create_with_properties(
        GST_ELEMENT_FACTORY(loaded.get()), static_cast<guint>(names.size()), names.data(), values.data());
    // Released before the result is checked, so success and failure both pass through here.
    release_values();
    if (!element)
        return fail(std::format("Failed to create element from factory '{}'", factory_name));
    return Ref<GstElement>::take(element);
}

// Elements added before a failure stay in the bin. If the third of five fails, `added` becomes 2,
// and the caller can take out just the first two.
Result<> add_all(GstBin* bin, std::initializer_list<GstElement*> list, std::size_t* added)
{
    std::size_t count = 0;
    for (auto* element : list) {
        if (!gst_bin_add(bin, element)) {
            if (added)
                *added = count;
            return fail("Failed to add elements");
        }
        ++count;
    }
    if (added)
        *added = count;
    return {};
}

Result<> link(GstElement* upstream, GstElement* downstream)
{
    if (gst_element_link(upstream, downstream))
        return {};
    return fail(std::format("Failed to link elements '{}' and '{}'", GST_OBJECT_NAME(upstream), GST_OBJECT_NAME(downstream)));
}

std::string pad_link_text(GstPadLinkReturn result)
{
    switch (result) {
    case GST_PAD_LINK_WRONG_HIERARCHY:
        return "Pads have no common grandparent";
    case GST_PAD_LINK_WAS_LINKED:
        return "Pad was already linked";
    case GST_PAD_LINK_WRONG_DIRECTION:
        return "Pads have wrong direction";
    case GST_PAD_LINK_NOFORMAT:
        return "Pads do not have common format";
    case GST_PAD_LINK_NOSCHED:
        return "Pads cannot cooperate in scheduling";
    default:
        return "Refused for some other reason";
    }
}

Result<> link_pads(GstPad* source, GstPad* sink)
{
    GstPadLinkReturn result = gst_pad_link(source, sink);
    // GST_PAD_LINK_OK is 0 and the failures are negative, for example -4 for
    // GST_PAD_LINK_NOFORMAT.
    if (result >= GST_PAD_LINK_OK)
        return {};
    return fail(pad_link_text(result));
}

Ref<GstPad> static_pad(GstElement* element, const char* name)
{
    return Ref<GstPad>::adopt(gst_element_get_static_pad(element, name));
}

// Both references come by value, so callers move theirs in; one kept elsewhere would let the sink
// outlive this call.
void end_pipeline(Ref<GstPipeline> pipeline, Ref<GstElement> sink)
{
    if (!pipeline)
        return;
    // Elements have to be in NULL before their last reference goes.
    gst_element_set_state(GST_ELEMENT(pipeline.get()), GST_STATE_NULL);
    // A player that failed while being built may hold a sink that never entered the pipeline; the
    // parent check skips the removal then.
    if (sink && GST_OBJECT_PARENT(sink.get()) == GST_OBJECT(pipeline.get()))
        gst_bin_remove(GST_BIN(pipeline.get()), sink.get());
    pipeline.reset();
    sink.reset();
}

} // namespace tessivo::elements
