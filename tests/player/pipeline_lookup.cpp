// Finding the elements of a Player's pipeline, for the tests that reach into it.
#include "pipeline_lookup.h"

namespace tessivo::test {

Ref<GstElement> nested_element(const Player& player, std::string_view factory)
{
    Ref<GstElement> found;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(player.pipeline()));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* made_by = gst_element_get_factory(element);
        if (made_by && factory == gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(made_by)))
            found = Ref<GstElement>::take(element);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

} // namespace tessivo::test
